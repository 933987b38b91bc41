// The CDU screen as the JSON document the page polls for. Nothing here allocates beyond
// growing the caller's string, so one string can be reused for every event.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/cdu_lights.h"
#include "sim/cdu_screen.h"

// How the simulator link is, in the JSON's words.
struct CduLinkText {
    std::string_view state;     // "connected", "not-running", "no-library", "no-screen"
    std::string_view simulator; // the simulator's name from its open answer; "" without one
    std::string_view via;   // how the program reaches it: "library", "network", "pipe", "stand-in"
    std::string_view setup; // no-screen: what to turn on, lines apart by '\n'; else ""
};

// Appends to strOut (nothing in it is changed or removed):
//   {"side":"L","link":"connected","simulator":"...","via":"network","powered":true,
//    "seq":17,"lines":[{"text":"...","color":"...","small":"...","reverse":"..."}, ... ],
//    "lights":{"exec":true,"msg":false,"fail":false,"ofst":false,"call":false},"setup":""}
// without white space, with exactly kCduRows lines, top to bottom. Per line: text is the
// kCduColumns symbols as UTF-8 (JSON-escaped), color one digit 0..5 per cell, small and
// reverse one '0' or '1' per cell. The dimmed flag is not sent.
// pScreen may be null; without a screen, or with one that is not powered, every line is
// blank (spaces, colour 0, no flags) and powered is false. The lights are written as given,
// whatever the screen. link's four texts are the caller's and are escaped like any string;
// nSeq is written as an unsigned decimal.
void AppendCduJson(std::string& strOut, CduSide side, const CduLinkText& link, std::uint64_t nSeq,
                   const CduScreen* pScreen, const CduLights& lights);

// Appends the code point as UTF-8 inside a JSON string: '"' and '\' get a backslash, control
// characters below 0x20 are written \u00XX, surrogates and values past U+10FFFF as U+FFFD.
void AppendJsonChar(std::string& strOut, char32_t ch);

// Appends text between quotes as a JSON string. Bytes from 0x80 up are copied as they are
// (the text is taken to be UTF-8); '"', '\' and control characters are escaped.
void AppendJsonString(std::string& strOut, std::string_view text);
