#include "tests/fuzz/connection_model.h"
#include "tests/fuzz/fuzz_targets.h"

std::string RunConnectionInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize < 2)
        return {};
    Plan plan = ReadPlan(pData[0]);
    std::uint32_t nSeed = pData[1];
    std::string_view payload(reinterpret_cast<const char*>(pData + 2), nSize - 2);

    Served whole = Serve(payload, plan, nSeed, false);
    std::string strWhy = CheckServed(whole, payload);
    if (!strWhy.empty())
        return "in one read: " + strWhy;
    Served split = Serve(payload, plan, nSeed, true);
    strWhy = CheckServed(split, payload);
    if (!strWhy.empty())
        return "split into reads: " + strWhy;
    if (split.vecAnswers != whole.vecAnswers || split.bClosed != whole.bClosed)
        return "the answers depend on how the bytes were split";
    if (!SameCalls(split.vecCalls, whole.vecCalls))
        return "the simulator calls depend on how the bytes were split";
    if (split.strKeyLog != whole.strKeyLog)
        return "the key log depends on how the bytes were split";
    return {};
}
