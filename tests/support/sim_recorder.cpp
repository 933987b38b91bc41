#include "tests/support/sim_recorder.h"

#include <algorithm>
#include <deque>

#include "sim/client/sim_client.h"
#include "sim/client/sim_client_program.h"
#include "tests/support/sim_messages.h"

namespace {
std::vector<SimCall> g_vecCalls;
int g_nFailOpens = 0;
bool g_bNoLibrary = false;
int g_nFailTransmits = 0;
int g_nSkipTransmits = 0;
int g_nTransmitCount = 0;          // transmits since the last Reset
std::vector<int> g_vecFailAtCount; // values of g_nTransmitCount whose transmit fails
std::vector<int> g_vecNotNowAt;    // ... whose transmit answers kSimNotNow
std::uintptr_t g_nNextHandle = 0x1000;
std::deque<std::vector<std::uint8_t>> g_dqMessages;
std::vector<std::uint8_t> g_vecHandedOut; // the message last handed out, kept valid
int g_nEmptyPolls = 0;
const char* g_szVia = "library";
int g_nArrivals = 0;
SimArrivalHandler g_pfnArrival = nullptr;
constexpr SimResult kFail = -1;

} // namespace

void SimRecorder::Reset() {
    g_vecCalls.clear();
    g_nFailOpens = 0;
    g_bNoLibrary = false;
    g_nFailTransmits = 0;
    g_nSkipTransmits = 0;
    g_nTransmitCount = 0;
    g_vecFailAtCount.clear();
    g_vecNotNowAt.clear();
    g_dqMessages.clear();
    g_nEmptyPolls = 0;
    g_szVia = "library";
    g_nArrivals = 0;
}

const std::vector<SimCall>& SimRecorder::Calls() {
    return g_vecCalls;
}
void SimRecorder::FailOpens(int n) {
    g_nFailOpens = n;
}
void SimRecorder::SetNoLibrary(bool bNoLibrary) {
    g_bNoLibrary = bNoLibrary;
}
void SimRecorder::FailTransmits(int n, int nSkip) {
    g_nFailTransmits = n;
    g_nSkipTransmits = nSkip;
}

void SimRecorder::FailTransmitAt(int n) {
    g_vecFailAtCount.push_back(g_nTransmitCount + n);
}

void SimRecorder::NotNowAt(int n) {
    g_vecNotNowAt.push_back(g_nTransmitCount + n);
}

std::vector<SimCall> SimRecorder::CallsOf(SimCall::Kind kind) {
    std::vector<SimCall> v;
    for (const SimCall& c : g_vecCalls)
        if (c.kind == kind)
            v.push_back(c);
    return v;
}

void SimRecorder::QueueMessage(std::vector<std::uint8_t> vecBytes) {
    g_dqMessages.push_back(std::move(vecBytes));
}

void SimRecorder::QueueScreen(const std::string& strArea,
                              const std::vector<std::uint8_t>& vecData) {
    // The newest request for the area the link named strArea, on whichever session.
    std::uint32_t nRequestId = 0;
    std::uint32_t nDefineId = 0;
    for (const SimCall& r : g_vecCalls) {
        if (r.kind != SimCall::RequestData)
            continue;
        for (const SimCall& m : g_vecCalls)
            if (m.kind == SimCall::MapDataName && m.nHandle == r.nHandle &&
                m.nDataId == r.nDataId && m.strName == strArea) {
                nRequestId = r.nRequestId;
                nDefineId = r.nDefineId;
            }
    }
    QueueMessage(SimMessages::ClientData(nRequestId, nDefineId, vecData));
}

void SimRecorder::QueueAreaData(const std::string& strArea,
                                const std::vector<std::uint8_t>& vecArea) {
    const SimCall* pRequest = nullptr;
    for (const SimCall& r : g_vecCalls) {
        if (r.kind != SimCall::RequestData)
            continue;
        for (const SimCall& m : g_vecCalls)
            if (m.kind == SimCall::MapDataName && m.nHandle == r.nHandle &&
                m.nDataId == r.nDataId && m.strName == strArea)
                pRequest = &r;
    }
    std::uint32_t nOffset = 0;
    std::uint32_t nSize = 0;
    for (const SimCall& d : g_vecCalls)
        if (pRequest != nullptr && d.kind == SimCall::AddDefinition &&
            d.nHandle == pRequest->nHandle && d.nDefineId == pRequest->nDefineId) {
            nOffset = d.nOffset;
            nSize = d.nSize;
        }
    std::vector<std::uint8_t> vecData(nSize, 0);
    for (std::size_t i = 0; i < nSize && nOffset + i < vecArea.size(); ++i)
        vecData[i] = vecArea[nOffset + i];
    QueueMessage(SimMessages::ClientData(pRequest ? pRequest->nRequestId : 0,
                                         pRequest ? pRequest->nDefineId : 0, vecData, true));
}

void SimRecorder::QueueOpenAnswer(const std::string& strName, std::uint32_t nMajor) {
    QueueMessage(SimMessages::OpenAnswer(strName, {nMajor}, {}));
}

void SimRecorder::QueueQuit() {
    QueueMessage(SimMessages::Quit());
}

void SimRecorder::QueueException() {
    QueueMessage(SimMessages::Exception(1, 2, 3));
}

std::size_t SimRecorder::Queued() {
    return g_dqMessages.size();
}

int SimRecorder::EmptyPolls() {
    return g_nEmptyPolls;
}

void SimRecorder::SetVia(const char* szVia) {
    g_szVia = szVia;
}

const char* SimClientVia() {
    return g_szVia;
}

int SimRecorder::Arrivals() {
    return g_nArrivals;
}

void SimClientSetArrivalHandler(SimArrivalHandler pfnHandler) {
    g_pfnArrival = pfnHandler;
}

void SimClientNotifyArrival() {
    ++g_nArrivals;
    if (g_pfnArrival != nullptr)
        g_pfnArrival();
}

SimResult SimClientOpen(SimHandle* phSession, const char* szName, void* hWnd,
                        std::uint32_t nUserEvent, void* hEvent, std::uint32_t nConfigIndex) {
    SimCall c;
    c.kind = SimCall::Open;
    c.strName = szName;
    c.bOpenArgsZero = hWnd == nullptr && nUserEvent == 0 && hEvent == nullptr && nConfigIndex == 0;
    if (g_bNoLibrary || g_nFailOpens > 0) {
        if (!g_bNoLibrary)
            --g_nFailOpens;
        c.bSucceeded = false;
        g_vecCalls.push_back(c);
        return g_bNoLibrary ? kSimNoLibrary : kFail;
    }
    c.nHandle = ++g_nNextHandle;
    *phSession = reinterpret_cast<SimHandle>(c.nHandle);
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
    if (std::find(g_vecNotNowAt.begin(), g_vecNotNowAt.end(), g_nTransmitCount) !=
        g_vecNotNowAt.end()) {
        c.bSucceeded = false;
        c.bNotNow = true;
    } else if (std::find(g_vecFailAtCount.begin(), g_vecFailAtCount.end(), g_nTransmitCount) !=
               g_vecFailAtCount.end()) {
        c.bSucceeded = false;
    } else if (g_nSkipTransmits > 0) {
        --g_nSkipTransmits;
    } else if (g_nFailTransmits > 0) {
        --g_nFailTransmits;
        c.bSucceeded = false;
    }
    g_vecCalls.push_back(c);
    return c.bSucceeded ? 0 : c.bNotNow ? kSimNotNow : kFail;
}

SimResult SimClientClose(SimHandle h) {
    SimCall c;
    c.kind = SimCall::Close;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    g_vecCalls.push_back(c);
    return 0;
}

SimResult SimClientMapDataName(SimHandle h, const char* szName, std::uint32_t nDataId) {
    SimCall c;
    c.kind = SimCall::MapDataName;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    c.strName = szName;
    c.nDataId = nDataId;
    g_vecCalls.push_back(c);
    return 0;
}

SimResult SimClientAddToDataDefinition(SimHandle h, std::uint32_t nDefineId, std::uint32_t nOffset,
                                       std::uint32_t nSizeOrType, float fEpsilon,
                                       std::uint32_t nDatumId) {
    SimCall c;
    c.kind = SimCall::AddDefinition;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    c.nDefineId = nDefineId;
    c.nOffset = nOffset;
    c.nSize = nSizeOrType;
    c.fEpsilon = fEpsilon;
    c.nDatumId = nDatumId;
    g_vecCalls.push_back(c);
    return 0;
}

SimResult SimClientRequestData(SimHandle h, std::uint32_t nDataId, std::uint32_t nRequestId,
                               std::uint32_t nDefineId, std::uint32_t nPeriod, std::uint32_t nFlags,
                               std::uint32_t nOrigin, std::uint32_t nInterval,
                               std::uint32_t nLimit) {
    SimCall c;
    c.kind = SimCall::RequestData;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    c.nDataId = nDataId;
    c.nRequestId = nRequestId;
    c.nDefineId = nDefineId;
    c.nPeriod = nPeriod;
    c.nFlags = nFlags;
    c.nOrigin = nOrigin;
    c.nInterval = nInterval;
    c.nLimit = nLimit;
    g_vecCalls.push_back(c);
    return 0;
}

SimResult SimClientNextMessage(SimHandle h, const std::uint8_t** ppData, std::uint32_t* pnSize) {
    if (g_dqMessages.empty()) {
        ++g_nEmptyPolls;
        return kFail;
    }
    g_vecHandedOut = std::move(g_dqMessages.front());
    g_dqMessages.pop_front();
    SimCall c;
    c.kind = SimCall::NextMessage;
    c.nHandle = reinterpret_cast<std::uintptr_t>(h);
    c.nSize = static_cast<std::uint32_t>(g_vecHandedOut.size());
    g_vecCalls.push_back(c);
    *ppData = g_vecHandedOut.data();
    *pnSize = c.nSize;
    return 0;
}
