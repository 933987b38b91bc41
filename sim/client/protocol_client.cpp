// The program's own client of the simulator's wire protocol (see protocol_client.h).
#include "sim/client/protocol_client.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/steady_clock.h"
#include "platform/text.h"
#include "sim/client/protocol_limits.h"
#include "sim/client/protocol_wire.h"
#include "sim/client/sim_client_program.h"
#include "sim/sim_limits.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Any failure that is neither "nothing found" nor "not now" (sim_client.h).
constexpr SimResult kFail = -1;

// The versions an open tries unless told otherwise, newest first.
constexpr std::uint32_t kDefaultVersions[] = {kProtocolMsfs2024, kProtocolMsfs, kProtocolFsx};

// A call made before the open answer, kept so it can be written again for another version.
using HeldCall = std::function<Encoded(ProtocolWriter&, Bytes&)>;

enum class Phase {
    None,       // no session
    Connecting, // the connection is being made; the open call waits in vecOut
    Opening,    // the open call is out; its answer has not come
    Open,       // answered: calls go out as they are made
    Ended,      // ended by the simulator or by a problem; calls fail until Close
};

// The one session.
struct Session {
    Phase ePhase = Phase::None;
    std::uintptr_t nHandle = 0;
    ProtocolEndpoint endpoint;
    std::string strClientName;
    std::vector<std::uint32_t> vecTries; // the versions this open tries, in order
    std::size_t nTry = 0;
    std::size_t nConnects = 0; // also tells one connection from the next
    ProtocolWriter writer{kProtocolMsfs2024};
    std::vector<HeldCall> vecHeld; // calls made before the open answer...
    Bytes vecHeldBytes;            // ...as written for the current version
    Bytes vecOut;                  // written, waiting to be sent...
    std::size_t nOutSent = 0;      // ...of which this many bytes have gone
    std::int64_t nOpenMs = 0;      // when the link opened the session
    std::int64_t nAnsweredMs = 0;  // when the open answer came
    bool bSettled = false;         // it has been open for kSettledSessionMs
    bool bStalled = false;         // output waits and the last write took nothing...
    std::int64_t nStalledMs = 0;   // ...since then, or since the last progress
    bool bPairOwed = false;        // the last call was a key's transmit that went out...
    std::uint32_t nPairEvent = 0;  // ...for this event: its other half is never refused
    std::deque<Bytes> dqMessages;  // for the link
    Bytes vecHandedOut;            // the message last handed out, kept valid
};

Session g_session;
// The framer holds one incomplete message at most (kFramerCapacity), allocated once.
MessageFramer g_framer;
std::uint8_t g_arrChunk[16 * 1024]; // one read at a time, on the one thread
bool g_bArrived = false;            // messages were queued since the link was last told
std::uintptr_t g_nLastHandle = 0;

bool g_bFixedEndpoint = false;
ProtocolEndpoint g_fixedEndpoint;
ProtocolEndpointFinder g_pfnFind = nullptr;
// The transport of the endpoint the finder gave last, for the backend's word between sessions.
const ProtocolTransport* g_pFoundTransport = nullptr;
ProtocolLogFn g_pfnLog = nullptr;
// What was said since a session last settled: the fallback lines, the reasons for an end (a bit
// each) and the last "connected to" line.
std::deque<std::string> g_dqLogged;
std::uint32_t g_nLoggedEnds = 0;
std::string g_strConnectedLine;
SessionEnd g_eEnd = SessionEnd::None; // why the last session ended, until the next open
std::vector<std::uint32_t> g_vecVersions(std::begin(kDefaultVersions), std::end(kDefaultVersions));
// The version an endpoint last answered.
struct Remembered {
    std::string strEndpoint;
    std::uint32_t nProtocol = 0;
};
Remembered g_remembered;

ProtocolClockFn g_pfnNowMs = SteadyNowMs;

std::int64_t NowMs() {
    return g_pfnNowMs();
}

bool IsConnected(Phase e) {
    return e == Phase::Connecting || e == Phase::Opening || e == Phase::Open;
}

// --- The log ----------------------------------------------------------------------------------

[[gnu::format(printf, 1, 2)]] std::string Format(const char* szFormat, ...) {
    char szLine[kProtocolLogLineSize];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szLine, sizeof szLine, szFormat, args);
    va_end(args);
    return szLine;
}

std::string Prefixed(const std::string& strWhat) {
    std::string strLine = "Simulator at " + g_session.endpoint.strShown + ": " + strWhat;
    if (strLine.size() >= static_cast<std::size_t>(kProtocolLogLineSize))
        strLine.resize(kProtocolLogLineSize - 1);
    return strLine;
}

void Log(const std::string& strLine) {
    if (g_pfnLog != nullptr)
        g_pfnLog(strLine.c_str());
}

// A fallback to an older protocol: said once until a session settles, so one that recurs at
// every reopen does not fill the console.
void LogFallBack(const std::string& strWhat) {
    std::string strLine = Prefixed(strWhat);
    if (std::find(g_dqLogged.begin(), g_dqLogged.end(), strLine) != g_dqLogged.end())
        return;
    if (g_dqLogged.size() >= kRememberedLogLines)
        g_dqLogged.pop_front();
    g_dqLogged.push_back(strLine);
    Log(strLine);
}

// A simulator that answers and goes again at once is said to be there once, not at every
// reconnection.
void LogConnected(const std::string& strWhat) {
    std::string strLine = Prefixed(strWhat);
    if (strLine == g_strConnectedLine)
        return;
    g_strConnectedLine = strLine;
    Log(strLine);
}

std::string ErrorText(int nError) {
    return g_session.endpoint.pTransport->pfnErrorText(nError);
}

// The log's words for an end; strDetail is what the reason needs (an error's text, a size, the
// last fallback's words).
std::string EndText(SessionEnd eEnd, const std::string& strDetail) {
    switch (eEnd) {
    case SessionEnd::None:
        break;
    case SessionEnd::CannotConnect:
        return "cannot connect (" + strDetail + ")";
    case SessionEnd::NoOpenAnswer:
        return Format("no answer to the open within %d s", kOpenAnswerMs / 1000);
    case SessionEnd::NoOlderProtocol:
        return strDetail + "; no older protocol to try";
    case SessionEnd::Closed:
        return "closed the connection";
    case SessionEnd::Failed:
        return "the connection failed (" + strDetail + ")";
    case SessionEnd::Quit:
        return "the simulator quit";
    case SessionEnd::Stalled:
        return Format("took nothing of what was sent for %d s", kSendStallMs / 1000);
    case SessionEnd::QueueFull:
        return Format("more than %u bytes waiting %s; the connection is dropped",
                      static_cast<unsigned>(kMaxQueuedCallBytes), strDetail.c_str());
    case SessionEnd::KeyCut:
        return "took only part of a key; the connection is dropped, so the key is not pressed";
    case SessionEnd::Undersized:
        return "sent a message of " + strDetail +
               " bytes, less than a message header; the connection is dropped";
    case SessionEnd::Oversized:
        return "sent a message of " + strDetail +
               Format(" bytes, more than the %u this program takes; the connection is dropped",
                      kMaxMessageBytes);
    }
    return strDetail;
}

// An end: one line per reason until a session settles, however many attempts end so.
void LogEnd(SessionEnd eEnd, const std::string& strDetail) {
    std::uint32_t nBit = 1u << static_cast<unsigned>(eEnd);
    if ((g_nLoggedEnds & nBit) != 0)
        return;
    g_nLoggedEnds |= nBit;
    Log(Prefixed(EndText(eEnd, strDetail)));
}

// The session has been open for kSettledSessionMs: what goes wrong from now on is news.
void Settle() {
    Session& s = g_session;
    if (s.bSettled || s.ePhase != Phase::Open || NowMs() - s.nAnsweredMs < kSettledSessionMs)
        return;
    s.bSettled = true;
    g_dqLogged.clear();
    g_nLoggedEnds = 0;
    g_strConnectedLine.clear();
}

// --- Messages for the link -------------------------------------------------------------------

bool IsClientData(const Bytes& v, std::uint32_t* pnRequestId) {
    MessageHeader h = ReadHeader(v.data(), v.size());
    if (!h.bOk || h.nKind != kMessageClientData || v.size() < kClientDataRequestIdAt + 4)
        return false;
    *pnRequestId = ReadWireWord(v.data() + kClientDataRequestIdAt);
    return true;
}

bool IsOpenAnswer(const Bytes& v) {
    MessageHeader h = ReadHeader(v.data(), v.size());
    return h.bOk && h.nKind == kMessageOpen;
}

// Queues a message for the link within kMaxQueuedMessages (protocol_limits.h).
void QueueMessage(Bytes v) {
    std::deque<Bytes>& dq = g_session.dqMessages;
    std::uint32_t nRequest = 0;
    if (IsClientData(v, &nRequest)) {
        std::uint32_t nOther = 0;
        std::erase_if(
            dq, [&](const Bytes& o) { return IsClientData(o, &nOther) && nOther == nRequest; });
    }
    if (dq.size() >= kMaxQueuedMessages) {
        auto it =
            std::find_if(dq.begin(), dq.end(), [](const Bytes& o) { return !IsOpenAnswer(o); });
        dq.erase(it != dq.end() ? it : dq.begin());
    }
    dq.push_back(std::move(v));
    g_bArrived = true;
}

// What the link is handed when the client ends the session: the simulator's own quit.
Bytes QuitMessage() {
    Bytes v;
    AppendWireWord(v, kMessageHeaderBytes);
    AppendWireWord(v, g_session.writer.Protocol());
    AppendWireWord(v, kMessageQuit);
    return v;
}

// Tells the link about new messages; only from the loop's events (sim_client_program.h).
void AnnounceArrivals() {
    if (!g_bArrived)
        return;
    g_bArrived = false;
    SimClientNotifyArrival();
}

// --- The session's life -----------------------------------------------------------------------

std::size_t QueuedBytes() {
    return g_session.vecOut.size() - g_session.nOutSent + g_session.vecHeldBytes.size();
}

// Whether output waits that the connection has not taken (in the client or the transport).
bool OutputWaits() {
    const Session& s = g_session;
    return s.vecOut.size() > s.nOutSent || s.endpoint.pTransport->pfnWriting();
}

// Ends the session: one log line, the connection and the calls gone, a quit for the link
// (the simulator's own when it quit).
void EndSession(SessionEnd eEnd, const std::string& strDetail = "", Bytes quit = QuitMessage()) {
    Session& s = g_session;
    if (!IsConnected(s.ePhase))
        return;
    Settle();
    g_eEnd = eEnd;
    LogEnd(eEnd, strDetail);
    s.endpoint.pTransport->pfnClose();
    s.ePhase = Phase::Ended;
    s.vecHeld.clear();
    s.vecHeldBytes.clear();
    s.vecOut.clear();
    s.nOutSent = 0;
    s.bStalled = false;
    s.bPairOwed = false;
    QueueMessage(std::move(quit));
}

void OnTransport(TransportEvent ev, int nError);
void FallBack(const std::string& strWhy);
bool Flush();

// Connects for the version of try s.nTry, with the open call and the held calls written for
// it. False when the transport failed at once (*pnError); the session is then as it was.
bool StartConnection(int* pnError) {
    Session& s = g_session;
    s.writer = ProtocolWriter(s.vecTries[s.nTry]);
    s.vecOut.clear();
    s.nOutSent = 0;
    s.bStalled = false;
    s.writer.Open(s.vecOut, s.strClientName);
    s.vecHeldBytes.clear();
    for (const HeldCall& call : s.vecHeld)
        call(s.writer, s.vecHeldBytes);
    g_framer.Reset();
    ++s.nConnects;
    s.ePhase = Phase::Connecting;
    switch (s.endpoint.pTransport->pfnConnect(s.endpoint, OnTransport, pnError)) {
    case ConnectOutcome::Failed:
        return false;
    case ConnectOutcome::Connected:
        s.ePhase = Phase::Opening;
        Flush();
        return true;
    case ConnectOutcome::Pending:
        return true;
    }
    return true;
}

// The connection went before the open answer, or the simulator refused the version: the next
// older one gets a connection of its own, until none is left.
void FallBack(const std::string& strWhy) {
    Session& s = g_session;
    std::uint32_t nFailed = s.vecTries[s.nTry];
    if (g_remembered.strEndpoint == s.endpoint.strShown && g_remembered.nProtocol == nFailed)
        g_remembered = Remembered{};
    if (s.nTry + 1 >= s.vecTries.size()) {
        EndSession(SessionEnd::NoOlderProtocol, strWhy);
        return;
    }
    ++s.nTry;
    LogFallBack(Format("%s; trying protocol %u", strWhy.c_str(), s.vecTries[s.nTry]));
    s.endpoint.pTransport->pfnClose();
    int nError = 0;
    if (!StartConnection(&nError))
        EndSession(SessionEnd::CannotConnect, ErrorText(nError));
}

// The connection is gone (eHow: Closed, or Failed with nError): before the open answer perhaps
// because the simulator does not speak this version.
void OnLost(SessionEnd eHow, int nError = 0) {
    Session& s = g_session;
    std::string strError = eHow == SessionEnd::Failed ? ErrorText(nError) : std::string();
    if (s.ePhase != Phase::Opening) {
        EndSession(eHow, strError);
        return;
    }
    std::string strHow = eHow == SessionEnd::Failed ? "the connection failed (" + strError + ")"
                                                    : std::string("closed the connection");
    FallBack(
        Format("%s before answering the open of protocol %u", strHow.c_str(), s.writer.Protocol()));
}

// Sends what waits, as far as the connection takes it now. False when the connection failed
// (the session has then ended or fallen back).
bool Flush() {
    Session& s = g_session;
    if (s.ePhase != Phase::Opening && s.ePhase != Phase::Open)
        return true;
    const ProtocolTransport& t = *s.endpoint.pTransport;
    bool bProgress = false;
    while (s.nOutSent < s.vecOut.size()) {
        int nError = 0;
        long n = t.pfnWrite(s.vecOut.data() + s.nOutSent, s.vecOut.size() - s.nOutSent, &nError);
        if (n > 0) {
            s.nOutSent += static_cast<std::size_t>(n);
            bProgress = true;
            continue;
        }
        if (n == kTransportWouldBlock)
            break;
        OnLost(SessionEnd::Failed, nError);
        return false;
    }
    if (s.nOutSent == s.vecOut.size()) {
        s.vecOut.clear();
        s.nOutSent = 0;
        s.bStalled = false;
        t.pfnWantWrite(false);
        return true;
    }
    s.vecOut.erase(s.vecOut.begin(), s.vecOut.begin() + static_cast<std::ptrdiff_t>(s.nOutSent));
    s.nOutSent = 0;
    if (bProgress || !s.bStalled) {
        s.bStalled = true;
        s.nStalledMs = NowMs();
    }
    t.pfnWantWrite(true);
    return true;
}

void CheckDeadlines() {
    Session& s = g_session;
    std::int64_t nNow = NowMs();
    Settle();
    if ((s.ePhase == Phase::Connecting || s.ePhase == Phase::Opening) &&
        nNow - s.nOpenMs >= kOpenAnswerMs)
        EndSession(SessionEnd::NoOpenAnswer);
    else if (IsConnected(s.ePhase) && s.bStalled && nNow - s.nStalledMs >= kSendStallMs)
        EndSession(SessionEnd::Stalled);
}

// The open answer: the held calls go out, and the version is remembered for the endpoint.
void Answered(const OpenReply& reply) {
    Session& s = g_session;
    s.ePhase = Phase::Open;
    s.nAnsweredMs = NowMs();
    g_remembered = Remembered{s.endpoint.strShown, s.writer.Protocol()};
    const std::uint32_t* v = reply.arrApplicationVersion;
    // The name as the link takes it, and escaped: the simulator's own words must not steer
    // the console.
    std::string strName = ShownText(SimulatorNameUtf8(reply.strApplication));
    LogConnected(Format("connected to \"%s\" %u.%u.%u.%u (protocol %u)", strName.c_str(), v[0],
                        v[1], v[2], v[3], s.writer.Protocol()));
    s.vecOut.insert(s.vecOut.end(), s.vecHeldBytes.begin(), s.vecHeldBytes.end());
    s.vecHeld.clear();
    s.vecHeldBytes.clear();
    Flush();
}

// One whole message from the simulator. Returns false when the connection it came on is gone.
bool TakeMessage(const std::uint8_t* p, std::uint32_t nSize) {
    Session& s = g_session;
    std::size_t nConnection = s.nConnects;
    MessageHeader h = ReadHeader(p, nSize);
    if (s.ePhase == Phase::Opening && h.nKind == kMessageException) {
        ExceptionReply e = DecodeException(p, nSize);
        if (e.outcome == DecodeOutcome::Ok && e.nCode == kExceptionVersionMismatch) {
            FallBack(Format("refused protocol %u (version mismatch)", s.writer.Protocol()));
            return false;
        }
    }
    if (h.nKind == kMessageQuit) {
        EndSession(SessionEnd::Quit, "", Bytes(p, p + nSize));
        return false;
    }
    QueueMessage(Bytes(p, p + nSize));
    if (s.ePhase == Phase::Opening && h.nKind == kMessageOpen) {
        OpenReply reply = DecodeOpenReply(p, nSize);
        if (reply.outcome == DecodeOutcome::Ok)
            Answered(reply);
    }
    return IsConnected(s.ePhase) && s.nConnects == nConnection;
}

// Takes the whole messages the framer holds. False when the connection is gone.
bool TakeFramed() {
    for (;;) {
        FramedMessage m = g_framer.Next();
        switch (m.outcome) {
        case FramerOutcome::NeedMore:
            return true;
        case FramerOutcome::Undersized:
            EndSession(SessionEnd::Undersized, std::to_string(m.nSize));
            return false;
        case FramerOutcome::Oversized:
            EndSession(SessionEnd::Oversized, std::to_string(m.nSize));
            return false;
        case FramerOutcome::Message:
            if (!TakeMessage(m.pData, m.nSize))
                return false;
            break;
        }
    }
}

void OnReadable() {
    Session& s = g_session;
    std::size_t nRead = 0;
    while (nRead < kReadBytesPerEvent && (s.ePhase == Phase::Opening || s.ePhase == Phase::Open)) {
        std::size_t nWant = std::min(sizeof g_arrChunk, g_framer.Room());
        if (nWant == 0)
            return; // cannot happen: every whole message is taken as soon as it is in
        int nError = 0;
        long n = s.endpoint.pTransport->pfnRead(g_arrChunk, nWant, &nError);
        if (n > 0) {
            g_framer.Feed(g_arrChunk, static_cast<std::size_t>(n));
            nRead += static_cast<std::size_t>(n);
            if (!TakeFramed())
                return;
        } else if (n == 0) {
            OnLost(SessionEnd::Closed);
            return;
        } else if (n == kTransportWouldBlock) {
            return;
        } else {
            OnLost(SessionEnd::Failed, nError);
            return;
        }
    }
}

void OnTransport(TransportEvent ev, int nError) {
    Session& s = g_session;
    if (!IsConnected(s.ePhase))
        return;
    switch (ev) {
    case TransportEvent::Connected:
        if (s.ePhase == Phase::Connecting) {
            s.ePhase = Phase::Opening;
            Flush();
        }
        break;
    case TransportEvent::Failed:
        if (s.ePhase == Phase::Connecting)
            EndSession(SessionEnd::CannotConnect, ErrorText(nError));
        break;
    case TransportEvent::Readable:
        OnReadable();
        break;
    case TransportEvent::Writable:
        Flush();
        break;
    }
    CheckDeadlines();
    // Last: the link may close the session from inside.
    AnnounceArrivals();
}

// --- The backend's calls ----------------------------------------------------------------------

bool IsCurrent(SimHandle h) {
    return g_session.ePhase != Phase::None &&
           reinterpret_cast<std::uintptr_t>(h) == g_session.nHandle;
}

void CloseSession() {
    Session& s = g_session;
    if (IsConnected(s.ePhase))
        s.endpoint.pTransport->pfnClose();
    s = Session{};
    g_bArrived = false;
}

std::vector<std::uint32_t> TriesFor(const ProtocolEndpoint& endpoint) {
    std::vector<std::uint32_t> vec = g_vecVersions;
    if (g_remembered.strEndpoint == endpoint.strShown) {
        auto it = std::find(vec.begin(), vec.end(), g_remembered.nProtocol);
        if (it != vec.end())
            std::rotate(vec.begin(), it, it + 1);
    }
    return vec;
}

const char* Via() {
    const ProtocolTransport* pTransport = g_session.endpoint.pTransport;
    if (pTransport == nullptr)
        pTransport = g_bFixedEndpoint ? g_fixedEndpoint.pTransport : g_pFoundTransport;
    return pTransport != nullptr ? pTransport->szVia : kTcpTransport.szVia;
}

SimResult Open(SimHandle* phSession, const char* szName, void*, std::uint32_t, void*,
               std::uint32_t) {
    CloseSession();
    g_eEnd = SessionEnd::None;
    ProtocolEndpoint endpoint;
    if (g_pfnFind != nullptr) {
        if (!g_pfnFind(&endpoint))
            return kSimNoSimulatorFound;
        g_pFoundTransport = endpoint.pTransport;
    } else if (g_bFixedEndpoint) {
        endpoint = g_fixedEndpoint;
    } else {
        return kSimNoSimulatorFound;
    }
    if (endpoint.pTransport == nullptr || g_vecVersions.empty())
        return kSimNoSimulatorFound;
    if (std::strlen(szName) > kMaxNameBytes)
        return kFail;
    Session& s = g_session;
    s.endpoint = endpoint;
    s.strClientName = szName;
    s.vecTries = TriesFor(endpoint);
    s.nOpenMs = NowMs();
    s.nHandle = ++g_nLastHandle;
    int nError = 0;
    if (!StartConnection(&nError)) {
        g_eEnd = SessionEnd::CannotConnect;
        LogEnd(SessionEnd::CannotConnect, ErrorText(nError));
        s = Session{};
        return kFail;
    }
    *phSession = reinterpret_cast<SimHandle>(s.nHandle);
    return 0;
}

// A call on the session: written and sent (or queued) once the open is answered, held until
// then.
SimResult Call(SimHandle h, HeldCall call) {
    Session& s = g_session;
    if (!IsCurrent(h) || !IsConnected(s.ePhase))
        return kFail;
    s.bPairOwed = false;
    bool bOpen = s.ePhase == Phase::Open;
    bool bWaiting = s.vecOut.size() > s.nOutSent;
    if (call(s.writer, bOpen ? s.vecOut : s.vecHeldBytes).outcome != EncodeOutcome::Ok)
        return kFail;
    if (QueuedBytes() > kMaxQueuedCallBytes) {
        EndSession(SessionEnd::QueueFull, bOpen ? "to be sent" : "for the open answer");
        return kFail;
    }
    if (!bOpen) {
        s.vecHeld.push_back(std::move(call));
        return 0;
    }
    // With output waiting already, the connection's next Writable sends it in order.
    if (!bWaiting)
        Flush();
    return s.ePhase == Phase::Open ? 0 : kFail;
}

// A key's transmit (see "Keys" in protocol_client.h): into the connection now, or not at all.
SimResult SendKeyNow(SimHandle h, std::uint32_t nEventId, const Bytes& vecCall) {
    Session& s = g_session;
    const ProtocolTransport& t = *s.endpoint.pTransport;
    // What the simulator sent first: its quit, or the end of its connection, refuses the key.
    OnReadable();
    if (!IsCurrent(h) || s.ePhase != Phase::Open)
        return kFail;
    if (OutputWaits())
        return kSimNotNow;
    int nError = 0;
    long n = t.pfnWriteNow(vecCall.data(), vecCall.size(), &nError);
    if (n == static_cast<long>(vecCall.size())) {
        s.bStalled = false;
        s.bPairOwed = true;
        s.nPairEvent = nEventId;
        return 0;
    }
    if (n == kTransportWouldBlock) {
        // The connection is full: a stall until it reports room again (Flush).
        if (!s.bStalled) {
            s.bStalled = true;
            s.nStalledMs = NowMs();
        }
        t.pfnWantWrite(true);
        return kSimNotNow;
    }
    if (n == kTransportError)
        OnLost(SessionEnd::Failed, nError);
    else
        EndSession(SessionEnd::KeyCut);
    return kFail;
}

SimResult MapEvent(SimHandle h, std::uint32_t nEventId, const char* szEventName) {
    return Call(h, [nEventId, strName = std::string(szEventName)](ProtocolWriter& w, Bytes& out) {
        return w.MapEvent(out, nEventId, strName);
    });
}

SimResult TransmitEvent(SimHandle h, std::uint32_t nObjectId, std::uint32_t nEventId,
                        std::uint32_t nData, std::uint32_t nGroupId, std::uint32_t nFlags) {
    Session& s = g_session;
    if (!IsCurrent(h) || !IsConnected(s.ePhase))
        return kFail;
    if (s.ePhase != Phase::Open) {
        s.bPairOwed = false;
        return kSimNotNow;
    }
    HeldCall call = [=](ProtocolWriter& w, Bytes& out) {
        return w.TransmitEvent(out, nObjectId, nEventId, nData, nGroupId, nFlags);
    };
    // The other half of a key that went out follows it, whatever waits.
    if (s.bPairOwed && s.nPairEvent == nEventId)
        return Call(h, std::move(call));
    s.bPairOwed = false;
    Bytes vecCall;
    if (call(s.writer, vecCall).outcome != EncodeOutcome::Ok)
        return kFail;
    return SendKeyNow(h, nEventId, vecCall);
}

SimResult Close(SimHandle h) {
    if (!IsCurrent(h))
        return kFail;
    CloseSession();
    return 0;
}

SimResult MapDataName(SimHandle h, const char* szName, std::uint32_t nDataId) {
    return Call(h, [strName = std::string(szName), nDataId](ProtocolWriter& w, Bytes& out) {
        return w.MapDataName(out, strName, nDataId);
    });
}

SimResult AddToDataDefinition(SimHandle h, std::uint32_t nDefineId, std::uint32_t nOffset,
                              std::uint32_t nSizeOrType, float fEpsilon, std::uint32_t nDatumId) {
    return Call(h, [=](ProtocolWriter& w, Bytes& out) {
        return w.AddToDataDefinition(out, nDefineId, nOffset, nSizeOrType, fEpsilon, nDatumId);
    });
}

SimResult RequestData(SimHandle h, std::uint32_t nDataId, std::uint32_t nRequestId,
                      std::uint32_t nDefineId, std::uint32_t nPeriod, std::uint32_t nFlags,
                      std::uint32_t nOrigin, std::uint32_t nInterval, std::uint32_t nLimit) {
    return Call(h, [=](ProtocolWriter& w, Bytes& out) {
        return w.RequestData(out, nDataId, nRequestId, nDefineId, nPeriod, nFlags, nOrigin,
                             nInterval, nLimit);
    });
}

SimResult NextMessage(SimHandle h, const std::uint8_t** ppData, std::uint32_t* pnSize) {
    Session& s = g_session;
    if (!IsCurrent(h))
        return kFail;
    CheckDeadlines();
    if (s.dqMessages.empty()) {
        g_bArrived = false;
        return kFail;
    }
    s.vecHandedOut = std::move(s.dqMessages.front());
    s.dqMessages.pop_front();
    *ppData = s.vecHandedOut.data();
    *pnSize = static_cast<std::uint32_t>(s.vecHandedOut.size());
    return 0;
}

} // namespace

const SimClientBackend kProtocolBackend = {Via,
                                           CORVANEL_SIM_CLIENT_CALLS(CORVANEL_SIM_CLIENT_ENTRY)};

void ProtocolClientSetEndpoint(const ProtocolEndpoint& endpoint) {
    g_fixedEndpoint = endpoint;
    g_bFixedEndpoint = true;
    g_pfnFind = nullptr;
}

void ProtocolClientSetEndpointFinder(ProtocolEndpointFinder pfnFind) {
    g_pfnFind = pfnFind;
    g_bFixedEndpoint = false;
    g_pFoundTransport = nullptr;
}

void ProtocolClientSetLog(ProtocolLogFn pfnLog) {
    g_pfnLog = pfnLog;
    g_dqLogged.clear();
    g_nLoggedEnds = 0;
    g_strConnectedLine.clear();
}

void ProtocolClientSetVersions(const std::uint32_t* pVersions, std::size_t nCount) {
    g_vecVersions.clear();
    for (std::size_t i = 0; i < nCount; ++i)
        if (FindOpenIdentity(pVersions[i]) != nullptr)
            g_vecVersions.push_back(pVersions[i]);
    if (g_vecVersions.empty())
        g_vecVersions.assign(std::begin(kDefaultVersions), std::end(kDefaultVersions));
    g_remembered = Remembered{};
}

void ProtocolClientSetClock(ProtocolClockFn pfnNowMs) {
    g_pfnNowMs = pfnNowMs != nullptr ? pfnNowMs : SteadyNowMs;
}

ProtocolClientState ProtocolClientSnapshot() {
    const Session& s = g_session;
    ProtocolClientState state;
    state.bSession = s.ePhase != Phase::None;
    state.bEnded = s.ePhase == Phase::Ended;
    state.bAnswered = s.ePhase == Phase::Open;
    state.nProtocol = IsConnected(s.ePhase) ? s.writer.Protocol() : 0;
    state.nConnects = s.nConnects;
    state.nQueuedBytes = QueuedBytes();
    state.nQueuedMessages = s.dqMessages.size();
    state.eEnd = g_eEnd;
    return state;
}
