// Socket events on Linux: WatchSocket/UnwatchSocket (server/socket_events.h) keep the list of
// sockets to watch, and the loop below polls them and hands what happened to the server.
#pragma once

// Waits up to nTimeoutMs (-1: no limit) for socket activity or for nExtraFd (-1: none) to
// become readable, and hands every socket event to the server, each ready socket once; then
// Read for the sockets the server asked to come back to (ReportReadLater) before this pass,
// which is why it does not wait when there are any. Returns true when nExtraFd is readable.
// While console output waits (console_out.h), standard output becoming writable wakes it
// too, and what waits is flushed.
bool PollOnce(int nTimeoutMs, int nExtraFd = -1);
