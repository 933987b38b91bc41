// Remembers the taps that pressed a key, so that a tap the page sends again (a retry after a
// lost answer, or a late duplicate) is answered as the first time without a second press. A
// tap is named by the page's id and its sequence number; a page numbers the taps it sends
// 1, 2, 3... and sends them one at a time, so a tap at or below the newest one of its page is
// never new. A tap that pressed nothing (an unknown key, no simulator, too late) is not
// remembered as pressed, but a page already remembered goes on from its number.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/tap_limits.h"

// Which key a tap pressed: the key number on the left or the right CDU.
struct TapKey {
    int nKey = 0;
    bool bRight = false;
};

enum class TapVerdict {
    New,      // not pressed before: press the key; if it went out, Remember the tap, else
              // tell Refused
    Seen,     // this tap pressed this key already: answer as then (200), do not press
    OtherKey, // this tap pressed another key (or CDU): refuse (409), do not press
    TooOld,   // at or below the newest tap of this page but not remembered as pressed (409)
    TooLate,  // not pressed before, and came kMaxTapAgeMs or more after the finger: refuse
              // (409), do not press, tell Refused
    Invalid,  // the page id is not 1..kMaxPageIdLength of [A-Za-z0-9_-], seq is 0, or seq is
              // more than kMaxSeqAhead above its page's newest (400)
};

class TapDedupe {
public:
    // Tells whether tap (page, nSeq) of key may be pressed now. bLate: the tap came
    // kMaxTapAgeMs or more after the finger (the caller reads the tap's time). Looking
    // changes nothing.
    TapVerdict Lookup(std::string_view page, std::uint64_t nSeq, TapKey key, bool bLate) const;

    // Records a tap that Lookup called New, right after it pressed its key; nClient is the
    // address it came from (IPv4, host order): a new page counts in its share of the memory
    // (tap_limits.h). Returns false (and records nothing) for a tap Lookup would not have
    // called New (bLate aside).
    bool Remember(std::string_view page, std::uint64_t nSeq, TapKey key, std::uint32_t nClient);

    // Records that tap (page, nSeq), which Lookup called New or TooLate, was refused
    // unpressed: a remembered page goes on from it, so its next taps are judged from there
    // and a long run of refusals never leaves it far behind the page's numbers. A page not
    // remembered stays so. Other taps change nothing.
    void Refused(std::string_view page, std::uint64_t nSeq);

    // Forgets every page.
    void Clear();

    // Pages remembered now, and those of client address nClient.
    std::size_t PageCount() const { return m_vecPages.size(); }
    std::size_t PagesOf(std::uint32_t nClient) const;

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
        std::uint32_t m_nClient = 0;     // the address that brought it (its first press)
        std::size_t m_nOlder = SIZE_MAX; // the page pressed before it, in the order of presses
        std::size_t m_nNewer = SIZE_MAX; // the page pressed after it
        std::uint64_t m_nNewestSeq = 0;
        std::size_t m_nTaps = 0;    // remembered taps, up to kTapsPerPage
        std::size_t m_nNextTap = 0; // where the next tap goes (the oldest once full)
        std::array<Tap, kTapsPerPage> m_arrTaps{};

        std::string_view Id() const { return {m_szId, m_nIdLength}; }
    };
    // The index of the page called page; SIZE_MAX when there is none.
    std::size_t Find(std::string_view page) const;
    // Whether nSeq may follow a page whose newest tap is nNewest: above it by 1..kMaxSeqAhead.
    static bool IsNext(std::uint64_t nSeq, std::uint64_t nNewest);
    // The place for a new page of client nClient (tap_limits.h): its own page pressed longest
    // ago once it holds kTapPagesPerClient; else m_vecPages.size() (a place to add) while
    // there are fewer than kTapPages; else the page pressed longest ago of the addresses that
    // hold the most. The search goes from the page pressed longest ago, whose address is
    // most often the one sought.
    std::size_t Room(std::uint32_t nClient) const;
    // Page nIndex out of the order of presses, and in as the newest.
    void Unlink(std::size_t nIndex);
    void Append(std::size_t nIndex);
    // One page more, or fewer, held by nClient.
    void Take(std::uint32_t nClient);
    void Release(std::uint32_t nClient);

    std::vector<Page> m_vecPages; // grows to kTapPages, never beyond
    // The hash of each page's id, side by side: a look-up reads these, not every page.
    std::vector<std::size_t> m_vecIdHashes;
    std::size_t m_nOldest = SIZE_MAX;                         // the page pressed longest ago
    std::size_t m_nNewest = SIZE_MAX;                         // the page pressed last
    std::unordered_map<std::uint32_t, std::size_t> m_mapHeld; // pages held, by client address
    // How many addresses hold each number of pages (1..kTapPagesPerClient; [0] unused).
    std::array<std::size_t, kTapPagesPerClient + 1> m_arrHolders{};
};
