// The protocol client's TCP transport (protocol_transport.h): one connection, watched through
// the socket seam like the server's sockets.
#include <climits>
#include <string>

#include "platform/ipv4.h"
#include "platform/socket.h"
#include "platform/socket_events.h"
#include "sim/client/protocol_limits.h"
#include "sim/client/protocol_transport.h"

namespace {

SocketHandle g_sock = kInvalidSocket;
bool g_bConnecting = false;
TransportHandler g_pfnHandler = nullptr;

void CloseConnection() {
    if (g_sock == kInvalidSocket)
        return;
    UnwatchSocket(g_sock);
    // Closed, not reset: what the kernel took still reaches the simulator (keys answered as
    // pressed among it), as it does only when nothing unread is left behind.
    char buf[4096];
    for (std::size_t nDrained = 0; nDrained < kCloseDrainBytes;) {
        auto n = recv(g_sock, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        nDrained += static_cast<std::size_t>(n);
    }
    ShutdownSend(g_sock);
    CloseSocket(g_sock);
    g_sock = kInvalidSocket;
    g_bConnecting = false;
}

// Decides a pending connect. Any event may be the one that finishes it, and an event may be
// late (for an earlier socket with the same handle), so the socket itself is asked.
void OnConnecting(int nError) {
    if (nError == 0)
        nError = PendingSocketError(g_sock);
    if (nError != 0) {
        CloseConnection();
        g_pfnHandler(TransportEvent::Failed, nError);
        return;
    }
    if (!HasPeer(g_sock))
        return; // still connecting
    g_bConnecting = false;
    SetSocketInterest(g_sock, true, false);
    g_pfnHandler(TransportEvent::Connected, 0);
}

void OnSocket(SocketHandle s, SocketEvent ev, int nError) {
    if (s != g_sock || g_sock == kInvalidSocket)
        return;
    if (g_bConnecting) {
        OnConnecting(nError);
        return;
    }
    switch (ev) {
    case SocketEvent::Write:
        g_pfnHandler(TransportEvent::Writable, 0);
        break;
    case SocketEvent::Read:
    case SocketEvent::Close:
        // A close (or an error) is read like data: the read says whether the peer went.
        g_pfnHandler(TransportEvent::Readable, 0);
        break;
    case SocketEvent::Accept:
        break;
    }
}

ConnectOutcome Connect(const ProtocolEndpoint& endpoint, TransportHandler pfnHandler,
                       int* pnError) {
    CloseConnection();
    g_pfnHandler = pfnHandler;
    SocketHandle s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kInvalidSocket) {
        *pnError = LastSocketError();
        return ConnectOutcome::Failed;
    }
    // Taps leave at once, each in its own segment.
    PrepareConnection(s);
    LimitSendBuffer(s, kSendBufferBytes);
    // Watched before the connect, so its end is heard (Windows reports it only to a socket
    // selected before), and non-blocking from here on.
    if (!WatchSocket(s, false, OnSocket, pnError)) {
        CloseSocket(s);
        return ConnectOutcome::Failed;
    }
    g_sock = s;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.nPort);
    addr.sin_addr.s_addr = htonl(endpoint.nAddress);
    if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        SetSocketInterest(s, true, false);
        return ConnectOutcome::Connected;
    }
    int nError = LastSocketError();
    if (!IsConnectInProgress(nError)) {
        CloseConnection();
        *pnError = nError;
        return ConnectOutcome::Failed;
    }
    g_bConnecting = true;
    SetSocketInterest(s, false, true); // the connect's end is reported as a write
    return ConnectOutcome::Pending;
}

long Read(std::uint8_t* pBuffer, std::size_t nSize, int* pnError) {
    if (g_sock == kInvalidSocket || g_bConnecting)
        return kTransportWouldBlock;
    int nWant = static_cast<int>(nSize > INT_MAX ? INT_MAX : nSize);
    auto n = recv(g_sock, reinterpret_cast<char*>(pBuffer), nWant, 0);
    if (n >= 0)
        return static_cast<long>(n);
    int nError = LastSocketError();
    if (IsWouldBlock(nError))
        return kTransportWouldBlock;
    *pnError = nError;
    return kTransportError;
}

long Write(const std::uint8_t* pData, std::size_t nSize, int* pnError) {
    if (g_sock == kInvalidSocket || g_bConnecting || nSize == 0)
        return kTransportWouldBlock;
    int nWant = static_cast<int>(nSize > INT_MAX ? INT_MAX : nSize);
    auto n = send(g_sock, reinterpret_cast<const char*>(pData), nWant, kSendFlags);
    if (n > 0)
        return static_cast<long>(n);
    int nError = LastSocketError();
    if (n == 0 || IsWouldBlock(nError))
        return kTransportWouldBlock;
    *pnError = nError;
    return kTransportError;
}

void WantWrite(bool bWrite) {
    if (g_sock != kInvalidSocket && !g_bConnecting)
        SetSocketInterest(g_sock, true, bWrite);
}

bool Writing() {
    return false; // what send took is the kernel's
}

} // namespace

const ProtocolTransport kTcpTransport = {
    .szVia = "network",
    .pfnConnect = Connect,
    .pfnRead = Read,
    .pfnWrite = Write,
    .pfnWriteNow = Write,
    .pfnWriting = Writing,
    .pfnWantWrite = WantWrite,
    .pfnClose = CloseConnection,
    .pfnErrorText = SocketErrorText,
};

bool ParsePortText(std::string_view str, std::uint16_t* pnPort) {
    if (str.empty() || str.size() > 5)
        return false;
    unsigned n = 0;
    for (char ch : str) {
        if (ch < '0' || ch > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(ch - '0');
    }
    if (n > 65535)
        return false;
    *pnPort = static_cast<std::uint16_t>(n);
    return true;
}

ProtocolEndpoint TcpEndpoint(std::uint32_t nAddress, std::uint16_t nPort) {
    ProtocolEndpoint e;
    e.pTransport = &kTcpTransport;
    e.nAddress = nAddress;
    e.nPort = nPort;
    e.strShown = FormatIpv4(nAddress) + ":" + std::to_string(nPort);
    return e;
}
