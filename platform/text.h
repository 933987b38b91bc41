// Text as the program keeps it, UTF-8, and outside text (a command line's values, the
// simulator's name) made fit to echo on a console, in a log or in a message box.
#pragma once

#include <string>
#include <string_view>

// Appends code point ch as UTF-8. A surrogate (U+D800..U+DFFF) or a value past U+10FFFF has
// no UTF-8 form and is written as U+FFFD.
void AppendUtf8(std::string& str, char32_t ch);

// Whether s is UTF-8 by RFC 3629: every sequence whole, in its shortest form, no surrogate
// and nothing past U+10FFFF. The empty text is.
bool IsUtf8(std::string_view s);

// s as a message echoes it: UTF-8 characters that print are kept; control characters
// (U+0000..U+001F, U+007F..U+009F) and bytes that are not UTF-8 are written \xNN, byte by
// byte. At most kShownTextChars characters (platform/text_limits.h), an escape counting as
// the four it shows; a longer text is cut and ends "...".
std::string ShownText(std::string_view s);
