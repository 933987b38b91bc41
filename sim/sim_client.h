// The seam to the simulator's client library: the calls this program makes, under our own
// names and types. Each build links exactly one definition:
//   sim_client_win32.cpp            loads the real library at run time (Windows)
//   sim_client_posix.cpp            the built-in stand-in: a pair of simulated CDUs (Linux)
//   tests/support/sim_recorder.cpp  a recorder for tests
// Results follow the library's convention: negative means failure.
#pragma once

#include <cstdint>

using SimHandle = void*;
using SimResult = std::int32_t;

inline bool SimSucceeded(SimResult r) {
    return r >= 0;
}

// The failure every call reports when the client library itself is not there (not found,
// or lacking one of the functions below). Any other failure of an open means the simulator
// did not answer. (The value is the loader's "module not found".)
constexpr SimResult kSimNoLibrary = static_cast<SimResult>(0x8007007EUL);

// Opens a session; on success stores its handle in *phSimConnect. kSimNoLibrary: there is
// no client library; another failure: no simulator answered.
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

// Names the client data area szName (published by an add-on) as area nDataId of this session.
SimResult SimClientMapDataName(SimHandle hSimConnect, const char* szName, std::uint32_t nDataId);

// Adds one entry to data definition nDefineId: nSizeOrType bytes at nOffset of the area.
// fEpsilon and nDatumId are the library's (0 and kSimUnusedDatum here).
SimResult SimClientAddToDataDefinition(SimHandle hSimConnect, std::uint32_t nDefineId,
                                       std::uint32_t nOffset, std::uint32_t nSizeOrType,
                                       float fEpsilon, std::uint32_t nDatumId);

// Asks for area nDataId, read through definition nDefineId, to be sent as request
// nRequestId with the given period and flags (the last three are the library's, 0 here).
SimResult SimClientRequestData(SimHandle hSimConnect, std::uint32_t nDataId,
                               std::uint32_t nRequestId, std::uint32_t nDefineId,
                               std::uint32_t nPeriod, std::uint32_t nFlags, std::uint32_t nOrigin,
                               std::uint32_t nInterval, std::uint32_t nLimit);

// Takes the next message the simulator sent: on success *ppData points at its *pnSize bytes,
// which stay valid until the next call of this function or SimClientClose. A negative
// result: nothing is waiting (or the session is gone); *ppData and *pnSize are then
// unspecified. The bytes come from the simulator and are checked by the caller.
SimResult SimClientNextMessage(SimHandle hSimConnect, const std::uint8_t** ppData,
                               std::uint32_t* pnSize);
