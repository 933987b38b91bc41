#include "sim/key_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct LookupCase {
    const char* szTitle;
    std::string strName;
    int nExpected;
};

const LookupCase kLookupCases[] = {
    {"EXEC", "EXEC", 23},
    {"CLR last", "CLR", 69},
    {"L1 first", "L1", 1},
    {"letter L", "L", 51},
    {"letter C", "C", 42},
    {"point", ".", 37},
    {"zero after the point", "0", 38},
    {"PREV_PAGE", "PREV_PAGE", 26},
    {"lower case", "exec", 0},
    {"trailing blank", "EXEC ", 0},
    {"no such line key", "L7", 0},
    {"empty", "", 0},
    {"START has no event", "START", 0},
    {"prefix of a name", "EXE", 0},
    {"percent-escaped", "%45XEC", 0},
    {"embedded NUL", std::string("EXEC\0", 5), 0},
};

TEST(KeyTable, LooksUpWholeNamesExactly) {
    const KeyTable* pTable = KeyTable::GetInstance();
    for (const LookupCase& c : kLookupCases)
        EXPECT_EQ(pTable->Lookup(c.strName), c.nExpected) << c.szTitle;
}

TEST(KeyTable, GivesTheSixtyNineKeysDistinctNumbersOneToSixtyNine) {
    const KeyTable* pTable = KeyTable::GetInstance();
    std::set<int> setNumbers;
    for (int n = 1; n <= 69; ++n) {
        const char* szName = KeyTable::NameOf(n);
        ASSERT_NE(szName, nullptr) << n;
        EXPECT_EQ(pTable->Lookup(szName), n) << szName;
        setNumbers.insert(pTable->Lookup(szName));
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
        EXPECT_EQ(pTable->Lookup("NOT_A_KEY" + std::to_string(i)), 0);
    EXPECT_EQ(pTable->Lookup("NOT_A_KEY7"), 0);
    EXPECT_EQ(pTable->Size(), 70u);
    EXPECT_EQ(KeyTable::GetInstance(), pTable);
}

} // namespace
