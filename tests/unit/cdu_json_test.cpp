#include "server/cdu_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

// One line as the page expects it when nothing is shown.
std::string BlankLine() {
    return "{\"text\":\"" + std::string(24, ' ') + "\",\"color\":\"" + std::string(24, '0') +
           "\",\"small\":\"" + std::string(24, '0') + "\",\"reverse\":\"" + std::string(24, '0') +
           "\"}";
}

std::string BlankLines(int nCount) {
    std::string str;
    for (int n = 0; n < nCount; ++n)
        str += "," + BlankLine();
    return str;
}

// The simulator and the way to it that most tests give; the fields come out as given.
constexpr std::string_view kSimulator = "FakeSim";
constexpr std::string_view kVia = "network";

// What follows the lines when every light is out and there is nothing to set up.
const std::string kDarkTail = ",\"lights\":{\"exec\":false,\"msg\":false,\"fail\":false,"
                              "\"ofst\":false,\"call\":false},\"setup\":\"\"}";

std::string Json(CduSide side, std::string_view state, std::uint64_t nSeq, const CduScreen* p,
                 std::string_view simulator = kSimulator, std::string_view via = kVia,
                 const CduLights& lights = {}, std::string_view setup = "") {
    std::string str;
    AppendCduJson(str, side, CduLinkText{state, simulator, via, setup}, nSeq, p, lights);
    return str;
}

void Write(CduScreen& s, int nColumn, int nRow, std::u32string_view text,
           CduColor eColor = CduColor::White, bool bSmall = false, bool bReverse = false) {
    for (char32_t ch : text) {
        CduCell& cell = s.Cell(nColumn++, nRow);
        cell.chSymbol = ch;
        cell.eColor = eColor;
        cell.bSmall = bSmall;
        cell.bReverse = bReverse;
    }
}

TEST(CduJson, WritesASmallScreenExactly) {
    CduScreen s;
    s.bPowered = true;
    Write(s, 0, 0, U"ACT RTE 1", CduColor::Cyan);
    Write(s, 22, 0, U"1/", CduColor::White, true);
    s.Cell(0, 13).chSymbol = U'[';
    s.Cell(0, 13).bReverse = true;
    s.Cell(23, 13).chSymbol = U']';
    s.Cell(23, 13).eColor = CduColor::Red;
    s.Cell(23, 13).bDimmed = true; // not sent

    std::string strExpected = "{\"side\":\"L\",\"link\":\"connected\",\"simulator\":\"FakeSim\","
                              "\"via\":\"network\",\"powered\":true,\"seq\":17,"
                              "\"lines\":["
                              "{\"text\":\"ACT RTE 1             1/\","
                              "\"color\":\"111111111000000000000000\","
                              "\"small\":\"000000000000000000000011\","
                              "\"reverse\":\"000000000000000000000000\"}" +
                              BlankLines(12) +
                              ",{\"text\":\"[                      ]\","
                              "\"color\":\"000000000000000000000005\","
                              "\"small\":\"000000000000000000000000\","
                              "\"reverse\":\"100000000000000000000000\"}"
                              "]" +
                              kDarkTail;
    EXPECT_EQ(Json(CduSide::Left, "connected", 17, &s), strExpected);
}

TEST(CduJson, EveryColourIsItsDigit) {
    CduScreen s;
    s.bPowered = true;
    const CduColor kColors[] = {CduColor::White,   CduColor::Cyan,  CduColor::Green,
                                CduColor::Magenta, CduColor::Amber, CduColor::Red};
    for (int n = 0; n < 6; ++n)
        s.Cell(n, 4).eColor = kColors[n];
    std::string str = Json(CduSide::Left, "connected", 1, &s);
    EXPECT_NE(str.find("\"color\":\"012345000000000000000000\""), std::string::npos) << str;
}

TEST(CduJson, SideLinkSimulatorViaAndSeqAreWrittenAsGiven) {
    const struct {
        const char* szTitle;
        CduSide side;
        const char* szLink;
        const char* szSimulator;
        const char* szVia;
        std::uint64_t nSeq;
        const char* szHead;
    } kCases[] = {
        {"left, zero", CduSide::Left, "no-screen", "FakeSim", "network", 0,
         "{\"side\":\"L\",\"link\":\"no-screen\",\"simulator\":\"FakeSim\",\"via\":\"network\","
         "\"powered\":false,\"seq\":0,\"lines\":["},
        {"right, no session", CduSide::Right, "not-running", "", "library", 42,
         "{\"side\":\"R\",\"link\":\"not-running\",\"simulator\":\"\",\"via\":\"library\","
         "\"powered\":false,\"seq\":42,\"lines\":["},
        {"largest seq", CduSide::Left, "no-library", "", "", UINT64_MAX,
         "{\"side\":\"L\",\"link\":\"no-library\",\"simulator\":\"\",\"via\":\"\","
         "\"powered\":false,\"seq\":18446744073709551615,\"lines\":["},
        {"link escaped", CduSide::Left, "a\"b\\c\nd\x01\x1f", "", "stand-in", 5,
         "{\"side\":\"L\",\"link\":\"a\\\"b\\\\c\\u000ad\\u0001\\u001f\",\"simulator\":\"\","
         "\"via\":\"stand-in\",\"powered\":false,\"seq\":5,\"lines\":["},
        {"simulator and via escaped", CduSide::Right, "connected", "Sim \"X\"\\\t2024", "a\"\n", 7,
         "{\"side\":\"R\",\"link\":\"connected\",\"simulator\":\"Sim \\\"X\\\"\\\\\\u00092024\","
         "\"via\":\"a\\\"\\u000a\",\"powered\":false,\"seq\":7,\"lines\":["},
        {"UTF-8 kept", CduSide::Left, "\xC3\xA9t\xC3\xA9", "Simulateur \xC3\xA9t\xC3\xA9",
         "network", 5,
         "{\"side\":\"L\",\"link\":\"\xC3\xA9t\xC3\xA9\",\"simulator\":\"Simulateur "
         "\xC3\xA9t\xC3\xA9\",\"via\":\"network\",\"powered\":false,\"seq\":5,\"lines\":["},
    };
    for (const auto& c : kCases) {
        std::string str = Json(c.side, c.szLink, c.nSeq, nullptr, c.szSimulator, c.szVia);
        EXPECT_EQ(str.substr(0, std::string(c.szHead).size()), c.szHead) << c.szTitle;
    }
}

TEST(CduJson, EachLightAndTheSetupAreWrittenUnderTheirOwnNames) {
    const struct {
        const char* szTitle;
        CduLights lights;
        const char* szSetup;
        const char* szTail;
    } kCases[] = {
        {"EXEC alone",
         {.bExec = true},
         "",
         ",\"lights\":{\"exec\":true,\"msg\":false,\"fail\":false,\"ofst\":false,"
         "\"call\":false},\"setup\":\"\"}"},
        {"MSG alone",
         {.bMsg = true},
         "",
         ",\"lights\":{\"exec\":false,\"msg\":true,\"fail\":false,\"ofst\":false,"
         "\"call\":false},\"setup\":\"\"}"},
        {"FAIL alone",
         {.bFail = true},
         "",
         ",\"lights\":{\"exec\":false,\"msg\":false,\"fail\":true,\"ofst\":false,"
         "\"call\":false},\"setup\":\"\"}"},
        {"OFST alone",
         {.bOfst = true},
         "",
         ",\"lights\":{\"exec\":false,\"msg\":false,\"fail\":false,\"ofst\":true,"
         "\"call\":false},\"setup\":\"\"}"},
        {"CALL alone",
         {.bCall = true},
         "",
         ",\"lights\":{\"exec\":false,\"msg\":false,\"fail\":false,\"ofst\":false,"
         "\"call\":true},\"setup\":\"\"}"},
        {"all lit",
         {true, true, true, true, true},
         "",
         ",\"lights\":{\"exec\":true,\"msg\":true,\"fail\":true,\"ofst\":true,"
         "\"call\":true},\"setup\":\"\"}"},
        {"setup lines, escaped",
         {},
         "In \"A.ini\":\n[SDK]\nX=1\\y",
         ",\"lights\":{\"exec\":false,\"msg\":false,\"fail\":false,\"ofst\":false,"
         "\"call\":false},\"setup\":\"In \\\"A.ini\\\":\\u000a[SDK]\\u000aX=1\\\\y\"}"},
    };
    CduScreen s;
    s.bPowered = true;
    for (const auto& c : kCases) {
        // Lights are written whether or not a screen is shown.
        for (const CduScreen* p :
             {static_cast<const CduScreen*>(&s), static_cast<const CduScreen*>(nullptr)}) {
            std::string str =
                Json(CduSide::Right, "no-screen", 4, p, kSimulator, kVia, c.lights, c.szSetup);
            std::string strTail = c.szTail;
            ASSERT_GT(str.size(), strTail.size()) << c.szTitle;
            EXPECT_EQ(str.substr(str.size() - strTail.size()), strTail) << c.szTitle;
            EXPECT_EQ(str.substr(str.size() - strTail.size() - 2, 2), "}]") << c.szTitle;
        }
    }
}

TEST(CduJson, QuotesAndBackslashesInTheTextAreEscaped) {
    CduScreen s;
    s.bPowered = true;
    Write(s, 0, 2, U"\"A\\B\"", CduColor::Green);
    std::string str = Json(CduSide::Left, "connected", 3, &s);
    std::string strLine = "{\"text\":\"\\\"A\\\\B\\\"" + std::string(19, ' ') +
                          "\",\"color\":\"222220000000000000000000\",\"small\":\"" +
                          std::string(24, '0') + "\",\"reverse\":\"" + std::string(24, '0') + "\"}";
    EXPECT_NE(str.find("," + strLine + ","), std::string::npos) << str;
}

TEST(CduJson, SpecialSymbolsAreUtf8) {
    const struct {
        const char* szTitle;
        char32_t ch;
        const char* szUtf8;
    } kCases[] = {
        {"left arrow", U'\u2190', "\xE2\x86\x90"}, {"right arrow", U'\u2192', "\xE2\x86\x92"},
        {"up arrow", U'\u2191', "\xE2\x86\x91"},   {"down arrow", U'\u2193', "\xE2\x86\x93"},
        {"box", U'\u2610', "\xE2\x98\x90"},        {"degree", U'\u00B0', "\xC2\xB0"},
    };
    for (const auto& c : kCases) {
        CduScreen s;
        s.bPowered = true;
        s.Cell(0, 0).chSymbol = c.ch;
        s.Cell(23, 0).chSymbol = c.ch;
        std::string str = Json(CduSide::Left, "connected", 1, &s);
        std::string strText =
            std::string("{\"text\":\"") + c.szUtf8 + std::string(22, ' ') + c.szUtf8 + "\",";
        EXPECT_NE(str.find(strText), std::string::npos) << c.szTitle;
    }
}

TEST(CduJson, OddCodePointsStayValidJson) {
    const struct {
        const char* szTitle;
        char32_t ch;
        std::string strOut;
    } kCases[] = {
        {"nul", 0, "\\u0000"},
        {"tab", U'\t', "\\u0009"},
        {"unit separator", 0x1F, "\\u001f"},
        {"delete passes", 0x7F, "\x7F"},
        {"last two-byte", 0x7FF, "\xDF\xBF"},
        {"first three-byte", 0x800, "\xE0\xA0\x80"},
        {"surrogate", 0xD800, "\xEF\xBF\xBD"},
        {"four-byte", 0x1F600, "\xF0\x9F\x98\x80"},
        {"past Unicode", 0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : kCases) {
        std::string str = "x";
        AppendJsonChar(str, c.ch);
        EXPECT_EQ(str, "x" + c.strOut) << c.szTitle;
    }
}

TEST(CduJson, WithoutAPoweredScreenEveryLineIsBlank) {
    std::string strBlank = "{\"side\":\"L\",\"link\":\"no-screen\",\"simulator\":\"FakeSim\","
                           "\"via\":\"network\",\"powered\":false,\"seq\":9,"
                           "\"lines\":[" +
                           BlankLine() + BlankLines(13) + "]" + kDarkTail;
    EXPECT_EQ(Json(CduSide::Left, "no-screen", 9, nullptr), strBlank);

    CduScreen s; // content, but switched off
    Write(s, 0, 0, U"\"INIT\"", CduColor::Amber, true, true);
    EXPECT_EQ(Json(CduSide::Left, "no-screen", 9, &s), strBlank);
}

TEST(CduJson, AppendsBehindWhatIsThereAndReusesTheString) {
    CduScreen s;
    s.bPowered = true;
    Write(s, 3, 7, U"\u2190\u2192 \u2610\u00B0", CduColor::Magenta, true, false);
    std::string strAlone = Json(CduSide::Right, "connected", 1234, &s);

    std::string str = "data: ";
    AppendCduJson(str, CduSide::Right, {"connected", kSimulator, kVia, ""}, 1234, &s, {});
    EXPECT_EQ(str, "data: " + strAlone);

    // Once grown, the string holds later events without moving.
    const char* pBefore = str.data();
    for (int n = 0; n < 5; ++n) {
        str.clear();
        AppendCduJson(str, CduSide::Right, {"connected", kSimulator, kVia, ""}, 1234, &s, {});
        EXPECT_EQ(str, strAlone);
        EXPECT_EQ(str.data(), pBefore);
    }
}

// Bytes of one symbol as JSON text, from the UTF-8 rules rather than the code under test.
std::size_t JsonBytes(char32_t ch) {
    if (ch == U'"' || ch == U'\\')
        return 2;
    if (ch < 0x80)
        return 1;
    if (ch < 0x800)
        return 2;
    return 3;
}

TEST(CduJson, RandomScreensKeepFourteenLinesOfTwentyFourCells) {
    const char32_t kSpecials[] = {U'\u2190', U'\u2192', U'\u2191', U'\u2193', U'\u2610', U'\u00B0'};
    std::mt19937 rng(20240611);
    std::string str;
    for (int nScreen = 0; nScreen < 300; ++nScreen) {
        CduScreen s;
        s.bPowered = true;
        std::size_t nTextBytes = 0;
        std::size_t arrRowBytes[14] = {};
        for (std::size_t i = 0; i < s.arrCells.size(); ++i) {
            CduCell& cell = s.arrCells[i];
            unsigned n = rng();
            cell.chSymbol = (n % 5 == 0) ? kSpecials[(n / 5) % 6] : 0x20 + (n / 7) % 95;
            cell.eColor = static_cast<CduColor>((n / 701) % 6);
            cell.bSmall = (n >> 20) & 1;
            cell.bReverse = (n >> 21) & 1;
            cell.bDimmed = (n >> 22) & 1;
            nTextBytes += JsonBytes(cell.chSymbol);
            arrRowBytes[i / 24] += JsonBytes(cell.chSymbol);
        }
        str.clear();
        AppendCduJson(str, CduSide::Left, {"connected", kSimulator, kVia, ""}, nScreen, &s, {});

        std::string strHead = "{\"side\":\"L\",\"link\":\"connected\",\"simulator\":\"FakeSim\","
                              "\"via\":\"network\",\"powered\":true,\"seq\":" +
                              std::to_string(nScreen) + ",\"lines\":[";
        // Per line: {"text":"",  "color":"",  "small":"",  "reverse":"" } plus 3 x 24 digits,
        // a comma between lines, "]" and the lights at the end.
        std::size_t nLineFrame = std::string("{\"text\":\"\",\"color\":\"\",\"small\":\"\","
                                             "\"reverse\":\"\"}")
                                     .size();
        std::size_t nExpected =
            strHead.size() + 14 * (nLineFrame + 3 * 24) + 13 + 1 + kDarkTail.size() + nTextBytes;
        ASSERT_EQ(str.size(), nExpected) << "screen " << nScreen;
        ASSERT_EQ(str.compare(0, strHead.size(), strHead), 0) << "screen " << nScreen;

        // Walk the lines: the digits of each row match its cells.
        std::size_t nAt = strHead.size();
        for (int r = 0; r < 14; ++r) {
            ASSERT_EQ(str.compare(nAt, 9, "{\"text\":\""), 0)
                << "screen " << nScreen << " row " << r;
            nAt += 9 + arrRowBytes[r];
            ASSERT_EQ(str.compare(nAt, 11, "\",\"color\":\""), 0)
                << "screen " << nScreen << " row " << r;
            nAt += 11;
            std::string strColor, strSmall, strReverse;
            for (int c = 0; c < 24; ++c) {
                strColor += static_cast<char>('0' + static_cast<int>(s.Cell(c, r).eColor));
                strSmall += s.Cell(c, r).bSmall ? '1' : '0';
                strReverse += s.Cell(c, r).bReverse ? '1' : '0';
            }
            std::string strTail = strColor + "\",\"small\":\"" + strSmall + "\",\"reverse\":\"" +
                                  strReverse + (r < 13 ? "\"}," : "\"}]" + kDarkTail);
            ASSERT_EQ(str.compare(nAt, strTail.size(), strTail), 0)
                << "screen " << nScreen << " row " << r;
            nAt += strTail.size();
        }
        ASSERT_EQ(nAt, str.size()) << "screen " << nScreen;
    }
}

} // namespace
