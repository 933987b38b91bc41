#include <algorithm>
#include <string>
#include <vector>

#include "sim/client/protocol_wire.h"
#include "tests/fuzz/fuzz_targets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What framing a stream must give: its whole messages in order, then how it stops.
struct Framing {
    std::vector<Bytes> messages;
    FramerOutcome stop = FramerOutcome::NeedMore;
    std::uint32_t nStopSize = 0; // Undersized/Oversized: the size field
};

std::uint32_t Word(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// An independent reading of the rule: size fields cut the stream; one below the header or
// above the limit ends it.
Framing Model(const std::uint8_t* p, std::size_t n) {
    Framing f;
    std::size_t nAt = 0;
    while (n - nAt >= 4) {
        std::uint32_t nSize = Word(p + nAt);
        if (nSize < 12 || nSize > 65536) {
            f.stop = nSize < 12 ? FramerOutcome::Undersized : FramerOutcome::Oversized;
            f.nStopSize = nSize;
            break;
        }
        if (n - nAt < nSize)
            break;
        f.messages.emplace_back(p + nAt, p + nAt + nSize);
        nAt += nSize;
    }
    return f;
}

// The framer fed pieces of the given sizes in turn (the last repeated), taking what Room
// allows and every message after each piece.
Framing Run(const std::uint8_t* p, std::size_t n, const std::vector<std::size_t>& pieces) {
    Framing f;
    MessageFramer framer;
    std::size_t nAt = 0;
    std::size_t nPiece = 0;
    for (;;) {
        std::size_t nWant = std::min(pieces[std::min(nPiece++, pieces.size() - 1)], n - nAt);
        nAt += framer.Feed(p + nAt, nWant);
        for (;;) {
            FramedMessage m = framer.Next();
            if (m.outcome == FramerOutcome::NeedMore)
                break;
            if (m.outcome != FramerOutcome::Message) {
                f.stop = m.outcome;
                f.nStopSize = m.nSize;
                return f;
            }
            f.messages.emplace_back(m.pData, m.pData + m.nSize);
        }
        if (nAt == n)
            return f;
    }
}

std::string Compare(const Framing& got, const Framing& want, const char* szHow) {
    if (got.messages.size() != want.messages.size())
        return std::string(szHow) + ": " + std::to_string(got.messages.size()) + " messages, not " +
               std::to_string(want.messages.size());
    for (std::size_t i = 0; i < got.messages.size(); ++i)
        if (got.messages[i] != want.messages[i])
            return std::string(szHow) + ": message " + std::to_string(i) + " differs";
    if (got.stop != want.stop || got.nStopSize != want.nStopSize)
        return std::string(szHow) + ": the stream ends differently";
    return {};
}

// Each decoder accepts a message exactly when its kind and size allow, and what it gives
// stays inside the message.
std::string CheckDecoders(const Bytes& m) {
    std::uint32_t nSize = static_cast<std::uint32_t>(m.size());
    std::uint32_t nKind = Word(&m[8]);
    OpenReply open = DecodeOpenReply(m.data(), m.size());
    if ((open.outcome == DecodeOutcome::Ok) != (nKind == 2 && nSize >= 308))
        return "open answer decoded wrongly";
    if (open.outcome == DecodeOutcome::Ok &&
        (open.strApplication.size() > 256 || open.strApplication.find('\0') != std::string::npos ||
         open.arrLibraryVersion[3] != Word(&m[296])))
        return "open answer fields read from the wrong places";
    ExceptionReply ex = DecodeException(m.data(), m.size());
    if ((ex.outcome == DecodeOutcome::Ok) != (nKind == 1 && nSize >= 24))
        return "exception decoded wrongly";
    if (ex.outcome == DecodeOutcome::Ok && ex.nIndex != Word(&m[20]))
        return "exception index read from the wrong place";
    ClientDataReply data = DecodeClientData(m.data(), m.size());
    if ((data.outcome == DecodeOutcome::Ok) != (nKind == 16 && nSize >= 40))
        return "client data decoded wrongly";
    if (data.outcome == DecodeOutcome::Ok &&
        (data.pData != m.data() + 40 || data.nDataSize != nSize - 40 ||
         data.nRequestId != Word(&m[12])))
        return "client data fields read from the wrong places";
    if (IsQuit(m.data(), m.size()) != (nKind == 3))
        return "quit recognised wrongly";
    return {};
}

} // namespace

std::string RunProtocolInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize == 0)
        return {};
    // The first byte chooses the pieces of the split run; the rest is the stream.
    std::size_t nStep = pData[0] % 31 + 1;
    const std::uint8_t* p = pData + 1;
    std::size_t n = nSize - 1;
    Framing want = Model(p, n);
    std::string strWhy = Compare(Run(p, n, {n + 1}), want, "in one piece");
    if (strWhy.empty())
        strWhy = Compare(Run(p, n, {nStep, 1, nStep * 3}), want, "in pieces");
    for (std::size_t i = 0; strWhy.empty() && i < want.messages.size(); ++i)
        strWhy = CheckDecoders(want.messages[i]);
    return strWhy;
}
