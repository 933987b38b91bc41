// The program's one session with the simulator: opened at start-up, again on demand and by
// the timer, mapped once per session, used to send each key as a press and a release, and
// read on every tick for the CDU screens the aircraft add-on publishes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "sim/cdu_lights.h"
#include "sim/cdu_screen.h"
#include "sim/client/sim_client.h"

// The state of the link as a page shows it, for one CDU.
enum class LinkState {
    NoLibrary,  // the simulator's client library was not found
    NotRunning, // no session: the simulator is not running
    Connected,  // a session, and that CDU's screen has arrived on it
    NoScreen,   // a session, but no screen for that CDU within kScreenWaitMs (broadcast off)
};

// "no-library", "not-running", "connected", "no-screen".
const char* LinkStateName(LinkState state);

// What the simulator said of itself in its open answer: its name (as UTF-8: a name that is
// not UTF-8 is read as the Windows code page the simulators write it in) and the version
// numbers (major, minor, build major, build minor) of the simulator and of its client
// library.
struct SimulatorIdentity {
    std::string strName;
    std::array<std::uint32_t, 4> arrVersion{};
    std::array<std::uint32_t, 4> arrLibraryVersion{};
};

class SimLink {
public:
    // Opens a session named "Corvanel", maps client events 1..69 to "#70166".."#70234" and
    // asks for both CDUs' screens (the four area names, one definition, four requests).
    // The lights are asked for once the simulator's open answer has told which of the
    // add-on's data areas can hold them (LightAreasFor): one area name, one definition of
    // its kCduLightBytes light bytes and one request per area. Does nothing while a session
    // is open. A failure leaves the link closed; the next
    // SendKey, or the timer kReopenMs later, tries again.
    static void Open();

    // Sends key number n (1..69) of the left CDU as a press, then a release. Opens a session
    // first when none is open. A failed transmit ends the session, and the key gets one newly
    // opened (and mapped) session for what had not gone out: the whole key after a failed
    // press, the release alone after a failed release (never a second press). Returns true
    // when the press went out (the key was pressed, even if its release could not follow);
    // false when no session could be opened or the press failed on the new session too (the
    // link is then closed and the next key opens a new one). A key reopens the session at
    // most once; there is no loop.
    // Key numbers outside 1..69 are never transmitted.
    static bool SendKey(int n);

    // The same for either CDU: the left one's keys are client events 1..69 (#70166..), the
    // right one's are client events 101..169 (#70238..), mapped on a session the first time
    // one of them is sent.
    static bool SendKey(CduSide side, int n);

    // Ends the session if one is open (the program's shutdown; tests). Safe to call more
    // than once. The timer then waits kReopenMs before it opens again. Not reported to the
    // view: the program is ending, and its view may already be gone.
    static void Close();

    // Called by the event loop at least every kTickMs: takes what the simulator sent (the
    // CDU screens, its quit; for kTakeMessagesMs at most), tries to open a session every
    // kReopenMs while there is none, and notices a screen that does not come.
    static void OnTick();

    // The arrival path: the simulator client has announced messages (sim_client_program.h).
    // Takes them as the tick does (at most kMaxMessagesPerTick) and updates each side's
    // state, so the caller can push the screens on at once.
    static void TakeArrivals();

    // The link for one CDU. A side whose screen was asked for less than kScreenWaitMs ago
    // and has not come yet still reads NotRunning: the page is not told "no screen" for the
    // moment a screen takes to arrive.
    static LinkState State(CduSide side);
    // Grows by one with every change of that CDU's state, screen or lights, and of the
    // simulator's name (a screen whose bytes are the same as the last one's is no change).
    // 0 until the first change.
    static std::uint64_t Seq(CduSide side);
    // The newest screen of that CDU on this session; nullptr while none has arrived on it.
    // Points at the link's own copy, which a later tick or key may change or drop.
    static const CduScreen* Screen(CduSide side);

    // That CDU's lights as the newest light area that came on this session gave them; all
    // out without a session, before any came, on a simulator the link cannot tell, and
    // after an area whose bytes were not lights.
    static const CduLights& Lights(CduSide side);

    static bool IsConnected() { return m_bConnected; }

    // The simulator of this session as its open answer named it; empty without a session and
    // until the answer has come.
    static const SimulatorIdentity& Simulator() { return m_simulator; }
    static const std::string& SimulatorName() { return m_simulator.strName; }
    // Which simulator that is (RecogniseSimulator); Unknown without an answer.
    static SimulatorKind Kind() { return m_eKind; }
    // How this session reaches the simulator (SimClientVia: "library", "network",
    // "stand-in"); "" without a session.
    static const char* Via();

    // The time source, in milliseconds from any fixed point: the steady clock unless a test
    // sets its own (nullptr goes back to the steady clock).
    using ClockFn = std::int64_t (*)();
    static void SetClock(ClockFn pfnNowMs);

private:
    struct SideLink {
        LinkState m_eState = LinkState::NotRunning;
        std::uint64_t m_nSeq = 0;
        bool m_bHasScreen = false;
        std::string m_strBytes; // the screen's bytes as they came, to tell a change apart
        CduScreen m_screen;
        bool m_bArrived = false;  // a screen was taken and not decoded yet...
        std::string m_strArrived; // ...these bytes, the newest of its side
        CduLights m_lights;
    };

    static std::int64_t NowMs();
    // Opens a session and asks for the screens, unless one is open; reports nothing.
    static void TryOpen();
    // Maps client events nClientEventBase + n to "#(nEventBase + n)" for the keys 1..69.
    static void MapEvents(int nEventBase, std::uint32_t nClientEventBase);
    static void RequestScreens();
    // Sends nData (press or release) for key n of side on the open session (mapping the
    // right CDU's events first if they are not); ends the session and returns false when
    // the transmit is refused.
    static bool TransmitOne(CduSide side, int n, std::uint32_t nData);
    static bool SendEvent(CduSide side, int n);
    // Ends the session without asking whether one is open.
    static void EndSession();
    static void TakeMessages();
    static void TakeMessage(const std::uint8_t* p, std::uint32_t nSize);
    static void TakeScreen(CduSide side, const std::uint8_t* pData, std::uint32_t nSize);
    static void TakeLights(const std::uint8_t* pData, std::uint32_t nSize);
    // Asks for the light areas of the simulator the open answer named; once a session.
    static void RequestLights();
    // Sets both sides' lights, counting a change of either side's.
    static void SetLights(const std::array<CduLights, 2>& arrLights);
    // Keeps what the open answer said; a new name is a change on both sides (the pages show
    // it).
    static void SetSimulator(SimulatorIdentity simulator);
    // Works out each side's state from the session, its screens and the time, counts the
    // changes and, with bReport, tells the view when what it shows has changed.
    static void Update(bool bReport);

    static SimHandle m_hSession;
    static bool m_bConnected;
    static bool m_bNoLibrary;           // the last open failed because the library is missing
    static bool m_bRightMapped;         // the right CDU's events are mapped on this session
    static bool m_bLightsAsked;         // the open answer came and the lights were asked for...
    static std::uint32_t m_nLightAreas; // ...in this many areas (none: a simulator not told)
    static std::int64_t m_nAskedMs;     // when this session asked for the screens
    static std::int64_t m_nAttemptMs;   // when the last open was tried, or the session ended
    static bool m_bAttempted;           // m_nAttemptMs holds a time
    static std::array<SideLink, 2> m_arrSides;
    static SimulatorIdentity m_simulator;
    static SimulatorKind m_eKind;
    static std::string m_via;                         // the way the link was last shown with
    static std::string m_strShown;                    // the last text the view was given...
    static std::array<LinkState, 2> m_arrShownStates; // ...and the states it was made of
    static ClockFn m_pfnNowMs;
};
