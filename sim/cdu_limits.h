// Fixed values of the CDU screen the aircraft add-on publishes as a client data area.
#pragma once

#include <cstddef>

// The CDU shows 24 characters across and 14 lines down.
constexpr int kCduColumns = 24;
constexpr int kCduRows = 14;
// Each cell is published as three bytes: symbol, colour, flags.
constexpr std::size_t kCduCellBytes = 3;
// The cells, column by column, then one byte that tells whether the CDU is powered.
constexpr std::size_t kCduScreenBytes =
    static_cast<std::size_t>(kCduColumns) * kCduRows * kCduCellBytes + 1;
// Colour numbers 0..5 (white, cyan, green, magenta, amber, red) are the ones the CDU draws.
constexpr int kCduColorCount = 6;

// The lights: EXEC, CALL, FAIL, MSG and OFST, each one byte for the left CDU and one for the
// right (0 out, 1 lit), one after another in the add-on's main data area.
constexpr std::size_t kCduLightBytes = 10;

static_assert(kCduScreenBytes == 1009, "the add-on publishes exactly 1009 bytes");
