// Command-line options of the Linux program.
#pragma once

#include "server/server_limits.h"

#include <cstdint>
#include <string>
#include <vector>

struct Options {
    std::string strAddress; // empty: every address of the computer
    int nPort = kDefaultPort;
    bool bQuiet = false;
    // The QR code of the CDU page's address under the "Connect to" line: Auto prints it
    // when standard output is a terminal.
    enum class Qr {
        Auto,
        On,
        Off
    } eQr = Qr::Auto;
    bool bNoSimulator = false; // the stand-in is absent: every open fails
    // --simulator HOST:PORT: a simulator's SimConnect over the network instead of the
    // stand-in (strSimulatorHost empty: none). The host is resolved by ResolveSimulatorHost
    // (app/simulator_address.h).
    std::string strSimulatorHost;
    int nSimulatorPort = 0;
    bool bHelp = false;
    bool bVersion = false;
};

enum class OptionsOutcome {
    Run,
    Exit,
    Bad
};

struct ParsedOptions {
    OptionsOutcome outcome = OptionsOutcome::Run;
    Options options;
    std::string strError; // Bad: what was wrong, for the user
};

// Parses argv[1..]: --address A, --port N, --simulator HOST:PORT (also --address=A, ...),
// --quiet, --qr, --no-qr, --no-simulator, --help, --version. Help and version give Exit.
// --simulator and --no-simulator together are Bad.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string UsageText();
