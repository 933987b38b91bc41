// The built-in simulator stand-in of the Linux program (see sim_standin.h).
#include <cstdio>

#include "sim/key_table.h"
#include "sim/sim_client.h"
#include "sim/sim_limits.h"
#include "sim/sim_standin.h"

namespace {
bool g_bQuiet = false;
int g_nSession = 0; // the handle is the session's number; 0 never names one
} // namespace

void SimStandInSetQuiet(bool bQuiet) {
    g_bQuiet = bQuiet;
}

SimResult SimClientOpen(SimHandle* phSimConnect, const char* szName, void*, std::uint32_t, void*,
                        std::uint32_t) {
    *phSimConnect = reinterpret_cast<SimHandle>(static_cast<std::intptr_t>(++g_nSession));
    if (!g_bQuiet)
        std::printf("Simulator: open \"%s\"\n", szName);
    std::fflush(stdout);
    return 0;
}

SimResult SimClientMapEvent(SimHandle, std::uint32_t nEventId, const char* szEventName) {
    if (!g_bQuiet) {
        std::printf("Simulator: map %u to %s\n", nEventId, szEventName);
        std::fflush(stdout);
    }
    return 0;
}

SimResult SimClientTransmitEvent(SimHandle, std::uint32_t, std::uint32_t nEventId,
                                 std::uint32_t nData, std::uint32_t, std::uint32_t) {
    if (!g_bQuiet) {
        const char* szKey = KeyTable::NameOf(static_cast<int>(nEventId));
        const char* szWhat = nData == kMousePress     ? "press"
                             : nData == kMouseRelease ? "release"
                                                      : "?";
        std::printf("Simulator: transmit %s #%d %s\n", szKey ? szKey : "?",
                    kEventBase + static_cast<int>(nEventId), szWhat);
        std::fflush(stdout);
    }
    return 0;
}

SimResult SimClientClose(SimHandle) {
    if (!g_bQuiet) {
        std::printf("Simulator: close\n");
        std::fflush(stdout);
    }
    return 0;
}
