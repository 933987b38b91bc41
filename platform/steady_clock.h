// The program's clock for timeouts and holds: milliseconds that only move forward, from an
// arbitrary start. The simulator link and its protocol client read it through clock hooks of
// their own, so a test can move each clock apart.
#pragma once

#include <chrono>
#include <cstdint>

// A time point of the steady clock on the same scale (what the CDU page's event streams
// tell the page, and taps bring back).
inline std::int64_t SteadyMs(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

inline std::int64_t SteadyNowMs() {
    return SteadyMs(std::chrono::steady_clock::now());
}
