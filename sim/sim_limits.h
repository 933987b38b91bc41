// Fixed values of the simulator link.
#pragma once

#include <cstdint>

// Number of keys with a simulator event (key numbers 1..kKeyCount; 0 has none).
constexpr int kKeyCount = 69;
// Key number n reaches the simulator as custom event kEventBase + n (#70166..#70234).
constexpr int kEventBase = 70165;
// Data values the aircraft's CDU key events take: left click, then left release.
constexpr std::uint32_t kMousePress = 0x20000000;
constexpr std::uint32_t kMouseRelease = 0x00020000;
// Object 0 is the user's aircraft; group 1 read as a priority (flag 16) is the highest.
constexpr std::uint32_t kUserObject = 0;
constexpr std::uint32_t kPriorityHighest = 1;
constexpr std::uint32_t kGroupIsPriority = 16;
// Event names are "#" and five digits; the formatter is bounded to this buffer.
constexpr int kEventNameSize = 16;
// The name the session is opened with; the simulator shows it among its clients.
constexpr const char* kClientName = "Corvanel";
// A line of the Linux program's stand-in; the longest (a transmit with a key name) is far
// shorter, and anything longer is cut rather than overrun.
constexpr int kStandInLineSize = 160;
// After a search for the simulator's library (Windows) finds nothing, keys are answered at
// once for this long instead of each repeating the search (about 10 ms of temporary
// manifests and loader calls); the first key after it searches again, so a library
// installed while the program runs is still found.
constexpr int kLibrarySearchPauseMs = 2000;
