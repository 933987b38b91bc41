// One line of text per client call, in both directions: the fake simulator writes what it
// received this way, and the protocol driver (tests/protocol/protocol_calls.cpp) reads a list
// of such lines and makes the calls through the program's protocol client. The lines are:
//   open VERSION NAME
//   map EVENT_ID NAME                          e.g. map 1 #70166
//   transmit OBJECT EVENT_ID DATA GROUP FLAGS  e.g. transmit 0 1 0x20000000 1 16
//   mapdata DATA_ID NAME                       e.g. mapdata 1 PMDG_NG3_CDU_0
//   define DEFINE_ID OFFSET SIZE EPSILON DATUM e.g. define 1 0 1009 0 0xffffffff
//   request DATA_ID REQUEST_ID DEFINE_ID PERIOD FLAGS ORIGIN INTERVAL LIMIT
// A name is the rest of the line. Numbers are decimal except DATA and DATUM (hex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/client/protocol_wire.h"

// A client message of nSize bytes (a whole one, as framed) as its line, without the send id;
// "bad ..." for a message this format cannot show (too short for its call, no call mark) and
// "call 0xID SIZE" for a call it does not know.
std::string FormatCallLine(const std::uint8_t* pData, std::size_t nSize);

// The protocol version an "open" line names; 0 when the line is no open line.
std::uint32_t OpenLineVersion(const std::string& strLine);

// One line read: its verb, its numbers in order (define's epsilon in fEpsilon, its place in
// numbers 0), and the name at its end. bOk is false for a line not of the forms above.
struct CallLine {
    bool bOk = false;
    std::string strVerb;
    std::vector<std::uint32_t> numbers;
    float fEpsilon = 0;
    std::string strName;
};
CallLine ParseCallLine(const std::string& strLine);
