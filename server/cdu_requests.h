// The CDU's requests: its screen as JSON, a tap on either CDU, and the files of the CDU page.
// Each builds its answer into a ResponseBuffer. (The screen as a stream of events is
// event_stream.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/response_buffer.h"
#include "server/serve_request.h"
#include "sim/cdu_screen.h"

// The parameters of a CDU request, as checked. Absent ones keep their defaults.
struct CduQuery {
    CduSide eSide = CduSide::Left;
    std::string_view name;  // key name (/cdu/key)
    std::string_view page;  // the page's id (/cdu/key)
    std::uint64_t nSeq = 0; // the page's tap number (/cdu/key); 0 when absent
    std::int64_t nAtMs = 0; // the tap's time on the program's clock (/cdu/key), if bHaveAt
    bool bHaveName = false;
    bool bHavePage = false;
    bool bHaveSeq = false;
    bool bHaveAt = false;
};

enum class CduQueryOutcome {
    Ok,
    Bad
};

struct CduQueryResult {
    CduQueryOutcome outcome = CduQueryOutcome::Bad;
    CduQuery query;
    const char* szWhy = ""; // Bad: what was wrong, for the user
};

// Reads "side=L&name=EXEC&page=ID&seq=N&at=MS" (any order, each at most once; other names
// are ignored). side is L or R; name is 1..kMaxKeyNameLength of A-Z, 0-9, "_" and "."; page
// 1..kMaxPageIdLength of letters, digits, "-" and "_"; seq 1..15 digits, not 0; at 1..15
// digits. No value is percent-decoded: a "%" is simply not a character any of them may hold.
CduQueryResult ParseCduQuery(std::string_view query);

// GET /cdu/screen: the screen of one CDU with the link's state, as JSON.
void BuildCduScreenResponse(std::string_view query, ResponseBuffer& rb);

// The screen JSON of one side, as the link has it now. It is made once per change of
// SimLink::Seq(side) and kept until the next, so everything it shows must change that
// counter when it changes (the link's state and screen do). Valid until the next call for
// the same side; the screen answers and the event streams all take it from here.
const std::string& CduScreenJson(CduSide side);

// The CDU's answers are never cached: a screen or a tap's fate is news every time.
constexpr const char* kCduNoCache = "Cache-Control: no-cache\r\n";

// A failed CDU request: {"ok":false,"seq":N,"why":"..."} as JSON with szStatus.
void BuildCduFailure(ResponseBuffer& rb, const char* szStatus, std::uint64_t nSeq,
                     std::string_view why);

// GET /cdu/key: presses the key on that CDU once per (page, seq), answers as JSON. A tap
// with a time (at: SteadyNowMs at the finger, as the page reckons it) that comes
// kMaxTapAgeMs or more after it is refused unpressed, unless it pressed already; one
// without is not judged by its age. nClient is the address the tap came from (IPv4, host
// order): its share of the memory of taps.
Answer HandleCduKeyRequest(std::string_view query, ResponseBuffer& rb, std::uint32_t nClient);

// GET /cdu (or /cdu/) and the page's files: 200 with the file, or 304 when ifNoneMatch (the
// values of every If-None-Match line, as one list) names its ETag or is "*".
void BuildCduFileResponse(std::string_view path, std::string_view ifNoneMatch, ResponseBuffer& rb);

// Forgets every tap remembered for retries (for tests).
void ForgetCduTaps();
