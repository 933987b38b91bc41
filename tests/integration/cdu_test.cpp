// The CDU's requests over real sockets: the page's files, taps on either CDU with their
// retries, and the event streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "page/embedded_files.h"
#include "platform/ipv4.h"
#include "platform/steady_clock.h"
#include "server/cdu_requests.h"
#include "server/keypad_server.h"
#include "server/server_limits.h"
#include "server/tap_limits.h"
#include "sim/client/sim_client_program.h"
#include "sim/sim_link.h"
#include "tests/integration/harness.h"
#include "tests/support/answer_text.h"
#include "tests/support/sim_messages.h"
#include "tests/support/sim_recorder.h"
#include "tests/support/test_view.h"

namespace {

using Harness::Client;

// The client events transmitted since the last reset, one entry per press the session took.
std::vector<std::uint32_t> Presses() {
    std::vector<std::uint32_t> v;
    for (const SimCall& c : SimRecorder::CallsOf(SimCall::Transmit))
        if (c.nData == 0x20000000u && c.bSucceeded)
            v.push_back(c.nEventId);
    return v;
}

// The simulator link's time, which a test moves on (SimLink::SetClock).
std::int64_t g_nLinkNowMs = 0;
std::int64_t LinkNow() {
    return g_nLinkNowMs;
}

// A test whose link runs on the test's own time.
class CduTest : public LoopbackServerTest {
protected:
    void SetUp() override {
        LoopbackServerTest::SetUp();
        g_nLinkNowMs = 1'000'000;
        SimLink::SetClock(LinkNow);
    }
    void TearDown() override {
        SimClientSetArrivalHandler(nullptr);
        SimLink::Close();
        SimLink::SetClock(nullptr);
        LoopbackServerTest::TearDown();
    }
};

TEST_F(CduTest, ThePageAndItsFilesComeWithTypeLengthAndETag) {
    struct Case {
        const char* szPath;
        const char* szType;
    };
    const Case kCases[] = {
        {"/cdu", "text/html; charset=utf-8"},
        {"/cdu/", "text/html; charset=utf-8"},
        {"/cdu/index.html", "text/html; charset=utf-8"},
        {"/cdu/cdu.css", "text/css; charset=utf-8"},
        {"/cdu/cdu.mjs", "text/javascript; charset=utf-8"},
        {"/cdu/cdu.webmanifest", "application/manifest+json"},
        {"/cdu/icon-192.png", "image/png"},
    };
    for (const Case& k : kCases) {
        // The page's address with a slash at the end is the page.
        const EmbeddedFile* pFile =
            FindEmbeddedFile(k.szPath == std::string("/cdu/") ? "/cdu" : k.szPath);
        ASSERT_NE(pFile, nullptr) << k.szPath;
        Client c;
        c.Send(HttpGet(k.szPath));
        std::string strAnswer = c.ReadResponse();
        std::string strHead(HttpHead(strAnswer));
        EXPECT_EQ(HttpStatusLine(strAnswer), "HTTP/1.1 200 OK") << k.szPath;
        EXPECT_NE(strHead.find("\r\nContent-Type: " + std::string(k.szType) + "\r\n"),
                  std::string::npos)
            << k.szPath << "\n"
            << strHead;
        EXPECT_NE(strHead.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << k.szPath;
        std::string strETag = "\r\nETag: " + std::string(pFile->etag) + "\r\n";
        EXPECT_NE(strHead.find(strETag), std::string::npos) << k.szPath;
        EXPECT_TRUE(HttpBody(strAnswer) == pFile->bytes) << k.szPath;

        // The same again with its ETag: 304, the header alone, and the connection goes on.
        c.Send(HttpGet(k.szPath, "If-None-Match: " + std::string(pFile->etag) + "\r\n"));
        std::string strAgain = c.TakeLeftover(200);
        EXPECT_EQ(HttpStatusLine(strAgain), "HTTP/1.1 304 Not Modified") << k.szPath;
        EXPECT_EQ(HttpBody(strAgain), "") << k.szPath;
        // Another ETag is not a match; its tag on a second If-None-Match line is.
        c.Send(HttpGet(k.szPath, "If-None-Match: \"0\"\r\n"));
        EXPECT_EQ(HttpStatusLine(c.ReadResponse()), "HTTP/1.1 200 OK") << k.szPath;
        c.Send(HttpGet(k.szPath, "If-None-Match: \"0\"\r\nIf-None-Match: \"1\", " +
                                     std::string(pFile->etag) + "\r\n"));
        EXPECT_EQ(HttpStatusLine(c.TakeLeftover(200)), "HTTP/1.1 304 Not Modified") << k.szPath;
    }
    Client c;
    c.Send(HttpGet("/cdu/nothing.js"));
    EXPECT_EQ(HttpStatusLine(c.ReadResponse()), "HTTP/1.1 404 Not Found");
}

TEST_F(CduTest, ATapIsPressedOncePerPageAndNumberAndRetriesGetTheFirstAnswer) {
    Client c;
    c.Send(HttpGet("/cdu/key?side=L&name=EXEC&page=p1&seq=1"));
    std::string strFirst = c.ReadResponse();
    EXPECT_EQ(HttpStatusLine(strFirst), "HTTP/1.1 200 OK");
    EXPECT_EQ(HttpBody(strFirst), R"({"ok":true,"seq":1})");
    EXPECT_NE(strFirst.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    // The page did not get the answer and sends the tap again, on a new connection.
    Client d;
    d.Send(HttpGet("/cdu/key?side=L&name=EXEC&page=p1&seq=1"));
    EXPECT_EQ(HttpBody(d.ReadResponse()), R"({"ok":true,"seq":1})");
    // The next tap of the same page, and the same number from another page.
    d.Send(HttpGet("/cdu/key?seq=2&page=p1&name=CLR&side=L"));
    EXPECT_EQ(HttpBody(d.ReadResponse()), R"({"ok":true,"seq":2})");
    d.Send(HttpGet("/cdu/key?side=L&name=A&page=p2&seq=1"));
    EXPECT_EQ(HttpBody(d.ReadResponse()), R"({"ok":true,"seq":1})");
    // An old number of a page that has gone on is not pressed either.
    d.Send(HttpGet("/cdu/key?side=L&name=EXEC&page=p1&seq=1"));
    EXPECT_EQ(HttpBody(d.ReadResponse()), R"({"ok":true,"seq":1})");
    EXPECT_EQ(Presses(), (std::vector<std::uint32_t>{23, 69, 40}));
    EXPECT_EQ(TestView::KeyLogText(), "EXEC CLR A ");
}

TEST_F(CduTest, OtherClientsCannotMakeAnAnsweredTapPressAgainOrPassForAnotherKey) {
    // The phone on 127.0.0.2, the other client on 127.0.0.1.
    Client phone(0, MakeIpv4(127, 0, 0, 2));
    ASSERT_TRUE(phone.Connected());
    phone.Send(HttpGet("/cdu/key?side=L&name=EXEC&page=phone&seq=5"));
    EXPECT_EQ(HttpBody(phone.ReadResponse()), R"({"ok":true,"seq":5})");
    // Another client sends taps that press nothing under many page ids, and taps that press
    // under more page ids than the memory of taps holds.
    Client flood;
    std::string strTaps;
    for (int n = 0; n < 300; ++n)
        strTaps += HttpGet("/cdu/key?side=L&name=NOPE&page=flood" + std::to_string(n) + "&seq=1");
    flood.Send(strTaps);
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ(HttpStatusLine(flood.ReadResponse()), "HTTP/1.1 404 Not Found") << n;
    const int nPressing = static_cast<int>(kTapPages) + 100;
    for (int n = 0; n < nPressing; ++n) {
        flood.Send(HttpGet("/cdu/key?side=L&name=CLR&page=press" + std::to_string(n) + "&seq=1"));
        ASSERT_EQ(HttpStatusLine(flood.ReadResponse()), "HTTP/1.1 200 OK") << n;
    }
    // The phone's retry of its answered tap is still not pressed again...
    phone.Send(HttpGet("/cdu/key?side=L&name=EXEC&page=phone&seq=5"));
    EXPECT_EQ(HttpBody(phone.ReadResponse()), R"({"ok":true,"seq":5})");
    // ...and the same tap naming another key, or the other CDU, is refused, pressing nothing.
    for (const char* szQuery :
         {"side=L&name=CLR&page=phone&seq=5", "side=R&name=EXEC&page=phone&seq=5"}) {
        phone.Send(HttpGet(std::string("/cdu/key?") + szQuery));
        std::string strAnswer = phone.ReadResponse();
        EXPECT_EQ(HttpStatusLine(strAnswer), "HTTP/1.1 409 Conflict") << szQuery;
        EXPECT_EQ(HttpBody(strAnswer),
                  R"({"ok":false,"seq":5,"why":"This tap pressed another key"})")
            << szQuery;
    }
    // ...and a new page of the phone's is pressed.
    phone.Send(HttpGet("/cdu/key?side=L&name=EXEC&page=reloaded&seq=1"));
    EXPECT_EQ(HttpBody(phone.ReadResponse()), R"({"ok":true,"seq":1})");
    std::vector<std::uint32_t> vecPresses = Presses();
    EXPECT_EQ(std::count(vecPresses.begin(), vecPresses.end(), 23u), 2);
    EXPECT_EQ(std::count(vecPresses.begin(), vecPresses.end(), 69u), nPressing);
}

// A tap at the program's time t (SteadyNowMs) of page and seq, on the left CDU.
std::string TapAt(const char* szName, const char* szPage, int nSeq, std::int64_t nAtMs) {
    return HttpGet(std::string("/cdu/key?side=L&name=") + szName + "&page=" + szPage +
                   "&seq=" + std::to_string(nSeq) + "&at=" + std::to_string(nAtMs));
}

TEST_F(CduTest, ATapThatComesTwoSecondsAfterItsTimeIsRefusedUnlessItPressedAlready) {
    Client c;
    const std::int64_t nNow = SteadyNowMs();
    const struct {
        const char* szTitle;
        std::string strRequest;
        const char* szStatus;
        const char* szBody;
    } kCases[] = {
        {"just made", TapAt("A", "p", 1, nNow - 100), "HTTP/1.1 200 OK", R"({"ok":true,"seq":1})"},
        {"late", TapAt("B", "p", 2, nNow - kMaxTapAgeMs - 500), "HTTP/1.1 409 Conflict",
         R"({"ok":false,"seq":2,"why":"Tap came too late"})"},
        {"its copy, on time by its own say", TapAt("B", "p", 2, nNow), "HTTP/1.1 409 Conflict",
         R"({"ok":false,"seq":2,"why":"Tap too old"})"},
        {"a late retry of a tap that pressed", TapAt("A", "p", 1, nNow - 60'000), "HTTP/1.1 200 OK",
         R"({"ok":true,"seq":1})"},
        {"a late first tap of a new page", TapAt("C", "q", 1, nNow - 10'000),
         "HTTP/1.1 409 Conflict", R"({"ok":false,"seq":1,"why":"Tap came too late"})"},
        {"a time ahead of the program's", TapAt("D", "p", 3, nNow + 60'000), "HTTP/1.1 200 OK",
         R"({"ok":true,"seq":3})"},
        {"no time: not judged by its age", HttpGet("/cdu/key?side=L&name=E&page=p&seq=4"),
         "HTTP/1.1 200 OK", R"({"ok":true,"seq":4})"},
        {"a time that is not a number", HttpGet("/cdu/key?side=L&name=F&page=p&seq=5&at=-5"),
         "HTTP/1.1 400 Bad Request", R"({"ok":false,"seq":5,"why":"at must be a number"})"},
        {"a time given twice", HttpGet("/cdu/key?side=L&name=F&page=p&seq=5&at=1&at=2"),
         "HTTP/1.1 400 Bad Request", R"({"ok":false,"seq":5,"why":"at must be a number"})"},
        {"a time of 16 digits", HttpGet("/cdu/key?side=L&name=F&page=p&seq=5&at=1234567890123456"),
         "HTTP/1.1 400 Bad Request", R"({"ok":false,"seq":5,"why":"at must be a number"})"},
        {"a number far ahead of the page's", TapAt("G", "p", 4 + 1001, nNow),
         "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":1005,"why":"seq is far ahead of this page's taps"})"},
        {"the page's next tap after it", TapAt("H", "p", 5, SteadyNowMs()), "HTTP/1.1 200 OK",
         R"({"ok":true,"seq":5})"},
    };
    for (const auto& k : kCases) {
        c.Send(k.strRequest);
        std::string strAnswer = c.ReadResponse();
        EXPECT_EQ(HttpStatusLine(strAnswer), k.szStatus) << k.szTitle;
        EXPECT_EQ(HttpBody(strAnswer), k.szBody) << k.szTitle;
    }
    // A, D, E and H: what came in time, or without a time; the refused taps are not logged.
    EXPECT_EQ(Presses(), (std::vector<std::uint32_t>{40, 43, 44, 47}));
    EXPECT_EQ(TestView::KeyLogText(), "A D E H ");
}

TEST_F(CduTest, AStreamCarriesTheProgramsClockEverySecond) {
    Client c;
    const std::int64_t nBefore = SteadyNowMs();
    c.Send(HttpGet("/cdu/events?side=L"));
    Harness::Pump(3500);
    std::string strStream = c.TakeLeftover(100);
    const std::int64_t nAfter = SteadyNowMs();
    // The time comes first, before the screen, and then about every second.
    std::size_t nFirst = strStream.find("\r\n\r\nretry: 1000\nevent: time\ndata: ");
    ASSERT_NE(nFirst, std::string::npos) << strStream;
    std::vector<std::int64_t> vecTimes;
    constexpr std::string_view kTime = "event: time\ndata: ";
    for (std::size_t nAt = strStream.find(kTime); nAt != std::string::npos;
         nAt = strStream.find(kTime, nAt + 1)) {
        std::size_t nEnd = strStream.find("\n\n", nAt);
        ASSERT_NE(nEnd, std::string::npos) << strStream;
        vecTimes.push_back(std::stoll(strStream.substr(nAt + kTime.size(), nEnd)));
    }
    EXPECT_NE(strStream.find("\n\ndata: {\"side\":\"L\""), std::string::npos) << strStream;
    ASSERT_GE(vecTimes.size(), 3u) << strStream;
    EXPECT_GE(vecTimes.front(), nBefore);
    EXPECT_LE(vecTimes.back(), nAfter);
    for (std::size_t i = 1; i < vecTimes.size(); ++i)
        EXPECT_GE(vecTimes[i] - vecTimes[i - 1], kStreamTimeMs) << i;
    c.Close();
}

TEST_F(CduTest, TapsThatCannotBePressedSayWhy) {
    struct Case {
        const char* szQuery;
        const char* szStatus;
        const char* szBody;
    };
    const Case kCases[] = {
        {"side=L&name=NOPE&page=p&seq=1", "HTTP/1.1 404 Not Found",
         R"({"ok":false,"seq":1,"why":"Unknown key"})"},
        {"side=L&name=START&page=p&seq=2", "HTTP/1.1 404 Not Found",
         R"({"ok":false,"seq":2,"why":"Unknown key"})"},
        {"side=X&name=EXEC&page=p&seq=3", "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":0,"why":"side must be L or R"})"},
        {"side=L&name=exec&page=p&seq=3", "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":0,"why":"name must be a key name"})"},
        {"side=L&name=EXEC&page=a%20b&seq=3", "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":0,"why":"page must be 1 to 32 letters, digits, - or _"})"},
        {"side=L&name=EXEC&page=p&seq=0", "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":0,"why":"seq must be a number from 1"})"},
        {"side=L&name=EXEC&page=p&seq=-4", "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":0,"why":"seq must be a number from 1"})"},
        {"side=L&name=EXEC&seq=3", "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":3,"why":"name, page and seq are needed"})"},
        {"side=L&side=R&name=EXEC&page=p&seq=3", "HTTP/1.1 400 Bad Request",
         R"({"ok":false,"seq":0,"why":"side must be L or R"})"},
    };
    for (const Case& k : kCases) {
        Client c;
        c.Send(HttpGet(std::string("/cdu/key?") + k.szQuery));
        std::string strAnswer = c.ReadResponse();
        EXPECT_EQ(HttpStatusLine(strAnswer), k.szStatus) << k.szQuery;
        EXPECT_EQ(HttpBody(strAnswer), k.szBody) << k.szQuery;
    }
    EXPECT_TRUE(Presses().empty());

    // Without a simulator: 503. The tap pressed nothing, so it is not remembered: its retry
    // looks again (at once: refused, the link waits before it tries again; after the wait:
    // the simulator is tried), and once the simulator is there it presses, once.
    SimRecorder::FailOpens(2);
    Client c;
    c.Send(HttpGet("/cdu/key?side=R&name=EXEC&page=q&seq=7"));
    std::string strAnswer = c.ReadResponse();
    EXPECT_EQ(HttpStatusLine(strAnswer), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(HttpBody(strAnswer), R"({"ok":false,"seq":7,"why":"Simulator not connected"})");
    std::size_t nOpens = SimRecorder::CallsOf(SimCall::Open).size();
    for (int nWaitMs : {0, 1000}) {
        g_nLinkNowMs += nWaitMs;
        c.Send(HttpGet("/cdu/key?side=R&name=EXEC&page=q&seq=7"));
        EXPECT_EQ(HttpBody(c.ReadResponse()),
                  R"({"ok":false,"seq":7,"why":"Simulator not connected"})");
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), nOpens + (nWaitMs > 0 ? 1 : 0));
    }
    EXPECT_TRUE(Presses().empty());
    g_nLinkNowMs += 2000;
    for (int nTry = 0; nTry < 2; ++nTry) {
        c.Send(HttpGet("/cdu/key?side=R&name=EXEC&page=q&seq=7"));
        EXPECT_EQ(HttpBody(c.ReadResponse()), R"({"ok":true,"seq":7})") << nTry;
    }
    EXPECT_EQ(Presses(), std::vector<std::uint32_t>{123}); // the right CDU's EXEC
    // Right-hand keys are logged as such, each time the user's tap reached the program.
    EXPECT_EQ(TestView::KeyLogText(), "R:EXEC R:EXEC R:EXEC R:EXEC ");
}

TEST_F(CduTest, ATapTheSessionCannotTakeNowSaysWhyAndIsNeverPressedLater) {
    struct Case {
        const char* szName;
        bool bAnswered; // the simulator has answered the session's open
        const char* szWhy;
        // What a copy of the refused tap gets. The memory keeps only pages that pressed: the
        // first case's page has pressed nothing yet, so a copy of its refused tap is a new
        // tap; by the second case the page pressed, and it moves on past a refused tap, which
        // the page showed as not sent and which is then never pressed.
        const char* szCopyStatus;
    };
    const Case kCases[] = {
        {"the simulator has not answered the open yet", false, "Connecting to the simulator",
         "HTTP/1.1 200 OK"},
        {"the simulator has not taken what was sent", true, "The simulator is not taking keys",
         "HTTP/1.1 409 Conflict"},
    };
    std::uint64_t nSeq = 0;
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.szName);
        SimLink::Close();
        SimRecorder::Reset();
        SimLink::Open();
        if (k.bAnswered) {
            SimRecorder::QueueOpenAnswer("FakeSim", 11);
            SimLink::OnTick();
        }
        SimRecorder::NotNowAt(1);
        std::string strTap = "/cdu/key?side=L&name=EXEC&page=n&seq=" + std::to_string(++nSeq);
        Client c;
        c.Send(HttpGet(strTap));
        std::string strAnswer = c.ReadResponse();
        EXPECT_EQ(HttpStatusLine(strAnswer), "HTTP/1.1 503 Service Unavailable");
        EXPECT_EQ(HttpBody(strAnswer), "{\"ok\":false,\"seq\":" + std::to_string(nSeq) +
                                           ",\"why\":\"" + k.szWhy + "\"}");
        EXPECT_TRUE(Presses().empty());
        // The session stays: a key that can be taken now presses.
        c.Send(HttpGet(strTap));
        EXPECT_EQ(HttpStatusLine(c.ReadResponse()), k.szCopyStatus);
        if (std::string_view(k.szCopyStatus) != "HTTP/1.1 200 OK") {
            EXPECT_TRUE(Presses().empty());
            c.Send(HttpGet("/cdu/key?side=L&name=EXEC&page=n&seq=" + std::to_string(++nSeq)));
            EXPECT_EQ(HttpStatusLine(c.ReadResponse()), "HTTP/1.1 200 OK");
        }
        EXPECT_EQ(Presses(), std::vector<std::uint32_t>{23});
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
        EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Close).empty());
    }
}

TEST_F(CduTest, AStreamStartsWithTheScreenAndAtMostEightRunApartFromTheRequestLimit) {
    std::vector<std::unique_ptr<Client>> vecStreams;
    for (std::size_t i = 0; i < kMaxStreams + 1; ++i) {
        vecStreams.push_back(std::make_unique<Client>());
        vecStreams.back()->Send(HttpGet(i % 2 ? "/cdu/events?side=R" : "/cdu/events"));
        std::string strStart = vecStreams.back()->Leftover(100);
        EXPECT_EQ(strStart.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n", 0), 0u)
            << strStart;
        std::string strSide = i % 2 ? "\"side\":\"R\"" : "\"side\":\"L\"";
        EXPECT_NE(strStart.find("\r\n\r\nretry: 1000\nevent: time\ndata: "), std::string::npos)
            << strStart;
        EXPECT_NE(strStart.find("\n\ndata: {" + strSide), std::string::npos) << strStart;
        EXPECT_EQ(strStart.substr(strStart.size() - 2), "\n\n");
    }
    // The ninth closed the first; the others go on.
    EXPECT_TRUE(vecStreams.front()->SeesClose(500));
    EXPECT_EQ(KeypadServer::GetInstance()->StreamCount(), kMaxStreams);
    // A tap on a connection of its own is served while the streams run.
    Client c;
    c.Send(HttpGet("/PB_EXEC?"));
    EXPECT_EQ(HttpStatusLine(c.ReadResponse()), "HTTP/1.1 200 OK");
    c.Close();
    vecStreams.clear();
    Harness::Pump(50);
    EXPECT_EQ(KeypadServer::GetInstance()->StreamCount(), 0u);
}

TEST_F(CduTest, AnnouncedMessagesReachEveryStreamAtOnceWithTheSimulatorsName) {
    SimClientSetArrivalHandler(KeypadServer::OnSimulator);
    SimRecorder::SetVia("network");
    SimLink::Open();
    Client left;
    Client right;
    left.Send(HttpGet("/cdu/events?side=L"));
    right.Send(HttpGet("/cdu/events?side=R"));
    for (Client* p : {&left, &right}) {
        std::string strStart = p->TakeLeftover(100);
        EXPECT_NE(strStart.find("\"link\":\"not-running\",\"simulator\":\"\",\"via\":\"network\""),
                  std::string::npos)
            << strStart;
    }

    // What a backend does when its connection brings the open answer and a screen: the
    // streams have their events before the loop runs again.
    SimRecorder::QueueMessage(SimMessages::OpenAnswer("FakeSim", {11, 0, 282174, 999}, {}));
    SimRecorder::QueueScreen("PMDG_NG3_CDU_0", SimMessages::ScreenBytes("HELLO"));
    SimClientNotifyArrival();
    EXPECT_EQ(SimRecorder::Queued(), 0u);
    std::string strLeft = left.TakeArrived();
    EXPECT_NE(strLeft.find("data: {\"side\":\"L\",\"link\":\"connected\",\"simulator\":"
                           "\"FakeSim\",\"via\":\"network\",\"powered\":true"),
              std::string::npos)
        << strLeft;
    EXPECT_NE(strLeft.find("{\"text\":\"HELLO  "), std::string::npos) << strLeft;
    // The right side has no screen yet: connected, its screen on its way, with the name.
    std::string strRight = right.TakeArrived();
    EXPECT_NE(strRight.find("data: {\"side\":\"R\",\"link\":\"connected\",\"simulator\":"
                            "\"FakeSim\""),
              std::string::npos)
        << strRight;
    // And /cdu/screen says the same.
    Client c;
    c.Send(HttpGet("/cdu/screen?side=L"));
    std::string strAnswer = c.ReadResponse();
    std::string_view strScreen = HttpBody(strAnswer);
    EXPECT_TRUE(strScreen.starts_with("{\"side\":\"L\",\"link\":\"connected\",\"simulator\":"
                                      "\"FakeSim\",\"via\":\"network\","))
        << strScreen;

    SimClientSetArrivalHandler(nullptr);
    c.Close();
    left.Close();
    right.Close();
}

TEST_F(CduTest, LightsAndWhatToTurnOnReachTheStreamsAndTheScreenRequest) {
    SimClientSetArrivalHandler(KeypadServer::OnSimulator);
    SimLink::Open();
    SimRecorder::QueueOpenAnswer("KittyHawk", 11);
    SimRecorder::QueueScreen("PMDG_NG3_CDU_0", SimMessages::ScreenBytes("LEFT"));
    SimClientNotifyArrival();
    Client left;
    left.Send(HttpGet("/cdu/events?side=L"));
    std::string strStart = left.TakeLeftover(100);
    EXPECT_NE(strStart.find("\"lights\":{\"exec\":false,\"msg\":false,\"fail\":false,"
                            "\"ofst\":false,\"call\":false},\"setup\":\"\"}"),
              std::string::npos)
        << strStart;

    // The lights as the simulator's 737 keeps them, read where the link asked.
    std::vector<std::uint8_t> vecArea =
        SimMessages::DataArea(SimMessages::kNg3DataBytes, SimMessages::kMsfsLights.nOffset,
                              SimMessages::LightBytes({"EXEC L", "MSG L", "FAIL R"}));
    SimRecorder::QueueAreaData(SimMessages::kMsfsLights.szArea, vecArea);
    SimClientNotifyArrival();
    const std::string kLeftLights = "\"lights\":{\"exec\":true,\"msg\":true,\"fail\":false,"
                                    "\"ofst\":false,\"call\":false}";
    std::string strEvent = left.TakeArrived();
    EXPECT_NE(strEvent.find(kLeftLights), std::string::npos) << strEvent;
    Client c;
    c.Send(HttpGet("/cdu/screen?side=L"));
    std::string strAnswer = c.ReadResponse();
    EXPECT_NE(HttpBody(strAnswer).find(kLeftLights), std::string::npos) << strAnswer;

    // The right side's screen does not come: once it is awaited long enough, the page is told
    // what to turn on for this simulator and that side, and its own light.
    g_nLinkNowMs += 5000;
    Harness::Pump(120);
    c.Send(HttpGet("/cdu/screen?side=R"));
    strAnswer = c.ReadResponse();
    std::string_view right = HttpBody(strAnswer);
    EXPECT_TRUE(right.starts_with("{\"side\":\"R\",\"link\":\"no-screen\",\"simulator\":"
                                  "\"KittyHawk\""))
        << right;
    EXPECT_TRUE(right.ends_with(
        "\"lights\":{\"exec\":false,\"msg\":false,\"fail\":true,\"ofst\":false,\"call\":false},"
        "\"setup\":\"Turn on the CDU broadcast in 737_Options.ini (the 737's work folder, "
        "pmdg-aircraft-73x\\\\work):\\u000a[SDK]\\u000aEnableDataBroadcast=1\\u000a"
        "EnableCDUBroadcast.1=1\\u000aThen restart the simulator.\"}"))
        << right;
    // The left side has its screen: nothing to turn on there.
    c.Send(HttpGet("/cdu/screen?side=L"));
    strAnswer = c.ReadResponse();
    EXPECT_NE(HttpBody(strAnswer).find(",\"setup\":\"\"}"), std::string::npos) << strAnswer;

    // The simulator quits: the lights go out on the stream.
    SimRecorder::QueueQuit();
    SimClientNotifyArrival();
    strEvent = left.TakeArrived();
    EXPECT_NE(strEvent.find("\"link\":\"not-running\""), std::string::npos) << strEvent;
    EXPECT_NE(strEvent.find("\"lights\":{\"exec\":false,\"msg\":false,"), std::string::npos)
        << strEvent;

    SimClientSetArrivalHandler(nullptr);
    SimLink::Close();
    SimLink::SetClock(nullptr);
    c.Close();
    left.Close();
}

} // namespace
