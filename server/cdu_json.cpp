#include "server/cdu_json.h"

#include <charconv>

#include "platform/text.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendControl(std::string& strOut, unsigned nByte) {
    strOut.append("\\u00");
    strOut.push_back(kHexDigits[(nByte >> 4) & 0xF]);
    strOut.push_back(kHexDigits[nByte & 0xF]);
}

void AppendCellDigits(std::string& strOut, const CduScreen* pScreen, int nRow,
                      char (*pfnDigit)(const CduCell&)) {
    for (int nColumn = 0; nColumn < kCduColumns; ++nColumn)
        strOut.push_back(pScreen ? pfnDigit(pScreen->Cell(nColumn, nRow)) : '0');
}

char ColorDigit(const CduCell& cell) {
    auto n = static_cast<unsigned>(cell.eColor);
    // A screen built by hand may carry any value; the page only knows 0..5.
    return n < kCduColorCount ? static_cast<char>('0' + n) : '0';
}
char SmallDigit(const CduCell& cell) {
    return cell.bSmall ? '1' : '0';
}
char ReverseDigit(const CduCell& cell) {
    return cell.bReverse ? '1' : '0';
}

} // namespace

void AppendJsonChar(std::string& strOut, char32_t ch) {
    if (ch == U'"' || ch == U'\\') {
        strOut.push_back('\\');
        strOut.push_back(static_cast<char>(ch));
    } else if (ch < 0x20) {
        AppendControl(strOut, static_cast<unsigned>(ch));
    } else {
        AppendUtf8(strOut, ch);
    }
}

void AppendJsonString(std::string& strOut, std::string_view text) {
    strOut.push_back('"');
    for (char c : text) {
        auto nByte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            strOut.push_back('\\');
            strOut.push_back(c);
        } else if (nByte < 0x20) {
            AppendControl(strOut, nByte);
        } else {
            strOut.push_back(c);
        }
    }
    strOut.push_back('"');
}

void AppendCduJson(std::string& strOut, CduSide side, const CduLinkText& link, std::uint64_t nSeq,
                   const CduScreen* pScreen, const CduLights& lights) {
    if (pScreen != nullptr && !pScreen->bPowered)
        pScreen = nullptr;

    strOut.append(side == CduSide::Right ? "{\"side\":\"R\",\"link\":"
                                         : "{\"side\":\"L\",\"link\":");
    AppendJsonString(strOut, link.state);
    strOut.append(",\"simulator\":");
    AppendJsonString(strOut, link.simulator);
    strOut.append(",\"via\":");
    AppendJsonString(strOut, link.via);
    strOut.append(pScreen ? ",\"powered\":true,\"seq\":" : ",\"powered\":false,\"seq\":");
    char szSeq[24];
    auto [pEnd, ec] = std::to_chars(szSeq, szSeq + sizeof szSeq, nSeq);
    (void)ec; // 20 digits always fit
    strOut.append(szSeq, pEnd);
    strOut.append(",\"lines\":[");
    for (int nRow = 0; nRow < kCduRows; ++nRow) {
        if (nRow > 0)
            strOut.push_back(',');
        strOut.append("{\"text\":\"");
        for (int nColumn = 0; nColumn < kCduColumns; ++nColumn)
            AppendJsonChar(strOut, pScreen ? pScreen->Cell(nColumn, nRow).chSymbol : U' ');
        strOut.append("\",\"color\":\"");
        AppendCellDigits(strOut, pScreen, nRow, ColorDigit);
        strOut.append("\",\"small\":\"");
        AppendCellDigits(strOut, pScreen, nRow, SmallDigit);
        strOut.append("\",\"reverse\":\"");
        AppendCellDigits(strOut, pScreen, nRow, ReverseDigit);
        strOut.append("\"}");
    }
    auto Light = [&strOut](const char* szName, bool bLit) {
        strOut.append(szName);
        strOut.append(bLit ? "true" : "false");
    };
    Light("],\"lights\":{\"exec\":", lights.bExec);
    Light(",\"msg\":", lights.bMsg);
    Light(",\"fail\":", lights.bFail);
    Light(",\"ofst\":", lights.bOfst);
    Light(",\"call\":", lights.bCall);
    strOut.append("},\"setup\":");
    AppendJsonString(strOut, link.setup);
    strOut.push_back('}');
}
