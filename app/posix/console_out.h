// Console output that never blocks the loop and never ends the program.
//
// Every line the Linux program prints on standard output goes through here. Lines are queued
// in a bounded buffer and written without blocking; when the console is not being read (a
// paused pager, Ctrl+S in a terminal, a pipe nobody reads) the buffer fills, and further lines
// are dropped whole and counted. Once there is room again, the line
// "(N lines dropped: the console was not being read)" goes out first. When the console goes
// away (EPIPE or another write error), output stops for good and the program keeps serving;
// SIGPIPE must be ignored by the process (main does so).
//
// Non-blocking: ConsoleOpen sets O_NONBLOCK on standard output for the program's lifetime and
// ConsoleClose restores the flags it found. On a terminal the flag is shared with the shell
// and with standard error while the program runs; restoring it at exit is what keeps the
// shell unaffected (a program killed with SIGKILL leaves it set; shells cope with that).
// Polling before a blocking write was not enough: a write larger than the room left blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/posix/posix_limits.h"

// One console: a descriptor and the lines waiting for it. Does not own the descriptor.
class ConsoleOut {
public:
    // fd must already be non-blocking (or a regular file) for writes never to block.
    explicit ConsoleOut(int fd, std::size_t nCapacity = kConsoleBufferBytes);

    // Queues strLine and a newline and, when nothing was waiting before, writes what the
    // console takes now (otherwise the loop's Flush does). A line that does not fit in the
    // room left is dropped whole and counted; after the console is gone, lines are discarded.
    void WriteLine(std::string_view strLine);

    // Writes as much of the waiting output as the console takes without blocking, queuing
    // the dropped-lines line as soon as there is room for it. Returns true when nothing waits.
    bool Flush();

    // True while output waits and the console is still there: the loop then waits for the
    // descriptor to become writable and calls Flush.
    bool WantsWrite() const { return !m_bGone && !m_strPending.empty(); }

    // True once a write failed for good (the reader went away); nothing is written after.
    bool Gone() const { return m_bGone; }

    // Lines dropped since the last dropped-lines line was queued.
    std::size_t Dropped() const { return m_nDropped; }

    // Bytes waiting to be written.
    std::size_t Pending() const { return m_strPending.size(); }

    int Fd() const { return m_fd; }

private:
    bool Fits(std::size_t nBytes) const { return m_strPending.size() + nBytes <= m_nCapacity; }
    void QueueDroppedNotice();

    int m_fd;
    std::size_t m_nCapacity;
    std::string m_strPending;
    std::size_t m_nDropped = 0;
    bool m_bGone = false;
};

// The program's standard output, process-wide. Until ConsoleOpen is called, ConsolePrintLine
// drops its lines and ConsoleWantsWrite is false (so the poll loop in the tests ignores it).

// Makes standard output non-blocking (remembering its flags) and starts the console on it.
void ConsoleOpen();

// Prints one line (without its newline) on the console; never blocks.
void ConsolePrintLine(const char* szLine);

// For the poll loop: whether to wait for ConsoleFd() to become writable, and then Flush.
bool ConsoleWantsWrite();
int ConsoleFd();
void ConsoleFlush();

// Gives the console up to kConsoleExitFlushMs to take what waits, then restores the flags
// of standard output. Call once at shutdown.
void ConsoleClose();
