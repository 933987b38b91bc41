// The keypad server: one listening socket and up to kMaxConnections connections, each with
// its own pending input and its own queue of answers. Everything runs on one thread, one
// socket event at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_limits.h"
#include "server/socket.h"
#include "server/socket_events.h"
#include "sim/cdu_screen.h"

class KeypadServer {
public:
    using Clock = std::chrono::steady_clock;

    // The single server, created on first use; never destroyed.
    static KeypadServer* GetInstance();

    // Where to listen instead of the defaults (every address of the computer, kDefaultPort).
    // An empty address listens on every address; port 0 takes any free port.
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

    // The event loop's timer (at least every kTickMs): closes connections whose client
    // stopped reading, ends lingering closes, and resumes accepting after a rest.
    void OnTick();

    bool IsListening() const { return m_bListening; }
    int Port() const { return m_nBoundPort; }
    // The address shown in the status line, and every address a phone might use to reach
    // the server, that one first (just the configured one when an address was given).
    const char* ShownAddress() const { return m_szHostAddress; }
    const std::vector<std::string>& Addresses() const { return m_vecAddresses; }
    std::size_t ConnectionCount() const { return m_vecConnections.size(); }
    std::size_t StreamCount() const { return m_vecConnections.size() - RequestConnectionCount(); }

private:
    struct Connection {
        SocketHandle m_sock = kInvalidSocket;
        std::string m_strPending;         // received bytes not served yet
        std::size_t m_nScanned = 0;       // framing's resume point in m_strPending
        std::string m_strOut;             // answers queued and not sent yet...
        std::size_t m_nOutSent = 0;       // ...of which this many bytes have gone
        Clock::time_point m_tActive;      // the last accept, read or answer
        Clock::time_point m_tPending;     // when the unfinished request's first bytes came
        Clock::time_point m_tStalled;     // when a send last took nothing (m_bStalled)
        bool m_bStalled = false;          // output is waiting for the socket to take it
        bool m_bPeerDone = false;         // the peer has closed its sending side
        bool m_bClosing = false;          // an answer ended the connection: send, then close
        bool m_bLingering = false;        // answers sent and sending side shut: reading out
        std::size_t m_nLingered = 0;      // bytes dropped while lingering
        Clock::time_point m_tLinger;      // when lingering began
        bool m_bStream = false;           // an event stream: no more requests, only events
        CduSide m_eSide = CduSide::Left;  // m_bStream: whose screen it carries
        std::uint64_t m_nStreamSeq = 0;   // m_bStream: the change counter of the last event
        Clock::time_point m_tStreamSent;  // m_bStream: when the last event or comment went
        Clock::time_point m_tStreamStart; // m_bStream: when it became a stream
        std::size_t m_nTurnAnswers = 0;   // answers since it last yielded (kMaxAnswersPerTurn)

        std::size_t Queued() const { return m_strOut.size() - m_nOutSent; }
    };

    KeypadServer();
    void LookupHostAddress();
    void OnAccept();
    // Accepts one waiting connection; false when none was taken (nothing waiting, or no
    // descriptor left and none could be freed).
    bool AcceptOne();
    void PauseAccepting(bool bPause);
    // Serves what c's pending input holds, then reads what its socket holds and serves it,
    // until c has had its turn; returns false when c was closed.
    bool ReadAndServe(std::size_t nIndex);
    // Serves the complete requests in c's pending input while its queue has room and its
    // turn lasts.
    void Serve(Connection& c);
    // Sends what c has queued; false when the connection failed.
    bool Flush(Connection& c);
    // After a change of c's state: flushes, closes or lingers as it now needs, and tells the
    // loop what to report (Read again later when c's turn is over). Returns false when c was
    // closed.
    bool Settle(std::size_t nIndex);
    void UpdateInterest(const Connection& c);
    // Queues the newest screen on an idle stream whose screen changed (a slow reader gets
    // the newest one once it has read the last, never a growing queue).
    void PushStream(Connection& c, Clock::time_point tNow);
    // Closes the oldest streams (never sKeep) while there are more than kMaxStreams.
    void LimitStreams(SocketHandle sKeep);
    std::size_t RequestConnectionCount() const;
    void CloseAt(std::size_t nIndex);
    // The connection that gives way to a new one at the limit; npos when none may.
    std::size_t PickVictim();
    std::size_t IndexOf(SocketHandle s) const;

    SocketHandle m_sockListen = kInvalidSocket;
    sockaddr_in m_addrLocal{};
    bool m_bListening = false;
    bool m_bAcceptPaused = false;
    Clock::time_point m_tAcceptRestEnds;
    char m_szHostAddress[kHostAddressSize] = {};
    std::string m_strAddress; // configured address; empty means every address
    std::vector<std::string> m_vecAddresses;
    int m_nPort = kDefaultPort;
    int m_nBoundPort = 0;
    std::vector<Connection> m_vecConnections;
};
