#include "sim/sim_link.h"

#include <cstdio>
#include <initializer_list>

#include "sim/sim_limits.h"

SimHandle SimLink::m_hSimConnect = nullptr;
bool SimLink::m_bConnected = false;

void SimLink::Open() {
    SimHandle h = nullptr;
    if (!SimSucceeded(SimClientOpen(&h, kClientName, nullptr, 0, nullptr, 0)))
        return;
    m_hSimConnect = h;
    m_bConnected = true;
    MapEvents();
}

void SimLink::MapEvents() {
    // Every mapping is attempted; the library reports a refused one only through its
    // message queue, which this program does not read.
    char szEvent[kEventNameSize];
    for (int n = 1; n <= kKeyCount; ++n) {
        std::snprintf(szEvent, sizeof szEvent, "#%05d", kEventBase + n);
        SimClientMapEvent(m_hSimConnect, static_cast<std::uint32_t>(n), szEvent);
    }
}

bool SimLink::SendKey(int n) {
    if (n < 1 || n > kKeyCount)
        return false;
    if (!m_bConnected)
        Open();
    if (!m_bConnected)
        return false;
    if (TransmitKey(n))
        return true;
    // A session that refuses a transmit is gone, most often because the simulator was
    // restarted since it was opened. The key gets one new session and one more try; a key
    // that fails there too is lost, and the next key starts over.
    Open();
    return m_bConnected && TransmitKey(n);
}

bool SimLink::TransmitKey(int n) {
    for (std::uint32_t nData : {kMousePress, kMouseRelease}) {
        SimResult r =
            SimClientTransmitEvent(m_hSimConnect, kUserObject, static_cast<std::uint32_t>(n), nData,
                                   kPriorityHighest, kGroupIsPriority);
        if (!SimSucceeded(r)) {
            // A failed press pressed nothing; after a failed release the session is dead, so
            // no press is left standing on a session that lives on.
            Close();
            return false;
        }
    }
    return true;
}

void SimLink::Close() {
    if (!m_bConnected)
        return;
    SimClientClose(m_hSimConnect);
    m_hSimConnect = nullptr;
    m_bConnected = false;
}

// Until the session reads what the simulator sends, the link knows only whether it is open.
const char* LinkStateName(LinkState state) {
    switch (state) {
    case LinkState::NoLibrary:
        return "no-library";
    case LinkState::NotRunning:
        return "not-running";
    case LinkState::Connected:
        return "connected";
    case LinkState::NoScreen:
        return "no-screen";
    }
    return "not-running";
}

bool SimLink::SendKey(CduSide side, int n) {
    return side == CduSide::Left ? SendKey(n) : false;
}

void SimLink::OnTick() {}

LinkState SimLink::State(CduSide) {
    return m_bConnected ? LinkState::NoScreen : LinkState::NotRunning;
}

std::uint64_t SimLink::Seq(CduSide) {
    return m_bConnected ? 1 : 0;
}

const CduScreen* SimLink::Screen(CduSide) {
    return nullptr;
}
