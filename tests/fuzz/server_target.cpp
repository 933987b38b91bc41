#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "server/keypad_server.h"
#include "tests/fuzz/connection_model.h"
#include "tests/fuzz/fuzz_targets.h"
#include "tests/support/event_pump.h"
#include "tests/support/test_view.h"

namespace {

// A peer that does not read while the server answers many requests from one read can
// fill the socket buffers; the server then drops the connection rather than cut an answer.
// Past this many bytes of answers in all, an early end is within the server's rules.
constexpr std::size_t kUnreadAnswerBytes = 64 * 1024;

int ServerPort() {
    KeypadServer* pServer = KeypadServer::GetInstance();
    if (!pServer->IsListening()) {
        if (!StartEventPump())
            return -1;
        pServer->Configure("127.0.0.1", 0);
        if (!pServer->StartListening())
            return -1;
    }
    return pServer->Port();
}

struct Peer {
    SocketHandle m_sock = kInvalidSocket;
    std::string m_strIn;
    bool m_bEof = false;

    void Drain() {
        char buf[65536];
        while (true) {
            auto n = recv(m_sock, buf, sizeof buf, 0);
            if (n > 0) {
                m_strIn.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || !IsWouldBlock(LastSocketError()))
                m_bEof = true;
            return;
        }
    }
};

// Lets the server handle what is waiting for it, and reads what it answers meanwhile.
void Pump(Peer& peer) {
    for (int i = 0; i < 3; ++i) {
        PumpEvents(0);
        peer.Drain();
    }
}

// How many of answers, from the first, make up exactly the front of received: 0 when
// received does not begin with the first answer, answers.size() when it is all of them.
std::size_t AnswersAtFront(const std::vector<std::string>& answers, std::string_view received) {
    std::size_t n = 0;
    while (n < answers.size() && received.starts_with(answers[n])) {
        received.remove_prefix(answers[n].size());
        ++n;
    }
    return n;
}

} // namespace

std::string RunServerInput(const std::uint8_t* pData, std::size_t nSize) {
    ConnectionInput in;
    if (!ReadConnectionInput(pData, nSize, in))
        return {};
    Served whole;
    std::string strWhy = ServeAndCheck(in, false, whole);
    if (!strWhy.empty())
        return strWhy;
    const Plan& plan = in.plan;
    const std::uint32_t nSeed = in.nSeed;
    const std::string_view payload = in.payload;

    int nPort = ServerPort();
    if (nPort <= 0)
        return "the server could not listen on 127.0.0.1";
    KeypadServer* pServer = KeypadServer::GetInstance();
    PrepareRun(plan);

    Peer peer;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int nError = 0;
    for (int nTry = 0; nTry < 3 && peer.m_sock == kInvalidSocket; ++nTry) {
        peer.m_sock = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(peer.m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            break;
        // The machine may be short of something for a moment (a port, a buffer); a server
        // that refuses for good fails all three tries.
        nError = LastSocketError();
        std::fprintf(stderr, "connect to the server failed: %s\n", SocketErrorText(nError).c_str());
        CloseSocket(peer.m_sock);
        peer.m_sock = kInvalidSocket;
        PumpEvents(10);
    }
    if (peer.m_sock == kInvalidSocket)
        return "could not connect to the server: " + SocketErrorText(nError);
    // From here on the peer only sends and reads what is there, never waiting.
    if (!SetNonBlocking(peer.m_sock)) {
        CloseSocket(peer.m_sock);
        return "could not make the peer's socket non-blocking";
    }
    PrepareConnection(peer.m_sock);
    for (int i = 0; i < 1000 && pServer->ConnectionCount() == 0; ++i)
        PumpEvents(1);
    if (pServer->ConnectionCount() != 1) {
        CloseSocket(peer.m_sock);
        return "the server holds " + std::to_string(pServer->ConnectionCount()) +
               " connections, not 1";
    }

    // Each piece is sent and handled before the next, so the server reads it on its own.
    std::uint32_t x = nSeed * 2246822519u + 0x85EBCA77u;
    std::size_t nAt = 0;
    while (nAt < payload.size() && !peer.m_bEof) {
        std::size_t nChunk = std::min(payload.size() - nAt, NextChunk(x));
        auto n = send(peer.m_sock, payload.data() + nAt, static_cast<int>(nChunk), kSendFlags);
        if (n < 0 && !IsWouldBlock(LastSocketError()))
            break; // the server has closed
        if (n > 0)
            nAt += static_cast<std::size_t>(n);
        Pump(peer);
    }
    // Wait for the answers the model gave (or the server's close), then leave with a
    // reset: neither side keeps the connection in TIME_WAIT, so a long run does not use up
    // the loopback ports that other programs on this machine need.
    std::size_t nExpected = 0;
    for (const std::string& str : whole.vecAnswers)
        nExpected += str.size();
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // After a closing answer the server ends the connection once that answer is out.
    while (!peer.m_bEof && (peer.m_strIn.size() < nExpected || whole.bClosed) &&
           std::chrono::steady_clock::now() < tEnd) {
        PumpEvents(1);
        peer.Drain();
    }
    Pump(peer);
    linger noLinger{1, 0};
    setsockopt(peer.m_sock, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&noLinger),
               sizeof noLinger);
    CloseSocket(peer.m_sock);
    for (int i = 0; i < 1000 && pServer->ConnectionCount() != 0; ++i)
        PumpEvents(1);
    if (pServer->ConnectionCount() != 0)
        return "the server still holds a connection whose peer has gone";
    if (whole.bClosed && !peer.m_bEof)
        return "the server did not close after an answer that closes";

    // Answers to HEAD carry no body, so what arrived is matched against the model's
    // answers as they go on the wire rather than cut by its Content-Length headers.
    std::string strAll;
    std::vector<std::string> vecAnswers;
    for (const std::string& str : whole.vecAnswers)
        strAll += vecAnswers.emplace_back(WithoutTimeEvents(str));
    const std::string strIn = WithoutTimeEvents(peer.m_strIn);
    std::vector<SimCall> vecCalls = SimRecorder::Calls();
    if (strIn == strAll) {
        if (!SameCalls(vecCalls, whole.vecCalls))
            return "the real server's simulator calls differ";
        if (TestView::KeyLogText() != whole.strKeyLog)
            return "the real server's key log differs";
        return {};
    }
    std::size_t nAnswers = AnswersAtFront(vecAnswers, strIn);
    std::size_t nPrefixBytes = 0;
    for (std::size_t i = 0; i < nAnswers; ++i)
        nPrefixBytes += vecAnswers[i].size();
    bool bPrefix = nPrefixBytes == strIn.size();
    if (!bPrefix || !peer.m_bEof || nExpected <= kUnreadAnswerBytes)
        return "the real server's " + std::to_string(strIn.size()) + " bytes begin with " +
               std::to_string(nAnswers) + " of the " + std::to_string(whole.vecAnswers.size()) +
               " answers of the model (" + std::to_string(nExpected) + " bytes)";
    return {};
}
