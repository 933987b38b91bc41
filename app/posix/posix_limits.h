// Fixed limits of the Linux program.
#pragma once

#include <cstddef>

// Console lines waiting for a console that is not being read: about a thousand lines, enough
// to ride out a pager scrolled back for a while, small enough not to matter in memory.
constexpr std::size_t kConsoleBufferBytes = 64 * 1024;
// At shutdown the console gets this long to take what is still waiting; a console that is
// not being read must not hold up the exit.
constexpr int kConsoleExitFlushMs = 250;
