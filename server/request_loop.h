// Serving what one connection has sent so far: every complete request at the front of its
// pending input, in arrival order, one answer each. Nothing here touches a socket.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "server/request_parser.h"
#include "server/response_buffer.h"

struct ServeOutcome {
    std::size_t nUsed = 0;  // bytes of pending input that were requests and are done with
    bool bClose = false;    // the connection is to be closed
    bool bAnswered = false; // ...after an answer that went out whole (so it can end in order)
};

// Hands each finished answer to sink, with the frame it answers (outcome Bad for a request
// that is too large). The sink returns whether it sent the answer whole; it must not send an
// answer that overflowed (rb.m_bOverflow). A key's name goes to the key log after its answer.
// Serving stops at an incomplete request, at an answer not sent, and after an answer that
// closes the connection.
using AnswerSink = std::function<bool(const Frame& f, const ResponseBuffer& rb)>;
ServeOutcome ServeRequests(std::string_view pending, const AnswerSink& sink);
