#include "sim/cdu_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The published block written the way the add-on lays it out, with the test's own
// arithmetic: 24 columns of 14 cells, column after column, three bytes a cell, then the
// powered byte. Every cell starts as a white space without flags.
class CduScreenBytes : public ::testing::Test {
protected:
    static constexpr std::size_t kSize = 1009;
    static constexpr std::size_t kPoweredAt = 1008;

    std::vector<std::uint8_t> m_vecBytes;

    void SetUp() override { Reset(); }

    void Reset() {
        m_vecBytes.assign(kSize, 0);
        for (int c = 0; c < 24; ++c) {
            for (int r = 0; r < 14; ++r)
                Put(c, r, ' ', 0, 0);
        }
        m_vecBytes[kPoweredAt] = 1;
    }

    void Put(int nColumn, int nRow, std::uint8_t nSymbol, std::uint8_t nColor,
             std::uint8_t nFlags) {
        std::size_t nAt = static_cast<std::size_t>(nColumn * 14 + nRow) * 3;
        m_vecBytes[nAt] = nSymbol;
        m_vecBytes[nAt + 1] = nColor;
        m_vecBytes[nAt + 2] = nFlags;
    }

    CduDecodeResult Decode() const { return DecodeCduScreen(m_vecBytes.data(), m_vecBytes.size()); }

    // Every cell except (nColumn, nRow) is still a plain white space.
    static std::string OthersBlank(const CduScreen& s, int nColumn, int nRow) {
        for (int c = 0; c < 24; ++c) {
            for (int r = 0; r < 14; ++r) {
                if (c == nColumn && r == nRow)
                    continue;
                const CduCell& cell = s.Cell(c, r);
                if (cell.chSymbol != U' ' || cell.eColor != CduColor::White || cell.bSmall ||
                    cell.bReverse || cell.bDimmed)
                    return "cell (" + std::to_string(c) + "," + std::to_string(r) + ") changed";
            }
        }
        return "";
    }
};

struct CellCase {
    const char* szTitle;
    int nColumn;
    int nRow;
    std::uint8_t nSymbol;
    std::uint8_t nColor;
    std::uint8_t nFlags;
    char32_t chExpected;
    CduColor eExpected;
    bool bSmall;
    bool bReverse;
    bool bDimmed;
};

TEST_F(CduScreenBytes, PlacesEachCellByColumnAndRow) {
    const CellCase kCases[] = {
        {"top left", 0, 0, 'A', 0, 0, U'A', CduColor::White, false, false, false},
        {"second column, top", 1, 0, 'B', 0, 0, U'B', CduColor::White, false, false, false},
        {"first column, second row", 0, 1, 'C', 0, 0, U'C', CduColor::White, false, false, false},
        {"top right", 23, 0, 'D', 0, 0, U'D', CduColor::White, false, false, false},
        {"bottom left", 0, 13, 'E', 0, 0, U'E', CduColor::White, false, false, false},
        {"bottom right", 23, 13, 'F', 0, 0, U'F', CduColor::White, false, false, false},
        {"scratchpad middle", 12, 13, '7', 0, 0, U'7', CduColor::White, false, false, false},
        {"cyan", 5, 3, 'c', 1, 0, U'c', CduColor::Cyan, false, false, false},
        {"green", 6, 4, 'g', 2, 0, U'g', CduColor::Green, false, false, false},
        {"magenta", 7, 5, 'm', 3, 0, U'm', CduColor::Magenta, false, false, false},
        {"amber", 8, 6, 'a', 4, 0, U'a', CduColor::Amber, false, false, false},
        {"red", 9, 7, 'r', 5, 0, U'r', CduColor::Red, false, false, false},
        {"small font", 2, 9, 'S', 0, 0x01, U'S', CduColor::White, true, false, false},
        {"reverse video", 3, 10, 'R', 0, 0x02, U'R', CduColor::White, false, true, false},
        {"dimmed", 4, 11, 'U', 0, 0x04, U'U', CduColor::White, false, false, true},
        {"all flags, green", 10, 12, 'X', 2, 0x07, U'X', CduColor::Green, true, true, true},
        {"unknown flag bits ignored", 11, 2, 'Y', 0, 0xF8, U'Y', CduColor::White, false, false,
         false},
        {"left arrow", 0, 6, 0xA1, 0, 0, U'\u2190', CduColor::White, false, false, false},
        {"right arrow", 23, 6, 0xA2, 0, 0, U'\u2192', CduColor::White, false, false, false},
        {"up arrow", 14, 1, 0xA3, 1, 0, U'\u2191', CduColor::Cyan, false, false, false},
        {"down arrow", 15, 1, 0xA4, 1, 0, U'\u2193', CduColor::Cyan, false, false, false},
        {"box", 1, 2, 0xEA, 4, 0, U'\u2610', CduColor::Amber, false, false, false},
        {"degree", 20, 8, 0xB0, 2, 0x01, U'\u00B0', CduColor::Green, true, false, false},
        {"quote", 13, 3, '"', 0, 0, U'"', CduColor::White, false, false, false},
        {"backslash", 13, 4, '\\', 0, 0, U'\\', CduColor::White, false, false, false},
        {"tilde, last printable", 16, 0, '~', 0, 0, U'~', CduColor::White, false, false, false},
    };
    for (const CellCase& c : kCases) {
        Reset();
        Put(c.nColumn, c.nRow, c.nSymbol, c.nColor, c.nFlags);
        CduDecodeResult result = Decode();
        ASSERT_EQ(result.outcome, CduDecodeOutcome::Ok) << c.szTitle;
        const CduCell& cell = result.screen.Cell(c.nColumn, c.nRow);
        EXPECT_EQ(cell.chSymbol, c.chExpected) << c.szTitle;
        EXPECT_EQ(cell.eColor, c.eExpected) << c.szTitle;
        EXPECT_EQ(cell.bSmall, c.bSmall) << c.szTitle;
        EXPECT_EQ(cell.bReverse, c.bReverse) << c.szTitle;
        EXPECT_EQ(cell.bDimmed, c.bDimmed) << c.szTitle;
        EXPECT_EQ(OthersBlank(result.screen, c.nColumn, c.nRow), "") << c.szTitle;
        EXPECT_EQ(result.nUnknownSymbols, 0) << c.szTitle;
        EXPECT_EQ(result.nBadColors, 0) << c.szTitle;
        EXPECT_TRUE(result.screen.bPowered) << c.szTitle;
    }
}

TEST_F(CduScreenBytes, EveryCellOfAFullScreenLandsWhereItBelongs) {
    // A different symbol, colour and flag set in every cell, so a swapped row and column or
    // an off-by-one shows up somewhere.
    for (int c = 0; c < 24; ++c) {
        for (int r = 0; r < 14; ++r) {
            Put(c, r, static_cast<std::uint8_t>(0x21 + (c * 14 + r) % 94),
                static_cast<std::uint8_t>((c + 2 * r) % 6), static_cast<std::uint8_t>((c + r) % 8));
        }
    }
    CduDecodeResult result = Decode();
    ASSERT_EQ(result.outcome, CduDecodeOutcome::Ok);
    for (int c = 0; c < 24; ++c) {
        for (int r = 0; r < 14; ++r) {
            const CduCell& cell = result.screen.Cell(c, r);
            int nFlags = (c + r) % 8;
            EXPECT_EQ(cell.chSymbol, static_cast<char32_t>(0x21 + (c * 14 + r) % 94))
                << "column " << c << " row " << r;
            EXPECT_EQ(static_cast<int>(cell.eColor), (c + 2 * r) % 6)
                << "column " << c << " row " << r;
            EXPECT_EQ(cell.bSmall, (nFlags & 1) != 0) << "column " << c << " row " << r;
            EXPECT_EQ(cell.bReverse, (nFlags & 2) != 0) << "column " << c << " row " << r;
            EXPECT_EQ(cell.bDimmed, (nFlags & 4) != 0) << "column " << c << " row " << r;
        }
    }
}

TEST_F(CduScreenBytes, UnknownSymbolsShowAsSpacesAndAreCounted) {
    const std::uint8_t kUnknown[] = {0x00, 0x01, 0x1F, 0x7F, 0x80, 0xA0,
                                     0xA5, 0xAF, 0xB1, 0xE9, 0xEB, 0xFF};
    int nRow = 0;
    for (std::uint8_t nCode : kUnknown)
        Put(3, nRow++, nCode, 2, 0x02);
    Put(4, 0, 0xA1, 0, 0); // a known special in between is not counted
    CduDecodeResult result = Decode();
    ASSERT_EQ(result.outcome, CduDecodeOutcome::Ok);
    EXPECT_EQ(result.nUnknownSymbols, 12);
    EXPECT_EQ(result.nBadColors, 0);
    for (int r = 0; r < 12; ++r) {
        const CduCell& cell = result.screen.Cell(3, r);
        EXPECT_EQ(cell.chSymbol, U' ') << "code " << static_cast<int>(kUnknown[r]);
        // The rest of the cell still counts.
        EXPECT_EQ(cell.eColor, CduColor::Green) << "code " << static_cast<int>(kUnknown[r]);
        EXPECT_TRUE(cell.bReverse) << "code " << static_cast<int>(kUnknown[r]);
    }
}

TEST_F(CduScreenBytes, AllZeroCellsAreUnknownSymbols) {
    m_vecBytes.assign(1009, 0);
    CduDecodeResult result = Decode();
    ASSERT_EQ(result.outcome, CduDecodeOutcome::Ok);
    EXPECT_EQ(result.nUnknownSymbols, 24 * 14);
    EXPECT_EQ(result.nBadColors, 0);
    EXPECT_FALSE(result.screen.bPowered);
    EXPECT_EQ(OthersBlank(result.screen, -1, -1), "");
}

TEST_F(CduScreenBytes, ColoursOutsideTheSixAreWhiteAndCounted) {
    Put(0, 0, 'A', 6, 0);
    Put(5, 5, 'B', 7, 0x01);
    Put(23, 13, 'C', 0xFF, 0);
    Put(10, 10, 'D', 5, 0); // red is the last good one
    CduDecodeResult result = Decode();
    ASSERT_EQ(result.outcome, CduDecodeOutcome::Ok);
    EXPECT_EQ(result.nBadColors, 3);
    EXPECT_EQ(result.nUnknownSymbols, 0);
    EXPECT_EQ(result.screen.Cell(0, 0).eColor, CduColor::White);
    EXPECT_EQ(result.screen.Cell(0, 0).chSymbol, U'A');
    EXPECT_EQ(result.screen.Cell(5, 5).eColor, CduColor::White);
    EXPECT_TRUE(result.screen.Cell(5, 5).bSmall);
    EXPECT_EQ(result.screen.Cell(23, 13).eColor, CduColor::White);
    EXPECT_EQ(result.screen.Cell(10, 10).eColor, CduColor::Red);
}

TEST_F(CduScreenBytes, PoweredIsTheByteBehindTheCells) {
    const struct {
        std::uint8_t nByte;
        bool bPowered;
    } kCases[] = {{0, false}, {1, true}, {0x80, true}, {0xFF, true}};
    for (const auto& c : kCases) {
        m_vecBytes[kPoweredAt] = c.nByte;
        CduDecodeResult result = Decode();
        ASSERT_EQ(result.outcome, CduDecodeOutcome::Ok);
        EXPECT_EQ(result.screen.bPowered, c.bPowered) << "byte " << int(c.nByte);
    }
}

TEST_F(CduScreenBytes, ShortBlocksAreRefusedWithABlankScreen) {
    Put(0, 0, 'A', 2, 0x07);
    const struct {
        const char* szTitle;
        const std::uint8_t* p;
        std::size_t n;
    } kCases[] = {
        {"no data", nullptr, 0},
        {"null with a size", nullptr, 1009},
        {"empty", m_vecBytes.data(), 0},
        {"one byte", m_vecBytes.data(), 1},
        {"cells without the powered byte", m_vecBytes.data(), 1008},
    };
    for (const auto& c : kCases) {
        CduDecodeResult result = DecodeCduScreen(c.p, c.n);
        EXPECT_EQ(result.outcome, CduDecodeOutcome::TooShort) << c.szTitle;
        EXPECT_FALSE(result.screen.bPowered) << c.szTitle;
        EXPECT_EQ(OthersBlank(result.screen, -1, -1), "") << c.szTitle;
        EXPECT_EQ(result.nUnknownSymbols, 0) << c.szTitle;
        EXPECT_EQ(result.nBadColors, 0) << c.szTitle;
    }
}

TEST_F(CduScreenBytes, LongerBlocksAreReadFromTheStartAndTheRestIsReported) {
    Put(23, 13, 'Z', 3, 0);
    m_vecBytes[kPoweredAt] = 0;
    // Padding that would read as "powered" and as a cell if the layout were taken from the end.
    m_vecBytes.insert(m_vecBytes.end(), {1, 1, 1});
    CduDecodeResult result = Decode();
    ASSERT_EQ(result.outcome, CduDecodeOutcome::Ok);
    EXPECT_EQ(result.nIgnoredBytes, 3u);
    EXPECT_FALSE(result.screen.bPowered);
    EXPECT_EQ(result.screen.Cell(23, 13).chSymbol, U'Z');
    EXPECT_EQ(result.screen.Cell(23, 13).eColor, CduColor::Magenta);

    m_vecBytes.resize(1009);
    EXPECT_EQ(Decode().nIgnoredBytes, 0u);
}

TEST(CduSymbol, KnowsPrintableAsciiAndTheSixSpecialsOnly) {
    for (int n = 0; n < 256; ++n) {
        CduSymbol s = DecodeCduSymbol(static_cast<std::uint8_t>(n));
        char32_t chExpected = U' ';
        bool bKnown = true;
        if (n >= 0x20 && n <= 0x7E)
            chExpected = static_cast<char32_t>(n);
        else if (n == 0xA1)
            chExpected = U'←';
        else if (n == 0xA2)
            chExpected = U'→';
        else if (n == 0xA3)
            chExpected = U'↑';
        else if (n == 0xA4)
            chExpected = U'↓';
        else if (n == 0xEA)
            chExpected = U'☐';
        else if (n == 0xB0)
            chExpected = U'°';
        else
            bKnown = false;
        EXPECT_EQ(s.chSymbol, chExpected) << "code " << n;
        EXPECT_EQ(s.bKnown, bKnown) << "code " << n;
    }
}

TEST(CduScreen, DefaultIsBlankAndUnpowered) {
    CduScreen s;
    EXPECT_FALSE(s.bPowered);
    EXPECT_EQ(s.arrCells.size(), 24u * 14u);
    for (const CduCell& cell : s.arrCells) {
        EXPECT_EQ(cell.chSymbol, U' ');
        EXPECT_EQ(cell.eColor, CduColor::White);
        EXPECT_FALSE(cell.bSmall || cell.bReverse || cell.bDimmed);
    }
}

} // namespace
