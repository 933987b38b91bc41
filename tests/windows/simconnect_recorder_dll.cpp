// A stand-in for the simulator's client library, for the tests only: it exports the
// functions the program calls, under their real names and calling convention, and appends
// one line per call, with its arguments, to a file. The file is named by the environment
// variable CORVANEL_SIM_LOG, else simconnect_calls.txt beside this DLL.
// CORVANEL_SIM_FAIL_OPEN=1 makes every open fail, as when no simulator is running.
// CORVANEL_SIM_FAIL_TRANSMIT=N makes the Nth transmit of the process (1: the first) fail,
// as on a session the simulator dropped when it was restarted; that line ends "result=fail".
// Each session's first message is its open answer, as the simulator's library always hands
// it over; it names no simulator (and is not recorded) unless CORVANEL_SIM_SIMULATOR says
// otherwise (below). The message queue (GetNextDispatch) is empty after it, and its calls are
// not recorded, except:
// CORVANEL_SIM_SCREEN=PATH: once that file exists, its first 1009 bytes are handed out, once
// per process, as the client data of the first request made for the area
// "PMDG_NG3_CDU_0" on the session asking (line "dispatch ... kind=16 ...").
// CORVANEL_SIM_QUIT=PATH: once that file exists, a quit is handed out, once per process
// ("dispatch ... kind=3").
// CORVANEL_SIM_DISPATCH_TIMES=PATH: every GetNextDispatch call appends one line to that file,
// the milliseconds of the performance counter when it was made, so a test can see how
// regularly the program takes the simulator's messages.
// CORVANEL_SIM_SIMULATOR=fsx|p3d|msfs2020|msfs2024 plays that simulator with its 737: each
// session's first message is the open answer as that simulator gives it ("dispatch ...
// kind=2 simulator=KEY"), and the 737's main data area is published under its
// generation's name, 0x5a everywhere but for the ten light bytes at its generation's place.
// CORVANEL_SIM_LIGHTS=PATH names the file those ten bytes are read from (all 0 while it is
// not there); every request for the area gets what its definition reads of it, on the
// request and whenever that changes ("dispatch ... kind=16 request=N size=M").
// The open's event handle, when the program gives one ("open ... event=given"), is signalled
// whenever a message comes to wait: the open answer, a request's first data, and with
// CORVANEL_SIM_ECHO=1 each key press, which is answered with a screen for the first request
// made for "PMDG_NG3_CDU_0", "PRESS N" on its first row (N counts the presses of the process;
// "dispatch ... kind=16 request=N size=M press=N").
// The files above are looked at only when the program asks for a message: they signal
// nothing. CORVANEL_SIM_SILENT=1 signals nothing at all, as a library the program gave no
// event would (for a figure of the timer alone).
#include <windows.h>

#include "platform/win32/module_path.h"
#include "tests/support/sim_messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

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

// The file CORVANEL_SIM_DISPATCH_TIMES names; empty when unset.
const std::wstring& DispatchTimesPath() {
    static const std::wstring s_strPath = [] {
        wchar_t sz[MAX_PATH];
        DWORD n = GetEnvironmentVariableW(L"CORVANEL_SIM_DISPATCH_TIMES", sz, MAX_PATH);
        return n > 0 && n < MAX_PATH ? std::wstring(sz, n) : std::wstring();
    }();
    return s_strPath;
}

void RecordDispatchTime() {
    if (DispatchTimesPath().empty())
        return;
    LARGE_INTEGER nNow{};
    LARGE_INTEGER nFrequency{};
    QueryPerformanceCounter(&nNow);
    QueryPerformanceFrequency(&nFrequency);
    FILE* pFile = _wfopen(DispatchTimesPath().c_str(), L"ab");
    if (pFile == nullptr)
        return;
    std::fprintf(pFile, "%.3f\n",
                 static_cast<double>(nNow.QuadPart) * 1000.0 /
                     static_cast<double>(nFrequency.QuadPart));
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
// A key's press, as the program transmits it (the simulator's left-button click).
constexpr std::uint32_t kPress = 0x20000000;

// The published screen's size; the simulator hands client data over in whole words.
constexpr std::size_t kScreenBytes = 1009;
constexpr const char* kScreenArea = "PMDG_NG3_CDU_0";

struct Area {
    void* hSession;
    std::uint32_t nDataId;
    std::string strName;
};
std::vector<Area> g_vecAreas; // names mapped so far, on every session

struct Request {
    void* hSession = nullptr;
    std::uint32_t nRequestId = 0;
    std::uint32_t nDefineId = 0;
    bool bMade = false;
};
Request g_screenRequest; // the first request for kScreenArea, on the newest session asking

// Each session's event handle, as its open gave it (null: none).
struct SessionEvent {
    void* hSession;
    HANDLE hEvent;
};
std::vector<SessionEvent> g_vecEvents;

bool Silent() {
    wchar_t sz[8];
    DWORD n = GetEnvironmentVariableW(L"CORVANEL_SIM_SILENT", sz, 8);
    return n == 1 && sz[0] == L'1';
}

// Tells the program of hSession that a message waits, as the library does.
void Signal(void* hSession) {
    if (Silent())
        return;
    for (const SessionEvent& e : g_vecEvents)
        if (e.hSession == hSession && e.hEvent != nullptr)
            SetEvent(e.hEvent);
}

bool Echo() {
    wchar_t sz[8];
    DWORD n = GetEnvironmentVariableW(L"CORVANEL_SIM_ECHO", sz, 8);
    return n == 1 && sz[0] == L'1';
}
unsigned long g_nPresses = 0; // key presses so far, with CORVANEL_SIM_ECHO=1
bool g_bEchoDue = false;      // a press whose screen has not been handed out

bool g_bScreenSent = false;
bool g_bQuitSent = false;
std::vector<std::uint8_t> g_vecMessage; // the message last handed out, kept valid

// A simulator this library can play, with its 737: the open answer's name and numbers, and
// where that 737 keeps the lights. The facts are the simulators' and the add-on's own,
// written out here rather than taken from the program.
struct Simulator {
    const wchar_t* szKey; // CORVANEL_SIM_SIMULATOR's value
    const char* szName;
    std::vector<std::uint32_t> vecVersion;
    std::vector<std::uint32_t> vecLibraryVersion;
    SimMessages::LightPlace lights; // where its 737 keeps them
    std::size_t nAreaBytes;
};
const Simulator kSimulators[] = {
    {L"fsx",
     "Microsoft Flight Simulator X",
     {10, 0, 62615, 0},
     {10, 0, 62615, 0},
     SimMessages::kNgxLights,
     512},
    {L"p3d",
     "Lockheed Martin\xAE Prepar3D\xAE v4",
     {4, 3, 29, 25520},
     {4, 3, 0, 0},
     SimMessages::kNgxuLights,
     SimMessages::kNg3DataBytes},
    {L"msfs2020",
     "KittyHawk",
     {11, 0, 282174, 999},
     {11, 0, 62651, 3},
     SimMessages::kMsfsLights,
     SimMessages::kNg3DataBytes},
    {L"msfs2024",
     "SunRise",
     {12, 1, 282174, 999},
     {12, 1, 0, 0},
     SimMessages::kMsfsLights,
     SimMessages::kNg3DataBytes},
};

// The simulator CORVANEL_SIM_SIMULATOR names; null when unset or unknown.
const Simulator* Played() {
    static const Simulator* const s_pPlayed = []() -> const Simulator* {
        wchar_t sz[32];
        DWORD n = GetEnvironmentVariableW(L"CORVANEL_SIM_SIMULATOR", sz, 32);
        if (n == 0 || n >= 32)
            return nullptr;
        for (const Simulator& sim : kSimulators)
            if (std::wcscmp(sz, sim.szKey) == 0)
                return &sim;
        return nullptr;
    }();
    return s_pPlayed;
}

struct Entry {
    void* hSession;
    std::uint32_t nDefineId;
    std::uint32_t nOffset;
    std::uint32_t nSize;
};
std::vector<Entry> g_vecEntries; // definitions' entries so far, on every session

// A request for the played 737's data area, and what it was last handed out.
struct AreaRequest {
    void* hSession;
    std::uint32_t nRequestId;
    std::uint32_t nDefineId;
    bool bSent;
    std::vector<std::uint8_t> vecSent;
};
std::vector<AreaRequest> g_vecAreaRequests;
std::vector<void*> g_vecOpenAnswerDue; // sessions whose open answer has not been handed out

// The file an environment variable names, read whole; empty when unset or not there yet.
std::vector<std::uint8_t> FileNamedBy(const wchar_t* szVariable, bool* pbExists) {
    *pbExists = false;
    wchar_t szPath[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(szVariable, szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    FILE* pFile = _wfopen(szPath, L"rb");
    if (pFile == nullptr)
        return {};
    *pbExists = true;
    std::vector<std::uint8_t> v;
    std::uint8_t buf[4096];
    std::size_t nRead;
    while ((nRead = std::fread(buf, 1, sizeof buf, pFile)) > 0)
        v.insert(v.end(), buf, buf + nRead);
    std::fclose(pFile);
    return v;
}

// The played 737's whole data area as it is now.
std::vector<std::uint8_t> DataArea(const Simulator& sim) {
    bool bExists = false;
    std::vector<std::uint8_t> vecLights = FileNamedBy(L"CORVANEL_SIM_LIGHTS", &bExists);
    vecLights.resize(10, 0);
    return SimMessages::DataArea(sim.nAreaBytes, sim.lights.nOffset, vecLights);
}

// What definition nDefineId of hSession reads of vecArea (its last entry; zeros past the end).
std::vector<std::uint8_t> ReadThrough(void* hSession, std::uint32_t nDefineId,
                                      const std::vector<std::uint8_t>& vecArea) {
    Entry entry{hSession, nDefineId, 0, 0};
    for (const Entry& e : g_vecEntries)
        if (e.hSession == hSession && e.nDefineId == nDefineId)
            entry = e;
    std::vector<std::uint8_t> v(entry.nSize, 0);
    for (std::size_t i = 0; i < entry.nSize && entry.nOffset + i < vecArea.size(); ++i)
        v[i] = vecArea[entry.nOffset + i];
    return v;
}

// Hands out a message: records it, keeps it valid and points the caller at it.
std::int32_t HandOut(std::vector<std::uint8_t> vecMessage, void** ppData, std::uint32_t* pcbData) {
    g_vecMessage = std::move(vecMessage);
    *ppData = g_vecMessage.data();
    *pcbData = static_cast<std::uint32_t>(g_vecMessage.size());
    return 0;
}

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
    // The event's handle differs from run to run; whether there is one does not.
    Record("open name=\"%s\" hwnd=%#llx message=%u event=%s config=%u result=%s handle=%#llx",
           szName != nullptr ? szName : "(null)", Number(hWnd), nUserEventWin32,
           hEventHandle != nullptr ? "given" : "0", nConfigIndex, bFail ? "fail" : "ok",
           static_cast<unsigned long long>(nHandle));
    if (bFail)
        return kFail;
    void* hSession = reinterpret_cast<void*>(nHandle);
    if (phSimConnect != nullptr)
        *phSimConnect = hSession;
    g_vecEvents.push_back({hSession, static_cast<HANDLE>(hEventHandle)});
    g_vecOpenAnswerDue.push_back(hSession);
    Signal(hSession); // the open answer waits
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
    if (!bFail && nData == kPress && Echo()) {
        ++g_nPresses;
        g_bEchoDue = true;
        Signal(hSimConnect);
    }
    return bFail ? kFail : 0;
}

__declspec(dllexport) std::int32_t __stdcall SimConnect_Close(void* hSimConnect) {
    Record("close handle=%#llx", Number(hSimConnect));
    return 0;
}

__declspec(dllexport) std::int32_t
    __stdcall SimConnect_MapClientDataNameToID(void* hSimConnect, const char* szName,
                                               std::uint32_t nDataId) {
    const char* szShown = szName != nullptr ? szName : "(null)";
    Record("mapdata handle=%#llx name=\"%s\" id=%u", Number(hSimConnect), szShown, nDataId);
    g_vecAreas.push_back({hSimConnect, nDataId, szShown});
    return 0;
}

__declspec(dllexport) std::int32_t
    __stdcall SimConnect_AddToClientDataDefinition(void* hSimConnect, std::uint32_t nDefineId,
                                                   std::uint32_t nOffset, std::uint32_t nSizeOrType,
                                                   float fEpsilon, std::uint32_t nDatumId) {
    Record("define handle=%#llx define=%u offset=%u size=%u epsilon=%g datum=%#x",
           Number(hSimConnect), nDefineId, nOffset, nSizeOrType, static_cast<double>(fEpsilon),
           nDatumId);
    g_vecEntries.push_back({hSimConnect, nDefineId, nOffset, nSizeOrType});
    return 0;
}

__declspec(dllexport) std::int32_t
    __stdcall SimConnect_RequestClientData(void* hSimConnect, std::uint32_t nDataId,
                                           std::uint32_t nRequestId, std::uint32_t nDefineId,
                                           std::uint32_t nPeriod, std::uint32_t nFlags,
                                           std::uint32_t nOrigin, std::uint32_t nInterval,
                                           std::uint32_t nLimit) {
    Record("request handle=%#llx data=%u request=%u define=%u period=%u flags=%u origin=%u "
           "interval=%u limit=%u",
           Number(hSimConnect), nDataId, nRequestId, nDefineId, nPeriod, nFlags, nOrigin, nInterval,
           nLimit);
    for (const Area& a : g_vecAreas) {
        bool bFirstOnSession = !g_screenRequest.bMade || g_screenRequest.hSession != hSimConnect;
        if (a.hSession == hSimConnect && a.nDataId == nDataId && a.strName == kScreenArea &&
            bFirstOnSession)
            g_screenRequest = {hSimConnect, nRequestId, nDefineId, true};
        if (Played() != nullptr && a.hSession == hSimConnect && a.nDataId == nDataId &&
            a.strName == Played()->lights.szArea) {
            g_vecAreaRequests.push_back({hSimConnect, nRequestId, nDefineId, false, {}});
            Signal(hSimConnect); // its data goes out at once
        }
    }
    return 0;
}

__declspec(dllexport) std::int32_t
    __stdcall SimConnect_GetNextDispatch(void* hSimConnect, void** ppData, std::uint32_t* pcbData) {
    RecordDispatchTime();
    bool bExists = false;
    const Simulator* pSim = Played();
    if (auto it = std::find(g_vecOpenAnswerDue.begin(), g_vecOpenAnswerDue.end(), hSimConnect);
        it != g_vecOpenAnswerDue.end()) {
        g_vecOpenAnswerDue.erase(it);
        if (pSim == nullptr)
            return HandOut(SimMessages::OpenAnswer("", {0, 0, 0, 0}, {0, 0, 0, 0}), ppData,
                           pcbData);
        Record("dispatch handle=%#llx kind=%u simulator=%ls", Number(hSimConnect),
               SimMessages::kKindOpen, pSim->szKey);
        return HandOut(
            SimMessages::OpenAnswer(pSim->szName, pSim->vecVersion, pSim->vecLibraryVersion),
            ppData, pcbData);
    }
    if (pSim != nullptr) {
        std::vector<std::uint8_t> vecArea = DataArea(*pSim);
        for (AreaRequest& r : g_vecAreaRequests) {
            if (r.hSession != hSimConnect)
                continue;
            std::vector<std::uint8_t> vecData = ReadThrough(hSimConnect, r.nDefineId, vecArea);
            if (r.bSent && vecData == r.vecSent)
                continue;
            r.bSent = true;
            r.vecSent = vecData;
            std::vector<std::uint8_t> vecMessage =
                SimMessages::ClientData(r.nRequestId, r.nDefineId, vecData, true);
            Record("dispatch handle=%#llx kind=%u request=%u size=%u", Number(hSimConnect),
                   SimMessages::kKindClientData, r.nRequestId,
                   static_cast<unsigned>(vecMessage.size()));
            return HandOut(std::move(vecMessage), ppData, pcbData);
        }
    }
    if (g_bEchoDue && g_screenRequest.bMade && g_screenRequest.hSession == hSimConnect) {
        g_bEchoDue = false;
        std::vector<std::uint8_t> vecMessage = SimMessages::ClientData(
            g_screenRequest.nRequestId, g_screenRequest.nDefineId,
            SimMessages::ScreenBytes("PRESS " + std::to_string(g_nPresses)), true);
        Record("dispatch handle=%#llx kind=%u request=%u size=%u press=%lu", Number(hSimConnect),
               SimMessages::kKindClientData, g_screenRequest.nRequestId,
               static_cast<unsigned>(vecMessage.size()), g_nPresses);
        return HandOut(std::move(vecMessage), ppData, pcbData);
    }
    if (!g_bScreenSent && g_screenRequest.bMade && g_screenRequest.hSession == hSimConnect) {
        std::vector<std::uint8_t> vecScreen = FileNamedBy(L"CORVANEL_SIM_SCREEN", &bExists);
        if (vecScreen.size() >= kScreenBytes) {
            g_bScreenSent = true;
            vecScreen.resize(kScreenBytes);
            g_vecMessage = SimMessages::ClientData(g_screenRequest.nRequestId,
                                                   g_screenRequest.nDefineId, vecScreen, true);
            Record("dispatch handle=%#llx kind=%u request=%u size=%u", Number(hSimConnect),
                   SimMessages::kKindClientData, g_screenRequest.nRequestId,
                   static_cast<unsigned>(g_vecMessage.size()));
            *ppData = g_vecMessage.data();
            *pcbData = static_cast<std::uint32_t>(g_vecMessage.size());
            return 0;
        }
    }
    if (!g_bQuitSent) {
        FileNamedBy(L"CORVANEL_SIM_QUIT", &bExists);
        if (bExists) {
            g_bQuitSent = true;
            g_vecMessage = SimMessages::Quit();
            Record("dispatch handle=%#llx kind=%u", Number(hSimConnect), SimMessages::kKindQuit);
            *ppData = g_vecMessage.data();
            *pcbData = static_cast<std::uint32_t>(g_vecMessage.size());
            return 0;
        }
    }
    return kFail; // nothing waiting
}

} // extern "C"
