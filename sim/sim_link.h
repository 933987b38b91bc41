// The program's one session with the simulator: opened at start-up and again on demand,
// mapped once per session, used to send each key as a press and a release.
#pragma once

#include "sim/sim_client.h"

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

    // Ends the session if one is open. Safe to call more than once.
    static void Close();

    static bool IsConnected() { return m_bConnected; }

private:
    static void MapEvents();
    // Press and release of key n on the open session; closes it and returns false at the
    // first transmit it refuses.
    static bool TransmitKey(int n);
    static SimHandle m_hSimConnect;
    static bool m_bConnected;
};
