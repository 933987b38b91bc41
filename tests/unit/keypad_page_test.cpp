#include "page/keypad_page.h"
#include "server/server_limits.h"
#include "sim/key_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string_view Page() {
    return {KeypadPage, kKeypadPageLength};
}

std::size_t CountOf(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Every name the page's buttons hand to on_pb, in document order.
std::vector<std::string> SentNames() {
    constexpr std::string_view kCall = "on_pb('";
    std::vector<std::string> names;
    const auto page = Page();
    for (auto at = page.find(kCall); at != std::string_view::npos; at = page.find(kCall, at)) {
        at += kCall.size();
        const auto end = page.find("');", at);
        if (end == std::string_view::npos) {
            ADD_FAILURE() << "unterminated on_pb call at byte " << at;
            break;
        }
        names.emplace_back(page.substr(at, end - at));
    }
    return names;
}

} // namespace

TEST(KeypadPage, LengthIsTheTextUpToItsTerminator) {
    EXPECT_EQ(kKeypadPageLength, std::strlen(KeypadPage));
    EXPECT_GT(kKeypadPageLength, 0u);
}

TEST(KeypadPage, FitsTheResponseBehindTheHeaderWithATerminator) {
    constexpr std::size_t kHeaderBytes = 70;
    EXPECT_LE(kHeaderBytes + kKeypadPageLength + 1, kResponseBufferSize);
}

TEST(KeypadPage, IsOneLineOfPrintableAsciiAndTabs) {
    const auto page = Page();
    for (std::size_t i = 0; i < page.size(); ++i) {
        const auto c = static_cast<unsigned char>(page[i]);
        ASSERT_TRUE(c == '\t' || (c >= 0x20 && c <= 0x7e))
            << "byte " << i << " is " << static_cast<int>(c);
    }
    EXPECT_EQ(page.find('\r'), std::string_view::npos);
    EXPECT_EQ(page.find('\n'), std::string_view::npos);
}

TEST(KeypadPage, HoldsNothingTheResponseWouldRewrite) {
    EXPECT_EQ(Page().find('%'), std::string_view::npos);
    EXPECT_EQ(Page().find("$LENGTH$"), std::string_view::npos);
}

TEST(KeypadPage, BeginsWithTheHtmlElementAndEndsWithIt) {
    EXPECT_TRUE(Page().starts_with("<html><head>"));
    EXPECT_TRUE(Page().ends_with("</body></html>"));
}

TEST(KeypadPage, SendsEveryKeyOfTheTableExactlyOnceAndNothingElse) {
    const auto names = SentNames();
    std::set<int> numbers;
    for (const auto& name : names) {
        const int n = KeyTable::GetInstance()->Lookup(name).nKey;
        EXPECT_GE(n, 1) << "the page sends \"" << name << "\", which has no simulator event";
        EXPECT_LE(n, 69) << name;
        EXPECT_TRUE(numbers.insert(n).second)
            << "\"" << name << "\" is sent by more than one button";
    }
    EXPECT_EQ(names.size(), 69u);
    EXPECT_EQ(numbers.size(), 69u);

    for (int n = 1; n <= 69; ++n) {
        const std::string call = std::string("on_pb('") + KeyTable::NameOf(n) + "');";
        EXPECT_EQ(CountOf(Page(), call), 1u) << call;
    }
}

TEST(KeypadPage, NeverSendsStart) {
    EXPECT_EQ(CountOf(Page(), "START"), 0u);
}
