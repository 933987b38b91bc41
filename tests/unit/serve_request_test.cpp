#include "server/serve_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FrameCase {
    const char* szTitle;
    std::string strPending;
    FrameOutcome outcome;
    std::size_t nUsed;
    std::string strLine;
};

TEST(FrameRequest, WaitsForTheEmptyLineAndTakesOneRequest) {
    const std::string strGet = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    const FrameCase kCases[] = {
        {"whole request", strGet, FrameOutcome::Complete, strGet.size(), "GET / HTTP/1.1"},
        {"no header lines", "GET / HTTP/1.1\r\n\r\n", FrameOutcome::Complete, 18, "GET / HTTP/1.1"},
        {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", FrameOutcome::Complete, 24,
         "GET / HTTP/1.1"},
        {"two requests: the first", strGet + "GET /PB_L1? HTTP/1.1\r\n\r\n", FrameOutcome::Complete,
         strGet.size(), "GET / HTTP/1.1"},
        {"leading empty lines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", FrameOutcome::Complete, 22,
         "GET / HTTP/1.1"},
        {"header block not ended", "GET / HTTP/1.1\r\nHost: a\r\n", FrameOutcome::Incomplete, 0,
         ""},
        {"half a line end", "GET / HTTP/1.1\r\n\r", FrameOutcome::Incomplete, 0, ""},
        {"nothing", "", FrameOutcome::Incomplete, 0, ""},
        {"only empty lines", "\r\n\r\n\r\n", FrameOutcome::Incomplete, 0, ""},
        {"unfinished past the limit", "GET /" + std::string(16400, 'a'),
         FrameOutcome::HeaderTooLarge, 0, ""},
        {"unfinished at the limit", "GET /" + std::string(16378, 'a'), FrameOutcome::Incomplete, 0,
         ""},
        {"complete but too large", "GET / HTTP/1.1\r\nX: " + std::string(16400, 'a') + "\r\n\r\n",
         FrameOutcome::HeaderTooLarge, 0, ""},
    };
    for (const FrameCase& c : kCases) {
        Frame f = FrameRequest(c.strPending);
        EXPECT_EQ(f.outcome, c.outcome) << c.szTitle;
        if (c.outcome == FrameOutcome::Complete) {
            EXPECT_EQ(f.nUsed, c.nUsed) << c.szTitle;
            EXPECT_EQ(f.requestLine, c.strLine) << c.szTitle;
        }
    }
}

struct RouteCase {
    const char* szLine;
    RouteKind kind;
    const char* szName;
};

const RouteCase kRouteCases[] = {
    {"GET / HTTP/1.1", RouteKind::Page, ""},
    {"GET / HTTP/1.0", RouteKind::Page, ""},
    {"GET /PB_EXEC? HTTP/1.1", RouteKind::Key, "EXEC"},
    {"GET /PB_EXEC HTTP/1.1", RouteKind::Key, "EXEC"},
    {"GET /PB_? HTTP/1.1", RouteKind::Key, ""},
    {"GET /PB_. HTTP/1.1", RouteKind::Key, "."},
    {"GET /PB_A?x=1?y HTTP/1.1", RouteKind::Key, "A"},
    {"GET /PB_%24LENGTH%24? HTTP/1.1", RouteKind::Key, "%24LENGTH%24"},
    {"GET /index.html HTTP/1.1", RouteKind::NotFound, ""},
    {"GET /?from=qr HTTP/1.1", RouteKind::Page, ""},
    {"GET /?x HTTP/1.1", RouteKind::Page, ""},
    {"GET /x HTTP/1.1", RouteKind::NotFound, ""},
    {"GET /favicon.ico HTTP/1.1", RouteKind::NotFound, ""},
    {"GET /pb_EXEC? HTTP/1.1", RouteKind::NotFound, ""},
    {"GET http://host/ HTTP/1.1", RouteKind::Page, ""},
    {"GET http://host:8001/PB_EXEC? HTTP/1.1", RouteKind::Key, "EXEC"},
    {"GET HTTP://host HTTP/1.1", RouteKind::Page, ""},
    {"GET http://host/favicon.ico HTTP/1.1", RouteKind::NotFound, ""},
    {"GET https://host/ HTTP/1.1", RouteKind::NotFound, ""},
    {"HEAD / HTTP/1.1", RouteKind::Page, ""},
    {"HEAD /favicon.ico HTTP/1.1", RouteKind::NotFound, ""},
    {"HEAD /PB_EXEC? HTTP/1.1", RouteKind::MethodNotAllowed, ""},
    {"get / HTTP/1.1", RouteKind::MethodNotAllowed, ""},
    {"POST /PB_EXEC? HTTP/1.1", RouteKind::MethodNotAllowed, ""},
    {"GET /", RouteKind::BadRequest, ""},
    {"GET", RouteKind::BadRequest, ""},
    {"GET  / HTTP/1.1", RouteKind::BadRequest, ""},
    {"GET / HTTP/1.1 ", RouteKind::BadRequest, ""},
    {"GET / HTTP/2.0", RouteKind::BadRequest, ""},
    {"GET / HTTP/1.", RouteKind::BadRequest, ""},
    {"GET / http/1.1", RouteKind::BadRequest, ""},
    {"G(T / HTTP/1.1", RouteKind::BadRequest, ""},
    {"GET /a\tb HTTP/1.1", RouteKind::BadRequest, ""},
    {" GET / HTTP/1.1", RouteKind::BadRequest, ""},
    {"\x16\x03\x01 TLS hello", RouteKind::BadRequest, ""},
};

TEST(RouteRequest, TellsPagesKeysAndErrorsApart) {
    for (const RouteCase& c : kRouteCases) {
        Route r = RouteRequest(c.szLine);
        EXPECT_EQ(r.kind, c.kind) << c.szLine;
        if (c.kind == RouteKind::Key) {
            EXPECT_EQ(r.name, c.szName) << c.szLine;
        }
    }
}

} // namespace
