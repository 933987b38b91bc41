// Makes the calls of a list with the program's own encoders, over TCP to 127.0.0.1, so a
// test can compare the bytes with those of another client making the same calls:
//   protocol_calls --port PORT --calls FILE [--wait-ms MS]
// FILE holds one call a line in the form of tests/fakesim/call_lines.h ("#" starts a
// comment); the first call is the open, whose version is the session's. After the open it
// waits (at most MS, default 5000) for the answer and prints it:
//   open-reply NAME APP_VERSION LIBRARY_VERSION protocol N
// or "exception CODE SEND_ID INDEX", or "no answer". Then it sends each further call in a
// write of its own, prints "sent N" and closes. Exit status: 0 sent, 1 failed, 2 bad usage.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/client/protocol_wire.h"
#include "tests/fakesim/call_lines.h"
#include "tests/fakesim/fakesim_transport.h"

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;

std::string Version(const std::uint32_t (&arr)[4]) {
    return std::to_string(arr[0]) + "." + std::to_string(arr[1]) + "." + std::to_string(arr[2]) +
           "." + std::to_string(arr[3]);
}

// Waits for the first message after the open and prints what it is.
void PrintAnswer(ChannelId c, int nWaitMs) {
    MessageFramer framer;
    std::uint8_t buffer[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        long n =
            TransportRead(c, buffer, sizeof buffer < framer.Room() ? sizeof buffer : framer.Room());
        if (n == 0)
            break;
        if (n > 0)
            framer.Feed(buffer, static_cast<std::size_t>(n));
        FramedMessage m = framer.Next();
        if (m.outcome == FramerOutcome::Message) {
            OpenReply open = DecodeOpenReply(m.pData, m.nSize);
            ExceptionReply ex = DecodeException(m.pData, m.nSize);
            if (open.outcome == DecodeOutcome::Ok)
                std::printf("open-reply %s %s %s protocol %u\n", open.strApplication.c_str(),
                            Version(open.arrApplicationVersion).c_str(),
                            Version(open.arrLibraryVersion).c_str(), open.nProtocol);
            else if (ex.outcome == DecodeOutcome::Ok)
                std::printf("exception %u %u %u\n", ex.nCode, ex.nSendId, ex.nIndex);
            else
                std::printf("message %u\n", ReadHeader(m.pData, m.nSize).nKind);
            return;
        }
        if (m.outcome != FramerOutcome::NeedMore)
            break;
        if (n < 0)
            TransportWait(c, 10);
    }
    std::printf("no answer\n");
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
    std::vector<std::string> lines;
    for (std::string strLine; std::getline(in, strLine);)
        if (!strLine.empty() && strLine[0] != '#')
            lines.push_back(strLine);
    if (nPort <= 0 || nPort > 65535 || lines.empty() || OpenLineVersion(lines[0]) == 0 ||
        nWaitMs < 0 || nWaitMs > 60000) {
        std::fprintf(stderr, "usage: protocol_calls --port PORT --calls FILE [--wait-ms MS]\n"
                             "(FILE starts with an open line)\n");
        return 2;
    }
    ProtocolWriter writer(OpenLineVersion(lines[0]));
    std::vector<std::vector<std::uint8_t>> messages;
    for (const std::string& strLine : lines) {
        std::vector<std::uint8_t> v;
        if (!EncodeCallLine(writer, strLine, v)) {
            std::fprintf(stderr, "protocol_calls: cannot encode: %s\n", strLine.c_str());
            return 2;
        }
        messages.push_back(v);
    }
    if (!TransportInit())
        return 1;
    ChannelId c = TransportConnect(static_cast<std::uint16_t>(nPort), kConnectTimeoutMs);
    if (c == kNoChannel) {
        std::fprintf(stderr, "protocol_calls: cannot connect to 127.0.0.1:%ld\n", nPort);
        return 1;
    }
    std::size_t nSent = 0;
    for (const std::vector<std::uint8_t>& v : messages) {
        if (!TransportWrite(c, v.data(), v.size(), kWriteTimeoutMs)) {
            std::fprintf(stderr, "protocol_calls: write failed after %zu calls\n", nSent);
            TransportClose(c);
            return 1;
        }
        if (nSent++ == 0)
            PrintAnswer(c, nWaitMs);
    }
    std::printf("sent %zu\n", nSent);
    std::fflush(stdout);
    TransportClose(c);
    return 0;
}
