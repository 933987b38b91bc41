#include "tests/fakesim/call_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

std::string TextAt(const std::uint8_t* p) {
    const std::uint8_t* pEnd = std::find(p, p + kStringBytes, 0);
    return std::string(p, pEnd);
}

std::string Words(const std::uint8_t* p, int nCount) {
    std::string str;
    for (int i = 0; i < nCount; ++i)
        str += " " + std::to_string(ReadWireWord(p + 4 * i));
    return str;
}

std::string Hex(std::uint32_t n) {
    char sz[16];
    std::snprintf(sz, sizeof sz, "0x%08x", n);
    return sz;
}

// The fields of a line after its verb: nNumbers numbers, then the rest as a name if bName.
struct Fields {
    bool bOk = false;
    std::vector<std::uint32_t> numbers;
    float fNumber = 0; // the one float field (define's epsilon)
    std::string strName;
};

Fields Parse(std::istringstream& in, int nNumbers, bool bName, int nFloatAt = -1) {
    Fields f;
    for (int i = 0; i < nNumbers; ++i) {
        std::string strWord;
        if (!(in >> strWord))
            return f;
        char* pEnd = nullptr;
        if (i == nFloatAt) {
            f.fNumber = std::strtof(strWord.c_str(), &pEnd);
            f.numbers.push_back(0);
        } else {
            unsigned long long n = std::strtoull(strWord.c_str(), &pEnd, 0);
            if (n > 0xFFFFFFFFull)
                return f;
            f.numbers.push_back(static_cast<std::uint32_t>(n));
        }
        if (pEnd == strWord.c_str() || *pEnd != '\0')
            return f;
    }
    if (bName) {
        in >> std::ws;
        std::getline(in, f.strName);
    } else {
        std::string strRest;
        if (in >> strRest)
            return f;
    }
    f.bOk = true;
    return f;
}

} // namespace

std::string FormatCallLine(const std::uint8_t* p, std::size_t nSize) {
    if (nSize < kCallHeaderBytes)
        return "bad short " + std::to_string(nSize);
    std::uint32_t nCallWord = ReadWireWord(p + kKindAt);
    if ((nCallWord & kCallMark) != kCallMark)
        return "bad mark " + Hex(nCallWord);
    std::uint32_t nCall = nCallWord & ~kCallMark;
    std::uint32_t nNeed = 0;
    const char* szVerb = nullptr;
    switch (nCall) {
    case kCallOpen:
        nNeed = kOpenBytes;
        szVerb = "open";
        break;
    case kCallMapEvent:
        nNeed = kMapEventBytes;
        szVerb = "map";
        break;
    case kCallTransmitEvent:
        nNeed = kTransmitEventBytes;
        szVerb = "transmit";
        break;
    case kCallMapDataName:
        nNeed = kMapDataNameBytes;
        szVerb = "mapdata";
        break;
    case kCallAddToDataDefinition:
        nNeed = kAddToDataDefinitionBytes;
        szVerb = "define";
        break;
    case kCallRequestData:
        nNeed = kRequestDataBytes;
        szVerb = "request";
        break;
    default:
        return "call " + Hex(nCall) + " " + std::to_string(nSize);
    }
    if (nSize < nNeed)
        return std::string("bad size ") + szVerb + " " + std::to_string(nSize);
    const std::uint8_t* f = p + kCallHeaderBytes;
    std::string str = szVerb;
    switch (nCall) {
    case kCallOpen:
        return str + " " + std::to_string(ReadWireWord(p + kVersionAt)) + " " + TextAt(f);
    case kCallMapEvent:
        return str + Words(f, 1) + " " + TextAt(f + 4);
    case kCallTransmitEvent:
        return str + Words(f, 2) + " " + Hex(ReadWireWord(f + 8)) + Words(f + 12, 2);
    case kCallMapDataName:
        return str + Words(f + kStringBytes, 1) + " " + TextAt(f);
    case kCallAddToDataDefinition: {
        std::uint32_t nBits = ReadWireWord(f + 12);
        float fEpsilon = 0;
        std::memcpy(&fEpsilon, &nBits, sizeof fEpsilon);
        char szEpsilon[32];
        std::snprintf(szEpsilon, sizeof szEpsilon, " %g ", static_cast<double>(fEpsilon));
        return str + Words(f, 3) + szEpsilon + Hex(ReadWireWord(f + 16));
    }
    default: // request
        return str + Words(f, 8);
    }
}

CallLine ParseCallLine(const std::string& strLine) {
    std::istringstream in(strLine);
    CallLine c;
    in >> c.strVerb;
    Fields f;
    if (c.strVerb == "open" || c.strVerb == "map" || c.strVerb == "mapdata")
        f = Parse(in, 1, true);
    else if (c.strVerb == "transmit")
        f = Parse(in, 5, false);
    else if (c.strVerb == "define")
        f = Parse(in, 5, false, 3);
    else if (c.strVerb == "request")
        f = Parse(in, 8, false);
    c.bOk = f.bOk;
    c.numbers = f.numbers;
    c.fEpsilon = f.fNumber;
    c.strName = f.strName;
    return c;
}

std::uint32_t OpenLineVersion(const std::string& strLine) {
    CallLine c = ParseCallLine(strLine);
    return c.bOk && c.strVerb == "open" ? c.numbers[0] : 0;
}
