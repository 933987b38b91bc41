// The built-in simulator stand-in of the Linux program (see sim_standin.h).
#include <cstdarg>
#include <cstdio>

#include "sim/key_table.h"
#include "sim/sim_client.h"
#include "sim/sim_limits.h"
#include "sim/sim_standin.h"

namespace {
bool g_bQuiet = false;
SimStandInPrinter g_pfnPrint = nullptr;
int g_nSession = 0; // the handle is the session's number; 0 never names one

[[gnu::format(printf, 1, 2)]] void PrintLine(const char* szFormat, ...) {
    if (g_bQuiet || !g_pfnPrint)
        return;
    char szLine[kStandInLineSize];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szLine, sizeof szLine, szFormat, args);
    va_end(args);
    g_pfnPrint(szLine);
}
} // namespace

void SimStandInSetPrinter(SimStandInPrinter pfnPrint) {
    g_pfnPrint = pfnPrint;
}

void SimStandInSetQuiet(bool bQuiet) {
    g_bQuiet = bQuiet;
}

SimResult SimClientOpen(SimHandle* phSimConnect, const char* szName, void*, std::uint32_t, void*,
                        std::uint32_t) {
    *phSimConnect = reinterpret_cast<SimHandle>(static_cast<std::intptr_t>(++g_nSession));
    PrintLine("Simulator: open \"%s\"", szName);
    return 0;
}

SimResult SimClientMapEvent(SimHandle, std::uint32_t nEventId, const char* szEventName) {
    PrintLine("Simulator: map %u to %s", nEventId, szEventName);
    return 0;
}

SimResult SimClientTransmitEvent(SimHandle, std::uint32_t, std::uint32_t nEventId,
                                 std::uint32_t nData, std::uint32_t, std::uint32_t) {
    const char* szKey = KeyTable::NameOf(static_cast<int>(nEventId));
    const char* szWhat = nData == kMousePress ? "press" : nData == kMouseRelease ? "release" : "?";
    PrintLine("Simulator: transmit %s #%d %s", szKey ? szKey : "?",
              kEventBase + static_cast<int>(nEventId), szWhat);
    return 0;
}

SimResult SimClientClose(SimHandle) {
    PrintLine("Simulator: close");
    return 0;
}
