// The CDU page's event streams (GET /cdu/events?side=L): one CDU's screen, sent as
// server-sent events for as long as the connection lasts, and the program's clock every
// second ("event: time", "data: " SteadyNowMs). Everything a stream does is here: its start,
// its events, the rule that a slow reader gets only the newest screen, and the limit on how
// many run at once. The server (keypad_server.cpp) only holds a stream per connection and
// asks it to push.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/response_buffer.h"
#include "server/serve_request.h"
#include "sim/cdu_screen.h"

// The answer that starts a stream: the header (no length: the stream lasts as long as the
// connection), the browser's reconnect delay, the program's time and the first screen event,
// the screen as it is now.
// Returns the answer with bStream set (eSide and nSeq for the stream), or a 400 for bad
// parameters.
Answer StartEventStream(std::string_view query, ResponseBuffer& rb);

// One event: "data: <screen JSON>\n\n", appended to strOut.
void AppendStreamEvent(std::string& strOut, CduSide side);

// One time event: "event: time\ndata: <ms>\n\n" with ms SteadyMs(tNow), appended to strOut.
void AppendTimeEvent(std::string& strOut, std::chrono::steady_clock::time_point tNow);

class EventStream {
public:
    using Clock = std::chrono::steady_clock;

    // A stream of side's screen whose first event carried change counter nSeq.
    EventStream(CduSide side, std::uint64_t nSeq, Clock::time_point tNow);

    // Called whenever the connection could take more (and on every tick). With nothing of
    // the stream still queued (nQueued 0), appends to strOut a time event when the last went
    // kStreamTimeMs ago or more, and the newest screen when it has changed since the last
    // screen event. A reader that is slow is therefore sent only the screen that is newest
    // once it has taken the last: never a growing queue of stale ones. A reader that takes
    // nothing gets no time events either, which its page sees.
    void Push(std::string& strOut, std::size_t nQueued, Clock::time_point tNow);

    Clock::time_point Started() const { return m_tStart; }

private:
    CduSide m_eSide;
    std::uint64_t m_nSeq;      // the change counter of the last screen event
    Clock::time_point m_tTime; // when the last time event went
    Clock::time_point m_tStart;
};

// The limit: at most kMaxStreams streams at once, and a new one makes the oldest give way.
// Given when each open stream started, returns the index of the one to close (the oldest,
// never nKeep, the new one), or SIZE_MAX when there are no more than kMaxStreams.
std::size_t StreamToClose(const std::vector<EventStream::Clock::time_point>& vecStarted,
                          std::size_t nKeep);
