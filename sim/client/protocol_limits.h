// Limits of this program's own client of the simulator's wire protocol (protocol_wire.h).
#pragma once

#include <cstdint>

#include "sim/client/protocol_facts.h"

// The largest message accepted from the simulator. The largest this program asks for is a CDU
// screen (40 bytes of header and fields and 1009 of data), and the simulator caps a client
// data area at 8 KiB; other clients of the protocol give a whole message 64 KiB. A size field
// beyond this is a broken or hostile stream, not a message to wait for.
constexpr std::uint32_t kMaxMessageBytes = 65536;
// The framer holds at most one incomplete message: its buffer is exactly the largest one.
constexpr std::uint32_t kFramerCapacity = kMaxMessageBytes;
// A name sent in a text field keeps its terminator, so it has at most 255 bytes; a longer one
// is refused rather than cut (a cut event name would press another key).
constexpr std::uint32_t kMaxNameBytes = kStringBytes - 1;
