// The program's own client of the simulator's wire protocol: a backend of the simulator client
// seam (sim_client_program.h) that needs no client library, so the program reaches a
// simulator on another PC (and, through a pipe transport, one on this PC of any bitness).
//
// A session, as the link sees it:
//   Open     asks the endpoint finder (or the fixed endpoint) where the simulator is (none:
//            kSimNoSimulatorFound), starts connecting without blocking and returns the
//            session's handle at once; a connection refused at once fails the open. The open
//            call goes out when the connection is made; every later call but a key's waits for
//            the simulator's open answer and is then sent in order. The answer itself reaches
//            the link as a message (kind 2), as the library hands it over.
//   Keys     a key's transmit is written into the connection at once, or refused with
//            kSimNotNow and nothing of it sent: before the open answer, and while earlier
//            output waits (the simulator has not taken it). So a transmit that succeeded is in
//            the connection (the kernel or the pipe took it), and no key waits in the client.
//            The transmit that follows an accepted one of the same event (its release) is
//            never refused for waiting output: it is queued behind its press. A key the
//            connection takes only in part ends the session (KeyCut), so the simulator never
//            sees the rest of it and never presses it. Before writing a key the client reads
//            what the connection holds, so a simulator that has gone is noticed first.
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
//   Ending   for a reason of SessionEnd: the session ends with one log line (one per reason
//            until a session has lasted kSettledSessionMs); the link is then handed a quit
//            message, as if the simulator had quit, and closes the session; its timer opens a
//            new one later. Calls on an ended session fail. Close forgets the connection and
//            both queues; what the connection took is still delivered (it is closed, not reset).
// One session at a time; everything runs on the loop's one thread. The deadlines are checked
// whenever the link asks for the next message (on every tick while a session is open) and on
// every event of the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/client/protocol_transport.h"
#include "sim/client/sim_client.h"

// The backend; its word is its transport's ("network" over TCP, "pipe" over the simulator's
// pipe): of the session's endpoint, else of the fixed endpoint or the one last found.
extern const SimClientBackend kProtocolBackend;

// Where every open connects (replaces any finder). Both setters forget which endpoint could
// not be reached.
void ProtocolClientSetEndpoint(const ProtocolEndpoint& endpoint);

// Asked at every open where the simulator is: fills *pEndpoint and returns true, or returns
// false when there is none to be found (the open then answers kSimNoSimulatorFound). Replaces
// any fixed endpoint; nullptr: no endpoint at all.
using ProtocolEndpointFinder = bool (*)(ProtocolEndpoint* pEndpoint);
void ProtocolClientSetEndpointFinder(ProtocolEndpointFinder pfnFind);

// Where the client's lines go (connected to whom, fallbacks, why a session ended), each
// without its newline; it must not block. nullptr: nowhere. Each reason for an end, and each
// fallback line, is given once until a session has lasted kSettledSessionMs
// (kRememberedLogLines), and "connected to" is not said again for the same simulator before
// that.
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

// Why a session ended. The log's line is made from it (with the details of that end), and
// tests check it rather than the words.
enum class SessionEnd {
    None,            // no session has ended since the last open
    CannotConnect,   // the connection could not be made (refused, unreachable, no pipe)
    NoOpenAnswer,    // no open answer within kOpenAnswerMs, counting from the open: a silent
                     // simulator, or a connection never made (a full listen queue drops SYNs)
    NoOlderProtocol, // every protocol version was refused, or closed before answering
    Closed,          // the simulator closed the connection
    Failed,          // the connection failed (reset, broken pipe)
    Quit,            // the simulator said it quit
    Stalled,         // output waited kSendStallMs with nothing of it taken
    QueueFull,       // more than kMaxQueuedCallBytes waited to be sent
    KeyCut,          // a key was taken only in part (see "Keys" above)
    Undersized,      // the simulator sent a size below a message header
    Oversized,       // the simulator sent a size past kMaxMessageBytes
};

// A snapshot of what the client is doing, for tests and diagnostics.
struct ProtocolClientState {
    bool bSession = false;              // a session is open (it may have ended, until Close)
    bool bEnded = false;                // the session has ended; calls fail
    bool bAnswered = false;             // the open answer has come
    std::uint32_t nProtocol = 0;        // the version of the current connection (0: none)
    std::size_t nConnects = 0;          // connections started since the last open
    std::size_t nQueuedBytes = 0;       // calls waiting to be sent (held ones included)
    std::size_t nQueuedMessages = 0;    // messages waiting for the link
    SessionEnd eEnd = SessionEnd::None; // why the last session ended, until the next open
};
ProtocolClientState ProtocolClientSnapshot();
