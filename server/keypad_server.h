// The keypad server: one listening socket and up to kMaxConnections connections, each with
// its own pending input and its own queue of answers. Everything runs on one thread, one
// socket event at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_events.h"
#include "server/event_stream.h"
#include "server/server_limits.h"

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
    // the platform's error code, where it tried to listen and what the user can do through
    // the view (ShowStartupError) and returns false.
    bool StartListening();

    // Closes every connection and the listening socket.
    void StopListening();

    // Something happened on socket s, one of the server's. nError is the error the platform
    // reported with the event (0 for none).
    void OnSocketEvent(SocketHandle s, SocketEvent ev, int nError);
    // The handler the server's sockets are watched with: the single server's OnSocketEvent.
    static void OnSocket(SocketHandle s, SocketEvent ev, int nError);

    // The event loop's timer (at least every kTickMs): closes connections whose client
    // stopped reading, ends lingering closes, and resumes accepting after a rest.
    void OnTick();

    // The simulator client has announced messages (the arrival path, sim_client_program.h):
    // the link takes them, and every event stream gets the newest screen now rather than at
    // the next tick.
    void OnSimulatorArrival();
    // The arrival handler the programs set (SimClientSetArrivalHandler): the single server's
    // OnSimulatorArrival.
    static void OnSimulator();

    bool IsListening() const { return m_bListening; }
    int Port() const { return m_nBoundPort; }
    // The address shown in the status line, and every address a phone might use to reach
    // the server, that one first (just the configured one when an address was given).
    const char* ShownAddress() const { return m_szHostAddress; }
    const std::vector<std::string>& Addresses() const { return m_vecAddresses; }
    std::size_t ConnectionCount() const { return m_vecConnections.size(); }
    // Connections that count against kMaxConnections: not streams, and not idle ones that
    // have given way and are about to close.
    std::size_t RequestConnectionCount() const;
    std::size_t StreamCount() const;

private:
    struct Connection {
        SocketHandle m_sock = kInvalidSocket;
        std::uint32_t m_nPeerAddress = 0;    // the client's IPv4 address, host order
        std::string m_strPending;            // received bytes not served yet
        std::size_t m_nScanned = 0;          // framing's resume point in m_strPending
        std::string m_strOut;                // answers queued and not sent yet...
        std::size_t m_nOutSent = 0;          // ...of which this many bytes have gone
        Clock::time_point m_tActive;         // the last accept, read or answer
        Clock::time_point m_tPending;        // when the unfinished request's first bytes came
        Clock::time_point m_tStalled;        // when a send last took nothing (m_bStalled)
        bool m_bStalled = false;             // output is waiting for the socket to take it
        bool m_bPeerDone = false;            // the peer has closed its sending side
        bool m_bClosing = false;             // an answer ended the connection: send, then close
        bool m_bLingering = false;           // answers sent and sending side shut: reading out
        std::size_t m_nLingered = 0;         // bytes dropped while lingering
        Clock::time_point m_tLinger;         // when lingering began
        std::optional<EventStream> m_stream; // an event stream: no more requests, only events
        std::size_t m_nTurnAnswers = 0;      // answers since it last yielded (kMaxAnswersPerTurn)
        bool m_bGivingWay = false;      // gave way to a new connection: closes after one answer
        Clock::time_point m_tGivingWay; // m_bGivingWay: since when

        std::size_t Queued() const { return m_strOut.size() - m_nOutSent; }
        // Nothing more is read or served: what is queued goes out, then the connection ends.
        void BeginClosing() {
            m_bClosing = true;
            m_strPending.clear();
            m_nScanned = 0;
        }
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
    // Gives back the room of c's empty buffers once c has read nothing for kQuietBuffersMs:
    // an idle connection keeps no buffer beyond kReadChunk.
    void ReleaseQuietBuffers(Connection& c, Clock::time_point tNow);
    // After a change of c's state: flushes, closes or lingers as it now needs, and tells the
    // loop what to report (Read again later when c's turn is over). Returns false when c was
    // closed.
    bool Settle(std::size_t nIndex);
    void UpdateInterest(const Connection& c);
    // Closes streams as event_stream.h's limit says, never sKeep (the newest).
    void LimitStreams(SocketHandle sKeep);
    void CloseAt(std::size_t nIndex);
    // Which connections may give way to a new one at the limit, best first.
    enum class VictimClass {
        Lingering,      // its answers are out: closing it loses nothing
        StoppedReading, // has taken none of its answers for kGiveWayStalledMs: the client
                        // stopped reading; the one stalled longest first
        Idle,           // no request waiting: the one unused longest first (it gives way
                        // gently: see GiveWay)
        SlowSender,     // an unfinished request: the one begun longest ago first
        None,           // never: a request waiting, answers being taken, a stream, or one
                        // giving way already
    };
    struct VictimRank {
        VictimClass eClass = VictimClass::None;
        Clock::time_point tSince; // the time its class is ordered by
    };
    VictimRank RankVictim(const Connection& c, Clock::time_point tNow) const;
    // The connection that gives way to a new one at the limit; npos when none may.
    std::size_t PickVictim();
    // Makes connection nIndex give way: an idle one stops counting and closes after its next
    // answer or kGiveWayGraceMs; any other is closed now.
    void GiveWay(std::size_t nIndex);
    // Ends an idle connection that gave way and got no request within kGiveWayGraceMs.
    void EndGivingWay(std::size_t nIndex);
    std::size_t IndexOf(SocketHandle s) const;
    // Tells the view that listening failed at step eStep with nError, where and what to do.
    enum class ListenStep {
        Socket,
        Bind,
        Listen
    };
    void ReportListenFailure(ListenStep eStep, int nError) const;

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
