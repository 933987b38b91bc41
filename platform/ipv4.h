// IPv4 addresses as the program keeps them: in host order (192.168.1.20 is 0xC0A80114).
#pragma once

#include <cstdint>
#include <string>

constexpr std::uint32_t MakeIpv4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 | (d & 0xFF);
}

// Dotted decimal, e.g. "192.168.1.20".
std::string FormatIpv4(std::uint32_t nAddress);
