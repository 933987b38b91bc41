// Driving the program's own protocol client (kProtocolBackend) from a test, in the program's
// event loop (event_pump.h): what the tests of its transports share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/client/sim_client.h"
#include "tests/support/event_pump.h"

namespace ProtocolDriver {

using Bytes = std::vector<std::uint8_t>;

// How long a test waits for something on this computer that takes microseconds.
constexpr int kWaitMs = 3000;

// Runs the loop until bDone() or nMs have passed; false when time ran out.
template <class Done>
bool PumpUntil(Done bDone, int nMs = kWaitMs) {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!bDone()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return false;
        PumpEvents(2);
    }
    return true;
}

// Every message waiting for the link on session h, in order.
std::vector<Bytes> TakeMessages(SimHandle h);

// Pumps until n messages have come for the link (or kWaitMs); all that came.
std::vector<Bytes> PumpForMessages(SimHandle h, std::size_t n);

// Pumps until the link is handed the quit that ends session h; the messages before it go to
// *pBefore when given. False when no quit came within kWaitMs.
bool PumpUntilQuit(SimHandle h, std::vector<Bytes>* pBefore = nullptr);

// A message's kind (its third word); 0xFFFFFFFF for less than a header.
std::uint32_t KindOf(const Bytes& v);

} // namespace ProtocolDriver
