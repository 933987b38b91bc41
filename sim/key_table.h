// The table of key names and key numbers: "START" is 0, "L1".."CLR" are 1..69.
#pragma once

#include <string_view>
#include <unordered_map>

enum class KeyLookupOutcome {
    Key,     // a key with a simulator event: nKey is 1..69
    NoEvent, // "START": in the table, but it has no simulator event
    Unknown, // not a key name
};

struct KeyLookup {
    KeyLookupOutcome outcome = KeyLookupOutcome::Unknown;
    int nKey = 0; // Key: the key number; otherwise 0
};

class KeyTable {
public:
    // The single table, built on first use; never destroyed.
    static KeyTable* GetInstance();

    // Exact, case-sensitive match of the whole name.
    KeyLookup Lookup(std::string_view name) const;

    // Number of entries (70 once built).
    std::size_t Size() const { return m_mapKeys.size(); }

    // The name of key number n, or nullptr when n is outside 0..69.
    static const char* NameOf(int n);

private:
    KeyTable();
    // Views of the names built into the program (they live as long as it does).
    std::unordered_map<std::string_view, int> m_mapKeys;
};
