// The key log shown in the window: the names of the last keys pressed, each followed by a
// blank, trimmed from the front as it grows. Lengths are in text units (UTF-16 on Windows).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A log longer than this is trimmed before the next name is added...
constexpr std::size_t kKeyLogTrimAbove = 35;
// ...by dropping this many units from its front, wherever that cuts.
constexpr std::size_t kKeyLogTrimCount = 25;
// Whatever names arrive, the log never holds more than this (cut from the front).
constexpr std::size_t kKeyLogMaxLength = 256;

// Trims strLog when it is longer than kKeyLogTrimAbove, appends strName and one blank,
// then cuts the front so that at most kKeyLogMaxLength units remain.
void KeyLogAppend(std::wstring& strLog, std::wstring_view strName);

// Network bytes as key log text where there is no code page to go through (the Linux console
// and the tests): each byte becomes the character of the same value.
std::wstring WidenBytes(std::string_view bytes);
// The same into strOut, replacing what it held: its room is reused (the console program
// widens the name of every key pressed).
void WidenBytesInto(std::wstring& strOut, std::string_view bytes);
