// Remembers the answers to recent taps so a tap the page sends again (a retry after a lost
// answer, or a late duplicate) is answered as the first time without a second key press.
// A tap is named by the page's id and its sequence number; a page numbers its taps 1, 2, 3...
// and sends them one at a time, so a tap at or below the newest one seen is never new.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "server/tap_limits.h"

// What a pressed tap was answered with.
struct TapOutcome {
    int nStatus = 0;                             // HTTP status code
    char szReason[kMaxTapReasonLength + 1] = {}; // short reason, NUL-terminated

    // Makes an outcome; a reason longer than kMaxTapReasonLength is cut there (back to the
    // start of a UTF-8 sequence, so the cut text stays valid).
    static TapOutcome Make(int nStatus, std::string_view reason);
    std::string_view Reason() const { return szReason; }
};

enum class TapVerdict {
    New,     // not seen: press the key, then Remember the answer
    Seen,    // already pressed: answer with outcome, do not press
    TooOld,  // at or below the newest tap of this page but not remembered: do not press (409)
    Invalid, // the page id is not 1..kMaxPageIdLength of [A-Za-z0-9_-], or seq is 0 (400)
};

struct TapLookup {
    TapVerdict verdict = TapVerdict::Invalid;
    TapOutcome outcome; // Seen: the stored answer; otherwise empty
};

class TapDedupe {
public:
    TapDedupe() = default;

    // Tells whether the tap (page, nSeq) must be pressed. A page already remembered becomes
    // the most recently used one; an unknown page is not remembered until Remember.
    // Any nSeq from 1 up is accepted; once a page has sent a seq, nothing at or below it is
    // New again (a page that jumped to a huge seq must reload to get a new id).
    TapLookup Lookup(std::string_view page, std::uint64_t nSeq);

    // Records the answer to a tap that Lookup called New, right after it was pressed. An
    // unknown page is added, forgetting the least recently used one when kTapPages are held;
    // a page's oldest tap gives way once it holds kTapsPerPage. Returns false (and records
    // nothing) for an Invalid tap or one not newer than the newest of its page.
    bool Remember(std::string_view page, std::uint64_t nSeq, const TapOutcome& outcome);

    // Forgets every page.
    void Clear();

    // Whether page is a well-formed page id (1..kMaxPageIdLength of [A-Za-z0-9_-]).
    static bool IsValidPageId(std::string_view page);

private:
    struct Tap {
        std::uint64_t m_nSeq = 0;
        TapOutcome m_outcome;
    };
    struct Page {
        char m_szId[kMaxPageIdLength + 1] = {};
        std::size_t m_nIdLength = 0;  // 0: the slot is free
        std::uint64_t m_nLastUse = 0; // m_nClock when the page was last looked up or stored
        std::uint64_t m_nNewestSeq = 0;
        std::size_t m_nTaps = 0;    // remembered taps, up to kTapsPerPage
        std::size_t m_nNextTap = 0; // where the next tap goes (the oldest once full)
        std::array<Tap, kTapsPerPage> m_arrTaps{};

        std::string_view Id() const { return {m_szId, m_nIdLength}; }
    };

    Page* Find(std::string_view page);

    std::array<Page, kTapPages> m_arrPages{};
    std::uint64_t m_nClock = 0;
};
