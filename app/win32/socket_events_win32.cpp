#include "app/win32/socket_events_win32.h"

#include <winsock2.h>

#include "server/keypad_server.h"
#include "server/socket_events.h"

namespace {

constexpr long kEventMask = FD_READ | FD_ACCEPT | FD_CLOSE;

HWND g_hNotifyWnd = nullptr;

} // namespace

void SetSocketNotifyWindow(HWND hWnd) {
    g_hNotifyWnd = hWnd;
}

// Accepted connections take over the listening socket's selection, so every socket reports
// through the same message.
bool WatchSocket(SocketHandle s, bool, int* pnError) {
    if (WSAAsyncSelect(s, g_hNotifyWnd, WM_KEYPAD_SOCKET, kEventMask) == SOCKET_ERROR) {
        if (pnError != nullptr)
            *pnError = WSAGetLastError();
        return false;
    }
    return true;
}

void UnwatchSocket(SocketHandle s) {
    // A zero mask cancels the selection; notifications already posted for s may still
    // arrive. WinSock hands the handle value out again at once, so such a notification may
    // name a newer connection: the server reads before it believes a close.
    WSAAsyncSelect(s, g_hNotifyWnd, 0, 0);
}

void HandleSocketMessage(WPARAM wParam, LPARAM lParam) {
    SocketEvent ev;
    switch (WSAGETSELECTEVENT(lParam)) {
    case FD_ACCEPT:
        ev = SocketEvent::Accept;
        break;
    case FD_READ:
        ev = SocketEvent::Read;
        break;
    case FD_CLOSE:
        ev = SocketEvent::Close;
        break;
    default:
        return;
    }
    KeypadServer::GetInstance()->OnSocketEvent(static_cast<SocketHandle>(wParam), ev,
                                               WSAGETSELECTERROR(lParam));
}
