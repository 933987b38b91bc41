// Makes the calls of a list through the program's own protocol client (kProtocolBackend, run
// by the program's event loop) to 127.0.0.1, so a test can compare the bytes with those of
// another client making the same calls:
//   protocol_calls --port PORT --calls FILE [--wait-ms MS]
// FILE holds one call a line in the form of tests/fakesim/call_lines.h ("#" starts a
// comment); the first call is the open, whose version is the only one the client tries. The
// other calls are made once the open is answered (the client takes a key only then), in
// order. The driver waits (at most MS, default 5000) for the answer and prints it:
//   open-reply NAME APP_VERSION LIBRARY_VERSION protocol N
// or "ended" (the client ended the session: its log line is on standard error), or "no
// answer". Once every call has gone out it prints "sent N" (the open included) and closes.
// Exit status: 0 sent, 1 failed, 2 bad usage.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/client/protocol_client.h"
#include "sim/client/protocol_wire.h"
#include "tests/fakesim/call_lines.h"
#include "tests/support/event_pump.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Version(const std::uint32_t (&arr)[4]) {
    return std::to_string(arr[0]) + "." + std::to_string(arr[1]) + "." + std::to_string(arr[2]) +
           "." + std::to_string(arr[3]);
}

void PrintLog(const char* szLine) {
    std::fprintf(stderr, "protocol_calls: %s\n", szLine);
}

// Makes the call of one line (not the open) on session h.
SimResult MakeCall(SimHandle h, const CallLine& c) {
    const std::vector<std::uint32_t>& n = c.numbers;
    const SimClientBackend& b = kProtocolBackend;
    if (c.strVerb == "map")
        return b.pfnMapEvent(h, n[0], c.strName.c_str());
    if (c.strVerb == "transmit")
        return b.pfnTransmitEvent(h, n[0], n[1], n[2], n[3], n[4]);
    if (c.strVerb == "mapdata")
        return b.pfnMapDataName(h, c.strName.c_str(), n[0]);
    if (c.strVerb == "define")
        return b.pfnAddToDataDefinition(h, n[0], n[1], n[2], c.fEpsilon, n[4]);
    if (c.strVerb == "request")
        return b.pfnRequestData(h, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
    return -1;
}

// Prints the first message the client hands over: the open answer, as a rule.
void PrintAnswer(const std::uint8_t* p, std::uint32_t nSize) {
    OpenReply open = DecodeOpenReply(p, nSize);
    if (open.outcome == DecodeOutcome::Ok)
        std::printf("open-reply %s %s %s protocol %u\n", open.strApplication.c_str(),
                    Version(open.arrApplicationVersion).c_str(),
                    Version(open.arrLibraryVersion).c_str(), open.nProtocol);
    else if (IsQuit(p, nSize))
        std::printf("ended\n");
    else
        std::printf("message %u\n", ReadHeader(p, nSize).nKind);
}

} // namespace

int main(int argc, char** argv) {
    long nPort = -1;
    int nWaitMs = 5000;
    std::string strCalls;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string strOption = argv[i];
        if (strOption == "--port")
            nPort = std::strtol(argv[i + 1], nullptr, 10);
        else if (strOption == "--calls")
            strCalls = argv[i + 1];
        else if (strOption == "--wait-ms")
            nWaitMs = std::atoi(argv[i + 1]);
    }
    std::ifstream in(strCalls);
    std::vector<CallLine> calls;
    for (std::string strLine; std::getline(in, strLine);) {
        if (strLine.empty() || strLine[0] == '#')
            continue;
        calls.push_back(ParseCallLine(strLine));
        if (!calls.back().bOk) {
            std::fprintf(stderr, "protocol_calls: cannot read: %s\n", strLine.c_str());
            return 2;
        }
    }
    if (nPort <= 0 || nPort > 65535 || calls.empty() || calls[0].strVerb != "open" || nWaitMs < 0 ||
        nWaitMs > 60000) {
        std::fprintf(stderr, "usage: protocol_calls --port PORT --calls FILE [--wait-ms MS]\n"
                             "(FILE starts with an open line)\n");
        return 2;
    }
    if (!StartEventPump())
        return 1;
    std::uint32_t nVersion = calls[0].numbers[0];
    ProtocolClientSetVersions(&nVersion, 1);
    ProtocolClientSetEndpoint(
        TcpEndpoint(0x7F000001, static_cast<std::uint16_t>(nPort))); // 127.0.0.1
    ProtocolClientSetLog(PrintLog);

    SimHandle h = nullptr;
    if (!SimSucceeded(
            kProtocolBackend.pfnOpen(&h, calls[0].strName.c_str(), nullptr, 0, nullptr, 0))) {
        std::fprintf(stderr, "protocol_calls: cannot connect to 127.0.0.1:%ld\n", nPort);
        return 1;
    }
    // The loop runs the client until its answer has come (keys are taken only then), then the
    // calls are made, and it runs until everything has gone out.
    auto tEnd = Clock::now() + std::chrono::milliseconds(nWaitMs);
    bool bPrinted = false;
    std::size_t nMade = 1;
    int nExit = 1;
    while (Clock::now() < tEnd) {
        PumpEvents(10);
        const std::uint8_t* p = nullptr;
        std::uint32_t nSize = 0;
        while (SimSucceeded(kProtocolBackend.pfnNextMessage(h, &p, &nSize)) && !bPrinted) {
            PrintAnswer(p, nSize);
            bPrinted = true;
        }
        ProtocolClientState state = ProtocolClientSnapshot();
        if (state.bEnded)
            break;
        for (; state.bAnswered && nMade < calls.size(); ++nMade) {
            SimResult r = MakeCall(h, calls[nMade]);
            if (r == kSimNotNow)
                break; // earlier calls are still on their way: again after the next pump
            if (!SimSucceeded(r)) {
                std::fprintf(stderr, "protocol_calls: call %zu refused\n", nMade + 1);
                kProtocolBackend.pfnClose(h);
                return 1;
            }
        }
        if (state.bAnswered && nMade == calls.size() &&
            ProtocolClientSnapshot().nQueuedBytes == 0) {
            std::printf("sent %zu\n", calls.size());
            nExit = 0;
            break;
        }
    }
    if (!bPrinted)
        std::printf("no answer\n");
    std::fflush(stdout);
    kProtocolBackend.pfnClose(h);
    return nExit;
}
