// The seam between the server and the event loop that feeds it. The server calls
// WatchSocket, SetSocketInterest, ReportReadLater and UnwatchSocket; the loop (the Windows
// program's socket message, the Linux poll loop, or a test) calls KeypadServer::OnSocketEvent when
// something happens on a socket, and KeypadServer::OnTick at least every kTickMs (server_limits.h).
#pragma once

#include "server/socket.h"

enum class SocketEvent {
    Accept, // a connection is waiting on the listening socket
    Read,   // data arrived on a connection
    Write,  // a connection can take more output after a send that did not take everything
    Close,  // the peer closed or the connection failed; data may still be waiting
};

// Start reporting events for s (non-blocking from here on), reads (or accepts) wanted.
// Returns false on failure, with the platform's error code in *pnError.
bool WatchSocket(SocketHandle s, bool bListening, int* pnError);

// What the server wants to hear about s from now on: bRead for Read (Accept on the listening
// socket), bWrite for Write. A loop that polls must not report what is not wanted (a socket
// the server does not read from stays readable). A loop whose notifications are edge-like
// (WinSock's asynchronous selection) may ignore this: the server reads again by itself when
// it resumes, and Write is posted there only after a send that would have blocked.
void SetSocketInterest(SocketHandle s, bool bRead, bool bWrite);

// The server has had its turn on s with work left (kMaxAnswersPerTurn): report Read for s
// again, but only after the other sockets' events and the window's messages that are waiting
// now, even when s has nothing new to read. A Read for a socket closed meanwhile is harmless.
void ReportReadLater(SocketHandle s);

// Stop reporting events for s; called just before s is closed.
void UnwatchSocket(SocketHandle s);
