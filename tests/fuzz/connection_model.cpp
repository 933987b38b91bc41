#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <vector>

#include "app/key_log.h"
#include "page/embedded_files.h"
#include "page/keypad_page.h"
#include "platform/steady_clock.h"
#include "server/cdu_requests.h"
#include "server/response_buffer.h"
#include "server/serve_request.h"
#include "server/server_limits.h"
#include "server/tap_limits.h"
#include "sim/cdu_limits.h"
#include "sim/key_table.h"
#include "sim/sim_limits.h"
#include "sim/sim_link.h"
#include "tests/fuzz/connection_model.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/answer_text.h"
#include "tests/support/sim_recorder.h"
#include "tests/support/test_view.h"

namespace {

// How the model sees a request end: served, or refused before it is routed.
enum class RefEnd {
    Served,
    HeaderTooLarge, // its header block is larger than a request may be: 431
    BodyTooLarge,   // header and announced body together are: 413
    Unframable,     // a Content-Length that is not 1-9 digits, two that differ, or a
                    // Transfer-Encoding: its body cannot be skipped, 400
};

struct RefRequest {
    RefEnd end = RefEnd::Served;
    std::string strLine;        // Served: the request line
    bool bAskedClose = false;   // Served: "Connection: close" among its headers
    std::size_t nBodyBytes = 0; // Served: the body it announced (and that was skipped)
    std::string strIfNoneMatch; // Served: every If-None-Match value, blanks trimmed, joined by ", "
};

// What the model expects of a request line, read by the HTTP rules on their own: a
// method (token characters), one space, a target (visible bytes), one space, HTTP/1.x.
enum class RefKind {
    Page,
    Key,
    NotFound,
    NotAllowed,
    Bad,
    CduFile,   // GET or HEAD of /cdu or of a path under /cdu/ (a file, or 404)
    CduScreen, // GET or HEAD /cdu/screen
    CduEvents, // GET /cdu/events
    CduKey,    // GET /cdu/key
};

struct RefTarget {
    RefKind kind = RefKind::Bad;
    bool bHead = false;   // HEAD of the page, a CDU file or screen, or a missing path
    bool bHttp10 = false; // the answer is the last
    std::string strName;  // Key: the name behind /PB_, up to a '?'
    std::string strPath;  // the target's path: up to its first '?'
    std::string strQuery; // what follows the first '?'
};

// What comes after an answer: the next request, the end of the connection, or an event
// stream (the connection carries events from then on and serves nothing more).
enum class RefAfter {
    Next,
    Close,
    Stream,
};

char Lower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

std::string LowerCase(std::string_view s) {
    std::string str;
    for (char ch : s)
        str.push_back(Lower(ch));
    return str;
}

std::string_view Trimmed(std::string_view s) {
    std::size_t nFirst = s.find_first_not_of(" \t");
    if (nFirst == std::string_view::npos)
        return {};
    return s.substr(nFirst, s.find_last_not_of(" \t") + 1 - nFirst);
}

RefTarget ReadRequestLine(std::string_view line) {
    RefTarget t;
    std::vector<std::string_view> vecParts;
    std::size_t nAt = 0;
    while (true) {
        std::size_t nSpace = line.find(' ', nAt);
        vecParts.push_back(line.substr(nAt, nSpace - nAt));
        if (nSpace == std::string_view::npos)
            break;
        nAt = nSpace + 1;
    }
    if (vecParts.size() != 3 || vecParts[0].empty() || vecParts[1].empty())
        return t;
    const std::string_view method = vecParts[0];
    std::string_view target = vecParts[1];
    const std::string_view version = vecParts[2];
    const std::string_view tokenExtras = "!#$%&'*+-.^_`|~";
    for (char ch : method)
        if (!std::isalnum(static_cast<unsigned char>(ch)) &&
            tokenExtras.find(ch) == std::string_view::npos)
            return t;
    for (char ch : target)
        if (static_cast<unsigned char>(ch) <= ' ' || ch == 0x7F)
            return t;
    if (version.size() != 8 || !version.starts_with("HTTP/1.") ||
        !std::isdigit(static_cast<unsigned char>(version[7])))
        return t;
    t.bHttp10 = version == "HTTP/1.0";
    if (LowerCase(target.substr(0, 7)) == "http://") {
        std::size_t nSlash = target.find('/', 7);
        target = nSlash == std::string_view::npos ? "/" : target.substr(nSlash);
    }
    const std::size_t nQuestion = target.find('?');
    t.strPath = target.substr(0, nQuestion);
    t.strQuery = nQuestion == std::string_view::npos ? "" : target.substr(nQuestion + 1);
    const bool bHead = method == "HEAD";
    if (method != "GET" && method != "HEAD") {
        t.kind = RefKind::NotAllowed;
    } else if (t.strPath == "/cdu/screen") {
        t.kind = RefKind::CduScreen;
        t.bHead = bHead;
    } else if (t.strPath == "/cdu/events" || t.strPath == "/cdu/key") {
        // HEAD would open a stream nobody reads, or press a key.
        t.kind = bHead                        ? RefKind::NotAllowed
                 : t.strPath == "/cdu/events" ? RefKind::CduEvents
                                              : RefKind::CduKey;
    } else if (t.strPath == "/cdu" || t.strPath.starts_with("/cdu/")) {
        t.kind = RefKind::CduFile;
        t.bHead = bHead;
    } else if (t.strPath == "/") {
        t.kind = RefKind::Page;
        t.bHead = method == "HEAD";
    } else if (target.starts_with("/PB_")) {
        // HEAD of a key is refused: it would press it, or answer without saying so.
        t.kind = method == "HEAD" ? RefKind::NotAllowed : RefKind::Key;
        t.strName =
            target.substr(4, target.find('?') == std::string_view::npos ? std::string_view::npos
                                                                        : target.find('?') - 4);
    } else {
        t.kind = RefKind::NotFound;
        t.bHead = method == "HEAD";
    }
    return t;
}

// A request line as failures quote it: long ones (a fuzzer's) cut short.
std::string Quoted(std::string_view line) {
    constexpr std::size_t kShown = 80;
    return "\"" + std::string(line.substr(0, kShown)) + (line.size() > kShown ? "...\"" : "\"");
}

// The parameters of a CDU request ("side=L&name=EXEC&page=ID&seq=N&at=MS"), read by their
// own rules: pairs split at '&' (empty ones skipped), each name at most once, names other
// than these five ignored, nothing percent-decoded.
struct RefQuery {
    bool bOk = false;
    bool bRight = false;
    bool bHaveName = false;
    bool bHavePage = false;
    bool bHaveSeq = false;
    std::string strName;
    std::string strPage;
    std::uint64_t nSeq = 0; // 0 while no seq has been read
    bool bHaveAt = false;
    std::int64_t nAtMs = 0;
};

bool AllIn(std::string_view s, std::string_view allowed) {
    return s.find_first_not_of(allowed) == std::string_view::npos;
}

RefQuery ReadQuery(std::string_view query) {
    const std::string_view kDigits = "0123456789";
    const std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string strNameChars = std::string(kUpper) + std::string(kDigits) + "_.";
    const std::string strPageChars =
        std::string(kUpper) + LowerCase(kUpper) + std::string(kDigits) + "-_";
    RefQuery q;
    bool bHaveSide = false;
    std::size_t nAt = 0;
    while (nAt < query.size()) {
        std::size_t nAmp = std::min(query.find('&', nAt), query.size());
        std::string_view pair = query.substr(nAt, nAmp - nAt);
        nAt = nAmp + 1;
        std::size_t nEq = pair.find('=');
        std::string_view name = pair.substr(0, nEq);
        std::string_view value = nEq == std::string_view::npos ? "" : pair.substr(nEq + 1);
        if (pair.empty()) {
            continue;
        } else if (name == "side") {
            if (bHaveSide || (value != "L" && value != "R"))
                return q;
            bHaveSide = true;
            q.bRight = value == "R";
        } else if (name == "name") {
            if (q.bHaveName || value.empty() || value.size() > kMaxKeyNameLength ||
                !AllIn(value, strNameChars))
                return q;
            q.bHaveName = true;
            q.strName = value;
        } else if (name == "page") {
            if (q.bHavePage || value.empty() || value.size() > kMaxPageIdLength ||
                !AllIn(value, strPageChars))
                return q;
            q.bHavePage = true;
            q.strPage = value;
        } else if (name == "seq") {
            if (q.bHaveSeq || value.empty() || value.size() > 15 || !AllIn(value, kDigits) ||
                AllIn(value, "0"))
                return q;
            q.bHaveSeq = true;
            q.nSeq = std::stoull(std::string(value));
        } else if (name == "at") {
            if (q.bHaveAt || value.empty() || value.size() > 15 || !AllIn(value, kDigits))
                return q;
            q.bHaveAt = true;
            q.nAtMs = std::stoll(std::string(value));
        }
    }
    q.bOk = true;
    return q;
}

RefAfter After(const RefRequest& r) {
    if (r.end != RefEnd::Served)
        return RefAfter::Close;
    RefTarget t = ReadRequestLine(r.strLine);
    // A stream stays open whatever the request said: it ends when its client goes.
    if (t.kind == RefKind::CduEvents && ReadQuery(t.strQuery).bOk)
        return RefAfter::Stream;
    if (r.bAskedClose || t.bHttp10 || t.kind == RefKind::NotAllowed || t.kind == RefKind::Bad)
        return RefAfter::Close;
    return RefAfter::Next;
}

// True when the connection ends after this request's answer.
bool Closes(const RefRequest& r) {
    return After(r) == RefAfter::Close;
}

// The header lines (after the request line) of one request, by the HTTP rules: a name up
// to the first ':', compared in any case, a value with blanks around it dropped.
void ReadHeaderLines(const std::vector<std::string>& vecHeaders, RefRequest& r) {
    bool bHaveLength = false;
    for (const std::string& strHeader : vecHeaders) {
        std::size_t nColon = strHeader.find(':');
        if (nColon == std::string::npos)
            continue;
        std::string strName = LowerCase(std::string_view(strHeader).substr(0, nColon));
        std::string_view value = Trimmed(std::string_view(strHeader).substr(nColon + 1));
        if (strName == "transfer-encoding") {
            r.end = RefEnd::Unframable;
        } else if (strName == "content-length") {
            bool bDigits = !value.empty() && value.size() <= 9 &&
                           value.find_first_not_of("0123456789") == std::string_view::npos;
            std::size_t n = bDigits ? std::stoul(std::string(value)) : 0;
            if (!bDigits || (bHaveLength && n != r.nBodyBytes))
                r.end = RefEnd::Unframable;
            bHaveLength = true;
            r.nBodyBytes = n;
        } else if (strName == "if-none-match") {
            // Every line counts: the tags of all of them, as one list.
            if (!value.empty())
                r.strIfNoneMatch += (r.strIfNoneMatch.empty() ? "" : ", ") + std::string(value);
        } else if (strName == "connection") {
            std::string strList = LowerCase(value);
            std::size_t nAt = 0;
            while (nAt <= strList.size()) {
                std::size_t nComma = std::min(strList.find(',', nAt), strList.size());
                if (Trimmed(std::string_view(strList).substr(nAt, nComma - nAt)) == "close")
                    r.bAskedClose = true;
                nAt = nComma + 1;
            }
        }
    }
}

// The requests in payload, read line by line without the server's framer: a request is
// its first non-empty line up to the next empty line (lines end in LF, one CR before it is
// dropped), then as many body bytes as its Content-Length says, which are skipped unread.
// Its bytes count from the end of the request before, blank lines included; a header block
// of more than kMaxRequestBytes is too large, so is an unfinished rest of that size, and
// so is a body that does not fit behind its header. A request whose body has not all
// arrived is not there yet. The list ends with the first request whose answer closes or
// starts an event stream.
std::vector<RefRequest> ReferenceRequests(std::string_view payload) {
    std::vector<RefRequest> v;
    std::size_t nStart = 0;
    std::string strLine;
    std::string strFirst;
    std::vector<std::string> vecHeaders;
    bool bHaveFirst = false;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        if (payload[i] != '\n') {
            strLine.push_back(payload[i]);
            continue;
        }
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        if (!bHaveFirst && !strLine.empty()) {
            bHaveFirst = true;
            strFirst = strLine;
        } else if (bHaveFirst && !strLine.empty()) {
            vecHeaders.push_back(strLine);
        } else if (bHaveFirst) {
            const std::size_t nHeaderBytes = i + 1 - nStart;
            RefRequest r;
            ReadHeaderLines(vecHeaders, r);
            if (nHeaderBytes > kMaxRequestBytes)
                r.end = RefEnd::HeaderTooLarge;
            else if (r.end == RefEnd::Served && nHeaderBytes + r.nBodyBytes > kMaxRequestBytes)
                r.end = RefEnd::BodyTooLarge;
            if (r.end == RefEnd::Served) {
                if (payload.size() - (i + 1) < r.nBodyBytes)
                    return v; // the body is still on its way
                r.strLine = strFirst;
            }
            v.push_back(r);
            if (After(r) != RefAfter::Next)
                return v;
            nStart = i + 1 + r.nBodyBytes;
            i = nStart - 1;
            bHaveFirst = false;
            vecHeaders.clear();
        }
        strLine.clear();
    }
    if (payload.size() - nStart > kMaxRequestBytes) {
        RefRequest r;
        r.end = RefEnd::HeaderTooLarge;
        v.push_back(r);
    }
    return v;
}

// The status behind "HTTP/1.1 ".
std::string_view StatusOf(std::string_view answer) {
    return HttpStatusLine(answer).substr(9);
}

// True when answer is a header and nothing behind it.
bool IsHeaderAlone(std::string_view answer) {
    std::size_t nEnd = answer.find("\r\n\r\n");
    return nEnd != std::string_view::npos && nEnd + 4 == answer.size();
}

// The length the header announces; 0 when it has none that reads as 8 digits.
std::size_t DeclaredLength(std::string_view answer) {
    constexpr std::string_view kName = "\r\nContent-Length: ";
    std::size_t nAt = answer.find(kName);
    if (nAt == std::string_view::npos)
        return 0;
    std::string_view digits = answer.substr(nAt + kName.size(), 8);
    if (digits.size() != 8 || !AllIn(digits, "0123456789"))
        return 0;
    return std::stoul(std::string(digits));
}

const AnswerHead kJsonHead{"application/json", "Cache-Control: no-cache\r\n"};

// The header of an event stream: no length, for it has no end.
constexpr std::string_view kStreamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                         "Cache-Control: no-cache\r\n\r\n";

// An answer whose status and body the model knows: bHeadOnly for HEAD and 304, which carry
// the header of the whole answer and nothing behind it.
std::string CheckExact(std::string_view answer, bool bCloses, const AnswerHead& head,
                       std::string_view strStatus, std::string_view strBody, bool bHeadOnly) {
    if (bHeadOnly && !IsHeaderAlone(answer))
        return "a body in an answer that has none";
    std::string strWhy = CheckAnswerForm(
        bHeadOnly ? std::string(answer) + std::string(strBody) : answer, bCloses, head);
    if (!strWhy.empty())
        return strWhy;
    if (StatusOf(answer) != strStatus || (!bHeadOnly && HttpBody(answer) != strBody))
        return "the answer \"" + std::string(StatusOf(answer)) + "\"";
    return {};
}

// A JSON answer the model knows the status of but not the body: for HEAD, the body GET
// would get is taken to be as long as the header says.
std::string CheckJsonForm(std::string_view answer, bool bCloses, std::string_view strStatus,
                          bool bHeadOnly) {
    if (bHeadOnly && !IsHeaderAlone(answer))
        return "a body in an answer that has none";
    std::string strWhy = CheckAnswerForm(
        bHeadOnly ? std::string(answer) + std::string(DeclaredLength(answer), ' ') : answer,
        bCloses, kJsonHead);
    if (!strWhy.empty())
        return strWhy;
    if (StatusOf(answer) != strStatus)
        return "the answer \"" + std::string(StatusOf(answer)) + "\"";
    return {};
}

// {"ok":false,"seq":N,"why":"..."}, with any N and reason.
bool IsFailureJson(std::string_view body) {
    constexpr std::string_view kStart = "{\"ok\":false,\"seq\":";
    constexpr std::string_view kWhy = ",\"why\":\"";
    if (!body.starts_with(kStart) || !body.ends_with("\"}"))
        return false;
    body.remove_prefix(kStart.size());
    std::size_t nDigits = body.find_first_not_of("0123456789");
    return nDigits > 0 && nDigits != std::string_view::npos &&
           body.substr(nDigits).starts_with(kWhy);
}

std::string FailureJson(std::uint64_t nSeq, std::string_view why) {
    return "{\"ok\":false,\"seq\":" + std::to_string(nSeq) + ",\"why\":\"" + std::string(why) +
           "\"}";
}

// A CDU screen as JSON, loosely: its side first, then the link's state, the simulator (none
// answers an open here: no name) and the way to it (the recorder's), one object per row of
// the screen, and the lights, all out (without an open answer none are asked for), and what
// to set up.
std::string CheckScreenJson(std::string_view json, bool bRight) {
    std::string strStart = std::string("{\"side\":\"") + (bRight ? "R" : "L") + "\",\"link\":\"";
    std::size_t nLinkEnd = json.find("\",\"simulator\":\"\",\"via\":\"library\",\"powered\":");
    std::size_t nLinesAt = json.find(",\"lines\":[");
    std::size_t nLightsAt = json.find("}],\"lights\":{\"exec\":false,\"msg\":false,\"fail\":false,"
                                      "\"ofst\":false,\"call\":false},\"setup\":\"");
    if (!json.starts_with(strStart) || !json.ends_with("\"}") ||
        nLinkEnd == std::string_view::npos || nLinesAt == std::string_view::npos ||
        nLinesAt < nLinkEnd || nLightsAt == std::string_view::npos || nLightsAt < nLinesAt)
        return "the screen \"" + std::string(json.substr(0, 120)) + "\"";
    int nLines = 0;
    for (std::size_t nAt = json.find("{\"text\":\""); nAt != std::string_view::npos;
         nAt = json.find("{\"text\":\"", nAt + 1))
        ++nLines;
    if (nLines != kCduRows)
        return "a screen of " + std::to_string(nLines) + " lines";
    return {};
}

// The client event the link sends key number n of a CDU as; 0 when it sends none. The
// right CDU's keys have no events on the link yet, so they are never pressed.
int RefEventId(bool bRight, int n) {
    return bRight ? static_cast<int>(kRightClientEventBase) + n : n;
}

// The taps the server remembers, by their own rules: pages that pressed a key, each with its
// newest seq (pressed or refused) and the keys of its last kTapsPerPage pressed taps. Every
// tap of a run comes from one client, which holds at most kTapPagesPerClient pages: a new one
// beyond them takes the place of the page pressed longest ago.
class RefTaps {
public:
    enum class Verdict {
        New,
        Seen,
        OtherKey,
        TooOld,
        TooLate,
        FarAhead,
    };

    // The verdict on tap (page, nSeq) of key number n (0: not a key) on either CDU; bLate: it
    // came kMaxTapAgeMs or more after its time.
    Verdict Look(const std::string& strPage, std::uint64_t nSeq, int n, bool bRight,
                 bool bLate) const {
        auto it = Find(strPage);
        if (it == m_vecPages.end() || nSeq > it->nNewest) {
            if (it != m_vecPages.end() && nSeq - it->nNewest > kMaxSeqAhead)
                return Verdict::FarAhead;
            return bLate ? Verdict::TooLate : Verdict::New;
        }
        for (const Tap& tap : it->deqTaps)
            if (tap.nSeq == nSeq)
                return tap.n == n && tap.bRight == bRight ? Verdict::Seen : Verdict::OtherKey;
        return bLate ? Verdict::TooLate : Verdict::TooOld;
    }

    // Records a new tap that pressed its key.
    void Remember(const std::string& strPage, std::uint64_t nSeq, int n, bool bRight) {
        auto it = Find(strPage);
        if (it == m_vecPages.end()) {
            if (m_vecPages.size() == kTapPagesPerClient)
                m_vecPages.erase(std::min_element(
                    m_vecPages.begin(), m_vecPages.end(),
                    [](const Page& a, const Page& b) { return a.nLastPress < b.nLastPress; }));
            m_vecPages.push_back({strPage, 0, 0, {}});
            it = m_vecPages.end() - 1;
        }
        it->deqTaps.push_back({nSeq, n, bRight});
        if (it->deqTaps.size() > kTapsPerPage)
            it->deqTaps.pop_front();
        it->nNewest = nSeq;
        it->nLastPress = ++m_nPresses;
    }

    // A new tap that was refused: a page remembered goes on from its number.
    void Refused(const std::string& strPage, std::uint64_t nSeq) {
        auto it = Find(strPage);
        if (it != m_vecPages.end() && nSeq > it->nNewest)
            it->nNewest = nSeq;
    }

private:
    struct Tap {
        std::uint64_t nSeq;
        int n;
        bool bRight;
    };
    struct Page {
        std::string strId;
        std::uint64_t nNewest = 0;
        std::uint64_t nLastPress = 0;
        std::deque<Tap> deqTaps;
    };
    std::vector<Page>::const_iterator Find(const std::string& strPage) const {
        return std::find_if(m_vecPages.begin(), m_vecPages.end(),
                            [&](const Page& p) { return p.strId == strPage; });
    }
    std::vector<Page>::iterator Find(const std::string& strPage) {
        return std::find_if(m_vecPages.begin(), m_vecPages.end(),
                            [&](const Page& p) { return p.strId == strPage; });
    }
    std::vector<Page> m_vecPages;
    std::uint64_t m_nPresses = 0;
};

// A tap on a CDU: the answer its parameters and the taps before it call for, or the
// simulator's say when it is new and names a key. Adds the event of a pressed key.
std::string CheckCduKey(std::string_view answer, bool bCloses, const RefQuery& q, RefTaps& taps,
                        const Served& s, std::vector<int>& vecKeysAnswered) {
    std::string_view status = StatusOf(answer);
    std::string_view body = HttpBody(answer);
    if (!q.bOk) {
        std::string strWhy = CheckJsonForm(answer, bCloses, "400 Bad Request", false);
        if (strWhy.empty() && !IsFailureJson(body))
            strWhy = "the 400 body \"" + std::string(body) + "\"";
        return strWhy;
    }
    if (!q.bHaveName || !q.bHavePage || !q.bHaveSeq)
        return CheckExact(answer, bCloses, kJsonHead, "400 Bad Request",
                          FailureJson(q.nSeq, "name, page and seq are needed"), false);
    const int n = KeyTable::GetInstance()->Lookup(q.strName).nKey;
    const std::string strPressed = "{\"ok\":true,\"seq\":" + std::to_string(q.nSeq) + "}";
    const std::string strTooLate = FailureJson(q.nSeq, "Tap came too late");
    // Late for sure when its time lies that far before the first request was served; on
    // time for sure when not even after the last; in between as the program judged it.
    bool bLate = q.bHaveAt && (s.nStartMs - q.nAtMs >= kMaxTapAgeMs ||
                               (s.nEndMs - q.nAtMs >= kMaxTapAgeMs && body == strTooLate));
    switch (taps.Look(q.strPage, q.nSeq, n, q.bRight, bLate)) {
    case RefTaps::Verdict::Seen:
        // A retry: the first answer again, and no press.
        return CheckExact(answer, bCloses, kJsonHead, "200 OK", strPressed, false);
    case RefTaps::Verdict::OtherKey:
        return CheckExact(answer, bCloses, kJsonHead, "409 Conflict",
                          FailureJson(q.nSeq, "This tap pressed another key"), false);
    case RefTaps::Verdict::TooOld:
        return CheckExact(answer, bCloses, kJsonHead, "409 Conflict",
                          FailureJson(q.nSeq, "Tap too old"), false);
    case RefTaps::Verdict::TooLate:
        taps.Refused(q.strPage, q.nSeq);
        return CheckExact(answer, bCloses, kJsonHead, "409 Conflict", strTooLate, false);
    case RefTaps::Verdict::FarAhead:
        return CheckExact(answer, bCloses, kJsonHead, "400 Bad Request",
                          FailureJson(q.nSeq, "seq is far ahead of this page's taps"), false);
    case RefTaps::Verdict::New:
        break;
    }
    std::string strWhy;
    if (n == 0) {
        taps.Refused(q.strPage, q.nSeq);
        strWhy = CheckExact(answer, bCloses, kJsonHead, "404 Not Found",
                            FailureJson(q.nSeq, "Unknown key"), false);
    } else if (status == "200 OK") {
        strWhy = CheckExact(answer, bCloses, kJsonHead, "200 OK", strPressed, false);
        const int nEvent = RefEventId(q.bRight, n);
        if (strWhy.empty() && nEvent == 0)
            strWhy = "a key of the right CDU answered as pressed, which the link cannot send";
        vecKeysAnswered.push_back(nEvent);
        if (strWhy.empty())
            taps.Remember(q.strPage, q.nSeq, n, q.bRight);
    } else {
        taps.Refused(q.strPage, q.nSeq);
        strWhy = CheckExact(answer, bCloses, kJsonHead, "503 Service Unavailable",
                            FailureJson(q.nSeq, "Simulator not connected"), false);
    }
    return strWhy;
}

// An answer to a request under /cdu: a file, the screen, the start of a stream, a tap.
std::string CheckCduAnswer(std::string_view answer, const RefRequest& r, const RefTarget& t,
                           RefTaps& taps, const Served& s, std::vector<int>& vecKeysAnswered) {
    const bool bCloses = Closes(r);
    const AnswerHead html;
    if (t.kind == RefKind::CduFile) {
        const EmbeddedFile* pFile = FindEmbeddedFile(t.strPath == "/cdu/" ? "/cdu" : t.strPath);
        if (pFile == nullptr)
            return CheckExact(answer, bCloses, html, "404 Not Found", "Not found", t.bHead);
        const std::string& strTag = r.strIfNoneMatch;
        const bool bSame =
            !strTag.empty() && (strTag == "*" || strTag.find(pFile->etag) != std::string::npos);
        AnswerHead head{pFile->contentType,
                        "ETag: " + std::string(pFile->etag) + "\r\nCache-Control: no-cache\r\n"};
        return CheckExact(answer, bCloses, head, bSame ? "304 Not Modified" : "200 OK",
                          pFile->bytes, t.bHead || bSame);
    }
    const RefQuery q = ReadQuery(t.strQuery);
    if (t.kind == RefKind::CduKey)
        return CheckCduKey(answer, bCloses, q, taps, s, vecKeysAnswered);
    if (!q.bOk) {
        std::string strWhy = CheckJsonForm(answer, bCloses, "400 Bad Request", t.bHead);
        if (strWhy.empty() && !t.bHead && !IsFailureJson(HttpBody(answer)))
            strWhy = "the 400 body \"" + std::string(HttpBody(answer)) + "\"";
        return strWhy;
    }
    if (t.kind == RefKind::CduEvents) {
        // The program's time, within the run's, then the screen.
        constexpr std::string_view kTime = "retry: 1000\nevent: time\ndata: ";
        constexpr std::string_view kScreen = "\n\ndata: ";
        if (!answer.starts_with(kStreamHead))
            return "the stream's header \"" + std::string(answer.substr(0, 120)) + "\"";
        std::string_view events = answer.substr(kStreamHead.size());
        std::size_t nScreen = events.find(kScreen);
        if (!events.starts_with(kTime) || nScreen == std::string_view::npos ||
            !events.ends_with("\n\n"))
            return "the stream's first events \"" + std::string(events.substr(0, 80)) + "\"";
        std::string strTime(events.substr(kTime.size(), nScreen - kTime.size()));
        if (strTime.empty() || !AllIn(strTime, "0123456789") || std::stoll(strTime) < s.nStartMs ||
            std::stoll(strTime) > s.nEndMs)
            return "the stream's time \"" + strTime + "\"";
        std::size_t nJson = nScreen + kScreen.size();
        return CheckScreenJson(events.substr(nJson, events.size() - nJson - 2), q.bRight);
    }
    std::string strWhy = CheckJsonForm(answer, bCloses, "200 OK", t.bHead);
    if (!strWhy.empty())
        return strWhy;
    if (t.bHead) {
        // Each row's text, colours and two flags hold a character per column at least.
        if (DeclaredLength(answer) < static_cast<std::size_t>(kCduRows) * 4 * kCduColumns)
            return "a screen of " + std::to_string(DeclaredLength(answer)) + " bytes";
        return {};
    }
    return CheckScreenJson(HttpBody(answer), q.bRight);
}

// Each answer against the model's request; fills vecKeysAnswered with the key numbers of
// the answers that say a key was pressed (the client event for a tap on a CDU).
std::string CheckAnswers(const Served& s, const std::vector<RefRequest>& vecRef,
                         std::vector<int>& vecKeysAnswered) {
    const std::string_view page(KeypadPage, kKeypadPageLength);
    RefTaps taps;
    for (std::size_t i = 0; i < s.vecAnswers.size(); ++i) {
        const std::string& strAnswer = s.vecAnswers[i];
        const RefRequest& r = vecRef[i];
        const std::string strFor = " for request " + std::to_string(i) + " " + Quoted(r.strLine);
        RefTarget t = ReadRequestLine(r.strLine);
        // The status and body the model expects; a key's answer depends on the simulator.
        std::string strStatus;
        std::string strBody;
        switch (r.end) {
        case RefEnd::HeaderTooLarge:
            strStatus = "431 Request Header Fields Too Large";
            strBody = "Request too large";
            break;
        case RefEnd::BodyTooLarge:
            strStatus = "413 Content Too Large";
            strBody = "Request too large";
            break;
        case RefEnd::Unframable:
            strStatus = "400 Bad Request";
            strBody = "Bad request";
            break;
        case RefEnd::Served:
            switch (t.kind) {
            case RefKind::Page:
                strStatus = "200 OK";
                strBody = page;
                break;
            case RefKind::NotFound:
                strStatus = "404 Not Found";
                strBody = "Not found";
                break;
            case RefKind::NotAllowed:
                strStatus = "405 Method Not Allowed";
                strBody = "Method not allowed";
                break;
            case RefKind::Bad:
                strStatus = "400 Bad Request";
                strBody = "Bad request";
                break;
            case RefKind::CduFile:
            case RefKind::CduScreen:
            case RefKind::CduEvents:
            case RefKind::CduKey: {
                std::string strWhy = CheckCduAnswer(strAnswer, r, t, taps, s, vecKeysAnswered);
                if (!strWhy.empty())
                    return strWhy + strFor;
                continue;
            }
            case RefKind::Key:
                break;
            }
            break;
        }
        const bool bHeadOnly = r.end == RefEnd::Served && t.bHead;
        if (!strStatus.empty()) {
            std::string strWhy =
                CheckExact(strAnswer, Closes(r), AnswerHead{}, strStatus, strBody, bHeadOnly);
            if (!strWhy.empty())
                return strWhy + strFor;
            continue;
        }
        std::string strWhy = CheckAnswerForm(strAnswer, Closes(r));
        if (!strWhy.empty())
            return strWhy + strFor;
        std::string_view status = StatusOf(strAnswer);
        std::string_view body = HttpBody(strAnswer);
        // A key: pressed, unknown, too long, or the simulator is not there.
        if (body.find_first_of("<>\"'") != std::string_view::npos)
            return "an unescaped body \"" + std::string(body) + "\"";
        if ((status == "414 URI Too Long") != (t.strName.size() > kMaxKeyNameLength))
            return "the answer \"" + std::string(status) + "\" to a name of " +
                   std::to_string(t.strName.size()) + " bytes" + strFor;
        if (status == "200 OK") {
            if (body != "Button " + t.strName + " pressed")
                return "the key answer \"" + std::string(body) + "\"" + strFor;
            int n = KeyTable::GetInstance()->Lookup(t.strName).nKey;
            if (n == 0)
                return "pressed a key that is not in the table: \"" + t.strName + "\"";
            vecKeysAnswered.push_back(n);
        } else if (status == "503 Service Unavailable") {
            if (body != "Simulator not connected")
                return "the 503 body \"" + std::string(body) + "\"";
        } else if (status == "404 Not Found") {
            if (!body.starts_with("Unknown key "))
                return "the 404 body \"" + std::string(body) + "\"" + strFor;
        } else if (status != "414 URI Too Long") {
            return "the answer \"" + std::string(status) + "\" to a key" + strFor;
        }
    }
    if (s.strKeyLog.size() > kKeyLogMaxLength)
        return "a key log of " + std::to_string(s.strKeyLog.size()) + " characters";
    return {};
}

// The recorded simulator calls: every session opens, maps 1..69 to #70166..#70234 in
// order, asks for the CDU screens, transmits only while open and on its own handle, each key as a
// press followed by a release of the same key number; a failed transmit closes the session at once.
// Fills vecKeysSent with the keys whose press and release were both accepted.
std::string CheckSimCalls(const std::vector<SimCall>& vecCalls, std::vector<int>& vecKeysSent) {
    constexpr int kScreenCalls = 9;
    bool bOpen = false;
    bool bRightMapped = false;      // the right CDU's events are mapped once per session
    std::uint32_t nReleaseOwed = 0; // the key whose release failed and may follow alone
    std::uintptr_t hOpen = 0;
    for (std::size_t i = 0; i < vecCalls.size(); ++i) {
        const SimCall& c = vecCalls[i];
        const std::string strAt = " at call " + std::to_string(i);
        switch (c.kind) {
        case SimCall::Open:
            if (bOpen)
                return "an open while a session is open" + strAt;
            if (c.strName != kClientName || !c.bOpenArgsZero)
                return "an open with the wrong arguments" + strAt;
            if (!c.bSucceeded)
                break;
            bOpen = true;
            bRightMapped = false;
            hOpen = c.nHandle;
            for (int n = 1; n <= kKeyCount; ++n) {
                if (i + n >= vecCalls.size())
                    return "a session that maps only some events" + strAt;
                const SimCall& m = vecCalls[i + n];
                std::string strEvent = "#";
                strEvent += std::to_string(kEventBase + n);
                if (m.kind != SimCall::Map || m.nHandle != hOpen ||
                    m.nEventId != static_cast<std::uint32_t>(n) || m.strName != strEvent)
                    return "mapping " + std::to_string(n) + " is wrong" + strAt;
            }
            i += kKeyCount;
            // Then the screens are asked for: four area names, one definition, four requests.
            for (int n = 1; n <= kScreenCalls; ++n) {
                if (i + n >= vecCalls.size())
                    return "a session that asks for only some screens" + strAt;
                const SimCall& d = vecCalls[i + n];
                SimCall::Kind eWanted = n <= 4   ? SimCall::MapDataName
                                        : n == 5 ? SimCall::AddDefinition
                                                 : SimCall::RequestData;
                if (d.kind != eWanted || d.nHandle != hOpen)
                    return "screen call " + std::to_string(n) + " is wrong" + strAt;
            }
            i += kScreenCalls;
            break;
        case SimCall::Map:
            // Only the right CDU's events are mapped after the opening sequence: all 69 in a
            // row, once per session, #70238..#70306 as client events 101..169.
            if (!bOpen || bRightMapped || c.nHandle != hOpen)
                return "a mapping outside an open" + strAt;
            for (int n = 1; n <= kKeyCount; ++n) {
                if (i + n - 1 >= vecCalls.size())
                    return "a session that maps only some of the right CDU's events" + strAt;
                const SimCall& m = vecCalls[i + n - 1];
                std::string strEvent = "#" + std::to_string(kRightEventBase + n);
                if (m.kind != SimCall::Map || m.nHandle != hOpen ||
                    m.nEventId != kRightClientEventBase + static_cast<std::uint32_t>(n) ||
                    m.strName != strEvent)
                    return "right-hand mapping " + std::to_string(n) + " is wrong" + strAt;
            }
            bRightMapped = true;
            i += kKeyCount - 1;
            break;
        case SimCall::MapDataName:
        case SimCall::AddDefinition:
        case SimCall::RequestData:
            return "a screen request outside an open" + strAt;
        case SimCall::NextMessage:
            // Nothing is queued for these runs, so nothing can be handed out.
            return "a message taken that nobody sent" + strAt;
        case SimCall::Transmit: {
            if (!bOpen || c.nHandle != hOpen)
                return "a transmit without its session" + strAt;
            bool bLeftKey = c.nEventId >= 1 && c.nEventId <= static_cast<std::uint32_t>(kKeyCount);
            bool bRightKey = bRightMapped && c.nEventId > kRightClientEventBase &&
                             c.nEventId <= kRightClientEventBase + kKeyCount;
            if (!bLeftKey && !bRightKey)
                return "a transmit of key number " + std::to_string(c.nEventId) + strAt;
            const SimCall* pNext = i + 1 < vecCalls.size() ? &vecCalls[i + 1] : nullptr;
            if (c.nObjectId != kUserObject || c.nGroupId != kPriorityHighest ||
                c.nFlags != kGroupIsPriority)
                return "a transmit to the wrong object or group" + strAt;
            // A release alone: only the one a key still owes after its release failed, sent
            // as the first transmit on the session opened for it.
            bool bOwed = nReleaseOwed == c.nEventId;
            nReleaseOwed = 0;
            if (c.nData == kMouseRelease && bOwed) {
                if (!c.bSucceeded && (pNext == nullptr || pNext->kind != SimCall::Close))
                    return "a failed release that does not end the session" + strAt;
                break;
            }
            if (c.nData != kMousePress)
                return "a transmit that is not a press" + strAt;
            if (!c.bSucceeded) {
                if (pNext == nullptr || pNext->kind != SimCall::Close)
                    return "a failed press that does not end the session" + strAt;
                break;
            }
            if (pNext == nullptr || pNext->kind != SimCall::Transmit ||
                pNext->nData != kMouseRelease || pNext->nEventId != c.nEventId ||
                pNext->nHandle != hOpen || pNext->nObjectId != kUserObject ||
                pNext->nGroupId != kPriorityHighest || pNext->nFlags != kGroupIsPriority)
                return "a press without its release" + strAt;
            ++i;
            // The press went out: the key was pressed, whatever becomes of its release.
            vecKeysSent.push_back(static_cast<int>(c.nEventId));
            if (!pNext->bSucceeded) {
                if (i + 1 >= vecCalls.size() || vecCalls[i + 1].kind != SimCall::Close)
                    return "a failed release that does not end the session" + strAt;
                nReleaseOwed = c.nEventId;
            }
            break;
        }
        case SimCall::Close:
            if (!bOpen || c.nHandle != hOpen)
                return "a close without a session" + strAt;
            bOpen = false;
            break;
        }
    }
    return {};
}

} // namespace

Plan ReadPlan(std::uint8_t nByte) {
    Plan plan;
    plan.nFailOpens = nByte & 3;
    plan.nFailTransmits = (nByte >> 2) & 3;
    plan.nSkipTransmits = nByte >> 4;
    return plan;
}

void PrepareRun(const Plan& plan) {
    SimLink::Close();
    SimRecorder::Reset();
    TestView::Reset();
    ForgetCduTaps();
    SimRecorder::FailOpens(plan.nFailOpens);
    SimRecorder::FailTransmits(plan.nFailTransmits, plan.nSkipTransmits);
}

std::size_t NextChunk(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return 1 + ((x >> 4) % ((x & 3) == 0 ? 4096 : 16));
}

// Serves payload as the reads of one connection, the way the server serves its pending
// input: after each read every complete request in arrival order, one answer each, until
// an answer closes the connection.
Served Serve(std::string_view payload, const Plan& plan, std::uint32_t nSeed, bool bSplit) {
    PrepareRun(plan);
    Served s;
    s.nStartMs = SteadyNowMs();
    std::string strPending;
    std::uint32_t x = nSeed * 2654435761u + 0x9E3779B9u;
    std::size_t nAt = 0;
    std::size_t nScanned = 0;
    while (nAt < payload.size() && !s.bClosed && !s.bStream) {
        std::size_t nChunk = payload.size() - nAt;
        if (bSplit)
            nChunk = std::min(nChunk, NextChunk(x));
        strPending.append(payload.substr(nAt, nChunk));
        nAt += nChunk;

        ServeOutcome out = ServeRequests(
            strPending,
            [&s](const Frame& f, const ResponseBuffer& rb) {
                if (f.outcome == FrameOutcome::Complete && f.nUsed == 0)
                    s.strError = "a request frame of 0 bytes";
                if (rb.m_bOverflow)
                    s.strError = "an answer overflowed its buffer";
                s.vecLines.emplace_back(f.outcome == FrameOutcome::Complete ? f.requestLine
                                                                            : std::string_view());
                rb.AppendWireTo(s.vecAnswers.emplace_back());
                return s.strError.empty();
            },
            nScanned);
        if (!s.strError.empty())
            return s;
        if (out.bStopped) {
            s.strError = "serving stopped though the sink said to go on";
            return s;
        }
        if (out.nUsed > strPending.size()) {
            s.strError =
                std::to_string(out.nUsed) + " bytes used of " + std::to_string(strPending.size());
            return s;
        }
        s.bClosed = out.bClose;
        s.bStream = out.bStream;
        if (!s.bClosed && !s.bStream) {
            strPending.erase(0, out.nUsed);
            // Framing resumes where it stopped, in what is left after the used bytes.
            nScanned = out.nScanned;
            if (nScanned > strPending.size()) {
                s.strError = "framing resumes at " + std::to_string(nScanned) + " of " +
                             std::to_string(strPending.size()) + " pending bytes";
                return s;
            }
            if (strPending.size() > kMaxRequestBytes) {
                s.strError = std::to_string(strPending.size()) + " bytes left pending";
                return s;
            }
        }
    }
    s.vecCalls = SimRecorder::Calls();
    s.strKeyLog = TestView::KeyLogText();
    s.nEndMs = SteadyNowMs();
    return s;
}

bool ReadConnectionInput(const std::uint8_t* pData, std::size_t nSize, ConnectionInput& in) {
    if (nSize < 2)
        return false;
    in.plan = ReadPlan(pData[0]);
    in.nSeed = pData[1];
    in.payload = std::string_view(reinterpret_cast<const char*>(pData + 2), nSize - 2);
    return true;
}

std::string ServeAndCheck(const ConnectionInput& in, bool bSplit, Served& s) {
    s = Serve(in.payload, in.plan, in.nSeed, bSplit);
    std::string strWhy = CheckServed(s, in.payload);
    if (strWhy.empty())
        return {};
    return (bSplit ? "split into reads: " : "in one read: ") + strWhy;
}

std::string WithoutTimeEvents(std::string str) {
    constexpr std::string_view kTime = "event: time\ndata: ";
    for (std::size_t nAt = str.find(kTime); nAt != std::string::npos; nAt = str.find(kTime, nAt)) {
        std::size_t nEnd = str.find("\n\n", nAt);
        if (nEnd == std::string::npos)
            break;
        str.erase(nAt, nEnd + 2 - nAt);
    }
    return str;
}

bool SameCalls(const std::vector<SimCall>& a, const std::vector<SimCall>& b) {
    // Handles differ from run to run; everything else must be the same.
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(), [](const SimCall& x, const SimCall& y) {
            return x.kind == y.kind && x.strName == y.strName && x.nEventId == y.nEventId &&
                   x.nObjectId == y.nObjectId && x.nData == y.nData && x.nGroupId == y.nGroupId &&
                   x.nFlags == y.nFlags && x.bSucceeded == y.bSucceeded;
        });
}

std::string CheckServed(const Served& s, std::string_view payload) {
    if (!s.strError.empty())
        return s.strError;
    std::vector<RefRequest> vecRef = ReferenceRequests(payload);
    for (std::size_t i = 0; i < s.vecAnswers.size() && i < vecRef.size(); ++i) {
        if (vecRef[i].strLine != s.vecLines[i])
            return "answer " + std::to_string(i) + " is for " + Quoted(s.vecLines[i]) +
                   ", request " + std::to_string(i) + " is " + Quoted(vecRef[i].strLine);
    }
    if (s.vecAnswers.size() != vecRef.size())
        return std::to_string(vecRef.size()) + " requests got " +
               std::to_string(s.vecAnswers.size()) + " answers";
    const RefAfter last = vecRef.empty() ? RefAfter::Next : After(vecRef.back());
    if (s.bClosed != (last == RefAfter::Close))
        return s.bClosed ? "the connection closed after an answer that keeps it"
                         : "the connection stayed after an answer that closes";
    if (s.bStream != (last == RefAfter::Stream))
        return s.bStream ? "the connection became a stream after an answer that does not start one"
                         : "the connection did not become a stream after the start of one";

    std::vector<int> vecKeysAnswered;
    std::string strWhy = CheckAnswers(s, vecRef, vecKeysAnswered);
    if (!strWhy.empty())
        return strWhy;
    std::vector<int> vecKeysSent;
    strWhy = CheckSimCalls(s.vecCalls, vecKeysSent);
    if (!strWhy.empty())
        return strWhy;
    if (vecKeysAnswered != vecKeysSent)
        return std::to_string(vecKeysAnswered.size()) + " keys answered as pressed, " +
               std::to_string(vecKeysSent.size()) + " sent";
    return {};
}
