#include "app/key_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring Append(std::vector<std::wstring> vecNames) {
    std::wstring strLog;
    for (const auto& strName : vecNames)
        KeyLogAppend(strLog, strName);
    return strLog;
}

std::vector<std::wstring> Repeat(const std::wstring& strName, int n) {
    return std::vector<std::wstring>(static_cast<std::size_t>(n), strName);
}

struct LogCase {
    const char* szTitle;
    std::vector<std::wstring> vecNames;
    std::wstring strExpected;
};

TEST(KeyLog, TrimsTwentyFiveUnitsOnceItHasGrownPastThirtyFive) {
    const std::vector<std::wstring> vecDigits = {L"1", L"2", L"3", L"4", L"5", L"6", L"7",
                                                 L"8", L"9", L"0", L"1", L"2", L"3", L"4",
                                                 L"5", L"6", L"7", L"8", L"9"};
    const LogCase kCases[] = {
        {"first key", {L"EXEC"}, L"EXEC "},
        {"seven keys make 35", Repeat(L"EXEC", 7), L"EXEC EXEC EXEC EXEC EXEC EXEC EXEC "},
        {"35 stays whole for the eighth", Repeat(L"EXEC", 8),
         L"EXEC EXEC EXEC EXEC EXEC EXEC EXEC EXEC "},
        {"the ninth cuts first", Repeat(L"EXEC", 9), L"EXEC EXEC EXEC EXEC "},
        {"the cut falls inside an entry", vecDigits, L" 4 5 6 7 8 9 "},
    };
    for (const LogCase& c : kCases)
        EXPECT_EQ(Append(c.vecNames), c.strExpected) << c.szTitle;
    EXPECT_EQ(Append(Repeat(L"EXEC", 7)).size(), 35u);
    EXPECT_EQ(Append(Repeat(L"EXEC", 8)).size(), 40u);
    EXPECT_EQ(Append(Repeat(L"EXEC", 9)).size(), 20u);
    EXPECT_EQ(Append(vecDigits).size(), 13u);
}

TEST(KeyLog, LongNamesGrowItOnlyUpToTheBound) {
    std::wstring strLog(36, L'x');
    KeyLogAppend(strLog, std::wstring(30, L'N'));
    EXPECT_EQ(strLog.size(), 42u);

    const std::wstring strLong(64, L'Q');
    std::wstring strBounded;
    for (int i = 0; i < 50; ++i) {
        KeyLogAppend(strBounded, strLong);
        ASSERT_LE(strBounded.size(), kKeyLogMaxLength) << "after " << i + 1 << " names";
    }
    EXPECT_EQ(strBounded.size(), kKeyLogMaxLength);
    // What is kept is the newest end of the log.
    EXPECT_EQ(strBounded.substr(strBounded.size() - 65), strLong + L" ");

    std::wstring strHuge;
    KeyLogAppend(strHuge, std::wstring(1000, L'Z'));
    EXPECT_EQ(strHuge.size(), kKeyLogMaxLength);
    EXPECT_EQ(strHuge.back(), L' ');
}

} // namespace
