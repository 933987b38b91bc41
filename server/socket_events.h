// The seam between the server and the event loop that feeds it. The server calls
// WatchSocket/UnwatchSocket; the loop (the Windows dialog's socket message, the Linux poll
// loop, or a test) calls KeypadServer::OnSocketEvent when something happens on a socket.
#pragma once

#include "server/socket.h"

enum class SocketEvent {
    Accept, // a connection is waiting on the listening socket
    Read,   // data arrived on a connection
    Close,  // the peer closed or the connection failed; data may still be waiting
};

// Start reporting events for s (non-blocking from here on). Returns false on failure,
// with the platform's error code in *pnError.
bool WatchSocket(SocketHandle s, bool bListening, int* pnError);

// Stop reporting events for s; called just before s is closed.
void UnwatchSocket(SocketHandle s);
