// A simulator on another PC as both programs take it from their command lines
// (--simulator HOST:PORT): the text's form, what the user is told when it is wrong, and the
// host's address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class SimulatorAddressOutcome {
    Ok,
    Bad, // not HOST:PORT with a port from 1 to 65535
};

struct SimulatorAddress {
    SimulatorAddressOutcome outcome = SimulatorAddressOutcome::Bad;
    std::string strHost; // an IPv4 address or a name, as written
    std::uint16_t nPort = 0;
};

// HOST:PORT: a host that is not empty, one colon (so no IPv6 address), a port from 1 to
// 65535 in decimal digits.
SimulatorAddress ParseSimulatorAddress(std::string_view str);

// What the user is told about a value that is not HOST:PORT, naming the value.
std::string SimulatorAddressError(std::string_view str);

// The IPv4 address (host byte order) of a simulator's host: dotted IPv4 text as it is, a name
// looked up once (the first IPv4 address the resolver gives; this blocks while it asks). On
// Windows, WinSock must have been started. On failure returns false with the reason in
// *pstrError.
bool ResolveSimulatorHost(const std::string& strHost, std::uint32_t* pnAddress,
                          std::string* pstrError);
