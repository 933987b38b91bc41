// The simulator link's reading side: the screens and lights it asks for and takes, each
// CDU's state and change counter, the simulator's quit, the timer's reopening, the right
// CDU's keys, and each CDU's link in words (app/link_text.h).
// Time is the test's own: SimLink::SetClock hands the link a clock the test moves on.
#include "sim/sim_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/link_text.h"
#include "server/cdu_json.h"
#include "server/event_stream.h"
#include "server/serve_request.h"
#include "tests/support/answer_text.h"
#include "tests/support/sim_messages.h"
#include "tests/support/sim_recorder.h"
#include "tests/support/test_view.h"

namespace {

// The values the library and the add-on define, written out here rather than taken from
// the code under test.
constexpr const char* kNg3Left = "PMDG_NG3_CDU_0";
constexpr const char* kNg3Right = "PMDG_NG3_CDU_1";
constexpr const char* kNgxLeft = "PMDG_NGX_CDU_0";
constexpr const char* kNgxRight = "PMDG_NGX_CDU_1";
constexpr std::size_t kScreenBytes = 1009;
constexpr int kColumns = 24;
constexpr int kRows = 14;
constexpr std::uint32_t kPress = 0x20000000;
constexpr std::uint32_t kRelease = 0x00020000;

std::int64_t g_nNowMs = 0;
std::int64_t TestNow() {
    return g_nNowMs;
}

using SimMessages::ScreenBytes;

// Row nRow of a decoded screen as ASCII, trailing blanks cut.
std::string RowText(const CduScreen& screen, int nRow) {
    return TrimmedRight(ScreenRow(screen, nRow));
}

class SimLinkCduTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_nNowMs = 1'000'000;
        SimLink::SetClock(TestNow);
        SimLink::Close();
        SimRecorder::Reset();
        TestView::Reset();
    }
    void TearDown() override {
        SimLink::Close();
        SimLink::SetClock(nullptr);
    }

    static void Advance(int nMs) { g_nNowMs += nMs; }

    // The handle of the newest session that opened.
    static std::uintptr_t LastSession() {
        auto opens = SimRecorder::CallsOf(SimCall::Open);
        for (auto it = opens.rbegin(); it != opens.rend(); ++it)
            if (it->bSucceeded)
                return it->nHandle;
        return 0;
    }

    // Opens a session that the simulator answers (unnamed: no lights are asked for).
    static void OpenAnswered() {
        SimLink::Open();
        SimRecorder::QueueOpenAnswer("", 0);
        SimLink::OnTick();
    }

    // Opens a session and delivers a screen for each side, so both are connected.
    static void ConnectBoth() {
        SimLink::Open();
        SimRecorder::QueueScreen(kNg3Left, ScreenBytes("LEFT"));
        SimRecorder::QueueScreen(kNg3Right, ScreenBytes("RIGHT"));
        SimLink::OnTick();
    }
};

TEST_F(SimLinkCduTest, OpeningMapsTheLeftKeysThenAsksForBothNamesOnEachSide) {
    SimLink::Open();
    const auto& calls = SimRecorder::Calls();
    ASSERT_EQ(calls.size(), 1u + 69u + 4u + 1u + 4u);
    EXPECT_EQ(calls[0].kind, SimCall::Open);
    std::uintptr_t h = calls[0].nHandle;
    for (std::size_t i = 1; i <= 69; ++i) {
        EXPECT_EQ(calls[i].kind, SimCall::Map) << i;
        EXPECT_EQ(calls[i].nEventId, i) << i;
    }

    // Four area names, each under an id of its own.
    std::vector<std::string> vecNames;
    std::set<std::uint32_t> setDataIds;
    for (std::size_t i = 70; i < 74; ++i) {
        ASSERT_EQ(calls[i].kind, SimCall::MapDataName) << i;
        EXPECT_EQ(calls[i].nHandle, h);
        vecNames.push_back(calls[i].strName);
        setDataIds.insert(calls[i].nDataId);
    }
    EXPECT_EQ(std::set<std::string>(vecNames.begin(), vecNames.end()),
              (std::set<std::string>{kNg3Left, kNg3Right, kNgxLeft, kNgxRight}));
    EXPECT_EQ(setDataIds.size(), 4u);

    // One entry: the whole screen from the area's start.
    const SimCall& def = calls[74];
    ASSERT_EQ(def.kind, SimCall::AddDefinition);
    EXPECT_EQ(def.nHandle, h);
    EXPECT_EQ(def.nOffset, 0u);
    EXPECT_EQ(def.nSize, kScreenBytes);
    EXPECT_EQ(def.fEpsilon, 0.0f);
    EXPECT_EQ(def.nDatumId, 0xFFFFFFFFu);

    // Each area asked for once, through that definition, when set and only when changed.
    std::set<std::uint32_t> setRequested;
    std::set<std::uint32_t> setRequestIds;
    for (std::size_t i = 75; i < 79; ++i) {
        const SimCall& r = calls[i];
        ASSERT_EQ(r.kind, SimCall::RequestData) << i;
        EXPECT_EQ(r.nHandle, h);
        EXPECT_EQ(r.nDefineId, def.nDefineId) << i;
        EXPECT_EQ(r.nPeriod, 3u) << i;
        EXPECT_EQ(r.nFlags, 1u) << i;
        EXPECT_EQ(r.nOrigin, 0u);
        EXPECT_EQ(r.nInterval, 0u);
        EXPECT_EQ(r.nLimit, 0u);
        setRequested.insert(r.nDataId);
        setRequestIds.insert(r.nRequestId);
    }
    EXPECT_EQ(setRequested, setDataIds);
    EXPECT_EQ(setRequestIds.size(), 4u);

    // Nothing else happens until a tick, which finds nothing waiting.
    SimLink::OnTick();
    EXPECT_EQ(calls.size(), 79u);
    EXPECT_GE(SimRecorder::EmptyPolls(), 1);
}

TEST_F(SimLinkCduTest, AScreenUnderEitherNameMakesItsSideConnected) {
    struct Case {
        const char* szArea;
        CduSide side;
    };
    const Case kCases[] = {
        {kNg3Left, CduSide::Left},
        {kNg3Right, CduSide::Right},
        {kNgxLeft, CduSide::Left},
        {kNgxRight, CduSide::Right},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szArea);
        SimLink::Close();
        SimRecorder::Reset();
        SimLink::Open();
        CduSide other = c.side == CduSide::Left ? CduSide::Right : CduSide::Left;
        std::uint64_t nSeq = SimLink::Seq(c.side);
        std::uint64_t nOtherSeq = SimLink::Seq(other);
        EXPECT_EQ(SimLink::Screen(c.side), nullptr);

        SimRecorder::QueueScreen(c.szArea, ScreenBytes(c.szArea, "SCRATCH"));
        SimLink::OnTick();
        EXPECT_EQ(SimLink::State(c.side), LinkState::Connected);
        EXPECT_GT(SimLink::Seq(c.side), nSeq);
        const CduScreen* pScreen = SimLink::Screen(c.side);
        ASSERT_NE(pScreen, nullptr);
        EXPECT_EQ(RowText(*pScreen, 0), c.szArea);
        EXPECT_EQ(RowText(*pScreen, 13), "SCRATCH");
        EXPECT_TRUE(pScreen->bPowered);

        // The other side is connected too (the simulator is there), its screen still to come.
        EXPECT_EQ(SimLink::Screen(other), nullptr);
        EXPECT_EQ(SimLink::State(other), LinkState::Connected);
        EXPECT_EQ(SimLink::Seq(other), nOtherSeq + 1);
    }
}

TEST_F(SimLinkCduTest, OnlyAScreenWhoseBytesChangedCountsAsAChange) {
    SimLink::Open();
    SimRecorder::QueueScreen(kNg3Left, ScreenBytes("ONE"));
    SimLink::OnTick();
    std::uint64_t nSeq = SimLink::Seq(CduSide::Left);
    const CduScreen* pFirst = SimLink::Screen(CduSide::Left);
    ASSERT_NE(pFirst, nullptr);

    struct Step {
        const char* szName;
        std::vector<std::uint8_t> vecData;
        bool bChange;
        const char* szTop; // row 0 afterwards
    };
    std::vector<std::uint8_t> vecPadded = ScreenBytes("ONE");
    vecPadded.resize(1012, 0xAB);
    std::vector<std::uint8_t> vecColour = ScreenBytes("ONE");
    vecColour[1] = 1; // cyan first cell: same symbols, other bytes
    const Step kSteps[] = {
        {"the same bytes again", ScreenBytes("ONE"), false, "ONE"},
        {"the same screen padded to whole words", vecPadded, false, "ONE"},
        {"another text", ScreenBytes("TWO"), true, "TWO"},
        {"the same again", ScreenBytes("TWO"), false, "TWO"},
        {"back to the first", ScreenBytes("ONE"), true, "ONE"},
        {"only a colour differs", vecColour, true, "ONE"},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.szName);
        SimRecorder::QueueScreen(kNg3Left, s.vecData);
        SimLink::OnTick();
        EXPECT_EQ(SimLink::Seq(CduSide::Left), nSeq + (s.bChange ? 1 : 0));
        nSeq = SimLink::Seq(CduSide::Left);
        ASSERT_NE(SimLink::Screen(CduSide::Left), nullptr);
        EXPECT_EQ(RowText(*SimLink::Screen(CduSide::Left), 0), s.szTop);
        EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::Connected);
    }
    EXPECT_EQ(SimLink::Screen(CduSide::Left)->Cell(0, 0).eColor, CduColor::Cyan);
}

TEST_F(SimLinkCduTest, FromTheOpenAnswerASideIsConnectedAndNoScreenFiveSecondsOnWithoutOne) {
    SimLink::Open();
    // Before the simulator answers: not running, and the user is not told anything yet.
    Advance(3000);
    SimLink::OnTick();
    for (CduSide side : {CduSide::Left, CduSide::Right})
        EXPECT_EQ(SimLink::State(side), LinkState::NotRunning);
    EXPECT_TRUE(TestView::LinkStates().empty());

    // The answer: connected, the screens on their way.
    SimRecorder::QueueOpenAnswer("FakeSim", 11);
    SimLink::OnTick();
    Advance(4999);
    SimLink::OnTick();
    for (CduSide side : {CduSide::Left, CduSide::Right})
        EXPECT_EQ(SimLink::State(side), LinkState::Connected);
    EXPECT_EQ(TestView::LinkStates(), std::vector<std::string>{"L connected, R connected"});

    std::uint64_t nSeq = SimLink::Seq(CduSide::Right);
    Advance(1);
    SimLink::OnTick();
    for (CduSide side : {CduSide::Left, CduSide::Right})
        EXPECT_EQ(SimLink::State(side), LinkState::NoScreen);
    EXPECT_GT(SimLink::Seq(CduSide::Right), nSeq);
    EXPECT_EQ(TestView::LinkStates().back(), "L no-screen, R no-screen");

    // A screen that comes late still counts; the other side stays as it is.
    SimRecorder::QueueScreen(kNgxLeft, ScreenBytes("LATE"));
    SimLink::OnTick();
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::Connected);
    EXPECT_EQ(SimLink::State(CduSide::Right), LinkState::NoScreen);
    EXPECT_EQ(TestView::LinkStates().back(), "L connected, R no-screen");
    EXPECT_EQ(TestView::LinkStates().size(), 3u);

    // Ticks that change nothing report nothing.
    Advance(10000);
    SimLink::OnTick();
    EXPECT_EQ(TestView::LinkStates().size(), 3u);
}

TEST_F(SimLinkCduTest, AQuitClosesTheSessionAndTheTimerOpensANewOneASecondLater) {
    ConnectBoth();
    std::uintptr_t hFirst = LastSession();
    ASSERT_EQ(SimLink::State(CduSide::Left), LinkState::Connected);
    ASSERT_EQ(SimLink::State(CduSide::Right), LinkState::Connected);
    std::uint64_t nSeqLeft = SimLink::Seq(CduSide::Left);
    std::uint64_t nSeqRight = SimLink::Seq(CduSide::Right);

    SimRecorder::QueueQuit();
    SimLink::OnTick();
    auto closes = SimRecorder::CallsOf(SimCall::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].nHandle, hFirst);
    EXPECT_FALSE(SimLink::IsConnected());
    for (CduSide side : {CduSide::Left, CduSide::Right}) {
        EXPECT_EQ(SimLink::State(side), LinkState::NotRunning);
        EXPECT_EQ(SimLink::Screen(side), nullptr);
    }
    EXPECT_GT(SimLink::Seq(CduSide::Left), nSeqLeft);
    EXPECT_GT(SimLink::Seq(CduSide::Right), nSeqRight);
    EXPECT_EQ(TestView::LinkStates(), (std::vector<std::string>{"L connected, R connected",
                                                                "L not-running, R not-running"}));

    // Not at once, and not before a second has passed.
    Advance(999);
    SimLink::OnTick();
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
    Advance(1);
    SimLink::OnTick();
    ASSERT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 2u);
    EXPECT_TRUE(SimLink::IsConnected());
    std::uintptr_t hSecond = LastSession();
    EXPECT_NE(hSecond, hFirst);
    // The new session maps the keys and asks for the screens again.
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Map).size(), 2u * 69u);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::RequestData).size(), 2u * 4u);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::RequestData).back().nHandle, hSecond);

    SimRecorder::QueueScreen(kNg3Right, ScreenBytes("BACK"));
    SimLink::OnTick();
    EXPECT_EQ(SimLink::State(CduSide::Right), LinkState::Connected);
}

TEST_F(SimLinkCduTest, WithoutASessionTheTimerTriesAgainSoonThenLessOften) {
    SimRecorder::FailOpens(2);
    SimLink::Open(); // the start-up open: refused
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::NotRunning);
    EXPECT_EQ(TestView::LinkStates(), std::vector<std::string>{"L not-running, R not-running"});

    struct Step {
        int nAdvanceMs;
        std::size_t nOpens; // opens tried so far
        bool bConnected;
    };
    const Step kSteps[] = {
        {999, 1, false},  {1, 2, false}, // refused again, a second on
        {1999, 2, false}, {1, 3, true},  // two seconds on, the simulator came
        {5000, 3, true},                 // a session needs no other
    };
    for (const Step& s : kSteps) {
        Advance(s.nAdvanceMs);
        SimLink::OnTick();
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), s.nOpens) << g_nNowMs;
        EXPECT_EQ(SimLink::IsConnected(), s.bConnected) << g_nNowMs;
    }
}

TEST_F(SimLinkCduTest, ASimulatorThatAnswersAndGoesAtOnceIsShownOnceUntilASessionLasts) {
    // Each session is answered, then quits at once; the timer opens the next after its wait.
    SimLink::Open();
    for (int nSession = 0; nSession < 4; ++nSession) {
        SCOPED_TRACE(nSession);
        ASSERT_TRUE(SimLink::IsConnected());
        SimRecorder::QueueOpenAnswer("FakeSim", 11);
        SimLink::OnTick();
        EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::Connected) << "the pages know";
        SimRecorder::QueueQuit();
        SimLink::OnTick();
        Advance(5000);
        SimLink::OnTick();
    }
    EXPECT_EQ(TestView::LinkStates(), (std::vector<std::string>{"L connected, R connected",
                                                                "L not-running, R not-running"}));
    // A screen is news at once...
    SimRecorder::QueueOpenAnswer("FakeSim", 11);
    SimLink::OnTick();
    EXPECT_EQ(TestView::LinkStates().size(), 2u);
    SimRecorder::QueueScreen(kNg3Left, ScreenBytes("LEFT"));
    SimLink::OnTick();
    ASSERT_EQ(TestView::LinkStates().size(), 3u);
    EXPECT_EQ(TestView::LinkStates()[2], "L connected, R connected");
    SimRecorder::QueueQuit();
    SimLink::OnTick();
    ASSERT_EQ(TestView::LinkStates().size(), 4u);
    EXPECT_EQ(TestView::LinkStates()[3], "L not-running, R not-running");
    // ...and so is a session that lasts, once it has.
    Advance(5000);
    SimLink::OnTick();
    SimRecorder::QueueOpenAnswer("FakeSim", 11);
    SimLink::OnTick();
    Advance(4999);
    SimLink::OnTick();
    EXPECT_EQ(TestView::LinkStates().size(), 4u);
    Advance(1);
    SimLink::OnTick();
    ASSERT_EQ(TestView::LinkStates().size(), 5u);
    EXPECT_EQ(TestView::LinkStates()[4], "L no-screen, R no-screen");
}

TEST_F(SimLinkCduTest, AMissingLibraryIsToldApartFromASimulatorThatIsNotRunning) {
    struct Case {
        const char* szName;
        bool bNoLibrary;
        LinkState eState;
        const char* szShown;
    };
    const Case kCases[] = {
        {"no client library", true, LinkState::NoLibrary, "L no-library, R no-library"},
        {"no simulator", false, LinkState::NotRunning, "L not-running, R not-running"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        SimLink::Close();
        SimRecorder::Reset();
        TestView::Reset();
        SimRecorder::SetNoLibrary(c.bNoLibrary);
        SimRecorder::FailOpens(c.bNoLibrary ? 0 : 100);
        EXPECT_NE(SimLink::SendKey(23), KeyOutcome::Pressed);
        for (CduSide side : {CduSide::Left, CduSide::Right}) {
            EXPECT_EQ(SimLink::State(side), c.eState);
            EXPECT_EQ(SimLink::Screen(side), nullptr);
        }
        EXPECT_EQ(TestView::LinkStates(), std::vector<std::string>{c.szShown});
        // The timer keeps trying, and says nothing while nothing changes.
        Advance(5000);
        SimLink::OnTick();
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 2u);
        EXPECT_EQ(SimLink::State(CduSide::Left), c.eState);
        EXPECT_EQ(TestView::LinkStates().size(), 1u);
    }

    // A library that turns up: not running until the simulator answers a session, then
    // connected while the screens are awaited.
    SimRecorder::SetNoLibrary(true);
    Advance(5000);
    SimLink::OnTick();
    EXPECT_EQ(SimLink::State(CduSide::Right), LinkState::NoLibrary);
    SimRecorder::SetNoLibrary(false);
    SimRecorder::FailOpens(0);
    Advance(5000);
    SimLink::OnTick();
    EXPECT_TRUE(SimLink::IsConnected());
    EXPECT_EQ(SimLink::State(CduSide::Right), LinkState::NotRunning);
    SimRecorder::QueueOpenAnswer("FakeSim", 11);
    SimLink::OnTick();
    EXPECT_EQ(SimLink::State(CduSide::Right), LinkState::Connected);
    Advance(5000);
    SimLink::OnTick();
    EXPECT_EQ(SimLink::State(CduSide::Right), LinkState::NoScreen);
}

TEST_F(SimLinkCduTest, RightKeysAreMappedOncePerSessionAndSentAsTheirOwnEvents) {
    SimLink::Open();
    std::uintptr_t h = LastSession();
    std::size_t nFrom = SimRecorder::Calls().size();
    EXPECT_EQ(SimLink::SendKey(CduSide::Right, 23), KeyOutcome::Pressed); // EXEC

    const auto& calls = SimRecorder::Calls();
    ASSERT_EQ(calls.size(), nFrom + 69 + 2);
    std::set<std::uint32_t> setLeftIds;
    for (std::uint32_t n = 1; n <= 69; ++n)
        setLeftIds.insert(n);
    std::uint32_t nExecId = 0;
    for (int n = 1; n <= 69; ++n) {
        const SimCall& m = calls[nFrom + static_cast<std::size_t>(n) - 1];
        ASSERT_EQ(m.kind, SimCall::Map) << n;
        EXPECT_EQ(m.nHandle, h);
        EXPECT_EQ(m.strName, "#" + std::to_string(70237 + n)) << n;
        EXPECT_EQ(setLeftIds.count(m.nEventId), 0u) << "client event " << m.nEventId;
        if (n == 23)
            nExecId = m.nEventId;
    }
    EXPECT_EQ(calls[nFrom + 22].strName, "#70260");
    for (std::size_t i = 0; i < 2; ++i) {
        const SimCall& t = calls[nFrom + 69 + i];
        ASSERT_EQ(t.kind, SimCall::Transmit);
        EXPECT_EQ(t.nEventId, nExecId);
        EXPECT_EQ(t.nData, i == 0 ? kPress : kRelease);
        EXPECT_EQ(t.nObjectId, 0u);
        EXPECT_EQ(t.nGroupId, 1u);
        EXPECT_EQ(t.nFlags, 16u);
        EXPECT_EQ(t.nHandle, h);
    }
    // The right-hand ids are 69 distinct ones.
    std::set<std::uint32_t> setRightIds;
    for (std::size_t i = 0; i < 69; ++i)
        setRightIds.insert(calls[nFrom + i].nEventId);
    EXPECT_EQ(setRightIds.size(), 69u);

    // More right keys map nothing again; a left key is still its own event.
    EXPECT_EQ(SimLink::SendKey(CduSide::Right, 1), KeyOutcome::Pressed);
    EXPECT_EQ(SimLink::SendKey(CduSide::Left, 23), KeyOutcome::Pressed);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Map).size(), 2u * 69u);
    auto transmits = SimRecorder::CallsOf(SimCall::Transmit);
    ASSERT_EQ(transmits.size(), 6u);
    EXPECT_EQ(transmits[2].nEventId, calls[nFrom].nEventId); // R key 1: #70238
    EXPECT_EQ(transmits[4].nEventId, 23u);

    // Keys outside 1..69 are never sent on either side.
    for (int n : {0, 70, -1})
        EXPECT_NE(SimLink::SendKey(CduSide::Right, n), KeyOutcome::Pressed) << n;
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Transmit).size(), 6u);

    // A new session maps them afresh, after its own left-hand opening sequence.
    SimLink::Close();
    SimRecorder::Reset();
    EXPECT_EQ(SimLink::SendKey(CduSide::Right, 23), KeyOutcome::Pressed);
    const auto& again = SimRecorder::Calls();
    ASSERT_EQ(again.size(), 1u + 69u + 9u + 69u + 2u);
    EXPECT_EQ(again[0].kind, SimCall::Open);
    EXPECT_EQ(again[1].strName, "#70166");
    EXPECT_EQ(again[69].strName, "#70234");
    EXPECT_EQ(again[78].kind, SimCall::RequestData);
    EXPECT_EQ(again[79].strName, "#70238");
    EXPECT_EQ(again[101].strName, "#70260");
    EXPECT_EQ(again[147].strName, "#70306");
    EXPECT_EQ(again[148].nEventId, again[101].nEventId);
    EXPECT_EQ(again[148].nData, kPress);
}

TEST_F(SimLinkCduTest, ARightKeyRefusedOnADeadSessionGoesOnOnANewOneWithoutASecondPress) {
    ConnectBoth();
    EXPECT_EQ(SimLink::SendKey(CduSide::Right, 5), KeyOutcome::Pressed);
    std::uintptr_t hFirst = LastSession();
    std::size_t nFrom = SimRecorder::Calls().size();

    SimRecorder::FailTransmitAt(1);
    EXPECT_EQ(SimLink::SendKey(CduSide::Right, 23), KeyOutcome::Pressed);
    const auto& calls = SimRecorder::Calls();
    // press refused, close, open, 69 left maps, 9 screen calls, 69 right maps, press, release
    ASSERT_EQ(calls.size(), nFrom + 1 + 1 + 1 + 69 + 9 + 69 + 2);
    EXPECT_FALSE(calls[nFrom].bSucceeded);
    EXPECT_EQ(calls[nFrom + 1].kind, SimCall::Close);
    EXPECT_EQ(calls[nFrom + 1].nHandle, hFirst);
    EXPECT_EQ(calls[nFrom + 2].kind, SimCall::Open);
    std::uintptr_t hSecond = calls[nFrom + 2].nHandle;
    EXPECT_EQ(calls[nFrom + 81].strName, "#70238");
    EXPECT_EQ(calls[nFrom + 81].nHandle, hSecond);
    EXPECT_EQ(calls[nFrom + 150].nHandle, hSecond);
    EXPECT_EQ(calls[nFrom + 150].nData, kPress);
    EXPECT_EQ(calls[nFrom + 151].nData, kRelease);

    // A refused release: the new session maps the right CDU's events and gets the release
    // alone, since the press went out.
    std::size_t nAgain = calls.size();
    SimRecorder::FailTransmitAt(2);
    EXPECT_EQ(SimLink::SendKey(CduSide::Right, 23), KeyOutcome::Pressed);
    // press, release refused, close, open, 69 left maps, 9 screen calls, 69 right maps, release
    ASSERT_EQ(calls.size(), nAgain + 2 + 1 + 1 + 69 + 9 + 69 + 1);
    EXPECT_EQ(calls[nAgain].nData, kPress);
    EXPECT_FALSE(calls[nAgain + 1].bSucceeded);
    EXPECT_EQ(calls[nAgain + 82].strName, "#70238");
    EXPECT_EQ(calls.back().kind, SimCall::Transmit);
    EXPECT_EQ(calls.back().nData, kRelease);
    EXPECT_EQ(calls.back().nEventId, 123u);
    EXPECT_EQ(calls.back().nHandle, calls[nAgain + 3].nHandle);

    // The old session's screens went with it.
    EXPECT_EQ(SimLink::Screen(CduSide::Left), nullptr);
    EXPECT_EQ(SimLink::Screen(CduSide::Right), nullptr);
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::NotRunning);
}

TEST_F(SimLinkCduTest, ExceptionsAndMessagesOfOtherKindsChangeNothing) {
    ConnectBoth();
    std::uint64_t nSeqLeft = SimLink::Seq(CduSide::Left);
    std::uint64_t nSeqRight = SimLink::Seq(CduSide::Right);
    SimRecorder::QueueException();
    // an open answer too short to hold a name: not read
    SimRecorder::QueueMessage(SimMessages::Message(SimMessages::kKindOpen, {0}));
    SimLink::OnTick();
    EXPECT_EQ(SimRecorder::Queued(), 0u);
    EXPECT_TRUE(SimLink::IsConnected());
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Close).empty());
    EXPECT_EQ(SimLink::Seq(CduSide::Left), nSeqLeft);
    EXPECT_EQ(SimLink::Seq(CduSide::Right), nSeqRight);
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::Connected);
}

TEST_F(SimLinkCduTest, MalformedMessagesAreIgnoredAndTheNextGoodOneStillCounts) {
    // A client data message for request nRequestId claiming nClaimed bytes, holding nData
    // bytes of screen.
    auto ClientData = [](std::uint32_t nRequestId, std::uint32_t nClaimed, std::size_t nData) {
        std::vector<std::uint8_t> vecScreen = ScreenBytes("BAD");
        vecScreen.resize(nData, ' ');
        return SimMessages::ClientDataClaiming(nClaimed, nRequestId, 1, vecScreen);
    };
    // The request the link made for the left NG3 area, and ids it did not use.
    SimLink::Open();
    std::uint32_t nLeft = 0;
    std::set<std::uint32_t> setUsed;
    for (const SimCall& r : SimRecorder::CallsOf(SimCall::RequestData)) {
        setUsed.insert(r.nRequestId);
        for (const SimCall& m : SimRecorder::CallsOf(SimCall::MapDataName))
            if (m.nDataId == r.nDataId && m.strName == kNg3Left)
                nLeft = r.nRequestId;
    }
    for (std::uint32_t n : {0u, 99u, 0xFFFFFFFFu})
        ASSERT_EQ(setUsed.count(n), 0u) << n;

    struct Case {
        const char* szName;
        std::vector<std::uint8_t> vecMessage;
    };
    std::vector<std::uint8_t> vecHeaderOnly =
        SimMessages::Message(SimMessages::kKindClientData, {});
    const Case kCases[] = {
        {"shorter than a header", {12, 0, 0, 0, 4}},
        {"one byte", {3}},
        {"a client data header and nothing else", vecHeaderOnly},
        {"client data cut inside its fields", ClientData(nLeft, 30, 0)},
        {"a screen one byte short", ClientData(nLeft, 40 + 1008, 1008)},
        {"a screen that says it is shorter than it is", ClientData(nLeft, 40 + 1000, 1009)},
        {"a message that says it is 0 bytes", ClientData(nLeft, 0, 1009)},
        {"request id 0, which is none of ours", ClientData(0, 40 + 1009, 1009)},
        {"an unknown request id", ClientData(99, 40 + 1009, 1009)},
        {"request id 0xFFFFFFFF", ClientData(0xFFFFFFFF, 40 + 1009, 1009)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        SimLink::Close();
        SimRecorder::Reset();
        OpenAnswered();
        std::uint64_t nSeq = SimLink::Seq(CduSide::Left) + SimLink::Seq(CduSide::Right);
        SimRecorder::QueueMessage(c.vecMessage);
        SimLink::OnTick();
        EXPECT_EQ(SimLink::Screen(CduSide::Left), nullptr);
        EXPECT_EQ(SimLink::Screen(CduSide::Right), nullptr);
        EXPECT_EQ(SimLink::Seq(CduSide::Left) + SimLink::Seq(CduSide::Right), nSeq);
        EXPECT_TRUE(SimLink::IsConnected());

        SimRecorder::QueueMessage(c.vecMessage);
        SimRecorder::QueueScreen(kNg3Left, ScreenBytes("GOOD"));
        SimLink::OnTick();
        ASSERT_NE(SimLink::Screen(CduSide::Left), nullptr);
        EXPECT_EQ(RowText(*SimLink::Screen(CduSide::Left), 0), "GOOD");
    }
}

TEST_F(SimLinkCduTest, ATickTakesEverythingWaitingAndDecodesOnlyEachSidesNewestScreen) {
    SimLink::Open();
    constexpr int kFlood = 1000;
    for (int i = 0; i < kFlood; ++i) {
        SimRecorder::QueueScreen(kNg3Left, ScreenBytes("SCREEN " + std::to_string(i)));
        if (i % 10 == 0)
            SimRecorder::QueueScreen(kNg3Right, ScreenBytes("RIGHT " + std::to_string(i)));
    }
    std::uint64_t nSeqLeft = SimLink::Seq(CduSide::Left);
    SimLink::OnTick();
    EXPECT_EQ(SimRecorder::Queued(), 0u);
    ASSERT_NE(SimLink::Screen(CduSide::Left), nullptr);
    ASSERT_NE(SimLink::Screen(CduSide::Right), nullptr);
    EXPECT_EQ(RowText(*SimLink::Screen(CduSide::Left), 0), "SCREEN 999");
    EXPECT_EQ(RowText(*SimLink::Screen(CduSide::Right), 0), "RIGHT 990");
    // One change for the newest screen, one for the state (connected): not one per screen.
    EXPECT_EQ(SimLink::Seq(CduSide::Left), nSeqLeft + 2);
}

// A clock that moves on by a millisecond each time it is read.
std::int64_t CreepingNow() {
    return ++g_nNowMs;
}

TEST_F(SimLinkCduTest, TakingMessagesStopsAfterItsTimeAndTheNextTurnTakesTheRest) {
    SimLink::Open();
    for (int i = 0; i < 200; ++i)
        SimRecorder::QueueScreen(kNg3Left, ScreenBytes("SCREEN " + std::to_string(i)));
    SimLink::SetClock(CreepingNow);
    SimLink::OnTick();
    std::size_t nLeft = SimRecorder::Queued();
    EXPECT_GT(nLeft, 0u);
    EXPECT_LT(nLeft, 200u);
    // What was taken shows at once: the newest screen of those taken.
    ASSERT_NE(SimLink::Screen(CduSide::Left), nullptr);
    EXPECT_EQ(RowText(*SimLink::Screen(CduSide::Left), 0), "SCREEN " + std::to_string(199 - nLeft));
    for (int i = 0; i < 200 && SimRecorder::Queued() > 0; ++i)
        SimLink::OnTick();
    SimLink::SetClock(TestNow);
    EXPECT_EQ(SimRecorder::Queued(), 0u);
    EXPECT_EQ(RowText(*SimLink::Screen(CduSide::Left), 0), "SCREEN 199");
}

TEST_F(SimLinkCduTest, AQuitAmongWaitingScreensDropsTheScreensBeforeIt) {
    ConnectBoth();
    SimRecorder::QueueScreen(kNg3Left, ScreenBytes("BEFORE QUIT"));
    SimRecorder::QueueQuit();
    SimLink::OnTick();
    EXPECT_FALSE(SimLink::IsConnected());
    EXPECT_EQ(SimLink::Screen(CduSide::Left), nullptr);
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::NotRunning);
}

TEST_F(SimLinkCduTest, TheProgramsOwnCloseEndsTheSessionWithoutAReport) {
    ConnectBoth();
    std::size_t nShown = TestView::LinkStates().size();
    std::uint64_t nSeq = SimLink::Seq(CduSide::Left);
    SimLink::Close();
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Close).size(), 1u);
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::NotRunning);
    EXPECT_EQ(SimLink::Screen(CduSide::Left), nullptr);
    EXPECT_GT(SimLink::Seq(CduSide::Left), nSeq);
    EXPECT_EQ(TestView::LinkStates().size(), nShown);
    // The timer waits its five seconds before it opens again.
    Advance(4999);
    SimLink::OnTick();
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
}

TEST_F(SimLinkCduTest, TheOpenAnswerNamesTheSimulatorUntilTheSessionEnds) {
    SimRecorder::SetVia("network");
    EXPECT_STREQ(SimLink::Via(), "") << "no session yet";
    ConnectBoth();
    EXPECT_STREQ(SimLink::Via(), "network");
    EXPECT_EQ(SimLink::SimulatorName(), "");
    std::uint64_t nSeqLeft = SimLink::Seq(CduSide::Left);
    std::uint64_t nSeqRight = SimLink::Seq(CduSide::Right);

    SimRecorder::QueueMessage(SimMessages::OpenAnswer("Microsoft Flight Simulator 2024",
                                                      {12, 1, 282174, 999}, {12, 2, 0, 7}));
    SimLink::OnTick();
    EXPECT_EQ(SimLink::SimulatorName(), "Microsoft Flight Simulator 2024");
    EXPECT_EQ(SimLink::Simulator().arrVersion, (std::array<std::uint32_t, 4>{12, 1, 282174, 999}));
    EXPECT_EQ(SimLink::Simulator().arrLibraryVersion, (std::array<std::uint32_t, 4>{12, 2, 0, 7}));
    // A new name is news for the pages of both sides; the state stays as it was.
    EXPECT_EQ(SimLink::Seq(CduSide::Left), nSeqLeft + 1);
    EXPECT_EQ(SimLink::Seq(CduSide::Right), nSeqRight + 1);
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::Connected);

    // The same name again changes nothing.
    SimRecorder::QueueMessage(SimMessages::OpenAnswer("Microsoft Flight Simulator 2024",
                                                      {12, 1, 282174, 999}, {12, 2, 0, 7}));
    SimLink::OnTick();
    EXPECT_EQ(SimLink::Seq(CduSide::Left), nSeqLeft + 1);

    // A name filling its whole field (no terminator) is read to the field's end, no further.
    std::string strLong(256, 'N');
    std::vector<std::uint8_t> vecLong = SimMessages::OpenAnswer(strLong, {1, 2, 3, 4}, {});
    SimRecorder::QueueMessage(vecLong);
    SimLink::OnTick();
    EXPECT_EQ(SimLink::SimulatorName(), strLong);
    EXPECT_EQ(SimLink::Simulator().arrVersion, (std::array<std::uint32_t, 4>{1, 2, 3, 4}));

    // The session's end forgets it, and how it was reached.
    SimRecorder::QueueQuit();
    SimLink::OnTick();
    EXPECT_EQ(SimLink::SimulatorName(), "");
    EXPECT_EQ(SimLink::Simulator().arrVersion, (std::array<std::uint32_t, 4>{}));
    EXPECT_STREQ(SimLink::Via(), "");
}

TEST_F(SimLinkCduTest, ArrivalsAreTakenAtOnceAndOnlyOnASession) {
    SimLink::Open();
    SimRecorder::QueueScreen(kNg3Left, ScreenBytes("ARRIVED"));
    SimLink::TakeArrivals();
    EXPECT_EQ(SimRecorder::Queued(), 0u);
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::Connected);
    ASSERT_NE(SimLink::Screen(CduSide::Left), nullptr);
    EXPECT_EQ(RowText(*SimLink::Screen(CduSide::Left), 0), "ARRIVED");

    // Without a session nothing is taken, and no open is tried (that is the timer's).
    SimLink::Close();
    SimRecorder::QueueScreen(kNg3Left, ScreenBytes("LATE"));
    Advance(10000);
    SimLink::TakeArrivals();
    EXPECT_EQ(SimRecorder::Queued(), 1u);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::NotRunning);
}

// The screen as the page gets it (GET /cdu/screen) and as a stream's event carries it. Both
// are made once per change of the side's counter and kept: after every change of the link
// they must be what building the JSON anew from the link gives, and while a side does not
// change, the same bytes as before.
TEST_F(SimLinkCduTest, TheScreenAnswerAndTheStreamEventFollowEveryChangeOfTheLink) {
    auto ScreenAnswer = [](CduSide side) {
        ResponseBuffer rb;
        DispatchRequest(side == CduSide::Left ? "GET /cdu/screen?side=L HTTP/1.1"
                                              : "GET /cdu/screen?side=R HTTP/1.1",
                        rb);
        rb.Finish();
        return std::string(rb.Body());
    };
    auto Anew = [](CduSide side) {
        LinkState state = SimLink::State(side);
        std::string str;
        std::string strSetup =
            state == LinkState::NoScreen ? BroadcastSetupText(SimLink::Kind(), side) : "";
        CduLinkText link{LinkStateName(state), SimLink::SimulatorName(), SimClientVia(), strSetup};
        AppendCduJson(str, side, link, SimLink::Seq(side),
                      state == LinkState::Connected ? SimLink::Screen(side) : nullptr,
                      SimLink::Lights(side));
        return str;
    };
    auto Queue = [](const char* szArea, const char* szTop) {
        return [szArea, szTop] {
            SimRecorder::QueueScreen(szArea, ScreenBytes(szTop));
            SimLink::OnTick();
        };
    };
    struct Step {
        const char* szName;
        std::function<void()> fnDo;
        const char* szLeftLink; // what the left side's answer says of the link...
        const char* szLeftTop;  // ...and its top row ("" for blank)
    };
    const Step kSteps[] = {
        {"both connected", [] { ConnectBoth(); }, "connected", "LEFT"},
        {"the same bytes again", Queue(kNg3Left, "LEFT"), "connected", "LEFT"},
        {"the open answer names the simulator",
         [] {
             SimRecorder::QueueMessage(
                 SimMessages::OpenAnswer("Test Simulator", {10, 0, 61259, 0}, {}));
             SimLink::OnTick();
         },
         "connected", "LEFT"},
        {"the way to the simulator changes",
         [] {
             SimRecorder::SetVia("network");
             SimLink::OnTick();
         },
         "connected", "LEFT"},
        {"a new left screen", Queue(kNg3Left, "TWO"), "connected", "TWO"},
        {"a new right screen only", Queue(kNg3Right, "RIGHT TWO"), "connected", "TWO"},
        {"the simulator quits",
         [] {
             SimRecorder::QueueQuit();
             SimLink::OnTick();
         },
         "not-running", ""},
        {"a new session, not answered yet",
         [] {
             Advance(5000);
             SimLink::OnTick();
         },
         "not-running", ""},
        {"the simulator answers: its screens on their way",
         [] {
             SimRecorder::QueueOpenAnswer("Test Simulator", 10);
             SimLink::OnTick();
         },
         "connected", ""},
        {"no screen within five seconds",
         [] {
             Advance(5000);
             SimLink::OnTick();
         },
         "no-screen", ""},
        {"the screen comes after all", Queue(kNg3Left, "THREE"), "connected", "THREE"},
    };
    std::string arrLast[2];
    std::uint64_t arrLastSeq[2] = {};
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.szName);
        step.fnDo();
        for (CduSide side : {CduSide::Left, CduSide::Right}) {
            std::size_t i = side == CduSide::Left ? 0 : 1;
            std::string strBody = ScreenAnswer(side);
            EXPECT_EQ(strBody, Anew(side)) << i;
            std::string strEvent;
            AppendStreamEvent(strEvent, side);
            EXPECT_EQ(strEvent, "data: " + strBody + "\n\n") << i;
            if (SimLink::Seq(side) == arrLastSeq[i]) {
                EXPECT_EQ(strBody, arrLast[i]) << i;
            }
            arrLast[i] = strBody;
            arrLastSeq[i] = SimLink::Seq(side);
        }
        EXPECT_NE(arrLast[0].find(std::string("\"link\":\"") + step.szLeftLink + "\""),
                  std::string::npos)
            << arrLast[0];
        std::string strTop = step.szLeftTop;
        strTop.resize(kColumns, ' ');
        EXPECT_NE(arrLast[0].find("{\"text\":\"" + strTop + "\""), std::string::npos) << arrLast[0];
    }
}

// --- The CDU's lights ----------------------------------------------------------------------

using SimMessages::kMsfsLights;
using SimMessages::kNgxLights;
using SimMessages::kNgxuLights;
using SimMessages::LightPlace;
constexpr std::size_t kOpeningCalls = 1 + 69 + 9; // open, the left keys, the screens

// The calls the link made, without the messages it took.
std::vector<SimCall> CallsMade() {
    std::vector<SimCall> vec;
    for (const SimCall& c : SimRecorder::Calls())
        if (c.kind != SimCall::NextMessage)
            vec.push_back(c);
    return vec;
}

// The whole area of place with the named lights lit (SimMessages::LightBytes).
std::vector<std::uint8_t> AreaWith(const LightPlace& place, const std::vector<std::string>& lit) {
    return SimMessages::DataArea(SimMessages::kNg3DataBytes, place.nOffset,
                                 SimMessages::LightBytes(lit));
}

TEST_F(SimLinkCduTest, TheOpenAnswerAsksForTheLightsWhereThatSimulatorsAddOnKeepsThem) {
    const struct {
        const char* szTitle;
        std::string strName;
        std::uint32_t nMajor;
        std::vector<LightPlace> vecPlaces;
    } kCases[] = {
        {"FSX", "Microsoft Flight Simulator X", 10, {kNgxLights}},
        {"Prepar3D v5: both 737s' areas",
         "Lockheed Martin\xAE Prepar3D\xAE v5",
         5,
         {kNgxuLights, kNgxLights}},
        {"Microsoft Flight Simulator 2020", "KittyHawk", 11, {kMsfsLights}},
        {"Microsoft Flight Simulator 2024", "SunRise", 12, {kMsfsLights}},
        {"the stand-in", "Corvanel stand-in", 0, {kMsfsLights}},
        {"a simulator not told", "FakeSim", 11, {}},
        {"an empty name", "", 11, {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szTitle);
        SimLink::Close();
        SimRecorder::Reset();
        SimLink::Open();
        std::set<std::uint32_t> setScreenData, setScreenRequests;
        for (const SimCall& r : SimRecorder::CallsOf(SimCall::RequestData)) {
            setScreenData.insert(r.nDataId);
            setScreenRequests.insert(r.nRequestId);
        }
        std::uint32_t nScreenDefine = SimRecorder::CallsOf(SimCall::AddDefinition)[0].nDefineId;
        SimRecorder::QueueOpenAnswer(c.strName, c.nMajor);
        SimLink::OnTick();

        // Per area: its name under an id of its own, a definition of the ten light bytes at
        // its offset, a request through it when set and only when changed.
        std::vector<SimCall> calls = CallsMade();
        ASSERT_EQ(calls.size(), kOpeningCalls + 3 * c.vecPlaces.size());
        std::set<std::uint32_t> setDefines = {nScreenDefine};
        for (std::size_t i = 0; i < c.vecPlaces.size(); ++i) {
            const SimCall& m = calls[kOpeningCalls + 3 * i];
            const SimCall& d = calls[kOpeningCalls + 3 * i + 1];
            const SimCall& r = calls[kOpeningCalls + 3 * i + 2];
            ASSERT_EQ(m.kind, SimCall::MapDataName) << i;
            ASSERT_EQ(d.kind, SimCall::AddDefinition) << i;
            ASSERT_EQ(r.kind, SimCall::RequestData) << i;
            EXPECT_EQ(m.strName, c.vecPlaces[i].szArea) << i;
            EXPECT_EQ(setScreenData.count(m.nDataId), 0u) << i;
            EXPECT_EQ(d.nOffset, c.vecPlaces[i].nOffset) << i;
            EXPECT_EQ(d.nSize, 10u) << i;
            EXPECT_EQ(d.fEpsilon, 0.0f);
            EXPECT_EQ(d.nDatumId, 0xFFFFFFFFu);
            EXPECT_TRUE(setDefines.insert(d.nDefineId).second) << "definition " << d.nDefineId;
            EXPECT_EQ(r.nDataId, m.nDataId) << i;
            EXPECT_EQ(r.nDefineId, d.nDefineId) << i;
            EXPECT_TRUE(setScreenRequests.insert(r.nRequestId).second)
                << "request " << r.nRequestId;
            EXPECT_EQ(r.nPeriod, 3u);
            EXPECT_EQ(r.nFlags, 1u);
            setScreenData.insert(m.nDataId);
        }

        // Once a session: another answer asks for nothing more.
        SimRecorder::QueueOpenAnswer(c.strName, c.nMajor);
        SimLink::OnTick();
        EXPECT_EQ(CallsMade().size(), kOpeningCalls + 3 * c.vecPlaces.size());
    }
}

TEST_F(SimLinkCduTest, LightsAreReadAtTheirGenerationsPlaceAndAWrongLayoutShowsNone) {
    const struct {
        const char* szTitle;
        std::string strName;
        std::uint32_t nMajor;
        LightPlace published; // where the simulator's 737 keeps them
        bool bShown;
    } kCases[] = {
        {"FSX, the older 737", "Microsoft Flight Simulator X", 10, kNgxLights, true},
        {"Prepar3D, the older 737", "Lockheed Martin\xAE Prepar3D\xAE v4", 4, kNgxLights, true},
        {"Prepar3D, the newer 737", "Lockheed Martin\xAE Prepar3D\xAE v4", 4, kNgxuLights, true},
        {"Microsoft Flight Simulator 2020", "KittyHawk", 11, kMsfsLights, true},
        {"Microsoft Flight Simulator 2024", "SunRise", 12, kMsfsLights, true},
        {"Prepar3D's name, the current 737's layout", "Lockheed Martin\xAE Prepar3D\xAE v4", 4,
         kMsfsLights, false},
        {"2020's name, the Prepar3D 737's layout", "KittyHawk", 11, kNgxuLights, false},
        {"a simulator not told: nothing asked, nothing read", "FakeSim", 11, kMsfsLights, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szTitle);
        SimLink::Close();
        SimRecorder::Reset();
        SimLink::Open();
        SimRecorder::QueueOpenAnswer(c.strName, c.nMajor);
        SimLink::OnTick();
        std::uint64_t nSeqLeft = SimLink::Seq(CduSide::Left);
        std::uint64_t nSeqRight = SimLink::Seq(CduSide::Right);

        SimRecorder::QueueAreaData(c.published.szArea,
                                   AreaWith(c.published, {"EXEC L", "MSG L", "OFST R"}));
        // Without a request for that name the message names none of the link's: ignored.
        SimLink::OnTick();
        CduLights left = SimLink::Lights(CduSide::Left);
        CduLights right = SimLink::Lights(CduSide::Right);
        if (c.bShown) {
            EXPECT_EQ(left, (CduLights{.bExec = true, .bMsg = true}));
            EXPECT_EQ(right, (CduLights{.bOfst = true}));
            EXPECT_EQ(SimLink::Seq(CduSide::Left), nSeqLeft + 1);
            EXPECT_EQ(SimLink::Seq(CduSide::Right), nSeqRight + 1);
        } else {
            EXPECT_EQ(left, CduLights{});
            EXPECT_EQ(right, CduLights{});
            EXPECT_EQ(SimLink::Seq(CduSide::Left), nSeqLeft);
        }
    }
}

TEST_F(SimLinkCduTest, OnPrepar3DTheAreaThatCameLastGivesTheLights) {
    SimLink::Open();
    SimRecorder::QueueOpenAnswer("Lockheed Martin\xAE Prepar3D\xAE v5", 5);
    SimLink::OnTick();
    SimRecorder::QueueAreaData(kNgxLights.szArea, AreaWith(kNgxLights, {"CALL L"}));
    SimLink::OnTick();
    EXPECT_EQ(SimLink::Lights(CduSide::Left), (CduLights{.bCall = true}));
    SimRecorder::QueueAreaData(kNgxuLights.szArea, AreaWith(kNgxuLights, {"FAIL R"}));
    SimLink::OnTick();
    EXPECT_EQ(SimLink::Lights(CduSide::Left), CduLights{});
    EXPECT_EQ(SimLink::Lights(CduSide::Right), (CduLights{.bFail = true}));
}

TEST_F(SimLinkCduTest, EachChangeOfASidesLightsCountsAndTheSessionsEndPutsThemOut) {
    SimLink::Open();
    SimRecorder::QueueOpenAnswer("KittyHawk", 11);
    SimLink::OnTick();
    // Still waiting for the screens: the lights show all the same.
    ASSERT_EQ(SimLink::State(CduSide::Left), LinkState::Connected);
    ASSERT_EQ(SimLink::Screen(CduSide::Left), nullptr);

    struct Step {
        const char* szTitle;
        std::vector<std::uint8_t> vecArea;
        CduLights left;
        CduLights right;
        int nLeftChanges;
        int nRightChanges;
    };
    std::vector<std::uint8_t> vecNotLights = AreaWith(kMsfsLights, {"EXEC L"});
    vecNotLights[kMsfsLights.nOffset + 9] = 2;
    const Step kSteps[] = {
        {"EXEC left", AreaWith(kMsfsLights, {"EXEC L"}), {.bExec = true}, {}, 1, 0},
        {"the same again", AreaWith(kMsfsLights, {"EXEC L"}), {.bExec = true}, {}, 0, 0},
        {"MSG right too",
         AreaWith(kMsfsLights, {"EXEC L", "MSG R"}),
         {.bExec = true},
         {.bMsg = true},
         0,
         1},
        {"EXEC out", AreaWith(kMsfsLights, {"MSG R"}), {}, {.bMsg = true}, 1, 0},
        {"a byte that is no light: both out", vecNotLights, {}, {}, 0, 1},
        {"lights again",
         AreaWith(kMsfsLights, {"EXEC R", "CALL L"}),
         {.bCall = true},
         {.bExec = true},
         1,
         1},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.szTitle);
        std::uint64_t nLeft = SimLink::Seq(CduSide::Left);
        std::uint64_t nRight = SimLink::Seq(CduSide::Right);
        SimRecorder::QueueAreaData(kMsfsLights.szArea, s.vecArea);
        SimLink::OnTick();
        EXPECT_EQ(SimLink::Lights(CduSide::Left), s.left);
        EXPECT_EQ(SimLink::Lights(CduSide::Right), s.right);
        EXPECT_EQ(SimLink::Seq(CduSide::Left), nLeft + s.nLeftChanges);
        EXPECT_EQ(SimLink::Seq(CduSide::Right), nRight + s.nRightChanges);
    }

    // The session ends while the screens are still awaited: the lights go out with it.
    SimRecorder::QueueQuit();
    SimLink::OnTick();
    EXPECT_EQ(SimLink::State(CduSide::Left), LinkState::NotRunning);
    EXPECT_EQ(SimLink::Lights(CduSide::Left), CduLights{});
    EXPECT_EQ(SimLink::Lights(CduSide::Right), CduLights{});

    // A new session asks again once its open answer names the simulator.
    Advance(5000);
    SimLink::OnTick();
    ASSERT_TRUE(SimLink::IsConnected());
    std::size_t nDefines = SimRecorder::CallsOf(SimCall::AddDefinition).size();
    SimRecorder::QueueOpenAnswer("SunRise", 12);
    SimLink::OnTick();
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::AddDefinition).size(), nDefines + 1);
    SimRecorder::QueueAreaData(kMsfsLights.szArea, AreaWith(kMsfsLights, {"OFST L"}));
    SimLink::OnTick();
    EXPECT_EQ(SimLink::Lights(CduSide::Left), (CduLights{.bOfst = true}));
}

TEST_F(SimLinkCduTest, ANameInTheWindowsCodePageIsKeptAsUtf8) {
    const struct {
        const char* szTitle;
        std::string strAnswered;
        std::string strName;
        SimulatorKind kind;
    } kCases[] = {
        {"Prepar3D's marks", "Lockheed Martin\xAE Prepar3D\xAE v5",
         "Lockheed Martin\xC2\xAE Prepar3D\xC2\xAE v5", SimulatorKind::Prepar3D},
        {"UTF-8 already: kept", "Lockheed Martin\xC2\xAE Prepar3D\xC2\xAE v5",
         "Lockheed Martin\xC2\xAE Prepar3D\xC2\xAE v5", SimulatorKind::Prepar3D},
        {"a euro sign and an unassigned byte", "Sim \x80\x81", "Sim \xE2\x82\xAC\xEF\xBF\xBD",
         SimulatorKind::Unknown},
        {"a UTF-8 start cut short", "Sim \xC3", "Sim \xC3\x83", SimulatorKind::Unknown},
        // RFC 3629 allows neither of these, so they are Windows-1252 too.
        {"an overlong '/'", "Sim \xC0\xAF", "Sim \xC3\x80\xC2\xAF", SimulatorKind::Unknown},
        {"a surrogate", "Sim \xED\xA0\x80", "Sim \xC3\xAD\xC2\xA0\xE2\x82\xAC",
         SimulatorKind::Unknown},
        {"past U+10FFFF", "Sim \xF4\x90\x80\x80",
         "Sim \xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC", SimulatorKind::Unknown},
        {"ASCII", "KittyHawk", "KittyHawk", SimulatorKind::MsFlightSimulator},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szTitle);
        SimLink::Close();
        SimRecorder::Reset();
        SimLink::Open();
        std::uint32_t nMajor = c.kind == SimulatorKind::MsFlightSimulator ? 11 : 5;
        SimRecorder::QueueOpenAnswer(c.strAnswered, nMajor);
        SimLink::OnTick();
        EXPECT_EQ(SimLink::SimulatorName(), c.strName);
        EXPECT_EQ(SimLink::Kind(), c.kind);
    }
}

// One CDU's link in words, as the Windows program's QR code window shows it.
TEST_F(SimLinkCduTest, EachStateOfTheLinkInWords) {
    enum class Setup {
        NoLibrary,
        NotRunning,
        NotRunningOverTheNetwork,
        Unanswered,
        Waiting,
        WaitingUnnamed,
        Screen,
        NoScreen
    };
    const struct {
        const char* szTitle;
        Setup setup;
        const char* szName; // the open answer's, when one comes
        std::uint32_t nMajor;
        CduSide side;
        const char* szText;
    } kCases[] = {
        {"no library", Setup::NoLibrary, "", 0, CduSide::Left,
         "Left CDU: no simulator library (SimConnect) found."},
        {"no simulator", Setup::NotRunning, "", 0, CduSide::Right,
         "Right CDU: simulator not running: start the flight simulator on this PC."},
        {"no simulator answering over the network", Setup::NotRunningOverTheNetwork, "", 0,
         CduSide::Left,
         "Left CDU: simulator not answering: start it, and let it take network clients."},
        {"a session the simulator has not answered yet", Setup::Unanswered, "", 0, CduSide::Left,
         "Left CDU: simulator not running: start the flight simulator on this PC."},
        {"a session, the screen still to come", Setup::Waiting, "KittyHawk", 11, CduSide::Left,
         "Left CDU: connected to \"KittyHawk\", waiting for the screen."},
        {"an answer without a name", Setup::WaitingUnnamed, "", 0, CduSide::Left,
         "Left CDU: connected to the simulator, waiting for the screen."},
        {"the screen came", Setup::Screen, "SunRise", 12, CduSide::Left,
         "Left CDU: connected to \"SunRise\", screen arriving."},
        {"no screen on FSX, right", Setup::NoScreen, "Microsoft Flight Simulator X", 10,
         CduSide::Right,
         "Right CDU: connected to \"Microsoft Flight Simulator X\", no screen: turn on the CDU "
         "broadcast in 737NGX_Options.ini (PMDG\\PMDG 737 NGX in the simulator's folder):\n"
         "[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.1=1\nThen restart the simulator."},
        {"no screen on a simulator not told", Setup::NoScreen, "FakeSim", 11, CduSide::Left,
         "Left CDU: connected to \"FakeSim\", no screen: turn on the CDU broadcast in the 737's "
         "options file (737_Options.ini, 737NG3_Options.ini or 737NGX_Options.ini):\n"
         "[SDK]\nEnableDataBroadcast=1\nEnableCDUBroadcast.0=1\nThen restart the simulator."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.szTitle);
        SimLink::Close();
        SimRecorder::Reset();
        SimRecorder::SetNoLibrary(c.setup == Setup::NoLibrary);
        bool bNotRunning =
            c.setup == Setup::NotRunning || c.setup == Setup::NotRunningOverTheNetwork;
        SimRecorder::FailOpens(bNotRunning ? 1 : 0);
        if (c.setup == Setup::NotRunningOverTheNetwork)
            SimRecorder::SetVia("network");
        SimLink::Open();
        if (c.setup != Setup::NoLibrary && !bNotRunning && c.setup != Setup::Unanswered)
            SimRecorder::QueueOpenAnswer(c.szName, c.nMajor);
        if (c.setup == Setup::Screen)
            SimRecorder::QueueScreen(c.side == CduSide::Left ? "PMDG_NG3_CDU_0" : "PMDG_NG3_CDU_1",
                                     SimMessages::ScreenBytes("HELLO"));
        SimLink::OnTick();
        if (c.setup == Setup::NoScreen) {
            Advance(5000);
            SimLink::OnTick();
        }
        EXPECT_EQ(DescribeCduLink(c.side), c.szText);
    }
    SimRecorder::SetNoLibrary(false);
}

} // namespace
