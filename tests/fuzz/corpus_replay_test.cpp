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
    bool bGood;
};

TEST(AnswerForm, AcceptsTheServersFormAndNothingElse) {
    const std::string kHead = "Content-Type: text/html\r\nContent-Length: ";
    const FormCase kCases[] = {
        {"key answer", "HTTP/1.1 200 OK\r\n" + kHead + "00000019\r\n\r\nButton EXEC pressed", true},
        {"empty body", "HTTP/1.1 404 Not Found\r\n" + kHead + "00000000\r\n\r\n", true},
        {"closing answer",
         "HTTP/1.1 400 Bad Request\r\n" + kHead +
             "00000011\r\nConnection: close\r\n\r\nBad request",
         true},
        {"length one short", "HTTP/1.1 200 OK\r\n" + kHead + "00000018\r\n\r\nButton EXEC pressed",
         false},
        {"length not 8 digits", "HTTP/1.1 200 OK\r\n" + kHead + "19\r\n\r\nButton EXEC pressed",
         false},
        {"placeholder left", "HTTP/1.1 200 OK\r\n" + kHead + "$LENGTH$\r\n\r\nButton EXEC pressed",
         false},
        {"close missing after 400",
         "HTTP/1.1 400 Bad Request\r\n" + kHead + "00000011\r\n\r\nBad request", false},
        {"close after 200",
         "HTTP/1.1 200 OK\r\n" + kHead + "00000002\r\nConnection: close\r\n\r\nOK", false},
        {"unknown status", "HTTP/1.1 500 Internal Server Error\r\n" + kHead + "00000000\r\n\r\n",
         false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n" + kHead + "00000000\r\n\r\n", false},
        {"header not ended", "HTTP/1.1 200 OK\r\n" + kHead + "00000000\r\n", false},
        {"extra header", "HTTP/1.1 200 OK\r\nServer: x\r\n" + kHead + "00000000\r\n\r\n", false},
    };
    for (const FormCase& c : kCases)
        EXPECT_EQ(CheckAnswerForm(c.strAnswer).empty(), c.bGood)
            << c.szTitle << ": " << CheckAnswerForm(c.strAnswer);
}

} // namespace
