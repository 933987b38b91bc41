// Socket events in the Windows program: asynchronous selection posts WM_KEYPAD_SOCKET to the
// main dialog, whose handler feeds the keypad server. Accepted connections take over the
// listening socket's selection, so every socket reports through the same message.
#include <winsock2.h>

#include "app/win32/corvanel_dlg.h"
#include "server/keypad_server.h"
#include "server/socket_events.h"

namespace {

constexpr long kEventMask = FD_READ | FD_ACCEPT | FD_CLOSE;

HWND NotifyWindow() {
    return static_cast<HWND>(KeypadServer::GetInstance()->m_hNotifyWnd);
}

} // namespace

bool WatchSocket(SocketHandle s, bool, int* pnError) {
    if (WSAAsyncSelect(s, NotifyWindow(), WM_KEYPAD_SOCKET, kEventMask) == SOCKET_ERROR) {
        if (pnError != nullptr)
            *pnError = WSAGetLastError();
        return false;
    }
    return true;
}

void UnwatchSocket(SocketHandle s) {
    // A zero mask cancels the selection; notifications already posted for s may still
    // arrive, and the server ignores those for sockets it no longer knows.
    WSAAsyncSelect(s, NotifyWindow(), 0, 0);
}
