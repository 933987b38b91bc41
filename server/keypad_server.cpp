#include "server/keypad_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "server/keypad_view.h"
#include "server/serve_request.h"

KeypadServer::KeypadServer() = default;

KeypadServer* KeypadServer::GetInstance() {
    static KeypadServer* s_pServer = new KeypadServer();
    return s_pServer;
}

void KeypadServer::Configure(std::string_view strAddress, int nPort) {
    m_strAddress.assign(strAddress);
    m_nPort = nPort;
}

void KeypadServer::LookupHostAddress() {
    char szName[kHostNameSize] = {};
    if (gethostname(szName, sizeof szName) != 0)
        return;
    szName[sizeof szName - 1] = '\0';
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(szName, nullptr, &hints, &pResult) != 0 || pResult == nullptr)
        return;
    // Only the first address is used, also on a computer with several.
    const auto* pAddr = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr);
    char szText[kHostAddressSize] = {};
    if (inet_ntop(AF_INET, &pAddr->sin_addr, szText, sizeof szText) != nullptr)
        std::memcpy(m_szHostAddress, szText, sizeof m_szHostAddress);
    freeaddrinfo(pResult);
}

bool KeypadServer::StartListening() {
    if (m_bListening || m_sockListen != kInvalidSocket)
        StopListening();

    m_sockListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_sockListen == kInvalidSocket) {
        ShowStartupError("socket() failed", LastSocketError());
        return false;
    }

    if (m_strAddress.empty()) {
        LookupHostAddress();
    } else {
        std::snprintf(m_szHostAddress, sizeof m_szHostAddress, "%s", m_strAddress.c_str());
    }

    m_addrLocal = sockaddr_in{};
    m_addrLocal.sin_family = AF_INET;
    m_addrLocal.sin_port = htons(static_cast<unsigned short>(m_nPort));
    // An address that is not dotted IPv4 text (the look-up found none) binds nowhere, so
    // the failure is reported like any other bind failure.
    if (inet_pton(AF_INET, m_szHostAddress, &m_addrLocal.sin_addr) != 1)
        m_addrLocal.sin_addr.s_addr = htonl(0xFFFFFFFFu);

    PrepareListenSocket(m_sockListen);
    if (bind(m_sockListen, reinterpret_cast<const sockaddr*>(&m_addrLocal), sizeof m_addrLocal) !=
        0) {
        int nError = LastSocketError();
        CloseSocket(m_sockListen);
        m_sockListen = kInvalidSocket;
        ShowStartupError("bind() failed", nError);
        return false;
    }

    sockaddr_in bound{};
    SockLen nLen = sizeof bound;
    getsockname(m_sockListen, reinterpret_cast<sockaddr*>(&bound), &nLen);
    m_nBoundPort = ntohs(bound.sin_port);

    int nError = 0;
    if (!WatchSocket(m_sockListen, true, &nError) || listen(m_sockListen, kListenBacklog) != 0) {
        if (nError == 0)
            nError = LastSocketError();
        UnwatchSocket(m_sockListen);
        CloseSocket(m_sockListen);
        m_sockListen = kInvalidSocket;
        ShowStartupError("listen() failed", nError);
        return false;
    }

    char szStatus[128];
    std::snprintf(szStatus, sizeof szStatus, "Connect to \"%s:%d\" with your mobile device.",
                  m_szHostAddress, m_nBoundPort);
    SetStatusText(szStatus);
    m_bListening = true;
    return true;
}

void KeypadServer::StopListening() {
    while (!m_vecConnections.empty())
        CloseConnection(m_vecConnections.back().m_sock);
    if (m_sockListen != kInvalidSocket) {
        UnwatchSocket(m_sockListen);
        CloseSocket(m_sockListen);
        m_sockListen = kInvalidSocket;
    }
    m_bListening = false;
}

KeypadServer::Connection* KeypadServer::Find(SocketHandle s) {
    for (auto& c : m_vecConnections)
        if (c.m_sock == s)
            return &c;
    return nullptr;
}

void KeypadServer::OnSocketEvent(SocketHandle s, SocketEvent ev, int nError) {
    ++m_nEventCount;
    if (s == kInvalidSocket)
        return;
    if (s == m_sockListen) {
        if (ev == SocketEvent::Accept)
            OnAccept();
        return;
    }
    // An event may still arrive for a connection that is already closed: nothing to do.
    if (Find(s) == nullptr)
        return;
    if (nError != 0 && ev != SocketEvent::Close) {
        CloseConnection(s);
        return;
    }
    OnRead(s, ev == SocketEvent::Close);
}

void KeypadServer::OnAccept() {
    sockaddr_in peer{};
    SockLen nLen = sizeof peer;
    SocketHandle s = accept(m_sockListen, reinterpret_cast<sockaddr*>(&peer), &nLen);
    if (s == kInvalidSocket)
        return; // nothing waiting after all, or the peer gave up: nothing changes
    int nError = 0;
    if (!WatchSocket(s, false, &nError)) {
        CloseSocket(s);
        return;
    }
    PrepareConnection(s);
    if (m_vecConnections.size() >= kMaxConnections)
        CloseIdlest();
    Connection c;
    c.m_sock = s;
    c.m_nLastActive = m_nEventCount;
    m_vecConnections.push_back(std::move(c));

    const auto* pBytes = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
    char szStatus[64];
    std::snprintf(szStatus, sizeof szStatus, "Connected from %d.%d.%d.%d:%d", pBytes[0], pBytes[1],
                  pBytes[2], pBytes[3], ntohs(peer.sin_port));
    SetStatusText(szStatus);
}

namespace {
char g_szChunk[kReadChunk]; // one read at a time, on the one thread
} // namespace

void KeypadServer::OnRead(SocketHandle s, bool bPeerClosing) {
    // A closing peer may have left data behind: read until it is all in, then release.
    do {
        auto nRead = recv(s, g_szChunk, sizeof g_szChunk, 0);
        if (nRead < 0) {
            int nError = LastSocketError();
            if (!IsWouldBlock(nError) || bPeerClosing)
                CloseConnection(s);
            return;
        }
        if (nRead == 0) {
            CloseConnection(s);
            return;
        }
        Connection* pConn = Find(s);
        pConn->m_strPending.append(g_szChunk, static_cast<std::size_t>(nRead));
        pConn->m_nLastActive = m_nEventCount;
        if (!ServePending(*pConn)) {
            CloseConnection(s);
            return;
        }
    } while (bPeerClosing);
}

bool KeypadServer::ServePending(Connection& c) {
    SocketHandle s = c.m_sock;
    ServeOutcome out = ServeRequests(c.m_strPending, [this, s](const Frame&,
                                                               const ResponseBuffer& rb) {
        return !rb.m_bOverflow && SendAll(s, rb.m_szData, static_cast<std::size_t>(rb.m_nLength));
    });
    if (out.bClose) {
        if (out.bAnswered)
            FinishAnswered(s);
        return false;
    }
    c.m_strPending.erase(0, out.nUsed);
    return true;
}

bool KeypadServer::SendAll(SocketHandle s, const char* pData, std::size_t nLength) {
    // One send per answer. A socket that does not take it whole belongs to a peer that is
    // not reading; a cut answer would leave it out of step, so the connection is dropped.
    auto nSent = send(s, pData, static_cast<int>(nLength), kSendFlags);
    return nSent >= 0 && static_cast<std::size_t>(nSent) == nLength;
}

void KeypadServer::FinishAnswered(SocketHandle s) {
    ShutdownSend(s);
    // Bounded: a peer that keeps sending gets its reset after all.
    for (std::size_t nDrained = 0; nDrained < 4 * kReadChunk;) {
        auto nRead = recv(s, g_szChunk, sizeof g_szChunk, 0);
        if (nRead <= 0)
            break;
        nDrained += static_cast<std::size_t>(nRead);
    }
}

void KeypadServer::CloseConnection(SocketHandle s) {
    auto it = std::find_if(m_vecConnections.begin(), m_vecConnections.end(),
                           [s](const Connection& c) { return c.m_sock == s; });
    if (it == m_vecConnections.end())
        return;
    UnwatchSocket(s);
    CloseSocket(s);
    m_vecConnections.erase(it);
}

void KeypadServer::CloseIdlest() {
    auto it = std::min_element(
        m_vecConnections.begin(), m_vecConnections.end(),
        [](const Connection& a, const Connection& b) { return a.m_nLastActive < b.m_nLastActive; });
    if (it != m_vecConnections.end())
        CloseConnection(it->m_sock);
}
