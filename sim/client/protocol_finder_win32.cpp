// The Windows program's probes for the finder (protocol_finder.h): the file beside the
// executable, the simulator's pipe and the registry's port.
#include "sim/client/protocol_finder.h"

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win32/module_path.h"
#include "sim/client/protocol_facts.h"

namespace {

SimConnectCfg ReadConfigBesideProgram() {
    std::wstring strFolder = FolderOf(ModulePath());
    if (strFolder.empty())
        return {};
    return ReadSimConnectCfg(std::filesystem::path(strFolder) / kClientConfigFile, 0);
}

// Asked without opening the pipe, which would take an instance from the simulator: a free
// instance answers at once, and one where every instance is busy is there all the same.
bool PipeExists() {
    if (WaitNamedPipeA(kSimulatorPipeName, 1))
        return true;
    return GetLastError() == ERROR_SEM_TIMEOUT;
}

// The value is a number as text or as a DWORD, whichever the simulator wrote.
bool RegistryPort(std::uint16_t* pnPort) {
    char szValue[32] = {};
    DWORD nSize = sizeof szValue;
    DWORD nType = 0;
    if (RegGetValueA(HKEY_CURRENT_USER, kPortRegistryKey, kPortRegistryValue,
                     RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &nType, szValue, &nSize) != ERROR_SUCCESS)
        return false;
    if (nType == REG_DWORD) {
        DWORD n = 0;
        std::memcpy(&n, szValue, sizeof n);
        if (n == 0 || n > 65535)
            return false;
        *pnPort = static_cast<std::uint16_t>(n);
        return true;
    }
    return ParsePortText(szValue, pnPort) && *pnPort != 0;
}

ProtocolLogFn g_pfnLog = nullptr;
std::string g_strLastProblem; // said already, until it changes

} // namespace

bool FindLocalSimulator(ProtocolEndpoint* pEndpoint) {
    static const EndpointProbes kProbes = {ReadConfigBesideProgram, PipeExists, RegistryPort,
                                           &kPipeTransport};
    FoundEndpoint found = FindSimulatorEndpoint(kProbes);
    if (found.strProblem != g_strLastProblem) {
        g_strLastProblem = found.strProblem;
        if (!found.strProblem.empty() && g_pfnLog != nullptr)
            g_pfnLog((std::string(kClientConfigFile) + " beside the program: " + found.strProblem +
                      "; not used")
                         .c_str());
    }
    if (found.source == EndpointSource::None)
        return false;
    *pEndpoint = found.endpoint;
    return true;
}

void LocalSimulatorSetLog(ProtocolLogFn pfnLog) {
    g_pfnLog = pfnLog;
    g_strLastProblem.clear();
}
