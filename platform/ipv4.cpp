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

bool ParseIpv4(std::string_view str, std::uint32_t* pnAddress) {
    std::uint32_t nAddress = 0;
    std::size_t nAt = 0;
    for (int nPart = 0; nPart < 4; ++nPart) {
        if (nPart > 0) {
            if (nAt >= str.size() || str[nAt] != '.')
                return false;
            ++nAt;
        }
        std::size_t nStart = nAt;
        unsigned nValue = 0;
        while (nAt < str.size() && nAt - nStart < 3 && str[nAt] >= '0' && str[nAt] <= '9')
            nValue = nValue * 10 + static_cast<unsigned>(str[nAt++] - '0');
        std::size_t nDigits = nAt - nStart;
        if (nDigits == 0 || nValue > 255 || (nDigits > 1 && str[nStart] == '0'))
            return false;
        nAddress = nAddress << 8 | nValue;
    }
    if (nAt != str.size())
        return false;
    *pnAddress = nAddress;
    return true;
}
