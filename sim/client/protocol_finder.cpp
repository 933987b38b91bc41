// The order in which the Windows program looks for a simulator (see protocol_finder.h).
#include "sim/client/protocol_finder.h"

#include "platform/ipv4.h"
#include "sim/client/protocol_facts.h"

namespace {

constexpr std::uint32_t kLoopback = MakeIpv4(127, 0, 0, 1);

} // namespace

FoundEndpoint FindSimulatorEndpoint(const EndpointProbes& probes) {
    FoundEndpoint found;
    SimConnectCfg cfg = probes.pfnReadConfig();
    if (cfg.outcome == SimConnectCfgOutcome::Ok) {
        found.source = EndpointSource::ConfigFile;
        found.endpoint = TcpEndpoint(cfg.nAddress, cfg.nPort);
        found.endpoint.strShown += std::string(" (") + kClientConfigFile + ")";
        return found;
    }
    found.strProblem = SimConnectCfgProblem(cfg);
    if (probes.pfnPipeExists()) {
        found.source = EndpointSource::Pipe;
        found.endpoint.pTransport = probes.pPipeTransport;
        found.endpoint.strPath = kSimulatorPipeName;
        found.endpoint.strShown = kSimulatorPipeName;
        return found;
    }
    std::uint16_t nPort = 0;
    if (probes.pfnRegistryPort(&nPort) && nPort != 0) {
        found.source = EndpointSource::Registry;
        found.endpoint = TcpEndpoint(kLoopback, nPort);
        found.endpoint.strShown += " (registry)";
    }
    return found;
}
