#include "platform/win32/module_path.h"

std::wstring ModulePath(HMODULE hModule) {
    wchar_t szPath[MAX_PATH];
    DWORD n = GetModuleFileNameW(hModule, szPath, MAX_PATH);
    // A path that filled the buffer may have been cut: better none than a wrong one.
    if (n == 0 || n >= MAX_PATH)
        return {};
    return std::wstring(szPath, n);
}

std::wstring FolderOf(std::wstring_view strPath) {
    std::size_t nSlash = strPath.find_last_of(L"\\/");
    if (nSlash == std::wstring_view::npos)
        return {};
    return std::wstring(strPath.substr(0, nSlash + 1));
}
