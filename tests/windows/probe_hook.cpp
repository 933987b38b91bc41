// Loaded by the probe into the program's process as a message hook: on the probe's message
// it writes the system menu of the window the message was posted to, one item a line ("-"
// for a separator), to probe_sysmenu.txt beside this DLL.
#include <windows.h>

#include "platform/win32/module_path.h"

#include <cstdio>
#include <string>

namespace {

HMODULE g_hSelf = nullptr;

void WriteSystemMenu(HWND hWnd) {
    std::wstring strPath = FolderOf(ModulePath(g_hSelf));
    std::wstring strTemp = strPath + L"probe_sysmenu.tmp";

    FILE* pFile = _wfopen(strTemp.c_str(), L"wb");
    if (pFile == nullptr)
        return;
    HMENU hMenu = GetSystemMenu(hWnd, FALSE);
    int nCount = hMenu != nullptr ? GetMenuItemCount(hMenu) : -1;
    for (int i = 0; i < nCount; ++i) {
        MENUITEMINFOW mii{};
        wchar_t szText[256] = {};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_ID;
        mii.dwTypeData = szText;
        mii.cch = 256;
        if (!GetMenuItemInfoW(hMenu, static_cast<UINT>(i), TRUE, &mii))
            continue;
        if (mii.fType & MFT_SEPARATOR) {
            std::fputs("-\n", pFile);
            continue;
        }
        char szUtf8[1024] = {};
        WideCharToMultiByte(CP_UTF8, 0, szText, -1, szUtf8, sizeof szUtf8, nullptr, nullptr);
        std::fprintf(pFile, "%#x\t%s\n", mii.wID, szUtf8);
    }
    std::fclose(pFile);
    // Renamed whole, so the probe never reads half a list.
    MoveFileExW(strTemp.c_str(), (strPath + L"probe_sysmenu.txt").c_str(),
                MOVEFILE_REPLACE_EXISTING);
}

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD nReason, LPVOID) {
    if (nReason == DLL_PROCESS_ATTACH)
        g_hSelf = hInstance;
    return TRUE;
}

__declspec(dllexport) LRESULT CALLBACK
    ProbeGetMessageHook(int nCode, WPARAM wParam, LPARAM lParam) {
    static const UINT nAsk = RegisterWindowMessageW(L"CorvanelProbeReadSystemMenu");
    if (nCode == HC_ACTION && wParam == PM_REMOVE) {
        const MSG* pMsg = reinterpret_cast<const MSG*>(lParam);
        if (pMsg->message == nAsk)
            WriteSystemMenu(pMsg->hwnd);
    }
    return CallNextHookEx(nullptr, nCode, wParam, lParam);
}

} // extern "C"
