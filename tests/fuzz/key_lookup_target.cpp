#include <string>

#include "sim/key_table.h"
#include "sim/sim_limits.h"
#include "tests/fuzz/fuzz_targets.h"

std::string RunKeyLookupInput(const std::uint8_t* pData, std::size_t nSize) {
    std::string_view name(reinterpret_cast<const char*>(pData), nSize);
    const KeyTable* pTable = KeyTable::GetInstance();
    // The first byte, read as a signed number, also goes the other way: a name for every
    // number 0..69 and none outside, and that name looks up as its number.
    if (nSize > 0) {
        int nByte = static_cast<signed char>(pData[0]);
        const char* szName = KeyTable::NameOf(nByte);
        bool bInRange = nByte >= 0 && nByte <= kKeyCount;
        if ((szName != nullptr) != bInRange)
            return "NameOf(" + std::to_string(nByte) + ") is wrong about the range";
        if (szName != nullptr && pTable->Lookup(szName).nKey != nByte)
            return "NameOf(" + std::to_string(nByte) + ") does not look up as its number";
    }

    KeyLookup key = pTable->Lookup(name);
    int n = key.nKey;
    if (n < 0 || n > kKeyCount)
        return "key number " + std::to_string(n) + " outside 0.." + std::to_string(kKeyCount);
    if ((key.outcome == KeyLookupOutcome::Key) != (n != 0))
        return "key number " + std::to_string(n) + " with the wrong outcome";
    if ((key.outcome == KeyLookupOutcome::NoEvent) != (name == "START"))
        return "only START is a key without an event";
    if (n != 0) {
        const char* szName = KeyTable::NameOf(n);
        if (szName == nullptr || name != szName)
            return "key number " + std::to_string(n) + " does not belong to the name looked up";
        return {};
    }
    // 0: "START", or a name that none of the keys with an event has.
    for (int k = 1; k <= kKeyCount; ++k) {
        const char* szName = KeyTable::NameOf(k);
        if (szName != nullptr && name == szName)
            return "the name of key " + std::to_string(k) + " looked up as 0";
    }
    if (pTable->Size() != static_cast<std::size_t>(kKeyCount) + 1)
        return "the table holds " + std::to_string(pTable->Size()) + " entries";
    return {};
}
