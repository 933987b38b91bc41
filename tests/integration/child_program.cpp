#include "tests/integration/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/socket.h"

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

ChildProgram::ChildProgram(const std::string& strPath, const std::vector<std::string>& vecArgs) {
    // Close-on-exec everywhere, so no other child holds a pipe of this one open.
    int fdsIn[2], fdsOut[2], fdsErr[2];
    if (pipe2(fdsIn, O_CLOEXEC) != 0 || pipe2(fdsOut, O_CLOEXEC) != 0 ||
        pipe2(fdsErr, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fdsIn[0], 0);
        dup2(fdsOut[1], 1);
        dup2(fdsErr[1], 2);
        std::vector<char*> argv{const_cast<char*>(strPath.c_str())};
        for (const auto& s : vecArgs)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fdsIn[0]);
    close(fdsOut[1]);
    close(fdsErr[1]);
    m_fdIn = fdsIn[1];
    m_fdOut = fdsOut[0];
    m_fdErr = fdsErr[0];
}

ChildProgram::~ChildProgram() {
    if (m_pid > 0 && !m_bExited) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    close(m_fdIn);
    close(m_fdOut);
    close(m_fdErr);
}

bool ChildProgram::WaitFor(const std::string& strWanted, int nTimeoutMs, std::size_t nFrom) {
    auto tEnd = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (m_strOut.find(strWanted, nFrom) == std::string::npos) {
        if (Clock::now() >= tEnd)
            return false;
        ReadSome(50);
    }
    return true;
}

int ChildProgram::Finish(int nSignal, int nTimeoutMs) {
    if (nSignal != 0)
        kill(m_pid, nSignal);
    auto tEnd = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (Clock::now() < tEnd) {
        ReadSome(20);
        int nStatus = 0;
        if (waitpid(m_pid, &nStatus, WNOHANG) == m_pid) {
            m_bExited = true;
            while (ReadSome(0)) {
            }
            return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
        }
    }
    return -1;
}

void ChildProgram::WriteLine(const std::string& strLine) {
    std::string str = strLine + "\n";
    std::size_t nAt = 0;
    while (nAt < str.size()) {
        auto n = write(m_fdIn, str.data() + nAt, str.size() - nAt);
        if (n <= 0)
            return;
        nAt += static_cast<std::size_t>(n);
    }
}

void ChildProgram::ReadWhatIsThere() {
    while (ReadSome(0)) {
    }
}

void ChildProgram::CloseOut() {
    close(m_fdOut);
    m_fdOut = -1;
}

bool ChildProgram::ReadSome(int nMs) {
    pollfd fds[2] = {{m_bReadOut ? m_fdOut : -1, POLLIN, 0}, {m_fdErr, POLLIN, 0}};
    if (poll(fds, 2, nMs) <= 0)
        return false;
    bool bGot = false;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
        auto n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? m_strOut : m_strErr).append(buf, static_cast<std::size_t>(n));
            bGot = true;
        }
    }
    return bGot;
}

int ConnectTo(int nPort, const char* szAddress) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(nPort));
    inet_pton(AF_INET, szAddress, &addr.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        return -1;
    }
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

std::string Exchange(int s, const std::string& strRequest) {
    send(s, strRequest.data(), strRequest.size(), MSG_NOSIGNAL);
    std::string strIn;
    char buf[4096];
    while (true) {
        auto nHead = strIn.find("\r\n\r\n");
        auto nLen = strIn.find("Content-Length: ");
        if (nHead != std::string::npos && nLen != std::string::npos &&
            strIn.size() >= nHead + 4 + std::stoul(strIn.substr(nLen + 16, 8)))
            return strIn;
        auto n = recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            return strIn;
        strIn.append(buf, static_cast<std::size_t>(n));
    }
}

int PortFrom(const std::string& strOut) {
    auto nAt = strOut.find("Connect to \"127.0.0.1:");
    return nAt == std::string::npos ? -1 : std::stoi(strOut.substr(nAt + 22));
}

HeldPort::HeldPort() : m_sock(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    if (bind(m_sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(m_sock, 1) == 0 &&
        getsockname(m_sock, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        m_nPort = ntohs(addr.sin_port);
}

HeldPort::~HeldPort() {
    close(m_sock);
}

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof addr;
    int nPort = -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nLen) == 0)
        nPort = ntohs(addr.sin_port);
    close(s);
    return nPort;
}
