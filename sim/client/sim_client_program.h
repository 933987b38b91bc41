// The programs' definition of the simulator client seam: every open tries the backends it
// was given, in order, until one has a simulator to offer (one that does not answer
// kSimNoLibrary or kSimNoSimulatorFound; the last one's answer is the open's); the session's
// other calls go to the backend that opened it.
#pragma once

#include <cstddef>

#include "sim/client/sim_client.h"

// The simulator's client library, loaded at run time (library_win32.cpp, Windows only).
extern const SimClientBackend kLibraryBackend;
// The built-in stand-in CDU pair (standin.cpp).
extern const SimClientBackend kStandInBackend;
// The program's own client of the wire protocol (protocol_client.h).
extern const SimClientBackend kProtocolBackend;

// The backends an open tries, first to last; ppBackends must outlive the program's use of
// the seam. Without any, every open answers kSimNoLibrary.
void SimClientUseBackends(const SimClientBackend* const* ppBackends, std::size_t nCount);

// The arrival path: a backend that learns of messages by itself (each of the programs' does:
// the library through the event it signals, the protocol client when its connection is
// readable, the stand-in through its socket pair) calls SimClientNotifyArrival, which calls the
// handler the program set (the server takes the link's messages and pushes the screens to the pages
// at once). A backend calls it only from the loop's own events, never from inside a call the link
// made, so the link is never entered twice. Without a handler (nullptr) the link takes the messages
// on its next tick.
using SimArrivalHandler = void (*)();
void SimClientSetArrivalHandler(SimArrivalHandler pfnHandler);
void SimClientNotifyArrival();
