// The one place that names the platform's socket API: the socket type, its invalid value,
// closing, the last error and its text, and non-blocking mode.
#pragma once

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using SocketHandle = SOCKET;
constexpr SocketHandle kInvalidSocket = INVALID_SOCKET;
using SockLen = int;
constexpr int kSendFlags = 0;
// The version of WinSock every part of the program (and its tests) asks WSAStartup for: 2.2.
constexpr WORD kWinSockVersion = MAKEWORD(2, 2);
inline int CloseSocket(SocketHandle s) {
    return closesocket(s);
}
inline int LastSocketError() {
    return WSAGetLastError();
}
inline bool IsWouldBlock(int err) {
    return err == WSAEWOULDBLOCK;
}
// A non-blocking connect that has started and will finish later.
inline bool IsConnectInProgress(int err) {
    return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS;
}
inline bool IsOutOfDescriptors(int err) {
    return err == WSAEMFILE || err == WSAENOBUFS;
}
// Why a bind failed: another socket has the port; the address is not this computer's; the
// system refuses the port (another program holds it exclusively).
inline bool IsAddressInUse(int err) {
    return err == WSAEADDRINUSE;
}
inline bool IsAddressNotAvailable(int err) {
    return err == WSAEADDRNOTAVAIL;
}
inline bool IsAccessDenied(int err) {
    return err == WSAEACCES;
}
inline std::size_t BytesWaiting(SocketHandle s) {
    u_long n = 0;
    return ioctlsocket(s, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}
// Windows refuses a second bind to a port in use as long as nobody asks for sharing.
inline void PrepareListenSocket(SocketHandle) {}
inline int ShutdownSend(SocketHandle s) {
    return shutdown(s, SD_SEND);
}
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
using SocketHandle = int;
constexpr SocketHandle kInvalidSocket = -1;
using SockLen = socklen_t;
// A peer that has gone must not kill the process with SIGPIPE.
constexpr int kSendFlags = MSG_NOSIGNAL;
inline int CloseSocket(SocketHandle s) {
    return close(s);
}
inline int LastSocketError() {
    return errno;
}
inline bool IsWouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}
// A non-blocking connect that has started and will finish later.
inline bool IsConnectInProgress(int err) {
    return err == EINPROGRESS;
}
inline bool IsOutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}
// Why a bind failed: another socket has the port; the address is not this computer's; the
// system refuses the port (below 1024 without the right to it).
inline bool IsAddressInUse(int err) {
    return err == EADDRINUSE;
}
inline bool IsAddressNotAvailable(int err) {
    return err == EADDRNOTAVAIL;
}
inline bool IsAccessDenied(int err) {
    return err == EACCES || err == EPERM;
}
inline std::size_t BytesWaiting(SocketHandle s) {
    int n = 0;
    return ioctl(s, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}
// Lets a restarted server take its port while old connections linger in TIME_WAIT; a port
// that another socket is listening on still cannot be bound.
inline void PrepareListenSocket(SocketHandle s) {
    int nOn = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
}
inline int ShutdownSend(SocketHandle s) {
    return shutdown(s, SHUT_WR);
}
#endif

// Each answer leaves in one send and must not wait for the peer's acknowledgement of the
// one before it (a client that sends two requests in one write would wait ~40 ms).
inline void PrepareConnection(SocketHandle s) {
    int nOn = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nOn), sizeof nOn);
}

// Caps what the kernel buffers for sending on s (the rest waits in the server's queue).
inline void LimitSendBuffer(SocketHandle s, int nBytes) {
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&nBytes), sizeof nBytes);
}

// The error a connecting socket ended with (SO_ERROR, which reading clears); 0 for none.
inline int PendingSocketError(SocketHandle s) {
    int nError = 0;
    SockLen nLen = sizeof nError;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nError), &nLen) != 0)
        return LastSocketError();
    return nError;
}

// True once a connecting socket has its peer.
inline bool HasPeer(SocketHandle s) {
    sockaddr_in peer{};
    SockLen nLen = sizeof peer;
    return getpeername(s, reinterpret_cast<sockaddr*>(&peer), &nLen) == 0;
}

// A short description of a socket error code, for messages the user reads.
std::string SocketErrorText(int err);

// The same for a failed getaddrinfo's result (Windows gives socket error codes, Linux its own).
std::string LookupErrorText(int err);
