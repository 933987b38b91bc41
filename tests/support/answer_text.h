// Small readers and writers of the texts the tests exchange with the program: requests as a
// client writes them, answers as they come back, and the rows of a CDU screen as text.
#pragma once

#include <string>
#include <string_view>

#include "sim/cdu_screen.h"

// "GET <target> HTTP/1.1" with a Host line, strHeaders (whole lines, each ending in CR LF)
// and the empty line.
std::string HttpGet(std::string_view target, std::string_view headers = {});

// An answer's first line, without its line end ("HTTP/1.1 200 OK").
std::string_view HttpStatusLine(std::string_view answer);
// Its header block with the empty line; the whole answer when it has no empty line.
std::string_view HttpHead(std::string_view answer);
// What follows the header block; empty when there is no header block.
std::string_view HttpBody(std::string_view answer);

// Row nRow of a screen as ASCII: exactly kCduColumns characters (non-ASCII symbols as '?').
std::string ScreenRow(const CduScreen& screen, int nRow);
// The text with its trailing blanks cut.
std::string TrimmedRight(std::string_view text);
