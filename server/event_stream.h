// The CDU page's event streams (GET /cdu/events?side=L): one CDU's screen, sent as
// server-sent events for as long as the connection lasts. Everything a stream does is here:
// its start, its events, the keep-alive comment, the rule that a slow reader gets only the
// newest screen, and the limit on how many run at once. The server (keypad_server.cpp) only
// holds a stream per connection and asks it to push.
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
// connection), the browser's reconnect delay and the first event, the screen as it is now.
// Returns the answer with bStream set (eSide and nSeq for the stream), or a 400 for bad
// parameters.
Answer StartEventStream(std::string_view query, ResponseBuffer& rb);

// One event: "data: <screen JSON>\n\n", appended to strOut.
void AppendStreamEvent(std::string& strOut, CduSide side);

class EventStream {
public:
    using Clock = std::chrono::steady_clock;

    // A stream of side's screen whose first event carried change counter nSeq.
    EventStream(CduSide side, std::uint64_t nSeq, Clock::time_point tNow);

    // Called whenever the connection could take more (and on every tick). With nothing of
    // the stream still queued (nQueued 0), appends to strOut the newest screen when it has
    // changed since the last event, or a keep-alive comment when the stream has been quiet
    // for kStreamKeepAliveMs. A reader that is slow is therefore sent only the screen that
    // is newest once it has taken the last: never a growing queue of stale ones.
    void Push(std::string& strOut, std::size_t nQueued, Clock::time_point tNow);

    Clock::time_point Started() const { return m_tStart; }

private:
    CduSide m_eSide;
    std::uint64_t m_nSeq;      // the change counter of the last event
    Clock::time_point m_tSent; // when the last event or comment went
    Clock::time_point m_tStart;
};

// The limit: at most kMaxStreams streams at once, and a new one makes the oldest give way.
// Given when each open stream started, returns the index of the one to close (the oldest,
// never nKeep, the new one), or SIZE_MAX when there are no more than kMaxStreams.
std::size_t StreamToClose(const std::vector<EventStream::Clock::time_point>& vecStarted,
                          std::size_t nKeep);
