#include "app/posix/socket_events_posix.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/posix/console_out.h"
#include "platform/socket_events.h"
#include "server/keypad_server.h"

namespace {

struct Watched {
    int m_sock;
    bool m_bListening;
    short m_nEvents; // what the owner wants to hear about
    SocketHandler m_pfnHandler;
};

std::vector<Watched> g_vecWatched;
std::vector<int> g_vecReadLater; // sockets to report Read for on the next pass
std::chrono::steady_clock::time_point g_tNextTick;

Watched* FindWatched(int s) {
    for (Watched& w : g_vecWatched)
        if (w.m_sock == s)
            return &w;
    return nullptr;
}

// Reports Read for each socket in vecLater that is still watched and got no read or close
// in this pass (vecFds: the pass's results for vecSnapshot, in its order).
void ReportLater(const std::vector<int>& vecLater, const std::vector<Watched>& vecSnapshot,
                 const std::vector<pollfd>& vecFds) {
    for (int s : vecLater) {
        bool bHadTurn = false;
        for (std::size_t i = 0; i < vecSnapshot.size(); ++i)
            if (vecSnapshot[i].m_sock == s)
                bHadTurn = (vecFds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (Watched* w = FindWatched(s); !bHadTurn && w != nullptr)
            w->m_pfnHandler(s, SocketEvent::Read, 0);
    }
}

} // namespace

bool WatchSocket(SocketHandle s, bool bListening, SocketHandler pfnHandler, int* pnError) {
    int nFlags = fcntl(s, F_GETFL, 0);
    if (nFlags < 0 || fcntl(s, F_SETFL, nFlags | O_NONBLOCK) < 0) {
        *pnError = errno;
        return false;
    }
    if (Watched* w = FindWatched(s))
        w->m_pfnHandler = pfnHandler;
    else
        g_vecWatched.push_back({s, bListening, POLLIN, pfnHandler});
    return true;
}

void SetSocketInterest(SocketHandle s, bool bRead, bool bWrite) {
    if (Watched* w = FindWatched(s))
        w->m_nEvents = static_cast<short>((bRead ? POLLIN : 0) | (bWrite ? POLLOUT : 0));
}

void ReportReadLater(SocketHandle s) {
    if (std::find(g_vecReadLater.begin(), g_vecReadLater.end(), s) == g_vecReadLater.end())
        g_vecReadLater.push_back(s);
}

void UnwatchSocket(SocketHandle s) {
    std::erase_if(g_vecWatched, [s](const Watched& w) { return w.m_sock == s; });
    std::erase(g_vecReadLater, s);
}

bool PollOnce(int nTimeoutMs, int nExtraFd) {
    using Clock = std::chrono::steady_clock;
    KeypadServer* pServer = KeypadServer::GetInstance();
    // The server's timer runs between polls; no wait outlasts its next turn.
    Clock::time_point tNow = Clock::now();
    if (tNow >= g_tNextTick) {
        g_tNextTick = tNow + std::chrono::milliseconds(kTickMs);
        pServer->OnTick();
    }
    int nUntilTick =
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(g_tNextTick - tNow).count()) +
        1;
    if (nTimeoutMs < 0 || nTimeoutMs > nUntilTick)
        nTimeoutMs = nUntilTick;
    // Sockets the server comes back to are reported after this pass's ready ones, so this
    // pass does not wait; those it asks for from here on wait for the next pass.
    std::vector<int> vecLater;
    vecLater.swap(g_vecReadLater);
    if (!vecLater.empty())
        nTimeoutMs = 0;

    std::vector<pollfd> vecFds;
    vecFds.reserve(g_vecWatched.size() + 1);
    for (const Watched& w : g_vecWatched)
        vecFds.push_back({w.m_sock, w.m_nEvents, 0});
    // Console output waiting: wake when standard output takes more (console_out.h).
    bool bConsole = ConsoleWantsWrite();
    std::size_t nConsoleAt = vecFds.size();
    if (bConsole)
        vecFds.push_back({ConsoleFd(), POLLOUT, 0});
    if (nExtraFd >= 0)
        vecFds.push_back({nExtraFd, POLLIN, 0});
    std::vector<Watched> vecSnapshot = g_vecWatched;

    int nReady = poll(vecFds.data(), vecFds.size(), nTimeoutMs);
    if (nReady <= 0) {
        ReportLater(vecLater, vecSnapshot, vecFds);
        return false;
    }
    if (bConsole && vecFds[nConsoleAt].revents != 0)
        ConsoleFlush();

    for (std::size_t i = 0; i < vecSnapshot.size(); ++i) {
        short nEvents = vecFds[i].revents;
        int s = vecSnapshot[i].m_sock;
        // Handling one event can close another socket; its descriptor may even come back
        // for a new connection (then with its new owner's handler). Owners ignore events for
        // sockets they do not know and treat a read with nothing waiting as normal.
        Watched* w = FindWatched(s);
        if (nEvents == 0 || w == nullptr)
            continue;
        SocketHandler pfnHandler = w->m_pfnHandler;
        int nError = (nEvents & POLLNVAL) ? EBADF : 0;
        if (w->m_bListening) {
            pfnHandler(s, SocketEvent::Accept, nError);
            continue;
        }
        if (nEvents & POLLOUT)
            pfnHandler(s, SocketEvent::Write, nError);
        if (FindWatched(s) == nullptr)
            continue;
        if (nEvents & POLLIN)
            pfnHandler(s, SocketEvent::Read, nError);
        else if (nEvents & (POLLHUP | POLLERR | POLLNVAL))
            pfnHandler(s, SocketEvent::Close, nError);
    }
    ReportLater(vecLater, vecSnapshot, vecFds);
    return nExtraFd >= 0 && (vecFds.back().revents & POLLIN);
}
