#include "sim/client/protocol_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The expected messages are written with the test's own arithmetic and literal numbers taken
// from the protocol (not from protocol_facts.h), so a wrong constant there fails here.
void Words(Bytes& v, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t n : words)
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
}

void Text(Bytes& v, const std::string& str, std::size_t nField = 256) {
    v.insert(v.end(), str.begin(), str.end());
    v.resize(v.size() + nField - str.size(), 0);
}

// A client message: 16-byte header, then the fields.
Bytes Call(std::uint32_t nSize, std::uint32_t nVersion, std::uint32_t nCall,
           std::uint32_t nSendId) {
    Bytes v;
    Words(v, {nSize, nVersion, 0xF0000000u | nCall, nSendId});
    return v;
}

Bytes ExpectedOpen(std::uint32_t nVersion, const std::string& strName, const char* szCode,
                   std::initializer_list<std::uint32_t> version) {
    Bytes v = Call(296, nVersion, 1, 1);
    Text(v, strName);
    Words(v, {0});
    v.push_back(0);
    v.insert(v.end(), szCode, szCode + 3);
    Words(v, version);
    return v;
}

struct OpenCase {
    std::uint32_t nVersion;
    Bytes expected;
};

TEST(ProtocolWriter, OpenCarriesEachVersionsIdentity) {
    const OpenCase kCases[] = {
        {4, ExpectedOpen(4, "Corvanel", "XSF", {10, 0, 61259, 0})},
        {5, ExpectedOpen(5, "Corvanel", "HK\0", {11, 0, 62651, 3})},
        {6, ExpectedOpen(6, "Corvanel", "RS\0", {12, 2, 282174, 999})},
    };
    for (const OpenCase& c : kCases) {
        ProtocolWriter w(c.nVersion);
        Bytes out;
        Encoded e = w.Open(out, "Corvanel");
        EXPECT_EQ(e.outcome, EncodeOutcome::Ok) << c.nVersion;
        EXPECT_EQ(e.nSendId, 1u) << c.nVersion;
        EXPECT_EQ(out, c.expected) << "version " << c.nVersion;
    }
}

struct CallCase {
    const char* szTitle;
    Bytes (*pfnWrite)(ProtocolWriter&);
    Bytes expected; // with send id 1 and version 5
};

Bytes Expected(std::uint32_t nSize, std::uint32_t nCall, std::initializer_list<std::uint32_t> words,
               const char* szTextFirst = nullptr, const char* szTextLast = nullptr) {
    Bytes v = Call(nSize, 5, nCall, 1);
    if (szTextFirst)
        Text(v, szTextFirst);
    Words(v, words);
    if (szTextLast)
        Text(v, szTextLast);
    return v;
}

TEST(ProtocolWriter, EachCallHasItsIdAndFieldsInOrder) {
    const CallCase kCases[] = {
        {"map event: id, then name",
         [](ProtocolWriter& w) {
             Bytes v;
             w.MapEvent(v, 7, "#70166");
             return v;
         },
         Expected(276, 0x04, {7}, nullptr, "#70166")},
        {"transmit: object, event, data, group, flags",
         [](ProtocolWriter& w) {
             Bytes v;
             w.TransmitEvent(v, 0, 23, 0x20000000, 1, 16);
             return v;
         },
         Expected(36, 0x05, {0, 23, 0x20000000, 1, 16})},
        {"map data name: name, then id",
         [](ProtocolWriter& w) {
             Bytes v;
             w.MapDataName(v, "PMDG_NG3_CDU_0", 3);
             return v;
         },
         Expected(276, 0x37, {3}, "PMDG_NG3_CDU_0")},
        {"define: id, offset, size, epsilon bits, datum",
         [](ProtocolWriter& w) {
             Bytes v;
             w.AddToDataDefinition(v, 1, 8, 1009, 0.5f, 0xFFFFFFFF);
             return v;
         },
         Expected(36, 0x39, {1, 8, 1009, 0x3F000000, 0xFFFFFFFF})},
        {"request: area, request, define, period, flags, origin, interval, limit",
         [](ProtocolWriter& w) {
             Bytes v;
             w.RequestData(v, 2, 4, 1, 3, 1, 5, 6, 7);
             return v;
         },
         Expected(48, 0x3B, {2, 4, 1, 3, 1, 5, 6, 7})},
    };
    for (const CallCase& c : kCases) {
        ProtocolWriter w(5);
        EXPECT_EQ(c.pfnWrite(w), c.expected) << c.szTitle;
        EXPECT_EQ(w.NextSendId(), 2u) << c.szTitle;
    }
}

TEST(ProtocolWriter, SendIdsCountUpAndRefusedCallsUseNone) {
    ProtocolWriter w(4);
    Bytes out;
    EXPECT_EQ(w.Open(out, "Corvanel").nSendId, 1u);
    EXPECT_EQ(w.MapEvent(out, 1, "#70166").nSendId, 2u);
    std::size_t nBefore = out.size();
    Encoded refused = w.MapEvent(out, 2, std::string(256, 'A'));
    EXPECT_EQ(refused.outcome, EncodeOutcome::NameTooLong);
    EXPECT_EQ(out.size(), nBefore);
    EXPECT_EQ(w.TransmitEvent(out, 0, 1, 0, 1, 16).nSendId, 3u);
    // The messages sit one after the other, each with its own id in its header.
    ASSERT_EQ(out.size(), 296u + 276u + 36u);
    EXPECT_EQ(ReadWireWord(&out[12]), 1u);
    EXPECT_EQ(ReadWireWord(&out[296 + 12]), 2u);
    EXPECT_EQ(ReadWireWord(&out[296 + 276 + 12]), 3u);
}

TEST(ProtocolWriter, NamesKeepTheirTerminatorOrAreRefused) {
    struct NameCase {
        std::size_t nLength;
        EncodeOutcome outcome;
    };
    const NameCase kCases[] = {
        {0, EncodeOutcome::Ok},
        {255, EncodeOutcome::Ok},
        {256, EncodeOutcome::NameTooLong},
        {1000, EncodeOutcome::NameTooLong},
    };
    for (const NameCase& c : kCases) {
        std::string strName(c.nLength, 'N');
        ProtocolWriter w(5);
        Bytes open, map, data;
        EXPECT_EQ(w.Open(open, strName).outcome, c.outcome) << c.nLength;
        EXPECT_EQ(w.MapEvent(map, 1, strName).outcome, c.outcome) << c.nLength;
        EXPECT_EQ(w.MapDataName(data, strName, 1).outcome, c.outcome) << c.nLength;
        if (c.outcome != EncodeOutcome::Ok) {
            EXPECT_TRUE(open.empty() && map.empty() && data.empty()) << c.nLength;
            continue;
        }
        ASSERT_EQ(map.size(), 276u);
        EXPECT_EQ(std::string(map.begin() + 20, map.begin() + 20 + c.nLength), strName);
        EXPECT_EQ(map[20 + 255], 0) << "the last byte of the field is always a terminator";
    }
}

TEST(ProtocolWriter, VersionsItDoesNotSpeakAreRefused) {
    for (std::uint32_t nVersion : {0u, 2u, 3u, 7u, 0xFFFFFFFFu}) {
        ProtocolWriter w(nVersion);
        Bytes out;
        EXPECT_EQ(w.Open(out, "Corvanel").outcome, EncodeOutcome::UnknownVersion) << nVersion;
        EXPECT_EQ(w.TransmitEvent(out, 0, 1, 0, 1, 16).outcome, EncodeOutcome::UnknownVersion);
        EXPECT_EQ(w.RequestData(out, 1, 1, 1, 3, 1, 0, 0, 0).outcome,
                  EncodeOutcome::UnknownVersion);
        EXPECT_TRUE(out.empty()) << nVersion;
        EXPECT_EQ(w.NextSendId(), 1u) << nVersion;
    }
}

// --- Framer ---------------------------------------------------------------------------------

// A message from the simulator of nSize bytes: header, then bytes counting from nSeed.
Bytes Message(std::uint32_t nSize, std::uint32_t nKind, std::uint8_t nSeed) {
    Bytes v;
    Words(v, {nSize, 5, nKind});
    for (std::uint32_t i = 12; i < nSize; ++i)
        v.push_back(static_cast<std::uint8_t>(nSeed + i));
    return v;
}

// Feeds the stream in pieces ending at the given cut points, taking every message after each
// piece; stops at an error and records it.
struct FrameRun {
    std::vector<Bytes> messages;
    FramerOutcome error = FramerOutcome::NeedMore;
    std::uint32_t nErrorSize = 0;
};

FrameRun Frame(MessageFramer& f, const Bytes& stream, const std::vector<std::size_t>& cuts) {
    FrameRun run;
    std::size_t nAt = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (std::size_t nEnd : ends) {
        while (nAt < nEnd) {
            std::size_t nTaken = f.Feed(stream.data() + nAt, nEnd - nAt);
            nAt += nTaken;
            for (;;) {
                FramedMessage m = f.Next();
                if (m.outcome == FramerOutcome::NeedMore)
                    break;
                if (m.outcome != FramerOutcome::Message) {
                    run.error = m.outcome;
                    run.nErrorSize = m.nSize;
                    return run;
                }
                run.messages.emplace_back(m.pData, m.pData + m.nSize);
            }
            if (nTaken == 0 && nAt < nEnd) {
                ADD_FAILURE() << "the framer took nothing and handed nothing out";
                return run;
            }
        }
    }
    return run;
}

class ProtocolFramerTest : public ::testing::Test {
protected:
    std::vector<Bytes> m_vecMessages = {
        Message(12, 3, 0),   Message(24, 1, 10),    Message(308, 2, 20),
        Message(13, 99, 30), Message(1052, 16, 40), Message(12, 0, 50),
    };
    Bytes m_stream;

    void SetUp() override {
        for (const Bytes& m : m_vecMessages)
            m_stream.insert(m_stream.end(), m.begin(), m.end());
    }
};

TEST_F(ProtocolFramerTest, CutsTheStreamWhereverTheReadsSplitIt) {
    for (std::size_t nCut = 0; nCut <= m_stream.size(); ++nCut) {
        MessageFramer f;
        FrameRun run = Frame(f, m_stream, {nCut});
        EXPECT_EQ(run.error, FramerOutcome::NeedMore) << "cut at " << nCut;
        ASSERT_EQ(run.messages, m_vecMessages) << "cut at " << nCut;
        EXPECT_EQ(f.Pending(), 0u);
    }
}

TEST_F(ProtocolFramerTest, TakesTheStreamByteByByteAndAllAtOnce) {
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < m_stream.size(); ++i)
        everyByte.push_back(i);
    MessageFramer f;
    EXPECT_EQ(Frame(f, m_stream, everyByte).messages, m_vecMessages);
    MessageFramer g;
    EXPECT_EQ(g.Feed(m_stream.data(), m_stream.size()), m_stream.size());
    std::vector<Bytes> taken;
    for (FramedMessage m = g.Next(); m.outcome == FramerOutcome::Message; m = g.Next())
        taken.emplace_back(m.pData, m.pData + m.nSize);
    EXPECT_EQ(taken, m_vecMessages);
}

TEST(ProtocolFramer, SizeFieldsAtTheBoundsOfWhatItAccepts) {
    struct SizeCase {
        std::uint32_t nSize;
        FramerOutcome outcome;
    };
    const SizeCase kCases[] = {
        {0, FramerOutcome::Undersized},         {4, FramerOutcome::Undersized},
        {11, FramerOutcome::Undersized},        {12, FramerOutcome::Message},
        {65536, FramerOutcome::Message},        {65537, FramerOutcome::Oversized},
        {0x7FFFFFFF, FramerOutcome::Oversized}, {0xFFFFFFFF, FramerOutcome::Oversized},
    };
    for (const SizeCase& c : kCases) {
        // A whole message for the accepted sizes; the size field and a header alone otherwise,
        // which must be enough to tell.
        Bytes stream = c.outcome == FramerOutcome::Message ? Message(c.nSize, 16, 1) : Bytes{};
        if (stream.empty())
            Words(stream, {c.nSize, 5, 16});
        MessageFramer f;
        ASSERT_EQ(f.Feed(stream.data(), stream.size()), stream.size()) << c.nSize;
        FramedMessage m = f.Next();
        EXPECT_EQ(m.outcome, c.outcome) << c.nSize;
        EXPECT_EQ(m.nSize, c.nSize);
        if (c.outcome == FramerOutcome::Message) {
            EXPECT_EQ(Bytes(m.pData, m.pData + m.nSize), stream);
            continue;
        }
        // A broken stream stays broken: nothing more is taken or handed out until Reset.
        EXPECT_EQ(f.Room(), 0u);
        EXPECT_EQ(f.Feed(stream.data(), stream.size()), 0u);
        EXPECT_EQ(f.Next().outcome, c.outcome);
        f.Reset();
        Bytes quit = Message(12, 3, 0);
        f.Feed(quit.data(), quit.size());
        EXPECT_EQ(f.Next().outcome, FramerOutcome::Message) << "after Reset, " << c.nSize;
    }
}

TEST(ProtocolFramer, WaitsForTheWholeSizeField) {
    Bytes stream;
    Words(stream, {65537});
    MessageFramer f;
    for (std::size_t i = 0; i < 3; ++i) {
        f.Feed(&stream[i], 1);
        EXPECT_EQ(f.Next().outcome, FramerOutcome::NeedMore) << i + 1 << " bytes";
    }
    f.Feed(&stream[3], 1);
    EXPECT_EQ(f.Next().outcome, FramerOutcome::Oversized);
}

TEST(ProtocolFramer, HoldsNoMoreThanItsCapacity) {
    // A stream of two messages of the largest size: the framer takes the first whole, refuses
    // the rest until it is handed out, then takes the second.
    Bytes stream = Message(65536, 16, 1);
    Bytes second = Message(65536, 16, 2);
    stream.insert(stream.end(), second.begin(), second.end());
    MessageFramer f;
    EXPECT_EQ(f.Room(), 65536u);
    EXPECT_EQ(f.Feed(stream.data(), stream.size()), 65536u);
    EXPECT_EQ(f.Room(), 0u);
    EXPECT_EQ(f.Feed(stream.data() + 65536, 10), 0u);
    FramedMessage m = f.Next();
    ASSERT_EQ(m.outcome, FramerOutcome::Message);
    EXPECT_EQ(m.pData[12], static_cast<std::uint8_t>(1 + 12));
    EXPECT_EQ(f.Feed(stream.data() + 65536, 65536), 65536u);
    m = f.Next();
    ASSERT_EQ(m.outcome, FramerOutcome::Message);
    EXPECT_EQ(m.pData[12], static_cast<std::uint8_t>(2 + 12));
}

// --- Decoders -------------------------------------------------------------------------------

Bytes OpenReplyBytes(const std::string& strName, std::uint32_t nVersion = 5) {
    Bytes v;
    Words(v, {308, nVersion, 2});
    Text(v, strName);
    Words(v, {11, 0, 282174, 999, 11, 0, 62651, 3, 0, 0});
    return v;
}

TEST(ProtocolDecode, OpenReplyNamesTheSimulatorAndItsVersions) {
    Bytes v = OpenReplyBytes("KittyHawk", 6);
    OpenReply r = DecodeOpenReply(v.data(), v.size());
    ASSERT_EQ(r.outcome, DecodeOutcome::Ok);
    EXPECT_EQ(r.nProtocol, 6u);
    EXPECT_EQ(r.strApplication, "KittyHawk");
    EXPECT_EQ(std::vector<std::uint32_t>(r.arrApplicationVersion, r.arrApplicationVersion + 4),
              (std::vector<std::uint32_t>{11, 0, 282174, 999}));
    EXPECT_EQ(std::vector<std::uint32_t>(r.arrLibraryVersion, r.arrLibraryVersion + 4),
              (std::vector<std::uint32_t>{11, 0, 62651, 3}));
}

TEST(ProtocolDecode, OpenReplyNameFillingItsFieldIsReadWhole) {
    std::string strName(256, 'S');
    Bytes v = OpenReplyBytes(strName);
    OpenReply r = DecodeOpenReply(v.data(), v.size());
    ASSERT_EQ(r.outcome, DecodeOutcome::Ok);
    EXPECT_EQ(r.strApplication, strName);
    EXPECT_EQ(r.arrApplicationVersion[0], 11u) << "the words behind the name are not part of it";
}

// Each decoder: too few bytes handed over, a size field that says too few, and another kind.
struct TruncationCase {
    const char* szTitle;
    Bytes message;
    std::size_t nFixed; // the bytes of its fixed fields
    DecodeOutcome (*pfnDecode)(const Bytes&, std::size_t);
};

TEST(ProtocolDecode, TruncatedMessagesAreTooShortAtEveryLength) {
    Bytes exception;
    Words(exception, {24, 5, 1, 5, 1, 0});
    Bytes data;
    Words(data, {40, 5, 16, 1, 0, 1, 0, 1, 1, 1});
    Bytes quit;
    Words(quit, {12, 5, 3});
    const TruncationCase kCases[] = {
        {"open", OpenReplyBytes("KittyHawk"), 308,
         [](const Bytes& v, std::size_t n) { return DecodeOpenReply(v.data(), n).outcome; }},
        {"exception", exception, 24,
         [](const Bytes& v, std::size_t n) { return DecodeException(v.data(), n).outcome; }},
        {"client data", data, 40,
         [](const Bytes& v, std::size_t n) { return DecodeClientData(v.data(), n).outcome; }},
        {"quit", quit, 12,
         [](const Bytes& v, std::size_t n) {
             return IsQuit(v.data(), n) ? DecodeOutcome::Ok : DecodeOutcome::TooShort;
         }},
    };
    for (const TruncationCase& c : kCases) {
        EXPECT_EQ(c.pfnDecode(c.message, c.message.size()), DecodeOutcome::Ok) << c.szTitle;
        for (std::size_t n = 0; n < c.nFixed; ++n) {
            // Handed fewer bytes: a copy of exactly that many, so a read past them is caught by
            // the sanitizer builds.
            Bytes cut(c.message.begin(), c.message.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_NE(c.pfnDecode(cut, n), DecodeOutcome::Ok) << c.szTitle << ", " << n << " bytes";
            if (n < 12)
                continue;
            // Handed all of it, but the message's own size field says fewer.
            Bytes shrunk = c.message;
            shrunk[0] = static_cast<std::uint8_t>(n);
            shrunk[1] = static_cast<std::uint8_t>(n >> 8);
            EXPECT_EQ(c.pfnDecode(shrunk, shrunk.size()), DecodeOutcome::TooShort)
                << c.szTitle << ", size field " << n;
        }
    }
}

TEST(ProtocolDecode, EachDecoderRefusesTheOtherKinds) {
    Bytes v = OpenReplyBytes("KittyHawk");
    for (std::uint32_t nKind : {0u, 1u, 3u, 16u, 0xF0000002u}) {
        v[8] = static_cast<std::uint8_t>(nKind);
        v[11] = static_cast<std::uint8_t>(nKind >> 24);
        EXPECT_EQ(DecodeOpenReply(v.data(), v.size()).outcome, DecodeOutcome::WrongKind) << nKind;
    }
    Bytes open = OpenReplyBytes("KittyHawk");
    EXPECT_EQ(DecodeException(open.data(), open.size()).outcome, DecodeOutcome::WrongKind);
    EXPECT_EQ(DecodeClientData(open.data(), open.size()).outcome, DecodeOutcome::WrongKind);
    EXPECT_FALSE(IsQuit(open.data(), open.size()));
}

TEST(ProtocolDecode, ExceptionGivesCodeSendIdAndIndex) {
    Bytes v;
    Words(v, {24, 4, 1, 5, 17, 2});
    ExceptionReply r = DecodeException(v.data(), v.size());
    ASSERT_EQ(r.outcome, DecodeOutcome::Ok);
    EXPECT_EQ(r.nCode, 5u);
    EXPECT_EQ(r.nSendId, 17u);
    EXPECT_EQ(r.nIndex, 2u);
}

TEST(ProtocolDecode, ClientDataGivesItsFieldsAndNoMoreDataThanTheMessageHolds) {
    Bytes v;
    Words(v, {52, 5, 16, 101, 102, 103, 104, 105, 106, 107, 0x11223344, 0x55667788, 0x99AABBCC});
    v.resize(v.size() + 8, 0xEE); // bytes handed over past the message's own size
    ClientDataReply r = DecodeClientData(v.data(), v.size());
    ASSERT_EQ(r.outcome, DecodeOutcome::Ok);
    EXPECT_EQ(r.nRequestId, 101u);
    EXPECT_EQ(r.nObjectId, 102u);
    EXPECT_EQ(r.nDefineId, 103u);
    EXPECT_EQ(r.nFlags, 104u);
    EXPECT_EQ(r.nEntry, 105u);
    EXPECT_EQ(r.nOutOf, 106u);
    EXPECT_EQ(r.nDefineCount, 107u);
    ASSERT_EQ(r.nDataSize, 12u);
    EXPECT_EQ(r.pData, v.data() + 40);
    EXPECT_EQ(ReadWireWord(r.pData), 0x11223344u);
    // Handed fewer bytes than the size field says: only those are data.
    r = DecodeClientData(v.data(), 44);
    ASSERT_EQ(r.outcome, DecodeOutcome::Ok);
    EXPECT_EQ(r.nDataSize, 4u);
}

TEST(ProtocolDecode, HeaderNeedsTwelveBytes) {
    Bytes v;
    Words(v, {308, 4, 2});
    EXPECT_FALSE(ReadHeader(v.data(), 11).bOk);
    MessageHeader h = ReadHeader(v.data(), 12);
    ASSERT_TRUE(h.bOk);
    EXPECT_EQ(h.nSize, 308u);
    EXPECT_EQ(h.nVersion, 4u);
    EXPECT_EQ(h.nKind, 2u);
}

} // namespace
