// A simulator client layer for tests: remembers every call with its arguments, in order,
// and can be told to fail opens or transmits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimCall {
    enum Kind {
        Open,
        Map,
        Transmit,
        Close
    } kind = Open;
    std::uintptr_t nHandle = 0; // Open: the handle given out; others: the handle passed in
    std::string strName;        // Open: client name; Map: simulator event name
    std::uint32_t nEventId = 0;
    std::uint32_t nObjectId = 0;
    std::uint32_t nData = 0;
    std::uint32_t nGroupId = 0;
    std::uint32_t nFlags = 0;
    bool bSucceeded = true;
    // Open only: the other arguments, which must be null/zero.
    bool bOpenArgsZero = true;
};

namespace SimRecorder {
// Forgets every call and every planned failure.
void Reset();
const std::vector<SimCall>& Calls();
// The next n opens fail.
void FailOpens(int n);
// After nSkip more transmits succeed, the next n fail.
void FailTransmits(int n, int nSkip = 0);
// The nth transmit from now (1: the next one) fails; may be called for several numbers.
void FailTransmitAt(int n);
// Calls of one kind.
std::vector<SimCall> CallsOf(SimCall::Kind kind);
} // namespace SimRecorder
