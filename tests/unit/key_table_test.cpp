#include "sim/key_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct LookupCase {
    const char* szTitle;
    std::string strName;
    KeyLookupOutcome eOutcome;
    int nExpected;
};

constexpr KeyLookupOutcome kKey = KeyLookupOutcome::Key;
constexpr KeyLookupOutcome kUnknown = KeyLookupOutcome::Unknown;

const LookupCase kLookupCases[] = {
    {"EXEC", "EXEC", kKey, 23},
    {"CLR last", "CLR", kKey, 69},
    {"L1 first", "L1", kKey, 1},
    {"letter L", "L", kKey, 51},
    {"letter C", "C", kKey, 42},
    {"point", ".", kKey, 37},
    {"zero after the point", "0", kKey, 38},
    {"PREV_PAGE", "PREV_PAGE", kKey, 26},
    {"lower case", "exec", kUnknown, 0},
    {"trailing blank", "EXEC ", kUnknown, 0},
    {"no such line key", "L7", kUnknown, 0},
    {"empty", "", kUnknown, 0},
    {"START has no event", "START", KeyLookupOutcome::NoEvent, 0},
    {"prefix of a name", "EXE", kUnknown, 0},
    {"percent-escaped", "%45XEC", kUnknown, 0},
    {"embedded NUL", std::string("EXEC\0", 5), kUnknown, 0},
};

TEST(KeyTable, LooksUpWholeNamesExactly) {
    const KeyTable* pTable = KeyTable::GetInstance();
    for (const LookupCase& c : kLookupCases) {
        KeyLookup key = pTable->Lookup(c.strName);
        EXPECT_EQ(key.outcome, c.eOutcome) << c.szTitle;
        EXPECT_EQ(key.nKey, c.nExpected) << c.szTitle;
    }
}

TEST(KeyTable, GivesTheSixtyNineKeysDistinctNumbersOneToSixtyNine) {
    const KeyTable* pTable = KeyTable::GetInstance();
    std::set<int> setNumbers;
    for (int n = 1; n <= 69; ++n) {
        const char* szName = KeyTable::NameOf(n);
        ASSERT_NE(szName, nullptr) << n;
        KeyLookup key = pTable->Lookup(szName);
        EXPECT_EQ(key.outcome, kKey) << szName;
        EXPECT_EQ(key.nKey, n) << szName;
        setNumbers.insert(key.nKey);
    }
    EXPECT_EQ(setNumbers.size(), 69u);
    EXPECT_EQ(*setNumbers.begin(), 1);
    EXPECT_EQ(*setNumbers.rbegin(), 69);
    EXPECT_STREQ(KeyTable::NameOf(0), "START");
    EXPECT_EQ(KeyTable::NameOf(70), nullptr);
    EXPECT_EQ(KeyTable::NameOf(-1), nullptr);
}

TEST(KeyTable, MissesLeaveTheTableAsItWas) {
    KeyTable* pTable = KeyTable::GetInstance();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(pTable->Lookup("NOT_A_KEY" + std::to_string(i)).outcome, kUnknown);
    EXPECT_EQ(pTable->Lookup("NOT_A_KEY7").outcome, kUnknown);
    EXPECT_EQ(pTable->Size(), 70u);
    EXPECT_EQ(KeyTable::GetInstance(), pTable);
}

} // namespace
