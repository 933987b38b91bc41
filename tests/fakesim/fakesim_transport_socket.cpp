// The transport over TCP on 127.0.0.1, for Linux and Windows alike (server/socket.h names
// the socket API; the few calls it does not cover are told apart here).
#include "tests/fakesim/fakesim_transport.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/socket.h"

#ifndef _WIN32
#include <sys/select.h>
#endif

namespace {

SocketHandle g_sockListen = kInvalidSocket;
std::uint16_t g_nPort = 0;
// The fake's own connections that fill the listen queue (TransportFillListenQueue).
std::vector<SocketHandle> g_vecFillers;
// Connections the queue holds at most, more than the listen backlog below lets in.
constexpr std::size_t kMaxFillers = 32;
constexpr int kListenBacklog = 4;

SocketHandle SocketOf(ChannelId c) {
    return static_cast<SocketHandle>(c);
}

void SetNonBlocking(SocketHandle s) {
#ifdef _WIN32
    u_long nOn = 1;
    ioctlsocket(s, FIONBIO, &nOn);
#else
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
#endif
}

sockaddr_in Loopback(std::uint16_t nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Waits for s to become readable (bWrite false) or writable; false on timeout.
bool WaitFor(SocketHandle s, bool bWrite, int nTimeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    int n = select(static_cast<int>(s) + 1, bWrite ? nullptr : &set, bWrite ? &set : nullptr,
                   nullptr, &tv);
    return n > 0;
}

} // namespace

bool TransportInit() {
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
#else
    return true;
#endif
}

bool TransportListen(std::uint16_t nPort, int nReceiveBuffer, std::string* pstrWhere) {
    SocketHandle s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kInvalidSocket)
        return false;
    PrepareListenSocket(s);
    // Set on the listener, so connections start with it (their window is made from it).
    if (nReceiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&nReceiveBuffer),
                   sizeof nReceiveBuffer);
    sockaddr_in addr = Loopback(nPort);
    SockLen nLen = sizeof addr;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s, kListenBacklog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0) {
        CloseSocket(s);
        return false;
    }
    SetNonBlocking(s);
    g_sockListen = s;
    g_nPort = ntohs(addr.sin_port);
    *pstrWhere = std::to_string(g_nPort);
    return true;
}

bool TransportFillListenQueue(bool bFull) {
    if (!bFull) {
        for (SocketHandle s : g_vecFillers)
            CloseSocket(s);
        g_vecFillers.clear();
        // What the queue still holds are those, now closed: taken and dropped.
        for (SocketHandle s; (s = accept(g_sockListen, nullptr, nullptr)) != kInvalidSocket;)
            CloseSocket(s);
        return true;
    }
    // Connect until one is not let in: its SYN was dropped, as the next client's will be.
    while (g_vecFillers.size() < kMaxFillers) {
        SocketHandle s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == kInvalidSocket)
            return false;
        SetNonBlocking(s);
        sockaddr_in addr = Loopback(g_nPort);
        connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        g_vecFillers.push_back(s);
        if (!WaitFor(s, true, 200))
            return true;
    }
    return false;
}

ChannelId TransportAccept() {
    if (g_sockListen == kInvalidSocket || !g_vecFillers.empty())
        return kNoChannel;
    SocketHandle s = accept(g_sockListen, nullptr, nullptr);
    if (s == kInvalidSocket)
        return kNoChannel;
    SetNonBlocking(s);
    PrepareConnection(s);
    return static_cast<ChannelId>(s);
}

long TransportRead(ChannelId c, std::uint8_t* pBuffer, std::size_t nSize) {
    int nWant = static_cast<int>(nSize > 65536 ? 65536 : nSize);
    auto n = recv(SocketOf(c), reinterpret_cast<char*>(pBuffer), nWant, 0);
    if (n > 0)
        return static_cast<long>(n);
    if (n < 0 && IsWouldBlock(LastSocketError()))
        return -1;
    return 0;
}

bool TransportWrite(ChannelId c, const std::uint8_t* pData, std::size_t nSize, int nTimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (nSize > 0) {
        int nPiece = static_cast<int>(nSize > 65536 ? 65536 : nSize);
        auto n = send(SocketOf(c), reinterpret_cast<const char*>(pData), nPiece, kSendFlags);
        if (n > 0) {
            pData += n;
            nSize -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && !IsWouldBlock(LastSocketError()))
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        WaitFor(SocketOf(c), true, static_cast<int>(left));
    }
    return true;
}

void TransportWait(ChannelId c, int nTimeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    SocketHandle nMax = 0;
    for (SocketHandle s : {g_sockListen, c == kNoChannel ? kInvalidSocket : SocketOf(c)}) {
        if (s == kInvalidSocket)
            continue;
        FD_SET(s, &set);
        if (s > nMax)
            nMax = s;
    }
    timeval tv{nTimeoutMs / 1000, (nTimeoutMs % 1000) * 1000};
    select(static_cast<int>(nMax) + 1, &set, nullptr, nullptr, &tv);
}

void TransportClose(ChannelId c) {
    if (c != kNoChannel)
        CloseSocket(SocketOf(c));
}
