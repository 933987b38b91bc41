#include "server/event_stream.h"

#include <cstdint>

#include "platform/steady_clock.h"
#include "server/cdu_requests.h"
#include "server/server_limits.h"
#include "sim/sim_link.h"

namespace {

// A stream has no length; after a break the browser reconnects this long later.
constexpr const char* kRetryLine = "retry: 1000\n";

} // namespace

Answer StartEventStream(std::string_view query, ResponseBuffer& rb) {
    Answer a;
    CduQueryResult r = ParseCduQuery(query);
    if (r.outcome != CduQueryOutcome::Ok) {
        BuildCduFailure(rb, "400 Bad Request", 0, r.szWhy);
        return a;
    }
    rb.BeginStream("text/event-stream", kCduNoCache);
    std::string strEvent = kRetryLine;
    a.nSeq = SimLink::Seq(r.query.eSide);
    // The time first: a page that sees the screen may tap, and its tap needs the time.
    AppendTimeEvent(strEvent, EventStream::Clock::now());
    AppendStreamEvent(strEvent, r.query.eSide);
    rb.AppendText(strEvent);
    a.bStream = true;
    a.eSide = r.query.eSide;
    return a;
}

void AppendStreamEvent(std::string& strOut, CduSide side) {
    strOut += "data: ";
    strOut += CduScreenJson(side);
    strOut += "\n\n";
}

void AppendTimeEvent(std::string& strOut, std::chrono::steady_clock::time_point tNow) {
    strOut += "event: time\ndata: ";
    strOut += std::to_string(SteadyMs(tNow));
    strOut += "\n\n";
}

EventStream::EventStream(CduSide side, std::uint64_t nSeq, Clock::time_point tNow)
    : m_eSide(side), m_nSeq(nSeq), m_tTime(tNow), m_tStart(tNow) {}

void EventStream::Push(std::string& strOut, std::size_t nQueued, Clock::time_point tNow) {
    if (nQueued > 0)
        return;
    if (tNow - m_tTime >= std::chrono::milliseconds(kStreamTimeMs)) {
        AppendTimeEvent(strOut, tNow);
        m_tTime = tNow;
    }
    std::uint64_t nSeq = SimLink::Seq(m_eSide);
    if (nSeq != m_nSeq) {
        AppendStreamEvent(strOut, m_eSide);
        m_nSeq = nSeq;
    }
}

std::size_t StreamToClose(const std::vector<EventStream::Clock::time_point>& vecStarted,
                          std::size_t nKeep) {
    if (vecStarted.size() <= kMaxStreams)
        return SIZE_MAX;
    std::size_t nOldest = SIZE_MAX;
    for (std::size_t i = 0; i < vecStarted.size(); ++i)
        if (i != nKeep && (nOldest == SIZE_MAX || vecStarted[i] < vecStarted[nOldest]))
            nOldest = i;
    return nOldest;
}
