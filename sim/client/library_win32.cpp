// The simulator's client library, loaded at run time. Linking it at load time would stop the
// program from starting on a PC where the library is missing; loaded here, a missing library
// or function is only an open that fails, and a later key tries again.
//
// The library is looked for in three places only: the simulator's side-by-side assembly, the
// executable's own folder and System32. Never by a bare name through the default search
// order, which includes the current folder and PATH: a file of that name left in the folder
// the program is started from (a download folder, say) would run inside this program.
#include "sim/client/sim_client_program.h"

#include "platform/waitable_events_win32.h"
#include "platform/win32/module_path.h"
#include "sim/sim_limits.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// What every call reports when the library or one of its functions could not be found.
constexpr std::int32_t kNotLoaded = kSimNoLibrary;

constexpr const wchar_t* kLibraryName = L"SimConnect.dll";

// The library's functions, in its own calling convention, one for each call of the seam.
struct Library {
    HMODULE hModule = nullptr;
#define CORVANEL_LIBRARY_FIELD(Name, Exported, Params, Args)                                       \
    SimResult(__stdcall* pfn##Name) Params = nullptr;
    CORVANEL_SIM_CLIENT_CALLS(CORVANEL_LIBRARY_FIELD)
#undef CORVANEL_LIBRARY_FIELD
};

Library g_library;

template <class Pfn>
bool Resolve(HMODULE h, const char* szName, Pfn& pfn) {
    FARPROC p = GetProcAddress(h, szName);
    if (p == nullptr)
        return false;
    pfn = reinterpret_cast<Pfn>(reinterpret_cast<void*>(p));
    return true;
}

// Every function the seam lists, by its exported name; all must be present.
bool ResolveAll(HMODULE h, Library& lib) {
    lib.hModule = h;
#define CORVANEL_LIBRARY_RESOLVE(Name, Exported, Params, Args)                                     \
    if (!Resolve(h, Exported, lib.pfn##Name))                                                      \
        return false;
    CORVANEL_SIM_CLIENT_CALLS(CORVANEL_LIBRARY_RESOLVE)
#undef CORVANEL_LIBRARY_RESOLVE
    return true;
}

// Keeps a loaded module only when it has every function we call.
bool Adopt(HMODULE h) {
    if (h == nullptr)
        return false;
    Library lib;
    if (!ResolveAll(h, lib)) {
        FreeLibrary(h);
        return false;
    }
    g_library = lib;
    return true;
}

#if defined(_WIN64)
constexpr const char* kArchitecture = "amd64";
#else
constexpr const char* kArchitecture = "x86";
#endif

// The simulator installs its client library as a side-by-side assembly. The first version
// is the one the program was made for; the others were published with other releases of the
// simulator and keep the same calls. (A 64-bit build finds none of them, since the assembly
// is 32-bit only, and goes straight on to the library beside the executable.)
constexpr const char* kAssemblyVersions[] = {"10.0.61242.0", "10.0.61259.0", "10.0.60905.0"};

// The assembly's name ends in a blank; it has to be spelled that way to be found.
constexpr const char* kManifestFormat =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
    "<dependency><dependentAssembly><assemblyIdentity type=\"win32\" "
    "name=\"Microsoft.FlightSimulator.SimConnect \" version=\"%s\" "
    "processorArchitecture=\"%s\" publicKeyToken=\"67c7c14424d61b5b\"/>"
    "</dependentAssembly></dependency>\r\n"
    "</assembly>\r\n";

// Activation contexts are made from a manifest file, so the text goes to a temporary file
// for as long as the context is being created.
HANDLE CreateContextFor(const char* szVersion) {
    char szManifest[640];
    int n = std::snprintf(szManifest, sizeof szManifest, kManifestFormat, szVersion, kArchitecture);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof szManifest)
        return INVALID_HANDLE_VALUE;

    wchar_t szDir[MAX_PATH];
    wchar_t szPath[MAX_PATH];
    DWORD nDir = GetTempPathW(MAX_PATH, szDir);
    if (nDir == 0 || nDir >= MAX_PATH || GetTempFileNameW(szDir, L"cvl", 0, szPath) == 0)
        return INVALID_HANDLE_VALUE;

    HANDLE hFile = CreateFileW(szPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        DeleteFileW(szPath);
        return INVALID_HANDLE_VALUE;
    }
    DWORD nWritten = 0;
    BOOL bWritten = WriteFile(hFile, szManifest, static_cast<DWORD>(n), &nWritten, nullptr);
    CloseHandle(hFile);

    HANDLE hContext = INVALID_HANDLE_VALUE;
    if (bWritten && nWritten == static_cast<DWORD>(n)) {
        ACTCTXW ctx{};
        ctx.cbSize = sizeof ctx;
        ctx.lpSource = szPath;
        hContext = CreateActCtxW(&ctx);
    }
    DeleteFileW(szPath);
    return hContext;
}

// Called with the assembly's context active. The assembly is found only by the bare name,
// and a bare name the context does not redirect would go on through the default search
// order, so the name is loaded only when the context redirects it. Where the loader takes
// search flags (Windows 8, and 7 with its loader update) the search is also kept to the
// assembly and System32; the loader puts side-by-side redirection before those flags.
HMODULE LoadRedirected() {
    ACTCTX_SECTION_KEYED_DATA data{};
    data.cbSize = sizeof data;
    if (!FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION,
                                  kLibraryName, &data))
        return nullptr;
    HMODULE h = LoadLibraryExW(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (h == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
        h = LoadLibraryW(kLibraryName); // a loader without the flags; redirected all the same
    return h;
}

bool LoadFromAssembly(const char* szVersion) {
    HANDLE hContext = CreateContextFor(szVersion);
    if (hContext == INVALID_HANDLE_VALUE)
        return false;
    HMODULE h = nullptr;
    ULONG_PTR nCookie = 0;
    if (ActivateActCtx(hContext, &nCookie)) {
        h = LoadRedirected();
        DeactivateActCtx(0, nCookie);
    }
    ReleaseActCtx(hContext);
    return Adopt(h);
}

// Loads the library from folder strFolder (with its trailing separator) by full path; its
// own dependencies are looked for from that folder first.
bool LoadFromFolder(const std::wstring& strFolder) {
    if (strFolder.empty())
        return false;
    std::wstring strPath = strFolder + kLibraryName;
    return Adopt(LoadLibraryExW(strPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

std::wstring SystemFolder() {
    wchar_t szDir[MAX_PATH];
    UINT n = GetSystemDirectoryW(szDir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return {};
    std::wstring str(szDir, n);
    if (str.back() != L'\\')
        str += L'\\';
    return str;
}

bool Search() {
    for (const char* szVersion : kAssemblyVersions)
        if (LoadFromAssembly(szVersion))
            return true;
    return LoadFromFolder(FolderOf(ModulePath())) || LoadFromFolder(SystemFolder());
}

using Clock = std::chrono::steady_clock;
bool g_bSearchFailed = false;
Clock::time_point g_tSearchFailed; // when the last search found nothing

bool EnsureLoaded() {
    if (g_library.hModule != nullptr)
        return true;
    if (g_bSearchFailed &&
        Clock::now() - g_tSearchFailed < std::chrono::milliseconds(kLibrarySearchPauseMs))
        return false;
    g_bSearchFailed = !Search();
    if (g_bSearchFailed)
        g_tSearchFailed = Clock::now();
    return !g_bSearchFailed;
}

// The event the library signals whenever messages wait for the program: the loop watches it
// (platform/waitable_events_win32.h) and announces the arrival, so a screen leaves for the
// pages when it comes rather than on the next tick. One for the program's life, made at the
// first open; without it (the system refused it) the link takes the messages on its tick.
HANDLE g_hMessagesWait = nullptr;

void OnMessagesWait(HANDLE) {
    SimClientNotifyArrival();
}

HANDLE MessagesWaitEvent() {
    if (g_hMessagesWait != nullptr)
        return g_hMessagesWait;
    HANDLE hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr); // auto-reset, as the wait needs
    int nError = 0;
    if (hEvent != nullptr && !WatchWaitable(hEvent, OnMessagesWait, &nError)) {
        CloseHandle(hEvent);
        hEvent = nullptr;
    }
    g_hMessagesWait = hEvent;
    return hEvent;
}

// Only an open looks for the library; the calls on a session come after an open succeeded,
// so they find it loaded. The link names no event of its own (its seam knows none); the
// library gets the program's.
SimResult Open(SimHandle* phSession, const char* szName, void* hWnd, std::uint32_t nUserEvent,
               void* hEvent, std::uint32_t nConfigIndex) {
    if (!EnsureLoaded())
        return kNotLoaded;
    if (hEvent == nullptr)
        hEvent = MessagesWaitEvent();
    return g_library.pfnOpen(phSession, szName, hWnd, nUserEvent, hEvent, nConfigIndex);
}

#define CORVANEL_LIBRARY_FORWARD(Name, Exported, Params, Args)                                     \
    SimResult Name Params {                                                                        \
        return g_library.hModule != nullptr ? g_library.pfn##Name Args : kNotLoaded;               \
    }
CORVANEL_SIM_CLIENT_SESSION_CALLS(CORVANEL_LIBRARY_FORWARD)
#undef CORVANEL_LIBRARY_FORWARD

} // namespace

const SimClientBackend kLibraryBackend = {[] { return "library"; },
                                          CORVANEL_SIM_CLIENT_CALLS(CORVANEL_SIM_CLIENT_ENTRY)};
