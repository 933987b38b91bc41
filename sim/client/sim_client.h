// The seam to the simulator: the calls the link makes, under our own names and types. They
// are the calls of the simulator's client library, in its order of arguments, so the library
// can stand behind them unchanged. Each build links exactly one definition of the seam:
//   sim_client_program.cpp          the programs: one of the backends below, chosen at start
//     library_win32.cpp             the simulator's client library, loaded at run time
//     protocol_client.cpp           the program's own client of the wire protocol
//     standin.cpp                   the built-in stand-in: a pair of simulated CDUs (Linux)
//   tests/support/sim_recorder.cpp  a recorder for tests
// Results follow the library's convention: negative means failure.
#pragma once

#include <cstdint>

using SimHandle = void*;
using SimResult = std::int32_t;

inline bool SimSucceeded(SimResult r) {
    return r >= 0;
}

// An open's failures that mean "this way has no simulator to offer", so the program tries its
// next way (sim_client_program.h). Any other failure of an open means the simulator did not
// answer.
// The simulator's client library is missing (the loader's "module not found"); every call of a
// program without any way to the simulator answers it too.
constexpr SimResult kSimNoLibrary = static_cast<SimResult>(0x8007007EUL);
// The program looked for a simulator by its own means (the protocol client's finder) and found
// none: the simulator is not running, or not set up to be found. (This and kSimNotNow are
// failures with the customer bit set, which no library returns.)
constexpr SimResult kSimNoSimulatorFound = static_cast<SimResult>(0xA0000001UL);

inline bool SimFoundNothing(SimResult r) {
    return r == kSimNoLibrary || r == kSimNoSimulatorFound;
}

// A transmit the session cannot take now: it is alive, but the simulator has not answered its
// open yet, or has not taken what was sent before. Nothing of the call went out, and the
// session stays ("not ready"). Only the protocol client answers it; the library takes or
// refuses every call at once.
constexpr SimResult kSimNotNow = static_cast<SimResult>(0xA0000002UL);

// The one list of the calls: X(Name, ExportedName, (parameters), (arguments)). The seam
// declares SimClient<Name>; the library's loader resolves ExportedName and forwards to it;
// a backend fills a SimClientBackend with one function per entry.
//
// Open: opens a session and stores its handle in *phSession (the other arguments are the
//   library's window, message, event and configuration index: null and 0 here; the library's
//   backend gives the library an event of its own, library_win32.cpp).
//   kSimNoLibrary or kSimNoSimulatorFound: this way has nothing to offer; another failure: no
//   simulator answered.
// MapEvent: names simulator event szEventName (e.g. "#70188") as client event nEventId.
// TransmitEvent: sends client event nEventId with nData to object nObjectId, in group
//   nGroupId with nFlags. Success: the event was handed to the session (the library took it;
//   the protocol client wrote it into the connection). kSimNotNow: see above; any other
//   failure: the session is gone.
// Close: ends the session.
// MapDataName: names the client data area szName (published by an add-on) as area nDataId.
// AddToDataDefinition: adds one entry to definition nDefineId: nSizeOrType bytes at nOffset
//   of the area (fEpsilon and nDatumId are the library's: 0 and kSimUnusedDatum here).
// RequestData: asks for area nDataId, read through definition nDefineId, to be sent as
//   request nRequestId with the given period and flags (the last three are the library's,
//   0 here).
// NextMessage: takes the next message the simulator sent: on success *ppData points at its
//   *pnSize bytes, which stay valid until the next NextMessage or Close. A negative result:
//   nothing is waiting (or the session is gone); *ppData and *pnSize are then unspecified.
//   The bytes come from the simulator and are checked by the caller.
#define CORVANEL_SIM_CLIENT_CALLS(X)                                                               \
    CORVANEL_SIM_CLIENT_OPEN(X) CORVANEL_SIM_CLIENT_SESSION_CALLS(X)

// The open, which makes a session...
#define CORVANEL_SIM_CLIENT_OPEN(X)                                                                \
    X(Open, "SimConnect_Open",                                                                     \
      (SimHandle * phSession, const char* szName, void* hWnd, std::uint32_t nUserEvent,            \
       void* hEvent, std::uint32_t nConfigIndex),                                                  \
      (phSession, szName, hWnd, nUserEvent, hEvent, nConfigIndex))

// ...and the calls on a session.
#define CORVANEL_SIM_CLIENT_SESSION_CALLS(X)                                                       \
    X(MapEvent, "SimConnect_MapClientEventToSimEvent",                                             \
      (SimHandle hSession, std::uint32_t nEventId, const char* szEventName),                       \
      (hSession, nEventId, szEventName))                                                           \
    X(TransmitEvent, "SimConnect_TransmitClientEvent",                                             \
      (SimHandle hSession, std::uint32_t nObjectId, std::uint32_t nEventId, std::uint32_t nData,   \
       std::uint32_t nGroupId, std::uint32_t nFlags),                                              \
      (hSession, nObjectId, nEventId, nData, nGroupId, nFlags))                                    \
    X(Close, "SimConnect_Close", (SimHandle hSession), (hSession))                                 \
    X(MapDataName, "SimConnect_MapClientDataNameToID",                                             \
      (SimHandle hSession, const char* szName, std::uint32_t nDataId),                             \
      (hSession, szName, nDataId))                                                                 \
    X(AddToDataDefinition, "SimConnect_AddToClientDataDefinition",                                 \
      (SimHandle hSession, std::uint32_t nDefineId, std::uint32_t nOffset,                         \
       std::uint32_t nSizeOrType, float fEpsilon, std::uint32_t nDatumId),                         \
      (hSession, nDefineId, nOffset, nSizeOrType, fEpsilon, nDatumId))                             \
    X(RequestData, "SimConnect_RequestClientData",                                                 \
      (SimHandle hSession, std::uint32_t nDataId, std::uint32_t nRequestId,                        \
       std::uint32_t nDefineId, std::uint32_t nPeriod, std::uint32_t nFlags,                       \
       std::uint32_t nOrigin, std::uint32_t nInterval, std::uint32_t nLimit),                      \
      (hSession, nDataId, nRequestId, nDefineId, nPeriod, nFlags, nOrigin, nInterval, nLimit))     \
    X(NextMessage, "SimConnect_GetNextDispatch",                                                   \
      (SimHandle hSession, const std::uint8_t** ppData, std::uint32_t* pnSize),                    \
      (hSession, ppData, pnSize))

#define CORVANEL_SIM_CLIENT_DECLARE(Name, Exported, Params, Args) SimResult SimClient##Name Params;
CORVANEL_SIM_CLIENT_CALLS(CORVANEL_SIM_CLIENT_DECLARE)
#undef CORVANEL_SIM_CLIENT_DECLARE

// One way of reaching the simulator: a function for every call of the list, and the word
// the link's state gives for it ("library", "network", "pipe", "stand-in"), which may depend on
// where the backend's session goes.
struct SimClientBackend {
    const char* (*pfnVia)();
#define CORVANEL_SIM_CLIENT_FIELD(Name, Exported, Params, Args) SimResult(*pfn##Name) Params;
    CORVANEL_SIM_CLIENT_CALLS(CORVANEL_SIM_CLIENT_FIELD)
#undef CORVANEL_SIM_CLIENT_FIELD
};

// A backend whose functions bear the list's names (Open, MapEvent, ...) fills its table with
// every one of them, in the list's order:
//   const SimClientBackend kMine = {Via, CORVANEL_SIM_CLIENT_CALLS(CORVANEL_SIM_CLIENT_ENTRY)};
#define CORVANEL_SIM_CLIENT_ENTRY(Name, Exported, Params, Args) Name,

// How the program reaches the simulator: the word of the backend of the session open now (or
// opened last); before any session, that of the backend an open tries first; "" when the seam
// has no backends (the tests' recorder says what a test sets).
const char* SimClientVia();
