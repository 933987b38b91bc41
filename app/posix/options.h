// Command-line options of the Linux program.
#pragma once

#include "server/server_limits.h"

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

// Parses argv[1..]: --address A, --port N (also --address=A, --port=N), --quiet,
// --no-simulator, --help, --version. Help and version give Exit.
ParsedOptions ParseOptions(const std::vector<std::string>& args);

// The --help text.
std::string UsageText();
