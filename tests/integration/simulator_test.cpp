// The Linux program with --simulator against the fake simulator (tests/fakesim), both as
// built, over loopback: taps reach the simulator once each and in order, its screens reach
// the pages with its name, it may quit, close, refuse a protocol version or misbehave, and
// the program goes on serving the keypad and finds it again.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "sim/key_table.h"
#include "tests/integration/child_program.h"
#include "tests/support/answer_text.h"
#include "tests/support/sim_messages.h"

namespace {

// The program's limits a test waits out (sim/sim_limits.h, sim/client/protocol_limits.h),
// with room for a busy machine.
constexpr int kReopenWaitMs = 5000 + 3000;
constexpr int kOpenAnswerWaitMs = 4000 + 3000;

// The press and the release as the fake writes them.
constexpr const char* kPress = "0x20000000";
constexpr const char* kRelease = "0x00020000";

// The fake simulator as a child: its port, and its commands answered "ok VERB".
class FakeSim : public ChildProgram {
public:
    explicit FakeSim(const std::vector<std::string>& vecArgs = {})
        : ChildProgram(CORVANEL_FAKESIM, Args(vecArgs)) {
        if (WaitFor("listening ", 5000) && WaitFor("\n", 5000))
            m_nPort = std::stoi(Out().substr(Out().find("listening ") + 10));
    }
    int Port() const { return m_nPort; }

    // Runs one command; true when the fake answered it with "ok" (not "error") in time.
    bool Command(const std::string& strLine) { return Run(strLine) == Answer::Ok; }

    enum class Answer {
        Ok,
        Error, // e.g. "write failed": the program closed the connection meanwhile
        None,
    };
    Answer Run(const std::string& strLine) {
        std::size_t nFrom = Out().size();
        std::string strVerb = strLine.substr(0, strLine.find(' '));
        WriteLine(strLine);
        for (int nTry = 0; nTry < 100; ++nTry) {
            if (WaitFor("ok " + strVerb + "\n", 50, nFrom))
                return Answer::Ok;
            if (Out().find("error " + strVerb + ":", nFrom) != std::string::npos)
                return Answer::Error;
        }
        return Answer::None;
    }

    // Waits until n lines starting with strStart have come from nFrom on.
    bool WaitForLines(const std::string& strStart, std::size_t n, std::size_t nFrom,
                      int nTimeoutMs = 5000) {
        for (int nWaited = 0; Lines(strStart, nFrom).size() < n; nWaited += 50) {
            if (nWaited >= nTimeoutMs)
                return false;
            WaitFor("\n", 50, Out().size());
        }
        return true;
    }

    // The lines the fake has written from nFrom on that start with strStart.
    std::vector<std::string> Lines(const std::string& strStart, std::size_t nFrom = 0) const {
        std::vector<std::string> vec;
        for (std::size_t nAt = nFrom; nAt < Out().size();) {
            std::size_t nEnd = Out().find('\n', nAt);
            if (nEnd == std::string::npos)
                break;
            std::string strLine = Out().substr(nAt, nEnd - nAt);
            if (strLine.starts_with(strStart))
                vec.push_back(strLine);
            nAt = nEnd + 1;
        }
        return vec;
    }

private:
    // Defaults first: the test's own options come later and win.
    static std::vector<std::string> Args(const std::vector<std::string>& vec) {
        std::vector<std::string> vecAll = {"--port", "0", "--timeout", "120"};
        vecAll.insert(vecAll.end(), vec.begin(), vec.end());
        return vecAll;
    }
    int m_nPort = -1;
};

// The program with --simulator at the fake.
class Corvanel : public ChildProgram {
public:
    explicit Corvanel(const std::string& strSimulator)
        : ChildProgram(CORVANEL_PROGRAM, {"--address", "127.0.0.1", "--port", "0", "--no-qr",
                                          "--simulator", strSimulator}) {
        if (WaitFor("with your mobile device.\n"))
            m_nPort = PortFrom(Out());
    }
    int Port() const { return m_nPort; }

    // One request on a connection of its own; the whole answer.
    std::string Get(const std::string& strTarget) {
        int s = ConnectTo(m_nPort);
        if (s < 0)
            return {};
        std::string strAnswer = Exchange(s, HttpGet(strTarget));
        close(s);
        return strAnswer;
    }

private:
    int m_nPort = -1;
};

std::string Endpoint(const FakeSim& fake) {
    return "127.0.0.1:" + std::to_string(fake.Port());
}

// The fake's lines of one whole session set-up have come: the last of the four requests.
bool SessionSetUp(FakeSim& fake, std::size_t nFrom = 0, int nTimeoutMs = 5000) {
    return fake.WaitFor("request 4 4 1 3 1 0 0 0\n", nTimeoutMs, nFrom);
}

int KeyNumber(const char* szName) {
    return KeyTable::GetInstance()->Lookup(szName).nKey;
}

// An event stream of one CDU, read as it comes.
class Stream {
public:
    Stream(int nPort, const char* szSide) {
        m_sock = ConnectTo(nPort);
        std::string strRequest = HttpGet(std::string("/cdu/events?side=") + szSide);
        send(m_sock, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);
    }
    ~Stream() { close(m_sock); }
    // Reads until strWanted has come (up to nTimeoutMs); everything read so far.
    const std::string& WaitFor(const std::string& strWanted, int nTimeoutMs = 5000) {
        auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
        char buf[8192];
        while (m_strIn.find(strWanted) == std::string::npos &&
               std::chrono::steady_clock::now() < tEnd) {
            auto n = recv(m_sock, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                m_strIn.append(buf, static_cast<std::size_t>(n));
            else
                poll(nullptr, 0, 10);
        }
        return m_strIn;
    }

private:
    int m_sock = -1;
    std::string m_strIn;
};

TEST(Simulator, TapsArriveOnceEachInOrderAndScreensReachThePagesWithTheSimulatorsName) {
    FakeSim fake({"--app-name", "Fake Flight Simulator"});
    ASSERT_GT(fake.Port(), 0) << fake.Err();
    Corvanel program(Endpoint(fake));
    ASSERT_GT(program.Port(), 0) << program.Out() << program.Err();
    EXPECT_NE(program.Out().find("Simulator link: SimConnect over the network at " +
                                 Endpoint(fake) + "\n"),
              std::string::npos)
        << program.Out();
    ASSERT_TRUE(SessionSetUp(fake)) << fake.Out();
    EXPECT_TRUE(program.WaitFor("Simulator at " + Endpoint(fake) +
                                ": connected to \"Fake Flight Simulator\" 11.0.282174.999 "
                                "(protocol 6)\n"))
        << program.Out();
    // The session's set-up: 69 left-hand mappings, four areas, one definition, four requests.
    EXPECT_EQ(fake.Lines("open ").size(), 1u);
    EXPECT_EQ(fake.Lines("map ").size(), 69u);
    EXPECT_EQ(fake.Lines("mapdata ").size(), 4u);

    // Left and right taps, through the keypad page's and the CDU page's requests.
    struct Tap {
        const char* szTarget;
        const char* szKey;
        bool bRight;
    };
    const Tap kTaps[] = {
        {"/PB_A?", "A", false},
        {"/cdu/key?side=R&name=CLR&page=p1&seq=1", "CLR", true},
        {"/PB_EXEC?", "EXEC", false},
        {"/cdu/key?side=L&name=L1&page=p1&seq=2", "L1", false},
        {"/cdu/key?side=R&name=9&page=p1&seq=3", "9", true},
        {"/PB_A?", "A", false},
    };
    std::size_t nFrom = fake.Out().size();
    std::vector<std::string> vecExpected;
    for (const Tap& t : kTaps) {
        std::string strAnswer = program.Get(t.szTarget);
        EXPECT_TRUE(strAnswer.starts_with("HTTP/1.1 200 ")) << t.szTarget << ": " << strAnswer;
        int nEvent = KeyNumber(t.szKey) + (t.bRight ? 100 : 0);
        ASSERT_GT(nEvent, 0) << t.szKey;
        for (const char* szData : {kPress, kRelease})
            vecExpected.push_back("transmit 0 " + std::to_string(nEvent) + " " + szData + " 1 16");
    }
    ASSERT_TRUE(fake.WaitForLines("transmit ", vecExpected.size(), nFrom))
        << fake.Out().substr(nFrom);
    fake.WaitFor("\n", 100, fake.Out().size()); // nothing more comes
    EXPECT_EQ(fake.Lines("transmit ", nFrom), vecExpected) << fake.Out().substr(nFrom);
    // The right CDU's keys were mapped before its first tap, once.
    EXPECT_EQ(fake.Lines("map 101 #70238", nFrom).size(), 1u);
    EXPECT_EQ(fake.Lines("map ", nFrom).size(), 69u);

    // A screen the simulator publishes reaches a stream and /cdu/screen, with its name.
    Stream left(program.Port(), "L");
    left.WaitFor("data: {");
    ASSERT_TRUE(fake.Command("screen PMDG_NG3_CDU_0 text HELLO FROM|THE FAKE"));
    const std::string strHead =
        "{\"side\":\"L\",\"link\":\"connected\",\"simulator\":\"Fake Flight "
        "Simulator\",\"via\":\"network\",\"powered\":true";
    const std::string& strEvents = left.WaitFor("{\"text\":\"HELLO FROM");
    EXPECT_NE(strEvents.find("data: " + strHead), std::string::npos) << strEvents;
    std::string strScreen(HttpBody(program.Get("/cdu/screen?side=L")));
    EXPECT_TRUE(strScreen.starts_with(strHead)) << strScreen;
    EXPECT_NE(strScreen.find("{\"text\":\"THE FAKE   "), std::string::npos) << strScreen;
    EXPECT_EQ(program.Finish(SIGTERM), 0);
    EXPECT_TRUE(fake.WaitFor("disconnected\n")) << fake.Out().substr(nFrom);
}

// HEX of a whole data area of nSize bytes, 0x5a everywhere (no light byte can be that) but
// for the ten light bytes at nAt, where the named ones ("EXEC L", "MSG R", ...) are 1.
std::string AreaHex(std::size_t nSize, std::size_t nAt, const std::vector<std::string>& vecLit) {
    std::vector<std::uint8_t> v =
        SimMessages::DataArea(nSize, nAt, SimMessages::LightBytes(vecLit));
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    for (std::uint8_t b : v) {
        str += kDigits[b >> 4];
        str += kDigits[b & 15];
    }
    return str;
}

// The lights part of one side's screen JSON, as the program should write it.
std::string LightsJson(bool bExec, bool bMsg, bool bFail, bool bOfst, bool bCall) {
    auto B = [](bool b) { return b ? "true" : "false"; };
    return std::string("\"lights\":{\"exec\":") + B(bExec) + ",\"msg\":" + B(bMsg) +
           ",\"fail\":" + B(bFail) + ",\"ofst\":" + B(bOfst) + ",\"call\":" + B(bCall) + "}";
}

// A simulator's name is outside text: the console shows it as the pages do (a name in the
// Windows code page read as such) and with what would steer a terminal escaped.
TEST(Simulator, TheConsoleShowsTheSimulatorsNameAsThePagesDoWithItsControlsEscaped) {
    FakeSim fake({"--app-name", "Sim\x1B[2J\xAE"});
    ASSERT_GT(fake.Port(), 0) << fake.Err();
    Corvanel program(Endpoint(fake));
    ASSERT_GT(program.Port(), 0) << program.Out() << program.Err();
    EXPECT_TRUE(program.WaitFor("Simulator at " + Endpoint(fake) +
                                ": connected to \"Sim\\x1B[2J\xC2\xAE\" 11.0.282174.999 "
                                "(protocol 6)\n"))
        << program.Out();
    EXPECT_EQ(program.Out().find('\x1B'), std::string::npos);
    EXPECT_NE(program.Get("/cdu/screen?side=L").find("\"simulator\":\"Sim\\u001b[2J\xC2\xAE\""),
              std::string::npos);
}

TEST(Simulator, EachSimulatorsLightsAreReadWhereItsAddOnKeepsThem) {
    struct Case {
        const char* szName;
        std::string strAppName;
        const char* szAppVersion;
        std::vector<std::string> vecDefines; // the fake's lines for the light definitions
        SimMessages::LightPlace place;       // where its 737 keeps them
        bool bShown;
    };
    const Case kCases[] = {
        {"FSX",
         "Microsoft Flight Simulator X",
         "10.0.62615.0",
         {"define 2 377 10 0 0xffffffff"},
         SimMessages::kNgxLights,
         true},
        {"Prepar3D v4 with the newer 737",
         "Lockheed Martin\xAE Prepar3D\xAE v4",
         "4.3.29.25520",
         {"define 2 385 10 0 0xffffffff", "define 3 377 10 0 0xffffffff"},
         SimMessages::kNgxuLights,
         true},
        {"Prepar3D v5 with the older 737",
         "Lockheed Martin\xAE Prepar3D\xAE v5",
         "5.1.0.0",
         {"define 2 385 10 0 0xffffffff", "define 3 377 10 0 0xffffffff"},
         SimMessages::kNgxLights,
         true},
        {"Microsoft Flight Simulator 2020",
         "KittyHawk",
         "11.0.282174.999",
         {"define 2 543 10 0 0xffffffff"},
         SimMessages::kMsfsLights,
         true},
        {"Microsoft Flight Simulator 2024",
         "SunRise",
         "12.1.282174.999",
         {"define 2 543 10 0 0xffffffff"},
         SimMessages::kMsfsLights,
         true},
        {"a simulator the program cannot tell",
         "FakeSim",
         "11.0.282174.999",
         {},
         SimMessages::kMsfsLights,
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        FakeSim fake({"--app-name", c.strAppName, "--app-version", c.szAppVersion});
        ASSERT_GT(fake.Port(), 0) << fake.Err();
        Corvanel program(Endpoint(fake));
        ASSERT_TRUE(SessionSetUp(fake)) << fake.Out() << program.Out();
        ASSERT_TRUE(program.WaitFor("connected to \"")) << program.Out();
        // The screens' definition, then the lights' (the program asks once the answer came).
        EXPECT_TRUE(fake.WaitForLines("define ", 1 + c.vecDefines.size(), 0)) << fake.Out();

        // The whole area, the lights among bytes that are no lights: a definition at the
        // wrong place reads no lights.
        ASSERT_TRUE(fake.Command("poke " + std::string(c.place.szArea) + " 0 " +
                                 AreaHex(SimMessages::kNg3DataBytes, c.place.nOffset,
                                         {"EXEC L", "MSG L", "CALL R", "FAIL R", "OFST R"})));
        ASSERT_TRUE(fake.Command("screen PMDG_NG3_CDU_0 text LEFT"));
        const std::string strLeft = LightsJson(c.bShown, c.bShown, false, false, false);
        const std::string strRight = LightsJson(false, false, c.bShown, c.bShown, c.bShown);
        std::string strScreen;
        for (int nTry = 0; nTry < 100; ++nTry) {
            strScreen = HttpBody(program.Get("/cdu/screen?side=L"));
            // Connected comes with the open answer; the screen, and its change, after it.
            if (strScreen.find("\"link\":\"connected\"") != std::string::npos &&
                strScreen.find("LEFT") != std::string::npos &&
                strScreen.find(strLeft) != std::string::npos)
                break;
            poll(nullptr, 0, 20);
        }
        EXPECT_NE(strScreen.find(strLeft), std::string::npos) << strScreen;
        EXPECT_NE(HttpBody(program.Get("/cdu/screen?side=R")).find(strRight), std::string::npos);

        // EXEC goes out: a change the page is told of.
        std::size_t nSeqAt = strScreen.find("\"seq\":");
        std::uint64_t nSeq = std::stoull(strScreen.substr(nSeqAt + 6));
        ASSERT_TRUE(fake.Command("poke " + std::string(c.place.szArea) + " " +
                                 std::to_string(c.place.nOffset) + " 00"));
        const std::string strOut = LightsJson(false, c.bShown, false, false, false);
        for (int nTry = 0; nTry < 100; ++nTry) {
            strScreen = HttpBody(program.Get("/cdu/screen?side=L"));
            if (!c.bShown || strScreen.find(strOut) != std::string::npos)
                break;
            poll(nullptr, 0, 20);
        }
        EXPECT_NE(strScreen.find(strOut), std::string::npos) << strScreen;
        std::uint64_t nNewSeq = std::stoull(strScreen.substr(strScreen.find("\"seq\":") + 6));
        EXPECT_EQ(nNewSeq > nSeq, c.bShown) << strScreen;
        // By now every call of the session's set-up has come: exactly those definitions.
        std::vector<std::string> vecDefines = fake.Lines("define ");
        ASSERT_FALSE(vecDefines.empty());
        vecDefines.erase(vecDefines.begin()); // the screens'
        EXPECT_EQ(vecDefines, c.vecDefines);
    }
}

TEST(Simulator, AQuitOrAClosedConnectionIsNotRunningUntilTheProgramConnectsAgain) {
    struct Case {
        const char* szName;
        const char* szCommand;
        const char* szLine;
    };
    const Case kCases[] = {
        {"the simulator quits", "quit", ": the simulator quit\n"},
        {"the connection is closed", "close", ": closed the connection\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        FakeSim fake;
        Corvanel program(Endpoint(fake));
        ASSERT_TRUE(SessionSetUp(fake)) << fake.Out() << program.Out();
        ASSERT_TRUE(fake.Command("screen PMDG_NG3_CDU_0 text LEFT"));
        ASSERT_TRUE(fake.Command("screen PMDG_NG3_CDU_1 text RIGHT"));
        ASSERT_TRUE(program.WaitFor("Link: L connected, R connected\n")) << program.Out();

        std::size_t nFake = fake.Out().size();
        std::size_t nProgram = program.Out().size();
        ASSERT_TRUE(fake.Command(c.szCommand));
        EXPECT_TRUE(program.WaitFor(c.szLine, 5000, nProgram)) << program.Out().substr(nProgram);
        EXPECT_TRUE(program.WaitFor("Link: L not-running, R not-running\n", 5000, nProgram))
            << program.Out().substr(nProgram);
        std::string strScreen(HttpBody(program.Get("/cdu/screen?side=L")));
        EXPECT_TRUE(strScreen.starts_with("{\"side\":\"L\",\"link\":\"not-running\",\"simulator\":"
                                          "\"\",\"via\":\"network\","))
            << strScreen;
        // The timer connects again by itself, and the session is whole again.
        EXPECT_TRUE(SessionSetUp(fake, nFake, kReopenWaitMs)) << fake.Out().substr(nFake);
        EXPECT_EQ(fake.Lines("open 6 Corvanel", nFake).size(), 1u);
        ASSERT_TRUE(fake.Command("screen PMDG_NG3_CDU_0 text AGAIN"));
        ASSERT_TRUE(fake.Command("screen PMDG_NG3_CDU_1 text AGAIN"));
        EXPECT_TRUE(program.WaitFor("Link: L connected, R connected\n", 5000, nProgram))
            << program.Out().substr(nProgram);
    }
}

TEST(Simulator, WithNobodyListeningKeysAreRefusedUntilTheSimulatorIsThere) {
    int nSimPort = FreePort();
    ASSERT_GT(nSimPort, 0);
    const std::string strEndpoint = "127.0.0.1:" + std::to_string(nSimPort);
    Corvanel program(strEndpoint);
    ASSERT_TRUE(
        program.WaitFor("Simulator at " + strEndpoint + ": cannot connect (Connection refused)\n"))
        << program.Out();
    // As with the library when no simulator runs: the key is refused, not promised.
    for (int nTap = 0; nTap < 3; ++nTap) {
        std::string strAnswer = program.Get("/PB_EXEC?");
        EXPECT_TRUE(strAnswer.starts_with("HTTP/1.1 503 ")) << strAnswer;
        EXPECT_TRUE(strAnswer.ends_with("Simulator not connected")) << strAnswer;
    }
    std::size_t nCannot = 0;
    for (std::size_t nAt = 0;
         (nAt = program.Out().find("cannot connect", nAt)) != std::string::npos; ++nAt)
        ++nCannot;
    EXPECT_EQ(nCannot, 1u) << "the same problem, said once:\n" << program.Out();

    // The simulator starts: the timer finds it, and keys go through.
    FakeSim fake({"--port", std::to_string(nSimPort)});
    ASSERT_EQ(fake.Port(), nSimPort) << fake.Err();
    ASSERT_TRUE(SessionSetUp(fake, 0, kReopenWaitMs)) << fake.Out() << program.Out();
    std::size_t nFrom = fake.Out().size();
    EXPECT_TRUE(program.Get("/PB_EXEC?").starts_with("HTTP/1.1 200 "));
    EXPECT_TRUE(fake.WaitForLines("transmit ", 2, nFrom)) << fake.Out().substr(nFrom);
}

TEST(Simulator, ARefusedProtocolVersionLeadsToTheNextOlderOne) {
    struct Case {
        const char* szName;
        std::vector<std::string> vecFakeArgs;
        std::vector<std::string> vecOpens;
        std::vector<std::string> vecLines;
    };
    const Case kCases[] = {
        {"an exception for 6",
         {"--accept", "5,4"},
         {"open 6 Corvanel", "open 5 Corvanel"},
         {": refused protocol 6 (version mismatch); trying protocol 5\n", "(protocol 5)\n"}},
        {"6 and 5 closed without a word",
         {"--accept", "4", "--mismatch", "close"},
         {"open 6 Corvanel", "open 5 Corvanel", "open 4 Corvanel"},
         {"the open of protocol 6; trying protocol 5\n",
          "the open of protocol 5; trying protocol 4\n", "(protocol 4)\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        FakeSim fake(c.vecFakeArgs);
        // By name: looked up once at start.
        Corvanel program("localhost:" + std::to_string(fake.Port()));
        ASSERT_TRUE(SessionSetUp(fake)) << fake.Out() << program.Out();
        EXPECT_EQ(fake.Lines("open "), c.vecOpens);
        EXPECT_NE(program.Out().find("Simulator link: SimConnect over the network at " +
                                     Endpoint(fake) + " (localhost)\n"),
                  std::string::npos)
            << program.Out();
        for (const std::string& strLine : c.vecLines)
            EXPECT_TRUE(program.WaitFor(strLine)) << strLine << "\n" << program.Out();
        // The session works in the version it found.
        std::size_t nFrom = fake.Out().size();
        EXPECT_TRUE(program.Get("/PB_EXEC?").starts_with("HTTP/1.1 200 "));
        EXPECT_TRUE(fake.WaitFor("transmit 0 " + std::to_string(KeyNumber("EXEC")) + " " +
                                     kRelease + " 1 16\n",
                                 5000, nFrom))
            << fake.Out().substr(nFrom);
    }
}

TEST(Simulator, AMisbehavingSimulatorLeavesTheKeypadServedWithAClearLine) {
    struct Case {
        const char* szName;
        std::vector<std::string> vecFakeArgs;
        std::vector<std::string> vecCommands; // after the open
        const char* szLine;
        int nWaitMs;
    };
    const Case kCases[] = {
        {"never answers the open",
         {"--no-open-answer"},
         {},
         ": no answer to the open within 4 s\n",
         kOpenAnswerWaitMs},
        {"a size below the header",
         {},
         {"raw 050000000600000010000000"},
         ": sent a message of 5 bytes, less than a message header; the connection is dropped\n",
         5000},
        {"a message past the largest",
         {},
         {"oversized 70000"},
         ": sent a message of 70000 bytes, more than the 65536 this program takes; the "
         "connection is dropped\n",
         5000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        FakeSim fake(c.vecFakeArgs);
        Corvanel program(Endpoint(fake));
        ASSERT_TRUE(fake.WaitFor("open 6 Corvanel\n")) << fake.Out() << program.Out();
        // The program may drop the connection before the fake has written all of it.
        for (const std::string& strCommand : c.vecCommands)
            EXPECT_NE(fake.Run(strCommand), FakeSim::Answer::None) << strCommand;
        EXPECT_TRUE(
            program.WaitFor(std::string("Simulator at ") + Endpoint(fake) + c.szLine, c.nWaitMs))
            << program.Out();
        // The keypad is served all along; a key is refused, not promised, and nothing of it
        // reaches the simulator later.
        std::size_t nFrom = fake.Out().size();
        std::string strAnswer = program.Get("/PB_CLR?");
        EXPECT_TRUE(strAnswer.starts_with("HTTP/1.1 503 ")) << strAnswer;
        EXPECT_TRUE(strAnswer.ends_with("Simulator not connected")) << strAnswer;
        EXPECT_FALSE(fake.WaitFor("transmit ", 300, nFrom)) << fake.Out().substr(nFrom);
        EXPECT_EQ(program.Err(), "");
    }
}

// Taps pipelined on one connection, n to a write; the statuses of their answers, in order.
std::vector<std::string> PipelinedTaps(int s, int n, ChildProgram& program) {
    std::string strBatch;
    for (int i = 0; i < n; ++i)
        strBatch += "GET /PB_CLR? HTTP/1.1\r\nHost: x\r\n\r\n";
    send(s, strBatch.data(), strBatch.size(), MSG_NOSIGNAL);
    std::vector<std::string> vecStatuses;
    std::string strIn;
    char buf[65536];
    while (vecStatuses.size() < static_cast<std::size_t>(n)) {
        auto nRead = recv(s, buf, sizeof buf, 0);
        if (nRead <= 0)
            break;
        strIn.append(buf, static_cast<std::size_t>(nRead));
        // Each answer is a header and a body that ends with "pressed" or "connected".
        for (std::size_t nEnd; (nEnd = strIn.find("\r\n\r\n")) != std::string::npos;) {
            std::size_t nLength = std::stoul(strIn.substr(strIn.find("Content-Length: ") + 16));
            if (strIn.size() < nEnd + 4 + nLength)
                break;
            vecStatuses.push_back(strIn.substr(9, 3));
            strIn.erase(0, nEnd + 4 + nLength);
        }
        program.ReadWhatIsThere();
    }
    return vecStatuses;
}

TEST(Simulator, ASimulatorThatStopsReadingGetsOnlyKeysItWillTakeAndEveryAnsweredOneArrives) {
    FakeSim fake;
    Corvanel program(Endpoint(fake));
    ASSERT_TRUE(SessionSetUp(fake)) << fake.Out() << program.Out();
    std::size_t nFrom = fake.Out().size();
    ASSERT_TRUE(fake.Command("read off"));
    // Taps pipelined, 500 to a write, until the connection is full and they are refused.
    int s = ConnectTo(program.Port());
    ASSERT_GE(s, 0);
    std::size_t nPressed = 0;
    std::size_t nRefused = 0;
    for (int nBatch = 0; nBatch < 40 && nRefused == 0; ++nBatch) {
        std::vector<std::string> vecStatuses = PipelinedTaps(s, 500, program);
        ASSERT_EQ(vecStatuses.size(), 500u) << "batch " << nBatch << ": all answered";
        for (const std::string& strStatus : vecStatuses) {
            nPressed += strStatus == "200" ? 1 : 0;
            nRefused += strStatus == "503" ? 1 : 0;
        }
    }
    EXPECT_GT(nPressed, 0u);
    EXPECT_GT(nRefused, 0u) << "never refused";
    // The keypad is still served; the simulator reads again and gets exactly the taps
    // answered as pressed.
    std::vector<std::string> vecLast = PipelinedTaps(s, 1, program);
    ASSERT_EQ(vecLast.size(), 1u);
    nPressed += vecLast[0] == "200" ? 1 : 0;
    close(s);
    ASSERT_TRUE(fake.Command("read on"));
    const std::string strPress = "transmit 0 " + std::to_string(KeyNumber("CLR")) + " " + kPress;
    fake.WaitForLines(strPress, nPressed, nFrom, 10000);
    fake.WaitFor("\n", 300, fake.Out().size()); // nothing more comes
    EXPECT_EQ(fake.Lines(strPress, nFrom).size(), nPressed);
    EXPECT_EQ(program.Finish(SIGTERM), 0);
}

} // namespace
