#include "tests/fuzz/connection_model.h"
#include "tests/fuzz/fuzz_targets.h"

std::string RunConnectionInput(const std::uint8_t* pData, std::size_t nSize) {
    ConnectionInput in;
    if (!ReadConnectionInput(pData, nSize, in))
        return {};
    Served whole;
    Served split;
    std::string strWhy = ServeAndCheck(in, false, whole);
    if (strWhy.empty())
        strWhy = ServeAndCheck(in, true, split);
    if (!strWhy.empty())
        return strWhy;
    bool bSameAnswers = split.vecAnswers.size() == whole.vecAnswers.size();
    for (std::size_t i = 0; bSameAnswers && i < whole.vecAnswers.size(); ++i)
        bSameAnswers =
            WithoutTimeEvents(split.vecAnswers[i]) == WithoutTimeEvents(whole.vecAnswers[i]);
    if (!bSameAnswers || split.bClosed != whole.bClosed || split.bStream != whole.bStream)
        return "the answers depend on how the bytes were split";
    if (!SameCalls(split.vecCalls, whole.vecCalls))
        return "the simulator calls depend on how the bytes were split";
    if (split.strKeyLog != whole.strKeyLog)
        return "the key log depends on how the bytes were split";
    return {};
}
