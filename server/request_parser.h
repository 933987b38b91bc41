// Framing and routing of requests. Nothing here touches a socket.
#pragma once

#include <cstddef>
#include <string_view>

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
