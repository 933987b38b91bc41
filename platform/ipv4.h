// IPv4 addresses as the program keeps them: in host order (192.168.1.20 is 0xC0A80114).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint32_t MakeIpv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

// Dotted decimal, e.g. "192.168.1.20".
std::string FormatIpv4(std::uint32_t nAddress);

// Four decimal numbers from 0 to 255 apart by dots, as users write an IPv4 address
// ("192.168.1.20"), into *pnAddress. Nothing else is an address here: no other count of
// numbers, no sign, blank or other character, and no leading zero ("010" is 8 to some of the
// system's own readers and 10 to others).
bool ParseIpv4(std::string_view str, std::uint32_t* pnAddress);
