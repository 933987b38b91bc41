#include "app/win32/socket_events_win32.h"

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/socket_events.h"
#include "platform/waitable_events_win32.h"
#include "server/keypad_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// FD_WRITE arrives once a send that would have blocked can go on; FD_CONNECT once a
// connection being made has been made or has failed.
constexpr long kEventMask = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE | FD_CONNECT;
constexpr UINT_PTR kTimerId = 1;
// The event word of our own WM_KEYPAD_SOCKET (ReportReadLater): WinSock's always name one
// FD_* event.
constexpr WORD kReadLaterEvent = 0;

HWND g_hNotifyWnd = nullptr;
Clock::time_point g_tLastTick;
// Sockets with our own WM_KEYPAD_SOCKET waiting in the queue: one is enough, and more would
// pile up ahead of the other sockets' notifications.
std::vector<SocketHandle> g_vecReadLater;

void Tick() {
    g_tLastTick = Clock::now();
    KeypadServer::GetInstance()->OnTick();
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    Tick();
}

struct Watched {
    SocketHandle s;
    SocketHandler pfnHandler;
};
// Every socket watched now and who hears about it; a handful at most.
std::vector<Watched> g_vecWatched;

SocketHandler HandlerOf(SocketHandle s) {
    for (const Watched& w : g_vecWatched)
        if (w.s == s)
            return w.pfnHandler;
    return nullptr;
}

// WM_TIMER comes only when no other message waits, and under steady traffic one always does:
// the timer's work runs after each socket or event message too once it is due, so it is
// never late by more than one event.
void TickIfDue() {
    if (Clock::now() - g_tLastTick >= std::chrono::milliseconds(kTickMs))
        Tick();
}

// What the pool's wait thread reads for one watched event: set before the wait starts and
// never changed while it runs.
struct WaitTarget {
    HWND hWnd;
    HANDLE hEvent;
};

struct WatchedEvent {
    HANDLE hEvent;
    HANDLE hWait; // the pool's wait
    WaitableHandler pfnHandler;
    std::unique_ptr<WaitTarget> pTarget;
};
// Every event watched now: the simulator library's, and the pipe's two while it is open.
std::vector<WatchedEvent> g_vecEvents;

// On the pool's wait thread: posting is all it does.
void CALLBACK OnEventSignalled(PVOID pContext, BOOLEAN) {
    const auto* pTarget = static_cast<const WaitTarget*>(pContext);
    PostMessageW(pTarget->hWnd, WM_KEYPAD_WAITABLE, reinterpret_cast<WPARAM>(pTarget->hEvent), 0);
}

} // namespace

void SetSocketNotifyWindow(HWND hWnd) {
    g_hNotifyWnd = hWnd;
    // The server's timer comes through the same window, so it runs on the same thread,
    // in the same message loop (also inside a nested modal loop).
    SetTimer(hWnd, kTimerId, kTickMs, OnTimer);
    g_tLastTick = Clock::now();
}

void ReportReadLater(SocketHandle s) {
    if (std::find(g_vecReadLater.begin(), g_vecReadLater.end(), s) != g_vecReadLater.end())
        return;
    // Posted behind the messages waiting now; a sent message (another program reading the
    // dialog) is taken at the next look at the queue.
    if (PostMessageW(g_hNotifyWnd, WM_KEYPAD_SOCKET, static_cast<WPARAM>(s),
                     WSAMAKESELECTREPLY(kReadLaterEvent, 0)))
        g_vecReadLater.push_back(s);
}

// Selection reports a read again only after the next recv, and a write only after a send
// that would have blocked; the server reads and sends by itself when it resumes.
void SetSocketInterest(SocketHandle, bool, bool) {}

// Accepted connections take over the listening socket's selection, so every socket reports
// through the same message.
bool WatchSocket(SocketHandle s, bool, SocketHandler pfnHandler, int* pnError) {
    if (WSAAsyncSelect(s, g_hNotifyWnd, WM_KEYPAD_SOCKET, kEventMask) == SOCKET_ERROR) {
        if (pnError != nullptr)
            *pnError = WSAGetLastError();
        return false;
    }
    std::erase_if(g_vecWatched, [s](const Watched& w) { return w.s == s; });
    g_vecWatched.push_back({s, pfnHandler});
    return true;
}

void UnwatchSocket(SocketHandle s) {
    // A zero mask cancels the selection; notifications already posted for s may still
    // arrive. WinSock hands the handle value out again at once, so such a notification may
    // name a newer connection: its owner reads before it believes a close.
    WSAAsyncSelect(s, g_hNotifyWnd, 0, 0);
    std::erase_if(g_vecWatched, [s](const Watched& w) { return w.s == s; });
    std::erase(g_vecReadLater, s);
}

void HandleSocketMessage(WPARAM wParam, LPARAM lParam) {
    SocketEvent ev;
    switch (WSAGETSELECTEVENT(lParam)) {
    case kReadLaterEvent:
        std::erase(g_vecReadLater, static_cast<SocketHandle>(wParam));
        ev = SocketEvent::Read;
        break;
    case FD_ACCEPT:
        ev = SocketEvent::Accept;
        break;
    case FD_READ:
        ev = SocketEvent::Read;
        break;
    case FD_WRITE:
    case FD_CONNECT:
        ev = SocketEvent::Write;
        break;
    case FD_CLOSE:
        ev = SocketEvent::Close;
        break;
    default:
        return;
    }
    auto s = static_cast<SocketHandle>(wParam);
    // A notification posted for a socket that has been unwatched since goes nowhere.
    if (SocketHandler pfnHandler = HandlerOf(s))
        pfnHandler(s, ev, WSAGETSELECTERROR(lParam));
    TickIfDue();
}

bool WatchWaitable(HANDLE hEvent, WaitableHandler pfnHandler, int* pnError) {
    UnwatchWaitable(hEvent);
    auto pTarget = std::make_unique<WaitTarget>(WaitTarget{g_hNotifyWnd, hEvent});
    HANDLE hWait = nullptr;
    // The callback only posts, so it may run on the wait thread itself.
    if (!RegisterWaitForSingleObject(&hWait, hEvent, OnEventSignalled, pTarget.get(), INFINITE,
                                     WT_EXECUTEINWAITTHREAD)) {
        if (pnError != nullptr)
            *pnError = static_cast<int>(GetLastError());
        return false;
    }
    g_vecEvents.push_back({hEvent, hWait, pfnHandler, std::move(pTarget)});
    return true;
}

void UnwatchWaitable(HANDLE hEvent) {
    for (auto it = g_vecEvents.begin(); it != g_vecEvents.end();) {
        if (it->hEvent != hEvent) {
            ++it;
            continue;
        }
        // Returns once the wait is gone and no callback runs, so the target can go too.
        UnregisterWaitEx(it->hWait, INVALID_HANDLE_VALUE);
        it = g_vecEvents.erase(it);
    }
}

void HandleWaitableMessage(WPARAM wParam) {
    auto hEvent = reinterpret_cast<HANDLE>(wParam);
    WaitableHandler pfnHandler = nullptr;
    for (const WatchedEvent& w : g_vecEvents)
        if (w.hEvent == hEvent)
            pfnHandler = w.pfnHandler;
    if (pfnHandler != nullptr)
        pfnHandler(hEvent);
    TickIfDue();
}
