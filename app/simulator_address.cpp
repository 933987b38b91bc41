#include "app/simulator_address.h"

#include "platform/socket.h"
#include "sim/client/protocol_transport.h"

SimulatorAddress ParseSimulatorAddress(std::string_view str) {
    SimulatorAddress r;
    std::size_t nColon = str.find(':');
    if (nColon == 0 || nColon == std::string_view::npos ||
        str.find(':', nColon + 1) != std::string_view::npos)
        return r;
    std::uint16_t nPort = 0;
    if (!ParsePortText(str.substr(nColon + 1), &nPort) || nPort == 0)
        return r;
    r.outcome = SimulatorAddressOutcome::Ok;
    r.strHost = std::string(str.substr(0, nColon));
    r.nPort = nPort;
    return r;
}

std::string SimulatorAddressError(std::string_view str) {
    return "'" + std::string(str) +
           "' is not HOST:PORT (for example 192.168.1.20:500, the port from 1 to 65535)";
}

bool ResolveSimulatorHost(const std::string& strHost, std::uint32_t* pnAddress,
                          std::string* pstrError) {
    if (ParseIPv4Text(strHost, pnAddress))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pFound = nullptr;
    int nError = getaddrinfo(strHost.c_str(), nullptr, &hints, &pFound);
    if (nError != 0 || pFound == nullptr) {
        *pstrError = "cannot find the simulator's computer '" + strHost +
                     "': " + (nError != 0 ? LookupErrorText(nError) : "no IPv4 address");
        return false;
    }
    *pnAddress = ntohl(reinterpret_cast<const sockaddr_in*>(pFound->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(pFound);
    return true;
}
