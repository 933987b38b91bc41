#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "app/key_log.h"
#include "page/keypad_page.h"
#include "server/response_buffer.h"
#include "server/serve_request.h"
#include "server/server_limits.h"
#include "sim/key_table.h"
#include "sim/sim_limits.h"
#include "sim/sim_link.h"
#include "tests/fuzz/connection_model.h"
#include "tests/fuzz/fuzz_targets.h"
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
};

// What the model expects of a request line, read by the HTTP rules on their own: a
// method (token characters), one space, a target (visible bytes), one space, HTTP/1.x.
enum class RefKind {
    Page,
    Key,
    NotFound,
    NotAllowed,
    Bad
};

struct RefTarget {
    RefKind kind = RefKind::Bad;
    bool bHead = false;   // HEAD of the page or of a missing path: the header alone
    bool bHttp10 = false; // the answer is the last
    std::string strName;  // Key: the name behind /PB_, up to a '?'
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
    if (method != "GET" && method != "HEAD") {
        t.kind = RefKind::NotAllowed;
    } else if (target == "/") {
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

// True when nothing after this request's answer may be served.
bool Closes(const RefRequest& r) {
    if (r.end != RefEnd::Served || r.bAskedClose)
        return true;
    RefTarget t = ReadRequestLine(r.strLine);
    return t.bHttp10 || t.kind == RefKind::NotAllowed || t.kind == RefKind::Bad;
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
// arrived is not there yet. The list ends with the first request whose answer closes.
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
            if (Closes(r))
                return v;
            nStart = i + 1 + r.nBodyBytes;
            i = nStart - 1;
            bHaveFirst = false;
            vecHeaders.clear();
        }
        strLine.clear();
    }
    if (payload.size() - nStart > kMaxRequestBytes)
        v.push_back({RefEnd::HeaderTooLarge, {}, false, 0});
    return v;
}

std::string_view StatusOf(std::string_view answer) {
    return answer.substr(9, answer.find("\r\n") - 9);
}

std::string_view BodyOf(std::string_view answer) {
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

// Each answer against the model's request; fills vecKeysAnswered with the key numbers of
// the answers that say a key was pressed.
std::string CheckAnswers(const Served& s, const std::vector<RefRequest>& vecRef,
                         std::vector<int>& vecKeysAnswered) {
    const std::string_view page(KeypadPage, kKeypadPageLength);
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
            case RefKind::Key:
                break;
            }
            break;
        }
        const bool bHeadOnly = r.end == RefEnd::Served && t.bHead;
        if (bHeadOnly && !strAnswer.ends_with("\r\n\r\n"))
            return "a body in the answer to HEAD" + strFor;
        // HEAD gets the header the same GET would get, so it is checked with that body.
        std::string strWhy =
            CheckAnswerForm(bHeadOnly ? strAnswer + strBody : strAnswer, Closes(r));
        if (!strWhy.empty())
            return strWhy + strFor;
        std::string_view status = StatusOf(strAnswer);
        std::string_view body = BodyOf(strAnswer);
        if (!strStatus.empty()) {
            if (status != strStatus || (!bHeadOnly && body != strBody))
                return "the answer \"" + std::string(status) + "\"" + strFor;
            continue;
        }
        // A key: pressed, unknown, too long, or the simulator is not there.
        if (body.find_first_of("<>\"'") != std::string_view::npos)
            return "an unescaped body \"" + std::string(body) + "\"";
        if ((status == "414 URI Too Long") != (t.strName.size() > kMaxKeyNameLength))
            return "the answer \"" + std::string(status) + "\" to a name of " +
                   std::to_string(t.strName.size()) + " bytes" + strFor;
        if (status == "200 OK") {
            if (body != "Button " + t.strName + " pressed")
                return "the key answer \"" + std::string(body) + "\"" + strFor;
            int n = KeyTable::GetInstance()->Lookup(t.strName);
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
            return "a mapping outside an open" + strAt;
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
            if (c.nEventId < 1 || c.nEventId > static_cast<std::uint32_t>(kKeyCount))
                return "a transmit of key number " + std::to_string(c.nEventId) + strAt;
            if (c.nData != kMousePress || c.nObjectId != kUserObject ||
                c.nGroupId != kPriorityHighest || c.nFlags != kGroupIsPriority)
                return "a transmit that is not a press" + strAt;
            const SimCall* pNext = i + 1 < vecCalls.size() ? &vecCalls[i + 1] : nullptr;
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
            if (pNext->bSucceeded) {
                vecKeysSent.push_back(static_cast<int>(c.nEventId));
            } else if (i + 1 >= vecCalls.size() || vecCalls[i + 1].kind != SimCall::Close) {
                return "a failed release that does not end the session" + strAt;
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
    std::string strPending;
    std::uint32_t x = nSeed * 2654435761u + 0x9E3779B9u;
    std::size_t nAt = 0;
    std::size_t nScanned = 0;
    while (nAt < payload.size() && !s.bClosed) {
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
                s.vecAnswers.emplace_back(rb.Wire());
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
        if (!s.bClosed) {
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
    bool bLastCloses = !vecRef.empty() && Closes(vecRef.back());
    if (s.bClosed != bLastCloses)
        return s.bClosed ? "the connection closed after an answer that keeps it"
                         : "the connection stayed after an answer that closes";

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
