#include "tests/support/protocol_driver.h"

#include "sim/client/sim_client_program.h"
#include "tests/support/sim_messages.h"

namespace ProtocolDriver {

std::vector<Bytes> TakeMessages(SimHandle h) {
    std::vector<Bytes> vec;
    const std::uint8_t* p = nullptr;
    std::uint32_t nSize = 0;
    while (SimSucceeded(kProtocolBackend.pfnNextMessage(h, &p, &nSize)))
        vec.emplace_back(p, p + nSize);
    return vec;
}

std::vector<Bytes> PumpForMessages(SimHandle h, std::size_t n) {
    std::vector<Bytes> vec;
    PumpUntil([&] {
        for (Bytes& v : TakeMessages(h))
            vec.push_back(std::move(v));
        return vec.size() >= n;
    });
    return vec;
}

bool PumpUntilQuit(SimHandle h, std::vector<Bytes>* pBefore) {
    std::vector<Bytes> vec;
    bool bQuit = PumpUntil([&] {
        for (Bytes& v : TakeMessages(h))
            vec.push_back(std::move(v));
        return !vec.empty() && KindOf(vec.back()) == SimMessages::kKindQuit;
    });
    if (pBefore != nullptr && bQuit)
        *pBefore = std::vector<Bytes>(vec.begin(), vec.end() - 1);
    return bQuit;
}

std::uint32_t KindOf(const Bytes& v) {
    return v.size() >= 12 ? SimMessages::ReadWord(v.data() + 8) : 0xFFFFFFFF;
}

} // namespace ProtocolDriver
