// Limits of the text the program echoes back to the user.
#pragma once

#include <cstddef>

// The most characters of outside text (a command line's value, the simulator's name) that
// one message echoes: a line of an 80-column console, enough to recognise the value by, and
// a value of any length cannot push the rest of the message out of sight.
constexpr std::size_t kShownTextChars = 80;
