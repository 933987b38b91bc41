#include <algorithm>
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

struct RefRequest {
    std::string strLine;
    bool bTooLarge = false;
};

// The requests in payload, read line by line without the server's framer: a request is
// its first non-empty line up to the next empty line (lines end in LF, one CR before it is
// dropped). Its bytes count from the end of the request before, blank lines included; more
// than kMaxRequestBytes is too large, and so is an unfinished rest of that size.
std::vector<RefRequest> ReferenceRequests(std::string_view payload) {
    std::vector<RefRequest> v;
    std::size_t nStart = 0;
    std::string strLine;
    std::string strFirst;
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
        } else if (bHaveFirst && strLine.empty()) {
            bool bTooLarge = i + 1 - nStart > kMaxRequestBytes;
            v.push_back({bTooLarge ? std::string() : strFirst, bTooLarge});
            if (bTooLarge)
                return v;
            nStart = i + 1;
            bHaveFirst = false;
        }
        strLine.clear();
    }
    if (payload.size() - nStart > kMaxRequestBytes)
        v.push_back({std::string(), true});
    return v;
}

std::string_view StatusOf(std::string_view answer) {
    return answer.substr(9, answer.find("\r\n") - 9);
}

std::string_view BodyOf(std::string_view answer) {
    return answer.substr(answer.find("\r\n\r\n") + 4);
}

bool IsPageRequestLine(std::string_view line) {
    return line.size() == 14 && line.starts_with("GET / HTTP/1.") && line[13] >= '0' &&
           line[13] <= '9';
}

// Each answer against its request line; fills vecKeysAnswered with the key numbers of the
// answers that say a key was pressed.
std::string CheckAnswers(const Served& s, std::vector<int>& vecKeysAnswered) {
    const std::string_view page(KeypadPage, kKeypadPageLength);
    for (std::size_t i = 0; i < s.vecAnswers.size(); ++i) {
        const std::string& strAnswer = s.vecAnswers[i];
        const std::string& strLine = s.vecLines[i];
        std::string strWhy = CheckAnswerForm(strAnswer);
        if (!strWhy.empty())
            return strWhy;
        std::string_view status = StatusOf(strAnswer);
        std::string_view body = BodyOf(strAnswer);
        bool bPage = status == "200 OK" && body == page;
        if (bPage != IsPageRequestLine(strLine))
            return "the page answer does not match the request \"" + strLine + "\"";
        if (status.starts_with("200") && !strLine.starts_with("GET /"))
            return "200 for \"" + strLine + "\"";
        if (strLine.empty() != status.starts_with("431"))
            return "431 for a request that fitted, or another answer for one that did not";
        if (bPage)
            continue;
        if (body.find_first_of("<>\"'") != std::string_view::npos)
            return "an unescaped body \"" + std::string(body) + "\"";
        if (status == "200 OK") {
            if (!body.starts_with("Button ") || !body.ends_with(" pressed"))
                return "the key answer \"" + std::string(body) + "\"";
            std::string_view name = body.substr(7, body.size() - 7 - 8);
            int n = KeyTable::GetInstance()->Lookup(name);
            if (n == 0)
                return "pressed a key that is not in the table: \"" + std::string(name) + "\"";
            if (strLine.find("/PB_" + std::string(name)) == std::string::npos)
                return "pressed " + std::string(name) + " for \"" + strLine + "\"";
            vecKeysAnswered.push_back(n);
        }
        if (status.starts_with("503") && body != "Simulator not connected")
            return "the 503 body \"" + std::string(body) + "\"";
        bool bLast = i + 1 == s.vecAnswers.size();
        if (strAnswer.find("\r\nConnection: close\r\n") != std::string::npos && !bLast)
            return "an answer after one that closes";
    }
    if (s.strKeyLog.size() > kKeyLogMaxLength)
        return "a key log of " + std::to_string(s.strKeyLog.size()) + " characters";
    return {};
}

// The recorded simulator calls: every session opens, maps 1..69 to #70166..#70234 in
// order, transmits only while open and on its own handle, each key as a press followed by
// a release of the same key number; a failed transmit closes the session at once. Fills
// vecKeysSent with the keys whose press and release were both accepted.
std::string CheckSimCalls(const std::vector<SimCall>& vecCalls, std::vector<int>& vecKeysSent) {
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
            break;
        case SimCall::Map:
            return "a mapping outside an open" + strAt;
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
    while (nAt < payload.size() && !s.bClosed) {
        std::size_t nChunk = payload.size() - nAt;
        if (bSplit)
            nChunk = std::min(nChunk, NextChunk(x));
        strPending.append(payload.substr(nAt, nChunk));
        nAt += nChunk;

        ServeOutcome out =
            ServeRequests(strPending, [&s](const Frame& f, const ResponseBuffer& rb) {
                if (f.outcome == FrameOutcome::Complete && f.nUsed == 0)
                    s.strError = "a request frame of 0 bytes";
                if (rb.m_bOverflow)
                    s.strError = "an answer overflowed its buffer";
                s.vecLines.emplace_back(f.outcome == FrameOutcome::Bad ? std::string_view()
                                                                       : f.requestLine);
                s.vecAnswers.emplace_back(rb.Bytes());
                return s.strError.empty();
            });
        if (!s.strError.empty())
            return s;
        if (out.nUsed > strPending.size()) {
            s.strError =
                std::to_string(out.nUsed) + " bytes used of " + std::to_string(strPending.size());
            return s;
        }
        s.bClosed = out.bClose;
        if (!s.bClosed) {
            strPending.erase(0, out.nUsed);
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
    for (std::size_t i = 0; i < s.vecAnswers.size(); ++i) {
        if (i >= vecRef.size())
            return "answer " + std::to_string(i) + " has no request";
        if (vecRef[i].bTooLarge != s.vecLines[i].empty() || vecRef[i].strLine != s.vecLines[i])
            return "answer " + std::to_string(i) + " is for \"" + s.vecLines[i] + "\", request " +
                   std::to_string(i) + " is \"" + vecRef[i].strLine + "\"";
    }
    if (!s.bClosed && s.vecAnswers.size() != vecRef.size())
        return std::to_string(vecRef.size()) + " requests got " +
               std::to_string(s.vecAnswers.size()) + " answers";

    std::vector<int> vecKeysAnswered;
    std::string strWhy = CheckAnswers(s, vecKeysAnswered);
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
