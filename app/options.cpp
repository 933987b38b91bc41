#include "app/options.h"

#include "platform/ipv4.h"
#include "platform/text.h"
#include "sim/client/protocol_transport.h"

#include <cstdint>

namespace {

enum class Option {
    Address,
    Port,
    Simulator,
    Quiet,
    Qr,
    NoQr,
    NoSimulator,
    Help,
    Version
};

// One option: its name, its value's name (empty: it takes none), whether the Windows program
// takes it (the Linux program takes every one) and its lines of help.
struct OptionSpec {
    Option eOption;
    std::string strName;
    std::string strValue;
    bool bWindows;
    std::vector<std::string> vecHelp;
};

const std::vector<OptionSpec>& Specs() {
    static const std::vector<OptionSpec> s_vecSpecs = {
        {Option::Address,
         "--address",
         "A",
         true,
         {"IPv4 address to listen on (default: every address of this computer)"}},
        {Option::Port,
         "--port",
         "N",
         true,
         {"TCP port to listen on, 0 for any free one (default: " + std::to_string(kDefaultPort) +
          ")"}},
        {Option::Quiet, "--quiet", "", false, {"print only the heading and where to connect"}},
        {Option::Qr,
         "--qr",
         "",
         false,
         {"print the CDU page's address as a QR code (default: on a terminal)"}},
        {Option::NoQr, "--no-qr", "", false, {"do not print the QR code"}},
        {Option::Simulator,
         "--simulator",
         "HOST:PORT",
         true,
         {"a simulator on another PC: its SimConnect at HOST (an IPv4",
          "address or a name, looked up once at start) and PORT"}},
        {Option::NoSimulator,
         "--no-simulator",
         "",
         false,
         {"run without the stand-in, as when no simulator is running"}},
        {Option::Help, "--help", "", true, {"show this text"}},
        {Option::Version, "--version", "", false, {"show the version"}},
    };
    return s_vecSpecs;
}

const OptionSpec* FindSpec(const std::string& strName, OptionsFor eFor) {
    std::string strLooked = strName == "-h" ? "--help" : strName;
    for (const OptionSpec& spec : Specs())
        if (spec.strName == strLooked && (eFor == OptionsFor::Linux || spec.bWindows))
            return &spec;
    return nullptr;
}

// "'VALUE'" as a message echoes it.
std::string Quoted(const std::string& str) {
    return "'" + ShownText(str) + "'";
}

} // namespace

std::string UsageText(OptionsFor eFor) {
    std::string str;
    if (eFor == OptionsFor::Linux) {
        str = "Usage: corvanel [--address A] [--port N] [--quiet] [--qr | --no-qr]\n"
              "                [--simulator HOST:PORT | --no-simulator]\n"
              "Serves the CDU keypad page to phones and tablets on the home network and sends\n"
              "each tap to the simulator: the built-in stand-in, which prints what it gets and\n"
              "shows a simulated screen on each CDU, or with --simulator a flight simulator on\n"
              "another PC whose SimConnect accepts clients over the network.\n"
              "\n";
    } else {
        str = "Usage: Corvanel.exe [--address A] [--port N] [--simulator HOST:PORT]\n"
              "Serves the CDU keypad page to phones and tablets on the home network and sends\n"
              "each tap to the simulator: through its client library or its own protocol on\n"
              "this PC, or with --simulator a flight simulator on another PC whose SimConnect\n"
              "accepts clients over the network.\n"
              "\n";
    }
    for (const OptionSpec& spec : Specs()) {
        if (eFor == OptionsFor::Windows && !spec.bWindows)
            continue;
        std::string strSynopsis = "  " + spec.strName;
        if (!spec.strValue.empty())
            strSynopsis += " " + spec.strValue;
        // The help stands in a column of its own, below a synopsis too long for it.
        constexpr std::size_t kHelpColumn = 18;
        for (std::size_t i = 0; i < spec.vecHelp.size(); ++i) {
            if (i == 0 && strSynopsis.size() < kHelpColumn)
                str += strSynopsis + std::string(kHelpColumn - strSynopsis.size(), ' ');
            else if (i == 0)
                str += strSynopsis + "\n" + std::string(kHelpColumn, ' ');
            else
                str += std::string(kHelpColumn, ' ');
            str += spec.vecHelp[i] + "\n";
        }
    }
    return str;
}

ParsedOptions ParseOptions(const std::vector<std::string>& args, OptionsFor eFor) {
    ParsedOptions r;
    auto bad = [&r](std::string strError) {
        r.outcome = OptionsOutcome::Bad;
        r.strError = std::move(strError);
        return r;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string strArg = args[i];
        std::string strValue;
        bool bHasValue = false;
        std::size_t nEq = strArg.find('=');
        if (strArg.rfind("--", 0) == 0 && nEq != std::string::npos) {
            strValue = strArg.substr(nEq + 1);
            strArg = strArg.substr(0, nEq);
            bHasValue = true;
        }
        const OptionSpec* pSpec = FindSpec(strArg, eFor);
        if (pSpec == nullptr)
            return bad("unknown option " + Quoted(args[i]));
        bool bTakesValue = !pSpec->strValue.empty();
        if (bTakesValue && !bHasValue) {
            if (i + 1 >= args.size())
                return bad("option " + Quoted(strArg) + " needs a value");
            strValue = args[++i];
        } else if (!bTakesValue && bHasValue) {
            return bad("option " + Quoted(strArg) + " takes no value");
        }

        Options& o = r.options;
        switch (pSpec->eOption) {
        case Option::Address: {
            std::uint32_t nAddress = 0;
            if (!ParseIpv4(strValue, &nAddress))
                return bad(Quoted(strValue) +
                           " is not an IPv4 address (four numbers from 0 to 255, for example "
                           "192.168.1.20)");
            o.strAddress = strValue;
            break;
        }
        case Option::Port: {
            std::uint16_t nPort = 0;
            if (!ParsePortText(strValue, &nPort))
                return bad(Quoted(strValue) + " is not a port number from 0 to 65535");
            o.nPort = nPort;
            break;
        }
        case Option::Simulator:
            o.simulator = ParseSimulatorAddress(strValue);
            if (!o.HasSimulator())
                return bad(SimulatorAddressError(o.simulator, strValue));
            break;
        case Option::Quiet:
            o.bQuiet = true;
            break;
        case Option::Qr:
            o.eQr = Options::Qr::On;
            break;
        case Option::NoQr:
            o.eQr = Options::Qr::Off;
            break;
        case Option::NoSimulator:
            o.bNoSimulator = true;
            break;
        case Option::Help:
            o.bHelp = true;
            break;
        case Option::Version:
            o.bVersion = true;
            break;
        }
    }
    if (r.options.bNoSimulator && r.options.HasSimulator())
        return bad("--simulator and --no-simulator cannot be used together");
    if (r.options.bHelp || r.options.bVersion)
        r.outcome = OptionsOutcome::Exit;
    return r;
}
