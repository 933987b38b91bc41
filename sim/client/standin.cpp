// The built-in simulator stand-in of the Linux program (see standin.h).
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/socket_events.h"
#include "sim/cdu_lights.h"
#include "sim/cdu_limits.h"
#include "sim/cdu_screen.h"
#include "sim/client/protocol_facts.h"
#include "sim/client/protocol_wire.h"
#include "sim/client/sim_client_program.h"
#include "sim/client/standin.h"
#include "sim/key_table.h"
#include "sim/sim_limits.h"

namespace {

constexpr SimResult kFail = -1;

// The area names the stand-in publishes its CDUs under: the newer add-on's only.
constexpr const char* kStandInAreas[] = {"PMDG_NG3_CDU_0", "PMDG_NG3_CDU_1"};
constexpr const char* kStandInTitles[] = {"STAND-IN CDU L", "STAND-IN CDU R"};
constexpr const char* kStandInSubtitle = "BUILT-IN SIMULATOR";
// The library's version word in a message header; the link does not read it.
constexpr std::uint32_t kMessageVersion = 4;
constexpr int kTitleRow = 0;
constexpr int kSubtitleRow = 1;
constexpr int kScratchpadRow = kCduRows - 1;

bool g_bQuiet = false;
bool g_bAbsent = false;
SimStandInPrinter g_pfnPrint = nullptr;
int g_nSession = 0; // the handle is the session's number; 0 never names one

// One simulated CDU; it keeps its screen and lights from session to session, as the aircraft
// would.
struct StandInCdu {
    std::string strTitle;
    std::string strScratchpad;
    CduLights lights;
};
std::array<StandInCdu, 2> g_arrCdus = {{{kStandInTitles[0], {}, {}}, {kStandInTitles[1], {}, {}}}};

// Where the stand-in publishes the lights: the data area of the 737 it plays, as the link
// asks for it when the open answer names the stand-in.
LightArea StandInLightArea() {
    return LightAreasFor(SimulatorKind::StandIn).front();
}

struct Request {
    bool bActive = false;
    std::uint32_t nRequestId = 0;
    std::uint32_t nDefineId = 0;
    bool bChanged = false;             // the CDU changed since its screen was last handed out
    std::vector<std::uint8_t> vecSent; // the screen last handed out ("only when changed")
};

// One entry of a client data definition: which bytes of an area it reads.
struct Entry {
    std::uint32_t nOffset = 0;
    std::uint32_t nSize = 0;
};

// What one session has been told and has waiting.
struct Session {
    std::map<std::uint32_t, std::string> mapAreas;  // our data id -> area name
    std::map<std::uint32_t, std::string> mapEvents; // client event id -> "#70188"
    std::map<std::uint32_t, Entry> mapDefinitions;  // define id -> its (last) entry
    std::array<Request, 2> arrRequests;             // per CDU
    Request lightsRequest;                          // the lights' data area
    // Messages other than screens, waiting. A CDU's screen is made only when it is taken,
    // so however fast the keys come, each CDU has at most one screen waiting: its newest.
    std::deque<std::vector<std::uint8_t>> dqMessages;
    std::vector<std::uint8_t> vecHandedOut; // the message last handed out, kept valid
};
Session g_session;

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

void PutText(std::vector<std::uint8_t>& vecScreen, int nRow, int nColumn, const std::string& str,
             CduColor eColor, std::uint8_t nFlags) {
    for (std::size_t i = 0; i < str.size() && nColumn + static_cast<int>(i) < kCduColumns; ++i) {
        std::size_t nCell =
            (static_cast<std::size_t>(nColumn) + i) * kCduRows + static_cast<std::size_t>(nRow);
        std::uint8_t* pCell = &vecScreen[nCell * kCduCellBytes];
        pCell[0] = static_cast<std::uint8_t>(str[i]);
        pCell[1] = static_cast<std::uint8_t>(eColor);
        pCell[2] = nFlags;
    }
}

int Centred(const std::string& str) {
    int n = static_cast<int>(str.size());
    return n >= kCduColumns ? 0 : (kCduColumns - n) / 2;
}

// The CDU's screen as the add-on publishes it: cells column by column, then "powered".
std::vector<std::uint8_t> EncodeScreen(const StandInCdu& cdu) {
    std::vector<std::uint8_t> v(kCduScreenBytes, 0);
    for (std::size_t nCell = 0; nCell < static_cast<std::size_t>(kCduColumns) * kCduRows; ++nCell)
        v[nCell * kCduCellBytes] = ' ';
    PutText(v, kTitleRow, Centred(cdu.strTitle), cdu.strTitle, CduColor::White, 0);
    PutText(v, kSubtitleRow, Centred(kStandInSubtitle), kStandInSubtitle, CduColor::Cyan,
            kCduFlagSmall);
    PutText(v, kScratchpadRow, 0, cdu.strScratchpad, CduColor::White, 0);
    v[kCduScreenBytes - 1] = 1;
    return v;
}

// The stand-in's wake-up, as the event handle is for the simulator's library: a socket pair,
// one end watched by the loop, the other written one byte when a message waits. The loop's
// event announces the arrival (sim_client_program.h), so the link is never entered from
// inside one of its own calls; messages made while an announcement is under way wait for
// it. Without the pair the link takes the messages on its tick.
SocketHandle g_sockWakeHeard = kInvalidSocket;
SocketHandle g_sockWakeSent = kInvalidSocket;
bool g_bWakeUnder = false;

void OnWake(SocketHandle s, SocketEvent, int) {
    char buf[16];
    while (recv(s, buf, sizeof buf, 0) > 0) {
    }
    g_bWakeUnder = false;
    SimClientNotifyArrival();
}

void StartWakeUp() {
    if (g_sockWakeHeard != kInvalidSocket)
        return;
    int arrPair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, arrPair) != 0)
        return;
    int nError = 0;
    if (!WatchSocket(arrPair[0], false, OnWake, &nError) ||
        fcntl(arrPair[1], F_SETFL, O_NONBLOCK) != 0) {
        UnwatchSocket(arrPair[0]);
        CloseSocket(arrPair[0]);
        CloseSocket(arrPair[1]);
        return;
    }
    g_sockWakeHeard = arrPair[0];
    g_sockWakeSent = arrPair[1];
}

void WakeUp() {
    if (g_bWakeUnder || g_sockWakeSent == kInvalidSocket)
        return;
    char ch = 1;
    g_bWakeUnder = send(g_sockWakeSent, &ch, 1, kSendFlags) == 1;
}

// Marks a request's data to be handed out (when it has changed) at the next take.
void Publish(Request& r) {
    r.bChanged = r.bActive;
    if (r.bActive)
        WakeUp();
}
void Publish(std::size_t nSide) {
    Publish(g_session.arrRequests[nSide]);
    Publish(g_session.lightsRequest);
}

// The client data message for request r holding vecData (in whole words, as the simulator
// hands client data over), when vecData differs from what r last handed out; false when
// nothing is to be handed out.
bool TakeData(Request& r, const std::vector<std::uint8_t>& vecData, std::vector<std::uint8_t>& v) {
    r.bChanged = false;
    if (vecData == r.vecSent)
        return false;
    r.vecSent = vecData;
    std::size_t nPadded = (vecData.size() + 3) / 4 * 4;
    v.clear();
    AppendWireWord(v, static_cast<std::uint32_t>(kClientDataDataAt + nPadded));
    AppendWireWord(v, kMessageVersion);
    AppendWireWord(v, kMessageClientData);
    // request id, object id, define id, flags, entry number, out of, define count
    for (std::uint32_t n : {r.nRequestId, kUserObject, r.nDefineId, 0u, 1u, 1u, 1u})
        AppendWireWord(v, n);
    v.insert(v.end(), vecData.begin(), vecData.end());
    v.resize(kClientDataDataAt + nPadded, 0);
    return true;
}

// The message with CDU nSide's screen as it is now, when that differs from the one last
// handed out; false when it does not.
bool TakeScreen(std::size_t nSide, std::vector<std::uint8_t>& v) {
    Request& r = g_session.arrRequests[nSide];
    return r.bChanged && TakeData(r, EncodeScreen(g_arrCdus[nSide]), v);
}

// The message with the lights as they are now, read through the request's definition from
// the data area (zeros around the lights), when that differs from the last; false otherwise.
bool TakeLights(std::vector<std::uint8_t>& v) {
    Request& r = g_session.lightsRequest;
    if (!r.bChanged)
        return false;
    LightArea area = StandInLightArea();
    std::vector<std::uint8_t> vecArea(area.nOffset + kCduLightBytes, 0);
    auto arrBytes = EncodeCduLights({g_arrCdus[0].lights, g_arrCdus[1].lights});
    std::copy(arrBytes.begin(), arrBytes.end(), vecArea.begin() + area.nOffset);
    Entry e = g_session.mapDefinitions[r.nDefineId];
    std::vector<std::uint8_t> vecData(e.nSize, 0);
    for (std::size_t i = 0; i < e.nSize && e.nOffset + i < vecArea.size(); ++i)
        vecData[i] = vecArea[e.nOffset + i];
    return TakeData(r, vecData, v);
}

// What key nKey does to a CDU (standin.h).
void PressKey(StandInCdu& cdu, int nKey) {
    std::string strName = KeyTable::NameOf(nKey);
    char ch = 0;
    if (strName.size() == 1)
        ch = strName[0]; // a letter, a digit or "."
    else if (strName == "SLASH")
        ch = '/';
    else if (strName == "SPACE")
        ch = ' ';
    else if (strName == "PLUS_MINUS")
        ch = '-';
    bool bLineSelect = strName.size() == 2 && (strName[0] == 'L' || strName[0] == 'R') &&
                       strName[1] >= '1' && strName[1] <= '6';
    if (ch != 0) {
        if (cdu.strScratchpad.size() < static_cast<std::size_t>(kCduColumns))
            cdu.strScratchpad.push_back(ch);
        // A full scratchpad is the stand-in's message.
        cdu.lights.bMsg = cdu.strScratchpad.size() == static_cast<std::size_t>(kCduColumns);
    } else if (strName == "CLR") {
        if (!cdu.strScratchpad.empty())
            cdu.strScratchpad.pop_back();
        cdu.lights.bMsg = false;
    } else if (strName == "DEL") {
        cdu.strScratchpad = "DELETE";
    } else {
        // A line select key leaves a change waiting to be executed; EXEC executes it.
        if (bLineSelect)
            cdu.lights.bExec = true;
        else if (strName == "EXEC")
            cdu.lights.bExec = false;
        for (char& c : strName)
            if (c == '_')
                c = ' ';
        cdu.strTitle = strName;
    }
}

// The open answer a simulator sends: the stand-in's name and no version numbers.
void QueueOpenAnswer() {
    std::vector<std::uint8_t> v;
    AppendWireWord(v, kOpenReplyBytes);
    AppendWireWord(v, kMessageVersion);
    AppendWireWord(v, kMessageOpen);
    v.insert(v.end(), kStandInName, kStandInName + std::strlen(kStandInName));
    v.resize(kOpenReplyBytes, 0);
    g_session.dqMessages.push_back(std::move(v));
    WakeUp();
}

SimResult Open(SimHandle* phSession, const char* szName, void*, std::uint32_t, void*,
               std::uint32_t) {
    if (g_bAbsent)
        return kFail;
    StartWakeUp();
    g_session = Session{};
    *phSession = reinterpret_cast<SimHandle>(static_cast<std::intptr_t>(++g_nSession));
    PrintLine("Simulator: open \"%s\"", szName);
    QueueOpenAnswer();
    return 0;
}

SimResult MapEvent(SimHandle, std::uint32_t nEventId, const char* szEventName) {
    if (g_bAbsent)
        return kFail;
    g_session.mapEvents[nEventId] = szEventName;
    PrintLine("Simulator: map %u to %s", nEventId, szEventName);
    return 0;
}

SimResult TransmitEvent(SimHandle, std::uint32_t, std::uint32_t nEventId, std::uint32_t nData,
                        std::uint32_t, std::uint32_t) {
    if (g_bAbsent)
        return kFail;
    // The event the client mapped, "#" and its number, tells the CDU and the key.
    auto it = g_session.mapEvents.find(nEventId);
    const char* szEvent = it != g_session.mapEvents.end() ? it->second.c_str() : "(not mapped)";
    int nNumber = szEvent[0] == '#' ? std::atoi(szEvent + 1) : 0;
    std::size_t nSide = 0;
    int nKey = nNumber - kEventBase;
    if (nNumber > kRightEventBase) {
        nSide = 1;
        nKey = nNumber - kRightEventBase;
    }
    const char* szKey = KeyTable::NameOf(nKey);
    if (nKey < 1 || szKey == nullptr)
        szKey = "?";
    const char* szWhat = nData == kMousePress ? "press" : nData == kMouseRelease ? "release" : "?";
    PrintLine("Simulator: transmit %s %s %s", szKey, szEvent, szWhat);
    if (nData == kMousePress && nKey >= 1 && nKey <= kKeyCount) {
        PressKey(g_arrCdus[nSide], nKey);
        Publish(nSide);
    }
    return 0;
}

SimResult Close(SimHandle) {
    if (g_bAbsent)
        return kFail;
    g_session = Session{};
    PrintLine("Simulator: close");
    return 0;
}

SimResult MapDataName(SimHandle, const char* szName, std::uint32_t nDataId) {
    if (g_bAbsent)
        return kFail;
    g_session.mapAreas[nDataId] = szName;
    PrintLine("Simulator: map data %u to %s", nDataId, szName);
    return 0;
}

SimResult AddToDataDefinition(SimHandle, std::uint32_t nDefineId, std::uint32_t nOffset,
                              std::uint32_t nSizeOrType, float, std::uint32_t) {
    if (g_bAbsent)
        return kFail;
    g_session.mapDefinitions[nDefineId] = Entry{nOffset, nSizeOrType};
    PrintLine("Simulator: define %u as %u bytes at %u", nDefineId, nSizeOrType, nOffset);
    return 0;
}

SimResult RequestData(SimHandle, std::uint32_t nDataId, std::uint32_t nRequestId,
                      std::uint32_t nDefineId, std::uint32_t, std::uint32_t, std::uint32_t,
                      std::uint32_t, std::uint32_t) {
    if (g_bAbsent)
        return kFail;
    auto it = g_session.mapAreas.find(nDataId);
    std::string strArea = it != g_session.mapAreas.end() ? it->second : std::string();
    for (std::size_t nSide = 0; nSide < 2; ++nSide) {
        if (strArea != kStandInAreas[nSide])
            continue;
        Request& r = g_session.arrRequests[nSide];
        r = Request{true, nRequestId, nDefineId, false, {}};
        PrintLine("Simulator: request %u for data %u (%s): published", nRequestId, nDataId,
                  strArea.c_str());
        Publish(nSide); // the area's current contents go out at once
        return 0;
    }
    if (strArea == StandInLightArea().szArea) {
        g_session.lightsRequest = Request{true, nRequestId, nDefineId, false, {}};
        PrintLine("Simulator: request %u for data %u (%s): published", nRequestId, nDataId,
                  strArea.c_str());
        Publish(g_session.lightsRequest);
        return 0;
    }
    // The simulator accepts a request for an area nobody publishes; it just never sends.
    PrintLine("Simulator: request %u for data %u (%s): nothing published", nRequestId, nDataId,
              strArea.c_str());
    return 0;
}

SimResult NextMessage(SimHandle, const std::uint8_t** ppData, std::uint32_t* pnSize) {
    if (g_bAbsent)
        return kFail;
    std::vector<std::uint8_t>& v = g_session.vecHandedOut;
    if (!g_session.dqMessages.empty()) {
        v = std::move(g_session.dqMessages.front());
        g_session.dqMessages.pop_front();
    } else if (!TakeScreen(0, v) && !TakeScreen(1, v) && !TakeLights(v)) {
        return kFail;
    }
    *ppData = v.data();
    *pnSize = static_cast<std::uint32_t>(v.size());
    return 0;
}

} // namespace

const SimClientBackend kStandInBackend = {[] { return "stand-in"; },
                                          CORVANEL_SIM_CLIENT_CALLS(CORVANEL_SIM_CLIENT_ENTRY)};

void SimStandInSetPrinter(SimStandInPrinter pfnPrint) {
    g_pfnPrint = pfnPrint;
}

void SimStandInSetQuiet(bool bQuiet) {
    g_bQuiet = bQuiet;
}

void SimStandInSetAbsent(bool bAbsent) {
    g_bAbsent = bAbsent;
}
