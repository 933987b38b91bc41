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

#include "sim/cdu_limits.h"
#include "sim/cdu_screen.h"
#include "sim/client/protocol_facts.h"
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
// The name its open answer gives, as a simulator gives its own.
constexpr const char* kStandInName = "Corvanel stand-in";
// The library's version word in a message header; the link does not read it.
constexpr std::uint32_t kMessageVersion = 4;
// The simulator hands client data over in whole words.
constexpr std::size_t kPaddedScreenBytes = (kCduScreenBytes + 3) / 4 * 4;
constexpr int kTitleRow = 0;
constexpr int kSubtitleRow = 1;
constexpr int kScratchpadRow = kCduRows - 1;

bool g_bQuiet = false;
bool g_bAbsent = false;
SimStandInPrinter g_pfnPrint = nullptr;
int g_nSession = 0; // the handle is the session's number; 0 never names one

// One simulated CDU; it keeps its screen from session to session, as the aircraft would.
struct StandInCdu {
    std::string strTitle;
    std::string strScratchpad;
};
std::array<StandInCdu, 2> g_arrCdus = {{{kStandInTitles[0], {}}, {kStandInTitles[1], {}}}};

struct Request {
    bool bActive = false;
    std::uint32_t nRequestId = 0;
    std::uint32_t nDefineId = 0;
    bool bChanged = false;             // the CDU changed since its screen was last handed out
    std::vector<std::uint8_t> vecSent; // the screen last handed out ("only when changed")
};

// What one session has been told and has waiting.
struct Session {
    std::map<std::uint32_t, std::string> mapAreas;  // our data id -> area name
    std::map<std::uint32_t, std::string> mapEvents; // client event id -> "#70188"
    std::array<Request, 2> arrRequests;             // per CDU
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

void PutWord(std::vector<std::uint8_t>& v, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

// Marks CDU nSide's screen to be handed out (when it has changed) at the next take.
void Publish(std::size_t nSide) {
    Request& r = g_session.arrRequests[nSide];
    r.bChanged = r.bActive;
}

// The message with CDU nSide's screen as it is now, when that differs from the one last
// handed out; false when it does not.
bool TakeScreen(std::size_t nSide, std::vector<std::uint8_t>& v) {
    Request& r = g_session.arrRequests[nSide];
    if (!r.bChanged)
        return false;
    r.bChanged = false;
    std::vector<std::uint8_t> vecScreen = EncodeScreen(g_arrCdus[nSide]);
    if (vecScreen == r.vecSent)
        return false;
    r.vecSent = vecScreen;
    v.clear();
    PutWord(v, static_cast<std::uint32_t>(kClientDataDataAt + kPaddedScreenBytes));
    PutWord(v, kMessageVersion);
    PutWord(v, kMessageClientData);
    // request id, object id, define id, flags, entry number, out of, define count
    for (std::uint32_t n : {r.nRequestId, kUserObject, r.nDefineId, 0u, 1u, 1u, 1u})
        PutWord(v, n);
    v.insert(v.end(), vecScreen.begin(), vecScreen.end());
    v.resize(kClientDataDataAt + kPaddedScreenBytes, 0);
    return true;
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
    if (ch != 0) {
        if (cdu.strScratchpad.size() < static_cast<std::size_t>(kCduColumns))
            cdu.strScratchpad.push_back(ch);
    } else if (strName == "CLR") {
        if (!cdu.strScratchpad.empty())
            cdu.strScratchpad.pop_back();
    } else if (strName == "DEL") {
        cdu.strScratchpad = "DELETE";
    } else {
        for (char& c : strName)
            if (c == '_')
                c = ' ';
        cdu.strTitle = strName;
    }
}

// The open answer a simulator sends: the stand-in's name and no version numbers.
void QueueOpenAnswer() {
    std::vector<std::uint8_t> v;
    PutWord(v, kOpenReplyBytes);
    PutWord(v, kMessageVersion);
    PutWord(v, kMessageOpen);
    v.insert(v.end(), kStandInName, kStandInName + std::strlen(kStandInName));
    v.resize(kOpenReplyBytes, 0);
    g_session.dqMessages.push_back(std::move(v));
}

SimResult Open(SimHandle* phSession, const char* szName, void*, std::uint32_t, void*,
               std::uint32_t) {
    if (g_bAbsent)
        return kFail;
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
    } else if (!TakeScreen(0, v) && !TakeScreen(1, v)) {
        return kFail;
    }
    *ppData = v.data();
    *pnSize = static_cast<std::uint32_t>(v.size());
    return 0;
}

} // namespace

const SimClientBackend kStandInBackend = {"stand-in",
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
