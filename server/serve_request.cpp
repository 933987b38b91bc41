#include "server/serve_request.h"

#include <algorithm>

#include "page/keypad_page.h"
#include "server/cdu_requests.h"
#include "server/event_stream.h"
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// True when the comma-separated list of tokens holds token (any case).
bool ListHas(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        std::size_t nComma = list.find(',');
        if (EqualsNoCase(TrimBlanks(list.substr(0, nComma)), token))
            return true;
        if (nComma == std::string_view::npos)
            break;
        list.remove_prefix(nComma + 1);
    }
    return false;
}

Frame Outcome(FrameOutcome outcome) {
    Frame f;
    f.outcome = outcome;
    return f;
}

// What the header lines say about framing and the connection's future.
struct HeaderFacts {
    bool bMalformed = false;
    bool bHaveLength = false;
    std::size_t nLength = 0;
    bool bClose = false;
};

// Calls fn(name, value) for each header line ("Name: value", the value's blanks trimmed;
// lines without a colon are skipped) until fn returns false.
template <class Fn>
void ForEachHeader(std::string_view lines, Fn fn) {
    while (!lines.empty()) {
        std::size_t nEnd = lines.find('\n');
        std::string_view line = lines.substr(0, nEnd);
        lines.remove_prefix(nEnd == std::string_view::npos ? lines.size() : nEnd + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::size_t nColon = line.find(':');
        if (nColon == std::string_view::npos)
            continue;
        if (!fn(line.substr(0, nColon), TrimBlanks(line.substr(nColon + 1))))
            return;
    }
}

HeaderFacts ReadHeaderLines(std::string_view lines) {
    HeaderFacts h;
    ForEachHeader(lines, [&h](std::string_view name, std::string_view value) {
        if (EqualsNoCase(name, "Content-Length")) {
            // Digits only, and every Content-Length of the request must agree.
            if (value.empty() || value.size() > 9) {
                h.bMalformed = true;
                return true;
            }
            std::size_t n = 0;
            for (char ch : value) {
                if (ch < '0' || ch > '9') {
                    h.bMalformed = true;
                    break;
                }
                n = n * 10 + static_cast<std::size_t>(ch - '0');
            }
            if (h.bHaveLength && n != h.nLength)
                h.bMalformed = true;
            h.bHaveLength = true;
            h.nLength = n;
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            // A chunked body cannot be skipped without decoding it; no page sends one.
            h.bMalformed = true;
        } else if (EqualsNoCase(name, "Connection")) {
            h.bClose = h.bClose || ListHas(value, "close");
        }
        return true;
    });
    return h;
}

// The end of the header block: the index just past its empty line, searched from nFrom (a
// position that is at the start of a line or inside the request line). npos when not there.
std::size_t FindHeaderEnd(std::string_view pending, std::size_t nLineStart, std::size_t nFrom) {
    std::size_t nPos = std::max(nFrom, nLineStart);
    while (true) {
        std::size_t nEnd = pending.find('\n', nPos);
        if (nEnd == std::string_view::npos)
            return std::string_view::npos;
        std::size_t nNext = nEnd + 1;
        // An empty line: LF right after the line's LF, or CR LF.
        if (nNext < pending.size() && pending[nNext] == '\n')
            return nNext + 1;
        if (nNext + 1 < pending.size() && pending[nNext] == '\r' && pending[nNext + 1] == '\n')
            return nNext + 2;
        if (nNext >= pending.size() || (nNext + 1 >= pending.size() && pending[nNext] == '\r'))
            return std::string_view::npos;
        nPos = nNext;
    }
}

// The values of every header line called name (any case), blanks trimmed, joined by ", "
// as one list (a header that may be repeated means the same as one line with all its values);
// empty when there is none.
std::string HeaderList(std::string_view headerLines, std::string_view name) {
    std::string strList;
    ForEachHeader(headerLines, [&](std::string_view lineName, std::string_view value) {
        if (EqualsNoCase(lineName, name) && !value.empty()) {
            if (!strList.empty())
                strList += ", ";
            strList.append(value);
        }
        return true;
    });
    return strList;
}

} // namespace

Frame FrameRequest(std::string_view pending, std::size_t nScanFrom) {
    // Empty lines before the request line are skipped.
    std::size_t nStart = 0;
    while (nStart < pending.size()) {
        if (pending[nStart] == '\n')
            ++nStart;
        else if (pending[nStart] == '\r' && nStart + 1 < pending.size() &&
                 pending[nStart + 1] == '\n')
            nStart += 2;
        else
            break;
    }
    if (nStart >= pending.size() || (pending[nStart] == '\r' && nStart + 1 == pending.size())) {
        Frame f;
        f.nScanned = 0;
        return pending.size() > kMaxRequestBytes ? Outcome(FrameOutcome::HeaderTooLarge) : f;
    }
    // Resume a little before where the last scan stopped: the empty line may straddle it.
    std::size_t nFrom = nScanFrom > 2 ? nScanFrom - 2 : 0;
    std::size_t nHeaderEnd = FindHeaderEnd(pending, nStart, nFrom);
    if (nHeaderEnd == std::string_view::npos) {
        if (pending.size() > kMaxRequestBytes)
            return Outcome(FrameOutcome::HeaderTooLarge);
        Frame f;
        f.nScanned = pending.size();
        return f;
    }
    if (nHeaderEnd > kMaxRequestBytes)
        return Outcome(FrameOutcome::HeaderTooLarge);

    std::string_view block = pending.substr(nStart, nHeaderEnd - nStart);
    std::size_t nLineEnd = block.find('\n');
    std::string_view requestLine = block.substr(0, nLineEnd);
    if (!requestLine.empty() && requestLine.back() == '\r')
        requestLine.remove_suffix(1);
    HeaderFacts h = ReadHeaderLines(block.substr(nLineEnd + 1));
    if (h.bMalformed)
        return Outcome(FrameOutcome::Malformed);
    if (h.nLength > kMaxRequestBytes || nHeaderEnd + h.nLength > kMaxRequestBytes)
        return Outcome(FrameOutcome::BodyTooLarge);
    if (pending.size() < nHeaderEnd + h.nLength) {
        Frame f;
        f.nScanned = nHeaderEnd - 1; // framing finds the header's end again right there
        return f;
    }
    Frame f;
    f.outcome = FrameOutcome::Complete;
    f.nUsed = nHeaderEnd + h.nLength;
    f.requestLine = requestLine;
    f.headerLines = block.substr(nLineEnd + 1);
    bool bHttp10 =
        requestLine.size() >= 8 && requestLine.substr(requestLine.size() - 8) == "HTTP/1.0";
    f.bKeepAlive = !h.bClose && !bHttp10;
    return f;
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

    // Absolute form: the scheme and the host name nothing here; the path decides.
    if (target[0] != '/' && target.size() >= 7 && EqualsNoCase(target.substr(0, 7), "http://")) {
        std::size_t nPath = target.find('/', 7);
        target = nPath == std::string_view::npos ? std::string_view("/") : target.substr(nPath);
    }

    std::size_t nQuestion = target.find('?');
    r.path = target.substr(0, nQuestion);
    r.query =
        nQuestion == std::string_view::npos ? std::string_view() : target.substr(nQuestion + 1);

    r.bHead = method == "HEAD";
    if (method != "GET" && !r.bHead) {
        r.kind = RouteKind::MethodNotAllowed;
    } else if (r.path == "/cdu/screen") {
        r.kind = RouteKind::CduScreen;
    } else if (r.path == "/cdu/events" || r.path == "/cdu/key") {
        // HEAD would press a key, or open a stream it cannot read.
        r.kind = r.bHead                   ? RouteKind::MethodNotAllowed
                 : r.path == "/cdu/events" ? RouteKind::CduEvents
                                           : RouteKind::CduKey;
    } else if (r.path == "/cdu" || r.path.starts_with("/cdu/")) {
        r.kind = RouteKind::CduFile;
    } else if (r.path == "/") {
        r.kind = RouteKind::Page; // whatever its query (the QR code's address may carry one)
    } else if (target.substr(0, 4) == "/PB_") {
        // HEAD must not press anything, and a key's answer without its body says nothing.
        r.kind = r.bHead ? RouteKind::MethodNotAllowed : RouteKind::Key;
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
    // Sent from where it is built in, like the CDU page's files: never copied into the buffer.
    rb.m_externalBody = {KeypadPage, kKeypadPageLength};
}

void BuildFramingErrorResponse(FrameOutcome outcome, ResponseBuffer& rb) {
    switch (outcome) {
    case FrameOutcome::BodyTooLarge:
        rb.Begin("413 Content Too Large", true);
        rb.AppendText("Request too large");
        break;
    case FrameOutcome::Malformed:
        rb.Begin("400 Bad Request", true);
        rb.AppendText("Bad request");
        break;
    default:
        rb.Begin("431 Request Header Fields Too Large", true);
        rb.AppendText("Request too large");
        break;
    }
}

Answer DispatchRequest(std::string_view requestLine, ResponseBuffer& rb) {
    Frame f;
    f.outcome = FrameOutcome::Complete;
    f.requestLine = requestLine;
    return DispatchRequest(f, rb);
}

Answer DispatchRequest(const Frame& f, ResponseBuffer& rb, std::uint32_t nClient) {
    Route r = RouteRequest(f.requestLine);
    Answer a;
    switch (r.kind) {
    case RouteKind::CduFile:
        BuildCduFileResponse(r.path, HeaderList(f.headerLines, "If-None-Match"), rb);
        break;
    case RouteKind::CduScreen:
        BuildCduScreenResponse(r.query, rb);
        break;
    case RouteKind::CduEvents:
        a = StartEventStream(r.query, rb);
        break;
    case RouteKind::CduKey:
        a = HandleCduKeyRequest(r.query, rb, nClient);
        break;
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
        rb.Begin("405 Method Not Allowed", true, "Allow: GET, HEAD\r\n");
        rb.AppendText("Method not allowed");
        break;
    case RouteKind::BadRequest:
        rb.Begin("400 Bad Request", true);
        rb.AppendText("Bad request");
        break;
    }
    // HEAD gets the header GET would get, Content-Length included, and no body.
    if (r.bHead && r.kind != RouteKind::MethodNotAllowed)
        rb.m_bHeadOnly = true;
    a.bClose = rb.m_bClose;
    return a;
}

ServeOutcome ServeRequests(std::string_view pending, const AnswerSink& sink, std::size_t nScanFrom,
                           bool bLastAnswer, std::uint32_t nClient) {
    ServeOutcome out;
    out.nScanned = nScanFrom;
    while (true) {
        Frame f = FrameRequest(pending.substr(out.nUsed), out.nScanned);
        if (f.outcome == FrameOutcome::Incomplete) {
            out.nScanned = f.nScanned;
            return out;
        }
        out.nScanned = 0;
        ResponseBuffer rb;
        Answer a;
        if (f.outcome != FrameOutcome::Complete) {
            BuildFramingErrorResponse(f.outcome, rb);
        } else {
            a = DispatchRequest(f, rb, nClient);
            out.nUsed += f.nUsed;
            // The client asked for the end (or speaks HTTP/1.0), or the connection is giving
            // way: this answer, then the end. A stream ends when its client goes.
            if ((!f.bKeepAlive || bLastAnswer) && !a.bStream)
                rb.MarkClose();
        }
        a.bClose = rb.m_bClose;
        rb.Finish();
        bool bGoOn = sink(f, rb);
        if (!a.strKeyToLog.empty())
            AppendKeyLog(a.strKeyToLog.c_str());
        if (a.bClose || rb.m_bOverflow) {
            out.bClose = true;
            return out;
        }
        if (a.bStream) {
            out.bStream = true;
            out.eSide = a.eSide;
            out.nSeq = a.nSeq;
            return out;
        }
        if (!bGoOn) {
            out.bStopped = true;
            return out;
        }
    }
}
