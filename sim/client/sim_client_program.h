// The programs' definition of the simulator client seam: every open tries the backends it
// was given, in order, until one has a client to offer (one that does not answer
// kSimNoLibrary); the session's other calls go to the backend that opened it.
#pragma once

#include <cstddef>

#include "sim/client/sim_client.h"

// The simulator's client library, loaded at run time (library_win32.cpp, Windows only).
extern const SimClientBackend kLibraryBackend;
// The built-in stand-in CDU pair (standin.cpp).
extern const SimClientBackend kStandInBackend;

// The backends an open tries, first to last; ppBackends must outlive the program's use of
// the seam. Without any, every open answers kSimNoLibrary.
void SimClientUseBackends(const SimClientBackend* const* ppBackends, std::size_t nCount);
