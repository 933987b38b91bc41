// Every file of the committed corpus goes through its fuzz target as an ordinary test, so
// each build (the sanitizer build included) replays what fuzzing has found so far.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

using TargetFunction = std::string (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* szName;
    const char* szCorpus; // the corpus folder
    TargetFunction pfn;
};

const Target kTargets[] = {
    {"connection", "connection", RunConnectionInput},
    {"server", "connection", RunServerInput}, // the same inputs, through the real server
    {"key_lookup", "key_lookup", RunKeyLookupInput},
    {"protocol", "protocol", RunProtocolInput},
};

struct CorpusFile {
    Target target;
    fs::path path;
};

std::vector<CorpusFile> ListCorpus() {
    std::vector<CorpusFile> v;
    for (const Target& t : kTargets) {
        fs::path dir = fs::path(CORVANEL_FUZZ_CORPUS) / t.szCorpus;
        std::vector<fs::path> vecFiles;
        if (fs::is_directory(dir))
            for (const auto& entry : fs::directory_iterator(dir))
                if (entry.is_regular_file())
                    vecFiles.push_back(entry.path());
        std::sort(vecFiles.begin(), vecFiles.end());
        for (const fs::path& p : vecFiles)
            v.push_back({t, p});
    }
    return v;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void PrintTo(const CorpusFile& f, std::ostream* pOut) {
    *pOut << f.path;
}

class CorpusReplay : public testing::TestWithParam<CorpusFile> {};

TEST_P(CorpusReplay, KeepsEveryInvariant) {
    const CorpusFile& f = GetParam();
    std::string strData = ReadFile(f.path);
    std::string strWhy =
        f.target.pfn(reinterpret_cast<const std::uint8_t*>(strData.data()), strData.size());
    EXPECT_EQ(strWhy, "") << f.path;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusReplay, testing::ValuesIn(ListCorpus()),
                         [](const testing::TestParamInfo<CorpusFile>& info) {
                             std::string strName = std::string(info.param.target.szName) + "_" +
                                                   info.param.path.filename().string();
                             for (char& ch : strName)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return strName;
                         });

TEST(CorpusReplay, EveryTargetHasSeeds) {
    for (const Target& t : kTargets) {
        std::size_t nFiles = 0;
        for (const CorpusFile& f : ListCorpus())
            nFiles += f.target.pfn == t.pfn;
        EXPECT_GT(nFiles, 0u) << t.szName;
    }
}

// The form check is what turns a wrong answer into a failure, so it must reject the ways
// an answer can go wrong.
struct FormCase {
    const char* szTitle;
    std::string strAnswer;
    bool bAskedToClose; // the request said "Connection: close" or spoke HTTP/1.0
    bool bGood;
};

TEST(AnswerForm, AcceptsTheServersFormAndNothingElse) {
    const std::string kHead = "Content-Type: text/html\r\nContent-Length: ";
    const std::string kClose = "Connection: close\r\n";
    const std::string kAllow = "Allow: GET, HEAD\r\n";
    const FormCase kCases[] = {
        {"key answer", "HTTP/1.1 200 OK\r\n" + kHead + "00000019\r\n\r\nButton EXEC pressed", false,
         true},
        {"empty body", "HTTP/1.1 404 Not Found\r\n" + kHead + "00000000\r\n\r\n", false, true},
        {"closing answer",
         "HTTP/1.1 400 Bad Request\r\n" + kHead + "00000011\r\n" + kClose + "\r\nBad request",
         false, true},
        {"413 closes",
         "HTTP/1.1 413 Content Too Large\r\n" + kHead + "00000017\r\n" + kClose +
             "\r\nRequest too large",
         false, true},
        {"405 with Allow",
         "HTTP/1.1 405 Method Not Allowed\r\n" + kHead + "00000002\r\n" + kAllow + kClose +
             "\r\nNo",
         false, true},
        {"405 without Allow",
         "HTTP/1.1 405 Method Not Allowed\r\n" + kHead + "00000002\r\n" + kClose + "\r\nNo", false,
         false},
        {"Allow after the close",
         "HTTP/1.1 405 Method Not Allowed\r\n" + kHead + "00000002\r\n" + kClose + kAllow +
             "\r\nNo",
         false, false},
        {"Allow on a 200", "HTTP/1.1 200 OK\r\n" + kHead + "00000002\r\n" + kAllow + "\r\nOK",
         false, false},
        {"200 closing as asked", "HTTP/1.1 200 OK\r\n" + kHead + "00000002\r\n" + kClose + "\r\nOK",
         true, true},
        {"close asked but missing", "HTTP/1.1 200 OK\r\n" + kHead + "00000002\r\n\r\nOK", true,
         false},
        {"length one short", "HTTP/1.1 200 OK\r\n" + kHead + "00000018\r\n\r\nButton EXEC pressed",
         false, false},
        {"length not 8 digits", "HTTP/1.1 200 OK\r\n" + kHead + "19\r\n\r\nButton EXEC pressed",
         false, false},
        {"placeholder left", "HTTP/1.1 200 OK\r\n" + kHead + "$LENGTH$\r\n\r\nButton EXEC pressed",
         false, false},
        {"close missing after 400",
         "HTTP/1.1 400 Bad Request\r\n" + kHead + "00000011\r\n\r\nBad request", false, false},
        {"close after 200 not asked",
         "HTTP/1.1 200 OK\r\n" + kHead + "00000002\r\n" + kClose + "\r\nOK", false, false},
        {"unknown status", "HTTP/1.1 500 Internal Server Error\r\n" + kHead + "00000000\r\n\r\n",
         false, false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n" + kHead + "00000000\r\n\r\n", false, false},
        {"header not ended", "HTTP/1.1 200 OK\r\n" + kHead + "00000000\r\n", false, false},
        {"extra header", "HTTP/1.1 200 OK\r\nServer: x\r\n" + kHead + "00000000\r\n\r\n", false,
         false},
    };
    for (const FormCase& c : kCases)
        EXPECT_EQ(CheckAnswerForm(c.strAnswer, c.bAskedToClose).empty(), c.bGood)
            << c.szTitle << ": " << CheckAnswerForm(c.strAnswer, c.bAskedToClose);
}

// The CDU's answers: JSON and files, with the lines behind their length.
struct HeadCase {
    const char* szTitle;
    std::string strAnswer;
    AnswerHead head;
    bool bAskedToClose;
    bool bGood;
};

TEST(AnswerForm, ChecksTheTypeAndTheLinesOfTheCdusAnswers) {
    const std::string kNoCache = "Cache-Control: no-cache\r\n";
    const std::string kJson = "Content-Type: application/json\r\nContent-Length: ";
    const std::string kEtag = "ETag: \"abc\"\r\n";
    const std::string kCss = "Content-Type: text/css\r\nContent-Length: ";
    const AnswerHead json{"application/json", kNoCache};
    const AnswerHead css{"text/css", kEtag + kNoCache};
    const HeadCase kCases[] = {
        {"JSON", "HTTP/1.1 200 OK\r\n" + kJson + "00000002\r\n" + kNoCache + "\r\n{}", json, false,
         true},
        {"JSON 400 keeps the connection",
         "HTTP/1.1 400 Bad Request\r\n" + kJson + "00000002\r\n" + kNoCache + "\r\n{}", json, false,
         true},
        {"JSON 409", "HTTP/1.1 409 Conflict\r\n" + kJson + "00000002\r\n" + kNoCache + "\r\n{}",
         json, false, true},
        {"JSON closing as asked",
         "HTTP/1.1 200 OK\r\n" + kJson + "00000002\r\n" + kNoCache + "Connection: close\r\n\r\n{}",
         json, true, true},
        {"JSON as text/html",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 00000002\r\n" + kNoCache +
             "\r\n{}",
         json, false, false},
        {"JSON without no-cache", "HTTP/1.1 200 OK\r\n" + kJson + "00000002\r\n\r\n{}", json, false,
         false},
        {"file", "HTTP/1.1 200 OK\r\n" + kCss + "00000001\r\n" + kEtag + kNoCache + "\r\na", css,
         false, true},
        {"304",
         "HTTP/1.1 304 Not Modified\r\n" + kCss + "00000001\r\n" + kEtag + kNoCache + "\r\na", css,
         false, true},
        {"file without its ETag",
         "HTTP/1.1 200 OK\r\n" + kCss + "00000001\r\n" + kNoCache + "\r\na", css, false, false},
        {"lines in another order",
         "HTTP/1.1 200 OK\r\n" + kCss + "00000001\r\n" + kNoCache + kEtag + "\r\na", css, false,
         false},
    };
    for (const HeadCase& c : kCases)
        EXPECT_EQ(CheckAnswerForm(c.strAnswer, c.bAskedToClose, c.head).empty(), c.bGood)
            << c.szTitle << ": " << CheckAnswerForm(c.strAnswer, c.bAskedToClose, c.head);
}

} // namespace
