// Text as the program keeps it (UTF-8 by RFC 3629) and as its messages echo outside text.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text_limits.h"

namespace {

TEST(Text, Utf8IsCheckedByRfc3629) {
    const struct {
        const char* szTitle;
        std::string str;
        bool bUtf8;
    } kCases[] = {
        {"empty", "", true},
        {"ASCII with a control character", "Sim\x01", true},
        {"U+0080, the lowest of two bytes", "\xC2\x80", true},
        {"U+07FF, the highest of two bytes", "\xDF\xBF", true},
        {"U+0800, the lowest of three bytes", "\xE0\xA0\x80", true},
        {"U+D7FF, just below the surrogates", "\xED\x9F\xBF", true},
        {"U+E000, just above them", "\xEE\x80\x80", true},
        {"U+FFFF", "\xEF\xBF\xBF", true},
        {"U+10000, the lowest of four bytes", "\xF0\x90\x80\x80", true},
        {"U+10FFFF, the highest there is", "\xF4\x8F\xBF\xBF", true},
        {"the registered sign", "Prepar3D\xC2\xAE", true},
        {"'/' in two bytes (overlong)", "\xC0\xAF", false},
        {"U+007F in two bytes (overlong)", "\xC1\xBF", false},
        {"U+07FF in three bytes (overlong)", "\xE0\x9F\xBF", false},
        {"U+FFFF in four bytes (overlong)", "\xF0\x8F\xBF\xBF", false},
        {"U+0000 in two bytes (overlong)", std::string("\xC0\x80", 2), false},
        {"U+D800, a surrogate", "\xED\xA0\x80", false},
        {"U+DFFF, a surrogate", "\xED\xBF\xBF", false},
        {"a surrogate pair written as two", "\xED\xA0\xBD\xED\xB8\x80", false},
        {"U+110000, past the last", "\xF4\x90\x80\x80", false},
        {"a lead byte F5", "\xF5\x80\x80\x80", false},
        {"a byte FF", "\xFF", false},
        {"a sequence cut short at the end", "Sim\xE2\x82", false},
        {"a sequence cut short by ASCII", "\xE2\x82 ", false},
        {"a continuation byte alone", "\x80", false},
        {"Windows-1252's registered sign", "Prepar3D\xAE", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(IsUtf8(c.str), c.bUtf8) << c.szTitle;
}

TEST(Text, EveryCodePointIsWrittenInItsShortestFormAndTheRestAsReplacement) {
    const struct {
        char32_t ch;
        std::string strUtf8;
    } kCases[] = {
        {U'A', "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xAE, "\xC2\xAE"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : kCases) {
        std::string str = "x";
        AppendUtf8(str, c.ch);
        EXPECT_EQ(str, "x" + c.strUtf8) << std::hex << static_cast<unsigned long>(c.ch);
        EXPECT_TRUE(IsUtf8(str));
    }
    std::string str(1, '\0');
    AppendUtf8(str, 0);
    EXPECT_EQ(str, std::string(2, '\0'));
}

TEST(Text, OutsideTextIsEchoedWithItsControlsEscapedAndCut) {
    const std::string k76(76, 'a');
    const struct {
        const char* szTitle;
        std::string str;
        std::string strShown;
    } kCases[] = {
        {"plain", "192.168.1.20:500", "192.168.1.20:500"},
        {"UTF-8 kept", "Prepar3D\xC2\xAE \xE2\x82\xAC", "Prepar3D\xC2\xAE \xE2\x82\xAC"},
        {"a terminal's escape", "Sim\x1B[2J", "Sim\\x1B[2J"},
        {"a bell, a tab, a line feed", "a\x07\t\n", "a\\x07\\x09\\x0A"},
        {"a zero", std::string("a\0b", 3), "a\\x00b"},
        {"DEL", "a\x7F", "a\\x7F"},
        {"C1's CSI, in UTF-8",
         "a\xC2\x9B"
         "2J",
         "a\\xC2\\x9B2J"},
        {"a byte that is not UTF-8", "Prepar3D\xAE", "Prepar3D\\xAE"},
        {"an overlong '/'", "a\xC0\xAF", "a\\xC0\\xAF"},
        {"80 characters: whole", std::string(80, 'b'), std::string(80, 'b')},
        {"81 characters: cut", std::string(81, 'b'), std::string(77, 'b') + "..."},
        {"80 characters of UTF-8: whole",
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 80; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
        {"an escape that would cross the cut is left out whole", k76 + "\x1B" + "cc", k76 + "..."},
        {"an escape that ends at the cut stays", std::string(73, 'a') + "\x1B" + "cccc",
         std::string(73, 'a') + "\\x1B..."},
    };
    for (const auto& c : kCases) {
        std::string strShown = ShownText(c.str);
        EXPECT_EQ(strShown, c.strShown) << c.szTitle;
        EXPECT_TRUE(IsUtf8(strShown)) << c.szTitle;
    }
    // However long and whatever it holds, the echo stays within its bound.
    std::string strLong;
    for (int i = 0; i < 1000; ++i)
        strLong += i % 3 == 0 ? "\x1B" : i % 3 == 1 ? "\xC3\xA9" : "\xFF";
    std::string strShown = ShownText(strLong);
    std::size_t nChars = 0;
    for (char ch : strShown)
        nChars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    EXPECT_LE(nChars, kShownTextChars);
    EXPECT_TRUE(strShown.ends_with("..."));
}

} // namespace
