// The program's own client of the simulator's wire protocol: a backend of the simulator client
// seam (sim_client_program.h) that needs no client library, so the program reaches a
// simulator on another PC (and, through a pipe transport, one on this PC of any bitness).
//
// A session, as the link sees it:
//   Open     asks the endpoint finder (or the fixed endpoint) where the simulator is (none:
//            kSimNoLibrary), starts connecting without blocking and returns the session's
//            handle at once; a connection refused at once fails the open. The open call goes
//            out when the connection is made; every later call waits for the simulator's open
//            answer and is then sent in order. The answer itself reaches the link as a
//            message (kind 2), as the library hands it over. One exception: a key's transmit
//            made while connecting to an endpoint whose last connection could not be made
//            fails at once, as a key fails when the library finds no simulator, instead of
//            being answered as pressed and lost when this connection fails too.
//   Versions the newest protocol version first (6, 5, 4; a version that worked before for the
//            same endpoint first of all). A version-mismatch exception, or a connection
//            closed before the open answer, makes the client connect again with the next
//            older version and send the held calls again; the version answered is remembered
//            for the endpoint for the rest of the run.
//   Messages are read when the loop reports the connection readable (kReadBytesPerEvent at
//            most per event), framed, queued (kMaxQueuedMessages) and announced at once
//            through SimClientNotifyArrival, so a screen reaches the pages without waiting for
//            the link's next tick.
//   Sending  never blocks: what the connection does not take waits (kMaxQueuedCallBytes at
//            most) for the loop to report it writable.
//   Ending   a refused or failed connection, one the simulator closes, a message whose size
//            cannot be framed, no open answer within kOpenAnswerMs, output that waits
//            kSendStallMs with nothing taken, or more than kMaxQueuedCallBytes waiting ends
//            the session with one log line; the link is then handed a quit message, as if the
//            simulator had quit, and closes the session; its timer opens a new one later.
//            Calls on an ended session fail. Close forgets the connection and both queues.
// One session at a time; everything runs on the loop's one thread. The deadlines are checked
// whenever the link asks for the next message (on every tick while a session is open) and on
// every event of the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/client/protocol_transport.h"
#include "sim/client/sim_client.h"

// The backend, with szVia "network".
extern const SimClientBackend kProtocolBackend;

// Where every open connects (replaces any finder). Both setters forget which endpoint could
// not be reached.
void ProtocolClientSetEndpoint(const ProtocolEndpoint& endpoint);

// Asked at every open where the simulator is: fills *pEndpoint and returns true, or returns
// false when there is none to be found (the open then answers kSimNoLibrary, as a missing
// library does). Replaces any fixed endpoint; nullptr: no endpoint at all.
using ProtocolEndpointFinder = bool (*)(ProtocolEndpoint* pEndpoint);
void ProtocolClientSetEndpointFinder(ProtocolEndpointFinder pfnFind);

// Where the client's lines go (connected to whom, fallbacks, why a session ended), each
// without its newline; it must not block. nullptr: nowhere. Each problem line is given once
// until a session opens again (kRememberedLogLines).
using ProtocolLogFn = void (*)(const char* szLine);
void ProtocolClientSetLog(ProtocolLogFn pfnLog);

// The protocol versions an open tries, newest first (the default: 6, 5, 4). Versions the
// program does not speak are left out; an empty list restores the default. Forgets the
// versions remembered for endpoints. For tests that need one version.
void ProtocolClientSetVersions(const std::uint32_t* pVersions, std::size_t nCount);

// The time source for the deadlines, in milliseconds from any fixed point: the steady clock
// unless a test sets its own (nullptr goes back to the steady clock).
using ProtocolClockFn = std::int64_t (*)();
void ProtocolClientSetClock(ProtocolClockFn pfnNowMs);

// What the client is doing, for tests and diagnostics.
struct ProtocolClientState {
    bool bSession = false;           // a session is open (it may have ended, until Close)
    bool bEnded = false;             // the session has ended; calls fail
    bool bAnswered = false;          // the open answer has come
    std::uint32_t nProtocol = 0;     // the version of the current connection (0: none)
    std::size_t nConnects = 0;       // connections started since the last open
    std::size_t nQueuedBytes = 0;    // calls waiting to be sent (held ones included)
    std::size_t nQueuedMessages = 0; // messages waiting for the link
};
ProtocolClientState ProtocolClientNow();
