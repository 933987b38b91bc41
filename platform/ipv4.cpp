#include "platform/ipv4.h"

std::string FormatIpv4(std::uint32_t nAddress) {
    std::string str;
    for (int nShift = 24; nShift >= 0; nShift -= 8) {
        str += std::to_string((nAddress >> nShift) & 0xFF);
        if (nShift > 0)
            str += '.';
    }
    return str;
}
