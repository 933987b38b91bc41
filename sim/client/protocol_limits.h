// Limits of this program's own client of the simulator's wire protocol (protocol_wire.h).
#pragma once

#include <cstddef>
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

// --- The program's own client of the protocol (protocol_client.h) --------------------------

// Bytes read from the simulator in one socket event at most, so a flood cannot hold the loop;
// the rest stays in the socket, which the loop reports again.
constexpr std::size_t kReadBytesPerEvent = 64 * 1024;
// Messages waiting for the link at most. The link takes them at once when they arrive, so
// only a burst within one read comes near this. A new screen replaces an older one of the same
// request still waiting (the link keeps only the newest anyway); past the bound the oldest
// message other than the open answer gives way. At most this many times kMaxMessageBytes are
// held (4 MiB); the CDU screens are 1 KiB each.
constexpr std::size_t kMaxQueuedMessages = 64;
// Bytes of calls waiting to be sent, the calls held for the open answer included. A session's
// set-up is about 20 KB (40 KB with the right CDU's keys): this holds it several times over.
// Keys never wait here (a key goes into the connection at once or is refused) but for the
// release behind its press. More waiting means the simulator has stopped reading; the session
// then ends rather than grow.
constexpr std::size_t kMaxQueuedCallBytes = 256 * 1024;
// What the kernel may hold for sending on the connection. Without a cap Linux lets a few MB
// pile up on a peer that reads nothing: tens of thousands of taps answered as pressed and
// pressed late, if ever. With it, keys are refused once about a thousand wait there, and
// kSendStallMs takes over.
constexpr int kSendBufferBytes = 64 * 1024;
// Bytes read and dropped at most when a connection is closed: a socket closed with unread bytes
// is reset, which throws away what the kernel still holds for the simulator. Whatever the
// simulator sent since the last read is far less.
constexpr std::size_t kCloseDrainBytes = 256 * 1024;
// Output waiting (over TCP also a key the kernel had no room for) that the simulator takes
// none of for this long ends the session: a simulator that is alive reads within
// milliseconds, even while it loads a flight.
constexpr int kSendStallMs = 10000;
// The open answer must come this long after the open at most, fallbacks to older protocol
// versions included. The simulator answers within milliseconds; shorter than the link's
// screen wait (kScreenWaitMs, 5 s) so a silent peer shows as not running, not as no-screen.
constexpr int kOpenAnswerMs = 4000;
// Problem lines the client remembers, so a problem that recurs at every reopen (a refused
// connection every few seconds) is logged once until a session opens again.
constexpr std::size_t kRememberedLogLines = 8;
// One log line at most this long; longer ones (a long simulator name) are cut.
constexpr int kProtocolLogLineSize = 384;

// --- Finding the simulator without a client library (protocol_finder.h) ---------------------

// A SimConnect.cfg is a few lines of settings; a larger file is not one, and is not read.
constexpr std::size_t kMaxClientConfigBytes = 64 * 1024;

// --- The named pipe (protocol_transport_pipe_win32.cpp) -------------------------------------

// Bytes one overlapped read or write of the pipe moves at most, like the socket's buffers: a
// read takes whatever has come, up to this, and more output waits in the client's own queue.
constexpr std::size_t kPipeBufferBytes = 64 * 1024;
// A closed pipe's cancelled read or write is waited for this long at most before its buffer is
// used again; cancelling takes microseconds.
constexpr int kPipeCancelWaitMs = 1000;
