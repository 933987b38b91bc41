// One CDU's simulator link in words, as the Windows program's QR code window shows it: each
// state of the link, with the simulator's name and, without a screen, what to turn on.
#include "app/link_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/sim_link.h"
#include "tests/support/sim_messages.h"
#include "tests/support/sim_recorder.h"
#include "tests/support/test_view.h"

namespace {

std::int64_t g_nNowMs = 0;
std::int64_t TestNow() {
    return g_nNowMs;
}

class LinkTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_nNowMs = 2'000'000;
        SimLink::SetClock(TestNow);
        SimLink::Close();
        SimRecorder::Reset();
        TestView::Reset();
    }
    void TearDown() override {
        SimLink::Close();
        SimLink::SetClock(nullptr);
    }
};

TEST_F(LinkTextTest, EachStateOfTheLinkInWords) {
    enum class Setup {
        NoLibrary,
        NotRunning,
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
         "Right CDU: simulator not running."},
        {"a session, the screen still to come", Setup::Waiting, "KittyHawk", 11, CduSide::Left,
         "Left CDU: connected to \"KittyHawk\", waiting for the screen."},
        {"a session without an answer yet", Setup::WaitingUnnamed, "", 0, CduSide::Left,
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
        SimRecorder::FailOpens(c.setup == Setup::NotRunning ? 1 : 0);
        SimLink::Open();
        if (c.setup != Setup::WaitingUnnamed && c.setup != Setup::NoLibrary &&
            c.setup != Setup::NotRunning)
            SimRecorder::QueueOpenAnswer(c.szName, c.nMajor);
        if (c.setup == Setup::Screen)
            SimRecorder::QueueScreen(c.side == CduSide::Left ? "PMDG_NG3_CDU_0" : "PMDG_NG3_CDU_1",
                                     SimMessages::ScreenBytes("HELLO"));
        SimLink::OnTick();
        if (c.setup == Setup::NoScreen) {
            g_nNowMs += 5000;
            SimLink::OnTick();
        }
        EXPECT_EQ(DescribeCduLink(c.side), c.szText);
    }
    SimRecorder::SetNoLibrary(false);
}

} // namespace
