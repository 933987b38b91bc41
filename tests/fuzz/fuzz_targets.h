// The fuzz targets as plain functions, so that the libFuzzer entry points and the corpus
// replay test run exactly the same code. Each takes one input and returns an empty string
// when every invariant held, otherwise a description of the first one that broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a connection can send. The first byte plans simulator failures (opens and transmits
// that fail), the second chooses where the rest is split into reads; the rest is the byte
// stream of one connection. It is served twice, in one read and split into many, through
// the server's framing, routing and key handling with the recording simulator layer and
// the test view, and both runs must agree and keep the server's promises.
std::string RunConnectionInput(const std::uint8_t* pData, std::size_t nSize);

// The same input as RunConnectionInput, sent over a loopback connection to the real server
// (listening on 127.0.0.1, driven by the platform's event loop: tests/support/event_pump.h),
// each piece handled before the next is sent: its answers, simulator calls and key log must
// be those of the model run, and the connection must be released once the peer has gone.
std::string RunServerInput(const std::uint8_t* pData, std::size_t nSize);

// The key-table look-up: the whole input is a key name.
std::string RunKeyLookupInput(const std::uint8_t* pData, std::size_t nSize);

// The simulator's byte stream (sim/client/protocol_wire.h): the first byte chooses how the
// rest is split into reads. The framer, fed it in one piece and in many, must hand out
// exactly the messages an independent reading of the size fields finds and stop the same
// way; each decoder must accept a message exactly when its kind and size allow, reading its
// fields inside it.
std::string RunProtocolInput(const std::uint8_t* pData, std::size_t nSize);

// The header lines an answer carries besides its status, length and closing: its type, and
// the lines that follow Content-Length (each ending in CR LF; the CDU's answers name
// "Cache-Control: no-cache", its files an ETag before that).
struct AnswerHead {
    std::string_view contentType = "text/html";
    std::string extraLines;
};

// The form every answer must have: "HTTP/1.1 <status>", Content-Type head.contentType, an
// 8-digit Content-Length equal to the body's byte count, head.extraLines, "Allow: GET, HEAD"
// for 405, then "Connection: close" exactly for the answers after which the server closes
// (405, 413 and 431 always, 400 when it is text/html (a request that could not be read),
// any other when bAskedToClose: the request said "Connection: close" or spoke HTTP/1.0),
// then the empty line. An answer to HEAD (or a 304) is checked with the body the GET answer
// would have behind it. Returns an empty string or what is wrong.
std::string CheckAnswerForm(std::string_view response, bool bAskedToClose,
                            const AnswerHead& head = {});
