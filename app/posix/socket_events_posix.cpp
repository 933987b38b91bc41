#include "app/posix/socket_events_posix.h"

#include <poll.h>

#include <algorithm>
#include <vector>

#include "app/posix/console_out.h"
#include "server/keypad_server.h"
#include "server/socket_events.h"

namespace {

struct Watched {
    int m_sock;
    bool m_bListening;
};

std::vector<Watched> g_vecWatched;

bool IsWatched(int s) {
    return std::any_of(g_vecWatched.begin(), g_vecWatched.end(),
                       [s](const Watched& w) { return w.m_sock == s; });
}

} // namespace

bool WatchSocket(SocketHandle s, bool bListening, int* pnError) {
    int nFlags = fcntl(s, F_GETFL, 0);
    if (nFlags < 0 || fcntl(s, F_SETFL, nFlags | O_NONBLOCK) < 0) {
        *pnError = errno;
        return false;
    }
    if (!IsWatched(s))
        g_vecWatched.push_back({s, bListening});
    return true;
}

void UnwatchSocket(SocketHandle s) {
    std::erase_if(g_vecWatched, [s](const Watched& w) { return w.m_sock == s; });
}

bool PollOnce(int nTimeoutMs, int nExtraFd) {
    std::vector<pollfd> vecFds;
    vecFds.reserve(g_vecWatched.size() + 1);
    for (const Watched& w : g_vecWatched)
        vecFds.push_back({w.m_sock, POLLIN, 0});
    // Console output waiting: wake when standard output takes more (console_out.h).
    bool bConsole = ConsoleWantsWrite();
    std::size_t nConsoleAt = vecFds.size();
    if (bConsole)
        vecFds.push_back({ConsoleFd(), POLLOUT, 0});
    if (nExtraFd >= 0)
        vecFds.push_back({nExtraFd, POLLIN, 0});
    std::vector<Watched> vecSnapshot = g_vecWatched;

    int nReady = poll(vecFds.data(), vecFds.size(), nTimeoutMs);
    if (nReady <= 0)
        return false;
    if (bConsole && vecFds[nConsoleAt].revents != 0)
        ConsoleFlush();

    KeypadServer* pServer = KeypadServer::GetInstance();
    for (std::size_t i = 0; i < vecSnapshot.size(); ++i) {
        short nEvents = vecFds[i].revents;
        int s = vecSnapshot[i].m_sock;
        // Handling one event can close another socket; its descriptor may even come back
        // for a new connection. The server ignores events for sockets it does not know and
        // treats a read with nothing waiting as normal, so both are harmless.
        if (nEvents == 0 || !IsWatched(s))
            continue;
        int nError = (nEvents & POLLNVAL) ? EBADF : 0;
        if (vecSnapshot[i].m_bListening)
            pServer->OnSocketEvent(s, SocketEvent::Accept, nError);
        else if (nEvents & POLLIN)
            pServer->OnSocketEvent(s, SocketEvent::Read, nError);
        else
            pServer->OnSocketEvent(s, SocketEvent::Close, nError);
    }
    return nExtraFd >= 0 && (vecFds.back().revents & POLLIN);
}
