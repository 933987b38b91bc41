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
    // is open. Returns true when both transmits were accepted. Returns false when no session
    // could be opened or a transmit failed; a failed transmit ends the session, so the next
    // key opens (and maps) a new one. Key numbers outside 1..69 are never transmitted.
    static bool SendKey(int n);

    // Ends the session if one is open. Safe to call more than once.
    static void Close();

    static bool IsConnected() { return m_bConnected; }

private:
    static void MapEvents();
    static SimHandle m_hSimConnect;
    static bool m_bConnected;
};
