#include "app/simulator_address.h"

#include "platform/ipv4.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "sim/client/protocol_transport.h"

namespace {

// The longest name and the longest part of one, as names are looked up (RFC 1035).
constexpr std::size_t kMaxNameBytes = 253;
constexpr std::size_t kMaxNamePartBytes = 63;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number as the system's address readers take one: decimal (or octal) digits, or "0x" and
// hexadecimal digits.
bool IsNumber(std::string_view str) {
    if (str.size() >= 2 && str[0] == '0' && (str[1] == 'x' || str[1] == 'X')) {
        for (char c : str.substr(2))
            if (!IsHexDigit(c))
                return false;
        return true;
    }
    if (str.empty())
        return false;
    for (char c : str)
        if (!IsDigit(c))
            return false;
    return true;
}

bool IsNameCharacter(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// Letters, digits, '-' and '_' in parts apart by '.', one final '.' allowed.
bool IsName(std::string_view str) {
    if (!str.empty() && str.back() == '.')
        str.remove_suffix(1);
    if (str.empty() || str.size() > kMaxNameBytes)
        return false;
    std::size_t nPart = 0;
    for (char c : str) {
        if (c == '.') {
            if (nPart == 0)
                return false;
            nPart = 0;
        } else if (!IsNameCharacter(c) || ++nPart > kMaxNamePartBytes) {
            return false;
        }
    }
    return nPart > 0;
}

// The host's last part, without a final '.'.
std::string_view LastPart(std::string_view str) {
    if (!str.empty() && str.back() == '.')
        str.remove_suffix(1);
    std::size_t nDot = str.rfind('.');
    return nDot == std::string_view::npos ? str : str.substr(nDot + 1);
}

} // namespace

SimulatorAddress ParseSimulatorAddress(std::string_view str) {
    SimulatorAddress r;
    std::size_t nColon = str.find(':');
    if (nColon == 0 || nColon == std::string_view::npos ||
        str.find(':', nColon + 1) != std::string_view::npos)
        return r;
    std::uint16_t nPort = 0;
    if (!ParsePortText(str.substr(nColon + 1), &nPort) || nPort == 0)
        return r;
    r.strHost = std::string(str.substr(0, nColon));
    r.nPort = nPort;
    r.bAddress = ParseIpv4(r.strHost, &r.nAddress);
    if (r.bAddress)
        r.outcome = SimulatorAddressOutcome::Ok;
    else if (IsNumber(LastPart(r.strHost)))
        r.outcome = SimulatorAddressOutcome::NotAnAddress;
    else if (!IsName(r.strHost))
        r.outcome = SimulatorAddressOutcome::NotAName;
    else
        r.outcome = SimulatorAddressOutcome::Ok;
    return r;
}

std::string SimulatorAddressError(const SimulatorAddress& simulator, std::string_view str) {
    switch (simulator.outcome) {
    case SimulatorAddressOutcome::Ok:
        return {};
    case SimulatorAddressOutcome::NotAnAddress:
        return "'" + ShownText(simulator.strHost) +
               "' is not an IPv4 address: write it as four numbers from 0 to 255 (for example "
               "192.168.1.20:500)";
    case SimulatorAddressOutcome::NotAName:
        return "'" + ShownText(simulator.strHost) +
               "' is neither an IPv4 address nor a computer's name (letters, digits, '-' and "
               "'.')";
    case SimulatorAddressOutcome::NotHostPort:
        break;
    }
    return "'" + ShownText(str) +
           "' is not HOST:PORT (for example 192.168.1.20:500, the port from 1 to 65535)";
}

bool ResolveSimulatorHost(const SimulatorAddress& simulator, std::uint32_t* pnAddress,
                          std::string* pstrError) {
    if (simulator.bAddress) {
        *pnAddress = simulator.nAddress;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pFound = nullptr;
    int nError = getaddrinfo(simulator.strHost.c_str(), nullptr, &hints, &pFound);
    if (nError != 0 || pFound == nullptr) {
        *pstrError = "cannot find the simulator's computer '" + ShownText(simulator.strHost) +
                     "': " + (nError != 0 ? LookupErrorText(nError) : "no IPv4 address");
        return false;
    }
    *pnAddress = ntohl(reinterpret_cast<const sockaddr_in*>(pFound->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(pFound);
    return true;
}
