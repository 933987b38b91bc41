// The program's one session with the simulator: opened at start-up and again on demand,
// mapped once per session, used to send each key as a press and a release.
#pragma once

#include <cstdint>

#include "sim/cdu_screen.h"
#include "sim/sim_client.h"

// The state of the link as a page shows it, for one CDU.
enum class LinkState {
    NoLibrary,  // the simulator's client library was not found
    NotRunning, // no session: the simulator is not running
    Connected,  // a session, and that CDU's screen arrives
    NoScreen,   // a session, but no screen for that CDU (its broadcast is off)
};

// "no-library", "not-running", "connected", "no-screen".
const char* LinkStateName(LinkState state);

class SimLink {
public:
    // Opens a session named "Corvanel" and maps client events 1..69 to "#70166".."#70234".
    // A failure leaves the link closed; the next SendKey tries again.
    static void Open();

    // Sends key number n (1..69) as a press, then a release. Opens a session first when none
    // is open. A failed transmit ends the session; the key is then sent once more, whole, on
    // one newly opened (and mapped) session. Returns true when a press and its release were
    // both accepted on one session; false when no session could be opened or the key failed
    // on the new session too (the link is then closed and the next key opens a new one).
    // A key reopens the session at most once; there is no loop.
    // Key numbers outside 1..69 are never transmitted.
    static bool SendKey(int n);

    // The same for either CDU: the left one's keys are client events 1..69 (#70166..), the
    // right one's are mapped on a session the first time one of them is sent (#70238..).
    static bool SendKey(CduSide side, int n);

    // Ends the session if one is open. Safe to call more than once.
    static void Close();

    // Called by the event loop at least every kTickMs: takes what the simulator sent (the
    // CDU screens, its quit), tries to open a session now and then while there is none, and
    // notices a screen that does not come.
    static void OnTick();

    // The link for one CDU, its change counter (it grows with every change of that CDU's
    // screen or state) and its screen (nullptr while none has arrived on this session).
    static LinkState State(CduSide side);
    static std::uint64_t Seq(CduSide side);
    static const CduScreen* Screen(CduSide side);

    static bool IsConnected() { return m_bConnected; }

private:
    static void MapEvents();
    // Press and release of key n on the open session; closes it and returns false at the
    // first transmit it refuses.
    static bool TransmitKey(int n);
    static SimHandle m_hSimConnect;
    static bool m_bConnected;
};
