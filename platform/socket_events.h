// The seam between the program's parts that own sockets (the keypad server, the simulator's
// protocol client) and the event loop that watches them. An owner calls WatchSocket with the
// handler that is to hear about the socket, then SetSocketInterest and UnwatchSocket; the
// loop (the Windows program's socket message, the Linux poll loop, or a test's pump) calls
// that handler when something happens on the socket, one event at a time, and
// KeypadServer::OnTick at least every kTickMs (server/server_limits.h).
#pragma once

#include "platform/socket.h"

enum class SocketEvent {
    Accept, // a connection is waiting on the listening socket
    Read,   // data arrived on a connection
    Write,  // a connection can take more output after a send that did not take everything;
            // on a socket that is connecting: the connection was made, or failed (nError)
    Close,  // the peer closed or the connection failed; data may still be waiting
};

// Hears about one socket: what happened, and the error the platform reported with it (0 for
// none). It may close any socket, its own included (after UnwatchSocket).
using SocketHandler = void (*)(SocketHandle s, SocketEvent ev, int nError);

// Start reporting events for s to pfnHandler (s is non-blocking from here on), reads (or
// accepts) wanted. Returns false on failure, with the platform's error code in *pnError.
bool WatchSocket(SocketHandle s, bool bListening, SocketHandler pfnHandler, int* pnError);

// What the server wants to hear about s from now on: bRead for Read (Accept on the listening
// socket), bWrite for Write. A loop that polls must not report what is not wanted (a socket
// the server does not read from stays readable). A loop whose notifications are edge-like
// (WinSock's asynchronous selection) may ignore this: the server reads again by itself when
// it resumes, and Write is posted there only after a send that would have blocked.
void SetSocketInterest(SocketHandle s, bool bRead, bool bWrite);

// The owner has had its turn on s with work left (the server: kMaxAnswersPerTurn): report
// Read for s again, but only after the other sockets' events and the window's messages that
// are waiting now, even when s has nothing new to read. A Read for a socket closed meanwhile
// is harmless.
void ReportReadLater(SocketHandle s);

// Stop reporting events for s; called just before s is closed.
void UnwatchSocket(SocketHandle s);
