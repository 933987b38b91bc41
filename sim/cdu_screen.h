// The CDU screen as the aircraft add-on publishes it, decoded into cells a page can draw.
// Nothing here talks to the simulator: the caller hands over the bytes it received.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/cdu_limits.h"

// The captain's (left) or the first officer's (right) CDU.
enum class CduSide {
    Left,  // "L"
    Right, // "R"
};

enum class CduColor : std::uint8_t {
    White = 0,
    Cyan = 1,
    Green = 2,
    Magenta = 3,
    Amber = 4,
    Red = 5,
};

struct CduCell {
    char32_t chSymbol = U' '; // Unicode code point to draw
    CduColor eColor = CduColor::White;
    bool bSmall = false;   // small font
    bool bReverse = false; // reverse video
    bool bDimmed = false;  // field not in use, drawn dimmed
};

// A whole screen. A default-constructed screen is the blank one: every cell a white space
// without flags, and not powered.
struct CduScreen {
    // Row by row, top to bottom: the cell of column c, row r is arrCells[r * kCduColumns + c].
    std::array<CduCell, static_cast<std::size_t>(kCduColumns) * kCduRows> arrCells{};
    bool bPowered = false;

    // The cell of column nColumn (0..kCduColumns-1, left to right) and row nRow
    // (0..kCduRows-1, top to bottom); out-of-range positions are the caller's fault.
    CduCell& Cell(int nColumn, int nRow) {
        return arrCells[static_cast<std::size_t>(nRow) * kCduColumns + nColumn];
    }
    const CduCell& Cell(int nColumn, int nRow) const {
        return arrCells[static_cast<std::size_t>(nRow) * kCduColumns + nColumn];
    }
};

// Flag bits of a published cell. Other bits carry nothing we know of and are ignored.
constexpr std::uint8_t kCduFlagSmall = 0x01;
constexpr std::uint8_t kCduFlagReverse = 0x02;
constexpr std::uint8_t kCduFlagDimmed = 0x04;

struct CduSymbol {
    char32_t chSymbol = U' '; // what to draw; a space when the code is unknown
    bool bKnown = false;      // false: the code is not one the CDU is known to use
};

// Maps one published symbol code to the character it shows: printable ASCII (0x20..0x7E)
// as itself, the arrows, the box and the degree sign; every other code (0 included) is
// unknown and shows as a space.
CduSymbol DecodeCduSymbol(std::uint8_t nCode);

enum class CduDecodeOutcome {
    Ok,       // the screen was read from the first kCduScreenBytes bytes
    TooShort, // fewer than kCduScreenBytes bytes (or no data): nothing was read
};

struct CduDecodeResult {
    CduDecodeOutcome outcome = CduDecodeOutcome::TooShort;
    CduScreen screen;              // Ok: the decoded screen; TooShort: the blank screen
    int nUnknownSymbols = 0;       // cells whose symbol code is unknown (shown as spaces)
    int nBadColors = 0;            // cells whose colour is not 0..5 (shown white)
    std::size_t nIgnoredBytes = 0; // Ok: bytes past kCduScreenBytes that were not read
};

// Decodes the published screen from the n bytes at p (p may be null when n is 0). A block
// longer than kCduScreenBytes is accepted and only its first kCduScreenBytes bytes are read:
// the simulator may hand a client data area over rounded up to whole words, and the layout
// of the bytes we know does not change with that. The number of bytes left unread is
// reported so the caller can tell a real size change apart from padding.
CduDecodeResult DecodeCduScreen(const std::uint8_t* p, std::size_t n);
