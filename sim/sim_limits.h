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
// The name the Linux program's stand-in answers its open with, as a simulator names itself.
constexpr const char* kStandInName = "Corvanel stand-in";
// A line of the Linux program's stand-in; the longest (a transmit with a key name) is far
// shorter, and anything longer is cut rather than overrun.
constexpr int kStandInLineSize = 160;
// After a search for the simulator's library (Windows) finds nothing, keys are answered at
// once for this long instead of each repeating the search (about 10 ms of temporary
// manifests and loader calls); the first key after it searches again, so a library
// installed while the program runs is still found.
constexpr int kLibrarySearchPauseMs = 2000;

// --- The right-hand CDU -----------------------------------------------------------------
// The right CDU's keys are the same keys in the same order, 72 events further on: key
// number n reaches the simulator as #(kRightEventBase + n) (#70238..#70306).
constexpr int kRightEventBase = kEventBase + 72;
// Client event ids are ours to choose: the left CDU's key n is client event n (1..69), the
// right one's kRightClientEventBase + n (101..169), clear of the left's.
constexpr std::uint32_t kLeftClientEventBase = 0;
constexpr std::uint32_t kRightClientEventBase = 100;

// --- The CDU screens, published by the aircraft add-on as client data areas -------------
// Our own ids for the four areas (asked for both names on each side), the one definition
// that reads a whole screen and the four requests; the add-on only needs the names to match.
constexpr std::uint32_t kFirstDataId = 1;
constexpr std::uint32_t kScreenDefineId = 1;
constexpr std::uint32_t kFirstRequestId = 1;
// A side whose screen has not come this long after the simulator answered the open has its
// broadcast off (no-screen). The add-on answers at once when it publishes; 5 s leaves room
// for a simulator busy loading a flight, without leaving the page silent for long.
constexpr int kScreenWaitMs = 5000;
// Without a session the link tries to open one again this long after a session ended or an
// attempt failed, doubling the wait after each failed attempt up to kReopenMs; keys meanwhile
// are refused at once. A simulator that has just gone is looked for again soon, and a
// simulator that stays away costs an attempt every few seconds only (not one per key).
constexpr int kFirstReopenMs = 1000;
// The longest wait between attempts: a simulator started later is found within seconds.
constexpr int kReopenMs = 5000;
// A session that ends sooner than this after the simulator answered its open counts as a
// failed attempt (a simulator that answers and closes at once): the wait keeps doubling, and
// the console does not say "connected" again. One that lasted this long starts afresh.
constexpr int kSettledSessionMs = 5000;
// Time spent taking the simulator's messages at once at most (a tick, or messages that have
// just arrived): everything waiting is taken unless it takes longer, so a simulator that
// sends faster than a count per tick could take never leaves the screens behind, and a
// flood cannot hold the loop; what is left is taken at the next turn. Only the newest
// screen of each side taken at once is decoded.
constexpr int kTakeMessagesMs = 10;

// --- The CDU's lights, in the add-on's main data area (sim/cdu_lights.h) ----------------
// Asked for once the simulator's open answer has told which areas can hold them: at most
// two (Prepar3D runs the older and the newer 737, each under its own area name). Each area
// gets our data id, definition and request of its own, after the screens' ids.
constexpr std::uint32_t kMaxLightAreas = 2;
constexpr std::uint32_t kFirstLightsDataId = kFirstDataId + 4;
constexpr std::uint32_t kFirstLightsDefineId = kScreenDefineId + 1;
constexpr std::uint32_t kFirstLightsRequestId = kFirstRequestId + 4;
