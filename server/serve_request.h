// Serving what one connection has sent: each request is framed (its header block found),
// routed (page, key, or an error) and answered, in arrival order, one answer each. This is
// the one place that decides what a request gets and whether its connection closes after
// the answer. Key handling itself is key_request.h. Nothing here touches a socket.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "server/response_buffer.h"

enum class FrameOutcome {
    Complete,   // a whole header block: nUsed bytes, starting with the request line
    Incomplete, // wait for more bytes
    Bad,        // the request is too large; answer 431 and close
};

struct Frame {
    FrameOutcome outcome = FrameOutcome::Incomplete;
    std::size_t nUsed = 0;        // Complete: bytes up to and including the empty line
    std::string_view requestLine; // Complete: the first line, without its line end
};

// Looks for one request (its header block, ended by an empty line) at the start of pending.
// Lines may end in CR LF or LF; empty lines before the request line are skipped. A request
// larger than kMaxRequestBytes is Bad, complete or not. requestLine points into pending.
Frame FrameRequest(std::string_view pending);

enum class RouteKind {
    Page,             // GET /
    Key,              // GET /PB_<name>[?...]
    NotFound,         // any other GET
    MethodNotAllowed, // any other method
    BadRequest,       // not "METHOD SP TARGET SP HTTP/1.x"
};

struct Route {
    RouteKind kind = RouteKind::BadRequest;
    std::string_view name; // Key: from behind "/PB_" to the first "?" or the end
};

// Reads a request line: a method, a target and HTTP/1.x, separated by single spaces.
Route RouteRequest(std::string_view requestLine);

struct Answer {
    bool bClose = false;     // the answer says "Connection: close"; the connection closes after it
    std::string strKeyToLog; // a key name to add to the key log after the answer
};

// Builds the answer to the request whose first line is requestLine into rb. A key request
// is handed to the simulator link before its answer is built, so the answer tells whether
// the key went out. bClose is read off the answer's own header, so the two cannot differ.
Answer DispatchRequest(std::string_view requestLine, ResponseBuffer& rb);

// The page: header and the keypad document.
void BuildPageResponse(ResponseBuffer& rb);

// The answer to a request that could not be framed (too large): 431, then close.
void BuildTooLargeResponse(ResponseBuffer& rb);

struct ServeOutcome {
    std::size_t nUsed = 0;  // bytes of pending input that were requests and are done with
    bool bClose = false;    // the connection is to be closed
    bool bAnswered = false; // ...after an answer that went out whole (so it can end in order)
};

// Serves every complete request at the front of pending and hands each finished answer to
// sink, with the frame it answers (outcome Bad for a request that is too large). The sink
// returns whether it sent the answer whole; it must not send an answer that overflowed
// (rb.m_bOverflow). A key's name goes to the key log after its answer. Serving stops at an
// incomplete request, at an answer not sent, and after an answer that closes the connection.
using AnswerSink = std::function<bool(const Frame& f, const ResponseBuffer& rb)>;
ServeOutcome ServeRequests(std::string_view pending, const AnswerSink& sink);
