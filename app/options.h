// The command-line options of both programs: one parser, each program taking its own set.
// The Linux program takes them all; the Windows program where it listens (--address,
// --port), --simulator and --help.
#pragma once

#include "app/simulator_address.h"
#include "server/server_limits.h"

#include <string>
#include <vector>

// Which program reads the command line.
enum class OptionsFor {
    Linux,
    Windows
};

struct Options {
    std::string strAddress; // empty: every address of the computer
    int nPort = kDefaultPort;
    // --simulator HOST:PORT: a simulator's SimConnect over the network only (outcome Ok; the
    // host is looked up by ResolveSimulatorHost, app/simulator_address.h). Otherwise its
    // outcome is not Ok: the Linux program's stand-in, the Windows program's library or the
    // simulator on its own PC.
    SimulatorAddress simulator;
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

    bool HasSimulator() const { return simulator.outcome == SimulatorAddressOutcome::Ok; }
};

enum class OptionsOutcome {
    Run,
    Exit,
    Bad
};

struct ParsedOptions {
    OptionsOutcome outcome = OptionsOutcome::Run;
    Options options;
    std::string strError; // Bad: what was wrong, for the user (values echoed by ShownText)
};

// Parses the arguments after the program's name: --address A, --port N, --simulator
// HOST:PORT (also --address=A, ...), --help (-h), and for the Linux program also --quiet,
// --qr, --no-qr, --no-simulator and --version. Help and version give Exit. An option the
// program does not take is Bad ("unknown option"), and so are --simulator and
// --no-simulator together.
ParsedOptions ParseOptions(const std::vector<std::string>& args, OptionsFor eFor);

// The --help text of that program.
std::string UsageText(OptionsFor eFor);
