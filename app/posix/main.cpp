// corvanel: the keypad server as a Linux console program, with the built-in simulator
// stand-in. Serves until Ctrl+C or SIGTERM, then releases its sockets and closes the session.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cdu_address.h"
#include "app/posix/console_out.h"
#include "app/posix/options.h"
#include "app/posix/socket_events_posix.h"
#include "app/posix/view_posix.h"
#include "app/qr_code.h"
#include "corvanel_version.h"
#include "server/keypad_server.h"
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

    ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.outcome == OptionsOutcome::Bad) {
        std::fprintf(stderr, "corvanel: %s\nTry 'corvanel --help' for the options.\n",
                     parsed.strError.c_str());
        return 2;
    }
    if (parsed.options.bHelp) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (parsed.options.bVersion) {
        std::puts(kVersion);
        return 0;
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
    SimStandInSetPrinter(ConsolePrintLine);
    SimStandInSetQuiet(parsed.options.bQuiet);
    SimStandInSetAbsent(parsed.options.bNoSimulator);
    static const SimClientBackend* const kBackends[] = {&kStandInBackend};
    SimClientUseBackends(kBackends, std::size(kBackends));
    ConsolePrintLine(kHeading);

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
