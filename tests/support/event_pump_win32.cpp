#include "tests/support/event_pump.h"

#include <windows.h>

#include "app/win32/socket_events_win32.h"
#include "platform/socket.h"

namespace {

constexpr wchar_t kPumpClass[] = L"CorvanelTestEventPump";

HWND g_hPumpWnd = nullptr;

LRESULT CALLBACK PumpWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    if (nMsg == WM_KEYPAD_SOCKET) {
        HandleSocketMessage(wParam, lParam);
        return 0;
    }
    if (nMsg == WM_KEYPAD_WAITABLE) {
        HandleWaitableMessage(wParam);
        return 0;
    }
    return DefWindowProcW(hWnd, nMsg, wParam, lParam);
}

// Dispatches every message waiting for this thread. Returns true when there was one.
bool DispatchWaiting() {
    bool bAny = false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
        bAny = true;
    }
    return bAny;
}

} // namespace

// WinSock stays started and the window stays open until the process ends, as the server
// (a process-wide object) may hold sockets until then.
bool StartEventPump() {
    if (g_hPumpWnd != nullptr)
        return true;
    WSADATA wsaData;
    if (WSAStartup(kWinSockVersion, &wsaData) != 0)
        return false;
    HINSTANCE hInstance = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PumpWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = kPumpClass;
    if (RegisterClassW(&wc) == 0)
        return false;
    g_hPumpWnd = CreateWindowExW(0, kPumpClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 hInstance, nullptr);
    if (g_hPumpWnd == nullptr)
        return false;
    SetSocketNotifyWindow(g_hPumpWnd);
    return true;
}

void PumpEvents(int nTimeoutMs) {
    if (DispatchWaiting() || nTimeoutMs == 0)
        return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(nTimeoutMs), QS_ALLINPUT);
    DispatchWaiting();
}

bool SetNonBlocking(SocketHandle s) {
    u_long nOn = 1;
    return ioctlsocket(s, FIONBIO, &nOn) == 0;
}
