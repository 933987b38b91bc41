#include "sim/sim_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sim_recorder.h"

namespace {

// The link's waits, written out here rather than taken from the code under test.
constexpr int kFirstReopenMs = 1000;

std::int64_t g_nNowMs = 0;
std::int64_t TestNow() {
    return g_nNowMs;
}

class SimLinkTest : public ::testing::Test {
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

    // Checks that calls[nFrom..] hold the 69 mappings of the session opened with nHandle.
    static void ExpectMappings(std::size_t nFrom, std::uintptr_t nHandle) {
        const auto& calls = SimRecorder::Calls();
        ASSERT_GE(calls.size(), nFrom + 69);
        for (int n = 1; n <= 69; ++n) {
            const SimCall& c = calls[nFrom + static_cast<std::size_t>(n) - 1];
            ASSERT_EQ(c.kind, SimCall::Map) << n;
            EXPECT_EQ(c.nEventId, static_cast<std::uint32_t>(n));
            EXPECT_EQ(c.strName, "#" + std::to_string(70165 + n));
            EXPECT_EQ(c.nHandle, nHandle);
        }
    }

    // Checks that calls[nAt], calls[nAt + 1] are the press and release of key n.
    static void ExpectKey(std::size_t nAt, std::uint32_t n, std::uintptr_t nHandle) {
        const auto& calls = SimRecorder::Calls();
        ASSERT_GE(calls.size(), nAt + 2);
        const std::uint32_t kData[] = {0x20000000, 0x00020000};
        for (std::size_t i = 0; i < 2; ++i) {
            const SimCall& c = calls[nAt + i];
            ASSERT_EQ(c.kind, SimCall::Transmit);
            EXPECT_EQ(c.nEventId, n);
            EXPECT_EQ(c.nData, kData[i]);
            EXPECT_EQ(c.nObjectId, 0u);
            EXPECT_EQ(c.nGroupId, 1u);
            EXPECT_EQ(c.nFlags, 16u);
            EXPECT_EQ(c.nHandle, nHandle);
        }
    }
};

TEST_F(SimLinkTest, OpensAsCorvanelMapsSixtyNineEventsAndSendsPressThenRelease) {
    SimLink::Open();
    const auto& calls = SimRecorder::Calls();
    // The open, the 69 mappings and the 9 calls that ask for the screens.
    ASSERT_EQ(calls.size(), 79u);
    EXPECT_EQ(calls[0].kind, SimCall::Open);
    EXPECT_EQ(calls[0].strName, "Corvanel");
    EXPECT_TRUE(calls[0].bOpenArgsZero);
    ExpectMappings(1, calls[0].nHandle);

    EXPECT_EQ(SimLink::SendKey(23), KeyOutcome::Pressed);
    ASSERT_EQ(calls.size(), 81u);
    ExpectKey(79, 23, calls[0].nHandle);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
}

TEST_F(SimLinkTest, AFailedOpenIsRetriedByAKeyOnceItsWaitIsOverAndMapsBeforeItsTransmits) {
    SimRecorder::FailOpens(2);
    SimLink::Open();
    EXPECT_FALSE(SimLink::IsConnected());
    // Within the wait after a failed attempt a key tries nothing: refused at once.
    g_nNowMs += kFirstReopenMs - 1;
    EXPECT_EQ(SimLink::SendKey(1), KeyOutcome::NotRunning);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 1u);
    g_nNowMs += 1;
    EXPECT_EQ(SimLink::SendKey(1), KeyOutcome::NotRunning); // second failed open
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 2u);
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Map).empty());
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Transmit).empty());

    // The wait has doubled.
    g_nNowMs += 2 * kFirstReopenMs - 1;
    EXPECT_EQ(SimLink::SendKey(69), KeyOutcome::NotRunning);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 2u);
    g_nNowMs += 1;
    EXPECT_EQ(SimLink::SendKey(69), KeyOutcome::Pressed);
    const auto& calls = SimRecorder::Calls();
    ASSERT_EQ(calls.size(), 2u + 1u + 69u + 9u + 2u);
    EXPECT_EQ(calls[2].kind, SimCall::Open);
    EXPECT_TRUE(calls[2].bSucceeded);
    ExpectMappings(3, calls[2].nHandle);
    ExpectKey(81, 69, calls[2].nHandle);

    EXPECT_EQ(SimLink::SendKey(5), KeyOutcome::Pressed); // no further open
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), 3u);
}

TEST_F(SimLinkTest, AKeyThatFailsOnTheNewSessionTooIsLostAndTheNextKeyOpensAnother) {
    SimLink::Open();
    std::uintptr_t nFirst = SimRecorder::Calls()[0].nHandle;
    SimRecorder::FailTransmits(2); // the press on the old session and again on the new one
    EXPECT_EQ(SimLink::SendKey(23), KeyOutcome::NotRunning);
    EXPECT_FALSE(SimLink::IsConnected());
    auto closes = SimRecorder::CallsOf(SimCall::Close);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].nHandle, nFirst);
    // The release of a key whose press failed is not sent on a dead session.
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Transmit).size(), 2u);

    // The next key waits for the link's wait, like any attempt after an end.
    std::size_t nBefore = SimRecorder::Calls().size();
    EXPECT_EQ(SimLink::SendKey(23), KeyOutcome::NotRunning);
    EXPECT_EQ(SimRecorder::Calls().size(), nBefore);
    g_nNowMs += 2 * kFirstReopenMs;
    EXPECT_EQ(SimLink::SendKey(23), KeyOutcome::Pressed);
    const auto& calls = SimRecorder::Calls();
    ASSERT_EQ(calls[nBefore].kind, SimCall::Open);
    std::uintptr_t nSecond = calls[nBefore].nHandle;
    EXPECT_NE(nSecond, nFirst);
    ExpectMappings(nBefore + 1, nSecond);
    ExpectKey(nBefore + 79, 23, nSecond);

    // A failed release ends the session too; the key was pressed all the same, and only its
    // release is tried on the new session.
    SimRecorder::Reset();
    SimRecorder::FailTransmits(2, 1);
    EXPECT_EQ(SimLink::SendKey(2), KeyOutcome::Pressed);
    EXPECT_FALSE(SimLink::IsConnected());
    auto transmits = SimRecorder::CallsOf(SimCall::Transmit);
    ASSERT_EQ(transmits.size(), 3u);
    EXPECT_EQ(transmits[0].nData, 0x20000000u);
    EXPECT_EQ(transmits[1].nData, 0x00020000u);
    EXPECT_EQ(transmits[2].nData, 0x00020000u);
    EXPECT_EQ(SimRecorder::CallsOf(SimCall::Close).size(), 2u);
}

// Renders the calls from nFrom on as words, so a whole sequence reads as one line:
// "open#1" / "open!" an open that gave session 1 / failed; "maps#1" exactly the 69
// mappings, in order, on session 1 (anything else shows as "map#1" calls); "asks#1" the
// nine calls that ask for the screens;
// "press#1" / "release#1" (with "!" when refused) a transmit of key nKey on session 1;
// "close#1". Session 0 is the one open before the key; others count opens from nFrom.
std::string Trace(std::size_t nFrom, std::uintptr_t nSession0, std::uint32_t nKey) {
    const auto& calls = SimRecorder::Calls();
    std::vector<std::uintptr_t> vecSessions{nSession0};
    auto Session = [&](std::uintptr_t h) {
        for (std::size_t i = 0; i < vecSessions.size(); ++i)
            if (vecSessions[i] == h)
                return "#" + std::to_string(i);
        return std::string("#?");
    };
    std::string str;
    for (std::size_t i = nFrom; i < calls.size(); ++i) {
        const SimCall& c = calls[i];
        if (!str.empty())
            str += ' ';
        switch (c.kind) {
        case SimCall::Open:
            if (!c.bSucceeded) {
                str += "open!";
            } else {
                vecSessions.push_back(c.nHandle);
                str += "open" + Session(c.nHandle);
            }
            break;
        case SimCall::Map: {
            bool bAll = i + 69 <= calls.size();
            for (std::size_t k = 0; bAll && k < 69; ++k) {
                const SimCall& m = calls[i + k];
                bAll = m.kind == SimCall::Map && m.nHandle == c.nHandle && m.nEventId == k + 1 &&
                       m.strName == "#" + std::to_string(70166 + k);
            }
            if (bAll) {
                str += "maps" + Session(c.nHandle);
                i += 68;
            } else {
                str += "map" + Session(c.nHandle);
            }
            break;
        }
        case SimCall::Transmit: {
            bool bFields =
                c.nEventId == nKey && c.nObjectId == 0 && c.nGroupId == 1 && c.nFlags == 16;
            str += c.nData == 0x20000000 ? "press" : c.nData == 0x00020000 ? "release" : "data?";
            if (!bFields)
                str += "(event " + std::to_string(c.nEventId) + ")";
            str += c.bSucceeded ? "" : "!";
            str += Session(c.nHandle);
            break;
        }
        case SimCall::Close:
            str += "close" + Session(c.nHandle);
            break;
        case SimCall::MapDataName: {
            // The 9 calls that ask for the screens (checked in detail in
            // sim_link_cdu_test.cpp) read as one word.
            bool bAll = i + 9 <= calls.size();
            for (std::size_t k = 0; bAll && k < 9; ++k) {
                SimCall::Kind eWanted = k < 4    ? SimCall::MapDataName
                                        : k == 4 ? SimCall::AddDefinition
                                                 : SimCall::RequestData;
                bAll = calls[i + k].kind == eWanted && calls[i + k].nHandle == c.nHandle;
            }
            if (bAll) {
                str += "asks" + Session(c.nHandle);
                i += 8;
            } else {
                str += "data?" + Session(c.nHandle);
            }
            break;
        }
        case SimCall::AddDefinition:
        case SimCall::RequestData:
            str += "data?" + Session(c.nHandle);
            break;
        case SimCall::NextMessage:
            str += "next" + Session(c.nHandle);
            break;
        }
    }
    return str;
}

// One key sent while a session is open (or, with bOpenBefore false, while none is), with
// opens and transmits refused at the given points.
struct FailureCase {
    const char* szName;
    bool bOpenBefore;                  // a session is open before the key
    int nFailOpens;                    // this many opens from the key on fail
    std::vector<int> vecFailTransmits; // the key's transmits (1: its first) that are refused
    const char* szTrace;               // the calls the key makes, as Trace writes them
    KeyOutcome eOutcome;               // SendKey's result (Pressed: the press went out)
    bool bOpenAfter;                   // a session is open after the key
};

TEST_F(SimLinkTest, EachFailurePointGivesTheKeyOneNewSessionAtMost) {
    const FailureCase kCases[] = {
        {"ordinary key", true, 0, {}, "press#0 release#0", KeyOutcome::Pressed, true},
        {"first key opens the session",
         false,
         0,
         {},
         "open#1 maps#1 asks#1 press#1 release#1",
         KeyOutcome::Pressed,
         true},
        {"no simulator", false, 1, {}, "open!", KeyOutcome::NotRunning, false},
        {"press refused: the simulator was restarted",
         true,
         0,
         {1},
         "press!#0 close#0 open#1 maps#1 asks#1 press#1 release#1",
         KeyOutcome::Pressed,
         true},
        {"release refused: the press went out, so the new session gets the release alone",
         true,
         0,
         {2},
         "press#0 release!#0 close#0 open#1 maps#1 asks#1 release#1",
         KeyOutcome::Pressed,
         true},
        {"press refused and the simulator is gone: the reopen fails",
         true,
         1,
         {1},
         "press!#0 close#0 open!",
         KeyOutcome::NotRunning,
         false},
        {"release refused and the reopen fails: the key was pressed",
         true,
         1,
         {2},
         "press#0 release!#0 close#0 open!",
         KeyOutcome::Pressed,
         false},
        {"release refused on the new session too: still pressed once, no third session",
         true,
         0,
         {2, 3},
         "press#0 release!#0 close#0 open#1 maps#1 asks#1 release!#1 close#1",
         KeyOutcome::Pressed,
         false},
        {"the resend's press is refused too: no third session",
         true,
         0,
         {1, 2},
         "press!#0 close#0 open#1 maps#1 asks#1 press!#1 close#1",
         KeyOutcome::NotRunning,
         false},
        {"the resend's release is refused: pressed once, on the new session",
         true,
         0,
         {1, 3},
         "press!#0 close#0 open#1 maps#1 asks#1 press#1 release!#1 close#1",
         KeyOutcome::Pressed,
         false},
        {"every transmit refused: still only one reopen",
         true,
         0,
         {1, 2, 3, 4, 5, 6},
         "press!#0 close#0 open#1 maps#1 asks#1 press!#1 close#1",
         KeyOutcome::NotRunning,
         false},
        {"a session opened for the key refuses the press",
         false,
         0,
         {1},
         "open#1 maps#1 asks#1 press!#1 close#1 open#2 maps#2 asks#2 press#2 release#2",
         KeyOutcome::Pressed,
         true},
    };
    for (const FailureCase& fc : kCases) {
        SCOPED_TRACE(fc.szName);
        SimLink::Close();
        SimRecorder::Reset();
        std::uintptr_t nSession0 = 0;
        if (fc.bOpenBefore) {
            SimLink::Open();
            nSession0 = SimRecorder::Calls()[0].nHandle;
        }
        std::size_t nFrom = SimRecorder::Calls().size();
        SimRecorder::FailOpens(fc.nFailOpens);
        for (int n : fc.vecFailTransmits)
            SimRecorder::FailTransmitAt(n);

        EXPECT_EQ(SimLink::SendKey(7), fc.eOutcome);
        EXPECT_EQ(Trace(nFrom, nSession0, 7), fc.szTrace);
        // A lost key, or a release that found no session, leaves the link closed for the next.
        EXPECT_EQ(SimLink::IsConnected(), fc.bOpenAfter);

        // No key is pressed twice, and no session that lives on holds a press without its
        // release (a release alone, for a press made on a session now gone, is harmless).
        for (const SimCall& open : SimRecorder::CallsOf(SimCall::Open)) {
            if (!open.bSucceeded)
                continue;
            bool bClosed = false;
            int nPressed = 0;
            for (const SimCall& c : SimRecorder::Calls()) {
                if (c.nHandle != open.nHandle)
                    continue;
                if (c.kind == SimCall::Close)
                    bClosed = true;
                if (c.kind == SimCall::Transmit && c.bSucceeded)
                    nPressed += c.nData == 0x20000000 ? 1 : -1;
            }
            if (!bClosed) {
                EXPECT_LE(nPressed, 0) << "session " << open.nHandle;
            }
        }
    }
}

TEST_F(SimLinkTest, KeysWithoutAnEventAreNeverTransmitted) {
    SimLink::Open();
    for (int n : {0, -1, 70, 1000})
        EXPECT_EQ(SimLink::SendKey(n), KeyOutcome::NotAKey) << n;
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Transmit).empty());
}

TEST_F(SimLinkTest, ShutdownClosesTheOpenSessionExactlyOnce) {
    SimLink::Open();
    std::uintptr_t nHandle = SimRecorder::Calls()[0].nHandle;
    SimLink::Close();
    SimLink::Close();
    auto closes = SimRecorder::CallsOf(SimCall::Close);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].nHandle, nHandle);
    EXPECT_FALSE(SimLink::IsConnected());

    // Without a session there is no handle to close.
    SimRecorder::Reset();
    SimRecorder::FailOpens(1);
    SimLink::Open();
    SimLink::Close();
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Close).empty());
}

TEST_F(SimLinkTest, AKeyTheSessionCannotTakeNowIsRefusedAndTheSessionStays) {
    struct Case {
        const char* szName;
        bool bAnswered;      // the simulator answered the open before the key
        int nNotNowAt;       // the key's transmit (1: its press) answered kSimNotNow
        const char* szTrace; // the calls the key makes
        KeyOutcome eOutcome;
    };
    const Case kCases[] = {
        {"not answered yet: nothing of the key goes out", false, 1, "press!#0",
         KeyOutcome::Connecting},
        {"answered, earlier output not taken", true, 1, "press!#0", KeyOutcome::NotTaking},
        {"the release cannot follow now: the key was pressed", true, 2, "press#0 release!#0",
         KeyOutcome::Pressed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        SimLink::Close();
        SimRecorder::Reset();
        SimLink::Open();
        std::uintptr_t nSession = SimRecorder::Calls()[0].nHandle;
        if (c.bAnswered) {
            SimRecorder::QueueOpenAnswer("FakeSim", 11);
            SimLink::OnTick();
        }
        EXPECT_EQ(SimLink::IsAnswered(), c.bAnswered);
        std::size_t nFrom = SimRecorder::Calls().size();
        SimRecorder::NotNowAt(c.nNotNowAt);
        EXPECT_EQ(SimLink::SendKey(7), c.eOutcome);
        EXPECT_EQ(Trace(nFrom, nSession, 7), c.szTrace);
        // No close, no new session: the next key goes to the same one.
        EXPECT_TRUE(SimLink::IsConnected());
        nFrom = SimRecorder::Calls().size();
        EXPECT_EQ(SimLink::SendKey(7), KeyOutcome::Pressed);
        EXPECT_EQ(Trace(nFrom, nSession, 7), "press#0 release#0");
    }
}

TEST_F(SimLinkTest, AttemptsBackOffFromOneSecondToFiveAndKeysMeanwhileTryNothing) {
    // Every open fails: the attempts come 1, 2, 4, 5, 5 s apart, whoever makes them (the timer
    // at each tick, or a key), and a key between them is refused without one.
    SimRecorder::FailOpens(1000);
    SimLink::Open();
    const int kGapsMs[] = {1000, 2000, 4000, 5000, 5000};
    std::size_t nOpens = 1;
    for (std::size_t i = 0; i < std::size(kGapsMs); ++i) {
        SCOPED_TRACE(i);
        bool bByKey = i % 2 == 1;
        for (int nMs = 0; nMs < kGapsMs[i] - 1; nMs += 250) {
            g_nNowMs += nMs + 250 < kGapsMs[i] ? 250 : kGapsMs[i] - 1 - nMs;
            EXPECT_EQ(SimLink::SendKey(7), KeyOutcome::NotRunning);
            SimLink::OnTick();
        }
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), nOpens);
        g_nNowMs += 1;
        if (bByKey)
            EXPECT_EQ(SimLink::SendKey(7), KeyOutcome::NotRunning);
        else
            SimLink::OnTick();
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), ++nOpens);
    }
    EXPECT_TRUE(SimRecorder::CallsOf(SimCall::Transmit).empty());
}

TEST_F(SimLinkTest, ASessionThatLastedStartsTheWaitAfreshOneThatWentAtOnceDoesNot) {
    struct Case {
        const char* szName;
        bool bAnswered;           // the simulator answered the open
        int nLastedMs;            // how long the session lasted after the open
        std::int64_t nWaitMs;     // the wait before the next attempt
        std::int64_t nNextWaitMs; // the wait after that attempt fails
    };
    const Case kCases[] = {
        {"answered, then quit after a long flight", true, 60000, 1000, 2000},
        {"answered, then quit at once", true, 100, 4000, 5000},
        {"never answered", false, 100, 4000, 5000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.szName);
        SimLink::Close();
        SimRecorder::Reset();
        // Two attempts failed before: the wait has grown to 4 s.
        SimRecorder::FailOpens(2);
        SimLink::Open();
        g_nNowMs += 1000;
        SimLink::OnTick();
        g_nNowMs += 2000;
        SimLink::OnTick();
        ASSERT_TRUE(SimLink::IsConnected());
        if (c.bAnswered) {
            SimRecorder::QueueOpenAnswer("FakeSim", 11);
            SimLink::OnTick();
        }
        g_nNowMs += c.nLastedMs;
        SimRecorder::QueueQuit();
        SimLink::OnTick();
        ASSERT_FALSE(SimLink::IsConnected());
        std::size_t nOpens = SimRecorder::CallsOf(SimCall::Open).size();
        SimRecorder::FailOpens(1);
        g_nNowMs += c.nWaitMs - 1;
        SimLink::OnTick();
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), nOpens);
        g_nNowMs += 1;
        SimLink::OnTick();
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), nOpens + 1);
        g_nNowMs += c.nNextWaitMs - 1;
        SimLink::OnTick();
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), nOpens + 1);
        g_nNowMs += 1;
        SimLink::OnTick();
        EXPECT_EQ(SimRecorder::CallsOf(SimCall::Open).size(), nOpens + 2);
    }
}

} // namespace
