#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "page/keypad_page.h"
#include "server/keypad_server.h"
#include "server/server_limits.h"
#include "sim/sim_link.h"
#include "tests/integration/child_program.h"
#include "tests/integration/harness.h"
#include "tests/support/answer_text.h"
#include "tests/support/sim_recorder.h"
#include "tests/support/test_view.h"

namespace {

using Harness::Client;

std::string Header(const char* szStatus, std::size_t nBody, bool bClose = false) {
    char szLength[16];
    std::snprintf(szLength, sizeof szLength, "%08zu", nBody);
    // Every 405 says which methods are allowed.
    const char* szAllow =
        std::string_view(szStatus).starts_with("405") ? "Allow: GET, HEAD\r\n" : "";
    return std::string("HTTP/1.1 ") + szStatus +
           "\r\nContent-Type: text/html\r\nContent-Length: " + szLength + "\r\n" + szAllow +
           (bClose ? "Connection: close\r\n" : "") + "\r\n";
}

std::string Expected(const char* szStatus, const std::string& strBody, bool bClose = false) {
    return Header(szStatus, strBody.size(), bClose) + strBody;
}

// The key numbers transmitted since the last reset, one entry per press/release pair.
std::vector<std::uint32_t> KeysSent() {
    std::vector<std::uint32_t> v;
    auto transmits = SimRecorder::CallsOf(SimCall::Transmit);
    for (std::size_t i = 0; i + 1 < transmits.size(); i += 2) {
        EXPECT_EQ(transmits[i].nData, 0x20000000u);
        EXPECT_EQ(transmits[i + 1].nData, 0x00020000u);
        EXPECT_EQ(transmits[i].nEventId, transmits[i + 1].nEventId);
        v.push_back(transmits[i].nEventId);
    }
    EXPECT_EQ(transmits.size() % 2, 0u);
    return v;
}

using ServerTest = LoopbackServerTest;

// A failure to listen names the address and port it was for and what the user can do.
TEST_F(ServerTest, AFailureToListenSaysWhereAndWhatToDo) {
    // A port another socket holds on 127.0.0.1.
    HeldPort held;
    ASSERT_GT(held.Port(), 0);
    const int nHeld = held.Port();
    const std::string strHeld = std::to_string(nHeld);

    const struct {
        const char* szTitle;
        const char* szAddress;
        int nPort;
        std::string strError;
    } kCases[] = {
        {"a port in use", "127.0.0.1", nHeld,
         "bind() failed | 127.0.0.1:" + strHeld +
             " | Is another Corvanel running? Try --port with another port (for example --port " +
             std::to_string(nHeld + 1) + ")."},
        {"an address that is not this computer's (TEST-NET-3)", "203.0.113.1", 8001,
         "bind() failed | 203.0.113.1:8001 | Is 203.0.113.1 an address of this computer? Try "
         "--address with one of its addresses, or leave --address out."},
    };
    KeypadServer* pServer = KeypadServer::GetInstance();
    for (const auto& c : kCases) {
        TestView::Reset();
        pServer->StopListening();
        pServer->Configure(c.szAddress, c.nPort);
        EXPECT_FALSE(pServer->StartListening()) << c.szTitle;
        EXPECT_FALSE(pServer->IsListening()) << c.szTitle;
        EXPECT_EQ(TestView::StartupErrors(), std::vector<std::string>{c.strError}) << c.szTitle;
        EXPECT_EQ(TestView::Status(), "") << c.szTitle;
    }
    pServer->Configure("127.0.0.1", 0);
    EXPECT_TRUE(pServer->StartListening());
}

TEST_F(ServerTest, ServesThePageWithItsByteCount) {
    Client c;
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(TestView::Status().rfind("Connected from 127.0.0.1:", 0), 0u) << TestView::Status();
    std::string strPage(KeypadPage, kKeypadPageLength);
    // The same page with a query (the QR code's address may carry one).
    for (const char* szTarget : {"/", "/", "/?from=qr"}) {
        c.Send(HttpGet(szTarget));
        std::string strRaw = c.ReadResponse();
        EXPECT_EQ(strRaw.substr(0, 70), Header("200 OK", kKeypadPageLength));
        EXPECT_TRUE(strRaw == Header("200 OK", kKeypadPageLength) + strPage) << szTarget;
    }
    EXPECT_TRUE(TestView::KeyLog().empty());
}

TEST_F(ServerTest, AKeyIsTransmittedAnsweredAndLogged) {
    Client c;
    c.Send(HttpGet("/PB_EXEC?"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button EXEC pressed"));
    EXPECT_EQ(KeysSent(), std::vector<std::uint32_t>{23});
    EXPECT_EQ(TestView::KeyLogText(), "EXEC ");
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Map).size(), 69u);
}

TEST_F(ServerTest, EachConnectionIsAnsweredOnItself) {
    Client a;
    Client b;
    a.Send(HttpGet("/PB_L1?"));
    EXPECT_EQ(a.ReadResponse(), Expected("200 OK", "Button L1 pressed"));
    b.Send(HttpGet("/PB_L2?"));
    EXPECT_EQ(b.ReadResponse(), Expected("200 OK", "Button L2 pressed"));
    a.Send(HttpGet("/PB_L3?"));
    EXPECT_EQ(a.ReadResponse(), Expected("200 OK", "Button L3 pressed"));
    EXPECT_EQ(a.Leftover(), "");
    EXPECT_EQ(b.Leftover(), "");
    EXPECT_EQ(KeysSent(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(TestView::KeyLogText(), "L1 L2 L3 ");
}

TEST_F(ServerTest, ARequestWrittenOneByteAtATimeGetsOneAnswer) {
    Client c;
    for (char ch : HttpGet("/PB_CLR?")) {
        c.Send(std::string(1, ch));
        Harness::Pump(1);
    }
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button CLR pressed"));
    EXPECT_EQ(c.Leftover(), "");
    EXPECT_EQ(KeysSent(), std::vector<std::uint32_t>{69});
}

TEST_F(ServerTest, RequestsInOneWriteAreAnsweredInOrder) {
    Client c;
    c.Send(HttpGet("/PB_F?") + HttpGet("/PB_L?") + HttpGet("/PB_3?") + "GET /PB_5");
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button F pressed"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button L pressed"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button 3 pressed"));
    EXPECT_EQ(c.Leftover(), "");
    c.Send("0? HTTP/1.1\r\n\r\n"); // the rest of the unfinished fourth
    EXPECT_EQ(c.ReadResponse(), Expected("404 Not Found", "Unknown key 50"));
    EXPECT_EQ(KeysSent(), (std::vector<std::uint32_t>{45, 51, 30}));
}

TEST_F(ServerTest, ErrorsAreAnsweredAndBrokenConnectionsClosed) {
    struct Case {
        std::string strRequest;
        std::string strExpected;
        bool bClosed;
    };
    const Case kCases[] = {
        {HttpGet("/favicon.ico"), Expected("404 Not Found", "Not found"), false},
        {HttpGet("/PB_START?"), Expected("404 Not Found", "Unknown key START"), false},
        {HttpGet("/PB_<i>?"), Expected("404 Not Found", "Unknown key &lt;i&gt;"), false},
        {HttpGet("/PB_" + std::string(65, 'A') + "?"),
         Expected("414 URI Too Long", "Key name too long"), false},
        {"get / HTTP/1.1\r\n\r\n", Expected("405 Method Not Allowed", "Method not allowed", true),
         true},
        {"GET /\r\n\r\n", Expected("400 Bad Request", "Bad request", true), true},
        {"GET /" + std::string(17000, 'x'),
         Expected("431 Request Header Fields Too Large", "Request too large", true), true},
    };
    for (const Case& k : kCases) {
        Client c;
        c.Send(k.strRequest);
        EXPECT_EQ(c.ReadResponse(), k.strExpected) << k.strRequest.substr(0, 40);
        if (k.bClosed) {
            EXPECT_TRUE(c.SeesClose()) << k.strRequest.substr(0, 40);
            // An orderly end: a reset could destroy the answer before the client reads it.
            EXPECT_FALSE(c.WasReset()) << k.strRequest.substr(0, 40);
        } else {
            // Still served afterwards.
            c.Send(HttpGet("/PB_DEL?"));
            EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button DEL pressed"))
                << k.strRequest.substr(0, 40);
        }
    }
    // Only the DEL keys were transmitted and logged.
    EXPECT_EQ(KeysSent(), (std::vector<std::uint32_t>{67, 67, 67, 67}));
    EXPECT_EQ(TestView::KeyLogText(), "DEL DEL DEL DEL ");
}

std::int64_t g_nLinkNowMs = 0;
std::int64_t LinkNow() {
    return g_nLinkNowMs;
}

TEST_F(ServerTest, WithoutASimulatorKeysGet503AndAreStillLogged) {
    g_nLinkNowMs = 1'000'000;
    SimLink::SetClock(LinkNow);
    SimRecorder::FailOpens(1);
    Client c;
    c.Send(HttpGet("/PB_EXEC?"));
    EXPECT_EQ(c.ReadResponse(), Expected("503 Service Unavailable", "Simulator not connected"));
    // Once the link's wait after the failure is over, the next key finds the simulator.
    g_nLinkNowMs += 1000;
    c.Send(HttpGet("/PB_EXEC?"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button EXEC pressed"));
    SimLink::Close();
    SimLink::SetClock(nullptr);
    EXPECT_EQ(TestView::KeyLogText(), "EXEC EXEC ");
    EXPECT_EQ(KeysSent(), std::vector<std::uint32_t>{23});
}

TEST_F(ServerTest, ClosedPeersAreReleased) {
    {
        Client a, b, c;
        a.Send(HttpGet("/"));
        EXPECT_FALSE(a.ReadResponse().empty());
        b.Send("GET /PB_"); // half a request
        Harness::Pump(20);
        EXPECT_EQ(KeypadServer::GetInstance()->ConnectionCount(), 3u);
    }
    Harness::Pump(50);
    EXPECT_EQ(KeypadServer::GetInstance()->ConnectionCount(), 0u);
    EXPECT_TRUE(KeysSent().empty());
}

TEST_F(ServerTest, AFullHouseOfIdleConnectionsCannotLockAClientOut) {
    std::vector<std::unique_ptr<Client>> vecIdle;
    for (std::size_t i = 0; i < kMaxConnections + 8; ++i) {
        vecIdle.push_back(std::make_unique<Client>());
        if (i % 2 == 1)
            vecIdle.back()->Send("GET / HTTP/1.1\r\nHost:"); // half-sent
        EXPECT_LE(KeypadServer::GetInstance()->RequestConnectionCount(), kMaxConnections);
    }
    // Idle ones that gave way close once their grace is over, without a request (ending
    // their sending side first, then reading out what their clients still send).
    Harness::Pump(kGiveWayGraceMs + kLingerMs + 2 * kTickMs);
    EXPECT_EQ(KeypadServer::GetInstance()->ConnectionCount(), kMaxConnections);
    {
        Client c;
        c.Send(HttpGet("/PB_A?"));
        EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button A pressed"));
    }
    // The oldest ones were let go.
    EXPECT_TRUE(vecIdle.front()->SeesClose(500));
    vecIdle.clear();
}

TEST_F(ServerTest, AnIdleConnectionThatGivesWayStillAnswersARequestAlreadySent) {
    // Every place taken by a client that tapped once and is now between taps.
    std::vector<std::unique_ptr<Client>> vecPhones;
    for (std::size_t i = 0; i < kMaxConnections; ++i) {
        vecPhones.push_back(std::make_unique<Client>());
        vecPhones.back()->Send(HttpGet("/PB_A?"));
        ASSERT_EQ(vecPhones.back()->ReadResponse(), Expected("200 OK", "Button A pressed")) << i;
    }
    // A new connection takes the oldest one's place; that one's next tap was on its way (it
    // arrives just after): it is answered, with the end of the connection, not dropped.
    Client& oldest = *vecPhones.front();
    Client newcomer;
    Harness::Pump(20);
    oldest.Send(HttpGet("/PB_B?"));
    EXPECT_EQ(oldest.ReadResponse(), Expected("200 OK", "Button B pressed", true));
    EXPECT_TRUE(oldest.SeesClose(kGiveWayGraceMs));
    newcomer.Send(HttpGet("/PB_C?"));
    EXPECT_EQ(newcomer.ReadResponse(), Expected("200 OK", "Button C pressed"));
    // The next oldest, which sends nothing, is not closed under a request either: it gave way
    // to the next newcomer and ends after its grace, with its sending side first.
    Client second;
    EXPECT_TRUE(vecPhones[1]->SeesClose(kGiveWayGraceMs + 2 * kTickMs + 200));
    EXPECT_FALSE(vecPhones[1]->WasReset());
    std::vector<std::uint32_t> vecKeys(kMaxConnections, 40); // A from every phone
    vecKeys.push_back(41);                                   // the oldest one's B
    vecKeys.push_back(42);                                   // the newcomer's C
    EXPECT_EQ(KeysSent(), vecKeys);
    vecPhones.clear();
}

TEST_F(ServerTest, AFullHouseOfClientsThatStoppedReadingGivesWayToNewOnes) {
    // One phone that reads its answers, and clients that pipeline page requests and never
    // read, filling every other place (each holds answers the server cannot send).
    Client phone;
    std::string strPages;
    for (int i = 0; i < 40; ++i)
        strPages += HttpGet("/");
    std::vector<std::unique_ptr<Client>> vecHolders;
    for (std::size_t i = 1; i < kMaxConnections; ++i)
        vecHolders.push_back(std::make_unique<Client>(4096));
    Harness::Pump(50);
    // The kernel would take megabytes of answers for each before the server's own queue
    // fills; a small send buffer on the server's side gets there with a few pages.
    for (const auto& pHolder : vecHolders) {
        SocketHandle s = pHolder->ServerSide();
        ASSERT_NE(s, kInvalidSocket);
        LimitSendBuffer(s, 4096);
        pHolder->Send(strPages);
    }
    Harness::Pump(50);
    EXPECT_EQ(KeypadServer::GetInstance()->ConnectionCount(), kMaxConnections);
    // The phone keeps tapping while the holders' clients have taken nothing for a while.
    for (int i = 0; i < 5; ++i) {
        phone.Send(HttpGet("/PB_B?"));
        EXPECT_EQ(phone.ReadResponse(), Expected("200 OK", "Button B pressed"));
        Harness::Pump(kGiveWayStalledMs / 4);
    }
    Harness::Pump(200);
    // New phones (a page's several connections, a second phone) get in one after another
    // and are answered; holders gave way, never the reading phone.
    std::vector<std::unique_ptr<Client>> vecNew;
    for (const char* szKey : {"A", "C", "D", "E"}) {
        vecNew.push_back(std::make_unique<Client>());
        vecNew.back()->Send(HttpGet(std::string("/PB_") + szKey + "?"));
        EXPECT_EQ(vecNew.back()->ReadResponse(1000),
                  Expected("200 OK", std::string("Button ") + szKey + " pressed"))
            << szKey;
    }
    phone.Send(HttpGet("/PB_F?"));
    EXPECT_EQ(phone.ReadResponse(), Expected("200 OK", "Button F pressed"));
    EXPECT_LE(KeypadServer::GetInstance()->ConnectionCount(), kMaxConnections + 1);
    vecHolders.clear();
}

} // namespace

namespace {

TEST_F(ServerTest, RequestsAreFramedByTheirBodyAndTheirWishToClose) {
    struct Case {
        const char* szTitle;
        std::string strRequest;
        std::string strExpected;         // the whole first answer
        bool bClosed;                    // the connection ends after it
        std::vector<std::uint32_t> keys; // keys pressed
    };
    const std::string strBodyKeys = HttpGet("/PB_EXEC?") + HttpGet("/PB_CLR?");
    const std::string strPageHead = Header("200 OK", kKeypadPageLength);
    const Case kCases[] = {
        {"a GET with a body presses only its own key",
         "GET /PB_L1? HTTP/1.1\r\nContent-Length: " + std::to_string(strBodyKeys.size()) +
             "\r\n\r\n" + strBodyKeys,
         Expected("200 OK", "Button L1 pressed"),
         false,
         {1}},
        {"HEAD of the page: its header, no body",
         "HEAD / HTTP/1.1\r\n\r\n",
         strPageHead,
         false,
         {}},
        {"HEAD of a missing page",
         "HEAD /nothing HTTP/1.1\r\n\r\n",
         Header("404 Not Found", 9),
         false,
         {}},
        {"HEAD of a key presses nothing",
         "HEAD /PB_EXEC? HTTP/1.1\r\n\r\n",
         Expected("405 Method Not Allowed", "Method not allowed", true),
         true,
         {}},
        {"HTTP/1.0 gets its answer, then the end",
         "GET /PB_A? HTTP/1.0\r\n\r\n",
         Expected("200 OK", "Button A pressed", true),
         true,
         {40}},
        {"Connection: close is honoured",
         "GET /PB_B? HTTP/1.1\r\nConnection: Close\r\n\r\n",
         Expected("200 OK", "Button B pressed", true),
         true,
         {41}},
        {"absolute-form target",
         "GET http://127.0.0.1:8001/PB_C? HTTP/1.1\r\n\r\n",
         Expected("200 OK", "Button C pressed"),
         false,
         {42}},
        {"a body past the request limit",
         "GET /PB_D? HTTP/1.1\r\nContent-Length: 20000\r\n\r\n",
         Expected("413 Content Too Large", "Request too large", true),
         true,
         {}},
        {"a body that cannot be framed",
         "GET /PB_E? HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         Expected("400 Bad Request", "Bad request", true),
         true,
         {}},
        {"two different lengths",
         "GET /PB_F? HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         Expected("400 Bad Request", "Bad request", true),
         true,
         {}},
    };
    for (const Case& k : kCases) {
        SimRecorder::Reset();
        Client c;
        c.Send(k.strRequest);
        bool bHeaderOnly = k.strRequest.starts_with("HEAD") && !k.bClosed;
        EXPECT_EQ(bHeaderOnly ? c.TakeLeftover() : c.ReadResponse(), k.strExpected) << k.szTitle;
        if (k.bClosed) {
            EXPECT_TRUE(c.SeesClose()) << k.szTitle;
            EXPECT_FALSE(c.WasReset()) << k.szTitle;
        } else {
            // Nothing else was answered, and the connection still serves.
            c.Send(HttpGet("/PB_DEL?"));
            EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button DEL pressed")) << k.szTitle;
            EXPECT_EQ(c.Leftover(), "") << k.szTitle;
        }
        std::vector<std::uint32_t> keys = k.keys;
        if (!k.bClosed)
            keys.push_back(67);
        EXPECT_EQ(KeysSent(), keys) << k.szTitle;
    }
}

TEST_F(ServerTest, AClientThatReadsLateGetsEveryAnswerForEveryKeyPressed) {
    // The client's receive buffer is small and it sends many requests before it reads:
    // the server must hold back (and press nothing more) rather than cut answers.
    Client c(4096);
    std::string strBatch;
    const int kRequests = 60000;
    for (int i = 0; i < kRequests; ++i)
        strBatch += HttpGet(i % 2 ? "/PB_1?" : "/PB_2?");
    std::size_t nSent = c.SendSome(strBatch, 500);
    Harness::Pump(200);
    // Not all of it fits anywhere until the client reads; what was pressed has its answer
    // queued, so presses never run ahead of answers by more than the queue's bound.
    std::size_t nPressed = KeysSent().size();
    EXPECT_LT(nPressed, static_cast<std::size_t>(kRequests));
    // Now read everything, sending the rest as room appears.
    int nAnswers = 0;
    bool bInOrder = true;
    while (nAnswers < kRequests) {
        if (nSent < strBatch.size())
            nSent += c.SendSome(strBatch.substr(nSent), 5);
        std::string strAnswer = c.ReadResponse(3000);
        if (strAnswer.empty())
            break;
        bool bOne = strAnswer.ends_with(nAnswers % 2 ? "Button 1 pressed" : "Button 2 pressed");
        bInOrder = bInOrder && bOne;
        ++nAnswers;
    }
    EXPECT_EQ(nAnswers, kRequests);
    EXPECT_TRUE(bInOrder);
    std::vector<std::uint32_t> keys = KeysSent();
    ASSERT_EQ(keys.size(), static_cast<std::size_t>(kRequests));
    for (int i = 0; i < kRequests; ++i)
        ASSERT_EQ(keys[static_cast<std::size_t>(i)], i % 2 ? 28u : 29u) << i;
}

TEST_F(ServerTest, ConnectionsAreServedInTurnsSoAPipeliningClientHoldsNoOneUp) {
    // One client pipelines a burst of taps; another taps once. Each connection gets at most
    // kMaxAnswersPerTurn answers in a row, so the other tap is pressed after a turn or two of
    // the burst, not behind all of it; and the burst is still answered whole, in order.
    constexpr std::size_t kBurst = 1000;
    Client burst;
    Client other;
    std::string strBatch;
    for (std::size_t i = 0; i < kBurst; ++i)
        strBatch += HttpGet(i % 2 ? "/PB_1?" : "/PB_2?");
    burst.Send(strBatch);
    std::size_t nPressedBefore = KeysSent().size(); // the burst's, should sending have waited
    other.Send(HttpGet("/PB_EXEC?"));
    EXPECT_EQ(other.ReadResponse(), Expected("200 OK", "Button EXEC pressed"));
    std::vector<std::uint32_t> keys = KeysSent();
    std::size_t nAt = std::find(keys.begin(), keys.end(), 23u) - keys.begin();
    ASSERT_LT(nAt, keys.size());
    EXPECT_LE(nAt - nPressedBefore, 2 * kMaxAnswersPerTurn) << "pressed after " << nAt;

    for (std::size_t i = 0; i < kBurst; ++i)
        ASSERT_EQ(burst.ReadResponse(),
                  Expected("200 OK", i % 2 ? "Button 1 pressed" : "Button 2 pressed"))
            << "answer " << i;
    EXPECT_EQ(burst.Leftover(), "");
    keys = KeysSent();
    keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(nAt));
    ASSERT_EQ(keys.size(), kBurst);
    for (std::size_t i = 0; i < kBurst; ++i)
        ASSERT_EQ(keys[i], i % 2 ? 28u : 29u) << i;
}

TEST_F(ServerTest, ALateCloseEventDoesNotEndANewConnection) {
    Client c;
    c.Send(HttpGet("/PB_G?"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button G pressed"));
    // A close event with nothing behind it (as WinSock may deliver for an earlier socket
    // that had the same handle) changes nothing.
    KeypadServer* pServer = KeypadServer::GetInstance();
    ASSERT_EQ(pServer->ConnectionCount(), 1u);
    SocketHandle s = c.ServerSide();
    ASSERT_NE(s, kInvalidSocket);
    pServer->OnSocketEvent(s, SocketEvent::Close, 0);
    EXPECT_EQ(pServer->ConnectionCount(), 1u);
    c.Send(HttpGet("/PB_H?"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button H pressed"));
}

} // namespace
