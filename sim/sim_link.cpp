#include "sim/sim_link.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <vector>

#include "platform/steady_clock.h"
#include "sim/client/protocol_facts.h"
#include "sim/client/protocol_wire.h"
#include "sim/link_report.h"
#include "sim/sim_limits.h"

namespace {

struct ScreenArea {
    const char* szName;
    CduSide side;
};

// The names the add-on publishes its CDU screens under: "NG3" on the newer versions of the
// aircraft, "NGX" (less certain) on the older one. Both are asked for on each side; the one
// that sends is the screen. Area i is our data area kFirstDataId + i and request
// kFirstRequestId + i.
constexpr ScreenArea kScreenAreas[] = {
    {"PMDG_NG3_CDU_0", CduSide::Left},
    {"PMDG_NG3_CDU_1", CduSide::Right},
    {"PMDG_NGX_CDU_0", CduSide::Left},
    {"PMDG_NGX_CDU_1", CduSide::Right},
};
constexpr std::uint32_t kAreaCount = sizeof(kScreenAreas) / sizeof(kScreenAreas[0]);

std::size_t IndexOf(CduSide side) {
    return side == CduSide::Left ? 0 : 1;
}

} // namespace

SimHandle SimLink::m_hSession = nullptr;
bool SimLink::m_bConnected = false;
bool SimLink::m_bAnswered = false;
std::int64_t SimLink::m_nAnsweredMs = 0;
bool SimLink::m_bNoLibrary = false;
bool SimLink::m_bRightMapped = false;
bool SimLink::m_bLightsAsked = false;
std::uint32_t SimLink::m_nLightAreas = 0;
std::int64_t SimLink::m_nKeyOpenMs = INT64_MIN;
std::int64_t SimLink::m_nTimerOpenMs = INT64_MIN;
int SimLink::m_nRetryMs = kFirstReopenMs;
bool SimLink::m_bFlapping = false;
std::array<SimLink::SideLink, 2> SimLink::m_arrSides;
SimulatorIdentity SimLink::m_simulator;
std::string SimLink::m_via;
SimulatorKind SimLink::m_eKind = SimulatorKind::Unknown;
std::string SimLink::m_strShown;
std::array<LinkState, 2> SimLink::m_arrShownStates{};
SimLink::ClockFn SimLink::m_pfnNowMs = SteadyNowMs;

void SimLink::SetClock(ClockFn pfnNowMs) {
    m_pfnNowMs = pfnNowMs != nullptr ? pfnNowMs : SteadyNowMs;
}

std::int64_t SimLink::NowMs() {
    return m_pfnNowMs();
}

void SimLink::Open() {
    TryOpen();
    Update(true);
}

void SimLink::TryOpen() {
    if (m_bConnected)
        return;
    SimHandle h = nullptr;
    SimResult r = SimClientOpen(&h, kClientName, nullptr, 0, nullptr, 0);
    if (!SimSucceeded(r)) {
        m_bNoLibrary = r == kSimNoLibrary;
        ScheduleReopen(false);
        return;
    }
    m_bNoLibrary = false;
    m_hSession = h;
    m_bConnected = true;
    m_bAnswered = false;
    m_bRightMapped = false;
    m_bLightsAsked = false;
    m_nLightAreas = 0;
    MapEvents(kEventBase, kLeftClientEventBase);
    RequestScreens();
}

void SimLink::ScheduleReopen(bool bSettled) {
    if (bSettled)
        m_nRetryMs = kFirstReopenMs;
    m_nKeyOpenMs = NowMs() + m_nRetryMs;
    m_nTimerOpenMs = m_nKeyOpenMs;
    m_nRetryMs = std::min(m_nRetryMs * 2, kReopenMs);
}

bool SimLink::IsSettled(std::int64_t nNowMs) {
    return m_bConnected && m_bAnswered && nNowMs - m_nAnsweredMs >= kSettledSessionMs;
}

void SimLink::MapEvents(int nEventBase, std::uint32_t nClientEventBase) {
    // Every mapping is attempted; the library reports a refused one only as an exception
    // message, which tells nothing a key's own transmit would not.
    char szEvent[kEventNameSize];
    for (int n = 1; n <= kKeyCount; ++n) {
        std::snprintf(szEvent, sizeof szEvent, "#%05d", nEventBase + n);
        SimClientMapEvent(m_hSession, nClientEventBase + static_cast<std::uint32_t>(n), szEvent);
    }
}

void SimLink::RequestScreens() {
    // A refusal here shows only as a screen that does not come: the side becomes no-screen.
    for (std::uint32_t i = 0; i < kAreaCount; ++i)
        SimClientMapDataName(m_hSession, kScreenAreas[i].szName, kFirstDataId + i);
    SimClientAddToDataDefinition(m_hSession, kScreenDefineId, 0,
                                 static_cast<std::uint32_t>(kCduScreenBytes), 0.0f,
                                 kSimUnusedDatum);
    for (std::uint32_t i = 0; i < kAreaCount; ++i)
        SimClientRequestData(m_hSession, kFirstDataId + i, kFirstRequestId + i, kScreenDefineId,
                             kPeriodOnSet, kRequestFlagChanged, 0, 0, 0);
}

void SimLink::RequestLights() {
    // Asked for once, after the first open answer: a simulator the link cannot tell gets no
    // request, and its lights stay out. A refusal shows only as lights that do not come.
    m_bLightsAsked = true;
    std::vector<LightArea> vecAreas = LightAreasFor(m_eKind);
    m_nLightAreas =
        static_cast<std::uint32_t>(std::min<std::size_t>(vecAreas.size(), kMaxLightAreas));
    for (std::uint32_t i = 0; i < m_nLightAreas; ++i) {
        SimClientMapDataName(m_hSession, vecAreas[i].szArea, kFirstLightsDataId + i);
        SimClientAddToDataDefinition(m_hSession, kFirstLightsDefineId + i, vecAreas[i].nOffset,
                                     static_cast<std::uint32_t>(kCduLightBytes), 0.0f,
                                     kSimUnusedDatum);
        SimClientRequestData(m_hSession, kFirstLightsDataId + i, kFirstLightsRequestId + i,
                             kFirstLightsDefineId + i, kPeriodOnSet, kRequestFlagChanged, 0, 0, 0);
    }
}

KeyOutcome SimLink::SendKey(int n) {
    return SendKey(CduSide::Left, n);
}

KeyOutcome SimLink::SendKey(CduSide side, int n) {
    if (n < 1 || n > kKeyCount)
        return KeyOutcome::NotAKey;
    KeyOutcome outcome = SendEvent(side, n);
    Update(true);
    return outcome;
}

KeyOutcome SimLink::NoSession() {
    return m_bNoLibrary ? KeyOutcome::NoLibrary : KeyOutcome::NotRunning;
}

KeyOutcome SimLink::SendEvent(CduSide side, int n) {
    if (!m_bConnected && NowMs() >= m_nKeyOpenMs)
        TryOpen();
    if (!m_bConnected)
        return NoSession();
    // A session that refuses a transmit is gone, most often because the simulator was
    // restarted since it was opened. The key gets one new session at most, and on it only
    // what has not gone out yet: the whole key when the press failed, the release alone when
    // the press went out (a second press would press the key twice). A press that fails on
    // the new session too is lost, and the next key starts over.
    bool bReopened = false;
    auto Reopen = [&bReopened]() {
        if (bReopened)
            return false;
        bReopened = true;
        TryOpen();
        return m_bConnected;
    };
    for (;;) {
        SimResult r = TransmitOne(side, n, kMousePress);
        if (SimSucceeded(r))
            break;
        if (r == kSimNotNow)
            return m_bAnswered ? KeyOutcome::NotTaking : KeyOutcome::Connecting;
        if (!Reopen())
            return NoSession();
    }
    for (;;) {
        SimResult r = TransmitOne(side, n, kMouseRelease);
        if (SimSucceeded(r) || r == kSimNotNow || !Reopen())
            break;
    }
    return KeyOutcome::Pressed; // the press went out: the key was pressed
}

SimResult SimLink::TransmitOne(CduSide side, int n, std::uint32_t nData) {
    std::uint32_t nBase = kLeftClientEventBase;
    if (side == CduSide::Right) {
        if (!m_bRightMapped) {
            MapEvents(kRightEventBase, kRightClientEventBase);
            m_bRightMapped = true;
        }
        nBase = kRightClientEventBase;
    }
    SimResult r =
        SimClientTransmitEvent(m_hSession, kUserObject, nBase + static_cast<std::uint32_t>(n),
                               nData, kPriorityHighest, kGroupIsPriority);
    if (!SimSucceeded(r) && r != kSimNotNow)
        EndSession();
    return r;
}

void SimLink::Close() {
    if (m_bConnected)
        EndSession();
    m_nRetryMs = kFirstReopenMs;
    m_bFlapping = false;
    m_nKeyOpenMs = INT64_MIN;
    m_nTimerOpenMs = NowMs() + kReopenMs;
    Update(false);
    // Whatever comes after a close (a new start, the next test) is shown afresh.
    m_strShown.clear();
}

void SimLink::EndSession() {
    // A session the simulator never answered is a failed attempt; one that went again at once
    // is hardly better.
    bool bSettled = IsSettled(NowMs());
    m_bFlapping = m_bAnswered && !bSettled;
    SimClientClose(m_hSession);
    m_hSession = nullptr;
    m_bConnected = false;
    m_bAnswered = false;
    m_bRightMapped = false;
    m_bLightsAsked = false;
    m_nLightAreas = 0;
    ScheduleReopen(bSettled);
    for (SideLink& s : m_arrSides) {
        s.m_bHasScreen = false;
        s.m_strBytes.clear();
        s.m_screen = CduScreen{};
        s.m_bArrived = false;
    }
    SetLights({});
    SetSimulator({});
}

void SimLink::OnTick() {
    if (!m_bConnected && NowMs() >= m_nTimerOpenMs)
        TryOpen();
    if (m_bConnected)
        TakeMessages();
    Update(true);
}

void SimLink::TakeArrivals() {
    if (m_bConnected)
        TakeMessages();
    Update(true);
}

void SimLink::TakeMessages() {
    std::int64_t nStartMs = NowMs();
    while (m_bConnected) {
        const std::uint8_t* p = nullptr;
        std::uint32_t nSize = 0;
        if (!SimSucceeded(SimClientNextMessage(m_hSession, &p, &nSize)) || p == nullptr)
            break;
        TakeMessage(p, nSize);
        if (NowMs() - nStartMs >= kTakeMessagesMs)
            break;
    }
    // Screens that a newer one of the same side replaced meanwhile were never decoded.
    for (std::size_t i = 0; i < m_arrSides.size(); ++i) {
        SideLink& s = m_arrSides[i];
        if (s.m_bArrived && m_bConnected)
            TakeScreen(i == 0 ? CduSide::Left : CduSide::Right,
                       reinterpret_cast<const std::uint8_t*>(s.m_strArrived.data()),
                       static_cast<std::uint32_t>(s.m_strArrived.size()));
        s.m_bArrived = false;
    }
}

void SimLink::TakeMessage(const std::uint8_t* p, std::uint32_t nSize) {
    // The decoders read neither past the size handed over nor past the message's own size.
    switch (ReadHeader(p, nSize).nKind) {
    case kMessageQuit:
        if (IsQuit(p, nSize))
            EndSession();
        break;
    case kMessageOpen: {
        OpenReply reply = DecodeOpenReply(p, nSize);
        if (reply.outcome != DecodeOutcome::Ok)
            return;
        SimulatorIdentity simulator;
        simulator.strName = SimulatorNameUtf8(reply.strApplication);
        std::copy(std::begin(reply.arrApplicationVersion), std::end(reply.arrApplicationVersion),
                  simulator.arrVersion.begin());
        std::copy(std::begin(reply.arrLibraryVersion), std::end(reply.arrLibraryVersion),
                  simulator.arrLibraryVersion.begin());
        SetSimulator(std::move(simulator));
        Answered();
        if (!m_bLightsAsked)
            RequestLights();
        break;
    }
    case kMessageClientData: {
        ClientDataReply data = DecodeClientData(p, nSize);
        if (data.outcome != DecodeOutcome::Ok)
            return;
        Answered();
        if (data.nRequestId - kFirstLightsRequestId < m_nLightAreas) {
            TakeLights(data.pData, static_cast<std::uint32_t>(data.nDataSize));
            return;
        }
        std::uint32_t nArea = data.nRequestId - kFirstRequestId;
        if (nArea >= kAreaCount)
            return;
        // Kept as it came, to be decoded once no newer screen of its side is waiting.
        SideLink& s = m_arrSides[IndexOf(kScreenAreas[nArea].side)];
        s.m_strArrived.assign(reinterpret_cast<const char*>(data.pData), data.nDataSize);
        s.m_bArrived = true;
        break;
    }
    default:
        // Exceptions name a call the simulator refused (a mapping of an event the aircraft
        // does not have, say); what matters shows anyway, as a failed transmit or a screen
        // that does not come. Other kinds are not ours.
        break;
    }
}

void SimLink::TakeScreen(CduSide side, const std::uint8_t* pData, std::uint32_t nSize) {
    CduDecodeResult decoded = DecodeCduScreen(pData, nSize);
    if (decoded.outcome != CduDecodeOutcome::Ok)
        return;
    SideLink& s = m_arrSides[IndexOf(side)];
    std::string_view bytes(reinterpret_cast<const char*>(pData), kCduScreenBytes);
    if (s.m_bHasScreen && s.m_strBytes == bytes)
        return;
    s.m_strBytes.assign(bytes);
    s.m_screen = decoded.screen;
    s.m_bHasScreen = true;
    ++s.m_nSeq;
}

void SimLink::TakeLights(const std::uint8_t* pData, std::uint32_t nSize) {
    // Bytes that are not lights mean the area is laid out otherwise than the link takes it:
    // no light is shown rather than a wrong one, until an area that is lights comes.
    LightsDecodeResult r = DecodeCduLights(pData, nSize);
    if (r.outcome == LightsOutcome::TooShort)
        return;
    SetLights(r.arrLights);
}

void SimLink::SetLights(const std::array<CduLights, 2>& arrLights) {
    for (std::size_t i = 0; i < m_arrSides.size(); ++i) {
        SideLink& s = m_arrSides[i];
        if (s.m_lights == arrLights[i])
            continue;
        s.m_lights = arrLights[i];
        ++s.m_nSeq;
    }
}

void SimLink::SetSimulator(SimulatorIdentity simulator) {
    if (simulator.strName != m_simulator.strName)
        for (SideLink& s : m_arrSides)
            ++s.m_nSeq;
    m_simulator = std::move(simulator);
    m_eKind = m_simulator.strName.empty()
                  ? SimulatorKind::Unknown
                  : RecogniseSimulator(m_simulator.strName, m_simulator.arrVersion[0]);
}

void SimLink::Answered() {
    if (m_bAnswered)
        return;
    m_bAnswered = true;
    m_nAnsweredMs = NowMs();
}

const char* SimLink::Via() {
    return m_bConnected ? SimClientVia() : "";
}

void SimLink::Update(bool bReport) {
    // Every key comes here: the clock is read only while a side waits for its screen, or a
    // session has to show it settles.
    std::int64_t nNow = 0;
    bool bHaveNow = false;
    auto Now = [&nNow, &bHaveNow]() {
        if (!bHaveNow)
            nNow = NowMs();
        bHaveNow = true;
        return nNow;
    };
    // The way to the simulator shows in what the pages read: its change is a change of both.
    if (const char* szVia = SimClientVia(); m_via != szVia) {
        m_via = szVia;
        for (SideLink& s : m_arrSides)
            ++s.m_nSeq;
    }
    if (m_bFlapping && IsSettled(Now()))
        m_bFlapping = false;
    bool bAnyScreen = false;
    for (SideLink& s : m_arrSides) {
        LinkState eState;
        if (!m_bConnected)
            eState = m_bNoLibrary ? LinkState::NoLibrary : LinkState::NotRunning;
        else if (!m_bAnswered)
            eState = LinkState::NotRunning;
        else if (s.m_bHasScreen || Now() - m_nAnsweredMs < kScreenWaitMs)
            eState = LinkState::Connected;
        else
            eState = LinkState::NoScreen;
        bAnyScreen = bAnyScreen || s.m_bHasScreen;
        if (eState != s.m_eState) {
            s.m_eState = eState;
            ++s.m_nSeq;
        }
    }
    // The user is told nothing while the simulator has not answered the open yet (the next word
    // is, in a moment, "connected" or "not-running"), nor that a simulator which answered and
    // went again at once is there, until a session of it settles or a screen comes.
    bool bWaiting = m_bConnected && (!m_bAnswered || (m_bFlapping && !bAnyScreen));
    if (!bReport || bWaiting)
        return;
    // The text is made only when a state has changed since it was shown.
    std::array<LinkState, 2> arrStates = {m_arrSides[0].m_eState, m_arrSides[1].m_eState};
    if (!m_strShown.empty() && arrStates == m_arrShownStates)
        return;
    m_arrShownStates = arrStates;
    m_strShown =
        std::string("L ") + LinkStateName(arrStates[0]) + ", R " + LinkStateName(arrStates[1]);
    ShowLinkState(m_strShown.c_str());
}

const char* LinkStateName(LinkState state) {
    switch (state) {
    case LinkState::NoLibrary:
        return "no-library";
    case LinkState::NotRunning:
        return "not-running";
    case LinkState::Connected:
        return "connected";
    case LinkState::NoScreen:
        return "no-screen";
    }
    return "not-running";
}

LinkState SimLink::State(CduSide side) {
    return m_arrSides[IndexOf(side)].m_eState;
}

std::uint64_t SimLink::Seq(CduSide side) {
    return m_arrSides[IndexOf(side)].m_nSeq;
}

const CduLights& SimLink::Lights(CduSide side) {
    return m_arrSides[IndexOf(side)].m_lights;
}

const CduScreen* SimLink::Screen(CduSide side) {
    const SideLink& s = m_arrSides[IndexOf(side)];
    return s.m_bHasScreen ? &s.m_screen : nullptr;
}
