#include "platform/text.h"

#include <vector>

#include "platform/text_limits.h"

namespace {

// The UTF-8 sequence at s[nAt]: its code point in *pch and its length; 0 when the bytes there
// are not a sequence RFC 3629 allows.
std::size_t SequenceAt(std::string_view s, std::size_t nAt, char32_t* pch) {
    auto Byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned b = Byte(nAt);
    if (b < 0x80) {
        *pch = b;
        return 1;
    }
    // The lead byte gives the length and the lowest value the sequence may carry (anything
    // lower has a shorter form); C0, C1 and F5..FF lead nothing.
    std::size_t nLength = 0;
    char32_t chLowest = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        nLength = 2;
        chLowest = 0x80;
        b &= 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        nLength = 3;
        chLowest = 0x800;
        b &= 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        nLength = 4;
        chLowest = 0x10000;
        b &= 0x07;
    } else {
        return 0;
    }
    if (s.size() - nAt < nLength)
        return 0;
    char32_t ch = b;
    for (std::size_t k = 1; k < nLength; ++k) {
        unsigned c = Byte(nAt + k);
        if ((c & 0xC0) != 0x80)
            return 0;
        ch = ch << 6 | (c & 0x3F);
    }
    if (ch < chLowest || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
        return 0;
    *pch = ch;
    return nLength;
}

bool IsControl(char32_t ch) {
    return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendEscape(std::string& str, unsigned char b) {
    str += "\\x";
    str += kHexDigits[b >> 4];
    str += kHexDigits[b & 0xF];
}

} // namespace

void AppendUtf8(std::string& str, char32_t ch) {
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
        ch = 0xFFFD;
    if (ch < 0x80) {
        str.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        str.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        str.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        str.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        str.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        str.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        str.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        str.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        str.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        str.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

bool IsUtf8(std::string_view s) {
    char32_t ch = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = SequenceAt(s, i, &ch);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string ShownText(std::string_view s) {
    // Each character as it is shown, with the width it shows in, so that a cut never splits
    // one.
    struct Shown {
        std::string str;
        std::size_t nWidth;
    };
    std::vector<Shown> vecShown;
    std::size_t nWidth = 0;
    char32_t ch = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = SequenceAt(s, i, &ch);
        Shown shown;
        if (n == 0 || IsControl(ch)) {
            n = n == 0 ? 1 : n;
            for (std::size_t k = 0; k < n; ++k)
                AppendEscape(shown.str, static_cast<unsigned char>(s[i + k]));
            shown.nWidth = shown.str.size();
        } else {
            shown.str.assign(s.substr(i, n));
            shown.nWidth = 1;
        }
        nWidth += shown.nWidth;
        vecShown.push_back(std::move(shown));
        i += n;
    }
    constexpr std::string_view kCut = "...";
    const bool bCut = nWidth > kShownTextChars;
    std::size_t nRoom = bCut ? kShownTextChars - kCut.size() : nWidth;
    std::string str;
    for (const Shown& shown : vecShown) {
        if (shown.nWidth > nRoom)
            break;
        nRoom -= shown.nWidth;
        str += shown.str;
    }
    if (bCut)
        str += kCut;
    return str;
}
