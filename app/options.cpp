#include "app/posix/options.h"

#include "app/simulator_address.h"
#include "sim/client/protocol_transport.h"

namespace {

bool ParsePort(const std::string& s, int* pnPort) {
    std::uint16_t nPort = 0;
    if (!ParsePortText(s, &nPort))
        return false;
    *pnPort = nPort;
    return true;
}

bool IsIPv4(const std::string& s) {
    std::uint32_t nAddress = 0;
    return ParseIPv4Text(s, &nAddress);
}

} // namespace

std::string UsageText() {
    return "Usage: corvanel [--address A] [--port N] [--quiet] [--qr | --no-qr]\n"
           "                [--simulator HOST:PORT | --no-simulator]\n"
           "Serves the CDU keypad page to phones and tablets on the home network and sends\n"
           "each tap to the simulator: the built-in stand-in, which prints what it gets and\n"
           "shows a simulated screen on each CDU, or with --simulator a flight simulator on\n"
           "another PC whose SimConnect accepts clients over the network.\n"
           "\n"
           "  --address A     IPv4 address to listen on (default: every address of this computer)\n"
           "  --port N        TCP port to listen on, 0 for any free one (default: " +
           std::to_string(kDefaultPort) +
           ")\n"
           "  --quiet         print only the heading and where to connect\n"
           "  --qr            print the CDU page's address as a QR code (default: on a terminal)\n"
           "  --no-qr         do not print the QR code\n"
           "  --simulator HOST:PORT\n"
           "                  the simulator's SimConnect at HOST (an IPv4 address or a name,\n"
           "                  looked up once at start) and PORT, instead of the stand-in\n"
           "  --no-simulator  run without the stand-in, as when no simulator is running\n"
           "  --help          show this text\n"
           "  --version       show the version\n";
}

ParsedOptions ParseOptions(const std::vector<std::string>& args) {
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
        bool bTakesValue = strArg == "--address" || strArg == "--port" || strArg == "--simulator";
        if (bTakesValue && !bHasValue) {
            if (i + 1 >= args.size())
                return bad("option '" + strArg + "' needs a value");
            strValue = args[++i];
        } else if (!bTakesValue && bHasValue) {
            return bad("option '" + strArg + "' takes no value");
        }

        if (strArg == "--address") {
            if (!IsIPv4(strValue))
                return bad("'" + strValue + "' is not an IPv4 address (for example 192.168.1.20)");
            r.options.strAddress = strValue;
        } else if (strArg == "--port") {
            if (!ParsePort(strValue, &r.options.nPort))
                return bad("'" + strValue + "' is not a port number from 0 to 65535");
        } else if (strArg == "--simulator") {
            SimulatorAddress simulator = ParseSimulatorAddress(strValue);
            if (simulator.outcome != SimulatorAddressOutcome::Ok)
                return bad(SimulatorAddressError(strValue));
            r.options.strSimulatorHost = simulator.strHost;
            r.options.nSimulatorPort = simulator.nPort;
        } else if (strArg == "--quiet") {
            r.options.bQuiet = true;
        } else if (strArg == "--qr") {
            r.options.eQr = Options::Qr::On;
        } else if (strArg == "--no-qr") {
            r.options.eQr = Options::Qr::Off;
        } else if (strArg == "--no-simulator") {
            r.options.bNoSimulator = true;
        } else if (strArg == "--help" || strArg == "-h") {
            r.options.bHelp = true;
        } else if (strArg == "--version") {
            r.options.bVersion = true;
        } else {
            return bad("unknown option '" + args[i] + "'");
        }
    }
    if (r.options.bNoSimulator && !r.options.strSimulatorHost.empty())
        return bad("--simulator and --no-simulator cannot be used together");
    if (r.options.bHelp || r.options.bVersion)
        r.outcome = OptionsOutcome::Exit;
    return r;
}
