// A fake simulator that speaks the simulator's wire protocol, for tests of clients of it (the
// program's own client, and node-simconnect as an independent one). It listens on 127.0.0.1
// (the Windows build: on the simulator's named pipe, fakesim_transport.h), serves one
// connection at a time, answers the open call, writes one line per call it
// receives and does what a test tells it, one command per line on standard input:
//
//   ping                          answers "ok ping" (a test waits for it to know that every
//                                 earlier command is done)
//   screen AREA hex HEX           sends client data HEX for every active request of the area
//   screen AREA file PATH         ... the bytes of a file
//   screen AREA text ROW|ROW|...  ... a CDU screen with these rows (white, powered)
//   poke AREA OFFSET HEX          writes HEX into the fake's copy of a data area from byte
//                                 OFFSET on (the area grows with zeros as needed; it outlives
//                                 connections, as an add-on's area does) and sends to every
//                                 active request of the area what its definition reads (the
//                                 definition's last entry: zeros past the area's end), when
//                                 that differs from what the request was last sent or the
//                                 request is not "only when changed"; a request made for an
//                                 area that holds bytes is sent them at once
//   quit                          sends the simulator's quit message
//   exception CODE [SEND [INDEX]] sends an exception (default: the last send id, index 0)
//   close                         closes the connection
//   hangup on|off                 closes each new connection as soon as it is taken
//   listen-full on|off            takes no connection and fills the listen queue with its
//                                 own, so new connections' SYNs are dropped (TCP only); off
//                                 takes connections again
//   raw HEX                       sends these bytes as they are (malformed messages)
//   oversized SIZE                sends a message whose size field is SIZE (only its header
//                                 when SIZE is past 1 MiB)
//   split N                       writes in pieces of N bytes from now on (0: whole)
//   merge on|off                  holds what it sends until "flush" (off flushes)
//   flush                         writes what merge held, in one write
//   read on|off                   stops or resumes reading the client
//   answer-open on|off            answers the open call or never does
//   accept V,V,...                the protocol versions it accepts
//   mismatch exception|close      what an open of another version gets
//   app-name NAME / app-version A.B.C.D / library-version A.B.C.D   what the open answer says
//                                 (e.g. "KittyHawk" 11.0.282174.999 for the current 737's
//                                 layout of the lights)
//   echo on|off                   answers each key press (a transmit with data 0x20000000)
//                                 with a new screen for every active request: row 0
//                                 "PRESS N" (N counts the presses of the connection), row 1
//                                 "EVENT E" (the client event pressed)
//   exit                          ends the program
//
// Each command is answered on standard output with "ok VERB" or "error VERB: WHY" once it
// is done. The calls go to standard output too (or to --log FILE), one line each in the form
// of call_lines.h, and "connected" / "disconnected" for each connection; with --raw every
// message is also written as "raw HEX" before its line. The program ends at "exit", at the
// end of standard input, or after --timeout seconds (default 120), whichever comes first.
//
// Options: --port N (0: any free port; the port is printed as "listening N"; the pipe's name
// instead in the Windows build, which takes no port), --receive-buffer BYTES (each
// connection's receive buffer), --app-name, --app-version, --library-version, --accept,
// --mismatch, --no-open-answer, --hangup, --listen-full, --echo, --log, --raw, --timeout.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/cdu_limits.h"
#include "sim/client/protocol_wire.h"
#include "tests/fakesim/call_lines.h"
#include "tests/fakesim/fakesim_transport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest run the program allows itself, whatever --timeout asks.
constexpr int kMaxTimeoutSeconds = 3600;
// A write the client does not take within this long ends the connection.
constexpr int kWriteTimeoutMs = 5000;
// The main loop wakes at least this often to take commands.
constexpr int kPollMs = 10;
// "oversized" sends the whole message only up to this size.
constexpr std::uint32_t kMaxWholeOversized = 1 << 20;

struct Options {
    std::uint16_t nPort = 0;
    std::string strAppName = "FakeSim";
    std::uint32_t arrAppVersion[4] = {11, 0, 282174, 999};
    std::uint32_t arrLibraryVersion[4] = {11, 0, 62651, 3};
    std::set<std::uint32_t> accepted = {kProtocolFsx, kProtocolMsfs, kProtocolMsfs2024};
    bool bMismatchCloses = false;
    bool bAnswerOpen = true;
    bool bHangUp = false;
    bool bListenFull = false;
    int nReceiveBuffer = 0;
    bool bEcho = false;
    bool bRaw = false;
    std::string strLog;
    int nTimeoutSeconds = 120;
};

struct Request {
    std::uint32_t nDataId;
    std::uint32_t nRequestId;
    std::uint32_t nDefineId;
    std::uint32_t nFlags = 0;
    bool bSent = false; // what "poke" sent it last:
    Bytes vecSent;
};

// One entry of a client data definition: the bytes of an area it reads.
struct Entry {
    std::uint32_t nOffset = 0;
    std::uint32_t nSize = 0;
};

// What the client of the current connection has said.
struct Session {
    std::uint32_t nVersion = kProtocolMsfs; // the version of its open call, echoed in replies
    std::uint32_t nLastSendId = 0;
    std::map<std::uint32_t, std::string> mapAreas; // data id -> area name
    std::map<std::uint32_t, Entry> mapDefinitions; // define id -> its last entry
    std::vector<Request> vecRequests;
    std::uint32_t nPresses = 0;
};

Options g_options;
Session g_session;
std::map<std::string, Bytes> g_mapAreaBytes; // what "poke" wrote, by area name (lower case)
ChannelId g_channel = kNoChannel;
MessageFramer g_framer;
bool g_bReading = true;
std::size_t g_nSplit = 0;
bool g_bMerge = false;
Bytes g_vecHeld;
std::ofstream g_log;

// Standard input is read by its own thread, so the loop never blocks on it.
std::mutex g_mutexCommands;
std::deque<std::string> g_dqCommands;
std::atomic<bool> g_bInputEnded{false};

void Say(const std::string& strLine) {
    std::fputs((strLine + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Record(const std::string& strLine) {
    if (g_log.is_open()) {
        g_log << strLine << '\n';
        g_log.flush();
    } else {
        Say(strLine);
    }
}

std::string ToHex(const std::uint8_t* p, std::size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    for (std::size_t i = 0; i < n; ++i) {
        str += kDigits[p[i] >> 4];
        str += kDigits[p[i] & 15];
    }
    return str;
}

bool FromHex(const std::string& str, Bytes& out) {
    if (str.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < str.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(str[i])) ||
            !std::isxdigit(static_cast<unsigned char>(str[i + 1])))
            return false;
        out.push_back(static_cast<std::uint8_t>(std::stoul(str.substr(i, 2), nullptr, 16)));
    }
    return true;
}

bool ParseVersion(const std::string& str, std::uint32_t (&arr)[4]) {
    unsigned long n[4];
    char chEnd = 0;
    if (std::sscanf(str.c_str(), "%lu.%lu.%lu.%lu%c", &n[0], &n[1], &n[2], &n[3], &chEnd) != 4)
        return false;
    for (int i = 0; i < 4; ++i)
        arr[i] = static_cast<std::uint32_t>(n[i]);
    return true;
}

bool ParseAccepted(const std::string& str, std::set<std::uint32_t>& out) {
    std::set<std::uint32_t> accepted;
    std::stringstream in(str);
    std::string strItem;
    while (std::getline(in, strItem, ',')) {
        char* pEnd = nullptr;
        unsigned long n = std::strtoul(strItem.c_str(), &pEnd, 10);
        if (strItem.empty() || *pEnd != '\0')
            return false;
        accepted.insert(static_cast<std::uint32_t>(n));
    }
    out = accepted;
    return true;
}

void Disconnect() {
    if (g_channel == kNoChannel)
        return;
    TransportClose(g_channel);
    g_channel = kNoChannel;
    g_framer.Reset();
    g_vecHeld.clear();
    Record("disconnected");
}

// Writes bytes to the client in pieces of g_nSplit, each its own write a moment apart, so the
// client's reads see them split.
bool WriteOut(const Bytes& v) {
    if (g_channel == kNoChannel)
        return false;
    std::size_t nPiece = g_nSplit == 0 ? v.size() : g_nSplit;
    for (std::size_t nAt = 0; nAt < v.size(); nAt += nPiece) {
        std::size_t n = std::min(nPiece, v.size() - nAt);
        if (!TransportWrite(g_channel, v.data() + nAt, n, kWriteTimeoutMs)) {
            Disconnect();
            return false;
        }
        if (g_nSplit != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool Send(const Bytes& v) {
    if (g_channel == kNoChannel)
        return false;
    if (g_bMerge) {
        g_vecHeld.insert(g_vecHeld.end(), v.begin(), v.end());
        return true;
    }
    return WriteOut(v);
}

Bytes Message(std::uint32_t nKind, std::initializer_list<std::uint32_t> words) {
    Bytes v;
    AppendWireWord(v, static_cast<std::uint32_t>(kMessageHeaderBytes + 4 * words.size()));
    AppendWireWord(v, g_session.nVersion);
    AppendWireWord(v, nKind);
    for (std::uint32_t n : words)
        AppendWireWord(v, n);
    return v;
}

bool SendException(std::uint32_t nCode, std::uint32_t nSendId, std::uint32_t nIndex) {
    return Send(Message(kMessageException, {nCode, nSendId, nIndex}));
}

void AnswerOpen(std::uint32_t nVersion, std::uint32_t nSendId) {
    g_session.nVersion = nVersion;
    if (g_options.accepted.count(nVersion) == 0) {
        if (g_options.bMismatchCloses)
            Disconnect();
        else
            SendException(kExceptionVersionMismatch, nSendId, 0);
        return;
    }
    if (!g_options.bAnswerOpen)
        return;
    Bytes v;
    AppendWireWord(v, kOpenReplyBytes);
    AppendWireWord(v, nVersion);
    AppendWireWord(v, kMessageOpen);
    std::string strName = g_options.strAppName.substr(0, kStringBytes);
    v.insert(v.end(), strName.begin(), strName.end());
    v.resize(v.size() + kStringBytes - strName.size(), 0);
    for (std::uint32_t n : g_options.arrAppVersion)
        AppendWireWord(v, n);
    for (std::uint32_t n : g_options.arrLibraryVersion)
        AppendWireWord(v, n);
    AppendWireWord(v, 0);
    AppendWireWord(v, 0);
    Send(v);
}

Bytes RenderScreen(const std::string& strRows);
bool SendClientData(const Request& r, const Bytes& data);
bool SendAreaData(Request& r);

// Echo mode: a key press answered with a screen that names it, to every active request.
void EchoPress(std::uint32_t nEventId) {
    ++g_session.nPresses;
    Bytes data = RenderScreen("PRESS " + std::to_string(g_session.nPresses) + "|EVENT " +
                              std::to_string(nEventId));
    for (const Request& r : std::vector<Request>(g_session.vecRequests))
        if (!SendClientData(r, data))
            break;
}

// What one call changes in the session, and the open's answer.
void TakeCall(const std::uint8_t* p, std::uint32_t nSize) {
    if (g_options.bRaw)
        Record("raw " + ToHex(p, nSize));
    std::string strLine = FormatCallLine(p, nSize);
    Record(strLine);
    if (strLine.rfind("bad ", 0) == 0)
        return;
    std::uint32_t nCall = ReadWireWord(p + kKindAt) & ~kCallMark;
    std::uint32_t nSendId = ReadWireWord(p + kSendIdAt);
    g_session.nLastSendId = nSendId;
    const std::uint8_t* f = p + kCallHeaderBytes;
    switch (nCall) {
    case kCallOpen:
        AnswerOpen(ReadWireWord(p + kVersionAt), nSendId);
        break;
    case kCallMapDataName: {
        const std::uint8_t* pEnd = std::find(f, f + kStringBytes, 0);
        g_session.mapAreas[ReadWireWord(f + kStringBytes)] = std::string(f, pEnd);
        break;
    }
    case kCallAddToDataDefinition:
        g_session.mapDefinitions[ReadWireWord(f)] = Entry{ReadWireWord(f + 4), ReadWireWord(f + 8)};
        break;
    case kCallRequestData: {
        Request r{ReadWireWord(f),
                  ReadWireWord(f + 4),
                  ReadWireWord(f + 8),
                  ReadWireWord(f + 16),
                  false,
                  {}};
        std::vector<Request>& v = g_session.vecRequests;
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&r](const Request& o) { return o.nRequestId == r.nRequestId; }),
                v.end());
        if (ReadWireWord(f + 12) != 0) { // period "never" ends a request
            v.push_back(r);
            SendAreaData(v.back());
        }
        break;
    }
    case kCallTransmitEvent:
        if (g_options.bEcho && nSize >= kTransmitEventBytes && ReadWireWord(f + 8) == 0x20000000)
            EchoPress(ReadWireWord(f + 4));
        break;
    default:
        break;
    }
}

void ReadClient() {
    std::uint8_t buffer[4096];
    while (g_channel != kNoChannel && g_bReading) {
        std::size_t nRoom = std::min(sizeof buffer, g_framer.Room());
        long n = nRoom == 0 ? -1 : TransportRead(g_channel, buffer, nRoom);
        if (n == 0) {
            Disconnect();
            return;
        }
        if (n > 0)
            g_framer.Feed(buffer, static_cast<std::size_t>(n));
        for (;;) {
            FramedMessage m = g_framer.Next();
            if (m.outcome == FramerOutcome::NeedMore)
                break;
            if (m.outcome != FramerOutcome::Message) {
                Record("bad size " + std::to_string(m.nSize));
                Disconnect();
                return;
            }
            TakeCall(m.pData, m.nSize);
            if (g_channel == kNoChannel)
                return;
        }
        if (n < 0)
            return;
    }
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A CDU screen with the given rows: white cells, column by column, then "powered".
Bytes RenderScreen(const std::string& strRows) {
    Bytes v(kCduScreenBytes, 0);
    for (std::size_t nCell = 0; nCell < static_cast<std::size_t>(kCduColumns) * kCduRows; ++nCell)
        v[nCell * kCduCellBytes] = ' ';
    std::stringstream in(strRows);
    std::string strRow;
    for (int nRow = 0; nRow < kCduRows && std::getline(in, strRow, '|'); ++nRow)
        for (std::size_t c = 0; c < strRow.size() && c < static_cast<std::size_t>(kCduColumns); ++c)
            v[(c * kCduRows + static_cast<std::size_t>(nRow)) * kCduCellBytes] =
                static_cast<std::uint8_t>(strRow[c]);
    v[kCduScreenBytes - 1] = 1;
    return v;
}

// Sends data as client data for request r.
bool SendClientData(const Request& r, const Bytes& data) {
    // The simulator hands client data over in whole words.
    std::size_t nPadded = (data.size() + 3) / 4 * 4;
    Bytes v;
    AppendWireWord(v, static_cast<std::uint32_t>(kClientDataDataAt + nPadded));
    AppendWireWord(v, g_session.nVersion);
    AppendWireWord(v, kMessageClientData);
    for (std::uint32_t n : {r.nRequestId, 0u, r.nDefineId, 0u, 1u, 1u, 1u})
        AppendWireWord(v, n);
    v.insert(v.end(), data.begin(), data.end());
    v.resize(kClientDataDataAt + nPadded, 0);
    return Send(v);
}

std::string Lower(std::string str) {
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

// Sends request r what its definition reads of its area's poked bytes, unless the area holds
// none, or r asked only for changes and was sent the same before; false when a write failed.
bool SendAreaData(Request& r) {
    auto itName = g_session.mapAreas.find(r.nDataId);
    if (itName == g_session.mapAreas.end())
        return true;
    auto itBytes = g_mapAreaBytes.find(Lower(itName->second));
    if (itBytes == g_mapAreaBytes.end())
        return true;
    Entry e = g_session.mapDefinitions[r.nDefineId];
    Bytes data(e.nSize, 0);
    for (std::size_t i = 0; i < e.nSize && e.nOffset + i < itBytes->second.size(); ++i)
        data[i] = itBytes->second[e.nOffset + i];
    if (r.bSent && (r.nFlags & kRequestFlagChanged) != 0 && data == r.vecSent)
        return true;
    r.bSent = true;
    r.vecSent = data;
    return SendClientData(r, data);
}

// Sends data to every active request of the area; the number of requests served.
int SendScreen(const std::string& strArea, const Bytes& data) {
    int nSent = 0;
    for (const Request& r : g_session.vecRequests) {
        auto it = g_session.mapAreas.find(r.nDataId);
        if (it == g_session.mapAreas.end() || !EqualNoCase(it->second, strArea))
            continue;
        if (!SendClientData(r, data))
            break;
        ++nSent;
    }
    return nSent;
}

bool ReadFileBytes(const std::string& strPath, Bytes& out) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool OnOff(const std::string& str, bool& b) {
    if (str != "on" && str != "off")
        return false;
    b = str == "on";
    return true;
}

// Runs one command; an empty string when it worked, otherwise why not. Sets bExit for "exit".
std::string RunCommand(const std::string& strLine, bool& bExit) {
    std::istringstream in(strLine);
    std::string strVerb, strArg;
    in >> strVerb;
    std::getline(in >> std::ws, strArg);
    auto NeedConnection = [] { return g_channel == kNoChannel ? "no connection" : ""; };
    if (strVerb == "ping")
        return "";
    if (strVerb == "exit") {
        bExit = true;
        return "";
    }
    if (strVerb == "screen") {
        std::istringstream args(strArg);
        std::string strArea, strHow, strWhat;
        args >> strArea >> strHow;
        std::getline(args >> std::ws, strWhat);
        Bytes data;
        if (strHow == "hex") {
            if (!FromHex(strWhat, data))
                return "bad hex";
        } else if (strHow == "file") {
            if (!ReadFileBytes(strWhat, data))
                return "cannot read " + strWhat;
        } else if (strHow == "text") {
            data = RenderScreen(strWhat);
        } else {
            return "usage: screen AREA hex|file|text WHAT";
        }
        if (*NeedConnection())
            return NeedConnection();
        return SendScreen(strArea, data) > 0 ? "" : "no request for " + strArea;
    }
    if (strVerb == "poke") {
        std::istringstream args(strArg);
        std::string strArea, strHex;
        unsigned long nOffset = 0;
        Bytes data;
        if (!(args >> strArea >> nOffset >> strHex) || nOffset > kMaxWholeOversized ||
            !FromHex(strHex, data))
            return "usage: poke AREA OFFSET HEX";
        Bytes& area = g_mapAreaBytes[Lower(strArea)];
        if (area.size() < nOffset + data.size())
            area.resize(nOffset + data.size(), 0);
        std::copy(data.begin(), data.end(), area.begin() + static_cast<std::ptrdiff_t>(nOffset));
        for (Request& r : g_session.vecRequests) {
            auto it = g_session.mapAreas.find(r.nDataId);
            if (it != g_session.mapAreas.end() && EqualNoCase(it->second, strArea) &&
                !SendAreaData(r))
                return "write failed";
        }
        return "";
    }
    if (strVerb == "quit") {
        if (*NeedConnection())
            return NeedConnection();
        return Send(Message(kMessageQuit, {})) ? "" : "write failed";
    }
    if (strVerb == "exception") {
        unsigned long n[3] = {0, g_session.nLastSendId, 0};
        int nGot = std::sscanf(strArg.c_str(), "%lu %lu %lu", &n[0], &n[1], &n[2]);
        if (nGot < 1)
            return "usage: exception CODE [SEND_ID [INDEX]]";
        if (*NeedConnection())
            return NeedConnection();
        bool bOk = SendException(static_cast<std::uint32_t>(n[0]), static_cast<std::uint32_t>(n[1]),
                                 static_cast<std::uint32_t>(n[2]));
        return bOk ? "" : "write failed";
    }
    if (strVerb == "close") {
        if (*NeedConnection())
            return NeedConnection();
        Disconnect();
        return "";
    }
    if (strVerb == "raw") {
        Bytes data;
        if (!FromHex(strArg, data) || data.empty())
            return "bad hex";
        if (*NeedConnection())
            return NeedConnection();
        return Send(data) ? "" : "write failed";
    }
    if (strVerb == "oversized") {
        char* pEnd = nullptr;
        unsigned long long nSize = std::strtoull(strArg.c_str(), &pEnd, 0);
        if (strArg.empty() || *pEnd != '\0' || nSize > 0xFFFFFFFFull)
            return "usage: oversized SIZE";
        if (*NeedConnection())
            return NeedConnection();
        Bytes v;
        AppendWireWord(v, static_cast<std::uint32_t>(nSize));
        AppendWireWord(v, g_session.nVersion);
        AppendWireWord(v, 0x7FFF);
        if (nSize <= kMaxWholeOversized && nSize > v.size())
            v.resize(nSize, 0xA5);
        return Send(v) ? "" : "write failed";
    }
    if (strVerb == "split") {
        char* pEnd = nullptr;
        unsigned long n = std::strtoul(strArg.c_str(), &pEnd, 10);
        if (strArg.empty() || *pEnd != '\0')
            return "usage: split N";
        g_nSplit = n;
        return "";
    }
    if (strVerb == "merge") {
        if (!OnOff(strArg, g_bMerge))
            return "usage: merge on|off";
        if (!g_bMerge && !g_vecHeld.empty()) {
            Bytes v;
            v.swap(g_vecHeld);
            return WriteOut(v) ? "" : "write failed";
        }
        return "";
    }
    if (strVerb == "flush") {
        Bytes v;
        v.swap(g_vecHeld);
        return v.empty() || WriteOut(v) ? "" : "write failed";
    }
    if (strVerb == "read")
        return OnOff(strArg, g_bReading) ? "" : "usage: read on|off";
    if (strVerb == "answer-open")
        return OnOff(strArg, g_options.bAnswerOpen) ? "" : "usage: answer-open on|off";
    if (strVerb == "echo")
        return OnOff(strArg, g_options.bEcho) ? "" : "usage: echo on|off";
    if (strVerb == "hangup")
        return OnOff(strArg, g_options.bHangUp) ? "" : "usage: hangup on|off";
    if (strVerb == "listen-full") {
        if (!OnOff(strArg, g_options.bListenFull))
            return "usage: listen-full on|off";
        return TransportFillListenQueue(g_options.bListenFull) ? "" : "no listen queue to fill";
    }
    if (strVerb == "accept")
        return ParseAccepted(strArg, g_options.accepted) ? "" : "usage: accept V,V,...";
    if (strVerb == "mismatch") {
        if (strArg != "exception" && strArg != "close")
            return "usage: mismatch exception|close";
        g_options.bMismatchCloses = strArg == "close";
        return "";
    }
    if (strVerb == "app-name") {
        g_options.strAppName = strArg;
        return "";
    }
    if (strVerb == "app-version")
        return ParseVersion(strArg, g_options.arrAppVersion) ? "" : "usage: app-version A.B.C.D";
    if (strVerb == "library-version")
        return ParseVersion(strArg, g_options.arrLibraryVersion) ? ""
                                                                 : "usage: library-version A.B.C.D";
    return "unknown command";
}

void ReadInput() {
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        std::lock_guard<std::mutex> lock(g_mutexCommands);
        g_dqCommands.push_back(strLine);
    }
    g_bInputEnded = true;
}

// Runs the queued commands; false once "exit" came.
bool RunCommands() {
    for (;;) {
        std::string strLine;
        {
            std::lock_guard<std::mutex> lock(g_mutexCommands);
            if (g_dqCommands.empty())
                return true;
            strLine = g_dqCommands.front();
            g_dqCommands.pop_front();
        }
        if (strLine.find_first_not_of(" \t") == std::string::npos)
            continue;
        bool bExit = false;
        std::string strVerb = strLine.substr(0, strLine.find(' '));
        std::string strWhy = RunCommand(strLine, bExit);
        Say(strWhy.empty() ? "ok " + strVerb : "error " + strVerb + ": " + strWhy);
        if (bExit)
            return false;
    }
}

bool ParseOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string strOption = argv[i];
        auto Value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string strValue;
        bool bOk = true;
        if (strOption == "--raw") {
            g_options.bRaw = true;
        } else if (strOption == "--no-open-answer") {
            g_options.bAnswerOpen = false;
        } else if (strOption == "--echo") {
            g_options.bEcho = true;
        } else if (strOption == "--hangup") {
            g_options.bHangUp = true;
        } else if (strOption == "--listen-full") {
            g_options.bListenFull = true;
        } else if (!Value(strValue)) {
            bOk = false;
        } else if (strOption == "--port") {
            unsigned long n = std::strtoul(strValue.c_str(), nullptr, 10);
            bOk = n <= 65535;
            g_options.nPort = static_cast<std::uint16_t>(n);
        } else if (strOption == "--receive-buffer") {
            g_options.nReceiveBuffer = std::atoi(strValue.c_str());
            bOk = g_options.nReceiveBuffer > 0;
        } else if (strOption == "--app-name") {
            g_options.strAppName = strValue;
        } else if (strOption == "--app-version") {
            bOk = ParseVersion(strValue, g_options.arrAppVersion);
        } else if (strOption == "--library-version") {
            bOk = ParseVersion(strValue, g_options.arrLibraryVersion);
        } else if (strOption == "--accept") {
            bOk = ParseAccepted(strValue, g_options.accepted);
        } else if (strOption == "--mismatch") {
            bOk = strValue == "exception" || strValue == "close";
            g_options.bMismatchCloses = strValue == "close";
        } else if (strOption == "--log") {
            g_options.strLog = strValue;
        } else if (strOption == "--timeout") {
            g_options.nTimeoutSeconds = std::atoi(strValue.c_str());
            bOk = g_options.nTimeoutSeconds > 0 && g_options.nTimeoutSeconds <= kMaxTimeoutSeconds;
        } else {
            bOk = false;
        }
        if (!bOk) {
            std::fprintf(stderr, "fakesim: bad option %s\n", strOption.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (!ParseOptions(argc, argv))
        return 2;
    if (!g_options.strLog.empty()) {
        g_log.open(g_options.strLog, std::ios::out | std::ios::trunc);
        if (!g_log) {
            std::fprintf(stderr, "fakesim: cannot write %s\n", g_options.strLog.c_str());
            return 2;
        }
    }
    std::string strWhere;
    if (!TransportInit() ||
        !TransportListen(g_options.nPort, g_options.nReceiveBuffer, &strWhere)) {
        std::fprintf(stderr, "fakesim: cannot listen (port %u)\n", g_options.nPort);
        return 1;
    }
    if (g_options.bListenFull && !TransportFillListenQueue(true)) {
        std::fprintf(stderr, "fakesim: cannot fill the listen queue\n");
        return 1;
    }
    Say("listening " + strWhere);
    std::thread(ReadInput).detach();

    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(g_options.nTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (g_channel == kNoChannel) {
            g_channel = TransportAccept();
            if (g_channel != kNoChannel) {
                g_session = Session{};
                g_bReading = true;
                Record("connected");
                if (g_options.bHangUp)
                    Disconnect();
            }
        }
        ReadClient();
        if (!RunCommands())
            break;
        if (g_bInputEnded) {
            std::lock_guard<std::mutex> lock(g_mutexCommands);
            if (g_dqCommands.empty())
                break;
        }
        TransportWait(g_bReading ? g_channel : kNoChannel, kPollMs);
    }
    Disconnect();
    // The input thread may still be blocked reading; the process ends it.
    std::fflush(stdout);
    std::_Exit(0);
}
