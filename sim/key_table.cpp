#include "sim/key_table.h"

namespace {

// The key names in key-number order, closed by an end mark. The order is the one the
// aircraft numbers its left CDU key events in, so the position is the key number.
const char* const kKeyNames[] = {
    "START",    "L1",  "L2",        "L3",        "L4",      "L5",       "L6",    "R1",
    "R2",       "R3",  "R4",        "R5",        "R6",      "INIT_REF", "RTE",   "CLB",
    "CRZ",      "DES", "MENU",      "LEGS",      "DEP_ARR", "HOLD",     "PROG",  "EXEC",
    "N1_LIMIT", "FIX", "PREV_PAGE", "NEXT_PAGE", "1",       "2",        "3",     "4",
    "5",        "6",   "7",         "8",         "9",       ".",        "0",     "PLUS_MINUS",
    "A",        "B",   "C",         "D",         "E",       "F",        "G",     "H",
    "I",        "J",   "K",         "L",         "M",       "N",        "O",     "P",
    "Q",        "R",   "S",         "T",         "U",       "V",        "W",     "X",
    "Y",        "Z",   "SPACE",     "DEL",       "SLASH",   "CLR",      nullptr,
};

constexpr int kNameCount = static_cast<int>(sizeof(kKeyNames) / sizeof(kKeyNames[0])) - 1;

} // namespace

KeyTable::KeyTable() {
    for (int k = 0; kKeyNames[k] != nullptr; ++k)
        m_mapKeys[kKeyNames[k]] = k;
}

KeyTable* KeyTable::GetInstance() {
    static KeyTable* s_pTable = new KeyTable();
    return s_pTable;
}

KeyLookup KeyTable::Lookup(std::string_view name) const {
    auto it = m_mapKeys.find(name);
    if (it == m_mapKeys.end())
        return {};
    if (it->second == 0)
        return {KeyLookupOutcome::NoEvent, 0};
    return {KeyLookupOutcome::Key, it->second};
}

const char* KeyTable::NameOf(int n) {
    return n >= 0 && n < kNameCount ? kKeyNames[n] : nullptr;
}
