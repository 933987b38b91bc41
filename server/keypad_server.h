// The keypad server: one listening socket and up to kMaxConnections connections, each with
// its own pending input. Everything runs on one thread, one socket event at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_limits.h"
#include "server/socket.h"
#include "server/socket_events.h"

class KeypadServer {
public:
    // The single server, created on first use; never destroyed.
    static KeypadServer* GetInstance();

    // Where to listen instead of the defaults (the host-name look-up, kDefaultPort).
    // An empty address keeps the look-up; port 0 takes any free port.
    void Configure(std::string_view strAddress, int nPort);

    // Opens the listening socket, writes "Connect to ..." to the status line and returns
    // true. On failure reports "socket() failed", "bind() failed" or "listen() failed" with
    // the platform's error code through the view and returns false.
    bool StartListening();

    // Closes every connection and the listening socket.
    void StopListening();

    // The event loop's entry point: something happened on socket s. nError is the error
    // the platform reported with the event (0 for none).
    void OnSocketEvent(SocketHandle s, SocketEvent ev, int nError);

    bool IsListening() const { return m_bListening; }
    int Port() const { return m_nBoundPort; }
    std::size_t ConnectionCount() const { return m_vecConnections.size(); }

private:
    struct Connection {
        SocketHandle m_sock = kInvalidSocket;
        std::string m_strPending;        // bytes of a request not yet complete
        std::uint64_t m_nLastActive = 0; // event counter at the last accept or read
    };

    KeypadServer();
    void LookupHostAddress();
    void OnAccept();
    void OnRead(SocketHandle s, bool bPeerClosing);
    // Handles every complete request in c's pending input; false when c must be closed.
    bool ServePending(Connection& c);
    bool SendAll(SocketHandle s, const char* pData, std::size_t nLength);
    // Ends the sending side and reads what is already waiting, so that closing s does not
    // reset the connection and destroy the answer just sent.
    void FinishAnswered(SocketHandle s);
    void CloseConnection(SocketHandle s);
    void CloseIdlest();
    Connection* Find(SocketHandle s);

    SocketHandle m_sockListen = kInvalidSocket;
    sockaddr_in m_addrLocal{};
    bool m_bListening = false;
    char m_szHostAddress[kHostAddressSize] = {};
    std::string m_strAddress; // configured address; empty means the look-up
    int m_nPort = kDefaultPort;
    int m_nBoundPort = 0;
    std::uint64_t m_nEventCount = 0;
    std::vector<Connection> m_vecConnections;
};
