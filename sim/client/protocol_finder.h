// Where the Windows program looks for a simulator when no client library is found: the
// protocol client's endpoint finder (ProtocolClientSetEndpointFinder). In this order, the
// first that is there answers:
//   1. SimConnect.cfg beside the executable, configuration index 0 (simconnect_cfg.h), with
//      Protocol=IPv4: its address and port. A file that cannot be used is passed over, and
//      why is said.
//   2. The current simulator's named pipe on this PC (kSimulatorPipeName), when it exists.
//   3. The port an older simulator writes to the registry (kPortRegistryKey,
//      kPortRegistryValue), on 127.0.0.1.
// None of them: nothing is found, and the open answers as when there is no client at all.
#pragma once

#include <cstdint>
#include <string>

#include "sim/client/protocol_client.h"
#include "sim/client/simconnect_cfg.h"

// What the finder looks at, one function each: the Windows program's own (below), or a
// test's.
struct EndpointProbes {
    SimConnectCfg (*pfnReadConfig)();               // SimConnect.cfg beside the program, index 0
    bool (*pfnPipeExists)();                        // the simulator's pipe is there
    bool (*pfnRegistryPort)(std::uint16_t* pnPort); // the registry's port (false: none)
    const ProtocolTransport* pPipeTransport;        // the transport of a pipe endpoint
};

enum class EndpointSource {
    None,
    ConfigFile,
    Pipe,
    Registry,
};

struct FoundEndpoint {
    EndpointSource source = EndpointSource::None;
    ProtocolEndpoint endpoint; // source != None: where to connect
    std::string strProblem;    // why a SimConnect.cfg that is there was passed over, or ""
};

// Asks the probes in order (above). The endpoints are shown as "A.B.C.D:PORT (SimConnect.cfg)",
// the pipe's name, and "127.0.0.1:PORT (registry)".
FoundEndpoint FindSimulatorEndpoint(const EndpointProbes& probes);

// Windows only (protocol_finder_win32.cpp): the finder over the Windows program's own probes,
// for ProtocolClientSetEndpointFinder. A SimConnect.cfg's problem goes to the log hook, each
// once until it changes.
bool FindLocalSimulator(ProtocolEndpoint* pEndpoint);
void LocalSimulatorSetLog(ProtocolLogFn pfnLog);
