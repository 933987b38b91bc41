// The simulator's client wire protocol: what the client library and the simulator say to each
// other over a named pipe or a TCP connection. Every value here is a fact of that protocol
// (checked against two public clients of it); the limits this program sets for itself are in
// protocol_limits.h.
//
// All words are 32-bit little-endian. A message the client sends starts with a 16-byte header:
// its whole size, the protocol version, its call id OR kCallMark, and a send id that counts up
// by one per message. A message the simulator sends starts with a 12-byte header: its whole
// size, a version, its kind. Strings travel as fixed 256-byte fields, zero-padded.
#pragma once

#include <cstdint>

// --- Headers ----------------------------------------------------------------------------

// Every message from the simulator starts with three words: its size, a version, its kind.
constexpr std::uint32_t kMessageHeaderBytes = 12;
// Every message to the simulator starts with four words: size, version, call id, send id.
constexpr std::uint32_t kCallHeaderBytes = 16;
// Where the words of a header sit (both directions share the first three places).
constexpr std::uint32_t kSizeAt = 0;
constexpr std::uint32_t kVersionAt = 4;
constexpr std::uint32_t kKindAt = 8;
constexpr std::uint32_t kSendIdAt = 12; // client messages only
// The call id of every client message is sent with these four high bits set.
constexpr std::uint32_t kCallMark = 0xF0000000;
// A text field (names of clients, events and data areas) is this many bytes, zero-padded; a
// text filling all of it has no terminator.
constexpr std::uint32_t kStringBytes = 256;

// --- Protocol versions --------------------------------------------------------------------

// The version of the client library a session speaks, sent in every client message header.
// 4: Flight Simulator X SP2 / Acceleration; Prepar3D and the newer simulators accept it too.
constexpr std::uint32_t kProtocolFsx = 4;
// 5: Microsoft Flight Simulator (2020).
constexpr std::uint32_t kProtocolMsfs = 5;
// 6: Microsoft Flight Simulator 2024.
constexpr std::uint32_t kProtocolMsfs2024 = 6;

// What the open call says about the client library, per protocol version: its version and
// build numbers and a three-byte code.
struct OpenIdentity {
    std::uint32_t nProtocol;
    std::uint32_t nMajor;
    std::uint32_t nMinor;
    std::uint32_t nBuildMajor;
    std::uint32_t nBuildMinor;
    char szCode[4]; // three bytes on the wire; fewer letters are padded with zeros
};
constexpr OpenIdentity kOpenIdentities[] = {
    {kProtocolFsx, 10, 0, 61259, 0, "XSF"},
    {kProtocolMsfs, 11, 0, 62651, 3, "HK"},
    {kProtocolMsfs2024, 12, 2, 282174, 999, "RS"},
};

// --- Calls (client to simulator) ----------------------------------------------------------

// Open: name (256), a zero word, a zero byte, the three-byte code, then the library's version
// major, minor, build major, build minor.
constexpr std::uint32_t kCallOpen = 0x01;
constexpr std::uint32_t kOpenNameAt = 16;
constexpr std::uint32_t kOpenZeroWordAt = 272;
constexpr std::uint32_t kOpenZeroByteAt = 276;
constexpr std::uint32_t kOpenCodeAt = 277;
constexpr std::uint32_t kOpenVersionAt = 280; // four words
constexpr std::uint32_t kOpenBytes = 296;
// Map client event to simulator event: client event id, then the event's name (256).
constexpr std::uint32_t kCallMapEvent = 0x04;
constexpr std::uint32_t kMapEventBytes = 276;
// Transmit client event: object id, client event id, data, group id, flags.
constexpr std::uint32_t kCallTransmitEvent = 0x05;
constexpr std::uint32_t kTransmitEventBytes = 36;
// Map client data name to id: the area's name (256) first, then our id for it.
constexpr std::uint32_t kCallMapDataName = 0x37;
constexpr std::uint32_t kMapDataNameBytes = 276;
// Add to client data definition: define id, offset, size or type, epsilon (32-bit float),
// datum id.
constexpr std::uint32_t kCallAddToDataDefinition = 0x39;
constexpr std::uint32_t kAddToDataDefinitionBytes = 36;
// Request client data: data id, request id, define id, period, flags, origin, interval, limit
// (the last five exist from version 3 on, so in every version this program speaks).
constexpr std::uint32_t kCallRequestData = 0x3B;
constexpr std::uint32_t kRequestDataBytes = 48;

// The period "send whenever the area is set" of a client data request.
constexpr std::uint32_t kPeriodOnSet = 3;
// The request flag "send only when the data changed".
constexpr std::uint32_t kRequestFlagChanged = 1;
// The mark for "no datum id" (and any other unused id).
constexpr std::uint32_t kSimUnusedDatum = 0xFFFFFFFF;

// --- Messages (simulator to client) -------------------------------------------------------

constexpr std::uint32_t kMessageNull = 0;      // nothing; a keep-alive with no fields
constexpr std::uint32_t kMessageException = 1; // a call the simulator refused
constexpr std::uint32_t kMessageOpen = 2;      // the answer to the open call
constexpr std::uint32_t kMessageQuit = 3;      // the simulator is closing
constexpr std::uint32_t kMessageClientData = 16;

// Open answer: the simulator's name (256), then ten words: its version major, minor, build
// major, build minor, the library's version major, minor, build major, build minor, and two
// reserved words.
constexpr std::uint32_t kOpenReplyNameAt = 12;
constexpr std::uint32_t kOpenReplyVersionAt = 268;        // four words
constexpr std::uint32_t kOpenReplyLibraryVersionAt = 284; // four words
constexpr std::uint32_t kOpenReplyBytes = 308;

// Exception: the exception code, the send id of the refused call, and the index (from 1) of
// its first wrong field, 0 when unknown.
constexpr std::uint32_t kExceptionCodeAt = 12;
constexpr std::uint32_t kExceptionSendIdAt = 16;
constexpr std::uint32_t kExceptionIndexAt = 20;
constexpr std::uint32_t kExceptionBytes = 24;
// Codes this program tells apart: an id the simulator does not know (an event never mapped,
// say), a client whose protocol version the simulator does not speak, and an event or area
// name it does not know.
constexpr std::uint32_t kExceptionUnrecognizedId = 3;
constexpr std::uint32_t kExceptionVersionMismatch = 5;
constexpr std::uint32_t kExceptionNameUnrecognized = 7;

// Client data: the header, then request id, object id, define id, flags, entry number, out of,
// define count (seven words), then the data.
constexpr std::uint32_t kClientDataRequestIdAt = 12;
constexpr std::uint32_t kClientDataDefineIdAt = 20;
constexpr std::uint32_t kClientDataDataAt = 40;

// --- Where the simulator listens ----------------------------------------------------------

// The named pipe of Microsoft Flight Simulator (2020 and 2024) on the same PC.
constexpr const char* kSimulatorPipeName = R"(\\.\pipe\Microsoft Flight Simulator\SimConnect)";
// Older simulators listening on a local port write it here (under HKEY_CURRENT_USER).
constexpr const char* kPortRegistryKey = R"(Software\Microsoft\Microsoft Games\Flight Simulator)";
constexpr const char* kPortRegistryValue = "SimConnect_Port_IPv4";
// A client's own settings: an INI file of this name beside the program (or in the user's
// documents), section [SimConnect] or [SimConnect.N] with Protocol (IPv4, IPv6, Pipe),
// Address and Port.
constexpr const char* kClientConfigFile = "SimConnect.cfg";
