#include "tests/integration/harness.h"
#include "tests/support/answer_text.h"

#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "app/posix/socket_events_posix.h"
#include "server/cdu_requests.h"
#include "server/keypad_server.h"
#include "sim/sim_link.h"
#include "tests/support/sim_recorder.h"
#include "tests/support/test_view.h"

namespace Harness {

namespace {
using Clock = std::chrono::steady_clock;
bool Expired(Clock::time_point tEnd) {
    return Clock::now() >= tEnd;
}
} // namespace

int StartServer() {
    KeypadServer* pServer = KeypadServer::GetInstance();
    if (!pServer->IsListening()) {
        pServer->Configure("127.0.0.1", 0);
        if (!pServer->StartListening())
            std::abort();
    }
    return pServer->Port();
}

void Pump(int nMs) {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    while (!Expired(tEnd))
        PollOnce(5);
}

Client::Client(int nReceiveBuffer, std::uint32_t nFrom) {
    m_sock = socket(AF_INET, SOCK_STREAM, 0);
    if (nReceiveBuffer > 0)
        setsockopt(m_sock, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof nReceiveBuffer);
    if (nFrom != 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(nFrom);
        if (bind(m_sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            close(m_sock);
            m_sock = -1;
            return;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(StartServer()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(m_sock);
        m_sock = -1;
        return;
    }
    Pump(20); // let the server accept
}

Client::~Client() {
    Close();
}

void Client::Close() {
    if (m_sock >= 0)
        close(m_sock);
    m_sock = -1;
}

void Client::Send(const std::string& strData) {
    std::size_t nDone = 0;
    while (nDone < strData.size()) {
        auto n = send(m_sock, strData.data() + nDone, strData.size() - nDone,
                      MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            nDone += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN)
            return;
        else
            PollOnce(5); // the server's receive window is full: let it read
    }
}

std::size_t Client::SendSome(std::string_view data, int nMs) {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    std::size_t nDone = 0;
    while (nDone < data.size() && !Expired(tEnd)) {
        auto n =
            send(m_sock, data.data() + nDone, data.size() - nDone, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            nDone += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN)
            break;
        else
            PollOnce(5);
    }
    return nDone;
}

SocketHandle Client::ServerSide() const {
    sockaddr_in mine{};
    socklen_t nLen = sizeof mine;
    getsockname(m_sock, reinterpret_cast<sockaddr*>(&mine), &nLen);
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in peer{};
        socklen_t nPeer = sizeof peer;
        if (fd != m_sock && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &nPeer) == 0 &&
            peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            return fd;
    }
    return kInvalidSocket;
}

bool Client::FillSome() {
    char buf[65536];
    auto n = recv(m_sock, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        m_strIn.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
        m_bEof = true;
        m_bReset = n < 0 && errno == ECONNRESET;
    }
    return false;
}

std::string Client::ReadResponse(int nTimeoutMs) {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (true) {
        std::size_t nHead = m_strIn.find("\r\n\r\n");
        if (nHead != std::string::npos) {
            std::size_t nAt = m_strIn.find("Content-Length: ");
            if (nAt != std::string::npos && nAt < nHead) {
                std::size_t nBody = std::strtoul(m_strIn.c_str() + nAt + 16, nullptr, 10);
                std::size_t nTotal = nHead + 4 + nBody;
                if (m_strIn.size() >= nTotal) {
                    std::string strOut = m_strIn.substr(0, nTotal);
                    m_strIn.erase(0, nTotal);
                    return strOut;
                }
            }
        }
        if (m_bEof || Expired(tEnd))
            return {};
        if (!FillSome())
            PollOnce(5);
    }
}

bool Client::SeesClose(int nTimeoutMs) {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!m_bEof && !Expired(tEnd)) {
        if (!FillSome())
            PollOnce(5);
    }
    return m_bEof;
}

std::string Client::Leftover(int nMs) {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nMs);
    while (!m_bEof && !Expired(tEnd)) {
        if (!FillSome())
            PollOnce(5);
    }
    return m_strIn;
}

std::string Client::TakeLeftover(int nMs) {
    std::string str = Leftover(nMs);
    m_strIn.clear();
    return str;
}

std::string Client::TakeArrived() {
    while (FillSome()) {
    }
    std::string str;
    str.swap(m_strIn);
    return str;
}

Response Parse(const std::string& strRaw) {
    Response r;
    if (strRaw.find("\r\n\r\n") == std::string::npos)
        return r;
    r.strHead = HttpHead(strRaw);
    r.strStatus = HttpStatusLine(strRaw);
    r.strBody = HttpBody(strRaw);
    return r;
}

} // namespace Harness

void LoopbackServerTest::SetUp() {
    Harness::StartServer();
    SimLink::Close();
    SimRecorder::Reset();
    TestView::Reset();
    ForgetCduTaps();
}

void LoopbackServerTest::TearDown() {
    // Every test leaves no connection behind.
    Harness::Pump(30);
    EXPECT_EQ(KeypadServer::GetInstance()->ConnectionCount(), 0u);
}
