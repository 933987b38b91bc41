// Limits of the keypad server.
#pragma once

#include <climits>
#include <cstddef>

// The port the keypad is served on unless told otherwise.
constexpr int kDefaultPort = 8001;
// Connections the kernel may queue before we accept them: as many as the system allows (it
// cuts a larger number down to its own maximum; WinSock's SOMAXCONN is this very value). A
// browser loading the CDU page opens up to six connections at once and two phones twelve;
// with a queue of 5, connects beyond it waited a second for their SYN to be sent again.
constexpr int kListenBacklog = INT_MAX;
// One response is built in a fixed buffer of this size (header, body and a terminator).
constexpr std::size_t kResponseBufferSize = 16384;
// Most bytes read from a connection at a time.
constexpr std::size_t kReadChunk = 16384;
// A request (header block and body) may hold at most this many bytes; past that it gets 431
// (header) or 413 (body) and the connection is closed.
constexpr std::size_t kMaxRequestBytes = 16383;
// The longest key name accepted (the longest real one, "PREV_PAGE", has 9); longer gets 414.
constexpr std::size_t kMaxKeyNameLength = 64;
// Connections open at once. At the limit one gives way to a new one: never one with a
// request waiting to be served or answers its client is taking; idle ones first, then the
// slow sender whose unfinished request is oldest, then a client that stopped reading
// (kGiveWayStalledMs). An idle connection costs its socket and ~100 bytes of state (its
// buffers are released once it is quiet: kQuietBuffersMs); the worst case per connection is
// one read chunk of input, one request (kMaxRequestBytes) and kMaxQueuedOutput plus one
// answer of output: about 120 KiB, so 30 MiB with every connection a pipelining client that
// does not read.
constexpr std::size_t kMaxConnections = 256;
// Answers queued for a connection that is not reading them: past this, the server serves
// no more of its requests (and presses none of its keys) until the queue has drained.
constexpr std::size_t kMaxQueuedOutput = 64 * 1024;
// A connection that has sent nothing for this long gives back the room of its empty
// buffers; a busy one keeps it, so that the answers to each read are not written into memory
// the allocator has just taken back from the system.
constexpr int kQuietBuffersMs = 1000;
// A connection whose queued answers could not be sent for this long is closed: its client
// has stopped reading, and the answers would never arrive.
constexpr int kStalledOutputMs = 15000;
// With every connection taken and a new one waiting, a connection whose client has taken
// none of its answers for this long may give way (stalled longest first): a phone reading
// its answers takes them within milliseconds, so only a client that stopped reading is
// refused, and the new connection waits about this long at the most, not kStalledOutputMs.
constexpr int kGiveWayStalledMs = 2000;
// An idle connection that gives way stops counting at once, but is closed only after this
// long without a request (or after answering one, with "Connection: close"): a request its
// client sent just before is answered, not dropped. A LAN's round trip is a few ms. While
// they wait, connections may number up to twice kMaxConnections.
constexpr int kGiveWayGraceMs = 500;
// After the last answer of a closing connection, what the client still sends is read and
// dropped for at most this long (or kLingerBytes), so that closing does not reset the
// connection before the client has read that answer.
constexpr int kLingerMs = 2000;
constexpr std::size_t kLingerBytes = 256 * 1024;
// Reads of one connection per socket event, each served before the next: enough to empty a
// phone's burst at once, few enough that one client pipelining without pause lets the other
// connections and the timer have their turn.
constexpr int kReadsPerEvent = 4;
// Passes of send-then-serve in one settling of a connection (answers that waited for room
// in its queue); the bound keeps one fast reader from holding the thread.
constexpr int kServePassesPerSettle = 16;
// Bytes read and dropped from an event stream per event: its client has nothing more to
// ask, and a client that keeps sending must not hold the thread.
constexpr std::size_t kStreamDropPerEvent = 4 * kReadChunk;
// Times the choice of a connection to give way is made again after reading a candidate that
// had bytes waiting (which then got served instead); past it, none gives way this time.
constexpr int kVictimReadTries = 8;
// When the process runs out of descriptors and no connection can give way, accepting rests
// this long instead of trying again at once (the waiting connections stay queued).
constexpr int kAcceptRestMs = 100;
// Answers a connection gets in a row before it yields: the loop comes back to it after the
// other connections' events and the window's messages waiting by then (ReportReadLater), so
// a client pipelining thousands of taps cannot keep anyone else (or the timer) waiting.
constexpr std::size_t kMaxAnswersPerTurn = 32;
// Most connections taken from the listening socket per event, so a flood of new
// connections cannot starve those already open.
constexpr int kMaxAcceptsPerEvent = 64;
// The event loop calls the server's timer at least this often; the simulator's messages
// (the CDU screens) are taken on it, so a screen reaches the phone within about this long.
constexpr int kTickMs = 50;
// Event streams (the CDU page's screen) open at once; a ninth closes the oldest. Streams
// do not count against kMaxConnections and never give way to a new request connection.
constexpr std::size_t kMaxStreams = 8;
// The kernel's send buffer of an event stream: small, so that a phone that stops reading
// leaves at most a few screens in flight and the server's own queue (which keeps only the
// newest screen) does the waiting; left to itself the kernel would grow it to megabytes of
// stale screens.
constexpr int kStreamSendBuffer = 16 * 1024;
// Each stream carries the program's clock (a time event) at least this often: the page
// reckons the program's time of a tap from it, and takes a stream that brings nothing for
// about 4 s for a program it cannot reach (a stalled program, a Wi-Fi that dropped), so one
// event a second leaves room for a few late ones. It also keeps proxies from taking the
// quiet connection for a dead one.
constexpr int kStreamTimeMs = 1000;
// Longest dotted-decimal IPv4 address text, with its terminator.
constexpr std::size_t kHostAddressSize = 16;
