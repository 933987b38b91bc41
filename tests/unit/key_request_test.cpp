#include "server/key_request.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/sim_link.h"
#include "tests/support/sim_recorder.h"

namespace {

std::int64_t g_nNowMs = 0;
std::int64_t TestNow() {
    return g_nNowMs;
}

class KeyRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_nNowMs = 1'000'000;
        SimLink::SetClock(TestNow);
        SimLink::Close();
        SimRecorder::Reset();
    }
    void TearDown() override {
        SimLink::Close();
        SimLink::SetClock(nullptr);
    }

    static std::string StatusLine(const ResponseBuffer& rb) {
        std::string_view bytes = rb.Bytes();
        return std::string(bytes.substr(0, bytes.find("\r\n")));
    }
};

struct KeyCase {
    const char* szTitle;
    std::string strName;
    const char* szStatus;
    std::string strBody;
    std::string strLogged;
    std::uint32_t nTransmitted; // key number sent, 0 for none
};

TEST_F(KeyRequestTest, AnswersAfterHandingTheKeyToTheSimulator) {
    const KeyCase kCases[] = {
        {"known key", "EXEC", "HTTP/1.1 200 OK", "Button EXEC pressed", "EXEC", 23},
        {"point", ".", "HTTP/1.1 200 OK", "Button . pressed", ".", 37},
        {"START", "START", "HTTP/1.1 404 Not Found", "Unknown key START", "", 0},
        {"lower case", "exec", "HTTP/1.1 404 Not Found", "Unknown key exec", "", 0},
        {"empty", "", "HTTP/1.1 404 Not Found", "Unknown key ", "", 0},
        {"markup is escaped", "<b>&\"'", "HTTP/1.1 404 Not Found",
         "Unknown key &lt;b&gt;&amp;&quot;&#39;", "", 0},
        {"percent stays", "%s%n", "HTTP/1.1 404 Not Found", "Unknown key %s%n", "", 0},
        {"bytes outside printable ASCII", "A\xC3\xA9\xFF\x01\x7F", "HTTP/1.1 404 Not Found",
         "Unknown key A%C3%A9%FF%01%7F", "", 0},
        {"marker stays", "$LENGTH$", "HTTP/1.1 404 Not Found", "Unknown key $LENGTH$", "", 0},
        {"64 bytes", std::string(64, 'Q'), "HTTP/1.1 404 Not Found",
         "Unknown key " + std::string(64, 'Q'), "", 0},
        {"65 bytes", std::string(65, 'Q'), "HTTP/1.1 414 URI Too Long", "Key name too long", "", 0},
    };
    for (const KeyCase& c : kCases) {
        SimRecorder::Reset();
        ResponseBuffer rb;
        Answer a = HandleKeyRequest(c.strName, rb);
        ASSERT_TRUE(rb.Finish()) << c.szTitle;
        EXPECT_EQ(StatusLine(rb), c.szStatus) << c.szTitle;
        EXPECT_EQ(rb.Body(), c.strBody) << c.szTitle;
        EXPECT_EQ(a.strKeyToLog, c.strLogged) << c.szTitle;
        EXPECT_FALSE(a.bClose) << c.szTitle;
        auto transmits = SimRecorder::CallsOf(SimCall::Transmit);
        if (c.nTransmitted == 0) {
            EXPECT_TRUE(transmits.empty()) << c.szTitle;
        } else {
            ASSERT_EQ(transmits.size(), 2u) << c.szTitle;
            EXPECT_EQ(transmits[0].nEventId, c.nTransmitted) << c.szTitle;
            EXPECT_EQ(transmits[1].nEventId, c.nTransmitted) << c.szTitle;
        }
    }
}

TEST_F(KeyRequestTest, AKeyTheSimulatorDidNotTakeGets503ButIsLogged) {
    enum class Way {
        NoSimulator,
        TransmitsRefused,
        NotNow
    };
    const Way kWays[] = {Way::NoSimulator, Way::TransmitsRefused, Way::NotNow};
    for (Way way : kWays) {
        SCOPED_TRACE(static_cast<int>(way));
        SimLink::Close();
        SimRecorder::Reset();
        if (way == Way::NoSimulator)
            SimRecorder::FailOpens(1);
        else if (way == Way::TransmitsRefused)
            SimRecorder::FailTransmits(2); // on the key's session and on the one reopened
        else
            SimRecorder::NotNowAt(1); // the session cannot take the press now
        ResponseBuffer rb;
        Answer a = HandleKeyRequest("CLR", rb);
        ASSERT_TRUE(rb.Finish());
        // The keypad page's words, whatever the way it failed.
        EXPECT_EQ(StatusLine(rb), "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(rb.Body(), "Simulator not connected");
        EXPECT_EQ(a.strKeyToLog, "CLR");
        for (const SimCall& c : SimRecorder::CallsOf(SimCall::Transmit))
            EXPECT_FALSE(c.bSucceeded) << "nothing pressed";
    }
    // Once the link's wait after the failure is over, the next key reaches the simulator.
    g_nNowMs += 60000;
    ResponseBuffer rb;
    HandleKeyRequest("CLR", rb);
    ASSERT_TRUE(rb.Finish());
    EXPECT_EQ(StatusLine(rb), "HTTP/1.1 200 OK");
}

TEST_F(KeyRequestTest, DispatchAnswersEveryKindOfRequestLine) {
    struct Case {
        const char* szLine;
        const char* szStatus;
        bool bClose;
    };
    const Case kCases[] = {
        {"GET / HTTP/1.1", "HTTP/1.1 200 OK", false},
        {"GET /PB_L1? HTTP/1.1", "HTTP/1.1 200 OK", false},
        {"GET /favicon.ico HTTP/1.1", "HTTP/1.1 404 Not Found", false},
        {"get / HTTP/1.1", "HTTP/1.1 405 Method Not Allowed", true},
        {"GET /", "HTTP/1.1 400 Bad Request", true},
    };
    for (const Case& c : kCases) {
        ResponseBuffer rb;
        Answer a = DispatchRequest(c.szLine, rb);
        ASSERT_TRUE(rb.Finish()) << c.szLine;
        EXPECT_EQ(StatusLine(rb), c.szStatus) << c.szLine;
        EXPECT_EQ(a.bClose, c.bClose) << c.szLine;
        bool bSaysClose =
            std::string(rb.Bytes()).find("\r\nConnection: close\r\n") != std::string::npos;
        EXPECT_EQ(bSaysClose, c.bClose) << c.szLine;
    }
}

} // namespace
