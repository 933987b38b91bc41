#include "server/keypad_server.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/ipv4.h"
#include "server/address_choice.h"
#include "server/cdu_requests.h"
#include "server/keypad_view.h"
#include "server/net_adapters.h"
#include "server/serve_request.h"
#include "sim/sim_link.h"

KeypadServer::KeypadServer() = default;

void KeypadServer::OnSocket(SocketHandle s, SocketEvent ev, int nError) {
    GetInstance()->OnSocketEvent(s, ev, nError);
}

KeypadServer* KeypadServer::GetInstance() {
    static KeypadServer* s_pServer = new KeypadServer();
    return s_pServer;
}

void KeypadServer::Configure(std::string_view strAddress, int nPort) {
    m_strAddress.assign(strAddress);
    m_nPort = nPort;
}

void KeypadServer::LookupHostAddress() {
    // The address of the adapter a phone on the home network can most likely reach; the
    // others, best first, for whoever wants to offer them too.
    AddressChoice choice = ChooseAddresses(ListNetAdapters());
    m_vecAddresses.clear();
    for (const AddressCandidate& a : choice.vecCandidates)
        m_vecAddresses.push_back(FormatIpv4(a.nAddress));
    std::snprintf(m_szHostAddress, sizeof m_szHostAddress, "%s", FormatIpv4(choice.nShown).c_str());
}

bool KeypadServer::StartListening() {
    if (m_bListening || m_sockListen != kInvalidSocket)
        StopListening();

    m_sockListen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_sockListen == kInvalidSocket) {
        ReportListenFailure(ListenStep::Socket, LastSocketError());
        return false;
    }

    m_addrLocal = sockaddr_in{};
    m_addrLocal.sin_family = AF_INET;
    m_addrLocal.sin_port = htons(static_cast<unsigned short>(m_nPort));
    if (m_strAddress.empty()) {
        // Every address of the computer: a phone reaches the one on its own network, and the
        // one shown is the best guess of which that is.
        LookupHostAddress();
        m_addrLocal.sin_addr.s_addr = htonl(INADDR_ANY);
    } else {
        std::snprintf(m_szHostAddress, sizeof m_szHostAddress, "%s", m_strAddress.c_str());
        m_vecAddresses.assign(1, m_strAddress);
        // An address that is not dotted IPv4 text binds nowhere, so the failure is reported
        // like any other bind failure.
        std::uint32_t nAddress = 0xFFFFFFFFu;
        ParseIpv4(m_strAddress, &nAddress);
        m_addrLocal.sin_addr.s_addr = htonl(nAddress);
    }

    PrepareListenSocket(m_sockListen);
    if (bind(m_sockListen, reinterpret_cast<const sockaddr*>(&m_addrLocal), sizeof m_addrLocal) !=
        0) {
        int nError = LastSocketError();
        CloseSocket(m_sockListen);
        m_sockListen = kInvalidSocket;
        ReportListenFailure(ListenStep::Bind, nError);
        return false;
    }

    sockaddr_in bound{};
    SockLen nLen = sizeof bound;
    getsockname(m_sockListen, reinterpret_cast<sockaddr*>(&bound), &nLen);
    m_nBoundPort = ntohs(bound.sin_port);

    int nError = 0;
    if (!WatchSocket(m_sockListen, true, OnSocket, &nError) ||
        listen(m_sockListen, kListenBacklog) != 0) {
        if (nError == 0)
            nError = LastSocketError();
        UnwatchSocket(m_sockListen);
        CloseSocket(m_sockListen);
        m_sockListen = kInvalidSocket;
        ReportListenFailure(ListenStep::Listen, nError);
        return false;
    }

    char szStatus[128];
    std::snprintf(szStatus, sizeof szStatus, "Connect to \"%s:%d\" with your mobile device.",
                  m_szHostAddress, m_nBoundPort);
    SetStatusText(szStatus);
    m_bListening = true;
    return true;
}

void KeypadServer::ReportListenFailure(ListenStep eStep, int nError) const {
    StartupError error{eStep == ListenStep::Socket ? "socket() failed"
                       : eStep == ListenStep::Bind ? "bind() failed"
                                                   : "listen() failed",
                       nError,
                       {},
                       {}};
    std::string strPort = std::to_string(m_nPort);
    error.strWhere = m_strAddress.empty()
                         ? "0.0.0.0:" + strPort + " (every address of this computer)"
                         : m_strAddress + ":" + strPort;
    std::string strTryPort =
        "Try --port with another port (for example --port " +
        std::to_string(m_nPort > 0 && m_nPort < 65535 ? m_nPort + 1 : kDefaultPort + 1) + ").";
    if (IsAddressInUse(nError))
        error.strAdvice = "Is another Corvanel running? " + strTryPort;
    else if (IsAccessDenied(nError))
        error.strAdvice = "Is another program using that port? " + strTryPort;
    else if (IsAddressNotAvailable(nError))
        error.strAdvice = "Is " + m_strAddress +
                          " an address of this computer? Try --address with one of its "
                          "addresses, or leave --address out.";
    else if (eStep != ListenStep::Socket)
        error.strAdvice = "Try --port with another port, or --address with another address.";
    ShowStartupError(error);
}

void KeypadServer::StopListening() {
    while (!m_vecConnections.empty())
        CloseAt(m_vecConnections.size() - 1);
    if (m_sockListen != kInvalidSocket) {
        UnwatchSocket(m_sockListen);
        CloseSocket(m_sockListen);
        m_sockListen = kInvalidSocket;
    }
    m_bListening = false;
    m_bAcceptPaused = false;
}

std::size_t KeypadServer::IndexOf(SocketHandle s) const {
    for (std::size_t i = 0; i < m_vecConnections.size(); ++i)
        if (m_vecConnections[i].m_sock == s)
            return i;
    return SIZE_MAX;
}

void KeypadServer::OnSocketEvent(SocketHandle s, SocketEvent ev, int nError) {
    if (s == kInvalidSocket)
        return;
    if (s == m_sockListen) {
        if (ev == SocketEvent::Accept)
            OnAccept();
        return;
    }
    // An event may still arrive for a connection that is already closed: nothing to do.
    std::size_t nIndex = IndexOf(s);
    if (nIndex == SIZE_MAX)
        return;
    // An event that carries an error is taken as a close event: the read decides, since the
    // notification may be a late one for an earlier socket with the same handle.
    if (nError != 0)
        ev = SocketEvent::Close;
    switch (ev) {
    case SocketEvent::Write: {
        Connection& c = m_vecConnections[nIndex];
        bool bWasPaused = c.Queued() >= kMaxQueuedOutput;
        if (!Settle(nIndex))
            return;
        // Reading rested while the queue was full; WinSock reports no more data until we
        // read again, so the server reads by itself now that there is room.
        Connection& after = m_vecConnections[nIndex];
        if (bWasPaused && after.Queued() < kMaxQueuedOutput && !after.m_bClosing)
            ReadAndServe(nIndex);
        return;
    }
    case SocketEvent::Read:
    case SocketEvent::Close:
        // A close event alone decides nothing: WinSock may deliver one that was posted for
        // an earlier socket with the same handle. Only the read says whether the peer went.
        ReadAndServe(nIndex);
        return;
    case SocketEvent::Accept:
        return;
    }
}

void KeypadServer::OnTick() {
    // What the simulator sent first, so the streams below carry the newest screens.
    SimLink::OnTick();
    Clock::time_point tNow = Clock::now();
    for (std::size_t i = m_vecConnections.size(); i-- > 0;) {
        if (m_vecConnections[i].m_stream && !Settle(i))
            continue;
        Connection& c = m_vecConnections[i];
        ReleaseQuietBuffers(c, tNow);
        if (c.m_bLingering && tNow - c.m_tLinger >= std::chrono::milliseconds(kLingerMs))
            CloseAt(i);
        else if (c.m_bStalled && c.Queued() > 0 &&
                 tNow - c.m_tStalled >= std::chrono::milliseconds(kStalledOutputMs))
            CloseAt(i);
        else if (c.m_bGivingWay && !c.m_bClosing &&
                 tNow - c.m_tGivingWay >= std::chrono::milliseconds(kGiveWayGraceMs))
            EndGivingWay(i);
    }
    // Accepting rests because no connection could give way: one may be able to by now (a
    // client that has stopped reading for long enough).
    if (m_bAcceptPaused && m_tAcceptRestEnds == Clock::time_point::max() &&
        RequestConnectionCount() >= kMaxConnections) {
        std::size_t nVictim = PickVictim();
        if (nVictim != SIZE_MAX) {
            GiveWay(nVictim);
            m_tAcceptRestEnds = tNow;
        }
    }
    if (m_bAcceptPaused && tNow >= m_tAcceptRestEnds)
        PauseAccepting(false);
    // Connections are also taken here, not only when the loop says one is waiting: a
    // notification can go missing (seen with WinSock under Wine after an accept that found
    // nothing), and a connection must not wait for a notification that never comes.
    if (m_bListening && !m_bAcceptPaused)
        OnAccept();
}

void KeypadServer::OnSimulator() {
    GetInstance()->OnSimulatorArrival();
}

void KeypadServer::OnSimulatorArrival() {
    SimLink::TakeArrivals();
    for (std::size_t i = m_vecConnections.size(); i-- > 0;)
        if (m_vecConnections[i].m_stream)
            Settle(i);
}

void KeypadServer::PauseAccepting(bool bPause) {
    if (m_bAcceptPaused == bPause || m_sockListen == kInvalidSocket)
        return;
    m_bAcceptPaused = bPause;
    SetSocketInterest(m_sockListen, !bPause, false);
}

void KeypadServer::OnAccept() {
    // Every connection waiting is taken now: the listen queue is short, and a client whose
    // connection is not accepted retries only after a second.
    for (int i = 0; i < kMaxAcceptsPerEvent; ++i)
        if (!AcceptOne())
            return;
}

bool KeypadServer::AcceptOne() {
    if (m_bAcceptPaused || m_sockListen == kInvalidSocket)
        return false;
    sockaddr_in peer{};
    SockLen nLen = sizeof peer;
    SocketHandle s = accept(m_sockListen, reinterpret_cast<sockaddr*>(&peer), &nLen);
    if (s == kInvalidSocket && IsOutOfDescriptors(LastSocketError())) {
        // Out of descriptors: make room by closing the connection that would give way at
        // the limit; with none, rest instead of finding the listening socket ready at once.
        std::size_t nVictim = PickVictim();
        if (nVictim != SIZE_MAX) {
            CloseAt(nVictim);
            nLen = sizeof peer;
            s = accept(m_sockListen, reinterpret_cast<sockaddr*>(&peer), &nLen);
        }
        if (s == kInvalidSocket) {
            m_tAcceptRestEnds = Clock::now() + std::chrono::milliseconds(kAcceptRestMs);
            PauseAccepting(true);
            return false;
        }
    }
    if (s == kInvalidSocket)
        return false; // nothing waiting after all, or the peer gave up: nothing changes
    int nError = 0;
    if (!WatchSocket(s, false, OnSocket, &nError)) {
        CloseSocket(s);
        return false;
    }
    PrepareConnection(s);
    if (RequestConnectionCount() >= kMaxConnections) {
        std::size_t nVictim = PickVictim();
        if (nVictim != SIZE_MAX) {
            GiveWay(nVictim);
        } else {
            // Every connection has a request waiting: this one is kept, and no more are
            // taken until one of them is done.
            m_tAcceptRestEnds = Clock::time_point::max();
            PauseAccepting(true);
        }
    }
    Connection c;
    c.m_sock = s;
    c.m_nPeerAddress = ntohl(peer.sin_addr.s_addr);
    c.m_tActive = Clock::now();
    m_vecConnections.push_back(std::move(c));

    const auto* pBytes = reinterpret_cast<const unsigned char*>(&peer.sin_addr);
    char szStatus[64];
    std::snprintf(szStatus, sizeof szStatus, "Connected from %d.%d.%d.%d:%d", pBytes[0], pBytes[1],
                  pBytes[2], pBytes[3], ntohs(peer.sin_port));
    SetStatusText(szStatus);
    // Read in the same pass as the accept: a request that has arrived is never left unread
    // behind a connection that counts as new.
    ReadAndServe(m_vecConnections.size() - 1);
    return true;
}

KeypadServer::VictimRank KeypadServer::RankVictim(const Connection& c,
                                                  Clock::time_point tNow) const {
    if (c.m_stream || c.m_bGivingWay)
        return {}; // streams are counted apart and never give way; others are giving way

    if (c.m_bLingering)
        return {VictimClass::Lingering, {}};
    if (c.Queued() > 0) {
        // Answers still to deliver: only to a client that has taken none of them for a while.
        bool bStopped =
            c.m_bStalled && tNow - c.m_tStalled >= std::chrono::milliseconds(kGiveWayStalledMs);
        return bStopped ? VictimRank{VictimClass::StoppedReading, c.m_tStalled} : VictimRank{};
    }
    if (c.m_bClosing)
        return {};
    if (c.m_strPending.empty())
        return {VictimClass::Idle, c.m_tActive};
    if (FrameRequest(c.m_strPending, c.m_nScanned).outcome == FrameOutcome::Incomplete)
        return {VictimClass::SlowSender, c.m_tPending};
    return {}; // a request waiting to be served
}

std::size_t KeypadServer::PickVictim() {
    // Never a connection with a request waiting to be served or answers its client is still
    // taking. By class, then the oldest time of its class first (see VictimClass). An idle or
    // slow candidate whose socket holds unread bytes is read first: what it holds may be a
    // whole request, which then gets served instead.
    for (int nTry = 0; nTry < kVictimReadTries; ++nTry) {
        Clock::time_point tNow = Clock::now();
        std::size_t nBest = SIZE_MAX;
        VictimRank best;
        for (std::size_t i = 0; i < m_vecConnections.size(); ++i) {
            VictimRank rank = RankVictim(m_vecConnections[i], tNow);
            if (rank.eClass == VictimClass::None)
                continue;
            if (nBest == SIZE_MAX || rank.eClass < best.eClass ||
                (rank.eClass == best.eClass && rank.tSince < best.tSince)) {
                nBest = i;
                best = rank;
            }
        }
        bool bMayHoldRequest =
            best.eClass == VictimClass::Idle || best.eClass == VictimClass::SlowSender;
        if (nBest == SIZE_MAX || !bMayHoldRequest ||
            BytesWaiting(m_vecConnections[nBest].m_sock) == 0)
            return nBest;
        // Served, or closed, meanwhile: look again.
        ReadAndServe(nBest);
    }
    return SIZE_MAX;
}

namespace {
char g_szChunk[kReadChunk]; // one read at a time, on the one thread

enum class DropOutcome {
    Empty, // nothing more to read for now
    Ended, // the peer has closed, or the read failed
    Over,  // more than the limit came
};

// Reads what s holds and drops it, adding the bytes to nDropped; stops past nLimit.
DropOutcome DropInput(SocketHandle s, std::size_t nLimit, std::size_t& nDropped) {
    while (true) {
        auto nRead = recv(s, g_szChunk, sizeof g_szChunk, 0);
        if (nRead > 0) {
            nDropped += static_cast<std::size_t>(nRead);
            if (nDropped > nLimit)
                return DropOutcome::Over;
            continue;
        }
        if (nRead < 0 && IsWouldBlock(LastSocketError()))
            return DropOutcome::Empty;
        return DropOutcome::Ended;
    }
}
} // namespace

bool KeypadServer::ReadAndServe(std::size_t nIndex) {
    Connection& c = m_vecConnections[nIndex];
    if (c.m_bLingering) {
        // The answers are out and the sending side is shut: read what still comes and
        // drop it, until the client closes too (or has sent too much to wait for).
        if (DropInput(c.m_sock, kLingerBytes, c.m_nLingered) == DropOutcome::Empty)
            return true;
        CloseAt(nIndex);
        return false;
    }
    if (c.m_stream) {
        // A stream's client has nothing more to ask: what it sends is dropped, a little at a
        // time so it cannot hold the thread, and its end ends the stream.
        std::size_t nDropped = 0;
        if (DropInput(c.m_sock, kStreamDropPerEvent, nDropped) == DropOutcome::Ended) {
            CloseAt(nIndex);
            return false;
        }
        return Settle(nIndex);
    }
    // A closing connection, or one whose queue is full, reads nothing: its requests wait
    // in the socket until there is room for their answers.
    if (c.m_bClosing || c.m_bPeerDone || c.Queued() >= kMaxQueuedOutput)
        return Settle(nIndex);
    // Serve, then read, until the socket is empty, the queue is full, the peer is done or the
    // connection's turn is over. What waits unserved (from an earlier turn) is served before
    // anything new is read, so a key is pressed only when its answer can be queued and the
    // pending input never grows past one read.
    SocketHandle s = c.m_sock;
    bool bMore = true; // the last read filled the chunk: the socket may hold more
    for (int nReads = 0;; ++nReads) {
        Serve(c);
        if (c.m_stream) {
            // A new stream: at most kMaxStreams at once, the oldest gives way.
            LimitStreams(s);
            nIndex = IndexOf(s);
            break;
        }
        if (!bMore || nReads == kReadsPerEvent || c.m_bClosing || c.Queued() >= kMaxQueuedOutput ||
            c.m_nTurnAnswers >= kMaxAnswersPerTurn)
            break;
        auto nRead = recv(c.m_sock, g_szChunk, sizeof g_szChunk, 0);
        if (nRead < 0) {
            if (!IsWouldBlock(LastSocketError())) {
                CloseAt(nIndex);
                return false;
            }
            break;
        }
        if (nRead == 0) {
            c.m_bPeerDone = true;
            break;
        }
        Clock::time_point tNow = Clock::now();
        if (c.m_strPending.empty())
            c.m_tPending = tNow;
        c.m_strPending.append(g_szChunk, static_cast<std::size_t>(nRead));
        c.m_tActive = tNow;
        bMore = static_cast<std::size_t>(nRead) == sizeof g_szChunk;
    }
    return Settle(nIndex);
}

void KeypadServer::Serve(Connection& c) {
    if (c.m_bClosing || c.m_strPending.empty() || c.m_nTurnAnswers >= kMaxAnswersPerTurn)
        return;
    ServeOutcome out = ServeRequests(
        c.m_strPending,
        [&c](const Frame&, const ResponseBuffer& rb) {
            if (rb.m_bOverflow)
                return false;
            rb.AppendWireTo(c.m_strOut);
            ++c.m_nTurnAnswers;
            return c.Queued() < kMaxQueuedOutput && c.m_nTurnAnswers < kMaxAnswersPerTurn;
        },
        c.m_nScanned, c.m_bGivingWay, c.m_nPeerAddress);
    if (out.bClose) {
        c.BeginClosing();
        return;
    }
    if (out.bStream) {
        c.m_stream.emplace(out.eSide, out.nSeq, Clock::now());
        LimitSendBuffer(c.m_sock, kStreamSendBuffer);
        c.m_strPending.clear();
        c.m_nScanned = 0;
        return;
    }
    if (out.nUsed > 0) {
        c.m_strPending.erase(0, out.nUsed);
        c.m_tPending = Clock::now();
    }
    c.m_nScanned = out.nScanned;
}

bool KeypadServer::Flush(Connection& c) {
    bool bProgress = false;
    while (c.Queued() > 0) {
        std::size_t nChunk = std::min<std::size_t>(c.Queued(), INT_MAX);
        auto nSent =
            send(c.m_sock, c.m_strOut.data() + c.m_nOutSent, static_cast<int>(nChunk), kSendFlags);
        if (nSent > 0) {
            c.m_nOutSent += static_cast<std::size_t>(nSent);
            bProgress = true;
            continue;
        }
        if (nSent < 0 && IsWouldBlock(LastSocketError())) {
            if (bProgress || !c.m_bStalled) {
                c.m_bStalled = true;
                c.m_tStalled = Clock::now();
            }
            return true;
        }
        return false;
    }
    c.m_bStalled = false;
    c.m_nOutSent = 0;
    // The room stays while the connection is busy: giving it back after every send would
    // have the allocator return it to the system and take it back again for the next read's
    // answers. The timer releases it once the connection is quiet (ReleaseQuietBuffers).
    c.m_strOut.clear();
    return true;
}

void KeypadServer::ReleaseQuietBuffers(Connection& c, Clock::time_point tNow) {
    if (tNow - c.m_tActive < std::chrono::milliseconds(kQuietBuffersMs))
        return;
    if (c.Queued() == 0 && c.m_strOut.capacity() > kReadChunk)
        std::string().swap(c.m_strOut);
    if (c.m_strPending.empty() && c.m_strPending.capacity() > kReadChunk)
        std::string().swap(c.m_strPending);
}

bool KeypadServer::Settle(std::size_t nIndex) {
    Connection& c = m_vecConnections[nIndex];
    if (c.m_stream)
        c.m_stream->Push(c.m_strOut, c.Queued(), Clock::now());
    // Each pass sends what is queued, then serves what waited for room, up to a bound so
    // one busy connection cannot hold the thread.
    for (int nPass = 0; nPass < kServePassesPerSettle; ++nPass) {
        if (!Flush(c)) {
            CloseAt(nIndex);
            return false;
        }
        if (c.Queued() > 0 || c.m_bClosing || c.m_strPending.empty())
            break;
        std::size_t nBefore = c.m_strPending.size();
        Serve(c);
        if (c.m_strPending.size() == nBefore && !c.m_bClosing)
            break; // only an unfinished request is left, or the turn is over
    }
    if (c.m_nTurnAnswers >= kMaxAnswersPerTurn) {
        // Its turn is over: the others go first, then the loop reports it again.
        c.m_nTurnAnswers = 0;
        ReportReadLater(c.m_sock);
    }
    if (c.Queued() == 0 && (c.m_bClosing || c.m_bPeerDone)) {
        if (c.m_bPeerDone) {
            // The client has finished sending; whatever is unanswered can never complete.
            CloseAt(nIndex);
            return false;
        }
        if (!c.m_bLingering) {
            // The last answer is out: end the sending side, then read out what the client
            // still sends, so closing does not reset the connection under that answer.
            ShutdownSend(c.m_sock);
            c.m_bLingering = true;
            c.m_tLinger = Clock::now();
            UpdateInterest(c);
            return ReadAndServe(nIndex);
        }
    }
    UpdateInterest(c);
    return true;
}

void KeypadServer::UpdateInterest(const Connection& c) {
    bool bRead =
        c.m_bLingering || (!c.m_bClosing && !c.m_bPeerDone && c.Queued() < kMaxQueuedOutput);
    bool bWrite = c.Queued() > 0;
    SetSocketInterest(c.m_sock, bRead, bWrite);
}

void KeypadServer::CloseAt(std::size_t nIndex) {
    SocketHandle s = m_vecConnections[nIndex].m_sock;
    UnwatchSocket(s);
    CloseSocket(s);
    m_vecConnections.erase(m_vecConnections.begin() + static_cast<std::ptrdiff_t>(nIndex));
    // Accepting that rested for want of a connection to give way may go on at the next tick.
    if (m_bAcceptPaused && m_tAcceptRestEnds == Clock::time_point::max())
        m_tAcceptRestEnds = Clock::now();
}

std::size_t KeypadServer::StreamCount() const {
    std::size_t n = 0;
    for (const Connection& c : m_vecConnections)
        n += c.m_stream ? 1 : 0;
    return n;
}

std::size_t KeypadServer::RequestConnectionCount() const {
    std::size_t n = 0;
    for (const Connection& c : m_vecConnections)
        n += c.m_stream || c.m_bGivingWay ? 0 : 1;
    return n;
}

void KeypadServer::EndGivingWay(std::size_t nIndex) {
    // No request came: the end goes out (sending side first, then reading out what still
    // comes), as after an answer that closes.
    m_vecConnections[nIndex].BeginClosing();
    Settle(nIndex);
}

void KeypadServer::GiveWay(std::size_t nIndex) {
    Connection& c = m_vecConnections[nIndex];
    if (RankVictim(c, Clock::now()).eClass != VictimClass::Idle) {
        CloseAt(nIndex);
        return;
    }
    // An idle connection's client may have sent its next request already, and closing under
    // it would drop that request unanswered. So it only stops counting: a request that comes
    // within kGiveWayGraceMs is answered with "Connection: close", and the timer closes it
    // (sending side first) if none does.
    c.m_bGivingWay = true;
    c.m_tGivingWay = Clock::now();
}

void KeypadServer::LimitStreams(SocketHandle sKeep) {
    while (true) {
        std::vector<std::size_t> vecIndex;
        std::vector<EventStream::Clock::time_point> vecStarted;
        std::size_t nKeep = SIZE_MAX;
        for (std::size_t i = 0; i < m_vecConnections.size(); ++i) {
            const Connection& c = m_vecConnections[i];
            if (!c.m_stream)
                continue;
            if (c.m_sock == sKeep)
                nKeep = vecIndex.size();
            vecIndex.push_back(i);
            vecStarted.push_back(c.m_stream->Started());
        }
        std::size_t nClose = StreamToClose(vecStarted, nKeep);
        if (nClose == SIZE_MAX)
            return;
        CloseAt(vecIndex[nClose]);
    }
}
