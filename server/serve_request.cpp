#include "server/serve_request.h"

#include "page/keypad_page.h"
#include "server/key_request.h"
#include "server/keypad_view.h"
#include "server/server_limits.h"

namespace {

// RFC 9110 token characters, which is what a method is made of.
bool IsTokenChar(char ch) {
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
        return true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~"))
        if (ch == c)
            return true;
    return false;
}

bool IsMethod(std::string_view s) {
    if (s.empty())
        return false;
    for (char ch : s)
        if (!IsTokenChar(ch))
            return false;
    return true;
}

// A target is any run of visible bytes; spaces and control bytes never belong to one.
bool IsTarget(std::string_view s) {
    if (s.empty())
        return false;
    for (char ch : s) {
        auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b == 0x7F)
            return false;
    }
    return true;
}

bool IsVersion(std::string_view s) {
    return s.size() == 8 && s.substr(0, 7) == "HTTP/1." && s[7] >= '0' && s[7] <= '9';
}

Frame Bad() {
    Frame f;
    f.outcome = FrameOutcome::Bad;
    return f;
}

} // namespace

Frame FrameRequest(std::string_view pending) {
    std::size_t nPos = 0;
    bool bHaveLine = false;
    std::string_view requestLine;
    while (true) {
        std::size_t nEnd = pending.find('\n', nPos);
        if (nEnd == std::string_view::npos)
            return pending.size() > kMaxRequestBytes ? Bad() : Frame{};
        if (nEnd + 1 > kMaxRequestBytes)
            return Bad();
        std::string_view line = pending.substr(nPos, nEnd - nPos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        nPos = nEnd + 1;
        if (!line.empty() && !bHaveLine) {
            bHaveLine = true;
            requestLine = line;
        } else if (line.empty() && bHaveLine) {
            Frame f;
            f.outcome = FrameOutcome::Complete;
            f.nUsed = nPos;
            f.requestLine = requestLine;
            return f;
        }
    }
}

Route RouteRequest(std::string_view requestLine) {
    Route r;
    std::size_t nSp1 = requestLine.find(' ');
    if (nSp1 == std::string_view::npos)
        return r;
    std::size_t nSp2 = requestLine.find(' ', nSp1 + 1);
    if (nSp2 == std::string_view::npos)
        return r;
    std::string_view method = requestLine.substr(0, nSp1);
    std::string_view target = requestLine.substr(nSp1 + 1, nSp2 - nSp1 - 1);
    std::string_view version = requestLine.substr(nSp2 + 1);
    if (!IsMethod(method) || !IsTarget(target) || !IsVersion(version))
        return r;

    if (method != "GET") {
        r.kind = RouteKind::MethodNotAllowed;
    } else if (target == "/") {
        r.kind = RouteKind::Page;
    } else if (target.substr(0, 4) == "/PB_") {
        r.kind = RouteKind::Key;
        r.name = target.substr(4);
        std::size_t nQuery = r.name.find('?');
        if (nQuery != std::string_view::npos)
            r.name = r.name.substr(0, nQuery);
    } else {
        r.kind = RouteKind::NotFound;
    }
    return r;
}

void BuildPageResponse(ResponseBuffer& rb) {
    rb.Begin();
    rb.AppendText({KeypadPage, kKeypadPageLength});
}

void BuildTooLargeResponse(ResponseBuffer& rb) {
    rb.Begin("431 Request Header Fields Too Large", true);
    rb.AppendText("Request too large");
}

Answer DispatchRequest(std::string_view requestLine, ResponseBuffer& rb) {
    Route r = RouteRequest(requestLine);
    Answer a;
    switch (r.kind) {
    case RouteKind::Page:
        BuildPageResponse(rb);
        break;
    case RouteKind::Key:
        a = HandleKeyRequest(r.name, rb);
        break;
    case RouteKind::NotFound:
        rb.Begin("404 Not Found");
        rb.AppendText("Not found");
        break;
    case RouteKind::MethodNotAllowed:
        // Requests of other methods may carry a body we do not read, so the connection
        // cannot be trusted to be at a request boundary afterwards.
        rb.Begin("405 Method Not Allowed", true);
        rb.AppendText("Method not allowed");
        break;
    case RouteKind::BadRequest:
        rb.Begin("400 Bad Request", true);
        rb.AppendText("Bad request");
        break;
    }
    a.bClose = rb.m_bClose;
    return a;
}

ServeOutcome ServeRequests(std::string_view pending, const AnswerSink& sink) {
    ServeOutcome out;
    while (true) {
        Frame f = FrameRequest(pending.substr(out.nUsed));
        if (f.outcome == FrameOutcome::Incomplete)
            return out;
        ResponseBuffer rb;
        Answer a;
        if (f.outcome == FrameOutcome::Bad) {
            BuildTooLargeResponse(rb);
            a.bClose = rb.m_bClose;
        } else {
            a = DispatchRequest(f.requestLine, rb);
            out.nUsed += f.nUsed;
        }
        rb.Finish();
        bool bSent = sink(f, rb);
        if (!a.strKeyToLog.empty())
            AppendKeyLog(a.strKeyToLog.c_str());
        if (!bSent || a.bClose) {
            out.bClose = true;
            out.bAnswered = bSent;
            return out;
        }
    }
}
