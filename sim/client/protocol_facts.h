// Facts of the simulator's protocol, as its client library and the simulator speak it: the
// kinds of message, where their fields sit, and the values of the library's flags that the
// link uses. Little-endian 32-bit words throughout.
#pragma once

#include <cstdint>

// The library's "send when the area is set" period and its "only when changed" flag.
constexpr std::uint32_t kPeriodOnSet = 3;
constexpr std::uint32_t kRequestFlagChanged = 1;
// The library's mark for "no datum id".
constexpr std::uint32_t kSimUnusedDatum = 0xFFFFFFFF;

// Every message the simulator sends starts with three words: its size, the protocol's
// version, its kind.
constexpr std::uint32_t kMessageHeaderBytes = 12;
constexpr std::uint32_t kMessageQuit = 3; // the simulator is closing
constexpr std::uint32_t kMessageClientData = 16;
// A client data message: the header, then request id, object id, define id, flags, entry
// number, out of, define count (seven words), then the data.
constexpr std::uint32_t kClientDataRequestIdAt = 12;
constexpr std::uint32_t kClientDataDataAt = 40;
