// Serving what one connection has sent: each request is framed (its header block found),
// routed (page, key, or an error) and answered, in arrival order, one answer each. This is
// the one place that decides what a request gets and whether its connection closes after
// the answer. Key handling itself is key_request.h. Nothing here touches a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/response_buffer.h"
#include "sim/cdu_screen.h"

enum class FrameOutcome {
    Complete,       // a whole request: header block and body, nUsed bytes
    Incomplete,     // wait for more bytes
    HeaderTooLarge, // the header block is too large; answer 431 and close
    BodyTooLarge,   // header and body together exceed the request limit; answer 413 and close
    Malformed, // a Content-Length or Transfer-Encoding we cannot frame by; answer 400 and close
};

struct Frame {
    FrameOutcome outcome = FrameOutcome::Incomplete;
    std::size_t nUsed = 0;        // Complete: bytes up to the end of the body
    std::string_view requestLine; // Complete: the first line, without its line end
    bool bKeepAlive = true;       // Complete: false for HTTP/1.0 and for "Connection: close"
    std::string_view headerLines; // Complete: the header lines behind the request line
    // Bytes at the front of pending known to hold no end of a header block yet; pass it
    // back with more bytes so framing resumes there instead of rescanning from the start.
    std::size_t nScanned = 0;
};

// Looks for one request (its header block, ended by an empty line, and the body its
// Content-Length announces) at the start of pending. Lines may end in CR LF or LF; empty
// lines before the request line are skipped. A request larger than kMaxRequestBytes is
// HeaderTooLarge (or BodyTooLarge once its header announces a body that would not fit), complete or
// not. nScanFrom is the nScanned of an earlier Incomplete result for the same pending bytes (0 when
// there was none). requestLine points into pending.
Frame FrameRequest(std::string_view pending, std::size_t nScanFrom = 0);

enum class RouteKind {
    Page,             // GET or HEAD / (with or without a query)
    Key,              // GET /PB_<name>[?...]
    NotFound,         // any other GET or HEAD
    MethodNotAllowed, // any other method, and HEAD of a key (which would press it)
    BadRequest,       // not "METHOD SP TARGET SP HTTP/1.x"
    CduFile,          // GET or HEAD of a file of the CDU page (/cdu or /cdu/, /cdu/cdu.css, ...)
    CduScreen,        // GET or HEAD /cdu/screen?side=L
    CduEvents,        // GET /cdu/events?side=L: the screen as a stream of events
    CduKey,           // GET /cdu/key?side=L&name=EXEC&page=ID&seq=N
};

struct Route {
    RouteKind kind = RouteKind::BadRequest;
    std::string_view name;  // Key: from behind "/PB_" to the first "?" or the end
    bool bHead = false;     // HEAD: the answer's header alone goes out
    std::string_view path;  // the target's path (origin form), without its query
    std::string_view query; // what follows the first "?" (empty when none)
};

// Reads a request line: a method, a target and HTTP/1.x, separated by single spaces. The
// target may be in origin form (/PB_EXEC?) or absolute form (http://host:8001/PB_EXEC?);
// it is routed by its path.
Route RouteRequest(std::string_view requestLine);

struct Answer {
    bool bClose = false;     // the answer says "Connection: close"; the connection closes after it
    std::string strKeyToLog; // a key name to add to the key log after the answer
    bool bStream = false;    // the answer starts an event stream: the connection becomes one
    CduSide eSide = CduSide::Left; // bStream: the CDU whose screen the stream carries
    std::uint64_t nSeq = 0;        // bStream: the change counter of the first event
};

// Builds the answer to one complete request (its request line and header lines) into rb.
// nClient is the address the request came from (IPv4, host order; 0 when it does not
// matter): a CDU tap's share of the memory of taps.
Answer DispatchRequest(const Frame& f, ResponseBuffer& rb, std::uint32_t nClient = 0);

// Builds the answer to the request whose first line is requestLine into rb. A key request
// is handed to the simulator link before its answer is built, so the answer tells whether
// the key went out. bClose is read off the answer's own header, so the two cannot differ.
Answer DispatchRequest(std::string_view requestLine, ResponseBuffer& rb);

// The page: header and the keypad document.
void BuildPageResponse(ResponseBuffer& rb);

// Builds the answer to a request that could not be framed (431, 413 or 400; each closes).
void BuildFramingErrorResponse(FrameOutcome outcome, ResponseBuffer& rb);

struct ServeOutcome {
    std::size_t nUsed = 0;         // bytes of pending input that were requests and are done with
    std::size_t nScanned = 0;      // framing's resume point in what is left (see FrameRequest)
    bool bClose = false;           // an answer closes the connection; nothing after it is served
    bool bStopped = false;         // the sink asked to stop; what is left waits for the next call
    bool bStream = false;          // an answer started an event stream; nothing after it is served
    CduSide eSide = CduSide::Left; // bStream: as in Answer
    std::uint64_t nSeq = 0;        // bStream: as in Answer
};

// Serves the complete requests at the front of pending, in order, and hands each finished
// answer to sink with the frame it answers (outcome HeaderTooLarge, BodyTooLarge or Malformed for a
// request that cannot be framed). The sink takes the answer (rb.Wire() is what goes on the
// wire: the header alone for HEAD) and returns whether serving may go on; it must not send
// an answer that overflowed (rb.m_bOverflow), and returns false then. A key's name goes to
// the key log after its answer. Serving stops at an incomplete request, when the sink says
// so, and after an answer that closes the connection. nScanFrom as for FrameRequest. With
// bLastAnswer (a connection giving way), the first answer says "Connection: close" and
// closes it. nClient as for DispatchRequest.
using AnswerSink = std::function<bool(const Frame& f, const ResponseBuffer& rb)>;
ServeOutcome ServeRequests(std::string_view pending, const AnswerSink& sink,
                           std::size_t nScanFrom = 0, bool bLastAnswer = false,
                           std::uint32_t nClient = 0);
