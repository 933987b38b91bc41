// corvanel: the keypad server as a Linux console program, with the built-in simulator
// stand-in or (--simulator HOST:PORT) a simulator on another PC over the network. Serves until
// Ctrl+C or SIGTERM, then releases its sockets and closes the session.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/cdu_address.h"
#include "app/options.h"
#include "app/posix/console_out.h"
#include "app/posix/socket_events_posix.h"
#include "app/posix/view_posix.h"
#include "app/qr_code.h"
#include "app/simulator_address.h"
#include "corvanel_version.h"
#include "server/keypad_server.h"
#include "sim/client/protocol_client.h"
#include "sim/client/sim_client_program.h"
#include "sim/client/standin.h"
#include "sim/sim_link.h"

namespace {
constexpr const char* kHeading =
    "Corvanel " CORVANEL_VERSION_SHORT " - FMC Controller with Mobile Devices for PMDG NGX 1.0";
constexpr const char* kVersion = "corvanel " CORVANEL_VERSION;

// Under the "Connect to" line: every address a phone might use, and the CDU page's address.
void ShowWhereToConnect(const KeypadServer& server) {
    std::string strLine = "Addresses of this computer a phone might use:";
    for (std::size_t i = 0; i < server.Addresses().size(); ++i)
        strLine += (i == 0 ? " " : ", ") + server.Addresses()[i];
    ConsolePrintLine(strLine.c_str());
    ConsolePrintLine(("The CDU page: " + CduPageUrl(server.ShownAddress(), server.Port())).c_str());
}

// The CDU page's address as a QR code for the phone's camera.
void ShowQrCode(const KeypadServer& server) {
    QrEncoding qr = EncodeQr(CduPageUrl(server.ShownAddress(), server.Port()));
    if (qr.outcome != QrOutcome::Ok)
        return;
    std::string strCode = RenderQrHalfBlocks(qr.code);
    for (std::size_t nAt = 0; nAt < strCode.size();) {
        std::size_t nEnd = strCode.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = strCode.size();
        ConsolePrintLine(strCode.substr(nAt, nEnd - nAt).c_str());
        nAt = nEnd + 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    // A console that goes away must not end the program: writes to it fail with EPIPE
    // instead, and console_out.h stops writing. (Sockets are written with MSG_NOSIGNAL.)
    signal(SIGPIPE, SIG_IGN);

    ParsedOptions parsed =
        ParseOptions(std::vector<std::string>(argv + 1, argv + argc), OptionsFor::Linux);
    if (parsed.outcome == OptionsOutcome::Bad) {
        std::fprintf(stderr, "corvanel: %s\nTry 'corvanel --help' for the options.\n",
                     parsed.strError.c_str());
        return 2;
    }
    if (parsed.options.bHelp) {
        std::fputs(UsageText(OptionsFor::Linux).c_str(), stdout);
        return 0;
    }
    if (parsed.options.bVersion) {
        std::puts(kVersion);
        return 0;
    }
    const bool bNetwork = parsed.options.HasSimulator();
    std::uint32_t nSimulatorAddress = 0;
    if (bNetwork) {
        std::string strError;
        if (!ResolveSimulatorHost(parsed.options.simulator, &nSimulatorAddress, &strError)) {
            std::fprintf(stderr, "corvanel: %s\n", strError.c_str());
            return 2;
        }
    }

    // Ctrl+C and SIGTERM arrive as a readable descriptor in the loop, so shutdown runs on
    // the loop's own thread between two events.
    sigset_t setStop;
    sigemptyset(&setStop);
    sigaddset(&setStop, SIGINT);
    sigaddset(&setStop, SIGTERM);
    sigprocmask(SIG_BLOCK, &setStop, nullptr);
    int fdSignal = signalfd(-1, &setStop, SFD_CLOEXEC);
    if (fdSignal < 0) {
        std::perror("corvanel: signalfd");
        return 1;
    }

    // From here on every line on standard output goes through the console (console_out.h),
    // which never blocks the loop; standard error stays plain stdio for startup errors.
    ConsoleOpen();
    ViewSetQuiet(parsed.options.bQuiet);
    ConsolePrintLine(kHeading);
    // The simulator's messages reach the pages as soon as a backend announces them.
    SimClientSetArrivalHandler(KeypadServer::OnSimulator);
    std::string strPath;
    if (bNetwork) {
        ProtocolEndpoint endpoint = TcpEndpoint(nSimulatorAddress, parsed.options.simulator.nPort);
        ProtocolClientSetEndpoint(endpoint);
        ProtocolClientSetLog(parsed.options.bQuiet ? nullptr : ConsolePrintLine);
        static const SimClientBackend* const kNetwork[] = {&kProtocolBackend};
        SimClientUseBackends(kNetwork, std::size(kNetwork));
        strPath = "SimConnect over the network at " + endpoint.strShown;
        if (!parsed.options.simulator.bAddress)
            strPath += " (" + parsed.options.simulator.strHost + ")";
    } else {
        SimStandInSetPrinter(ConsolePrintLine);
        SimStandInSetQuiet(parsed.options.bQuiet);
        SimStandInSetAbsent(parsed.options.bNoSimulator);
        static const SimClientBackend* const kStandIn[] = {&kStandInBackend};
        SimClientUseBackends(kStandIn, std::size(kStandIn));
        strPath = parsed.options.bNoSimulator ? "none (--no-simulator: as when none is running)"
                                              : "the built-in stand-in";
    }
    if (!parsed.options.bQuiet)
        ConsolePrintLine(("Simulator link: " + strPath).c_str());

    KeypadServer* pServer = KeypadServer::GetInstance();
    pServer->Configure(parsed.options.strAddress, parsed.options.nPort);
    if (!pServer->StartListening()) {
        ConsoleClose();
        return 1; // the reason has been printed; without its server there is nothing to do
    }
    bool bQr = parsed.options.eQr == Options::Qr::On ||
               (parsed.options.eQr == Options::Qr::Auto && isatty(STDOUT_FILENO) == 1);
    ShowWhereToConnect(*pServer);
    SimLink::Open();
    // Below the stand-in's opening lines, so that the code stays in view until a tap.
    if (bQr)
        ShowQrCode(*pServer);

    while (!PollOnce(-1, fdSignal)) {
    }

    pServer->StopListening();
    SimLink::Close();
    ConsoleClose();
    close(fdSignal);
    return 0;
}
