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
    NoLibrary,  // no session: the simulator's client library is the only way, and is missing
    NotRunning, // no simulator has answered: none was found, or it is not running
    Connected,  // the simulator answered the session's open (that CDU's screen may be coming)
    NoScreen,   // answered, but no screen for that CDU within kScreenWaitMs (broadcast off)
};

// What became of a key (SimLink::SendKey).
enum class KeyOutcome {
    Pressed,    // handed to a session: its press went out (its release too, or queued behind it)
    NotAKey,    // a key number outside 1..69: nothing sent
    NoLibrary,  // no session (LinkState::NoLibrary): nothing sent
    NotRunning, // no session, and none could be opened now: nothing sent
    Connecting, // a session whose simulator has not answered its open yet: nothing sent
    NotTaking,  // the simulator has not taken what was sent before: nothing sent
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
    // is open. A failure leaves the link closed; the next attempt (a key's, or the timer's) is
    // made kFirstReopenMs later, and each failure doubles the wait up to kReopenMs.
    static void Open();

    // Sends key number n (1..69) of the left CDU as a press, then a release, and says what
    // became of it. Without a session it opens one first, unless the wait after a failed
    // attempt (or an ended session) is not over: then the key is refused at once. A key that
    // the session cannot take now (kSimNotNow: not answered yet, earlier output not taken) is
    // refused, nothing of it sent, and the session stays. A refused transmit otherwise ends the
    // session, and the key gets one newly opened (and mapped) session for what had not gone
    // out: the whole key after a refused press, the release alone after a refused release
    // (never a second press). Pressed once the press went out (the key was pressed, even if
    // its release could not follow); a key reopens the session at most once. Key numbers
    // outside 1..69 are never transmitted.
    static KeyOutcome SendKey(int n);

    // The same for either CDU: the left one's keys are client events 1..69 (#70166..), the
    // right one's are client events 101..169 (#70238..), mapped on a session the first time
    // one of them is sent.
    static KeyOutcome SendKey(CduSide side, int n);

    // Ends the session if one is open (the program's shutdown; tests). Safe to call more
    // than once. The timer then waits kReopenMs before it opens again; a key may open at once,
    // and the waits start afresh. Not reported to the view: the program is ending, and its
    // view may already be gone.
    static void Close();

    // Called by the event loop at least every kTickMs: takes what the simulator sent (the
    // CDU screens, its quit; for kTakeMessagesMs at most), opens a session when the wait after
    // the last attempt is over, and notices a screen that does not come.
    static void OnTick();

    // The arrival path: the simulator client has announced messages (sim_client_program.h).
    // Takes them as the tick does (at most kMaxMessagesPerTick) and updates each side's
    // state, so the caller can push the screens on at once.
    static void TakeArrivals();

    // The link for one CDU. A session whose simulator has not answered the open (nor sent
    // anything) reads NotRunning; from the answer on, Connected, and NoScreen once the side's
    // screen has not come kScreenWaitMs after the answer.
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

    // A session is open (its simulator may not have answered yet).
    static bool IsConnected() { return m_bConnected; }
    // The session's simulator has answered its open (or sent its data).
    static bool IsAnswered() { return m_bConnected && m_bAnswered; }

    // The simulator of this session as its open answer named it; empty without a session and
    // until the answer has come.
    static const SimulatorIdentity& Simulator() { return m_simulator; }
    static const std::string& SimulatorName() { return m_simulator.strName; }
    // Which simulator that is (RecogniseSimulator); Unknown without an answer.
    static SimulatorKind Kind() { return m_eKind; }
    // How this session reaches the simulator (SimClientVia: "library", "network", "pipe",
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
    static SimResult TransmitOne(CduSide side, int n, std::uint32_t nData);
    static KeyOutcome SendEvent(CduSide side, int n);
    // What a key without a session is told.
    static KeyOutcome NoSession();
    // Ends the session without asking whether one is open, and schedules the next attempt.
    static void EndSession();
    // After a failed attempt or an ended session (bSettled: one that lasted
    // kSettledSessionMs): when the next attempt may be made, and the wait after that.
    static void ScheduleReopen(bool bSettled);
    // Whether the answered session has lasted kSettledSessionMs.
    static bool IsSettled(std::int64_t nNowMs);
    static void TakeMessages();
    static void TakeMessage(const std::uint8_t* p, std::uint32_t nSize);
    static void TakeScreen(CduSide side, const std::uint8_t* pData, std::uint32_t nSize);
    static void TakeLights(const std::uint8_t* pData, std::uint32_t nSize);
    // The simulator has answered the open (or sent data, which it does only after).
    static void Answered();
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
    static bool m_bAnswered;            // the simulator answered this session's open...
    static std::int64_t m_nAnsweredMs;  // ...at this time
    static bool m_bNoLibrary;           // the last open failed because the library is missing
    static bool m_bRightMapped;         // the right CDU's events are mapped on this session
    static bool m_bLightsAsked;         // the open answer came and the lights were asked for...
    static std::uint32_t m_nLightAreas; // ...in this many areas (none: a simulator not told)
    static std::int64_t m_nKeyOpenMs;   // a key may open a session from this time on...
    static std::int64_t m_nTimerOpenMs; // ...the timer from this one
    static int m_nRetryMs;              // the wait after the next failed attempt
    static bool m_bFlapping;            // the last session ended before it settled: the view
                                        // hears "connected" again once one settles
    static std::array<SideLink, 2> m_arrSides;
    static SimulatorIdentity m_simulator;
    static SimulatorKind m_eKind;
    static std::string m_via;                         // the way the link was last shown with
    static std::string m_strShown;                    // the last text the view was given...
    static std::array<LinkState, 2> m_arrShownStates; // ...and the states it was made of
    static ClockFn m_pfnNowMs;
};
