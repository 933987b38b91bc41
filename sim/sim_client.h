// The seam to the simulator's client library: the four calls this program makes, under our
// own names and types. Each build links exactly one definition:
//   sim_client_win32.cpp            loads the real library at run time (Windows)
//   sim_client_posix.cpp            the built-in stand-in, which prints what it receives (Linux)
//   tests/support/sim_recorder.cpp  a recorder for tests
// Results follow the library's convention: negative means failure.
#pragma once

#include <cstdint>

using SimHandle = void*;
using SimResult = std::int32_t;

inline bool SimSucceeded(SimResult r) {
    return r >= 0;
}

// Opens a session; on success stores its handle in *phSimConnect.
SimResult SimClientOpen(SimHandle* phSimConnect, const char* szName, void* hWnd,
                        std::uint32_t nUserEventWin32, void* hEventHandle,
                        std::uint32_t nConfigIndex);

// Names simulator event szEventName (e.g. "#70188") as client event nEventId.
SimResult SimClientMapEvent(SimHandle hSimConnect, std::uint32_t nEventId, const char* szEventName);

// Sends client event nEventId with nData to object nObjectId.
SimResult SimClientTransmitEvent(SimHandle hSimConnect, std::uint32_t nObjectId,
                                 std::uint32_t nEventId, std::uint32_t nData,
                                 std::uint32_t nGroupId, std::uint32_t nFlags);

// Ends the session.
SimResult SimClientClose(SimHandle hSimConnect);
