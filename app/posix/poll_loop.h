// The Linux event loop: poll() over the sockets the server watches, turned into the
// server's socket events. Defines WatchSocket/UnwatchSocket for the Linux builds.
#pragma once

// Waits up to nTimeoutMs (-1: no limit) for socket activity or for nExtraFd (-1: none) to
// become readable, and hands every socket event to the server. Returns true when nExtraFd
// is readable.
bool PollOnce(int nTimeoutMs, int nExtraFd = -1);

// Number of sockets being watched (the listening socket included).
int WatchedSocketCount();
