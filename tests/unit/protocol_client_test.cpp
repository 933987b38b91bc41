// The program's own client of the simulator's protocol (kProtocolBackend) against a simulator
// played by the test on a loopback connection, driven by the program's own event loop: the
// open and the calls held for its answer, the fallback to older protocol versions, the
// messages handed to the link and announced, and every way a session ends. Time for the
// deadlines is the test's own (ProtocolClientSetClock).
#include "sim/client/protocol_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/support/event_pump.h"
#include "tests/support/protocol_driver.h"
#include "tests/support/sim_messages.h"
#include "tests/support/sim_recorder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Facts of the protocol, written out here rather than taken from the code under test.
constexpr std::uint32_t kOpenCall = 0x01;
constexpr std::uint32_t kMapEventCall = 0x04;
constexpr std::uint32_t kTransmitCall = 0x05;
constexpr std::uint32_t kOpenCallBytes = 296;
constexpr std::uint32_t kTransmitBytes = 36;
constexpr std::uint32_t kVersionMismatch = 5;
constexpr std::uint32_t kPress = 0x20000000;
constexpr std::uint32_t kRelease = 0x00020000;
constexpr std::uint32_t kMapEventBytes = 276;
// The client's own limits, as its header states them.
constexpr std::int64_t kOpenAnswerMs = 4000;
constexpr std::int64_t kSendStallMs = 10000;
constexpr std::int64_t kSettledSessionMs = 5000;
constexpr std::size_t kMaxQueuedCallBytes = 256 * 1024;
constexpr std::size_t kMaxQueuedMessages = 64;
using SimMessages::Call;
using SimMessages::ReadWord;
using namespace ProtocolDriver;

std::int64_t g_nNowMs = 0;
std::int64_t TestNow() {
    return g_nNowMs;
}

std::vector<std::string> g_vecLog;
void Remember(const char* szLine) {
    g_vecLog.push_back(szLine);
}

// Log lines containing strPart.
int Logged(const std::string& strPart) {
    int n = 0;
    for (const std::string& str : g_vecLog)
        n += str.find(strPart) != std::string::npos ? 1 : 0;
    return n;
}

std::string LogText() {
    std::string str;
    for (const std::string& s : g_vecLog)
        str += s + "\n";
    return str;
}

// The simulator's side: listens on 127.0.0.1, one connection at a time, reads the client's
// calls whole and sends what the test says. Its sockets are the test's own, not the loop's.
class PeerSim {
public:
    // nReceiveBuffer > 0: the connections' receive buffer is that small (a slow reader).
    // nPort: the port to listen on (0: a free one).
    explicit PeerSim(int nReceiveBuffer = 0, int nPort = 0) {
        StartEventPump(); // the platform's sockets first (WinSock)
        m_sockListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        PrepareListenSocket(m_sockListen);
        if (nReceiveBuffer > 0)
            setsockopt(m_sockListen, SOL_SOCKET, SO_RCVBUF,
                       reinterpret_cast<const char*>(&nReceiveBuffer), sizeof nReceiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(nPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SockLen nLen = sizeof addr;
        if (bind(m_sockListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            listen(m_sockListen, 4) == 0 &&
            getsockname(m_sockListen, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
            m_nPort = ntohs(addr.sin_port);
        SetNonBlocking(m_sockListen);
    }
    ~PeerSim() {
        Drop();
        CloseSocket(m_sockListen);
    }
    PeerSim(const PeerSim&) = delete;
    PeerSim& operator=(const PeerSim&) = delete;

    ProtocolEndpoint Endpoint() const {
        return TcpEndpoint(INADDR_LOOPBACK, static_cast<std::uint16_t>(m_nPort));
    }
    int Port() const { return m_nPort; }
    int Accepted() const { return m_nAccepted; }

    // Waits for the client's next connection (the one before is dropped).
    bool Accept() {
        Drop();
        return PumpUntil([this] {
            SocketHandle s = accept(m_sockListen, nullptr, nullptr);
            if (s == kInvalidSocket)
                return false;
            SetNonBlocking(s);
            m_sock = s;
            ++m_nAccepted;
            return true;
        });
    }

    // Pumps and reads until n more calls have come; the calls, or fewer when time ran out.
    std::vector<Call> Read(std::size_t n, int nMs = kWaitMs) {
        std::vector<Call> vec;
        PumpUntil(
            [&] {
                TakeCalls(vec);
                return vec.size() >= n;
            },
            nMs);
        return vec;
    }

    // What comes within nMs: no more calls expected.
    std::vector<Call> ReadFor(int nMs) {
        std::vector<Call> vec;
        PumpUntil(
            [&] {
                TakeCalls(vec);
                return false;
            },
            nMs);
        return vec;
    }

    void Send(const Bytes& v) {
        std::size_t nAt = 0;
        auto tEnd = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (nAt < v.size() && Clock::now() < tEnd) {
            auto n = send(m_sock, reinterpret_cast<const char*>(v.data() + nAt),
                          static_cast<int>(v.size() - nAt), kSendFlags);
            if (n > 0)
                nAt += static_cast<std::size_t>(n);
            else if (n < 0 && IsWouldBlock(LastSocketError()))
                PumpEvents(1);
            else
                return; // the client has gone
        }
    }

    // True once the client has closed the connection (pumping while it waits).
    bool SeesClose() {
        return PumpUntil([this] {
            char buf[4096];
            auto n = recv(m_sock, buf, sizeof buf, 0);
            return n == 0 || (n < 0 && !IsWouldBlock(LastSocketError()));
        });
    }

    void Drop() {
        if (m_sock != kInvalidSocket)
            CloseSocket(m_sock);
        m_sock = kInvalidSocket;
        m_vecIn.clear();
    }

private:
    void TakeCalls(std::vector<Call>& vec) {
        char buf[8192];
        while (m_sock != kInvalidSocket) {
            auto n = recv(m_sock, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            m_vecIn.insert(m_vecIn.end(), buf, buf + n);
        }
        SimMessages::TakeCalls(m_vecIn, vec);
    }

    SocketHandle m_sockListen = kInvalidSocket;
    SocketHandle m_sock = kInvalidSocket;
    int m_nPort = 0;
    int m_nAccepted = 0;
    Bytes m_vecIn;
};

// The name field of an open call.
std::string OpenName(const Call& c) {
    const char* p = reinterpret_cast<const char*>(c.bytes.data() + 16);
    return std::string(p, strnlen(p, 256));
}

Bytes Answer(const std::string& strName = "FakeSim", std::uint32_t nProtocol = 6) {
    return SimMessages::OpenAnswer(strName, {11, 0, 282174, 999}, {11, 0, 62651, 3}, nProtocol);
}

class ProtocolClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartEventPump());
        SimRecorder::Reset();
        g_vecLog.clear();
        g_nNowMs = 1000000;
        ProtocolClientSetClock(TestNow);
        ProtocolClientSetLog(Remember);
        ProtocolClientSetVersions(nullptr, 0);
        ProtocolClientSetEndpoint(m_peer.Endpoint());
    }
    void TearDown() override {
        if (m_h != nullptr)
            kProtocolBackend.pfnClose(m_h);
        ProtocolClientSetClock(nullptr);
        ProtocolClientSetLog(nullptr);
    }

    // Opens a session and takes the connection (at pPeer when given, which then becomes the
    // endpoint); false when either failed.
    bool Open(PeerSim* pPeer = nullptr) {
        PeerSim& peer = pPeer != nullptr ? *pPeer : m_peer;
        if (pPeer != nullptr)
            ProtocolClientSetEndpoint(peer.Endpoint());
        m_h = nullptr;
        return SimSucceeded(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0)) &&
               m_h != nullptr && peer.Accept();
    }

    // Opens, reads the open call and answers it; the answer is taken.
    void OpenAndAnswer(PeerSim* pPeer = nullptr) {
        PeerSim& peer = pPeer != nullptr ? *pPeer : m_peer;
        ASSERT_TRUE(Open(pPeer));
        std::vector<Call> vec = peer.Read(1);
        ASSERT_EQ(vec.size(), 1u);
        ASSERT_EQ(vec[0].nVersion, 6u);
        peer.Send(Answer("FakeSim", 6));
        ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
        ASSERT_EQ(TakeAll().size(), 1u);
    }

    // Pumps until n messages have come for the link; all that came.
    std::vector<Bytes> TakeUntil(std::size_t n) { return PumpForMessages(m_h, n); }

    SimResult Transmit(std::uint32_t nEvent, std::uint32_t nData = kPress) {
        return kProtocolBackend.pfnTransmitEvent(m_h, 0, nEvent, nData, 1, 16);
    }

    // Every message waiting for the link, in order.
    std::vector<Bytes> TakeAll() { return TakeMessages(m_h); }

    // Pumps until the link is handed the quit that ends the session; the messages before it.
    bool SeesQuit(std::vector<Bytes>* pBefore = nullptr) { return PumpUntilQuit(m_h, pBefore); }

    PeerSim m_peer;
    SimHandle m_h = nullptr;
};

TEST_F(ProtocolClientTest, TheOpenGoesFirstAndTheOtherCallsWaitForItsAnswerInOrder) {
    ASSERT_TRUE(Open());
    // Calls made before the answer are held; a key is refused, nothing of it sent.
    EXPECT_EQ(kProtocolBackend.pfnMapEvent(m_h, 1, "#70166"), 0);
    EXPECT_EQ(Transmit(1), kSimNotNow);
    std::vector<Call> vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    const Call& open = vec[0];
    EXPECT_EQ(open.nSize, kOpenCallBytes);
    EXPECT_EQ(open.nVersion, 6u);
    EXPECT_TRUE(open.bMarked);
    EXPECT_EQ(open.nCall, kOpenCall);
    EXPECT_EQ(open.nSendId, 1u);
    EXPECT_EQ(OpenName(open), "Corvanel");
    // ...are held while there is no answer.
    EXPECT_TRUE(m_peer.ReadFor(100).empty());
    EXPECT_FALSE(ProtocolClientSnapshot().bAnswered);
    EXPECT_GT(ProtocolClientSnapshot().nQueuedBytes, 0u);
    EXPECT_EQ(SimRecorder::Arrivals(), 0);

    m_peer.Send(Answer("Microsoft Flight Simulator 2024"));
    vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nCall, kMapEventCall);
    EXPECT_EQ(vec[0].nSendId, 2u);
    EXPECT_EQ(vec[0].nVersion, 6u);
    EXPECT_TRUE(m_peer.ReadFor(50).empty()) << "the refused key never follows";
    EXPECT_EQ(ProtocolClientSnapshot().nQueuedBytes, 0u);

    // The answer reaches the link as the simulator sent it, and was announced.
    EXPECT_GE(SimRecorder::Arrivals(), 1);
    std::vector<Bytes> msgs = TakeAll();
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], Answer("Microsoft Flight Simulator 2024"));
    EXPECT_EQ(Logged("connected to \"Microsoft Flight Simulator 2024\" 11.0.282174.999 "
                     "(protocol 6)"),
              1)
        << LogText();

    // Once answered, a key goes out at once.
    EXPECT_EQ(Transmit(2), 0);
    vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nSize, kTransmitBytes);
    EXPECT_EQ(vec[0].nSendId, 3u);
    EXPECT_EQ(ReadWord(vec[0].bytes.data() + 20), 2u);
}

// What the simulator does with one connection's open call.
enum class Reply {
    Answer,           // answers it
    Mismatch,         // a version-mismatch exception, the connection left open
    MismatchAndClose, // the exception, then it closes the connection
    Close,            // closes the connection without a word
};

TEST_F(ProtocolClientTest, RefusedVersionsFallBackToOlderOnesAndTheHeldCallsFollow) {
    struct Case {
        const char* szName;
        std::vector<Reply> vecReplies; // per connection, in order
        std::vector<std::uint32_t> vecVersions;
        bool bAnswered;
        const char* szLastFallBack; // the last fallback's words, in the log
    };
    const Case kCases[] = {
        {"an exception on 6", {Reply::Mismatch, Reply::Answer}, {6, 5}, true, "trying protocol 5"},
        {"a close on 6", {Reply::Close, Reply::Answer}, {6, 5}, true, "trying protocol 5"},
        {"an exception and a close on 6",
         {Reply::MismatchAndClose, Reply::Answer},
         {6, 5},
         true,
         "trying protocol 5"},
        {"6 and 5 refused",
         {Reply::Mismatch, Reply::Close, Reply::Answer},
         {6, 5, 4},
         true,
         "trying protocol 4"},
        {"all refused",
         {Reply::Mismatch, Reply::Mismatch, Reply::Mismatch},
         {6, 5, 4},
         false,
         "trying protocol 4"},
        {"all closed",
         {Reply::Close, Reply::Close, Reply::Close},
         {6, 5, 4},
         false,
         "trying protocol 4"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        SetUp(); // each case starts afresh: no version remembered
        ASSERT_TRUE(Open());
        EXPECT_EQ(kProtocolBackend.pfnMapDataName(m_h, "PMDG_NG3_CDU_0", 1), 0);
        std::vector<std::uint32_t> vecSeen;
        for (std::size_t i = 0; i < c.vecReplies.size(); ++i) {
            if (i > 0) {
                ASSERT_TRUE(m_peer.Accept()) << "connection " << i;
            }
            std::vector<Call> vec = m_peer.Read(1);
            ASSERT_EQ(vec.size(), 1u) << "connection " << i;
            ASSERT_EQ(vec[0].nCall, kOpenCall);
            vecSeen.push_back(vec[0].nVersion);
            switch (c.vecReplies[i]) {
            case Reply::Answer:
                m_peer.Send(Answer("FakeSim", vec[0].nVersion));
                break;
            case Reply::Mismatch:
            case Reply::MismatchAndClose:
                m_peer.Send(SimMessages::Exception(kVersionMismatch, vec[0].nSendId, 0));
                if (c.vecReplies[i] == Reply::MismatchAndClose)
                    m_peer.Drop();
                break;
            case Reply::Close:
                m_peer.Drop();
                break;
            }
        }
        EXPECT_EQ(vecSeen, c.vecVersions);
        if (c.bAnswered) {
            // The held call follows the open on the connection that was answered, in its
            // version, with the next send id.
            std::vector<Call> vec = m_peer.Read(1);
            ASSERT_EQ(vec.size(), 1u);
            EXPECT_EQ(vec[0].nVersion, c.vecVersions.back());
            EXPECT_EQ(vec[0].nSendId, 2u);
            EXPECT_TRUE(ProtocolClientSnapshot().bAnswered);
            EXPECT_EQ(ProtocolClientSnapshot().nProtocol, c.vecVersions.back());
        } else {
            EXPECT_TRUE(SeesQuit());
            EXPECT_TRUE(ProtocolClientSnapshot().bEnded);
            EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::NoOlderProtocol);
            EXPECT_LT(Transmit(1), 0);
            EXPECT_NE(Transmit(1), kSimNotNow);
        }
        // One line per fallback (and one for the end), and no connection beyond the versions
        // there are.
        EXPECT_EQ(Logged("trying protocol"), static_cast<int>(c.vecVersions.size()) - 1)
            << LogText();
        EXPECT_EQ(Logged(c.szLastFallBack), 1) << LogText();
        EXPECT_EQ(g_vecLog.size(), c.vecVersions.size() - 1 + 1) << LogText();
        EXPECT_TRUE(m_peer.ReadFor(50).empty());
        EXPECT_EQ(ProtocolClientSnapshot().nConnects, c.vecVersions.size());
        kProtocolBackend.pfnClose(m_h);
        m_h = nullptr;
        m_peer.Drop();
    }
}

// The log shows the name as the link takes it (Windows-1252 read as such), escaped where it
// would steer a console, and cut to a line.
TEST_F(ProtocolClientTest, TheSimulatorsNameIsLoggedAsThePagesShowItAndEscaped) {
    const struct {
        const char* szTitle;
        std::string strName;
        std::string strLogged;
    } kCases[] = {
        {"Windows-1252 marks", "Lockheed Martin\xAE Prepar3D\xAE v5",
         "connected to \"Lockheed Martin\xC2\xAE Prepar3D\xC2\xAE v5\" 11.0.282174.999"},
        {"a terminal's title and a bell", "Sim\x1B]0;owned\x07",
         "connected to \"Sim\\x1B]0;owned\\x07\" 11.0.282174.999"},
        {"a screen cleared",
         "Sim\x1B[2J\xC2\x9B"
         "2J",
         "connected to \"Sim\\x1B[2J\\xC2\\x9B2J\" 11.0.282174.999"},
        {"a whole field of name", std::string(256, 'N'),
         "connected to \"" + std::string(77, 'N') + "...\" 11.0.282174.999"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szTitle);
        SetUp();
        ASSERT_TRUE(Open());
        ASSERT_EQ(m_peer.Read(1).size(), 1u);
        m_peer.Send(Answer(c.strName));
        ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
        EXPECT_EQ(Logged(c.strLogged), 1) << LogText();
        kProtocolBackend.pfnClose(m_h);
        m_h = nullptr;
    }
}

TEST_F(ProtocolClientTest, TheVersionThatWorkedIsTriedFirstAtTheNextOpen) {
    ASSERT_TRUE(Open());
    std::vector<Call> vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nVersion, 6u);
    m_peer.Send(SimMessages::Exception(kVersionMismatch, vec[0].nSendId, 0));
    ASSERT_TRUE(m_peer.Accept());
    vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nVersion, 5u);
    m_peer.Send(Answer("FakeSim", 5));
    ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
    kProtocolBackend.pfnClose(m_h);

    for (int nOpen = 0; nOpen < 2; ++nOpen) {
        ASSERT_TRUE(Open());
        vec = m_peer.Read(1);
        ASSERT_EQ(vec.size(), 1u);
        EXPECT_EQ(vec[0].nVersion, 5u) << "open " << nOpen;
        m_peer.Send(Answer("FakeSim", 5));
        ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
        EXPECT_EQ(ProtocolClientSnapshot().nConnects, 1u);
        kProtocolBackend.pfnClose(m_h);
    }
    m_h = nullptr;
    EXPECT_EQ(Logged("trying protocol 5"), 1) << LogText();
}

TEST_F(ProtocolClientTest, AStreamThatCannotBeFramedEndsTheSessionWithAQuitForTheLink) {
    struct Case {
        const char* szName;
        Bytes bytes;
        SessionEnd eEnd;
    };
    Bytes vecUndersized;
    SimMessages::AppendWord(vecUndersized, 5);
    SimMessages::AppendWord(vecUndersized, 4);
    SimMessages::AppendWord(vecUndersized, 16);
    Bytes vecOversized;
    SimMessages::AppendWord(vecOversized, 65537);
    SimMessages::AppendWord(vecOversized, 4);
    SimMessages::AppendWord(vecOversized, 16);
    vecOversized.resize(70000, 0xA5);
    Bytes vecHuge;
    SimMessages::AppendWord(vecHuge, 0xFFFFFFFF);
    const Case kCases[] = {
        {"a size below the header", vecUndersized, SessionEnd::Undersized},
        {"one byte past the largest message", vecOversized, SessionEnd::Oversized},
        {"a size of 4 GiB", vecHuge, SessionEnd::Oversized},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        SetUp();
        OpenAndAnswer();
        int nArrivals = SimRecorder::Arrivals();
        // A screen before the broken message still reaches the link, ahead of the quit.
        Bytes vecScreen = SimMessages::ClientData(1, 1, Bytes(1012, 0x20));
        Bytes vecStream = vecScreen;
        vecStream.insert(vecStream.end(), c.bytes.begin(), c.bytes.end());
        m_peer.Send(vecStream);
        // Announced without the link asking.
        ASSERT_TRUE(PumpUntil([&] { return ProtocolClientSnapshot().bEnded; }));
        EXPECT_GT(SimRecorder::Arrivals(), nArrivals);
        std::vector<Bytes> vecBefore;
        ASSERT_TRUE(SeesQuit(&vecBefore));
        ASSERT_EQ(vecBefore.size(), 1u);
        EXPECT_EQ(vecBefore[0], vecScreen);
        EXPECT_EQ(ProtocolClientSnapshot().eEnd, c.eEnd);
        EXPECT_EQ(g_vecLog.size(), 2u) << "connected, and the end:\n" << LogText();
        EXPECT_LT(Transmit(1), 0);
        EXPECT_TRUE(m_peer.SeesClose());
        EXPECT_EQ(kProtocolBackend.pfnClose(m_h), 0);
        m_h = nullptr;
    }
}

TEST_F(ProtocolClientTest, AConnectionThatEndsEndsTheSession) {
    struct Case {
        const char* szName;
        bool bQuit; // the simulator says quit before it closes
        SessionEnd eEnd;
    };
    const Case kCases[] = {
        {"the simulator closes", false, SessionEnd::Closed},
        {"the simulator quits", true, SessionEnd::Quit},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        SetUp();
        OpenAndAnswer();
        if (c.bQuit)
            m_peer.Send(SimMessages::Quit());
        m_peer.Drop();
        ASSERT_TRUE(SeesQuit());
        EXPECT_EQ(ProtocolClientSnapshot().eEnd, c.eEnd);
        EXPECT_EQ(g_vecLog.size(), 2u) << "connected, and the end:\n" << LogText();
        EXPECT_LT(Transmit(1), 0);
        // Only one quit, however the end was noticed.
        PumpEvents(20);
        EXPECT_TRUE(TakeAll().empty());
        kProtocolBackend.pfnClose(m_h);
        m_h = nullptr;
    }
}

TEST_F(ProtocolClientTest, NobodyListeningEndsTheSessionAndIsLoggedOnceUntilAnOpenWorks) {
    int nPort = m_peer.Port();
    {
        PeerSim closed; // a port that was free a moment ago
        nPort = closed.Port();
    }
    ProtocolClientSetEndpoint(TcpEndpoint(INADDR_LOOPBACK, static_cast<std::uint16_t>(nPort)));
    for (int nOpen = 0; nOpen < 3; ++nOpen) {
        SimResult r = kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0);
        ASSERT_NE(r, kSimNoLibrary);
        // Refused at once, or as soon as the loop hears of it.
        if (SimSucceeded(r)) {
            EXPECT_TRUE(SeesQuit());
            EXPECT_LT(Transmit(1), 0);
            kProtocolBackend.pfnClose(m_h);
        }
        m_h = nullptr;
    }
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::CannotConnect);
    EXPECT_EQ(g_vecLog.size(), 1u) << LogText();
}

TEST_F(ProtocolClientTest, AKeyIsRefusedUntilTheOpenIsAnsweredAndNothingOfItGoesOut) {
    ASSERT_TRUE(SimSucceeded(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0)));
    // Connecting, then the open out and not answered: the session stays, the keys do not wait.
    EXPECT_EQ(Transmit(1), kSimNotNow);
    ASSERT_TRUE(m_peer.Accept());
    ASSERT_EQ(m_peer.Read(1).size(), 1u);
    EXPECT_EQ(Transmit(2), kSimNotNow);
    EXPECT_EQ(Transmit(2, kRelease), kSimNotNow);
    EXPECT_FALSE(ProtocolClientSnapshot().bEnded);
    EXPECT_EQ(ProtocolClientSnapshot().nQueuedBytes, 0u);
    m_peer.Send(Answer());
    ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
    EXPECT_EQ(Transmit(3), 0);
    std::vector<Call> vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nCall, kTransmitCall);
    EXPECT_EQ(ReadWord(vec[0].bytes.data() + 20), 3u);
    EXPECT_TRUE(m_peer.ReadFor(50).empty());
}

TEST_F(ProtocolClientTest, EveryKeyTakenArrivesAndNoKeyRefusedEver) {
    // A simulator that stops reading: keys go into the connection until it is full. Each
    // press that was taken arrives, with its release, once the simulator reads again; a press
    // refused never does; a press the connection took only in part ends the session.
    PeerSim slow(4096);
    OpenAndAnswer(&slow);
    std::vector<std::uint32_t> vecTaken;
    std::vector<std::uint32_t> vecRefused;
    bool bCut = false;
    for (std::uint32_t nKey = 1; nKey < 200000 && vecRefused.size() < 3 && !bCut; ++nKey) {
        SimResult r = Transmit(nKey, kPress);
        if (r == 0) {
            vecTaken.push_back(nKey);
            // The release follows its press even when the connection is full.
            ASSERT_EQ(Transmit(nKey, kRelease), 0) << nKey;
        } else if (r == kSimNotNow) {
            vecRefused.push_back(nKey);
        } else {
            bCut = true;
            EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::KeyCut);
        }
        if (nKey % 64 == 0)
            PumpEvents(0);
    }
    ASSERT_FALSE(vecTaken.empty());
    ASSERT_TRUE(bCut || vecRefused.size() == 3u) << "the connection never filled";
    // The simulator reads everything there is; the client sends what waited as it can.
    std::vector<Call> vecCalls = slow.ReadFor(1000);
    std::vector<std::uint32_t> vecPressed;
    std::vector<std::uint32_t> vecReleased;
    for (const Call& c : vecCalls) {
        ASSERT_EQ(c.nCall, kTransmitCall);
        std::uint32_t nData = ReadWord(c.bytes.data() + 24);
        (nData == kPress ? vecPressed : vecReleased).push_back(ReadWord(c.bytes.data() + 20));
    }
    EXPECT_EQ(vecPressed, vecTaken);
    if (!bCut) {
        EXPECT_EQ(vecReleased, vecTaken);
    }
}

TEST_F(ProtocolClientTest, AKeyAfterTheSimulatorWentEndsTheSessionAndIsRefused) {
    OpenAndAnswer();
    m_peer.Drop();
    // The loop has not run: the key finds out for itself.
    SimResult r = Transmit(1);
    EXPECT_LT(r, 0);
    EXPECT_NE(r, kSimNotNow);
    EXPECT_TRUE(ProtocolClientSnapshot().bEnded);
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::Closed);
    std::vector<Bytes> vec = TakeAll();
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(KindOf(vec.back()), 3u);
}

TEST_F(ProtocolClientTest, NoAnswerToTheOpenWithinItsTimeEndsTheSession) {
    ASSERT_TRUE(Open());
    ASSERT_EQ(m_peer.Read(1).size(), 1u);
    g_nNowMs += kOpenAnswerMs - 1;
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_FALSE(ProtocolClientSnapshot().bEnded);
    g_nNowMs += 1;
    std::vector<Bytes> vec = TakeAll();
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(KindOf(vec[0]), 3u);
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::NoOpenAnswer);
    EXPECT_EQ(g_vecLog.size(), 1u) << LogText();
    EXPECT_TRUE(m_peer.SeesClose());
}

TEST_F(ProtocolClientTest, ASimulatorThatTakesNothingForItsTimeEndsTheSession) {
    PeerSim slow(4096);
    OpenAndAnswer(&slow);
    // The simulator reads nothing more: calls pile up in the client once the connection is
    // full, still far below the queue's bound.
    int nCalls = 0;
    while (ProtocolClientSnapshot().nQueuedBytes == 0 && nCalls < 20000) {
        ASSERT_EQ(kProtocolBackend.pfnMapEvent(m_h, 1, "#70166"), 0) << nCalls;
        ++nCalls;
        if (nCalls % 64 == 0)
            PumpEvents(0);
    }
    ASSERT_GT(ProtocolClientSnapshot().nQueuedBytes, 0u);
    ASSERT_LT(ProtocolClientSnapshot().nQueuedBytes, kMaxQueuedCallBytes);
    // While output waits, keys are refused at once.
    EXPECT_EQ(Transmit(1), kSimNotNow);
    // The link's asking for messages is the client's clock.
    g_nNowMs += kSendStallMs - 1;
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_FALSE(ProtocolClientSnapshot().bEnded);
    g_nNowMs += 1;
    std::vector<Bytes> vec = TakeAll();
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(KindOf(vec.back()), 3u);
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::Stalled);
}

TEST_F(ProtocolClientTest, MoreWaitingToBeSentThanTheBoundEndsTheSession) {
    PeerSim slow(4096);
    OpenAndAnswer(&slow);
    int nCalls = 0;
    std::size_t nMostQueued = 0;
    while (nCalls < 100000 && SimSucceeded(kProtocolBackend.pfnMapEvent(m_h, 1, "#70166"))) {
        nMostQueued = std::max(nMostQueued, ProtocolClientSnapshot().nQueuedBytes);
        ++nCalls;
    }
    ASSERT_LT(nCalls, 100000) << "never refused";
    // Up to the bound every call was taken; the one past it ended the session.
    EXPECT_LE(nMostQueued, kMaxQueuedCallBytes);
    EXPECT_GT(nMostQueued + kMapEventBytes, kMaxQueuedCallBytes);
    EXPECT_TRUE(ProtocolClientSnapshot().bEnded);
    EXPECT_EQ(ProtocolClientSnapshot().nQueuedBytes, 0u);
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::QueueFull);
    std::vector<Bytes> vec = TakeAll();
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(KindOf(vec.back()), 3u);
    EXPECT_LT(Transmit(1), 0);
}

TEST_F(ProtocolClientTest, CallsHeldForTheAnswerAreBoundedToo) {
    ASSERT_TRUE(Open());
    ASSERT_EQ(m_peer.Read(1).size(), 1u); // the open has gone; only held calls wait
    int nCalls = 0;
    while (nCalls < 10000 && SimSucceeded(kProtocolBackend.pfnMapEvent(m_h, 1, "#70166")))
        ++nCalls;
    // 276-byte calls: the bound holds 949 of them besides the open.
    EXPECT_EQ(nCalls, static_cast<int>(kMaxQueuedCallBytes / kMapEventBytes));
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::QueueFull);
    EXPECT_TRUE(SeesQuit());
}

TEST_F(ProtocolClientTest, MessagesSplitOrMergedReachTheLinkWholeAndInOrder) {
    OpenAndAnswer();
    std::vector<Bytes> vecSent;
    for (std::uint32_t n = 0; n < 3; ++n)
        vecSent.push_back(
            SimMessages::ClientData(1 + n, 1, Bytes(1012, static_cast<std::uint8_t>('A' + n))));
    vecSent.push_back(SimMessages::Exception(7, 9, 1));
    Bytes vecStream;
    for (const Bytes& v : vecSent)
        vecStream.insert(vecStream.end(), v.begin(), v.end());
    // Byte by byte, each byte read on its own...
    for (std::uint8_t b : vecStream) {
        m_peer.Send(Bytes{b});
        PumpEvents(0);
    }
    EXPECT_EQ(TakeUntil(vecSent.size()), vecSent);
    // ...and all in one write.
    m_peer.Send(vecStream);
    EXPECT_EQ(TakeUntil(vecSent.size()), vecSent);
}

TEST_F(ProtocolClientTest, AFloodKeepsTheNewestScreenOfEachRequestWithinTheBound) {
    OpenAndAnswer();
    // The answer waits for the link too; nothing takes messages while the flood comes in.
    Bytes vecStream;
    for (int n = 0; n < 150; ++n) {
        for (std::uint32_t nRequest : {1u, 2u}) {
            Bytes vecData(1012, 0);
            vecData[0] = static_cast<std::uint8_t>(n);
            Bytes v = SimMessages::ClientData(nRequest, 1, vecData);
            vecStream.insert(vecStream.end(), v.begin(), v.end());
        }
        Bytes e = SimMessages::Exception(3, static_cast<std::uint32_t>(n), 0);
        vecStream.insert(vecStream.end(), e.begin(), e.end());
    }
    m_peer.Send(vecStream);
    // Long enough to read it all (the last message shows it was).
    PumpUntil([] { return false; }, 200);
    EXPECT_LE(ProtocolClientSnapshot().nQueuedMessages, kMaxQueuedMessages);
    std::vector<Bytes> vec = TakeAll();
    ASSERT_LE(vec.size(), kMaxQueuedMessages);
    int nScreens[3] = {};
    for (const Bytes& v : vec) {
        if (KindOf(v) != 16)
            continue;
        std::uint32_t nRequest = ReadWord(v.data() + 12);
        ASSERT_TRUE(nRequest == 1 || nRequest == 2);
        ++nScreens[nRequest];
        EXPECT_EQ(v[40], 149) << "request " << nRequest << ": not the newest screen";
    }
    EXPECT_EQ(nScreens[1], 1);
    EXPECT_EQ(nScreens[2], 1);
    // The newest exception is among them: the oldest gave way.
    ASSERT_FALSE(vec.empty());
    EXPECT_EQ(KindOf(vec.back()), 1u);
    EXPECT_EQ(ReadWord(vec.back().data() + 16), 149u);
}

TEST_F(ProtocolClientTest, CloseForgetsTheSessionAndItsHandle) {
    OpenAndAnswer();
    m_peer.Send(SimMessages::ClientData(1, 1, Bytes(1012, 0x20)));
    ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().nQueuedMessages == 1; }));
    SimHandle hOld = m_h;
    EXPECT_EQ(kProtocolBackend.pfnClose(m_h), 0);
    m_h = nullptr;
    EXPECT_TRUE(m_peer.SeesClose());
    EXPECT_FALSE(ProtocolClientSnapshot().bSession);
    EXPECT_EQ(ProtocolClientSnapshot().nQueuedMessages, 0u);
    const std::uint8_t* p = nullptr;
    std::uint32_t nSize = 0;
    EXPECT_LT(kProtocolBackend.pfnNextMessage(hOld, &p, &nSize), 0);
    EXPECT_LT(kProtocolBackend.pfnTransmitEvent(hOld, 0, 1, kPress, 1, 16), 0);
    EXPECT_LT(kProtocolBackend.pfnClose(hOld), 0);

    // A new session's handle is another; the old one stays dead.
    ASSERT_TRUE(Open());
    EXPECT_NE(m_h, hOld);
    EXPECT_LT(kProtocolBackend.pfnMapEvent(hOld, 1, "#70166"), 0);
    EXPECT_EQ(kProtocolBackend.pfnMapEvent(m_h, 1, "#70166"), 0);
}

bool FindNone(ProtocolEndpoint*) {
    return false;
}

ProtocolEndpoint g_found;
int g_nFinds = 0;
bool FindPeer(ProtocolEndpoint* pEndpoint) {
    ++g_nFinds;
    *pEndpoint = g_found;
    return true;
}

TEST_F(ProtocolClientTest, WithoutAnEndpointTheOpenSaysNoSimulatorWasFound) {
    ProtocolClientSetEndpointFinder(FindNone);
    EXPECT_EQ(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0),
              kSimNoSimulatorFound);
    ProtocolClientSetEndpointFinder(nullptr);
    EXPECT_EQ(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0),
              kSimNoSimulatorFound);
    EXPECT_TRUE(g_vecLog.empty()) << LogText();

    // A finder is asked at every open.
    g_found = m_peer.Endpoint();
    g_nFinds = 0;
    ProtocolClientSetEndpointFinder(FindPeer);
    ASSERT_TRUE(Open());
    EXPECT_EQ(m_peer.Read(1).size(), 1u);
    kProtocolBackend.pfnClose(m_h);
    ASSERT_TRUE(Open());
    EXPECT_EQ(g_nFinds, 2);
}

TEST_F(ProtocolClientTest, ASimulatorThatAnswersAndGoesAtOnceIsSaidOnceUntilASessionLasts) {
    // Three sessions, each answered and closed at once: one "connected" line, one end line.
    for (int nSession = 0; nSession < 3; ++nSession) {
        SCOPED_TRACE(nSession);
        OpenAndAnswer();
        m_peer.Drop();
        ASSERT_TRUE(SeesQuit());
        EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::Closed);
        kProtocolBackend.pfnClose(m_h);
        m_h = nullptr;
    }
    EXPECT_EQ(g_vecLog.size(), 2u) << LogText();
    // Other reasons are news, once each.
    for (int nSession = 0; nSession < 2; ++nSession) {
        OpenAndAnswer();
        m_peer.Send(SimMessages::Quit());
        ASSERT_TRUE(SeesQuit());
        kProtocolBackend.pfnClose(m_h);
        m_h = nullptr;
    }
    EXPECT_EQ(g_vecLog.size(), 3u) << LogText();

    // A session that lasts: from then on everything is said again.
    OpenAndAnswer();
    g_nNowMs += kSettledSessionMs;
    EXPECT_TRUE(TakeAll().empty());
    m_peer.Drop();
    ASSERT_TRUE(SeesQuit());
    EXPECT_EQ(g_vecLog.size(), 4u) << LogText();
    kProtocolBackend.pfnClose(m_h);
    m_h = nullptr;
    OpenAndAnswer();
    EXPECT_EQ(g_vecLog.size(), 5u) << LogText();
}

// A transport the test plays: connected at once, what is written is kept, a key's write
// (pfnWriteNow) takes as much as the test says, and reads give what the test puts there.
namespace Scripted {
TransportHandler g_pfnHandler = nullptr;
Bytes g_vecWritten;
Bytes g_vecToRead;
long g_nKeyTakes = 0; // bytes of a key's write the stream takes; -1: all
bool g_bClosed = false;

ConnectOutcome Connect(const ProtocolEndpoint&, TransportHandler pfnHandler, int*) {
    g_pfnHandler = pfnHandler;
    g_bClosed = false;
    return ConnectOutcome::Connected;
}
long Read(std::uint8_t* pBuffer, std::size_t nSize, int*) {
    if (g_vecToRead.empty())
        return kTransportWouldBlock;
    std::size_t n = std::min(nSize, g_vecToRead.size());
    std::copy(g_vecToRead.begin(), g_vecToRead.begin() + static_cast<std::ptrdiff_t>(n), pBuffer);
    g_vecToRead.erase(g_vecToRead.begin(), g_vecToRead.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<long>(n);
}
long Write(const std::uint8_t* pData, std::size_t nSize, int*) {
    g_vecWritten.insert(g_vecWritten.end(), pData, pData + nSize);
    return static_cast<long>(nSize);
}
long WriteNow(const std::uint8_t* pData, std::size_t nSize, int*) {
    std::size_t n =
        g_nKeyTakes < 0 ? nSize : std::min(nSize, static_cast<std::size_t>(g_nKeyTakes));
    if (n == 0)
        return kTransportWouldBlock;
    g_vecWritten.insert(g_vecWritten.end(), pData, pData + n);
    return static_cast<long>(n);
}
bool Writing() {
    return false;
}
void WantWrite(bool) {}
void Close() {
    g_bClosed = true;
}
std::string ErrorText(int) {
    return "scripted";
}
const ProtocolTransport kTransport = {"scripted", Connect,   Read,  Write,    WriteNow,
                                      Writing,    WantWrite, Close, ErrorText};
} // namespace Scripted

TEST_F(ProtocolClientTest, AKeyTheConnectionTakesOnlyInPartEndsTheSessionSoItIsNeverPressed) {
    struct Case {
        const char* szName;
        long nTakes;        // of the press's 36 bytes
        SimResult r;        // what the transmit answers
        bool bEnded;        // the session ended (and its connection was closed)
        std::size_t nBytes; // of the press written into the connection
    };
    const Case kCases[] = {
        {"all of it: pressed", -1, 0, false, kTransmitBytes},
        {"none of it: refused, the session stays", 0, kSimNotNow, false, 0},
        {"part of it: the connection ends after the part", 10, -1, true, 10},
        {"all but the last byte", kTransmitBytes - 1, -1, true, kTransmitBytes - 1},
    };
    ProtocolEndpoint endpoint;
    endpoint.pTransport = &Scripted::kTransport;
    endpoint.strShown = "scripted";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        ProtocolClientSetEndpoint(endpoint);
        ASSERT_EQ(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0), 0);
        Scripted::g_vecToRead = Answer();
        Scripted::g_pfnHandler(TransportEvent::Readable, 0);
        ASSERT_TRUE(ProtocolClientSnapshot().bAnswered);
        TakeAll();
        Scripted::g_vecWritten.clear();
        Scripted::g_nKeyTakes = c.nTakes;
        EXPECT_EQ(Transmit(7), c.r);
        EXPECT_EQ(Scripted::g_vecWritten.size(), c.nBytes);
        EXPECT_EQ(ProtocolClientSnapshot().bEnded, c.bEnded);
        EXPECT_EQ(Scripted::g_bClosed, c.bEnded);
        if (c.bEnded) {
            EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::KeyCut);
            std::vector<Bytes> vec = TakeAll();
            ASSERT_FALSE(vec.empty());
            EXPECT_EQ(KindOf(vec.back()), 3u);
        }
        kProtocolBackend.pfnClose(m_h);
        m_h = nullptr;
    }
}

} // namespace
