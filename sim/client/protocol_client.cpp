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

namespace {

using Bytes = std::vector<std::uint8_t>;

// Any failure but a missing client (sim_client.h).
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
    bool bStalled = false;         // output waits and the last write took nothing...
    std::int64_t nStalledMs = 0;   // ...since then, or since the last progress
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
ProtocolLogFn g_pfnLog = nullptr;
std::deque<std::string> g_dqLogged; // problem lines given since a session last opened
std::vector<std::uint32_t> g_vecVersions(std::begin(kDefaultVersions), std::end(kDefaultVersions));
// The version an endpoint last answered.
struct Remembered {
    std::string strEndpoint;
    std::uint32_t nProtocol = 0;
};
Remembered g_remembered;
// The endpoint whose last connection could not be made (none: empty). A key pressed while the
// client connects to it again is refused at once, as the library refuses an open when no
// simulator listens, rather than held for a connection that most likely fails too and then
// lost after it was answered as pressed.
std::string g_strUnreachable;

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

// A problem: given once until a session opens again, so one that recurs at every reopen
// does not fill the console.
void LogProblem(const std::string& strWhat) {
    std::string strLine = Prefixed(strWhat);
    if (std::find(g_dqLogged.begin(), g_dqLogged.end(), strLine) != g_dqLogged.end())
        return;
    if (g_dqLogged.size() >= kRememberedLogLines)
        g_dqLogged.pop_front();
    g_dqLogged.push_back(strLine);
    if (g_pfnLog != nullptr)
        g_pfnLog(strLine.c_str());
}

void LogOpened(const std::string& strWhat) {
    g_dqLogged.clear();
    if (g_pfnLog != nullptr)
        g_pfnLog(Prefixed(strWhat).c_str());
}

std::string ErrorText(int nError) {
    return g_session.endpoint.pTransport->pfnErrorText(nError);
}

// Whether the endpoint was reachable when last tried.
void Reached(bool bReached) {
    if (bReached)
        g_strUnreachable.clear();
    else
        g_strUnreachable = g_session.endpoint.strShown;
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

// Ends the session: one log line, the connection and the calls gone, a quit for the link
// (the simulator's own when it quit).
void EndSession(const std::string& strWhy, Bytes quit = QuitMessage()) {
    Session& s = g_session;
    if (!IsConnected(s.ePhase))
        return;
    LogProblem(strWhy);
    s.endpoint.pTransport->pfnClose();
    s.ePhase = Phase::Ended;
    s.vecHeld.clear();
    s.vecHeldBytes.clear();
    s.vecOut.clear();
    s.nOutSent = 0;
    s.bStalled = false;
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
        Reached(true);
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
        EndSession(strWhy + "; no older protocol to try");
        return;
    }
    ++s.nTry;
    LogProblem(Format("%s; trying protocol %u", strWhy.c_str(), s.vecTries[s.nTry]));
    s.endpoint.pTransport->pfnClose();
    int nError = 0;
    if (!StartConnection(&nError)) {
        Reached(false);
        EndSession("cannot connect (" + ErrorText(nError) + ")");
    }
}

// The connection is gone (strHow says how): before the open answer perhaps because the
// simulator does not speak this version.
void OnLost(const std::string& strHow) {
    Session& s = g_session;
    if (s.ePhase == Phase::Opening)
        FallBack(Format("%s before answering the open of protocol %u", strHow.c_str(),
                        s.writer.Protocol()));
    else
        EndSession(strHow);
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
        OnLost("the connection failed (" + t.pfnErrorText(nError) + ")");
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
    if ((s.ePhase == Phase::Connecting || s.ePhase == Phase::Opening) &&
        nNow - s.nOpenMs >= kOpenAnswerMs)
        EndSession(Format("no answer to the open within %d s", kOpenAnswerMs / 1000));
    else if (IsConnected(s.ePhase) && s.bStalled && nNow - s.nStalledMs >= kSendStallMs)
        EndSession(Format("took nothing of what was sent for %d s", kSendStallMs / 1000));
}

// The open answer: the held calls go out, and the version is remembered for the endpoint.
void Answered(const OpenReply& reply) {
    Session& s = g_session;
    s.ePhase = Phase::Open;
    g_remembered = Remembered{s.endpoint.strShown, s.writer.Protocol()};
    const std::uint32_t* v = reply.arrApplicationVersion;
    // The name as the link takes it, and escaped: the simulator's own words must not steer
    // the console.
    std::string strName = ShownText(SimulatorNameUtf8(reply.strApplication));
    LogOpened(Format("connected to \"%s\" %u.%u.%u.%u (protocol %u)", strName.c_str(), v[0], v[1],
                     v[2], v[3], s.writer.Protocol()));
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
        EndSession("the simulator quit", Bytes(p, p + nSize));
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
            EndSession(Format("sent a message of %u bytes, less than a message header; the "
                              "connection is dropped",
                              m.nSize));
            return false;
        case FramerOutcome::Oversized:
            EndSession(Format("sent a message of %u bytes, more than the %u this program takes; "
                              "the connection is dropped",
                              m.nSize, kMaxMessageBytes));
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
            OnLost("closed the connection");
            return;
        } else if (n == kTransportWouldBlock) {
            return;
        } else {
            OnLost("the connection failed (" + ErrorText(nError) + ")");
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
            Reached(true);
            s.ePhase = Phase::Opening;
            Flush();
        }
        break;
    case TransportEvent::Failed:
        if (s.ePhase == Phase::Connecting) {
            Reached(false);
            EndSession("cannot connect (" + ErrorText(nError) + ")");
        }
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

SimResult Open(SimHandle* phSession, const char* szName, void*, std::uint32_t, void*,
               std::uint32_t) {
    CloseSession();
    ProtocolEndpoint endpoint;
    if (g_pfnFind != nullptr) {
        if (!g_pfnFind(&endpoint))
            return kSimNoLibrary;
    } else if (g_bFixedEndpoint) {
        endpoint = g_fixedEndpoint;
    } else {
        return kSimNoLibrary;
    }
    if (endpoint.pTransport == nullptr || g_vecVersions.empty())
        return kSimNoLibrary;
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
        Reached(false);
        LogProblem("cannot connect (" + ErrorText(nError) + ")");
        s = Session{};
        return kFail;
    }
    *phSession = reinterpret_cast<SimHandle>(s.nHandle);
    return 0;
}

// A call on the session: written and sent (or queued) once the open is answered, held until
// then. bKey: a key's transmit, refused while connecting to an endpoint found unreachable.
SimResult Call(SimHandle h, HeldCall call, bool bKey = false) {
    Session& s = g_session;
    if (!IsCurrent(h) || !IsConnected(s.ePhase))
        return kFail;
    if (bKey && s.ePhase == Phase::Connecting && g_strUnreachable == s.endpoint.strShown)
        return kFail;
    bool bOpen = s.ePhase == Phase::Open;
    bool bWaiting = s.vecOut.size() > s.nOutSent;
    if (call(s.writer, bOpen ? s.vecOut : s.vecHeldBytes).outcome != EncodeOutcome::Ok)
        return kFail;
    if (QueuedBytes() > kMaxQueuedCallBytes) {
        EndSession(Format("more than %u bytes waiting %s; the connection is dropped",
                          static_cast<unsigned>(kMaxQueuedCallBytes),
                          bOpen ? "to be sent" : "for the open answer"));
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

SimResult MapEvent(SimHandle h, std::uint32_t nEventId, const char* szEventName) {
    return Call(h, [nEventId, strName = std::string(szEventName)](ProtocolWriter& w, Bytes& out) {
        return w.MapEvent(out, nEventId, strName);
    });
}

SimResult TransmitEvent(SimHandle h, std::uint32_t nObjectId, std::uint32_t nEventId,
                        std::uint32_t nData, std::uint32_t nGroupId, std::uint32_t nFlags) {
    return Call(
        h,
        [=](ProtocolWriter& w, Bytes& out) {
            return w.TransmitEvent(out, nObjectId, nEventId, nData, nGroupId, nFlags);
        },
        true);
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

const SimClientBackend kProtocolBackend = {"network",
                                           CORVANEL_SIM_CLIENT_CALLS(CORVANEL_SIM_CLIENT_ENTRY)};

void ProtocolClientSetEndpoint(const ProtocolEndpoint& endpoint) {
    g_fixedEndpoint = endpoint;
    g_bFixedEndpoint = true;
    g_pfnFind = nullptr;
    g_strUnreachable.clear();
}

void ProtocolClientSetEndpointFinder(ProtocolEndpointFinder pfnFind) {
    g_pfnFind = pfnFind;
    g_bFixedEndpoint = false;
    g_strUnreachable.clear();
}

void ProtocolClientSetLog(ProtocolLogFn pfnLog) {
    g_pfnLog = pfnLog;
    g_dqLogged.clear();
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

ProtocolClientState ProtocolClientNow() {
    const Session& s = g_session;
    ProtocolClientState state;
    state.bSession = s.ePhase != Phase::None;
    state.bEnded = s.ePhase == Phase::Ended;
    state.bAnswered = s.ePhase == Phase::Open;
    state.nProtocol = IsConnected(s.ePhase) ? s.writer.Protocol() : 0;
    state.nConnects = s.nConnects;
    state.nQueuedBytes = QueuedBytes();
    state.nQueuedMessages = s.dqMessages.size();
    return state;
}
