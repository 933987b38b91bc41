#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "page/keypad_page.h"
#include "server/keypad_server.h"
#include "server/server_limits.h"
#include "sim/sim_link.h"
#include "tests/integration/harness.h"
#include "tests/support/sim_recorder.h"
#include "tests/support/test_view.h"

namespace {

using Harness::Client;

std::string Get(const std::string& strTarget) {
    return "GET " + strTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string Header(const char* szStatus, std::size_t nBody, bool bClose = false) {
    char szLength[16];
    std::snprintf(szLength, sizeof szLength, "%08zu", nBody);
    return std::string("HTTP/1.1 ") + szStatus +
           "\r\nContent-Type: text/html\r\nContent-Length: " + szLength + "\r\n" +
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

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Harness::StartServer();
        SimLink::Close();
        SimRecorder::Reset();
        TestView::Reset();
    }
    void TearDown() override {
        // Every test leaves no connection behind.
        Harness::Pump(30);
        EXPECT_EQ(KeypadServer::GetInstance()->ConnectionCount(), 0u);
    }
};

TEST_F(ServerTest, ServesThePageWithItsByteCount) {
    Client c;
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(TestView::Status().rfind("Connected from 127.0.0.1:", 0), 0u) << TestView::Status();
    std::string strPage(KeypadPage, kKeypadPageLength);
    for (int i = 0; i < 2; ++i) {
        c.Send(Get("/"));
        std::string strRaw = c.ReadResponse();
        EXPECT_EQ(strRaw.substr(0, 70), Header("200 OK", kKeypadPageLength));
        EXPECT_TRUE(strRaw == Header("200 OK", kKeypadPageLength) + strPage) << "round " << i;
    }
    EXPECT_TRUE(TestView::KeyLog().empty());
}

TEST_F(ServerTest, AKeyIsTransmittedAnsweredAndLogged) {
    Client c;
    c.Send(Get("/PB_EXEC?"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button EXEC pressed"));
    EXPECT_EQ(KeysSent(), std::vector<std::uint32_t>{23});
    EXPECT_EQ(TestView::KeyLogText(), "EXEC ");
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Map).size(), 69u);
}

TEST_F(ServerTest, EachConnectionIsAnsweredOnItself) {
    Client a;
    Client b;
    a.Send(Get("/PB_L1?"));
    EXPECT_EQ(a.ReadResponse(), Expected("200 OK", "Button L1 pressed"));
    b.Send(Get("/PB_L2?"));
    EXPECT_EQ(b.ReadResponse(), Expected("200 OK", "Button L2 pressed"));
    a.Send(Get("/PB_L3?"));
    EXPECT_EQ(a.ReadResponse(), Expected("200 OK", "Button L3 pressed"));
    EXPECT_EQ(a.Leftover(), "");
    EXPECT_EQ(b.Leftover(), "");
    EXPECT_EQ(KeysSent(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(TestView::KeyLogText(), "L1 L2 L3 ");
}

TEST_F(ServerTest, ARequestWrittenOneByteAtATimeGetsOneAnswer) {
    Client c;
    for (char ch : Get("/PB_CLR?")) {
        c.Send(std::string(1, ch));
        Harness::Pump(1);
    }
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button CLR pressed"));
    EXPECT_EQ(c.Leftover(), "");
    EXPECT_EQ(KeysSent(), std::vector<std::uint32_t>{69});
}

TEST_F(ServerTest, RequestsInOneWriteAreAnsweredInOrder) {
    Client c;
    c.Send(Get("/PB_F?") + Get("/PB_L?") + Get("/PB_3?") + "GET /PB_5");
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
        {Get("/favicon.ico"), Expected("404 Not Found", "Not found"), false},
        {Get("/PB_START?"), Expected("404 Not Found", "Unknown key START"), false},
        {Get("/PB_<i>?"), Expected("404 Not Found", "Unknown key &lt;i&gt;"), false},
        {Get("/PB_" + std::string(65, 'A') + "?"),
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
            c.Send(Get("/PB_DEL?"));
            EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button DEL pressed"))
                << k.strRequest.substr(0, 40);
        }
    }
    // Only the DEL keys were transmitted and logged.
    EXPECT_EQ(KeysSent(), (std::vector<std::uint32_t>{67, 67, 67, 67}));
    EXPECT_EQ(TestView::KeyLogText(), "DEL DEL DEL DEL ");
}

TEST_F(ServerTest, WithoutASimulatorKeysGet503AndAreStillLogged) {
    SimRecorder::FailOpens(1);
    Client c;
    c.Send(Get("/PB_EXEC?"));
    EXPECT_EQ(c.ReadResponse(), Expected("503 Service Unavailable", "Simulator not connected"));
    c.Send(Get("/PB_EXEC?"));
    EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button EXEC pressed"));
    EXPECT_EQ(TestView::KeyLogText(), "EXEC EXEC ");
    EXPECT_EQ(KeysSent(), std::vector<std::uint32_t>{23});
}

TEST_F(ServerTest, ClosedPeersAreReleased) {
    {
        Client a, b, c;
        a.Send(Get("/"));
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
        EXPECT_LE(KeypadServer::GetInstance()->ConnectionCount(), kMaxConnections);
    }
    Harness::Pump(20);
    EXPECT_EQ(KeypadServer::GetInstance()->ConnectionCount(), kMaxConnections);
    {
        Client c;
        c.Send(Get("/PB_A?"));
        EXPECT_EQ(c.ReadResponse(), Expected("200 OK", "Button A pressed"));
    }
    // The oldest ones were let go.
    EXPECT_TRUE(vecIdle.front()->SeesClose(500));
    vecIdle.clear();
}

} // namespace
