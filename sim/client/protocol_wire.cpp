#include "sim/client/protocol_wire.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "platform/text.h"

namespace {

void AppendName(std::vector<std::uint8_t>& out, std::string_view name) {
    out.insert(out.end(), name.begin(), name.end());
    out.resize(out.size() + (kStringBytes - name.size()), 0);
}

// The size a decoder may read: what it was handed, but never past the message's own size.
std::size_t UsableSize(const std::uint8_t* pData, std::size_t nSize) {
    if (pData == nullptr || nSize < kMessageHeaderBytes)
        return 0;
    return std::min<std::size_t>(nSize, ReadWireWord(pData + kSizeAt));
}

// The header checks every decoder shares: enough bytes for nFixed and the right kind.
DecodeOutcome CheckMessage(const std::uint8_t* pData, std::size_t nSize, std::uint32_t nKind,
                           std::size_t nFixed) {
    std::size_t nUsable = UsableSize(pData, nSize);
    if (nUsable < kMessageHeaderBytes)
        return DecodeOutcome::TooShort;
    if (ReadWireWord(pData + kKindAt) != nKind)
        return DecodeOutcome::WrongKind;
    return nUsable < nFixed ? DecodeOutcome::TooShort : DecodeOutcome::Ok;
}

} // namespace

void AppendWireWord(std::vector<std::uint8_t>& out, std::uint32_t n) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

std::uint32_t ReadWireWord(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

const OpenIdentity* FindOpenIdentity(std::uint32_t nProtocol) {
    for (const OpenIdentity& id : kOpenIdentities)
        if (id.nProtocol == nProtocol)
            return &id;
    return nullptr;
}

// --- ProtocolWriter -------------------------------------------------------------------------

Encoded ProtocolWriter::Begin(std::vector<std::uint8_t>& out, std::uint32_t nCall,
                              std::uint32_t nBytes, std::string_view name) {
    if (FindOpenIdentity(m_nProtocol) == nullptr)
        return {EncodeOutcome::UnknownVersion, 0};
    if (name.size() > kMaxNameBytes)
        return {EncodeOutcome::NameTooLong, 0};
    std::uint32_t nSendId = m_nNextSendId++;
    AppendWireWord(out, nBytes);
    AppendWireWord(out, m_nProtocol);
    AppendWireWord(out, kCallMark | nCall);
    AppendWireWord(out, nSendId);
    return {EncodeOutcome::Ok, nSendId};
}

Encoded ProtocolWriter::WordsCall(std::vector<std::uint8_t>& out, std::uint32_t nCall,
                                  std::uint32_t nBytes,
                                  std::initializer_list<std::uint32_t> words) {
    Encoded e = Begin(out, nCall, nBytes, {});
    if (e.outcome == EncodeOutcome::Ok)
        for (std::uint32_t n : words)
            AppendWireWord(out, n);
    return e;
}

Encoded ProtocolWriter::Open(std::vector<std::uint8_t>& out, std::string_view name) {
    Encoded e = Begin(out, kCallOpen, kOpenBytes, name);
    if (e.outcome != EncodeOutcome::Ok)
        return e;
    const OpenIdentity& id = *FindOpenIdentity(m_nProtocol);
    AppendName(out, name);
    AppendWireWord(out, 0);
    out.push_back(0);
    for (std::size_t i = 0; i < 3; ++i)
        out.push_back(static_cast<std::uint8_t>(id.szCode[i]));
    for (std::uint32_t n : {id.nMajor, id.nMinor, id.nBuildMajor, id.nBuildMinor})
        AppendWireWord(out, n);
    return e;
}

Encoded ProtocolWriter::MapEvent(std::vector<std::uint8_t>& out, std::uint32_t nEventId,
                                 std::string_view eventName) {
    Encoded e = Begin(out, kCallMapEvent, kMapEventBytes, eventName);
    if (e.outcome != EncodeOutcome::Ok)
        return e;
    AppendWireWord(out, nEventId);
    AppendName(out, eventName);
    return e;
}

Encoded ProtocolWriter::TransmitEvent(std::vector<std::uint8_t>& out, std::uint32_t nObjectId,
                                      std::uint32_t nEventId, std::uint32_t nData,
                                      std::uint32_t nGroupId, std::uint32_t nFlags) {
    return WordsCall(out, kCallTransmitEvent, kTransmitEventBytes,
                     {nObjectId, nEventId, nData, nGroupId, nFlags});
}

Encoded ProtocolWriter::MapDataName(std::vector<std::uint8_t>& out, std::string_view areaName,
                                    std::uint32_t nDataId) {
    Encoded e = Begin(out, kCallMapDataName, kMapDataNameBytes, areaName);
    if (e.outcome != EncodeOutcome::Ok)
        return e;
    AppendName(out, areaName);
    AppendWireWord(out, nDataId);
    return e;
}

Encoded ProtocolWriter::AddToDataDefinition(std::vector<std::uint8_t>& out, std::uint32_t nDefineId,
                                            std::uint32_t nOffset, std::uint32_t nSizeOrType,
                                            float fEpsilon, std::uint32_t nDatumId) {
    std::uint32_t nEpsilonBits = 0;
    static_assert(sizeof nEpsilonBits == sizeof fEpsilon);
    std::memcpy(&nEpsilonBits, &fEpsilon, sizeof nEpsilonBits);
    return WordsCall(out, kCallAddToDataDefinition, kAddToDataDefinitionBytes,
                     {nDefineId, nOffset, nSizeOrType, nEpsilonBits, nDatumId});
}

Encoded ProtocolWriter::RequestData(std::vector<std::uint8_t>& out, std::uint32_t nDataId,
                                    std::uint32_t nRequestId, std::uint32_t nDefineId,
                                    std::uint32_t nPeriod, std::uint32_t nFlags,
                                    std::uint32_t nOrigin, std::uint32_t nInterval,
                                    std::uint32_t nLimit) {
    return WordsCall(out, kCallRequestData, kRequestDataBytes,
                     {nDataId, nRequestId, nDefineId, nPeriod, nFlags, nOrigin, nInterval, nLimit});
}

// --- MessageFramer ----------------------------------------------------------------------------

MessageFramer::MessageFramer() : m_vecBuffer(kFramerCapacity) {}

std::size_t MessageFramer::Room() const {
    if (m_broken.outcome != FramerOutcome::NeedMore)
        return 0;
    // Bytes already handed out make room again at the next Feed.
    return m_vecBuffer.size() - (m_nEnd - m_nBegin);
}

std::size_t MessageFramer::Feed(const std::uint8_t* pData, std::size_t nSize) {
    std::size_t nTake = std::min(nSize, Room());
    if (nTake == 0)
        return 0;
    if (m_nBegin > 0) {
        std::memmove(m_vecBuffer.data(), m_vecBuffer.data() + m_nBegin, m_nEnd - m_nBegin);
        m_nEnd -= m_nBegin;
        m_nBegin = 0;
    }
    std::memcpy(m_vecBuffer.data() + m_nEnd, pData, nTake);
    m_nEnd += nTake;
    return nTake;
}

FramedMessage MessageFramer::Next() {
    if (m_broken.outcome != FramerOutcome::NeedMore)
        return m_broken;
    if (m_nEnd - m_nBegin < 4)
        return {};
    const std::uint8_t* p = m_vecBuffer.data() + m_nBegin;
    std::uint32_t nSize = ReadWireWord(p + kSizeAt);
    if (nSize < kMessageHeaderBytes || nSize > kMaxMessageBytes) {
        m_broken.outcome =
            nSize < kMessageHeaderBytes ? FramerOutcome::Undersized : FramerOutcome::Oversized;
        m_broken.nSize = nSize;
        return m_broken;
    }
    if (m_nEnd - m_nBegin < nSize)
        return {};
    m_nBegin += nSize;
    return {FramerOutcome::Message, p, nSize};
}

void MessageFramer::Reset() {
    m_nBegin = 0;
    m_nEnd = 0;
    m_broken = FramedMessage{};
}

// --- Decoders ---------------------------------------------------------------------------------

MessageHeader ReadHeader(const std::uint8_t* pData, std::size_t nSize) {
    if (pData == nullptr || nSize < kMessageHeaderBytes)
        return {};
    return {true, ReadWireWord(pData + kSizeAt), ReadWireWord(pData + kVersionAt),
            ReadWireWord(pData + kKindAt)};
}

OpenReply DecodeOpenReply(const std::uint8_t* pData, std::size_t nSize) {
    OpenReply r;
    r.outcome = CheckMessage(pData, nSize, kMessageOpen, kOpenReplyBytes);
    if (r.outcome != DecodeOutcome::Ok)
        return r;
    r.nProtocol = ReadWireWord(pData + kVersionAt);
    const std::uint8_t* pName = pData + kOpenReplyNameAt;
    const std::uint8_t* pNameEnd = std::find(pName, pName + kStringBytes, 0);
    r.strApplication.assign(pName, pNameEnd);
    for (std::size_t i = 0; i < 4; ++i) {
        r.arrApplicationVersion[i] = ReadWireWord(pData + kOpenReplyVersionAt + 4 * i);
        r.arrLibraryVersion[i] = ReadWireWord(pData + kOpenReplyLibraryVersionAt + 4 * i);
    }
    return r;
}

namespace {

// Windows-1252's bytes 0x80..0x9F; the rest of its upper half is Latin-1.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

} // namespace

std::string SimulatorNameUtf8(std::string_view strApplication) {
    if (IsUtf8(strApplication))
        return std::string(strApplication);
    std::string str;
    for (char c : strApplication) {
        auto b = static_cast<unsigned char>(c);
        AppendUtf8(str, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
    }
    return str;
}

ExceptionReply DecodeException(const std::uint8_t* pData, std::size_t nSize) {
    ExceptionReply r;
    r.outcome = CheckMessage(pData, nSize, kMessageException, kExceptionBytes);
    if (r.outcome != DecodeOutcome::Ok)
        return r;
    r.nCode = ReadWireWord(pData + kExceptionCodeAt);
    r.nSendId = ReadWireWord(pData + kExceptionSendIdAt);
    r.nIndex = ReadWireWord(pData + kExceptionIndexAt);
    return r;
}

ClientDataReply DecodeClientData(const std::uint8_t* pData, std::size_t nSize) {
    ClientDataReply r;
    r.outcome = CheckMessage(pData, nSize, kMessageClientData, kClientDataDataAt);
    if (r.outcome != DecodeOutcome::Ok)
        return r;
    // The seven words in their order on the wire.
    std::uint32_t* arrWords[] = {&r.nRequestId, &r.nObjectId, &r.nDefineId,   &r.nFlags,
                                 &r.nEntry,     &r.nOutOf,    &r.nDefineCount};
    for (std::size_t i = 0; i < 7; ++i)
        *arrWords[i] = ReadWireWord(pData + kClientDataRequestIdAt + 4 * i);
    r.pData = pData + kClientDataDataAt;
    r.nDataSize = UsableSize(pData, nSize) - kClientDataDataAt;
    return r;
}

bool IsQuit(const std::uint8_t* pData, std::size_t nSize) {
    return CheckMessage(pData, nSize, kMessageQuit, kMessageHeaderBytes) == DecodeOutcome::Ok;
}
