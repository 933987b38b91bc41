// The keypad document served in answer to GET /: ASCII, one line, no "%" and no "$LENGTH$".
#pragma once

#include <cstddef>

extern const char KeypadPage[];
extern const std::size_t kKeypadPageLength; // bytes, without the terminator
