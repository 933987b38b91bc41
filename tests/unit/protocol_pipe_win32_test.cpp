// The protocol client over a named pipe (kPipeTransport), against a simulator the test serves
// on a pipe of its own, driven by the program's event loop: the reads and writes that end
// later reach the client through the loop's waitable events. Calls and messages both ways
// (split, merged), a flood larger than one read, output the pipe cannot take at once, the
// simulator going and coming back, and a pipe that is not there. Windows only (under Wine).
// WinSock's header (through the event pump's) before <windows.h>.
#include "tests/support/event_pump.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/client/protocol_client.h"
#include "tests/support/protocol_driver.h"
#include "tests/support/sim_messages.h"
#include "tests/support/sim_recorder.h"

namespace {

using namespace ProtocolDriver;
using SimMessages::Call;
using SimMessages::ReadWord;

// Facts of the protocol, written out here rather than taken from the code under test.
constexpr std::uint32_t kOpenCall = 0x01;
constexpr std::uint32_t kMapEventCall = 0x04;
constexpr std::uint32_t kTransmitCall = 0x05;
constexpr std::uint32_t kPress = 0x20000000;
constexpr std::uint32_t kRelease = 0x00020000;

std::vector<std::string> g_vecLog;
void Remember(const char* szLine) {
    g_vecLog.push_back(szLine);
}
bool Logged(const std::string& strPart) {
    for (const std::string& str : g_vecLog)
        if (str.find(strPart) != std::string::npos)
            return true;
    return false;
}

std::string PipeName() {
    static int s_nPipes = 0;
    return "\\\\.\\pipe\\corvanel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(++s_nPipes);
}

// The simulator's end of a pipe: one client at a time, served with overlapped I/O that the
// test finishes while it runs the loop. Each instance is made a message pipe, as a server may
// make it; the client reads it as bytes all the same.
class PipePeer {
public:
    // nBufferBytes: what the pipe holds each way (a small one makes the client's writes wait).
    explicit PipePeer(DWORD nBufferBytes = 64 * 1024)
        : m_strName(PipeName()), m_nBufferBytes(nBufferBytes) {
        for (OVERLAPPED* pOv : {&m_ovRead, &m_ovWrite, &m_ovConnect})
            pOv->hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        Listen();
    }
    ~PipePeer() {
        Drop();
        for (OVERLAPPED* pOv : {&m_ovRead, &m_ovWrite, &m_ovConnect})
            CloseHandle(pOv->hEvent);
    }
    PipePeer(const PipePeer&) = delete;
    PipePeer& operator=(const PipePeer&) = delete;

    ProtocolEndpoint Endpoint() const {
        ProtocolEndpoint e;
        e.pTransport = &kPipeTransport;
        e.strPath = m_strName;
        e.strShown = m_strName;
        return e;
    }

    // Waits for the client to open the pipe.
    bool Accept() {
        if (m_hPipe == INVALID_HANDLE_VALUE)
            return false;
        if (ConnectNamedPipe(m_hPipe, &m_ovConnect) || GetLastError() == ERROR_PIPE_CONNECTED)
            return StartReading();
        if (GetLastError() != ERROR_IO_PENDING)
            return false;
        m_bConnecting = true;
        bool bConnected = PumpUntil([this] { return HasOverlappedIoCompleted(&m_ovConnect); });
        m_bConnecting = !bConnected;
        return bConnected && StartReading();
    }

    // Pumps and reads until n more calls have come (or nMs); the calls.
    std::vector<Call> Read(std::size_t n, int nMs = kWaitMs) {
        std::vector<Call> vec;
        PumpUntil(
            [&] {
                TakeRead();
                SimMessages::TakeCalls(m_vecIn, vec);
                return vec.size() >= n;
            },
            nMs);
        return vec;
    }

    // Writes v in one write and pumps until the pipe has taken it all; false when it failed.
    bool Send(const Bytes& v) {
        m_vecOut = v;
        if (!WriteFile(m_hPipe, m_vecOut.data(), static_cast<DWORD>(m_vecOut.size()), nullptr,
                       &m_ovWrite) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;
        DWORD nWritten = 0;
        return PumpUntil([this] { return HasOverlappedIoCompleted(&m_ovWrite); }, 20000) &&
               GetOverlappedResult(m_hPipe, &m_ovWrite, &nWritten, FALSE) &&
               nWritten == m_vecOut.size();
    }

    // Ends the connection as a simulator that goes, and listens again for the next client.
    void Drop() {
        if (m_hPipe != INVALID_HANDLE_VALUE) {
            // What is under way owns its OVERLAPPED until it has ended.
            CancelIoEx(m_hPipe, nullptr);
            if (m_bReading && !HasOverlappedIoCompleted(&m_ovRead))
                WaitForSingleObject(m_ovRead.hEvent, 1000);
            if (m_bConnecting && !HasOverlappedIoCompleted(&m_ovConnect))
                WaitForSingleObject(m_ovConnect.hEvent, 1000);
            DisconnectNamedPipe(m_hPipe);
            CloseHandle(m_hPipe);
            m_hPipe = INVALID_HANDLE_VALUE;
        }
        m_bReading = false;
        m_bConnecting = false;
        m_vecIn.clear();
    }

    // Drops the connection, and a new instance waits for the next client.
    void DropAndListen() {
        Drop();
        Listen();
    }

private:
    void Listen() {
        m_hPipe =
            CreateNamedPipeA(m_strName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_BYTE | PIPE_WAIT,
                             PIPE_UNLIMITED_INSTANCES, m_nBufferBytes, m_nBufferBytes, 0, nullptr);
    }

    bool StartReading() {
        m_bReading = true;
        return StartRead();
    }

    // Starts the next read; false when the pipe failed.
    bool StartRead() {
        for (;;) {
            if (!ReadFile(m_hPipe, m_arrBuffer, sizeof m_arrBuffer, nullptr, &m_ovRead))
                return GetLastError() == ERROR_IO_PENDING;
            TakeEnded();
        }
    }

    void TakeEnded() {
        DWORD n = 0;
        if (GetOverlappedResult(m_hPipe, &m_ovRead, &n, FALSE))
            m_vecIn.insert(m_vecIn.end(), m_arrBuffer, m_arrBuffer + n);
    }

    // Takes what the reads under way have brought.
    void TakeRead() {
        while (m_bReading && HasOverlappedIoCompleted(&m_ovRead)) {
            TakeEnded();
            if (!StartRead())
                m_bReading = false;
        }
    }

    std::string m_strName;
    DWORD m_nBufferBytes;
    HANDLE m_hPipe = INVALID_HANDLE_VALUE;
    OVERLAPPED m_ovRead{};
    OVERLAPPED m_ovWrite{};
    OVERLAPPED m_ovConnect{};
    bool m_bReading = false;    // a read is under way
    bool m_bConnecting = false; // a connect is under way
    std::uint8_t m_arrBuffer[4096];
    Bytes m_vecIn;
    Bytes m_vecOut;
};

Bytes Answer() {
    return SimMessages::OpenAnswer("FakeSim over a pipe", {11, 0, 282174, 999}, {11, 0, 62651, 3},
                                   6);
}

class ProtocolPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartEventPump());
        SimRecorder::Reset();
        g_vecLog.clear();
        ProtocolClientSetLog(Remember);
        ProtocolClientSetVersions(nullptr, 0);
        ProtocolClientSetEndpoint(m_peer.Endpoint());
    }
    void TearDown() override {
        if (m_h != nullptr)
            kProtocolBackend.pfnClose(m_h);
        ProtocolClientSetLog(nullptr);
    }

    bool Open() {
        m_h = nullptr;
        return SimSucceeded(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0)) &&
               m_h != nullptr && m_peer.Accept();
    }

    // Opens, reads the open call and answers it; the answer is taken.
    void OpenAndAnswer() {
        ASSERT_TRUE(Open());
        std::vector<Call> vec = m_peer.Read(1);
        ASSERT_EQ(vec.size(), 1u);
        ASSERT_EQ(vec[0].nCall, kOpenCall);
        ASSERT_TRUE(m_peer.Send(Answer()));
        ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
        ASSERT_EQ(TakeMessages(m_h).size(), 1u);
    }

    SimResult Transmit(std::uint32_t nEvent, std::uint32_t nData = kPress) {
        return kProtocolBackend.pfnTransmitEvent(m_h, 0, nEvent, nData, 1, 16);
    }

    PipePeer m_peer;
    SimHandle m_h = nullptr;
};

TEST_F(ProtocolPipeTest, CallsAndMessagesGoBothWaysAndAQuitEndsTheSession) {
    ASSERT_TRUE(Open());
    EXPECT_EQ(kProtocolBackend.pfnMapEvent(m_h, 1, "#70166"), 0);
    EXPECT_EQ(Transmit(1), kSimNotNow) << "a key is not held for the answer";
    std::vector<Call> vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nCall, kOpenCall);
    EXPECT_TRUE(vec[0].bMarked);
    EXPECT_EQ(vec[0].nVersion, 6u);
    EXPECT_EQ(vec[0].nSendId, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vec[0].bytes.data() + 16)), "Corvanel");
    EXPECT_TRUE(m_peer.Read(1, 100).empty()) << "held until the open is answered";

    ASSERT_TRUE(m_peer.Send(Answer()));
    vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nCall, kMapEventCall);
    EXPECT_EQ(vec[0].nSendId, 2u);
    std::vector<Bytes> msgs = TakeMessages(m_h);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0], Answer());
    EXPECT_TRUE(Logged("connected to \"FakeSim over a pipe\""))
        << ::testing::PrintToString(g_vecLog);

    // A screen in two writes, then two in one: whole and in order, announced.
    int nArrivals = SimRecorder::Arrivals();
    Bytes screen1 = SimMessages::ClientData(1, 1, SimMessages::ScreenBytes("ONE"), true);
    Bytes screen2 = SimMessages::ClientData(2, 1, SimMessages::ScreenBytes("TWO"), true);
    Bytes screen3 = SimMessages::ClientData(3, 1, SimMessages::ScreenBytes("THREE"), true);
    ASSERT_TRUE(m_peer.Send(Bytes(screen1.begin(), screen1.begin() + 10)));
    PumpEvents(20);
    ASSERT_TRUE(m_peer.Send(Bytes(screen1.begin() + 10, screen1.end())));
    Bytes merged = screen2;
    merged.insert(merged.end(), screen3.begin(), screen3.end());
    ASSERT_TRUE(m_peer.Send(merged));
    msgs = PumpForMessages(m_h, 3);
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0], screen1);
    EXPECT_EQ(msgs[1], screen2);
    EXPECT_EQ(msgs[2], screen3);
    EXPECT_GT(SimRecorder::Arrivals(), nArrivals);

    // Once answered, a key goes out at once.
    EXPECT_EQ(Transmit(7), 0);
    vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(vec[0].nCall, kTransmitCall);
    EXPECT_EQ(ReadWord(vec[0].bytes.data() + 20), 7u);

    ASSERT_TRUE(m_peer.Send(SimMessages::Quit()));
    ASSERT_TRUE(PumpUntilQuit(m_h));
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::Quit);
    EXPECT_LT(Transmit(1), 0);
}

TEST_F(ProtocolPipeTest, AFloodLargerThanOneReadIsTakenWithoutTheSimulatorSendingMore) {
    OpenAndAnswer();
    // About 210 KB: more than a read of the pipe and than the client takes per event, after
    // an odd part that a read ends with, so the client stops with bytes of a read untaken. The
    // rest must be read without anything more arriving.
    Bytes flood;
    Bytes last;
    for (int n = 1; n <= 200; ++n) {
        last = SimMessages::ClientData(1, 1, SimMessages::ScreenBytes("PRESS " + std::to_string(n)),
                                       true);
        flood.insert(flood.end(), last.begin(), last.end());
    }
    Bytes quit = SimMessages::Quit();
    flood.insert(flood.end(), quit.begin(), quit.end());
    ASSERT_TRUE(m_peer.Send(Bytes(flood.begin(), flood.begin() + 20000)));
    ASSERT_TRUE(m_peer.Send(Bytes(flood.begin() + 20000, flood.end())));
    std::vector<Bytes> before;
    ASSERT_TRUE(PumpUntilQuit(m_h, &before));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), last) << "the newest screen is the last one sent";
}

TEST_F(ProtocolPipeTest, OutputThePipeCannotTakeAtOnceGoesOutWholeAndInOrder) {
    PipePeer narrow(4096);
    ProtocolClientSetEndpoint(narrow.Endpoint());
    ASSERT_TRUE(SimSucceeded(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0)));
    ASSERT_TRUE(narrow.Accept());
    ASSERT_EQ(narrow.Read(1).size(), 1u);
    ASSERT_TRUE(narrow.Send(Answer()));
    ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
    // 400 mappings (110,400 bytes) while the simulator reads nothing: they wait in the client.
    constexpr std::uint32_t kCalls = 400;
    for (std::uint32_t n = 0; n < kCalls; ++n)
        ASSERT_EQ(kProtocolBackend.pfnMapEvent(m_h, n, "#70166"), 0) << n;
    std::vector<Call> vec = narrow.Read(kCalls, 20000);
    ASSERT_EQ(vec.size(), kCalls);
    for (std::uint32_t n = 0; n < kCalls; ++n) {
        ASSERT_EQ(vec[n].nCall, kMapEventCall) << n;
        ASSERT_EQ(vec[n].nSendId, n + 2) << n;
        ASSERT_EQ(ReadWord(vec[n].bytes.data() + 16), n) << n;
    }
    EXPECT_EQ(ProtocolClientSnapshot().nQueuedBytes, 0u);
    EXPECT_TRUE(narrow.Read(1, 100).empty()) << "nothing twice";
}

TEST_F(ProtocolPipeTest, EveryKeyThePipeTookArrivesAndNoKeyRefusedEver) {
    // The simulator reads nothing: keys go into the pipe until it is full, then are refused
    // (or one taken in part ends the session). Once it reads, exactly the taken ones arrive,
    // each with its release.
    PipePeer narrow(4096);
    ProtocolClientSetEndpoint(narrow.Endpoint());
    ASSERT_TRUE(SimSucceeded(kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0)));
    ASSERT_TRUE(narrow.Accept());
    ASSERT_EQ(narrow.Read(1).size(), 1u);
    ASSERT_TRUE(narrow.Send(Answer()));
    ASSERT_TRUE(PumpUntil([] { return ProtocolClientSnapshot().bAnswered; }));
    std::vector<std::uint32_t> vecTaken;
    int nRefused = 0;
    bool bCut = false;
    for (std::uint32_t nKey = 1; nKey < 20000 && nRefused < 3 && !bCut; ++nKey) {
        SimResult r = Transmit(nKey);
        if (r == 0) {
            vecTaken.push_back(nKey);
            ASSERT_EQ(Transmit(nKey, kRelease), 0) << nKey;
        } else if (r == kSimNotNow) {
            ++nRefused;
        } else {
            bCut = true;
            EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::KeyCut);
        }
        if (nKey % 64 == 0)
            PumpEvents(0);
    }
    ASSERT_FALSE(vecTaken.empty());
    ASSERT_TRUE(bCut || nRefused == 3) << "the pipe never filled";
    std::vector<Call> vec = narrow.Read(2 * vecTaken.size() + 1, 3000);
    std::vector<std::uint32_t> vecPressed;
    for (const Call& c : vec)
        if (c.nCall == kTransmitCall && ReadWord(c.bytes.data() + 24) == kPress)
            vecPressed.push_back(ReadWord(c.bytes.data() + 20));
    EXPECT_EQ(vecPressed, vecTaken);
}

TEST_F(ProtocolPipeTest, ASimulatorThatGoesEndsTheSessionAndTheNextOpenConnectsAgain) {
    OpenAndAnswer();
    m_peer.DropAndListen();
    ASSERT_TRUE(PumpUntilQuit(m_h));
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::Closed);
    EXPECT_LT(Transmit(1), 0);
    EXPECT_EQ(kProtocolBackend.pfnClose(m_h), 0);
    m_h = nullptr;

    // Closed while its read was under way: the next session reads and writes as the first.
    OpenAndAnswer();
    ASSERT_EQ(kProtocolBackend.pfnClose(m_h), 0);
    m_h = nullptr;
    m_peer.DropAndListen();
    OpenAndAnswer();
    EXPECT_EQ(Transmit(3), 0);
    std::vector<Call> vec = m_peer.Read(1);
    ASSERT_EQ(vec.size(), 1u);
    EXPECT_EQ(ReadWord(vec[0].bytes.data() + 20), 3u);
}

TEST_F(ProtocolPipeTest, APipeThatIsNotThereFailsTheOpenAndSaysWhy) {
    ProtocolEndpoint e = m_peer.Endpoint();
    e.strPath += "-none";
    e.strShown = e.strPath;
    ProtocolClientSetEndpoint(e);
    SimResult r = kProtocolBackend.pfnOpen(&m_h, "Corvanel", nullptr, 0, nullptr, 0);
    EXPECT_FALSE(SimSucceeded(r));
    EXPECT_FALSE(SimFoundNothing(r)) << "a simulator that is not running, not a missing one";
    m_h = nullptr;
    EXPECT_EQ(ProtocolClientSnapshot().eEnd, SessionEnd::CannotConnect);
    EXPECT_EQ(g_vecLog.size(), 1u) << ::testing::PrintToString(g_vecLog);
}

} // namespace
