// The tests' probe: looks at the program's windows from outside, as a user would see them,
// and prods them the way a user would. One command per run; results go to standard output,
// one item a line; the exit code is 0 on success, 1 when what was looked for is not there,
// 2 on a usage error.
//
//   probe dialogs                     every top-level dialog: HWND<TAB>TITLE<TAB>KIND
//                                     (KIND: main when it has the status field, else other)
//   probe wait-dialogs KIND N MS      waits until N dialogs of KIND exist; prints them
//   probe wait-title TITLE MS         waits for a top-level dialog titled TITLE
//   probe text HWND ID                the text of control ID (WM_GETTEXT)
//   probe rect HWND                   the window's screen rectangle as WxH+X+Y
//   probe item-rect HWND ID           the same for control ID's client area
//   probe client-rect HWND            the same for the window's client area
//   probe children HWND               every child: ID<TAB>CLASS<TAB>STYLE<TAB>TEXT
//   probe sysmenu HWND HOOKDLL        the window's system menu, read inside its thread
//                                     by HOOKDLL: one item a line, "-" for a separator
//   probe syscommand HWND CMD [ARG]   posts WM_SYSCOMMAND (CMD and ARG, the lParam, in
//                                     decimal or 0x hex; 0xF100 32 opens the system menu
//                                     as Alt+Space does)
//   probe menu-mode HWND              whether the window's thread is tracking a menu:
//                                     "menu" or "none" (exit code 0 either way)
//   probe key HWND VK                 posts the key's WM_KEYDOWN and WM_KEYUP (VK: a
//                                     virtual-key code, 0x1B for Esc)
//   probe command HWND ID             posts WM_COMMAND for button ID
//   probe close HWND                  posts WM_CLOSE
//   probe wait-gone HWND MS           waits until the window no longer exists
//   probe text-times HWND ID STOP MS  reads control ID's text (WM_GETTEXT) every 20 ms
//                                     until the file STOP exists (at most MS): prints
//                                     "reads=N slowest_ms=X median_ms=Y" (how long the
//                                     program took to answer)
#include <windows.h>

#include "platform/win32/module_path.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr int kStatusId = 1004;
constexpr DWORD kPollMs = 100;

std::wstring Text(HWND hWnd) {
    wchar_t sz[1024] = {};
    SendMessageTimeoutW(hWnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(sz), SMTO_ABORTIFHUNG,
                        2000, nullptr);
    return sz;
}

std::wstring ClassOf(HWND hWnd) {
    wchar_t sz[256] = {};
    GetClassNameW(hWnd, sz, 256);
    return sz;
}

HWND ParseHwnd(const wchar_t* sz) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::wcstoull(sz, nullptr, 0)));
}

void PrintLine(const std::wstring& str) {
    // UTF-8, so the script can compare texts byte for byte.
    int n = WideCharToMultiByte(CP_UTF8, 0, str.c_str(), static_cast<int>(str.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string strOut(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, str.c_str(), static_cast<int>(str.size()), strOut.data(), n,
                        nullptr, nullptr);
    std::fwrite(strOut.data(), 1, strOut.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::wstring HwndText(HWND hWnd) {
    wchar_t sz[32];
    std::swprintf(sz, 32, L"0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hWnd)));
    return sz;
}

struct Dialog {
    HWND hWnd;
    std::wstring strTitle;
    bool bMain;
};

BOOL CALLBACK CollectDialog(HWND hWnd, LPARAM lParam) {
    if (ClassOf(hWnd) == L"#32770" && IsWindowVisible(hWnd)) {
        auto* pList = reinterpret_cast<std::vector<Dialog>*>(lParam);
        pList->push_back({hWnd, Text(hWnd), GetDlgItem(hWnd, kStatusId) != nullptr});
    }
    return TRUE;
}

std::vector<Dialog> Dialogs() {
    std::vector<Dialog> list;
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&list));
    return list;
}

void PrintDialog(const Dialog& d) {
    PrintLine(HwndText(d.hWnd) + L"\t" + d.strTitle + L"\t" + (d.bMain ? L"main" : L"other"));
}

int WaitDialogs(const std::wstring& strKind, std::size_t nWanted, DWORD nMs) {
    DWORD nStart = GetTickCount();
    for (;;) {
        std::vector<Dialog> list;
        for (const Dialog& d : Dialogs())
            if ((strKind == L"main") == d.bMain)
                list.push_back(d);
        if (list.size() >= nWanted) {
            for (const Dialog& d : list)
                PrintDialog(d);
            return 0;
        }
        if (GetTickCount() - nStart > nMs)
            return 1;
        Sleep(kPollMs);
    }
}

int WaitTitle(const std::wstring& strTitle, DWORD nMs) {
    DWORD nStart = GetTickCount();
    for (;;) {
        for (const Dialog& d : Dialogs())
            if (d.strTitle == strTitle) {
                PrintDialog(d);
                return 0;
            }
        if (GetTickCount() - nStart > nMs)
            return 1;
        Sleep(kPollMs);
    }
}

BOOL CALLBACK PrintChild(HWND hWnd, LPARAM) {
    wchar_t szStyle[16];
    std::swprintf(szStyle, 16, L"%#lx",
                  static_cast<unsigned long>(GetWindowLongW(hWnd, GWL_STYLE)));
    PrintLine(std::to_wstring(GetDlgCtrlID(hWnd)) + L"\t" + ClassOf(hWnd) + L"\t" + szStyle +
              L"\t" + Text(hWnd));
    return TRUE;
}

// Menus live inside the process that owns them, so the system menu is read by a hook
// procedure that runs on the window's own thread and writes it to a file for us.
int SystemMenu(HWND hWnd, const wchar_t* szHookDll) {
    DWORD nThread = GetWindowThreadProcessId(hWnd, nullptr);
    HMODULE hDll = LoadLibraryW(szHookDll);
    if (nThread == 0 || hDll == nullptr) {
        std::fprintf(stderr, "probe: no window thread or hook library\n");
        return 1;
    }
    auto pfnHook = reinterpret_cast<HOOKPROC>(
        reinterpret_cast<void*>(GetProcAddress(hDll, "ProbeGetMessageHook")));
    if (pfnHook == nullptr)
        return 1;

    std::wstring strOut = FolderOf(ModulePath(hDll)) + L"probe_sysmenu.txt";
    DeleteFileW(strOut.c_str());

    HHOOK hHook = SetWindowsHookExW(WH_GETMESSAGE, pfnHook, hDll, nThread);
    if (hHook == nullptr) {
        std::fprintf(stderr, "probe: SetWindowsHookEx failed (%lu)\n", GetLastError());
        return 1;
    }
    UINT nAsk = RegisterWindowMessageW(L"CorvanelProbeReadSystemMenu");
    int nResult = 1;
    for (int i = 0; i < 50 && nResult != 0; ++i) {
        PostMessageW(hWnd, nAsk, 0, 0);
        Sleep(kPollMs);
        FILE* pFile = _wfopen(strOut.c_str(), L"rb");
        if (pFile == nullptr)
            continue;
        char sz[512];
        while (std::fgets(sz, sizeof sz, pFile) != nullptr)
            std::fputs(sz, stdout);
        std::fclose(pFile);
        nResult = 0;
    }
    UnhookWindowsHookEx(hHook);
    return nResult;
}

// How long the window's thread takes to answer WM_GETTEXT, read every kTextEveryMs while
// something else loads the program, until szStopFile appears or nMs have passed.
int TextTimes(HWND hCtrl, const wchar_t* szStopFile, DWORD nMs) {
    constexpr DWORD kTextEveryMs = 20;
    LARGE_INTEGER nFrequency{};
    QueryPerformanceFrequency(&nFrequency);
    std::vector<double> vecMs;
    DWORD nStart = GetTickCount();
    while (GetTickCount() - nStart < nMs &&
           GetFileAttributesW(szStopFile) == INVALID_FILE_ATTRIBUTES) {
        wchar_t sz[1024] = {};
        LARGE_INTEGER nBefore{};
        LARGE_INTEGER nAfter{};
        QueryPerformanceCounter(&nBefore);
        SendMessageTimeoutW(hCtrl, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(sz), SMTO_BLOCK,
                            30000, nullptr);
        QueryPerformanceCounter(&nAfter);
        vecMs.push_back(static_cast<double>(nAfter.QuadPart - nBefore.QuadPart) * 1000.0 /
                        static_cast<double>(nFrequency.QuadPart));
        Sleep(kTextEveryMs);
    }
    if (vecMs.empty())
        return 1;
    std::sort(vecMs.begin(), vecMs.end());
    std::printf("reads=%zu slowest_ms=%.1f median_ms=%.1f\n", vecMs.size(), vecMs.back(),
                vecMs[vecMs.size() / 2]);
    return 0;
}

int Usage() {
    std::fprintf(stderr, "usage: probe COMMAND ARGS... (see probe.cpp)\n");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Lines end in a bare line feed, as the script that reads them expects.
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2)
        return Usage();
    std::wstring strCommand = argv[1];
    auto Number = [&](int i) { return static_cast<DWORD>(std::wcstoul(argv[i], nullptr, 0)); };

    if (strCommand == L"dialogs" && argc == 2) {
        for (const Dialog& d : Dialogs())
            PrintDialog(d);
        return 0;
    }
    if (strCommand == L"wait-dialogs" && argc == 5)
        return WaitDialogs(argv[2], Number(3), Number(4));
    if (strCommand == L"wait-title" && argc == 4)
        return WaitTitle(argv[2], Number(3));
    if (strCommand == L"text" && argc == 4) {
        HWND hCtrl = GetDlgItem(ParseHwnd(argv[2]), static_cast<int>(Number(3)));
        if (hCtrl == nullptr)
            return 1;
        PrintLine(Text(hCtrl));
        return 0;
    }
    if (strCommand == L"rect" && argc == 3) {
        RECT rc;
        if (!GetWindowRect(ParseHwnd(argv[2]), &rc))
            return 1;
        std::printf("%ldx%ld+%ld+%ld\n", rc.right - rc.left, rc.bottom - rc.top, rc.left, rc.top);
        return 0;
    }
    if ((strCommand == L"item-rect" && argc == 4) || (strCommand == L"client-rect" && argc == 3)) {
        HWND hCtrl = argc == 4 ? GetDlgItem(ParseHwnd(argv[2]), static_cast<int>(Number(3)))
                               : ParseHwnd(argv[2]);
        RECT rc;
        if (hCtrl == nullptr || !GetClientRect(hCtrl, &rc))
            return 1;
        MapWindowPoints(hCtrl, nullptr, reinterpret_cast<POINT*>(&rc), 2);
        std::printf("%ldx%ld+%ld+%ld\n", rc.right - rc.left, rc.bottom - rc.top, rc.left, rc.top);
        return 0;
    }
    if (strCommand == L"children" && argc == 3) {
        HWND hWnd = ParseHwnd(argv[2]);
        if (!IsWindow(hWnd))
            return 1;
        EnumChildWindows(hWnd, PrintChild, 0);
        return 0;
    }
    if (strCommand == L"sysmenu" && argc == 4)
        return SystemMenu(ParseHwnd(argv[2]), argv[3]);
    if (strCommand == L"syscommand" && (argc == 4 || argc == 5))
        return PostMessageW(ParseHwnd(argv[2]), WM_SYSCOMMAND, Number(3), argc == 5 ? Number(4) : 0)
                   ? 0
                   : 1;
    if (strCommand == L"menu-mode" && argc == 3) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        DWORD nThread = GetWindowThreadProcessId(ParseHwnd(argv[2]), nullptr);
        if (nThread == 0 || !GetGUIThreadInfo(nThread, &info))
            return 1;
        std::puts((info.flags & GUI_INMENUMODE) != 0 ? "menu" : "none");
        return 0;
    }
    if (strCommand == L"key" && argc == 4) {
        HWND hWnd = ParseHwnd(argv[2]);
        return PostMessageW(hWnd, WM_KEYDOWN, Number(3), 1) &&
                       PostMessageW(hWnd, WM_KEYUP, Number(3), 0xC0000001)
                   ? 0
                   : 1;
    }
    if (strCommand == L"command" && argc == 4)
        return PostMessageW(ParseHwnd(argv[2]), WM_COMMAND, MAKEWPARAM(Number(3), BN_CLICKED), 0)
                   ? 0
                   : 1;
    if (strCommand == L"close" && argc == 3)
        return PostMessageW(ParseHwnd(argv[2]), WM_CLOSE, 0, 0) ? 0 : 1;
    if (strCommand == L"text-times" && argc == 6) {
        HWND hCtrl = GetDlgItem(ParseHwnd(argv[2]), static_cast<int>(Number(3)));
        return hCtrl != nullptr ? TextTimes(hCtrl, argv[4], Number(5)) : 1;
    }
    if (strCommand == L"wait-gone" && argc == 4) {
        HWND hWnd = ParseHwnd(argv[2]);
        DWORD nStart = GetTickCount();
        while (IsWindow(hWnd)) {
            if (GetTickCount() - nStart > Number(3))
                return 1;
            Sleep(kPollMs);
        }
        return 0;
    }
    return Usage();
}
