// A stand-in for the simulator's client library, for the tests only: it exports the four
// functions the program calls, under their real names and calling convention, and appends
// one line per call, with its arguments, to a file. The file is named by the environment
// variable CORVANEL_SIM_LOG, else simconnect_calls.txt beside this DLL.
// CORVANEL_SIM_FAIL_OPEN=1 makes every open fail, as when no simulator is running.
// CORVANEL_SIM_FAIL_TRANSMIT=N makes the Nth transmit of the process (1: the first) fail,
// as on a session the simulator dropped when it was restarted; that line ends "result=fail".
#include <windows.h>

#include "platform/win32/module_path.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

HMODULE g_hSelf = nullptr;
// Handles given out are small counting numbers, so the log shows which session a call used.
std::uintptr_t g_nNextHandle = 0x5100;
unsigned long g_nTransmits = 0; // transmits so far in this process

std::wstring LogPath() {
    wchar_t szEnv[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"CORVANEL_SIM_LOG", szEnv, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return std::wstring(szEnv, n);
    return FolderOf(ModulePath(g_hSelf)) + L"simconnect_calls.txt";
}

// Each line is written and the file closed at once, so a process that is ended abruptly
// still leaves every call it made on record.
void Record(const char* szFormat, ...) {
    FILE* pFile = _wfopen(LogPath().c_str(), L"ab");
    if (pFile == nullptr)
        return;
    va_list args;
    va_start(args, szFormat);
    std::vfprintf(pFile, szFormat, args);
    va_end(args);
    std::fputc('\n', pFile);
    std::fclose(pFile);
}

bool FailOpen() {
    wchar_t sz[8];
    DWORD n = GetEnvironmentVariableW(L"CORVANEL_SIM_FAIL_OPEN", sz, 8);
    return n == 1 && sz[0] == L'1';
}

// The transmit number CORVANEL_SIM_FAIL_TRANSMIT names; 0 when none.
unsigned long FailingTransmit() {
    wchar_t sz[16];
    DWORD n = GetEnvironmentVariableW(L"CORVANEL_SIM_FAIL_TRANSMIT", sz, 16);
    if (n == 0 || n >= 16)
        return 0;
    return std::wcstoul(sz, nullptr, 10);
}

unsigned long long Number(void* p) {
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p));
}

constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005UL);

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD nReason, LPVOID) {
    if (nReason == DLL_PROCESS_ATTACH)
        g_hSelf = hInstance;
    return TRUE;
}

__declspec(dllexport) std::int32_t
    __stdcall SimConnect_Open(void** phSimConnect, const char* szName, void* hWnd,
                              std::uint32_t nUserEventWin32, void* hEventHandle,
                              std::uint32_t nConfigIndex) {
    bool bFail = FailOpen();
    std::uintptr_t nHandle = bFail ? 0 : g_nNextHandle++;
    Record("open name=\"%s\" hwnd=%#llx message=%u event=%#llx config=%u result=%s handle=%#llx",
           szName != nullptr ? szName : "(null)", Number(hWnd), nUserEventWin32,
           Number(hEventHandle), nConfigIndex, bFail ? "fail" : "ok",
           static_cast<unsigned long long>(nHandle));
    if (bFail)
        return kFail;
    if (phSimConnect != nullptr)
        *phSimConnect = reinterpret_cast<void*>(nHandle);
    return 0;
}

__declspec(dllexport) std::int32_t
    __stdcall SimConnect_MapClientEventToSimEvent(void* hSimConnect, std::uint32_t nEventId,
                                                  const char* szEventName) {
    Record("map handle=%#llx event=%u name=\"%s\"", Number(hSimConnect), nEventId,
           szEventName != nullptr ? szEventName : "(null)");
    return 0;
}

__declspec(dllexport) std::int32_t
    __stdcall SimConnect_TransmitClientEvent(void* hSimConnect, std::uint32_t nObjectId,
                                             std::uint32_t nEventId, std::uint32_t nData,
                                             std::uint32_t nGroupId, std::uint32_t nFlags) {
    bool bFail = ++g_nTransmits == FailingTransmit();
    Record("transmit handle=%#llx object=%u event=%u data=%#010x group=%u flags=%u%s",
           Number(hSimConnect), nObjectId, nEventId, nData, nGroupId, nFlags,
           bFail ? " result=fail" : "");
    return bFail ? kFail : 0;
}

__declspec(dllexport) std::int32_t __stdcall SimConnect_Close(void* hSimConnect) {
    Record("close handle=%#llx", Number(hSimConnect));
    return 0;
}

} // extern "C"
