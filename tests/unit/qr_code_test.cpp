/*
 * Checks the QR encoder at error-correction level M for every version up to kQrMaxVersion,
 * comparing its output with values the test derives independently. Helpers build format and
 * version codewords by long division on bit strings, verify Reed-Solomon blocks through GF(256)
 * syndromes, and score penalties from rows and columns written as strings. Reader marks every
 * function module and walks the remaining modules in placement order with the mask removed, so the
 * data stream can be rebuilt and decoded. Each TEST calls EncodeQr (directly or through Encode),
 * QrErrorCorrection, QrPenalty or RenderQrHalfBlocks, and checks the result against these helpers.
 * Reader holds a reference to the QrCode it reads, so the code must outlive it.
 */
#include "app/qr_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Everything the encoder's output is checked against is worked out here on its own: the
// tables are the published ones for level M, the bit codes come from a plain long division,
// the field arithmetic from carry-less multiplication, and the symbol is read back by a
// small reader of the test's own.

// Outcomes by name in failure messages.
void PrintTo(QrOutcome outcome, std::ostream* pOut) {
    // The outcome's integer value indexes this array, so the names must follow the enumerators'
    // order, starting from 0.
    const char* kNames[] = {"Ok", "TooLong", "VersionTooSmall", "BadOptions"};
    *pOut << kNames[static_cast<int>(outcome)];
}

namespace {

// Published values for level M, indexed by version (0 unused).
constexpr std::size_t kByteCapacityM[] = {0, 14, 26, 42, 62, 84, 106, 122, 152, 180, 213};
// Data plus error correction codewords over all blocks. TheTestsOwnTablesAgree checks these
// against kBlocksM.
constexpr int kTotalCodewords[] = {0, 26, 44, 70, 100, 134, 172, 196, 242, 292, 346};
// Modules left over once the codewords fill the data area. The data test expects exactly total * 8
// + remainder data modules, and expects the leftover bits to read back as 0 once unmasked.
constexpr int kRemainderBits[] = {0, 0, 7, 7, 7, 7, 7, 0, 0, 0, 0};

// A run of equal blocks: nCount blocks of nTotal codewords, nData of them data.
struct BlockGroup {
    int nCount;
    int nTotal;
    int nData;
};
// When a second group exists, its blocks carry one more data codeword than the first group's and
// the same number of error correction codewords; the table test enforces this.
struct BlockTable {
    BlockGroup first;
    BlockGroup second;
};
// Indexed by version. For example, version 8 has 2 blocks of 60 and 2 of 61, so 242 codewords in
// total, of which 2 * 38 + 2 * 39 = 154 are data.
const BlockTable kBlocksM[] = {
    {},
    {{1, 26, 16}, {0, 0, 0}},
    {{1, 44, 28}, {0, 0, 0}},
    {{1, 70, 44}, {0, 0, 0}},
    {{2, 50, 32}, {0, 0, 0}},
    {{2, 67, 43}, {0, 0, 0}},
    {{4, 43, 27}, {0, 0, 0}},
    {{4, 49, 31}, {0, 0, 0}},
    {{2, 60, 38}, {2, 61, 39}},
    {{3, 58, 36}, {2, 59, 37}},
    {{4, 69, 43}, {1, 70, 44}},
};
// Alignment centres sit at every pairing of the listed values. The pairings that land on a finder
// are left out by Reader and by the pattern test. Versions 1 and 0 have none.
const std::vector<int> kAlignmentRowsCols[] = {
    {},      {},          {6, 18},     {6, 22},     {6, 26},     {6, 30},
    {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50},
};

// Side length in modules: version 1 gives 21 and version 10 gives 57.
int SizeOf(int nVersion) {
    return 17 + 4 * nVersion;
}

// EXPECT rather than ASSERT lets the caller go on with whatever code came back. The options test
// shows that a failed outcome carries a code of size 0.
QrCode Encode(std::string_view text, QrOptions options = {}) {
    const QrEncoding enc = EncodeQr(text, options);
    EXPECT_EQ(enc.outcome, QrOutcome::Ok) << "text of " << text.size() << " bytes";
    return enc.code;
}

// rng() % 256 yields every byte value, including 0 and values above 127, so the text is arbitrary
// binary.
std::string RandomBytes(std::mt19937& rng, std::size_t nLength) {
    std::string str;
    for (std::size_t i = 0; i < nLength; ++i)
        str.push_back(static_cast<char>(rng() % 256));
    return str;
}

// Most significant bit first, with exactly nBits characters. For example, Bits(5, 3) is "101" and
// Bits(7, 6) is "000111".
std::string Bits(int nValue, int nBits) {
    std::string str;
    for (int i = nBits - 1; i >= 0; --i)
        str.push_back(((nValue >> i) & 1) ? '1' : '0');
    return str;
}

// The data bits followed by the remainder of their long division by the generator, all as
// strings of '0' and '1', most significant first.
std::string BchCodeword(const std::string& strData, const std::string& strGenerator) {
    // The generator's length minus one is the remainder's length. The format generator has 11
    // characters, so it adds 10 bits to 5, and the version generator adds 12 bits to 6.
    const std::size_t nDegree = strGenerator.size() - 1;
    // Appending degree zeros multiplies the data by x^degree. XORing the generator under each
    // leading 1 then leaves the remainder in the last degree characters.
    std::string strWork = strData + std::string(nDegree, '0');
    for (std::size_t i = 0; i < strData.size(); ++i)
        if (strWork[i] == '1')
            for (std::size_t k = 0; k <= nDegree; ++k)
                strWork[i + k] = strWork[i + k] == strGenerator[k] ? '0' : '1';
    // The data part of strWork has been zeroed by the division, so the original data is put back
    // in front of the remainder.
    return strData + strWork.substr(strData.size());
}

// Compares position by position over the length of a, so b must be at least as long as a.
std::string Xor(const std::string& a, const std::string& b) {
    std::string str;
    for (std::size_t i = 0; i < a.size(); ++i)
        str.push_back(a[i] == b[i] ? '0' : '1');
    return str;
}

// x is the column and y the row, in the same order as QrCode::IsDark(x, y).
struct Point {
    int x;
    int y;
};

std::string ReadBits(const QrCode& code, const std::vector<Point>& vecPath) {
    std::string str;
    for (const Point& p : vecPath)
        str.push_back(code.IsDark(p.x, p.y) ? '1' : '0');
    return str;
}

// Where the format bits are read, most significant first. Around the top-left finder: along
// row 8 from the left (jumping the timing column), then up column 8 (jumping the timing
// row). The other copy: up column 8 from the bottom, then along row 8 to the right edge.
std::vector<Point> FormatPathNearCorner() {
    // Eight modules along row 8 (x = 6 is skipped), then seven up column 8 (y = 6 is skipped), for
    // all 15 format bits.
    return {{0, 8}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {7, 8}, {8, 8},
            {8, 7}, {8, 5}, {8, 4}, {8, 3}, {8, 2}, {8, 1}, {8, 0}};
}
std::vector<Point> FormatPathSplit(int nSize) {
    // Seven modules up column 8 from the bottom edge, stopping short of the dark module at y =
    // nSize - 8, then eight along row 8 to the right edge.
    std::vector<Point> vec;
    for (int y = nSize - 1; y >= nSize - 7; --y)
        vec.push_back({8, y});
    for (int x = nSize - 8; x < nSize; ++x)
        vec.push_back({x, 8});
    return vec;
}

// Where the version bits are read, most significant first. In the block above the
// bottom-left finder (6 columns, 3 rows) the least significant bit is at its top-left and
// the bits run down each column, columns left to right; the block left of the top-right
// finder is its mirror image across the diagonal.
std::vector<Point> VersionPath(int nSize, bool bBottomLeft) {
    std::vector<Point> vec;
    // i is the bit's weight, so counting down reads the most significant bit first.
    for (int i = 17; i >= 0; --i) {
        // i / 3 is the column, 0 to 5, within the bottom-left block; i % 3 is the row within its
        // three rows, starting at nSize - 11. For version 7 (size 45), bit 0 sits at (0, 34) and
        // bit 17 at (5, 36).
        const int nAcross = i / 3;
        const int nAlong = nSize - 11 + i % 3;
        vec.push_back(bBottomLeft ? Point{nAcross, nAlong} : Point{nAlong, nAcross});
    }
    return vec;
}

// GF(256) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1: carry-less product, reduced.
std::uint8_t GfMultiply(std::uint8_t a, std::uint8_t b) {
    // Shift-and-XOR multiplication without carries. Two bytes give a product of at most 15 bits,
    // so an int holds it.
    int nProduct = 0;
    for (int i = 0; i < 8; ++i)
        if ((b >> i) & 1)
            nProduct ^= a << i;
    // Clears bits 14 down to 8 by XORing the shifted field polynomial 0x11D. For example, 0x80
    // times 2 gives 0x100, which reduces to 0x1D.
    for (int nBit = 14; nBit >= 8; --nBit)
        if ((nProduct >> nBit) & 1)
            nProduct ^= 0x11D << (nBit - 8);
    return static_cast<std::uint8_t>(nProduct);
}

// The codeword polynomial (highest power first) evaluated at 2^0 .. 2^(nEc-1); a correct
// block gives zero for each.
std::vector<int> Syndromes(const std::vector<std::uint8_t>& vecBlock, int nEc) {
    std::vector<int> vec;
    // The evaluation point starts at 2^0 = 1 and is doubled in the field after each syndrome.
    std::uint8_t point = 1;
    for (int r = 0; r < nEc; ++r) {
        std::uint8_t value = 0;
        for (std::uint8_t c : vecBlock)
            value = static_cast<std::uint8_t>(GfMultiply(value, point) ^ c);
        vec.push_back(value);
        point = GfMultiply(point, 2);
    }
    return vec;
}

// The test's own reader: which modules carry data, in which order, and what they hold.
class Reader {
public:
    // Every module starts as data, and each Reserve call clears a function area. The first three
    // calls clear 9x9, 8x9 and 9x8 corners, which cover each finder, its separator and the format
    // modules beside it.
    explicit Reader(const QrCode& code) : m_code(code), m_nSize(code.Size()) {
        m_vecData.assign(static_cast<std::size_t>(m_nSize * m_nSize), true);
        const int s = m_nSize;
        // Finders with their separators and the format areas beside them.
        Reserve(0, 0, 9, 9);
        Reserve(s - 8, 0, 8, 9);
        Reserve(0, s - 8, 9, 8); // includes the dark module at (8, s - 8)
        // Timing column 6 and timing row 6 run the full side, including the parts already inside
        // the corners.
        Reserve(6, 0, 1, s);
        Reserve(0, 6, s, 1);
        // Indexed by Version(), which must be from 1 to 10. For version 7 the centres are 6, 22
        // and 38, so 3 of the 9 pairings fall in finder corners and 6 patterns are reserved.
        const auto& vecCentres = kAlignmentRowsCols[code.Version()];
        for (int cy : vecCentres)
            for (int cx : vecCentres)
                if (!InFinderCorner(cx, cy))
                    Reserve(cx - 2, cy - 2, 5, 5);
        // Versions 7 and above carry two 3x6 version blocks, one left of the top-right finder and
        // one above the bottom-left finder, the same blocks VersionPath reads.
        if (code.Version() >= 7) {
            Reserve(s - 11, 0, 3, 6);
            Reserve(0, s - 11, 6, 3);
        }
    }

    // In the data test this count must equal the codeword bits plus the remainder bits; otherwise
    // the reserved areas disagree with the encoder's layout.
    int DataModules() const {
        int n = 0;
        for (bool b : m_vecData)
            n += b ? 1 : 0;
        return n;
    }

    // The data modules in placement order with the mask taken off: upwards through the two
    // rightmost columns (right one first), downwards through the next two, and so on,
    // with column 6 left out.
    std::vector<int> UnmaskedBits(int nMask) const {
        using MaskFn = bool (*)(int, int); // row i, column j
        // Each function takes the row first and the column second, so it is called as (y, x). A
        // module is flipped where its function returns true.
        static constexpr MaskFn kMasks[] = {
            [](int i, int j) { return (i + j) % 2 == 0; },
            [](int i, int) { return i % 2 == 0; },
            [](int, int j) { return j % 3 == 0; },
            [](int i, int j) { return (i + j) % 3 == 0; },
            [](int i, int j) { return (i / 2 + j / 3) % 2 == 0; },
            [](int i, int j) { return (i * j) % 2 + (i * j) % 3 == 0; },
            [](int i, int j) { return ((i * j) % 2 + (i * j) % 3) % 2 == 0; },
            [](int i, int j) { return ((i * j) % 3 + (i + j) % 2) % 2 == 0; },
        };
        std::vector<int> vecBits;
        std::vector<int> vecColumns;
        // Columns from right to left with the timing column left out. Because every size is odd,
        // an even number of columns remains; version 1 gives 20 columns, or 10 pairs.
        for (int x = m_nSize - 1; x >= 0; --x)
            if (x != 6)
                vecColumns.push_back(x);
        for (std::size_t nPair = 0; nPair * 2 < vecColumns.size(); ++nPair) {
            // The first pair is read upwards and the direction alternates with each pair after it.
            const bool bUp = nPair % 2 == 0;
            for (int k = 0; k < m_nSize; ++k) {
                const int y = bUp ? m_nSize - 1 - k : k;
                // vecColumns is in descending order, so within each row the right column of the
                // pair is read before the left.
                for (std::size_t c = nPair * 2; c < nPair * 2 + 2; ++c) {
                    const int x = vecColumns[c];
                    if (!m_vecData[static_cast<std::size_t>(y * m_nSize + x)])
                        continue;
                    // The stored module XOR the mask gives the bit as it was placed.
                    vecBits.push_back((m_code.IsDark(x, y) != kMasks[nMask](y, x)) ? 1 : 0);
                }
            }
        }
        return vecBits;
    }

private:
    // Has no bounds check; every rectangle passed to it lies inside the symbol.
    void Reserve(int x0, int y0, int w, int h) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                m_vecData[static_cast<std::size_t>(y * m_nSize + x)] = false;
    }

    // True when the point falls in the 9-wide top-left area or in the 8-wide top-right or
    // bottom-left areas. For size 45, the centre (38, 6) gives bRight and bTop, so it is skipped.
    bool InFinderCorner(int x, int y) const {
        const bool bLeft = x < 9;
        const bool bTop = y < 9;
        const bool bRight = x >= m_nSize - 8;
        const bool bBottom = y >= m_nSize - 8;
        return (bLeft && bTop) || (bRight && bTop) || (bLeft && bBottom);
    }

    // Only a reference is kept, so the QrCode must live as long as the Reader.
    const QrCode& m_code;
    int m_nSize;
    std::vector<bool> m_vecData;
};

// Reads nCount bits from position nAt, most significant first; for example, 0, 1, 0, 0 gives 4.
// The caller must make sure the bits exist.
int Value(const std::vector<int>& vecBits, std::size_t nAt, int nCount) {
    int n = 0;
    for (int i = 0; i < nCount; ++i)
        n = n * 2 + vecBits[nAt + static_cast<std::size_t>(i)];
    return n;
}

// The penalty worked out from rows and columns written as strings of '1' (dark) and '0'.
int ScoreByStrings(const QrCode& code) {
    const int n = code.Size();
    std::vector<std::string> vecLines;
    // Rows go in first, so vecLines[0 .. n-1] are the rows that the 2x2 block rule below indexes.
    // Columns follow at n .. 2n-1.
    for (int y = 0; y < n; ++y) {
        std::string str;
        for (int x = 0; x < n; ++x)
            str.push_back(code.IsDark(x, y) ? '1' : '0');
        vecLines.push_back(str);
    }
    for (int x = 0; x < n; ++x) {
        std::string str;
        for (int y = 0; y < n; ++y)
            str.push_back(code.IsDark(x, y) ? '1' : '0');
        vecLines.push_back(str);
    }
    int nScore = 0;
    for (const std::string& str : vecLines) {
        std::size_t nAt = 0;
        while (nAt < str.size()) {
            // The first character that differs from the run's own character ends the run, or npos
            // at the end of the line.
            const std::size_t nEnd = str.find_first_not_of(str[nAt], nAt);
            const std::size_t nRun = (nEnd == std::string::npos ? str.size() : nEnd) - nAt;
            // A run of five or more scores 3 plus one for each module beyond five, so a whole line
            // of 21 scores 19.
            if (nRun >= 5)
                nScore += 3 + static_cast<int>(nRun - 5);
            nAt += nRun;
        }
        // Four light modules on each side let a finder-like pattern at an edge count as having
        // light beside it.
        const std::string strPadded = "0000" + str + "0000";
        for (const char* szPattern : {"10111010000", "00001011101"})
            for (std::size_t nFound = strPadded.find(szPattern); nFound != std::string::npos;
                 nFound = strPadded.find(szPattern, nFound + 1))
                nScore += 40;
    }
    // Every 2x2 square of one colour adds 3, overlapping squares included. For example, a solid
    // 21x21 grid has 20 * 20 = 400 of them.
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const char ch = vecLines[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if (vecLines[static_cast<std::size_t>(y)][static_cast<std::size_t>(x + 1)] == ch &&
                vecLines[static_cast<std::size_t>(y + 1)][static_cast<std::size_t>(x)] == ch &&
                vecLines[static_cast<std::size_t>(y + 1)][static_cast<std::size_t>(x + 1)] == ch)
                nScore += 3;
        }
    int nDark = 0;
    for (int y = 0; y < n; ++y)
        for (char ch : vecLines[static_cast<std::size_t>(y)])
            nDark += ch == '1' ? 1 : 0;
    // k full steps of 5% away from half: |dark / total - 1/2| >= k / 20.
    const int nTotal = n * n;
    int k = 0;
    // With integers only, this counts the full 5% steps away from half. With all 441 modules
    // light, 4410 >= (k + 1) * 441 holds up to k + 1 = 10, giving 100. With 5 dark, 4310 allows k
    // = 9, giving 90. With 221 dark, 10 < 441, giving 0.
    while (10 * std::abs(2 * nDark - nTotal) >= (k + 1) * nTotal)
        ++k;
    return nScore + 10 * k;
}

// Builds a symbol straight from a grid with no function patterns, for scoring and rendering
// arbitrary pictures. Points must lie in 0 .. n-1. The grid is stored row by row with 1 for dark.
QrCode CodeOf(const std::vector<Point>& vecDark, int nVersion = 1) {
    const int n = SizeOf(nVersion);
    std::vector<std::uint8_t> vec(static_cast<std::size_t>(n * n), 0);
    for (const Point& p : vecDark)
        vec[static_cast<std::size_t>(p.y * n + p.x)] = 1;
    return QrCode(nVersion, 0, vec);
}

TEST(QrTables, TheTestsOwnTablesAgree) {
    for (int v = 1; v <= kQrMaxVersion; ++v) {
        const BlockTable& t = kBlocksM[v];
        // Group counts times block sizes must give the total codewords for the version.
        EXPECT_EQ(t.first.nCount * t.first.nTotal + t.second.nCount * t.second.nTotal,
                  kTotalCodewords[v])
            << "version " << v;
        if (t.second.nCount > 0) {
            EXPECT_EQ(t.second.nData, t.first.nData + 1) << "version " << v;
            EXPECT_EQ(t.second.nTotal - t.second.nData, t.first.nTotal - t.first.nData);
        }
        const int nData = t.first.nCount * t.first.nData + t.second.nCount * t.second.nData;
        // 4 mode bits plus a character count of 8 bits below version 10 and 16 bits at version 10.
        const int nHeaderBits = 4 + (v < 10 ? 8 : 16);
        // Capacity is the data bits minus the header, rounded down to whole bytes. Version 1 gives
        // (128 - 12) / 8 = 14, and version 10 gives (1728 - 20) / 8 = 213.
        EXPECT_EQ(kByteCapacityM[v], static_cast<std::size_t>((nData * 8 - nHeaderBits) / 8))
            << "version " << v;
    }
    // The encoder's byte limit must match the capacity of the largest version.
    EXPECT_EQ(kByteCapacityM[kQrMaxVersion], kQrMaxTextBytes);
}

TEST(QrFormat, BothCopiesHoldTheBchCodeOfLevelMAndTheMask) {
    // Level M is 00; published format strings for level M, masks 0 to 7.
    const char* kPublished[] = {
        "101010000010010", "101000100100101", "101111001111100", "101101101001011",
        "100010111111001", "100000011001110", "100111110010111", "100101010100000",
    };
    // These versions cover no alignment pattern, one pattern, and two versions with version
    // blocks, so the format paths are read around every layout the encoder uses.
    for (int v : {1, 2, 6, 7, 10})
        for (int m = 0; m < kQrMaskCount; ++m) {
            SCOPED_TRACE("version " + std::to_string(v) + " mask " + std::to_string(m));
            // Level M bits plus the 3-bit mask, with its 10-bit remainder appended, then XORed
            // with the fixed string in the second argument.
            const std::string strExpected =
                Xor(BchCodeword("00" + Bits(m, 3), "10100110111"), "101010000010010");
            EXPECT_EQ(strExpected, kPublished[m]);
            const QrCode code = Encode("10.0.0.5:8001", {v, m});
            EXPECT_EQ(code.Mask(), m);
            // Both copies must hold the same 15 bits.
            EXPECT_EQ(ReadBits(code, FormatPathNearCorner()), strExpected);
            EXPECT_EQ(ReadBits(code, FormatPathSplit(code.Size())), strExpected);
            // The dark module lies next to the split copy but not on its path, so it is checked on
            // its own.
            EXPECT_TRUE(code.IsDark(8, code.Size() - 8)) << "dark module";
        }
}

TEST(QrVersionInfo, VersionsFromSevenCarryTheirBchCodeTwice) {
    struct Case {
        int nVersion;
        const char* szPublished;
    };
    const Case kCases[] = {
        {7, "000111110010010100"},
        {8, "001000010110111100"},
        {9, "001001101010011001"},
        {10, "001010010011010011"},
    };
    for (const Case& c : kCases)
        for (int m : {0, 5}) {
            SCOPED_TRACE("version " + std::to_string(c.nVersion) + " mask " + std::to_string(m));
            // Six version bits and a 12-bit remainder, with no XOR applied. Reading it under two
            // masks shows that masking leaves the version blocks alone.
            const std::string strExpected = BchCodeword(Bits(c.nVersion, 6), "1111100100101");
            EXPECT_EQ(strExpected, c.szPublished);
            const QrCode code = Encode("x", {c.nVersion, m});
            EXPECT_EQ(ReadBits(code, VersionPath(code.Size(), true)), strExpected);
            EXPECT_EQ(ReadBits(code, VersionPath(code.Size(), false)), strExpected);
        }
}

TEST(QrCapacity, EachVersionHoldsItsCapacityAndNotOneByteMore) {
    for (int v = 1; v <= kQrMaxVersion; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        const std::string strFull(kByteCapacityM[v], 'a');
        const std::string strOver(kByteCapacityM[v] + 1, 'a');
        // Exactly the capacity must pick this version. With one byte more, the next version is
        // picked, or TooLong at the last one.
        const QrEncoding full = EncodeQr(strFull);
        ASSERT_EQ(full.outcome, QrOutcome::Ok);
        EXPECT_EQ(full.code.Version(), v);
        EXPECT_EQ(full.code.Size(), SizeOf(v));
        const QrEncoding over = EncodeQr(strOver);
        if (v < kQrMaxVersion) {
            ASSERT_EQ(over.outcome, QrOutcome::Ok);
            EXPECT_EQ(over.code.Version(), v + 1);
        } else {
            EXPECT_EQ(over.outcome, QrOutcome::TooLong);
        }
        // With a fixed version, an overlong text gives VersionTooSmall while a larger version
        // could hold it, and TooLong once no version can.
        EXPECT_EQ(EncodeQr(strFull, {v, kQrBestMask}).outcome, QrOutcome::Ok);
        EXPECT_EQ(EncodeQr(strOver, {v, kQrBestMask}).outcome,
                  v < kQrMaxVersion ? QrOutcome::VersionTooSmall : QrOutcome::TooLong);
    }
}

TEST(QrOptions, OutcomesOfTextsAndChoices) {
    struct Case {
        const char* szName;
        std::size_t nLength;
        QrOptions options;
        QrOutcome outcome;
        // Ignored for outcomes other than Ok.
        int nVersion; // Ok: the version expected
    };
    // 214 bytes is one more than version 10 holds and 27 bytes is one more than version 2 holds.
    // Versions outside 1 to 10 and masks outside 0 to 7 give BadOptions.
    const Case kCases[] = {
        {"empty text", 0, {}, QrOutcome::Ok, 1},
        {"one byte", 1, {}, QrOutcome::Ok, 1},
        {"214 bytes", 214, {}, QrOutcome::TooLong, 0},
        {"1000 bytes", 1000, {}, QrOutcome::TooLong, 0},
        {"214 bytes in version 10", 214, {10, 0}, QrOutcome::TooLong, 0},
        {"27 bytes in version 2", 27, {2, kQrBestMask}, QrOutcome::VersionTooSmall, 0},
        {"5 bytes in version 10", 5, {10, kQrBestMask}, QrOutcome::Ok, 10},
        {"5 bytes in version 1, mask 7", 5, {1, 7}, QrOutcome::Ok, 1},
        {"version 11", 5, {11, kQrBestMask}, QrOutcome::BadOptions, 0},
        {"version -1", 5, {-1, kQrBestMask}, QrOutcome::BadOptions, 0},
        {"mask 8", 5, {kQrAnyVersion, 8}, QrOutcome::BadOptions, 0},
        {"mask -2", 5, {kQrAnyVersion, -2}, QrOutcome::BadOptions, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        const QrEncoding enc = EncodeQr(std::string(c.nLength, 'q'), c.options);
        EXPECT_EQ(enc.outcome, c.outcome);
        if (c.outcome == QrOutcome::Ok) {
            EXPECT_EQ(enc.code.Version(), c.nVersion);
            if (c.options.nMask != kQrBestMask) {
                EXPECT_EQ(enc.code.Mask(), c.options.nMask);
            }
        } else {
            // A failed encoding carries an empty code.
            EXPECT_EQ(enc.code.Size(), 0);
        }
    }
}

TEST(QrPatterns, FindersTimingAlignmentAndDarkModuleSitWhereTheyBelong) {
    for (int v = 1; v <= kQrMaxVersion; ++v)
        for (int m = 0; m < kQrMaskCount; ++m) {
            SCOPED_TRACE("version " + std::to_string(v) + " mask " + std::to_string(m));
            const QrCode code = Encode("10.0.0.5:8001", {v, m});
            const int s = code.Size();
            ASSERT_EQ(s, SizeOf(v));
            // Finder: dark centre 3x3, light ring, dark ring; then the light separator.
            const Point kCentres[] = {{3, 3}, {s - 4, 3}, {3, s - 4}};
            for (const Point& c : kCentres)
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx) {
                        const int x = c.x + dx;
                        const int y = c.y + dy;
                        if (x < 0 || y < 0 || x >= s || y >= s)
                            continue;
                        // The Chebyshev distance picks the ring: 0 and 1 form the dark 3x3 centre,
                        // 2 is light, 3 is dark and 4 is the light separator. Positions outside
                        // the symbol are skipped.
                        const int nRing = std::max(std::abs(dx), std::abs(dy));
                        EXPECT_EQ(code.IsDark(x, y), nRing <= 1 || nRing == 3)
                            << "finder at " << x << "," << y;
                    }
            // Between the finders, timing modules are dark at even positions.
            for (int i = 8; i < s - 8; ++i) {
                EXPECT_EQ(code.IsDark(i, 6), i % 2 == 0) << "timing row at " << i;
                EXPECT_EQ(code.IsDark(6, i), i % 2 == 0) << "timing column at " << i;
            }
            const auto& vecCentres = kAlignmentRowsCols[v];
            const int nLast = vecCentres.empty() ? 0 : vecCentres.back();
            for (int cy : vecCentres)
                for (int cx : vecCentres) {
                    // These three centres are the ones that would overlap finders, the same ones
                    // Reader skips.
                    if ((cx == 6 && cy == 6) || (cx == 6 && cy == nLast) ||
                        (cx == nLast && cy == 6))
                        continue;
                    for (int dy = -2; dy <= 2; ++dy)
                        for (int dx = -2; dx <= 2; ++dx)
                            EXPECT_EQ(code.IsDark(cx + dx, cy + dy),
                                      std::max(std::abs(dx), std::abs(dy)) != 1)
                                << "alignment " << cx << "," << cy << " at " << dx << "," << dy;
                }
            // 4 * v + 9 equals Size() - 8; for version 1 that is (8, 13).
            EXPECT_TRUE(code.IsDark(8, 4 * v + 9)) << "dark module";
            // Coordinates one step outside each edge, across the quiet-zone width, must read as
            // light.
            for (int i = -kQrQuietZone; i < s + kQrQuietZone; ++i) {
                EXPECT_FALSE(code.IsDark(i, -1));
                EXPECT_FALSE(code.IsDark(i, s));
                EXPECT_FALSE(code.IsDark(-1, i));
                EXPECT_FALSE(code.IsDark(s, i));
            }
        }
}

TEST(QrErrorCorrection, MatchesPublishedBlocksAndLeavesNoSyndrome) {
    // Version 1-M examples: "01234567" in numeric mode and "HELLO WORLD" in alphanumeric.
    struct Case {
        const char* szName;
        std::vector<std::uint8_t> vecData;
        std::vector<std::uint8_t> vecEc;
    };
    const Case kCases[] = {
        {"01234567",
         {16, 32, 12, 86, 97, 128, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17},
         {165, 36, 212, 193, 237, 54, 199, 135, 44, 85}},
        {"HELLO WORLD",
         {32, 91, 11, 120, 209, 114, 220, 77, 67, 64, 236, 17, 236, 17, 236, 17},
         {196, 35, 39, 119, 235, 215, 231, 226, 93, 23}},
    };
    // Both known blocks have 16 data codewords and 10 error correction codewords.
    for (const Case& c : kCases)
        EXPECT_EQ(QrErrorCorrection(c.vecData, 10), c.vecEc) << c.szName;

    // A fixed seed keeps the random blocks the same on every run.
    std::mt19937 rng(7);
    for (int nEc : {10, 16, 18, 22, 24, 26})
        for (std::size_t nData : {1u, 16u, 44u}) {
            SCOPED_TRACE(std::to_string(nEc) + " codewords for " + std::to_string(nData));
            const std::string str = RandomBytes(rng, nData);
            std::vector<std::uint8_t> vecBlock(str.begin(), str.end());
            const std::vector<std::uint8_t> vecEc = QrErrorCorrection(vecBlock, nEc);
            ASSERT_EQ(vecEc.size(), static_cast<std::size_t>(nEc));
            vecBlock.insert(vecBlock.end(), vecEc.begin(), vecEc.end());
            // The error correction codewords appended after the data must make every syndrome
            // zero.
            EXPECT_EQ(Syndromes(vecBlock, nEc), std::vector<int>(static_cast<std::size_t>(nEc)));
        }
}

TEST(QrData, ReadBackItCarriesTheTextInByteModeWithPaddingAndValidBlocks) {
    struct Case {
        const char* szName;
        std::string strText;
        QrOptions options;
    };
    std::string strByteValues;
    for (int b = 0; b < 200; ++b)
        strByteValues.push_back(static_cast<char>(b));
    std::mt19937 rng(18004);
    std::vector<Case> vecCases = {
        {"the address", "http://192.168.1.20:8001/cdu", {}},
        {"empty", "", {}},
        {"one byte in version 10", "A", {10, 3}},
        {"byte values 0 to 199 in version 10", strByteValues, {10, 6}},
    };
    for (int v = 1; v <= kQrMaxVersion; ++v) {
        // Full texts rotate through all eight masks by version. The texts 3 bytes short leave room
        // for pad codewords; in version 1 that is 104 bits, or 13 codewords, followed by 3 pads.
        vecCases.push_back({"full", RandomBytes(rng, kByteCapacityM[v]), {v, v % kQrMaskCount}});
        vecCases.push_back(
            {"some padding", RandomBytes(rng, kByteCapacityM[v] - 3), {v, kQrBestMask}});
    }
    for (const Case& c : vecCases) {
        const QrCode code = Encode(c.strText, c.options);
        const int v = code.Version();
        SCOPED_TRACE(std::string(c.szName) + ", version " + std::to_string(v) + ", mask " +
                     std::to_string(code.Mask()));
        ASSERT_GE(v, 1);
        const Reader reader(code);
        ASSERT_EQ(reader.DataModules(), kTotalCodewords[v] * 8 + kRemainderBits[v]);
        const std::vector<int> vecBits = reader.UnmaskedBits(code.Mask());
        std::vector<std::uint8_t> vecCodewords;
        for (int i = 0; i < kTotalCodewords[v]; ++i)
            vecCodewords.push_back(static_cast<std::uint8_t>(Value(vecBits, 8u * i, 8)));
        for (std::size_t i = 8u * kTotalCodewords[v]; i < vecBits.size(); ++i)
            EXPECT_EQ(vecBits[i], 0) << "remainder bit " << i;

        // Undo the interleaving: data codewords block by block in turn, then the error
        // correction codewords the same way.
        const BlockTable& t = kBlocksM[v];
        std::vector<int> vecDataLen;
        for (int i = 0; i < t.first.nCount; ++i)
            vecDataLen.push_back(t.first.nData);
        for (int i = 0; i < t.second.nCount; ++i)
            vecDataLen.push_back(t.second.nData);
        const int nEc = t.first.nTotal - t.first.nData;
        std::vector<std::vector<std::uint8_t>> vecData(vecDataLen.size());
        std::vector<std::vector<std::uint8_t>> vecEc(vecDataLen.size());
        std::size_t nAt = 0;
        // Round i takes the i-th data codeword from each block that is long enough. The extra
        // round takes only from the longer blocks of the second group, and adds nothing when there
        // is no second group.
        for (int i = 0; i < t.first.nData + 1; ++i)
            for (std::size_t b = 0; b < vecDataLen.size(); ++b)
                if (i < vecDataLen[b])
                    vecData[b].push_back(vecCodewords[nAt++]);
        // Every block carries the same number of error correction codewords, so these are taken
        // round-robin with no skipping.
        for (int i = 0; i < nEc; ++i)
            for (std::size_t b = 0; b < vecDataLen.size(); ++b)
                vecEc[b].push_back(vecCodewords[nAt++]);
        // Deinterleaving must use up exactly every codeword.
        ASSERT_EQ(nAt, vecCodewords.size());
        std::vector<int> vecDataBits;
        for (std::size_t b = 0; b < vecData.size(); ++b) {
            std::vector<std::uint8_t> vecBlock = vecData[b];
            vecBlock.insert(vecBlock.end(), vecEc[b].begin(), vecEc[b].end());
            // Each block, with its error correction codewords appended, must leave all syndromes
            // zero.
            EXPECT_EQ(Syndromes(vecBlock, nEc), std::vector<int>(static_cast<std::size_t>(nEc)))
                << "block " << b;
            for (std::uint8_t cw : vecData[b])
                for (int i = 7; i >= 0; --i)
                    vecDataBits.push_back((cw >> i) & 1);
        }

        // Mode, count, the bytes, a 4-bit terminator, then pad codewords.
        const int nCountBits = v < 10 ? 8 : 16;
        // Mode 0100 marks byte mode.
        EXPECT_EQ(Value(vecDataBits, 0, 4), 0b0100) << "byte mode";
        ASSERT_EQ(Value(vecDataBits, 4, nCountBits), static_cast<int>(c.strText.size()));
        std::size_t nBit = 4u + static_cast<std::size_t>(nCountBits);
        std::string strRead;
        for (std::size_t i = 0; i < c.strText.size(); ++i, nBit += 8)
            strRead.push_back(static_cast<char>(Value(vecDataBits, nBit, 8)));
        EXPECT_EQ(strRead, c.strText);
        // A header of 4 + 8 or 4 + 16 bits plus 8 bits per byte always leaves 4 bits into a
        // codeword. For example, a full version 1 gives 12 + 112 = 124 bits, and the terminator
        // completes 128.
        ASSERT_EQ(nBit % 8, 4u); // byte mode always leaves room for the whole terminator
        EXPECT_EQ(Value(vecDataBits, nBit, 4), 0) << "terminator";
        nBit += 4;
        // Pad codewords alternate 0xEC and 0x11, starting with 0xEC.
        for (int nPad = 0; nBit < vecDataBits.size(); ++nPad, nBit += 8)
            EXPECT_EQ(Value(vecDataBits, nBit, 8), nPad % 2 == 0 ? 0xEC : 0x11)
                << "pad codeword " << nPad;
    }
}

TEST(QrPenalty, HandWorkedScores) {
    // 21 is odd, so (x + y) even gives 221 of the 441 modules.
    std::vector<Point> vecChecker;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            if ((x + y) % 2 == 0)
                vecChecker.push_back({x, y});
    std::vector<Point> vecAllDark;
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
            vecAllDark.push_back({x, y});
    struct Case {
        const char* szName;
        std::vector<Point> vecDark;
        int nScore;
    };
    const Case kCases[] = {
        // 42 lines of one 21-module run (3 + 16 each), 400 blocks of 3, 0% dark (100).
        {"all light", {}, 42 * 19 + 400 * 3 + 100},
        {"all dark", vecAllDark, 42 * 19 + 400 * 3 + 100},
        // No runs, no blocks, no finder pattern, 221 of 441 dark.
        {"checkerboard", vecChecker, 0},
        // Row 10 starts with dark-light-dark-dark-dark-light-dark: runs 20 * 19 + 12 in the
        // rows, 16 * 19 + 5 * 16 in the columns; 360 + 2 * 13 blocks; the pattern with light
        // on both sides (80); 5 of 441 dark is 9 steps (90).
        {"finder-like row",
         {{0, 10}, {2, 10}, {3, 10}, {4, 10}, {6, 10}},
         20 * 19 + 12 + 16 * 19 + 5 * 16 + (360 + 26) * 3 + 80 + 90},
        // The same pattern mid-row with only three light modules after it: one side counts.
        {"finder-like row, one side",
         {{4, 10}, {6, 10}, {7, 10}, {8, 10}, {10, 10}, {14, 10}},
         // rows: 20 * 19; row 10 runs 4,1,1,3,1,1,3,1,6 -> 4 for the 6; columns: 15 * 19 +
         // 6 * 16; blocks: row pairs 9/10 and 10/11 keep the light pairs at x = 0..2,
         // 11..12 and 15..19.
         20 * 19 + 4 + 15 * 19 + 6 * 16 + (360 + 2 * 10) * 3 + 40 + 90},
    };
    for (const Case& c : kCases) {
        const QrCode code = CodeOf(c.vecDark);
        // The encoder's scorer and the test's scorer are each held to the hand-worked value.
        EXPECT_EQ(QrPenalty(code), c.nScore) << c.szName;
        EXPECT_EQ(ScoreByStrings(code), c.nScore) << c.szName << " (the test's scorer)";
    }
}

TEST(QrPenalty, TheChosenMaskScoresLowestOfTheEight) {
    struct Case {
        std::string strText;
        bool bShared; // two masks share the lowest score; the lower number must win
    };
    std::mt19937 rng(42);
    std::vector<Case> vecCases = {
        {"http://192.168.1.20:8001/cdu", false},     {"http://10.0.0.5:8001/cdu", false},
        {"http://255.255.255.255:65535/cdu", false}, {"A", false},
        {"http://10.0.0.158:8001/cdu", true}, // masks 0 and 4
        {"http://10.0.0.249:8001/cdu", true}, // masks 2 and 4
    };
    for (std::size_t nLength : {20u, 60u, 130u, 213u})
        vecCases.push_back({RandomBytes(rng, nLength), false});
    for (const Case& c : vecCases) {
        SCOPED_TRACE("text of " + std::to_string(c.strText.size()) + " bytes");
        // Automatic version and mask. The version found here is then fixed so that each of the
        // eight encodings differs only in its mask.
        const QrCode best = Encode(c.strText);
        std::vector<int> vecScores;
        for (int m = 0; m < kQrMaskCount; ++m) {
            const QrCode code = Encode(c.strText, {best.Version(), m});
            vecScores.push_back(ScoreByStrings(code));
            EXPECT_EQ(QrPenalty(code), vecScores.back()) << "mask " << m;
            if (m != best.Mask())
                continue;
            // The encoding with the chosen mask must match the automatic one module for module.
            for (int y = 0; y < code.Size(); ++y)
                for (int x = 0; x < code.Size(); ++x) {
                    ASSERT_EQ(best.IsDark(x, y), code.IsDark(x, y)) << x << "," << y;
                }
        }
        const auto itLowest = std::min_element(vecScores.begin(), vecScores.end());
        // min_element returns the first of equal minima, so on a tie the lower mask number is
        // expected.
        EXPECT_EQ(best.Mask(), itLowest - vecScores.begin());
        if (c.bShared) {
            // These texts must really tie, so the lower-number rule is exercised.
            EXPECT_EQ(std::count(vecScores.begin(), vecScores.end(), *itLowest), 2);
        }
    }
}

// The rendering read back: each line must be wrapped in the colours; two module rows a line.
struct ParsedRendering {
    // Starts true and is cleared at the first unexpected byte.
    bool bWellFormed = true;
    std::vector<std::string> vecRows; // '1' dark, '0' light, quiet zone included
};

ParsedRendering ParseHalfBlocks(const std::string& strText) {
    const std::string strStart = "\x1b[30;107m";
    const std::string strEnd = "\x1b[0m\n";
    ParsedRendering parsed;
    std::size_t nAt = 0;
    while (nAt < strText.size()) {
        // Each line must start with the start sequence.
        if (strText.compare(nAt, strStart.size(), strStart) != 0) {
            parsed.bWellFormed = false;
            return parsed;
        }
        nAt += strStart.size();
        std::string strTop;
        std::string strBottom;
        // Each character is a space or one of three 3-byte glyphs, and each gives one module of
        // the upper row and one of the lower.
        while (nAt < strText.size() && strText.compare(nAt, strEnd.size(), strEnd) != 0) {
            if (strText[nAt] == ' ') {
                strTop += '0';
                strBottom += '0';
                ++nAt;
            } else if (strText.compare(nAt, 3, "\xe2\x96\x80") == 0) {
                strTop += '1';
                strBottom += '0';
                nAt += 3;
            } else if (strText.compare(nAt, 3, "\xe2\x96\x84") == 0) {
                strTop += '0';
                strBottom += '1';
                nAt += 3;
            } else if (strText.compare(nAt, 3, "\xe2\x96\x88") == 0) {
                strTop += '1';
                strBottom += '1';
                nAt += 3;
            } else {
                parsed.bWellFormed = false;
                return parsed;
            }
        }
        // A line that runs to the end without the end sequence makes the rendering malformed.
        if (nAt >= strText.size()) {
            parsed.bWellFormed = false;
            return parsed;
        }
        nAt += strEnd.size();
        parsed.vecRows.push_back(strTop);
        parsed.vecRows.push_back(strBottom);
    }
    return parsed;
}

TEST(QrHalfBlocks, QuietZoneLinesAndModulesReadBack) {
    for (int v : {1, 2, 6, 7, 10}) {
        SCOPED_TRACE("version " + std::to_string(v));
        const QrCode code = Encode("10.0.0.5:8001", {v, kQrBestMask});
        // The side is the code plus a quiet zone on both sides, which is always odd because the
        // code's size is odd.
        const int nSide = code.Size() + 2 * kQrQuietZone;
        const std::string strText = RenderQrHalfBlocks(code);
        const ParsedRendering parsed = ParseHalfBlocks(strText);
        ASSERT_TRUE(parsed.bWellFormed);
        // Odd sides: the last line's lower half is one light row beyond the code.
        ASSERT_EQ(static_cast<int>(parsed.vecRows.size()), nSide + 1);
        EXPECT_EQ(parsed.vecRows.back(), std::string(static_cast<std::size_t>(nSide), '0'));
        for (int r = 0; r < nSide; ++r) {
            const std::string& strRow = parsed.vecRows[static_cast<std::size_t>(r)];
            ASSERT_EQ(static_cast<int>(strRow.size()), nSide) << "row " << r;
            for (int c = 0; c < nSide; ++c) {
                const int x = c - kQrQuietZone;
                const int y = r - kQrQuietZone;
                const bool bInCode = x >= 0 && y >= 0 && x < code.Size() && y < code.Size();
                const bool bDark = strRow[static_cast<std::size_t>(c)] == '1';
                if (!bInCode) {
                    EXPECT_FALSE(bDark) << "quiet zone at " << x << "," << y;
                } else {
                    EXPECT_EQ(bDark, code.IsDark(x, y)) << "module " << x << "," << y;
                }
            }
        }
    }
}

TEST(QrHalfBlocks, EachGlyphStandsForItsPairOfModules) {
    // Rows 0 and 1 share the third line: (0,0) top only, (1,1) bottom only, column 2 both.
    const QrCode code = CodeOf({{0, 0}, {1, 1}, {2, 0}, {2, 1}});
    // 21 modules plus the quiet zone on both sides make 29 columns.
    const std::string strBlankLine = "\x1b[30;107m" + std::string(29, ' ') + "\x1b[0m\n";
    std::string strExpected = strBlankLine + strBlankLine;
    // Four quiet-zone spaces, the three glyphs for columns 0 to 2, and 22 spaces to fill the 29
    // columns.
    strExpected += "\x1b[30;107m    \u2580\u2584\u2588" + std::string(22, ' ') + "\x1b[0m\n";
    // Two quiet-zone lines above, this line and 12 more make 15 lines, which is half of 29 rounded
    // up.
    for (int i = 0; i < 12; ++i)
        strExpected += strBlankLine;
    EXPECT_EQ(RenderQrHalfBlocks(code), strExpected);
    // A default QrCode renders as nothing at all.
    EXPECT_EQ(RenderQrHalfBlocks(QrCode()), "");
}

} // namespace
