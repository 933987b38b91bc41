// The program's clock for timeouts and holds: milliseconds that only move forward, from an
// arbitrary start. The simulator link and its protocol client read it through clock hooks of
// their own, so a test can move each clock apart.
#pragma once

#include <chrono>
#include <cstdint>

inline std::int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
