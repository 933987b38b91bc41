// The Linux program's built-in stand-in (sim/sim_client_posix.cpp) driven through the real
// simulator link: its two CDUs' screens reach SimLink as a simulator's would, and change with
// the keys sent to them. The CDUs keep their screens for the whole process, as the aircraft
// would from session to session; each test relies only on what it or the tests before it in
// this file leave (ctest runs each test in a process of its own).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/client/sim_client_program.h"
#include "sim/client/standin.h"
#include "sim/key_table.h"
#include "sim/sim_link.h"
#include "tests/support/answer_text.h"
#include "tests/support/event_pump.h"
#include "tests/support/test_view.h"

namespace {

std::vector<std::string> g_vecPrinted;
void Remember(const char* szLine) {
    g_vecPrinted.push_back(szLine);
}

// The same with the leading blanks cut too (a centred title's text).
std::string Stripped(const std::string& str) {
    std::string strEnd = TrimmedRight(str);
    return strEnd.substr(std::min(strEnd.size(), strEnd.find_first_not_of(' ')));
}

// The arrival handler: counts the announcements and takes the messages, as the server does.
int g_nAnnounced = 0;
void TakeAnnounced() {
    ++g_nAnnounced;
    SimLink::TakeArrivals();
}

// Runs the loop until the stand-in has announced something more than nBefore (2 s at most).
bool PumpUntilAnnounced(int nBefore) {
    for (int i = 0; i < 200 && g_nAnnounced <= nBefore; ++i)
        PumpEvents(10);
    return g_nAnnounced > nBefore;
}

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const SimClientBackend* const kBackends[] = {&kStandInBackend};
        SimClientUseBackends(kBackends, std::size(kBackends));
        SimStandInSetAbsent(false);
        SimStandInSetPrinter(Remember);
        g_vecPrinted.clear();
        TestView::Reset();
        SimLink::Close();
    }
    void TearDown() override {
        SimLink::Close();
        SimStandInSetAbsent(false);
    }

    static void Press(CduSide side, const char* szKey) {
        int n = KeyTable::GetInstance()->Lookup(szKey).nKey;
        ASSERT_NE(n, 0) << szKey;
        ASSERT_EQ(SimLink::SendKey(side, n), KeyOutcome::Pressed) << szKey;
        SimLink::OnTick();
    }
    static std::string Scratchpad(CduSide side) {
        const CduScreen* p = SimLink::Screen(side);
        return p ? TrimmedRight(ScreenRow(*p, 13)) : "(no screen)";
    }
    static std::string Title(CduSide side) {
        const CduScreen* p = SimLink::Screen(side);
        return p ? ScreenRow(*p, 0) : "(no screen)";
    }
};

TEST_F(StandInTest, BothCdusShowTheirStartingScreensThroughTheLink) {
    SimLink::Open();
    SimLink::OnTick();
    const struct {
        CduSide side;
        const char* szTitle;
    } kSides[] = {
        {CduSide::Left, "     STAND-IN CDU L     "},
        {CduSide::Right, "     STAND-IN CDU R     "},
    };
    for (const auto& s : kSides) {
        EXPECT_EQ(SimLink::State(s.side), LinkState::Connected);
        const CduScreen* p = SimLink::Screen(s.side);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->bPowered);
        EXPECT_EQ(ScreenRow(*p, 0), s.szTitle);
        EXPECT_EQ(p->Cell(5, 0).eColor, CduColor::White);
        // One small cyan line under the title.
        std::string strLine = TrimmedRight(ScreenRow(*p, 1));
        EXPECT_FALSE(strLine.empty());
        std::size_t nFirst = strLine.find_first_not_of(' ');
        EXPECT_EQ(p->Cell(static_cast<int>(nFirst), 1).eColor, CduColor::Cyan);
        EXPECT_TRUE(p->Cell(static_cast<int>(nFirst), 1).bSmall);
        EXPECT_EQ(TrimmedRight(ScreenRow(*p, 13)), "");
    }
    EXPECT_EQ(TestView::LinkStates(), std::vector<std::string>{"L connected, R connected"});
    // It answers the open as a simulator does, under a name of its own.
    EXPECT_EQ(SimLink::SimulatorName(), "Corvanel stand-in");
    EXPECT_STREQ(SimLink::Via(), "stand-in");
    // Only the newer add-on's names are published: its screens, and its data area with the
    // lights, which the link asks for once the open answer has named the stand-in.
    int nPublished = 0;
    int nNothing = 0;
    for (const std::string& str : g_vecPrinted) {
        if (str.find("): published") != std::string::npos) {
            ++nPublished;
            EXPECT_TRUE(str.find("(PMDG_NG3_CDU_") != std::string::npos ||
                        str.find("(PMDG_NG3_Data)") != std::string::npos)
                << str;
        }
        if (str.find("): nothing published") != std::string::npos) {
            ++nNothing;
            EXPECT_NE(str.find("PMDG_NGX_CDU_"), std::string::npos) << str;
        }
    }
    EXPECT_EQ(nPublished, 3);
    EXPECT_EQ(nNothing, 2);
    // The lights as the 737 for the current simulator keeps them: ten bytes from byte 543.
    EXPECT_NE(std::find(g_vecPrinted.begin(), g_vecPrinted.end(),
                        "Simulator: define 2 as 10 bytes at 543"),
              g_vecPrinted.end());
    for (CduSide side : {CduSide::Left, CduSide::Right})
        EXPECT_EQ(SimLink::Lights(side), CduLights{});
}

// The stand-in announces what it has for the link as a simulator's library does, through an
// event of the loop after the link's own call has returned: its screens need no tick.
TEST_F(StandInTest, ItsScreensAreAnnouncedThroughTheLoopAndNeedNoTick) {
    ASSERT_TRUE(StartEventPump());
    SimClientSetArrivalHandler(TakeAnnounced);
    g_nAnnounced = 0;
    SimLink::Open();
    EXPECT_EQ(g_nAnnounced, 0) << "announced from inside the link's open";
    ASSERT_TRUE(PumpUntilAnnounced(0));
    EXPECT_EQ(Stripped(Title(CduSide::Left)), "STAND-IN CDU L");
    EXPECT_EQ(SimLink::SimulatorName(), "Corvanel stand-in");

    for (const char* szKey : {"A", "B", "CLR"}) {
        int nBefore = g_nAnnounced;
        std::uint64_t nSeq = SimLink::Seq(CduSide::Left);
        ASSERT_EQ(SimLink::SendKey(CduSide::Left, KeyTable::GetInstance()->Lookup(szKey).nKey),
                  KeyOutcome::Pressed)
            << szKey;
        EXPECT_EQ(g_nAnnounced, nBefore) << szKey << ": announced from inside the transmit";
        ASSERT_TRUE(PumpUntilAnnounced(nBefore)) << szKey;
        EXPECT_GT(SimLink::Seq(CduSide::Left), nSeq) << szKey;
    }
    EXPECT_TRUE(Scratchpad(CduSide::Left).ends_with("A")) << Scratchpad(CduSide::Left);
    SimClientSetArrivalHandler(nullptr);
}

TEST_F(StandInTest, KeysTypeIntoTheScratchpadOrBecomeTheTitle) {
    SimLink::Open();
    SimLink::OnTick();
    struct Step {
        const char* szKey;
        const char* szScratchpad; // afterwards
        const char* szTitle;      // afterwards, trimmed
    };
    const Step kSteps[] = {
        {"A", "A", "STAND-IN CDU L"},
        {"1", "A1", "STAND-IN CDU L"},
        {".", "A1.", "STAND-IN CDU L"},
        {"SLASH", "A1./", "STAND-IN CDU L"},
        {"SPACE", "A1./", "STAND-IN CDU L"}, // a trailing space: trimmed here
        {"PLUS_MINUS", "A1./ -", "STAND-IN CDU L"},
        {"CLR", "A1./", "STAND-IN CDU L"}, // the "-" goes; the space is trimmed
        {"INIT_REF", "A1./", "INIT REF"},
        {"EXEC", "A1./", "EXEC"},
        {"DEL", "DELETE", "EXEC"},
        {"CLR", "DELET", "EXEC"},
        {"N1_LIMIT", "DELET", "N1 LIMIT"},
        {"L1", "DELET", "L1"},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.szKey);
        Press(CduSide::Left, s.szKey);
        EXPECT_EQ(Scratchpad(CduSide::Left), s.szScratchpad);
        EXPECT_EQ(Stripped(Title(CduSide::Left)), s.szTitle);
    }
    EXPECT_EQ(Title(CduSide::Left), "           L1           "); // centred
    // The right CDU saw none of it.
    EXPECT_EQ(Scratchpad(CduSide::Right), "");
    EXPECT_EQ(Stripped(Title(CduSide::Right)), "STAND-IN CDU R");
}

TEST_F(StandInTest, TheScratchpadHoldsTwentyFourCharactersAndCountsOnlyChanges) {
    SimLink::Open();
    SimLink::OnTick();
    for (int i = 0; i < 30; ++i)
        Press(CduSide::Right, i % 2 ? "Z" : "9");
    std::string strFull;
    for (int i = 0; i < 24; ++i)
        strFull.push_back(i % 2 ? 'Z' : '9');
    EXPECT_EQ(Scratchpad(CduSide::Right), strFull);

    // A key that changes nothing sends no screen: the counter stays.
    std::uint64_t nSeq = SimLink::Seq(CduSide::Right);
    Press(CduSide::Right, "A");
    EXPECT_EQ(SimLink::Seq(CduSide::Right), nSeq);
    for (int i = 0; i < 24; ++i)
        Press(CduSide::Right, "CLR");
    EXPECT_EQ(Scratchpad(CduSide::Right), "");
    nSeq = SimLink::Seq(CduSide::Right);
    Press(CduSide::Right, "CLR");
    EXPECT_EQ(SimLink::Seq(CduSide::Right), nSeq);
    // The right CDU's keys are its own events.
    bool bSawRightEvent = false;
    for (const std::string& str : g_vecPrinted)
        bSawRightEvent |= str == "Simulator: transmit CLR #70306 press";
    EXPECT_TRUE(bSawRightEvent);
}

TEST_F(StandInTest, WithoutTheStandInEveryOpenFailsAsNotRunningAndNothingIsPrinted) {
    SimStandInSetAbsent(true);
    SimLink::Open();
    EXPECT_FALSE(SimLink::IsConnected());
    EXPECT_NE(SimLink::SendKey(CduSide::Left, 23), KeyOutcome::Pressed);
    EXPECT_NE(SimLink::SendKey(CduSide::Right, 23), KeyOutcome::Pressed);
    SimLink::OnTick();
    for (CduSide side : {CduSide::Left, CduSide::Right}) {
        EXPECT_EQ(SimLink::State(side), LinkState::NotRunning);
        EXPECT_EQ(SimLink::Screen(side), nullptr);
    }
    EXPECT_TRUE(g_vecPrinted.empty());
    EXPECT_EQ(TestView::LinkStates(), std::vector<std::string>{"L not-running, R not-running"});
}

TEST_F(StandInTest, EXECLightsAfterALineSelectKeyAndMSGWhenTheScratchpadIsFull) {
    SimLink::Open();
    SimLink::OnTick();
    // Whatever the tests before left: a clean scratchpad and no change waiting.
    Press(CduSide::Left, "EXEC");
    for (int i = 0; i < 24; ++i)
        Press(CduSide::Left, "CLR");
    ASSERT_EQ(Scratchpad(CduSide::Left), "");
    struct Step {
        const char* szKey;
        int nTimes;
        CduLights lights; // the left CDU's afterwards
    };
    const CduLights kExec{.bExec = true};
    const CduLights kMsg{.bMsg = true};
    const CduLights kBoth{.bExec = true, .bMsg = true};
    const Step kSteps[] = {
        {"A", 1, {}},         {"L1", 1, kExec}, // a change waits
        {"B", 1, kExec},                        // typing leaves it waiting
        {"EXEC", 1, {}},                        // executed
        {"R6", 1, kExec},                       // either column
        {"L3", 1, kExec},                       // still one change waiting
        {"C", 21, kExec},                       // 23 characters: not full
        {"D", 1, kBoth},                        // the 24th: the message
        {"E", 1, kBoth},                        // a full scratchpad stays full
        {"CLR", 1, kExec},                      // CLR puts the message out
        {"EXEC", 1, {}},      {"F", 1, kMsg},   // full again
        {"DEL", 1, kMsg},                       // only CLR clears the message
        {"CLR", 1, {}},       {"MENU", 1, {}},  // other keys light nothing
        {"PREV_PAGE", 1, {}},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.szKey);
        for (int i = 0; i < s.nTimes; ++i)
            Press(CduSide::Left, s.szKey);
        EXPECT_EQ(SimLink::Lights(CduSide::Left), s.lights);
        EXPECT_EQ(SimLink::Lights(CduSide::Right), CduLights{});
    }
    // The right CDU's lights are its own.
    Press(CduSide::Right, "L2");
    EXPECT_EQ(SimLink::Lights(CduSide::Right), kExec);
    EXPECT_EQ(SimLink::Lights(CduSide::Left), CduLights{});
    std::uint64_t nSeq = SimLink::Seq(CduSide::Right);
    Press(CduSide::Right, "EXEC");
    EXPECT_EQ(SimLink::Lights(CduSide::Right), CduLights{});
    EXPECT_GT(SimLink::Seq(CduSide::Right), nSeq);
}

} // namespace
