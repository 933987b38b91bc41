// Turns one routed request into its answer and its effects on the simulator.
#pragma once

#include <string>
#include <string_view>

#include "server/request_parser.h"
#include "server/response_buffer.h"

struct Answer {
    bool bClose = false;     // close the connection once the answer is sent
    std::string strKeyToLog; // a key name to add to the key log after the answer
};

// Builds the answer to the request whose first line is requestLine into rb. A key request
// is handed to the simulator link before its answer is built, so the answer tells whether
// the key went out.
Answer DispatchRequest(std::string_view requestLine, ResponseBuffer& rb);

// The key request part of DispatchRequest: name as cut from the target.
Answer HandleKeyRequest(std::string_view name, ResponseBuffer& rb);

// The page: header and the keypad document.
void BuildPageResponse(ResponseBuffer& rb);

// The answer to a request that could not be framed (too large): 431, then close.
void BuildTooLargeResponse(ResponseBuffer& rb);

// Appends text with &, <, >, " and ' written as character references.
void AppendEscaped(ResponseBuffer& rb, std::string_view text);
