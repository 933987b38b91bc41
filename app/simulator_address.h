// A simulator on another PC as both programs take it from their command lines
// (--simulator HOST:PORT): the text's form, what the user is told when it is wrong, and the
// host's address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class SimulatorAddressOutcome {
    Ok,
    NotHostPort,  // not HOST:PORT with a port from 1 to 65535
    NotAnAddress, // HOST is numbers but not four decimal numbers from 0 to 255 ("127.1")
    NotAName,     // HOST has what no computer's name has (a blank, a control character)
};

struct SimulatorAddress {
    SimulatorAddressOutcome outcome = SimulatorAddressOutcome::NotHostPort;
    std::string strHost; // an IPv4 address or a name, as written
    std::uint16_t nPort = 0;
    bool bAddress = false;      // HOST is an IPv4 address, nAddress (host byte order)
    std::uint32_t nAddress = 0; // else HOST is a name, looked up by ResolveSimulatorHost
};

// HOST:PORT: a host that is not empty, one colon (so no IPv6 address), a port from 1 to
// 65535 in decimal digits. HOST is an IPv4 address only as four decimal numbers from 0 to 255
// (ParseIpv4, as --address takes it); any other host whose last part is a number ("127.1",
// "10.0.0.256", "0x7f000001") is refused rather than handed to the resolver, which reads
// such forms as addresses of its own making (127.1 is 127.0.0.1). Any other host is a
// computer's name: letters, digits, '-', '_' and '.' (parts of 1 to 63, 253 at most, one
// final '.' allowed).
SimulatorAddress ParseSimulatorAddress(std::string_view str);

// What the user is told about a value that is not Ok, naming the value (or its host) as
// messages echo outside text (ShownText, platform/text.h).
std::string SimulatorAddressError(const SimulatorAddress& simulator, std::string_view str);

// The IPv4 address (host byte order) of an Ok simulator's host: its address as written, or
// its name looked up once (the first IPv4 address the resolver gives; this blocks while it
// asks). On Windows, WinSock must have been started. On failure returns false with the
// reason in *pstrError.
bool ResolveSimulatorHost(const SimulatorAddress& simulator, std::uint32_t* pnAddress,
                          std::string* pstrError);
