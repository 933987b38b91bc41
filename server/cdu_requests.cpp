#include "server/cdu_requests.h"

#include <array>
#include <charconv>
#include <chrono>

#include "page/embedded_files.h"
#include "platform/steady_clock.h"
#include "server/cdu_json.h"
#include "server/server_limits.h"
#include "server/tap_dedupe.h"
#include "sim/client/sim_client.h"
#include "sim/key_table.h"
#include "sim/sim_link.h"

namespace {

constexpr const char* kJson = "application/json";
// A tap refused for coming kMaxTapAgeMs or more after the finger: the page has given it up.
constexpr const char* kTooLateWhy = "Tap came too late";

// The remembered taps (tap_limits.h), made on first use and kept for the process.
TapDedupe& Taps() {
    static TapDedupe* s_pTaps = new TapDedupe();
    return *s_pTaps;
}

bool IsKeyNameChar(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '.';
}

bool AllOf(std::string_view s, bool (*pfnOk)(char)) {
    for (char ch : s)
        if (!pfnOk(ch))
            return false;
    return true;
}

// 1..15 decimal digits (a number JavaScript holds exactly) into n.
bool ReadDigits(std::string_view value, std::uint64_t& n) {
    auto [pEnd, err] = std::from_chars(value.data(), value.data() + value.size(), n);
    return !value.empty() && value.size() <= 15 && value[0] != '+' && err == std::errc() &&
           pEnd == value.data() + value.size();
}

void BuildJson(ResponseBuffer& rb, const char* szStatus, std::string_view json,
               bool bClose = false) {
    rb.BeginAs(szStatus, kJson, kCduNoCache, bClose);
    rb.AppendText(json);
}

void BuildTapPressed(ResponseBuffer& rb, std::uint64_t nSeq) {
    BuildJson(rb, "200 OK", "{\"ok\":true,\"seq\":" + std::to_string(nSeq) + "}");
}

// The answer to a tap that must not be pressed, by what the memory of taps says; false for a
// tap that may be (New).
bool BuildTapRefusal(ResponseBuffer& rb, std::uint64_t nSeq, TapVerdict verdict) {
    switch (verdict) {
    case TapVerdict::New:
        return false;
    case TapVerdict::Seen:
        // A retry: the same answer as the first time, and no second press.
        BuildTapPressed(rb, nSeq);
        break;
    case TapVerdict::OtherKey:
        BuildCduFailure(rb, "409 Conflict", nSeq, "This tap pressed another key");
        break;
    case TapVerdict::TooOld:
        BuildCduFailure(rb, "409 Conflict", nSeq, "Tap too old");
        break;
    case TapVerdict::TooLate:
        BuildCduFailure(rb, "409 Conflict", nSeq, kTooLateWhy);
        break;
    case TapVerdict::Invalid:
        // The query was read already, so only a number far ahead of the page's is left.
        BuildCduFailure(rb, "400 Bad Request", nSeq, "seq is far ahead of this page's taps");
        break;
    }
    return true;
}

// Why a key was not pressed, for the page to show beside it.
const char* KeyRefusalText(KeyOutcome outcome) {
    switch (outcome) {
    case KeyOutcome::Connecting:
        return "Connecting to the simulator";
    case KeyOutcome::NotTaking:
        return "The simulator is not taking keys";
    case KeyOutcome::Pressed:
    case KeyOutcome::NotAKey:
    case KeyOutcome::NoLibrary:
    case KeyOutcome::NotRunning:
        break;
    }
    return "Simulator not connected";
}

} // namespace

const std::string& CduScreenJson(CduSide side) {
    // One per side: the JSON last made and the change counter it was made at.
    struct Made {
        bool bMade = false;
        std::uint64_t nSeq = 0;
        std::string strJson;
    };
    static std::array<Made, 2> s_arrMade;
    Made& m = s_arrMade[side == CduSide::Left ? 0 : 1];
    std::uint64_t nSeq = SimLink::Seq(side);
    if (!m.bMade || m.nSeq != nSeq) {
        LinkState state = SimLink::State(side);
        const CduScreen* pScreen = state == LinkState::Connected ? SimLink::Screen(side) : nullptr;
        // "via" is the way the program reaches the simulator even while no session is open
        // (the seam's choice before any session), so a page can say where to look when it is
        // not running; the name is the open answer's, empty without a session. What to turn
        // on is said for a side whose screen does not come, for the simulator that answered.
        // Everything here changes the side's counter when it changes (SimLink), so the JSON
        // kept is never stale.
        std::string strSetup;
        if (state == LinkState::NoScreen)
            strSetup = BroadcastSetupText(SimLink::Kind(), side);
        CduLinkText link{LinkStateName(state), SimLink::SimulatorName(), SimClientVia(), strSetup};
        m.strJson.clear();
        AppendCduJson(m.strJson, side, link, nSeq, pScreen, SimLink::Lights(side));
        m.nSeq = nSeq;
        m.bMade = true;
    }
    return m.strJson;
}

void BuildCduFailure(ResponseBuffer& rb, const char* szStatus, std::uint64_t nSeq,
                     std::string_view why) {
    std::string strJson = "{\"ok\":false,\"seq\":" + std::to_string(nSeq) + ",\"why\":";
    AppendJsonString(strJson, why);
    strJson += "}";
    BuildJson(rb, szStatus, strJson);
}

CduQueryResult ParseCduQuery(std::string_view query) {
    CduQueryResult r;
    bool bHaveSide = false;
    while (!query.empty()) {
        std::size_t nAmp = query.find('&');
        std::string_view pair = query.substr(0, nAmp);
        query.remove_prefix(nAmp == std::string_view::npos ? query.size() : nAmp + 1);
        if (pair.empty())
            continue;
        std::size_t nEq = pair.find('=');
        std::string_view key = pair.substr(0, nEq);
        std::string_view value =
            nEq == std::string_view::npos ? std::string_view() : pair.substr(nEq + 1);
        if (key == "side") {
            if (bHaveSide || (value != "L" && value != "R")) {
                r.szWhy = "side must be L or R";
                return r;
            }
            bHaveSide = true;
            r.query.eSide = value == "L" ? CduSide::Left : CduSide::Right;
        } else if (key == "name") {
            if (r.query.bHaveName || value.empty() || value.size() > kMaxKeyNameLength ||
                !AllOf(value, IsKeyNameChar)) {
                r.szWhy = "name must be a key name";
                return r;
            }
            r.query.bHaveName = true;
            r.query.name = value;
        } else if (key == "page") {
            if (r.query.bHavePage || !TapDedupe::IsValidPageId(value)) {
                r.szWhy = "page must be 1 to 32 letters, digits, - or _";
                return r;
            }
            r.query.bHavePage = true;
            r.query.page = value;
        } else if (key == "seq") {
            std::uint64_t n = 0;
            if (r.query.bHaveSeq || !ReadDigits(value, n) || n == 0) {
                r.szWhy = "seq must be a number from 1";
                return r;
            }
            r.query.bHaveSeq = true;
            r.query.nSeq = n;
        } else if (key == "at") {
            std::uint64_t n = 0;
            if (r.query.bHaveAt || !ReadDigits(value, n)) {
                r.szWhy = "at must be a number";
                return r;
            }
            r.query.bHaveAt = true;
            r.query.nAtMs = static_cast<std::int64_t>(n);
        }
    }
    r.outcome = CduQueryOutcome::Ok;
    return r;
}

void BuildCduScreenResponse(std::string_view query, ResponseBuffer& rb) {
    CduQueryResult r = ParseCduQuery(query);
    if (r.outcome != CduQueryOutcome::Ok) {
        BuildCduFailure(rb, "400 Bad Request", 0, r.szWhy);
        return;
    }
    BuildJson(rb, "200 OK", CduScreenJson(r.query.eSide));
}

Answer HandleCduKeyRequest(std::string_view query, ResponseBuffer& rb, std::uint32_t nClient) {
    Answer a;
    CduQueryResult r = ParseCduQuery(query);
    if (r.outcome == CduQueryOutcome::Ok &&
        !(r.query.bHaveName && r.query.bHavePage && r.query.bHaveSeq)) {
        r.outcome = CduQueryOutcome::Bad;
        r.szWhy = "name, page and seq are needed";
    }
    if (r.outcome != CduQueryOutcome::Ok) {
        BuildCduFailure(rb, "400 Bad Request", r.query.nSeq, r.szWhy);
        return a;
    }
    const CduQuery& q = r.query;
    KeyLookup key = KeyTable::GetInstance()->Lookup(q.name);
    TapKey tapKey{key.nKey, q.eSide == CduSide::Right};
    bool bLate = q.bHaveAt && SteadyNowMs() - q.nAtMs >= kMaxTapAgeMs;
    TapVerdict verdict = Taps().Lookup(q.page, q.nSeq, tapKey, bLate);
    if (BuildTapRefusal(rb, q.nSeq, verdict)) {
        Taps().Refused(q.page, q.nSeq);
        return a;
    }
    if (key.outcome != KeyLookupOutcome::Key) {
        // Nothing pressed: the key is not remembered, the page goes on from the number.
        Taps().Refused(q.page, q.nSeq);
        BuildCduFailure(rb, "404 Not Found", q.nSeq, "Unknown key");
        return a;
    }
    // The user did press the key, whether or not the simulator took it.
    a.strKeyToLog = q.eSide == CduSide::Right ? "R:" : "";
    a.strKeyToLog.append(q.name);
    if (KeyOutcome outcome = SimLink::SendKey(q.eSide, key.nKey); outcome != KeyOutcome::Pressed) {
        Taps().Refused(q.page, q.nSeq);
        BuildCduFailure(rb, "503 Service Unavailable", q.nSeq, KeyRefusalText(outcome));
        return a;
    }
    Taps().Remember(q.page, q.nSeq, tapKey, nClient);
    BuildTapPressed(rb, q.nSeq);
    return a;
}

void BuildCduFileResponse(std::string_view path, std::string_view ifNoneMatch, ResponseBuffer& rb) {
    // People type the page's address with a slash at the end too.
    const EmbeddedFile* pFile = FindEmbeddedFile(path == "/cdu/" ? "/cdu" : path);
    if (pFile == nullptr) {
        rb.Begin("404 Not Found");
        rb.AppendText("Not found");
        return;
    }
    std::string strHeader = "ETag: ";
    strHeader.append(pFile->etag);
    strHeader += "\r\n";
    strHeader += kCduNoCache;
    std::string strType(pFile->contentType);
    bool bSame = !ifNoneMatch.empty() &&
                 (ifNoneMatch == "*" || ifNoneMatch.find(pFile->etag) != std::string_view::npos);
    rb.BeginAs(bSame ? "304 Not Modified" : "200 OK", strType.c_str(), strHeader.c_str());
    rb.m_externalBody = pFile->bytes;
    // A 304 carries the header the 200 would have (its length included) and no body.
    rb.m_bHeadOnly = bSame;
}

void ForgetCduTaps() {
    Taps().Clear();
}
