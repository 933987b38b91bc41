#include "tests/support/sim_messages.h"

#include <cstring>
#include <stdexcept>

namespace SimMessages {

namespace {

constexpr std::uint32_t kHeaderBytes = 12;
constexpr std::uint32_t kClientDataFieldsBytes = 28;

void SetSize(std::vector<std::uint8_t>& v, std::uint32_t n) {
    std::memcpy(v.data(), &n, sizeof n);
}

} // namespace

void AppendWord(std::vector<std::uint8_t>& v, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

std::uint32_t ReadWord(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void TakeCalls(std::vector<std::uint8_t>& vecIn, std::vector<Call>& vecCalls) {
    constexpr std::uint32_t kCallHeaderBytes = 16;
    while (vecIn.size() >= kCallHeaderBytes && vecIn.size() >= ReadWord(vecIn.data())) {
        Call c;
        c.nSize = ReadWord(vecIn.data());
        if (c.nSize < kCallHeaderBytes)
            break;
        c.nVersion = ReadWord(vecIn.data() + 4);
        std::uint32_t nId = ReadWord(vecIn.data() + 8);
        c.bMarked = (nId & kCallMark) == kCallMark;
        c.nCall = nId & ~kCallMark;
        c.nSendId = ReadWord(vecIn.data() + 12);
        c.bytes.assign(vecIn.begin(), vecIn.begin() + c.nSize);
        vecIn.erase(vecIn.begin(), vecIn.begin() + c.nSize);
        vecCalls.push_back(std::move(c));
    }
}

std::vector<std::uint8_t> Message(std::uint32_t nKind, const std::vector<std::uint32_t>& vecWords) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t n : {0u, kVersion, nKind})
        AppendWord(v, n);
    for (std::uint32_t n : vecWords)
        AppendWord(v, n);
    SetSize(v, static_cast<std::uint32_t>(v.size()));
    return v;
}

std::vector<std::uint8_t> ClientDataClaiming(std::uint32_t nClaimedSize, std::uint32_t nRequestId,
                                             std::uint32_t nDefineId,
                                             const std::vector<std::uint8_t>& vecData) {
    std::vector<std::uint8_t> v =
        Message(kKindClientData, {nRequestId, 0u, nDefineId, 0u, 0u, 1u, 1u});
    v.insert(v.end(), vecData.begin(), vecData.end());
    SetSize(v, nClaimedSize);
    return v;
}

std::vector<std::uint8_t> ClientData(std::uint32_t nRequestId, std::uint32_t nDefineId,
                                     const std::vector<std::uint8_t>& vecData, bool bPad) {
    std::vector<std::uint8_t> vecPadded = vecData;
    if (bPad)
        vecPadded.resize((vecPadded.size() + 3) / 4 * 4, 0);
    auto nSize =
        static_cast<std::uint32_t>(kHeaderBytes + kClientDataFieldsBytes + vecPadded.size());
    return ClientDataClaiming(nSize, nRequestId, nDefineId, vecPadded);
}

std::vector<std::uint8_t> ScreenBytes(const std::string& strTop, const std::string& strBottom) {
    constexpr std::size_t kScreenBytes = 1009;
    constexpr std::size_t kRows = 14;
    constexpr std::size_t kCells = 24 * kRows;
    std::vector<std::uint8_t> v(kScreenBytes, 0);
    for (std::size_t nCell = 0; nCell < kCells; ++nCell)
        v[nCell * 3] = ' ';
    auto Put = [&v](std::size_t nRow, const std::string& str) {
        for (std::size_t c = 0; c < str.size(); ++c)
            v[(c * kRows + nRow) * 3] = static_cast<std::uint8_t>(str[c]);
    };
    Put(0, strTop);
    Put(kRows - 1, strBottom);
    v[kScreenBytes - 1] = 1;
    return v;
}

std::vector<std::uint8_t> LightBytes(const std::vector<std::string>& vecLit) {
    const char* const kNames[] = {"EXEC", "CALL", "FAIL", "MSG", "OFST"};
    std::vector<std::uint8_t> v(10, 0);
    for (const std::string& strLit : vecLit) {
        bool bFound = false;
        for (std::size_t n = 0; n < 5; ++n)
            for (std::size_t nSide = 0; nSide < 2; ++nSide)
                if (strLit == std::string(kNames[n]) + (nSide == 0 ? " L" : " R")) {
                    v[2 * n + nSide] = 1;
                    bFound = true;
                }
        if (!bFound)
            throw std::invalid_argument("no such light: " + strLit);
    }
    return v;
}

std::vector<std::uint8_t> DataArea(std::size_t nSize, std::size_t nLightsAt,
                                   const std::vector<std::uint8_t>& vecLights) {
    std::vector<std::uint8_t> v(nSize, 0x5A);
    for (std::size_t i = 0; i < vecLights.size() && nLightsAt + i < nSize; ++i)
        v[nLightsAt + i] = vecLights[i];
    return v;
}

std::vector<std::uint8_t> Quit() {
    return Message(kKindQuit, {});
}

std::vector<std::uint8_t> OpenAnswer(const std::string& strName,
                                     const std::vector<std::uint32_t>& vecVersion,
                                     const std::vector<std::uint32_t>& vecLibraryVersion,
                                     std::uint32_t nProtocol) {
    constexpr std::size_t kNameBytes = 256;
    std::vector<std::uint8_t> v;
    for (std::uint32_t n : {0u, nProtocol, kKindOpen})
        AppendWord(v, n);
    std::string strField = strName.substr(0, kNameBytes);
    v.insert(v.end(), strField.begin(), strField.end());
    v.resize(kHeaderBytes + kNameBytes, 0);
    for (const std::vector<std::uint32_t>* pWords : {&vecVersion, &vecLibraryVersion})
        for (std::size_t i = 0; i < 4; ++i)
            AppendWord(v, i < pWords->size() ? (*pWords)[i] : 0);
    AppendWord(v, 0);
    AppendWord(v, 0);
    SetSize(v, static_cast<std::uint32_t>(v.size()));
    return v;
}

std::vector<std::uint8_t> Exception(std::uint32_t nCode, std::uint32_t nSendId,
                                    std::uint32_t nIndex) {
    return Message(kKindException, {nCode, nSendId, nIndex});
}

} // namespace SimMessages
