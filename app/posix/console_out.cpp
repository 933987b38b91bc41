#include "app/posix/console_out.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

ConsoleOut::ConsoleOut(int fd, std::size_t nCapacity) : m_fd(fd), m_nCapacity(nCapacity) {}

void ConsoleOut::WriteLine(std::string_view strLine) {
    if (m_bGone)
        return;
    // The dropped-lines line goes out before anything that follows the gap.
    if (m_nDropped > 0)
        QueueDroppedNotice();
    if (m_nDropped > 0 || !Fits(strLine.size() + 1)) {
        ++m_nDropped;
        return;
    }
    // With output already waiting, the console took nothing last time: the loop flushes
    // when it becomes writable, so there is no point in trying again for every line.
    bool bWasIdle = m_strPending.empty();
    m_strPending.append(strLine);
    m_strPending.push_back('\n');
    if (bWasIdle)
        Flush();
}

bool ConsoleOut::Flush() {
    while (!m_bGone) {
        if (m_nDropped > 0)
            QueueDroppedNotice();
        if (m_strPending.empty())
            break;
        ssize_t n = write(m_fd, m_strPending.data(), m_strPending.size());
        if (n > 0) {
            m_strPending.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // EPIPE, or any other failure: there is no console to write to any more.
        m_bGone = true;
        m_strPending.clear();
        m_nDropped = 0;
    }
    return m_strPending.empty();
}

void ConsoleOut::QueueDroppedNotice() {
    std::string strNotice =
        "(" + std::to_string(m_nDropped) + " lines dropped: the console was not being read)\n";
    if (!Fits(strNotice.size()))
        return;
    m_strPending.append(strNotice);
    m_nDropped = 0;
}

namespace {
std::unique_ptr<ConsoleOut> g_pConsole;
int g_nStdoutFlags = -1; // the flags standard output had before ConsoleOpen
} // namespace

void ConsoleOpen() {
    g_nStdoutFlags = fcntl(STDOUT_FILENO, F_GETFL, 0);
    if (g_nStdoutFlags >= 0 && !(g_nStdoutFlags & O_NONBLOCK))
        fcntl(STDOUT_FILENO, F_SETFL, g_nStdoutFlags | O_NONBLOCK);
    g_pConsole = std::make_unique<ConsoleOut>(STDOUT_FILENO);
}

void ConsolePrintLine(const char* szLine) {
    if (g_pConsole)
        g_pConsole->WriteLine(szLine);
}

bool ConsoleWantsWrite() {
    return g_pConsole && g_pConsole->WantsWrite();
}

int ConsoleFd() {
    return g_pConsole ? g_pConsole->Fd() : -1;
}

void ConsoleFlush() {
    if (g_pConsole)
        g_pConsole->Flush();
}

void ConsoleClose() {
    if (!g_pConsole)
        return;
    using Clock = std::chrono::steady_clock;
    auto tEnd = Clock::now() + std::chrono::milliseconds(kConsoleExitFlushMs);
    while (!g_pConsole->Flush() && !g_pConsole->Gone()) {
        auto nLeftMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(tEnd - Clock::now()).count();
        if (nLeftMs <= 0)
            break;
        pollfd fd{g_pConsole->Fd(), POLLOUT, 0};
        poll(&fd, 1, static_cast<int>(nLeftMs));
    }
    g_pConsole.reset();
    if (g_nStdoutFlags >= 0)
        fcntl(STDOUT_FILENO, F_SETFL, g_nStdoutFlags);
}
