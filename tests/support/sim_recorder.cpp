#include "tests/support/sim_recorder.h"

#include <algorithm>

#include "sim/sim_client.h"

namespace {
std::vector<SimCall> g_vecCalls;
int g_nFailOpens = 0;
int g_nFailTransmits = 0;
int g_nSkipTransmits = 0;
int g_nTransmitCount = 0;          // transmits since the last Reset
std::vector<int> g_vecFailAtCount; // values of g_nTransmitCount whose transmit fails
std::uintptr_t g_nNextHandle = 0x1000;
constexpr SimResult kFail = -1;
} // namespace

void SimRecorder::Reset() {
    g_vecCalls.clear();
    g_nFailOpens = 0;
    g_nFailTransmits = 0;
    g_nSkipTransmits = 0;
    g_nTransmitCount = 0;
    g_vecFailAtCount.clear();
}

const std::vector<SimCall>& SimRecorder::Calls() {
    return g_vecCalls;
}
void SimRecorder::FailOpens(int n) {
    g_nFailOpens = n;
}
void SimRecorder::FailTransmits(int n, int nSkip) {
    g_nFailTransmits = n;
    g_nSkipTransmits = nSkip;
}

void SimRecorder::FailTransmitAt(int n) {
    g_vecFailAtCount.push_back(g_nTransmitCount + n);
}

std::vector<SimCall> SimRecorder::CallsOf(SimCall::Kind kind) {
    std::vector<SimCall> v;
    for (const SimCall& c : g_vecCalls)
        if (c.kind == kind)
            v.push_back(c);
    return v;
}

SimResult SimClientOpen(SimHandle* phSimConnect, const char* szName, void* hWnd,
                        std::uint32_t nUserEventWin32, void* hEventHandle,
                        std::uint32_t nConfigIndex) {
    SimCall c;
    c.kind = SimCall::Open;
    c.strName = szName;
    c.bOpenArgsZero =
        hWnd == nullptr && nUserEventWin32 == 0 && hEventHandle == nullptr && nConfigIndex == 0;
    if (g_nFailOpens > 0) {
        --g_nFailOpens;
        c.bSucceeded = false;
        g_vecCalls.push_back(c);
        return kFail;
    }
    c.nHandle = ++g_nNextHandle;
    *phSimConnect = reinterpret_cast<SimHandle>(c.nHandle);
    g_vecCalls.push_back(c);
    return 0;
}

SimResult SimClientMapEvent(SimHandle h, std::uint32_t nEventId, const char* szEventName) {
    SimCall c;
    c.kind = SimCall::Map;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    c.nEventId = nEventId;
    c.strName = szEventName;
    g_vecCalls.push_back(c);
    return 0;
}

SimResult SimClientTransmitEvent(SimHandle h, std::uint32_t nObjectId, std::uint32_t nEventId,
                                 std::uint32_t nData, std::uint32_t nGroupId,
                                 std::uint32_t nFlags) {
    SimCall c;
    c.kind = SimCall::Transmit;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    c.nObjectId = nObjectId;
    c.nEventId = nEventId;
    c.nData = nData;
    c.nGroupId = nGroupId;
    c.nFlags = nFlags;
    ++g_nTransmitCount;
    if (std::find(g_vecFailAtCount.begin(), g_vecFailAtCount.end(), g_nTransmitCount) !=
        g_vecFailAtCount.end()) {
        c.bSucceeded = false;
    } else if (g_nSkipTransmits > 0) {
        --g_nSkipTransmits;
    } else if (g_nFailTransmits > 0) {
        --g_nFailTransmits;
        c.bSucceeded = false;
    }
    g_vecCalls.push_back(c);
    return c.bSucceeded ? 0 : kFail;
}

SimResult SimClientClose(SimHandle h) {
    SimCall c;
    c.kind = SimCall::Close;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    g_vecCalls.push_back(c);
    return 0;
}
