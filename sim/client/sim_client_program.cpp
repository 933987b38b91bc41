#include "sim/client/sim_client_program.h"

namespace {

const SimClientBackend* const* g_ppBackends = nullptr;
std::size_t g_nBackends = 0;
// The backend of the session opened last; it serves every call but the open.
const SimClientBackend* g_pSession = nullptr;
SimArrivalHandler g_pfnArrival = nullptr;

} // namespace

void SimClientUseBackends(const SimClientBackend* const* ppBackends, std::size_t nCount) {
    g_ppBackends = ppBackends;
    g_nBackends = nCount;
    g_pSession = nullptr;
}

const char* SimClientVia() {
    // Before any session, the way the program will try first: a page can tell the pilot
    // where to look even while no simulator has answered yet.
    if (g_pSession != nullptr)
        return g_pSession->pfnVia();
    return g_nBackends > 0 ? g_ppBackends[0]->pfnVia() : "";
}

void SimClientSetArrivalHandler(SimArrivalHandler pfnHandler) {
    g_pfnArrival = pfnHandler;
}

void SimClientNotifyArrival() {
    if (g_pfnArrival != nullptr)
        g_pfnArrival();
}

SimResult SimClientOpen(SimHandle* phSession, const char* szName, void* hWnd,
                        std::uint32_t nUserEvent, void* hEvent, std::uint32_t nConfigIndex) {
    SimResult r = kSimNoLibrary;
    for (std::size_t i = 0; i < g_nBackends && SimFoundNothing(r); ++i) {
        r = g_ppBackends[i]->pfnOpen(phSession, szName, hWnd, nUserEvent, hEvent, nConfigIndex);
        if (SimSucceeded(r))
            g_pSession = g_ppBackends[i];
    }
    return r;
}

#define CORVANEL_PROGRAM_FORWARD(Name, Exported, Params, Args)                                     \
    SimResult SimClient##Name Params {                                                             \
        return g_pSession != nullptr ? g_pSession->pfn##Name Args : kSimNoLibrary;                 \
    }
CORVANEL_SIM_CLIENT_SESSION_CALLS(CORVANEL_PROGRAM_FORWARD)
#undef CORVANEL_PROGRAM_FORWARD
