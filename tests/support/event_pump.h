// The event loop that tests run the real server in, and what a test's own peer sockets need
// from the platform. On Linux it is the program's poll loop (app/posix); on Windows the
// program's socket messages (app/win32), received by a hidden message-only window.
#pragma once

#include "platform/socket.h"

// Readies the platform's sockets and the loop (on Windows: WinSock and the window that
// receives the socket messages). Call before the server listens and before any socket is
// made; later calls do nothing. Returns false when the platform refused.
bool StartEventPump();

// Runs the loop once: waits up to nTimeoutMs (0: not at all, -1: no limit) for socket
// activity and hands every socket event that is waiting to the server.
void PumpEvents(int nTimeoutMs);

// Makes a test's own socket non-blocking. Returns false on failure.
bool SetNonBlocking(SocketHandle s);
