// The bytes of the simulator's wire protocol, without any transport: encoders for the calls
// this program makes, a framer that cuts the simulator's byte stream into whole messages, and
// decoders for the messages it reads. No sockets, no platform headers. The layouts are in
// protocol_facts.h, the limits in protocol_limits.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sim/client/protocol_facts.h"
#include "sim/client/protocol_limits.h"

// --- Encoding the calls -------------------------------------------------------------------

// The identity the open call carries for a protocol version; nullptr for a version this
// program does not speak (it speaks 4, 5 and 6).
const OpenIdentity* FindOpenIdentity(std::uint32_t nProtocol);

enum class EncodeOutcome {
    Ok,
    NameTooLong,    // a name past kMaxNameBytes: nothing appended
    UnknownVersion, // the writer's protocol version is not one FindOpenIdentity knows
};

struct Encoded {
    EncodeOutcome outcome = EncodeOutcome::Ok;
    std::uint32_t nSendId = 0; // Ok: the send id the message carries (exceptions name it)
};

// Writes the calls of one session: each function appends one whole message to out and gives
// it the next send id (the first is kFirstSendId). A refused call appends nothing and uses no
// send id. Names are sent as their bytes, zero-padded to kStringBytes.
class ProtocolWriter {
public:
    static constexpr std::uint32_t kFirstSendId = 1;

    explicit ProtocolWriter(std::uint32_t nProtocol) : m_nProtocol(nProtocol) {}

    std::uint32_t Protocol() const { return m_nProtocol; }
    // The send id the next message will carry.
    std::uint32_t NextSendId() const { return m_nNextSendId; }

    Encoded Open(std::vector<std::uint8_t>& out, std::string_view name);
    Encoded MapEvent(std::vector<std::uint8_t>& out, std::uint32_t nEventId,
                     std::string_view eventName);
    Encoded TransmitEvent(std::vector<std::uint8_t>& out, std::uint32_t nObjectId,
                          std::uint32_t nEventId, std::uint32_t nData, std::uint32_t nGroupId,
                          std::uint32_t nFlags);
    Encoded MapDataName(std::vector<std::uint8_t>& out, std::string_view areaName,
                        std::uint32_t nDataId);
    Encoded AddToDataDefinition(std::vector<std::uint8_t>& out, std::uint32_t nDefineId,
                                std::uint32_t nOffset, std::uint32_t nSizeOrType, float fEpsilon,
                                std::uint32_t nDatumId);
    Encoded RequestData(std::vector<std::uint8_t>& out, std::uint32_t nDataId,
                        std::uint32_t nRequestId, std::uint32_t nDefineId, std::uint32_t nPeriod,
                        std::uint32_t nFlags, std::uint32_t nOrigin, std::uint32_t nInterval,
                        std::uint32_t nLimit);

private:
    // Checks the version and the names, then writes the header of a call of nBytes bytes.
    Encoded Begin(std::vector<std::uint8_t>& out, std::uint32_t nCall, std::uint32_t nBytes,
                  std::string_view name);
    // A call whose fields are all words.
    Encoded WordsCall(std::vector<std::uint8_t>& out, std::uint32_t nCall, std::uint32_t nBytes,
                      std::initializer_list<std::uint32_t> words);

    std::uint32_t m_nProtocol;
    std::uint32_t m_nNextSendId = kFirstSendId;
};

// Little-endian words, at any alignment. ReadWireWord needs 4 readable bytes at p.
void AppendWireWord(std::vector<std::uint8_t>& out, std::uint32_t n);
std::uint32_t ReadWireWord(const std::uint8_t* p);

// --- Framing the simulator's stream -------------------------------------------------------

enum class FramerOutcome {
    Message,    // a whole message is handed out
    NeedMore,   // no whole message yet: feed more bytes
    Undersized, // a size field below kMessageHeaderBytes: the stream cannot be read on
    Oversized,  // a size field above kMaxMessageBytes: the stream cannot be read on
};

struct FramedMessage {
    FramerOutcome outcome = FramerOutcome::NeedMore;
    const std::uint8_t* pData = nullptr; // Message: its bytes, header included
    std::uint32_t nSize = 0;             // Message: its size; Undersized/Oversized: the size field
};

// Cuts a byte stream into whole messages by their size field, whatever the reads' splits and
// merges. It holds at most kFramerCapacity bytes: Feed takes no more than Room(), so a caller
// that reads at most Room() bytes at a time never loses any. A size field out of bounds is
// reported as soon as its four bytes are in, and stays reported until Reset: the rest of such
// a stream has no message boundaries to trust.
class MessageFramer {
public:
    MessageFramer();

    // Bytes Feed takes now (0 only while a whole message waits to be taken by Next).
    std::size_t Room() const;
    // Copies min(nSize, Room()) bytes and returns how many it took.
    std::size_t Feed(const std::uint8_t* pData, std::size_t nSize);
    // The next whole message, if any. Its bytes stay valid until the next Feed, Next or Reset.
    FramedMessage Next();
    // Bytes held that no message handed out has covered yet.
    std::size_t Pending() const { return m_nEnd - m_nBegin; }
    // Forgets everything held and any error (for a new connection).
    void Reset();

private:
    std::vector<std::uint8_t> m_vecBuffer; // kFramerCapacity bytes, allocated once
    std::size_t m_nBegin = 0;              // first byte not yet handed out
    std::size_t m_nEnd = 0;                // one past the last byte held
    FramedMessage m_broken;                // Undersized/Oversized once seen
};

// --- Reading the simulator's messages -----------------------------------------------------

enum class DecodeOutcome {
    Ok,
    TooShort,  // fewer bytes than the message's fixed fields (or than its own size field says)
    WrongKind, // the header names another kind of message
};

// The kind a message's header names, and its version word; ok is false below the header's
// size.
struct MessageHeader {
    bool bOk = false;
    std::uint32_t nSize = 0;
    std::uint32_t nVersion = 0;
    std::uint32_t nKind = 0;
};
MessageHeader ReadHeader(const std::uint8_t* pData, std::size_t nSize);

// The open answer: which simulator it is and which library version it speaks.
struct OpenReply {
    DecodeOutcome outcome = DecodeOutcome::TooShort;
    std::uint32_t nProtocol = 0; // the version word of the answer's header
    std::string strApplication;  // up to the first zero, all 256 bytes when there is none
    std::uint32_t arrApplicationVersion[4] = {}; // major, minor, build major, build minor
    std::uint32_t arrLibraryVersion[4] = {};     // the same for the simulator's library
};
OpenReply DecodeOpenReply(const std::uint8_t* pData, std::size_t nSize);

// The simulator's name from its open answer (OpenReply::strApplication) as UTF-8: a name that
// is UTF-8 by RFC 3629 already is kept; any other is read in the Windows code page the
// simulators write it in (Windows-1252: Prepar3D's mark is the byte 0xAE), whose five
// unassigned bytes become U+FFFD.
std::string SimulatorNameUtf8(std::string_view strApplication);

struct ExceptionReply {
    DecodeOutcome outcome = DecodeOutcome::TooShort;
    std::uint32_t nCode = 0;   // kException...
    std::uint32_t nSendId = 0; // the refused call's send id
    std::uint32_t nIndex = 0;  // its first wrong field, from 1; 0 when unknown
};
ExceptionReply DecodeException(const std::uint8_t* pData, std::size_t nSize);

struct ClientDataReply {
    DecodeOutcome outcome = DecodeOutcome::TooShort;
    std::uint32_t nRequestId = 0;
    std::uint32_t nObjectId = 0;
    std::uint32_t nDefineId = 0;
    std::uint32_t nFlags = 0;
    std::uint32_t nEntry = 0;
    std::uint32_t nOutOf = 0;
    std::uint32_t nDefineCount = 0;
    const std::uint8_t* pData = nullptr; // Ok: the data behind the fields, inside the message
    std::size_t nDataSize = 0;
};
ClientDataReply DecodeClientData(const std::uint8_t* pData, std::size_t nSize);

// True for a whole quit message.
bool IsQuit(const std::uint8_t* pData, std::size_t nSize);
