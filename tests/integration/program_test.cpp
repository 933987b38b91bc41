// The Linux program as a user runs it: its options, its output, its exit codes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "corvanel_version.h"
#include "platform/socket.h"
#include "tests/integration/child_program.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program as a child of the test.
class Program : public ChildProgram {
public:
    explicit Program(const std::vector<std::string>& vecArgs)
        : ChildProgram(CORVANEL_PROGRAM, vecArgs) {}
};

// Connects to nPort, retrying while the program is still starting.
int ConnectWhenUp(int nPort, int nTimeoutMs = 5000) {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    int s;
    while ((s = ConnectTo(nPort)) < 0 && Clock::now() < tEnd)
        poll(nullptr, 0, 20);
    return s;
}

// Taps a key nTaps times over one keep-alive connection; returns how many were answered 200
// with the key (stops at the first that was not).
int TapMany(int s, int nTaps) {
    for (int i = 0; i < nTaps; ++i) {
        std::string strAnswer = Exchange(s, "GET /PB_CLR? HTTP/1.1\r\nHost: x\r\n\r\n");
        if (!strAnswer.starts_with("HTTP/1.1 200 ") || !strAnswer.ends_with("Button CLR pressed"))
            return i;
    }
    return nTaps;
}

// The lines of strText, without their line feeds.
std::vector<std::string> LinesOf(const std::string& strText) {
    std::vector<std::string> vecLines;
    std::size_t nAt = 0;
    for (std::size_t nEnd; (nEnd = strText.find('\n', nAt)) != std::string::npos; nAt = nEnd + 1)
        vecLines.push_back(strText.substr(nAt, nEnd - nAt));
    return vecLines;
}

bool IsIPv4(const std::string& str) {
    in_addr addr{};
    return inet_pton(AF_INET, str.c_str(), &addr) == 1;
}

struct OptionCase {
    std::vector<std::string> vecArgs;
    int nExit;
    const char* szOut; // expected in standard output
    const char* szErr; // expected in standard error
};

TEST(Program, OptionsAreCheckedBeforeAnythingStarts) {
    const OptionCase kCases[] = {
        {{"--help"}, 0, "Usage: corvanel", ""},
        {{"--version"}, 0, "corvanel " CORVANEL_VERSION "\n", ""},
        {{"--bogus"}, 2, "", "unknown option '--bogus'"},
        {{"--port"}, 2, "", "option '--port' needs a value"},
        {{"--port", "65536"}, 2, "", "not a port number"},
        {{"--port=12x"}, 2, "", "not a port number"},
        {{"--address", "phone.local"}, 2, "", "not an IPv4 address"},
        {{"--quiet=yes"}, 2, "", "takes no value"},
        {{"--no-simulator=1"}, 2, "", "takes no value"},
        {{"--help"}, 0, "--no-simulator", ""},
        {{"--help"}, 0, "--simulator HOST:PORT", ""},
        {{"--simulator"}, 2, "", "option '--simulator' needs a value"},
        {{"--simulator", "127.0.0.1"}, 2, "", "'127.0.0.1' is not HOST:PORT"},
        {{"--simulator", "127.0.0.1:0"}, 2, "", "'127.0.0.1:0' is not HOST:PORT"},
        {{"--simulator=127.0.0.1:65536"}, 2, "", "'127.0.0.1:65536' is not HOST:PORT"},
        {{"--simulator", ":500"}, 2, "", "':500' is not HOST:PORT"},
        {{"--simulator", "::1:500"}, 2, "", "'::1:500' is not HOST:PORT"},
        {{"--simulator", "127.0.0.1:500", "--no-simulator"},
         2,
         "",
         "--simulator and --no-simulator cannot be used together"},
    };
    for (const OptionCase& c : kCases) {
        Program p(c.vecArgs);
        EXPECT_EQ(p.Finish(), c.nExit) << c.vecArgs[0];
        EXPECT_NE(p.Out().find(c.szOut), std::string::npos) << c.vecArgs[0] << ": " << p.Out();
        EXPECT_NE(p.Err().find(c.szErr), std::string::npos) << c.vecArgs[0] << ": " << p.Err();
        if (c.nExit == 2) {
            EXPECT_NE(p.Err().find("--help"), std::string::npos) << c.vecArgs[0];
        }
    }
}

TEST(Program, APortInUseEndsItWithTheReason) {
    HeldPort held;
    ASSERT_GT(held.Port(), 0);
    const std::string strPort = std::to_string(held.Port());
    Program p({"--address", "127.0.0.1", "--port", strPort});
    EXPECT_EQ(p.Finish(), 1);
    EXPECT_EQ(p.Err(),
              "bind() failed: Address already in use: cannot listen on 127.0.0.1:" + strPort +
                  ". Is another Corvanel running? Try --port with another port (for "
                  "example --port " +
                  std::to_string(held.Port() + 1) + ").\n");
    EXPECT_EQ(p.Out().find("Connect to"), std::string::npos);
}

TEST(Program, ShowsEveryStepOfATapAndShutsDownInOrder) {
    Program p({"--address", "127.0.0.1", "--port", "0"});
    ASSERT_TRUE(p.WaitFor("Simulator: map 69 to #70234\n")) << p.Out() << p.Err();
    int nPort = PortFrom(p.Out());
    ASSERT_GT(nPort, 0) << p.Out();

    int s = ConnectTo(nPort);
    ASSERT_GE(s, 0);
    std::string strAnswer = Exchange(s, "GET /PB_EXEC? HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(strAnswer.find("Button EXEC pressed"), std::string::npos) << strAnswer;
    ASSERT_TRUE(p.WaitFor("Key log: EXEC \n"));
    // The stand-in's two screens came through the link.
    EXPECT_TRUE(p.WaitFor("Link: L connected, R connected\n")) << p.Out();
    EXPECT_EQ(p.Finish(SIGTERM), 0);
    close(s);

    const std::string& strOut = p.Out();
    std::vector<std::string> vecInOrder = {
        "Corvanel 1.0 - FMC Controller with Mobile Devices for PMDG NGX 1.0\n",
        "Simulator link: the built-in stand-in\n",
        "Connect to \"127.0.0.1:" + std::to_string(nPort) + "\" with your mobile device.\n",
        "Simulator: open \"Corvanel\"\n",
        "Simulator: map 1 to #70166\n",
        "Simulator: map 69 to #70234\n",
        "Connected from 127.0.0.1:",
        "Simulator: transmit EXEC #70188 press\n",
        "Simulator: transmit EXEC #70188 release\n",
        "Key log: EXEC \n",
        "Simulator: close\n",
    };
    std::size_t nAt = 0;
    for (const std::string& strLine : vecInOrder) {
        std::size_t nFound = strOut.find(strLine, nAt);
        ASSERT_NE(nFound, std::string::npos) << "missing or out of order: " << strLine << "\n"
                                             << strOut;
        nAt = nFound + strLine.size();
    }
    EXPECT_TRUE(strOut.ends_with("Simulator: close\n")) << strOut;

    // The port was released: it can be bound again at once.
    Program again({"--address", "127.0.0.1", "--port", std::to_string(nPort), "--quiet"});
    EXPECT_TRUE(again.WaitFor("with your mobile device.\n")) << again.Err();
    EXPECT_EQ(again.Finish(SIGINT), 0);
}

TEST(Program, WithoutTheSimulatorKeysGet503AndTheLinkSaysNotRunning) {
    Program p({"--address", "127.0.0.1", "--port", "0", "--no-simulator"});
    ASSERT_TRUE(p.WaitFor("Link: L not-running, R not-running\n")) << p.Out() << p.Err();
    int s = ConnectTo(PortFrom(p.Out()));
    ASSERT_GE(s, 0);
    std::string strAnswer = Exchange(s, "GET /PB_EXEC? HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(strAnswer.starts_with("HTTP/1.1 503 ")) << strAnswer;
    EXPECT_TRUE(strAnswer.ends_with("Simulator not connected")) << strAnswer;
    ASSERT_TRUE(p.WaitFor("Key log: EXEC \n"));
    close(s);
    EXPECT_EQ(p.Finish(SIGTERM), 0);
    EXPECT_EQ(p.Out().find("Simulator:"), std::string::npos) << p.Out();
    EXPECT_EQ(p.Out().find("Link: L connected"), std::string::npos) << p.Out();
    EXPECT_NE(p.Out().find("Simulator link: none (--no-simulator"), std::string::npos) << p.Out();
}

TEST(Program, WithoutAnAddressItListensOnEveryOneAndShowsTheBestFirst) {
    Program p({"--port", "0", "--no-qr"});
    ASSERT_TRUE(p.WaitFor("The CDU page: ")) << p.Out() << p.Err();
    ASSERT_TRUE(p.WaitFor("/cdu\n")) << p.Out();

    // The three lines of where to connect, one after the other.
    const std::vector<std::string> vecLines = LinesOf(p.Out());
    const std::string kConnect = "Connect to \"";
    const std::string kConnectEnd = "\" with your mobile device.";
    const std::string kAddresses = "Addresses of this computer a phone might use: ";
    const std::string kPage = "The CDU page: http://";
    std::size_t n = 0;
    while (n < vecLines.size() && !vecLines[n].starts_with(kConnect))
        ++n;
    ASSERT_LT(n + 2, vecLines.size()) << p.Out();
    const std::string& strConnect = vecLines[n];
    ASSERT_TRUE(strConnect.ends_with(kConnectEnd)) << strConnect;
    const std::string strShown = strConnect.substr(
        kConnect.size(), strConnect.size() - kConnect.size() - kConnectEnd.size());
    const std::size_t nColon = strShown.rfind(':');
    ASSERT_NE(nColon, std::string::npos) << strConnect;
    const std::string strAddress = strShown.substr(0, nColon);
    EXPECT_TRUE(IsIPv4(strAddress)) << strConnect;
    EXPECT_NE(strAddress, "0.0.0.0") << "the address to show, not the one bound";
    const int nPort = std::stoi(strShown.substr(nColon + 1));
    ASSERT_GT(nPort, 0) << strConnect;
    ASSERT_LE(nPort, 65535) << strConnect;

    ASSERT_TRUE(vecLines[n + 1].starts_with(kAddresses)) << p.Out();
    // Best first: the list starts with the address shown; each entry is an IPv4 address.
    std::string strList = vecLines[n + 1].substr(kAddresses.size()) + ", ";
    std::vector<std::string> vecListed;
    for (std::size_t nAt = 0, nEnd; (nEnd = strList.find(", ", nAt)) != std::string::npos;
         nAt = nEnd + 2)
        vecListed.push_back(strList.substr(nAt, nEnd - nAt));
    ASSERT_FALSE(vecListed.empty()) << vecLines[n + 1];
    EXPECT_EQ(vecListed.front(), strAddress) << vecLines[n + 1];
    for (const std::string& str : vecListed)
        EXPECT_TRUE(IsIPv4(str)) << "'" << str << "' in " << vecLines[n + 1];
    EXPECT_EQ(vecLines[n + 2], kPage + strShown + "/cdu");

    // Listening on every address: two loopback addresses reach it, whichever one is shown.
    for (const char* szAddress : {"127.0.0.1", "127.0.0.2"}) {
        int s = ConnectTo(nPort, szAddress);
        ASSERT_GE(s, 0) << szAddress;
        const std::string strAnswer = Exchange(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_TRUE(strAnswer.starts_with("HTTP/1.1 200 ")) << szAddress << ": " << strAnswer;
        close(s);
    }
    EXPECT_EQ(p.Finish(SIGTERM), 0);
    EXPECT_EQ(p.Out().find("\x1b["), std::string::npos) << "--no-qr printed a code";
}

TEST(Program, QuietPrintsOnlyWhereToConnect) {
    Program p({"--address", "127.0.0.1", "--port", "0", "--quiet"});
    ASSERT_TRUE(p.WaitFor("with your mobile device.\n"));
    int s = ConnectTo(PortFrom(p.Out()));
    ASSERT_GE(s, 0);
    EXPECT_NE(Exchange(s, "GET /PB_A? HTTP/1.1\r\n\r\n").find("Button A pressed"),
              std::string::npos);
    close(s);
    EXPECT_EQ(p.Finish(SIGTERM), 0);
    EXPECT_EQ(p.Out().find("Simulator:"), std::string::npos) << p.Out();
    EXPECT_EQ(p.Out().find("Key log:"), std::string::npos) << p.Out();
    EXPECT_EQ(p.Out().find("Connected from"), std::string::npos) << p.Out();
    EXPECT_EQ(p.Out().find("Link:"), std::string::npos) << p.Out();
    EXPECT_EQ(p.Out().find("Simulator link:"), std::string::npos) << p.Out();
}

// Each tap prints three lines (two transmits and the key log): 5,000 taps are some 600 KB,
// many times what a pipe and the program's console buffer hold.
constexpr int kConsoleTaps = 5000;
// SIGTERM must end the program this fast even with a console that takes nothing.
constexpr int kStopMs = 2000;

TEST(Program, AConsoleNobodyReadsOrThatWentAwayNeitherStallsNorEndsIt) {
    enum class Console {
        NeverRead,
        ReaderCloses
    };
    struct Case {
        const char* szName;
        Console console;
    };
    const Case kCases[] = {
        {"standard output into a pipe that is never read", Console::NeverRead},
        {"the pipe's reader closes it", Console::ReaderCloses},
    };
    for (const Case& c : kCases) {
        int nPort = FreePort();
        ASSERT_GT(nPort, 0);
        Program p({"--address", "127.0.0.1", "--port", std::to_string(nPort)});
        if (c.console == Console::NeverRead) {
            p.StopReadingOut();
        } else {
            ASSERT_TRUE(p.WaitFor("with your mobile device.\n")) << c.szName << p.Err();
            p.CloseOut();
        }
        int s = ConnectWhenUp(nPort);
        ASSERT_GE(s, 0) << c.szName << ": " << p.Err();
        EXPECT_EQ(TapMany(s, kConsoleTaps), kConsoleTaps) << c.szName;
        close(s);
        auto tStop = Clock::now();
        EXPECT_EQ(p.Finish(SIGTERM, kStopMs), 0) << c.szName << ": " << p.Err();
        EXPECT_LT(Clock::now() - tStop, std::chrono::milliseconds(kStopMs)) << c.szName;
        EXPECT_EQ(p.Err(), "") << c.szName;
        if (c.console == Console::NeverRead) {
            // The pipe really was full: what it holds starts with the heading and is more
            // than the few lines before the first tap.
            p.ReadOutAgain();
            p.ReadWhatIsThere();
            EXPECT_TRUE(p.Out().starts_with("Corvanel ")) << c.szName;
            EXPECT_GE(p.Out().size(), 16u * 1024) << c.szName;
        }
    }
}

TEST(Program, AConsoleReadAgainGetsTheCountOfWhatItMissedThenEveryLine) {
    int nPort = FreePort();
    ASSERT_GT(nPort, 0);
    Program p({"--address", "127.0.0.1", "--port", std::to_string(nPort)});
    p.StopReadingOut();
    int s = ConnectWhenUp(nPort);
    ASSERT_GE(s, 0) << p.Err();
    ASSERT_EQ(TapMany(s, kConsoleTaps), kConsoleTaps);

    p.ReadOutAgain();
    ASSERT_TRUE(p.WaitFor(" lines dropped: the console was not being read)\n")) << p.Err();
    std::size_t nCount = p.Out().find(" lines dropped: the console was not being read)\n");
    std::string strBefore = p.Out().substr(0, nCount);
    std::string strNumber = strBefore.substr(strBefore.rfind('(') + 1);
    EXPECT_GT(std::stoi(strNumber), 0) << strNumber;
    EXPECT_EQ(strBefore.rfind('\n') + 1, strBefore.rfind('(')) << "the count starts a line";

    EXPECT_EQ(Exchange(s, "GET /PB_EXEC? HTTP/1.1\r\nHost: x\r\n\r\n").find("HTTP/1.1 200 "), 0u);
    ASSERT_TRUE(p.WaitFor("Simulator: transmit EXEC #70188 release\n")) << p.Out().substr(nCount);
    EXPECT_GT(p.Out().find("Simulator: transmit EXEC #70188 press\n"), nCount);
    close(s);
    EXPECT_EQ(p.Finish(SIGTERM, kStopMs), 0);
    EXPECT_TRUE(p.Out().ends_with("Simulator: close\n")) << p.Out().substr(nCount);
}

} // namespace
