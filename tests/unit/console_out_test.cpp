#include "app/posix/console_out.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A console that is a pipe with the smallest buffer the kernel allows, so a few kilobytes fill
// it. The write end is non-blocking as ConsoleOpen makes standard output; the test reads
// (or does not read) the other end. SIGPIPE is ignored as the program's main does.
class ConsoleOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pfnOldPipe = signal(SIGPIPE, SIG_IGN);
        OpenPipe();
    }
    void TearDown() override {
        ClosePipe();
        signal(SIGPIPE, m_pfnOldPipe);
    }

    void OpenPipe() {
        ASSERT_EQ(pipe2(m_fds, O_NONBLOCK), 0);
        m_nPipeSize = fcntl(m_fds[1], F_SETPIPE_SZ, 4096);
        ASSERT_GE(m_nPipeSize, 4096);
    }
    void ClosePipe() {
        if (m_fds[0] >= 0)
            close(m_fds[0]);
        close(m_fds[1]);
        m_fds[0] = m_fds[1] = -1;
    }

    // Everything the pipe holds now.
    std::string Drain() {
        std::string str;
        char buf[4096];
        ssize_t n;
        while ((n = read(m_fds[0], buf, sizeof buf)) > 0)
            str.append(buf, static_cast<std::size_t>(n));
        return str;
    }

    // Reads and flushes by turns until nothing waits (at most nRounds turns).
    std::string DrainAll(ConsoleOut& out, int nRounds = 100) {
        std::string str = Drain();
        for (int i = 0; i < nRounds && !out.Flush(); ++i)
            str += Drain();
        return str + Drain();
    }

    void CloseReader() {
        close(m_fds[0]);
        m_fds[0] = -1;
    }

    int m_fds[2] = {-1, -1};
    int m_nPipeSize = 0;
    sighandler_t m_pfnOldPipe = SIG_DFL;
};

std::vector<std::string> SplitLines(const std::string& str) {
    std::vector<std::string> vec;
    std::istringstream in(str);
    for (std::string strLine; std::getline(in, strLine);)
        vec.push_back(strLine);
    return vec;
}

// A line of exactly 100 bytes (with its newline) naming its number.
std::string NumberedLine(int n) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "line %04d ", n);
    return std::string(sz) + std::string(99 - 10, '.');
}

TEST_F(ConsoleOutTest, LinesGoOutInOrderAtOnceWhileTheConsoleIsRead) {
    ConsoleOut out(m_fds[1]);
    out.WriteLine("Corvanel");
    out.WriteLine("");
    out.WriteLine("Simulator: close");
    EXPECT_EQ(out.Pending(), 0u);
    EXPECT_FALSE(out.WantsWrite());
    EXPECT_EQ(Drain(), "Corvanel\n\nSimulator: close\n");
}

TEST_F(ConsoleOutTest, AFullBufferDropsWholeLinesAndSaysHowManyOnceThereIsRoom) {
    constexpr int kLines = 200; // 20,000 bytes against a 4 KiB pipe and a 1 KiB buffer
    ConsoleOut out(m_fds[1], 1024);
    for (int n = 0; n < kLines; ++n)
        out.WriteLine(NumberedLine(n));
    EXPECT_TRUE(out.WantsWrite());
    EXPECT_LE(out.Pending(), 1024u);
    EXPECT_GT(out.Dropped(), 0u);

    std::vector<std::string> vecLines = SplitLines(DrainAll(out));
    ASSERT_GE(vecLines.size(), 2u);
    // Lines 0..k whole and in order, then the count of the rest, then nothing.
    std::size_t nKept = vecLines.size() - 1;
    for (std::size_t i = 0; i < nKept; ++i)
        ASSERT_EQ(vecLines[i], NumberedLine(static_cast<int>(i))) << "line " << i;
    EXPECT_GE(nKept * 100, static_cast<std::size_t>(m_nPipeSize)); // the pipe was filled
    EXPECT_EQ(vecLines.back(), "(" + std::to_string(kLines - nKept) +
                                   " lines dropped: the console was not being read)");
    EXPECT_EQ(out.Dropped(), 0u);

    // Back to normal: the next line goes straight out, with no second count.
    out.WriteLine("Key log: CLR ");
    EXPECT_EQ(Drain(), "Key log: CLR \n");
}

TEST_F(ConsoleOutTest, TheCountComesBeforeAnyLineThatFollowsTheGap) {
    // A buffer with room for the count but not for the count and a long line: while the count
    // waits its turn, a line that would overtake it is dropped and counted too.
    ConsoleOut out(m_fds[1], 120);
    while (out.Pending() + 100 <= 120 || out.Dropped() == 0)
        out.WriteLine(NumberedLine(0)); // fills the pipe, then the buffer, then drops one
    Drain();
    std::size_t nDroppedBefore = out.Dropped();
    out.WriteLine(std::string(99, 'x')); // the pipe is empty now, but the count goes first
    std::string strOut = DrainAll(out);
    std::string strCount = "(" + std::to_string(nDroppedBefore + 1) +
                           " lines dropped: the console was not being read)\n";
    std::size_t nAt = strOut.find(strCount);
    ASSERT_NE(nAt, std::string::npos) << strOut;
    EXPECT_EQ(strOut.find('x'), std::string::npos) << "a line overtook the count";
    out.WriteLine("after");
    EXPECT_EQ(Drain(), "after\n");
}

TEST_F(ConsoleOutTest, APartialWriteResumesWhereItStopped) {
    std::string strLong;
    for (int i = 0; strLong.size() < 3 * static_cast<std::size_t>(m_nPipeSize); ++i)
        strLong += std::to_string(i) + ",";
    ConsoleOut out(m_fds[1]);
    out.WriteLine(strLong);
    out.WriteLine("next");
    ASSERT_TRUE(out.WantsWrite());
    EXPECT_LT(out.Pending(), strLong.size() + 1 + 5); // the pipe took a first part
    EXPECT_EQ(DrainAll(out), strLong + "\nnext\n");
    EXPECT_FALSE(out.WantsWrite());
}

TEST_F(ConsoleOutTest, AConsoleThatGoesAwayTurnsOutputOffAndNothingElse) {
    struct Case {
        const char* szName;
        bool bWaiting; // output waits in the buffer when the reader goes
    };
    const Case kCases[] = {{"reader gone while idle", false},
                           {"reader gone with output waiting", true}};
    for (const Case& c : kCases) {
        ClosePipe();
        OpenPipe();
        ConsoleOut out(m_fds[1]);
        out.WriteLine("Corvanel");
        if (c.bWaiting) {
            for (int n = 0; n < 100; ++n)
                out.WriteLine(NumberedLine(n));
            ASSERT_TRUE(out.WantsWrite()) << c.szName;
        }
        CloseReader();
        if (c.bWaiting)
            out.Flush();
        else
            out.WriteLine("Simulator: close");
        EXPECT_TRUE(out.Gone()) << c.szName;
        EXPECT_FALSE(out.WantsWrite()) << c.szName;
        EXPECT_EQ(out.Pending(), 0u) << c.szName;
        out.WriteLine("after");
        EXPECT_TRUE(out.Flush()) << c.szName;
        EXPECT_EQ(out.Pending(), 0u) << c.szName;
    }
}

} // namespace
