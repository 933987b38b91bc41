// The one parser of both programs' command lines: what each program takes, what it refuses,
// and how a refused value is echoed.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Options, EachProgramTakesItsOwnOptions) {
    using enum OptionsFor;
    const struct {
        const char* szTitle;
        OptionsFor eFor;
        std::vector<std::string> vecArgs;
        OptionsOutcome outcome;
        const char* szError; // Bad: the whole message
    } kCases[] = {
        {"nothing", Linux, {}, OptionsOutcome::Run, ""},
        {"nothing, Windows", Windows, {}, OptionsOutcome::Run, ""},
        {"where to listen",
         Linux,
         {"--address", "127.0.0.1", "--port=8123"},
         OptionsOutcome::Run,
         ""},
        {"where to listen, Windows",
         Windows,
         {"--address=127.0.0.1", "--port", "8123"},
         OptionsOutcome::Run,
         ""},
        {"a simulator, Windows",
         Windows,
         {"--simulator", "192.168.1.30:500"},
         OptionsOutcome::Run,
         ""},
        {"help", Linux, {"--help"}, OptionsOutcome::Exit, ""},
        {"help, Windows", Windows, {"-h"}, OptionsOutcome::Exit, ""},
        {"the version", Linux, {"--version"}, OptionsOutcome::Exit, ""},
        {"the console's options are the Linux program's",
         Windows,
         {"--quiet"},
         OptionsOutcome::Bad,
         "unknown option '--quiet'"},
        {"... and so is the stand-in's",
         Windows,
         {"--no-simulator"},
         OptionsOutcome::Bad,
         "unknown option '--no-simulator'"},
        {"... and the version",
         Windows,
         {"--version"},
         OptionsOutcome::Bad,
         "unknown option '--version'"},
        {"an unknown one", Linux, {"--bogus=1"}, OptionsOutcome::Bad, "unknown option '--bogus=1'"},
        {"a value missing",
         Windows,
         {"--port"},
         OptionsOutcome::Bad,
         "option '--port' needs a value"},
        {"a value too many",
         Linux,
         {"--qr=yes"},
         OptionsOutcome::Bad,
         "option '--qr' takes no value"},
        {"a port past 65535",
         Windows,
         {"--port", "65536"},
         OptionsOutcome::Bad,
         "'65536' is not a port number from 0 to 65535"},
        {"an address of three numbers",
         Windows,
         {"--address", "127.1"},
         OptionsOutcome::Bad,
         "'127.1' is not an IPv4 address (four numbers from 0 to 255, for example "
         "192.168.1.20)"},
        {"a name for an address",
         Linux,
         {"--address=phone.local"},
         OptionsOutcome::Bad,
         "'phone.local' is not an IPv4 address (four numbers from 0 to 255, for example "
         "192.168.1.20)"},
        {"a simulator that is not HOST:PORT",
         Windows,
         {"--simulator", "sim-pc"},
         OptionsOutcome::Bad,
         "'sim-pc' is not HOST:PORT (for example 192.168.1.20:500, the port from 1 to 65535)"},
        {"a simulator's address of three numbers",
         Linux,
         {"--simulator", "10.1.2:500"},
         OptionsOutcome::Bad,
         "'10.1.2' is not an IPv4 address: write it as four numbers from 0 to 255 (for example "
         "192.168.1.20:500)"},
        {"a simulator and none",
         Linux,
         {"--simulator=127.0.0.1:500", "--no-simulator"},
         OptionsOutcome::Bad,
         "--simulator and --no-simulator cannot be used together"},
    };
    for (const auto& c : kCases) {
        ParsedOptions parsed = ParseOptions(c.vecArgs, c.eFor);
        EXPECT_EQ(parsed.outcome, c.outcome) << c.szTitle;
        EXPECT_EQ(parsed.strError, c.szError) << c.szTitle;
    }
}

TEST(Options, TheValuesAreKept) {
    ParsedOptions parsed = ParseOptions(
        {"--port", "0", "--address", "10.0.0.2", "--simulator", "sim-pc:500"}, OptionsFor::Windows);
    ASSERT_EQ(parsed.outcome, OptionsOutcome::Run);
    EXPECT_EQ(parsed.options.nPort, 0);
    EXPECT_EQ(parsed.options.strAddress, "10.0.0.2");
    ASSERT_TRUE(parsed.options.HasSimulator());
    EXPECT_EQ(parsed.options.simulator.strHost, "sim-pc");
    EXPECT_EQ(parsed.options.simulator.nPort, 500);
    EXPECT_FALSE(parsed.options.simulator.bAddress);

    parsed = ParseOptions({"--quiet", "--no-qr", "--no-simulator"}, OptionsFor::Linux);
    ASSERT_EQ(parsed.outcome, OptionsOutcome::Run);
    EXPECT_EQ(parsed.options.nPort, kDefaultPort);
    EXPECT_TRUE(parsed.options.strAddress.empty());
    EXPECT_TRUE(parsed.options.bQuiet);
    EXPECT_EQ(parsed.options.eQr, Options::Qr::Off);
    EXPECT_TRUE(parsed.options.bNoSimulator);
    EXPECT_FALSE(parsed.options.HasSimulator());
}

TEST(Options, ARefusedValueIsEchoedEscapedAndCut) {
    // A value that would steer a terminal, and one far longer than a line.
    ParsedOptions parsed = ParseOptions({"--port", "80\x1B[2J"}, OptionsFor::Linux);
    EXPECT_EQ(parsed.strError, "'80\\x1B[2J' is not a port number from 0 to 65535");
    parsed = ParseOptions({"--address", std::string(500, '9')}, OptionsFor::Windows);
    EXPECT_EQ(parsed.strError, "'" + std::string(77, '9') +
                                   "...' is not an IPv4 address (four numbers from 0 to "
                                   "255, for example 192.168.1.20)");
    parsed = ParseOptions({"--simulator", "sim\x07pc:500"}, OptionsFor::Linux);
    EXPECT_EQ(parsed.strError, "'sim\\x07pc' is neither an IPv4 address nor a computer's name "
                               "(letters, digits, '-' and '.')");
    parsed = ParseOptions({std::string("--\x1B") + "]0;pwned\x07"}, OptionsFor::Linux);
    EXPECT_EQ(parsed.strError, "unknown option '--\\x1B]0;pwned\\x07'");
}

TEST(Options, EachProgramsHelpListsWhatItTakes) {
    std::string strLinux = UsageText(OptionsFor::Linux);
    std::string strWindows = UsageText(OptionsFor::Windows);
    EXPECT_TRUE(strLinux.starts_with("Usage: corvanel ")) << strLinux;
    EXPECT_TRUE(strWindows.starts_with("Usage: Corvanel.exe ")) << strWindows;
    for (const char* szOption :
         {"  --address A ", "  --port N ", "  --simulator HOST:PORT\n", "  --help "}) {
        EXPECT_NE(strLinux.find(szOption), std::string::npos) << szOption;
        EXPECT_NE(strWindows.find(szOption), std::string::npos) << szOption;
    }
    for (const char* szOption :
         {"  --quiet ", "  --qr ", "  --no-qr ", "  --no-simulator ", "  --version "}) {
        EXPECT_NE(strLinux.find(szOption), std::string::npos) << szOption;
        EXPECT_EQ(strWindows.find(szOption), std::string::npos) << szOption;
    }
    EXPECT_NE(strLinux.find("(default: " + std::to_string(kDefaultPort) + ")"), std::string::npos);
}

} // namespace
