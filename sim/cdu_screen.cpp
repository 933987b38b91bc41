#include "sim/cdu_screen.h"

namespace {

struct SpecialSymbol {
    std::uint8_t nCode;
    char32_t chSymbol;
};

// The codes outside printable ASCII that the CDU draws. This is the one place that knows
// them; the box and the degree sign are our best reading of the add-on's screens.
constexpr SpecialSymbol kSpecialSymbols[] = {
    {0xA1, U'\u2190'}, // ← left arrow
    {0xA2, U'\u2192'}, // → right arrow
    {0xA3, U'\u2191'}, // ↑ up arrow
    {0xA4, U'\u2193'}, // ↓ down arrow
    {0xEA, U'\u2610'}, // ☐ box (entry required)
    {0xB0, U'\u00B0'}, // ° degree sign
};

constexpr std::uint8_t kFirstPrintable = 0x20;
constexpr std::uint8_t kLastPrintable = 0x7E;

} // namespace

CduSymbol DecodeCduSymbol(std::uint8_t nCode) {
    if (nCode >= kFirstPrintable && nCode <= kLastPrintable)
        return {static_cast<char32_t>(nCode), true};
    for (const SpecialSymbol& s : kSpecialSymbols) {
        if (s.nCode == nCode)
            return {s.chSymbol, true};
    }
    return {U' ', false};
}

CduDecodeResult DecodeCduScreen(const std::uint8_t* p, std::size_t n) {
    CduDecodeResult result;
    if (p == nullptr || n < kCduScreenBytes)
        return result;

    result.outcome = CduDecodeOutcome::Ok;
    result.nIgnoredBytes = n - kCduScreenBytes;
    // The add-on stores the screen column by column; we keep it row by row.
    for (int nColumn = 0; nColumn < kCduColumns; ++nColumn) {
        for (int nRow = 0; nRow < kCduRows; ++nRow) {
            const std::uint8_t* pCell =
                p + (static_cast<std::size_t>(nColumn) * kCduRows + nRow) * kCduCellBytes;
            CduCell& cell = result.screen.Cell(nColumn, nRow);

            CduSymbol symbol = DecodeCduSymbol(pCell[0]);
            cell.chSymbol = symbol.chSymbol;
            if (!symbol.bKnown)
                ++result.nUnknownSymbols;

            if (pCell[1] < kCduColorCount) {
                cell.eColor = static_cast<CduColor>(pCell[1]);
            } else {
                cell.eColor = CduColor::White;
                ++result.nBadColors;
            }

            cell.bSmall = (pCell[2] & kCduFlagSmall) != 0;
            cell.bReverse = (pCell[2] & kCduFlagReverse) != 0;
            cell.bDimmed = (pCell[2] & kCduFlagDimmed) != 0;
        }
    }
    result.screen.bPowered = p[kCduScreenBytes - 1] != 0;
    return result;
}
