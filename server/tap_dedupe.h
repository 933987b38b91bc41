// Remembers the taps that pressed a key, so that a tap the page sends again (a retry after a
// lost answer, or a late duplicate) is answered as the first time without a second press. A
// tap is named by the page's id and its sequence number; a page numbers its taps 1, 2, 3...
// and sends them one at a time, so a tap at or below the newest one pressed is never new.
// A tap that pressed nothing (an unknown key, no simulator) is not remembered: answering its
// retry means looking again, which presses nothing that was not asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/tap_limits.h"

// Which key a tap pressed: the key number on the left or the right CDU.
struct TapKey {
    int nKey = 0;
    bool bRight = false;
};

enum class TapVerdict {
    New,      // not pressed before: press the key; if it went out, Remember the tap
    Seen,     // this tap pressed this key already: answer as then (200), do not press
    OtherKey, // this tap pressed another key (or CDU): refuse (409), do not press
    TooOld,   // at or below the newest pressed tap of this page but not remembered (409)
    Full,     // a new page, and every place holds a page that pressed within kTapHoldMs:
              // do not press (503); the page may try again later
    Invalid,  // the page id is not 1..kMaxPageIdLength of [A-Za-z0-9_-], or seq is 0 (400)
};

class TapDedupe {
public:
    // Tells whether tap (page, nSeq) of key may be pressed now (nNowMs: any steady clock in
    // milliseconds). Looking changes nothing.
    TapVerdict Lookup(std::string_view page, std::uint64_t nSeq, TapKey key,
                      std::int64_t nNowMs) const;

    // Records a tap that Lookup called New, right after it pressed its key. Returns false
    // (and records nothing) for a tap Lookup would not have called New.
    bool Remember(std::string_view page, std::uint64_t nSeq, TapKey key, std::int64_t nNowMs);

    // Forgets every page.
    void Clear();

    // Pages remembered now (pages older than kTapHoldMs count until their place is reused).
    std::size_t PageCount() const { return m_vecPages.size(); }

    // Whether page is a well-formed page id (1..kMaxPageIdLength of [A-Za-z0-9_-]).
    static bool IsValidPageId(std::string_view page);

private:
    struct Tap {
        std::uint64_t m_nSeq = 0;
        TapKey m_key;
    };
    struct Page {
        char m_szId[kMaxPageIdLength + 1] = {};
        std::size_t m_nIdLength = 0;
        std::int64_t m_nLastPressMs = 0;
        std::uint64_t m_nNewestSeq = 0;
        std::size_t m_nTaps = 0;    // remembered taps, up to kTapsPerPage
        std::size_t m_nNextTap = 0; // where the next tap goes (the oldest once full)
        std::array<Tap, kTapsPerPage> m_arrTaps{};

        std::string_view Id() const { return {m_szId, m_nIdLength}; }
    };

    // The index of the page called page; SIZE_MAX when there is none.
    std::size_t Find(std::string_view page) const;
    // The place for a new page: m_vecPages.size() (a place to add) while there are fewer
    // than kTapPages, else the page pressed longest ago if that was at least kTapHoldMs
    // before nNowMs; SIZE_MAX when there is none.
    std::size_t Room(std::int64_t nNowMs) const;

    std::vector<Page> m_vecPages; // grows to kTapPages, never beyond
};
