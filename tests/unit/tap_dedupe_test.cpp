#include "server/tap_dedupe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr TapKey kExec{23, false};
constexpr TapKey kClr{69, false};
constexpr TapKey kExecRight{23, true};

// Client addresses (IPv4, host order).
constexpr std::uint32_t kPhone = 0xC0A80117;   // 192.168.1.23
constexpr std::uint32_t kHostile = 0xC0A80142; // 192.168.1.66

// The key request handler as it uses the memory: press only what is New, remember the tap
// when its key went out, and tell the memory of every other refusal. The fixture counts
// presses so a double press shows.
class TapDedupeTest : public ::testing::Test {
protected:
    std::unique_ptr<TapDedupe> m_pDedupe = std::make_unique<TapDedupe>();
    int m_nPresses = 0;

    // bWentOut: whether the simulator took the key (false: a 503, nothing pressed).
    TapVerdict Tap(const std::string& strPage, std::uint64_t nSeq, TapKey key = kExec,
                   bool bWentOut = true, std::uint32_t nClient = kPhone, bool bLate = false) {
        TapVerdict verdict = m_pDedupe->Lookup(strPage, nSeq, key, bLate);
        if (verdict == TapVerdict::New && bWentOut) {
            ++m_nPresses;
            EXPECT_TRUE(m_pDedupe->Remember(strPage, nSeq, key, nClient));
        } else {
            m_pDedupe->Refused(strPage, nSeq);
        }
        return verdict;
    }

    TapVerdict Verdict(const std::string& strPage, std::uint64_t nSeq, TapKey key = kExec,
                       bool bLate = false) {
        return m_pDedupe->Lookup(strPage, nSeq, key, bLate);
    }

    // Whether page strPage is still remembered: its first tap is not new.
    bool Holds(const std::string& strPage) { return Verdict(strPage, 1) != TapVerdict::New; }

    static std::string PageName(std::size_t n) { return "page-" + std::to_string(n); }
};

TEST_F(TapDedupeTest, ARetryIsAnsweredAsTheFirstTimeWithoutAPress) {
    EXPECT_EQ(Tap("abc", 1), TapVerdict::New);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(Tap("abc", 1), TapVerdict::Seen);
    EXPECT_EQ(m_nPresses, 1);
    EXPECT_EQ(Tap("abc", 2), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 2);
}

TEST_F(TapDedupeTest, ARetryWithAnotherKeyOrCduIsRefused) {
    Tap("p", 1, kExec);
    EXPECT_EQ(Verdict("p", 1, kClr), TapVerdict::OtherKey);
    EXPECT_EQ(Verdict("p", 1, kExecRight), TapVerdict::OtherKey);
    EXPECT_EQ(Verdict("p", 1, TapKey{0, false}), TapVerdict::OtherKey); // an unknown name
    EXPECT_EQ(Verdict("p", 1, kExec), TapVerdict::Seen);
    EXPECT_FALSE(m_pDedupe->Remember("p", 1, kClr, kPhone));
    EXPECT_EQ(Verdict("p", 1, kExec), TapVerdict::Seen);
    EXPECT_EQ(m_nPresses, 1);
}

TEST_F(TapDedupeTest, TapsThatPressedNothingAreNotRememberedAndTakeNoRoom) {
    // A key the simulator did not take, of a page not remembered: its retry is looked at
    // afresh, and may press.
    EXPECT_EQ(Tap("p", 1, kExec, false), TapVerdict::New);
    EXPECT_EQ(m_pDedupe->PageCount(), 0u);
    EXPECT_EQ(Tap("p", 1, kExec, true), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 1);
    // Thousands of pages whose taps pressed nothing take no room from the one that did.
    for (std::size_t n = 0; n < 3 * kTapPages; ++n)
        EXPECT_EQ(Tap(PageName(n), 1, TapKey{0, false}, false, kHostile), TapVerdict::New);
    EXPECT_EQ(m_pDedupe->PageCount(), 1u);
    EXPECT_EQ(Verdict("p", 1), TapVerdict::Seen);
}

TEST_F(TapDedupeTest, PagesAreSeparate) {
    Tap("phone", 1, kExec);
    Tap("tablet", 1, kClr);
    EXPECT_EQ(m_nPresses, 2);
    EXPECT_EQ(Verdict("phone", 1, kExec), TapVerdict::Seen);
    EXPECT_EQ(Verdict("tablet", 1, kClr), TapVerdict::Seen);
    EXPECT_EQ(Verdict("phone", 2), TapVerdict::New);
    // Page ids are compared whole and with case.
    EXPECT_EQ(Verdict("Phone", 1), TapVerdict::New);
    EXPECT_EQ(Verdict("phon", 1), TapVerdict::New);
    EXPECT_EQ(Verdict("phone2", 1), TapVerdict::New);
}

TEST_F(TapDedupeTest, KeepsTheLastSixteenTapsOfAPage) {
    for (std::uint64_t n = 1; n <= 20; ++n)
        Tap("p", n, TapKey{static_cast<int>(n), false});
    for (std::uint64_t n = 1; n <= 4; ++n)
        EXPECT_EQ(Verdict("p", n, TapKey{static_cast<int>(n), false}), TapVerdict::TooOld)
            << "seq " << n;
    for (std::uint64_t n = 5; n <= 20; ++n) {
        EXPECT_EQ(Verdict("p", n, TapKey{static_cast<int>(n), false}), TapVerdict::Seen)
            << "seq " << n;
        EXPECT_EQ(Verdict("p", n, TapKey{static_cast<int>(n) + 1, false}), TapVerdict::OtherKey)
            << "seq " << n;
    }
    EXPECT_EQ(Verdict("p", 21), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 20);
}

TEST_F(TapDedupeTest, ATapBelowTheNewestThatWasNeverPressedIsTooOld) {
    Tap("p", 1);
    Tap("p", 5); // 2..4 never arrived (or arrived after 5)
    for (std::uint64_t n = 2; n <= 4; ++n) {
        EXPECT_EQ(Verdict("p", n), TapVerdict::TooOld) << "seq " << n;
        EXPECT_FALSE(m_pDedupe->Remember("p", n, kExec, kPhone)) << "seq " << n;
        EXPECT_EQ(Verdict("p", n), TapVerdict::TooOld) << "seq " << n;
    }
    EXPECT_EQ(Verdict("p", 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", 5), TapVerdict::Seen);
    EXPECT_EQ(m_nPresses, 2);
}

TEST_F(TapDedupeTest, ARefusedTapMovesItsRememberedPageOnSoRefusalsNeverLockIt) {
    Tap("p", 1);
    // The simulator is away for a long flight's worth of taps: each refused, none pressed.
    for (std::uint64_t n = 2; n <= 3 * kMaxSeqAhead; ++n)
        ASSERT_EQ(Tap("p", n, kExec, false), TapVerdict::New) << "seq " << n;
    EXPECT_EQ(m_nPresses, 1);
    // A refused tap's retry does not press it after all, and the page's next tap does.
    EXPECT_EQ(Verdict("p", 3 * kMaxSeqAhead), TapVerdict::TooOld);
    EXPECT_EQ(Tap("p", 3 * kMaxSeqAhead + 1), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 2);
    EXPECT_EQ(Verdict("p", 1), TapVerdict::Seen) << "what it pressed is still remembered";
    // Refusals do not make room: a page not remembered stays so.
    Tap("q", 40, kExec, false);
    EXPECT_EQ(m_pDedupe->PageCount(), 1u);
    EXPECT_EQ(Verdict("q", 40), TapVerdict::New);
}

TEST_F(TapDedupeTest, ANumberFarAboveItsPagesNewestIsInvalidAndChangesNothing) {
    Tap("p", 10);
    const struct {
        std::uint64_t nSeq;
        TapVerdict verdict;
    } kCases[] = {
        {11, TapVerdict::New},
        {10 + kMaxSeqAhead, TapVerdict::New},
        {10 + kMaxSeqAhead + 1, TapVerdict::Invalid},
        {999'999'999'999'999, TapVerdict::Invalid},
        {UINT64_MAX, TapVerdict::Invalid},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Verdict("p", c.nSeq), c.verdict) << c.nSeq;
        EXPECT_EQ(Verdict("p", c.nSeq, kExec, true),
                  c.verdict == TapVerdict::Invalid ? TapVerdict::Invalid : TapVerdict::TooLate)
            << c.nSeq;
    }
    // Neither a press nor a refusal takes the page there: its own next tap still presses.
    EXPECT_FALSE(m_pDedupe->Remember("p", 10 + kMaxSeqAhead + 1, kExec, kPhone));
    m_pDedupe->Refused("p", 10 + kMaxSeqAhead + 1);
    m_pDedupe->Refused("p", UINT64_MAX);
    EXPECT_EQ(Tap("p", 11), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 2);
    // A page not remembered has no newest: any number may start it (a page left open while
    // the program restarted goes on from where it was).
    EXPECT_EQ(Tap("fresh", 999'999'999'999'999), TapVerdict::New);
    EXPECT_EQ(Verdict("fresh", 999'999'999'999'999), TapVerdict::Seen);
    EXPECT_EQ(Verdict("fresh", 999'999'999'999'999 + kMaxSeqAhead), TapVerdict::New);
}

TEST_F(TapDedupeTest, ALateTapIsRefusedUnlessItPressedAlready) {
    Tap("p", 1);
    Tap("p", 2, kClr);
    // A late retry of a tap that pressed gets the first answer; the same number with another
    // key is still another key.
    EXPECT_EQ(Verdict("p", 2, kClr, true), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", 2, kExec, true), TapVerdict::OtherKey);
    // What would be new, or too old, is too late; for a page not remembered too.
    EXPECT_EQ(Tap("p", 3, kExec, true, kPhone, true), TapVerdict::TooLate);
    EXPECT_EQ(Tap("other", 1, kExec, true, kPhone, true), TapVerdict::TooLate);
    EXPECT_EQ(m_nPresses, 2);
    EXPECT_EQ(m_pDedupe->PageCount(), 1u);
    // The late tap's later copies stay unpressed, even one that is not judged late.
    EXPECT_EQ(Verdict("p", 3, kExec, true), TapVerdict::TooLate);
    EXPECT_EQ(Verdict("p", 3, kExec, false), TapVerdict::TooOld);
    EXPECT_EQ(Tap("p", 4), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 3);
}

TEST_F(TapDedupeTest, OneAddressHoldsAtMostItsShareAndGivesUpItsOwnOldestPage) {
    Tap("phone", 1, kExec, true, kPhone);
    for (std::size_t n = 0; n < kTapPagesPerClient; ++n)
        ASSERT_EQ(Tap(PageName(n), 1, kClr, true, kHostile), TapVerdict::New) << n;
    EXPECT_EQ(m_pDedupe->PagesOf(kHostile), kTapPagesPerClient);
    // Taps of its pages, newest last: page-1 is now its oldest, page-0 was pressed again.
    Tap(PageName(0), 2, kClr, true, kHostile);
    for (std::size_t n = kTapPagesPerClient; n < 3 * kTapPagesPerClient; ++n) {
        ASSERT_EQ(Tap(PageName(n), 1, kClr, true, kHostile), TapVerdict::New) << n;
        ASSERT_EQ(m_pDedupe->PagesOf(kHostile), kTapPagesPerClient) << n;
        ASSERT_TRUE(Holds("phone")) << n;
    }
    EXPECT_EQ(m_pDedupe->PageCount(), kTapPagesPerClient + 1);
    // Its last 64 pages are the ones it keeps.
    EXPECT_FALSE(Holds(PageName(0)));
    EXPECT_FALSE(Holds(PageName(2 * kTapPagesPerClient - 1)));
    EXPECT_TRUE(Holds(PageName(2 * kTapPagesPerClient)));
    EXPECT_TRUE(Holds(PageName(3 * kTapPagesPerClient - 1)));
    // The phone's retry is answered as the first time, and nothing pressed twice.
    EXPECT_EQ(Tap("phone", 1), TapVerdict::Seen);
    EXPECT_EQ(m_nPresses, static_cast<int>(3 * kTapPagesPerClient + 2));
}

TEST_F(TapDedupeTest, WhenFullANewPageTakesTheOldestPlaceOfTheAddressHoldingTheMost) {
    // Clients 1..16 fill the memory, 64 pages each, in turns; client 1's pages are the
    // oldest of every turn.
    const std::size_t nClients = kTapPages / kTapPagesPerClient;
    for (std::size_t nTurn = 0; nTurn < kTapPagesPerClient; ++nTurn)
        for (std::uint32_t nClient = 1; nClient <= nClients; ++nClient)
            Tap("c" + std::to_string(nClient) + "-" + std::to_string(nTurn), 1, kClr, true,
                nClient);
    ASSERT_EQ(m_pDedupe->PageCount(), kTapPages);
    // All hold as many: the oldest place of all gives way (client 1's first page).
    EXPECT_EQ(Tap("phone", 1, kExec, true, kPhone), TapVerdict::New);
    EXPECT_EQ(m_pDedupe->PageCount(), kTapPages);
    EXPECT_FALSE(Holds("c1-0"));
    EXPECT_EQ(m_pDedupe->PagesOf(1), kTapPagesPerClient - 1);
    // Now clients 2..16 hold the most; of them client 2's oldest is the oldest.
    EXPECT_EQ(Tap("tablet", 1, kExec, true, kPhone + 1), TapVerdict::New);
    EXPECT_FALSE(Holds("c2-0"));
    EXPECT_TRUE(Holds("c1-1"));
    // Client 16 pressing its oldest page again makes it its newest: its second page goes
    // once the turn comes to it.
    Tap("c16-0", 2, kClr, true, 16);
    for (std::uint32_t nNew = 0; nNew < nClients - 2; ++nNew)
        Tap("late-" + std::to_string(nNew), 1, kExec, true, 1000 + nNew);
    EXPECT_TRUE(Holds("c16-0"));
    EXPECT_FALSE(Holds("c16-1"));
    EXPECT_TRUE(Holds("phone"));
    EXPECT_TRUE(Holds("tablet"));
    for (std::uint32_t nClient = 1; nClient <= nClients; ++nClient)
        EXPECT_EQ(m_pDedupe->PagesOf(nClient), kTapPagesPerClient - 1) << nClient;
}

TEST_F(TapDedupeTest, AFloodFromOneAddressNeverTakesAnotherAddresssPlace) {
    // The attack: one client fills its share, then cycles through new pages and re-taps
    // old ones, while a phone on another address reloads its page now and then.
    std::uint64_t nPhoneSeq = 0;
    for (std::size_t n = 0; n < 4 * kTapPages; ++n) {
        Tap(PageName(n), 1, kClr, true, kHostile);
        Tap(PageName(n / 2), 2, kClr, true, kHostile);
        if (n % 100 == 0) {
            std::string strPage = "phone-" + std::to_string(n / 400);
            ASSERT_EQ(Tap(strPage, ++nPhoneSeq, kExec, true, kPhone), TapVerdict::New) << n;
            ASSERT_EQ(Verdict(strPage, nPhoneSeq), TapVerdict::Seen) << n;
        }
    }
    EXPECT_EQ(m_pDedupe->PagesOf(kHostile), kTapPagesPerClient);
    EXPECT_EQ(m_pDedupe->PagesOf(kPhone), 11u);
}

TEST_F(TapDedupeTest, LookingUpTakesNoRoom) {
    for (std::size_t n = 0; n < kTapPagesPerClient; ++n)
        Tap(PageName(n), 1);
    for (std::size_t n = kTapPagesPerClient; n < kTapPagesPerClient + 200; ++n) {
        EXPECT_EQ(Verdict(PageName(n), 1), TapVerdict::New);
        EXPECT_EQ(Verdict(PageName(n), 1, kExec, true), TapVerdict::TooLate);
    }
    for (std::size_t n = 0; n < kTapPagesPerClient; ++n)
        EXPECT_TRUE(Holds(PageName(n))) << PageName(n);
}

TEST_F(TapDedupeTest, AForgottenPageIdStartsFresh) {
    for (std::uint64_t n = 1; n <= 30; ++n)
        Tap("reused", n);
    for (std::size_t n = 0; n < kTapPagesPerClient; ++n)
        Tap(PageName(n), 1);
    // "reused" is gone: its numbers mean nothing any more, low or high.
    EXPECT_EQ(Verdict("reused", 30), TapVerdict::New);
    EXPECT_EQ(Verdict("reused", 1), TapVerdict::New);
    int nBefore = m_nPresses;
    Tap("reused", 1);
    EXPECT_EQ(m_nPresses, nBefore + 1);
    EXPECT_EQ(Tap("reused", 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict("reused", 2), TapVerdict::New);
    EXPECT_EQ(m_nPresses, nBefore + 1);
}

TEST_F(TapDedupeTest, SeqZeroAndBadPageIdsAreInvalid) {
    EXPECT_EQ(Verdict("p", 0), TapVerdict::Invalid);
    EXPECT_FALSE(m_pDedupe->Remember("p", 0, kExec, kPhone));
    const struct {
        const char* szTitle;
        std::string strPage;
        bool bValid;
    } kCases[] = {
        {"one letter", "a", true},
        {"all kinds", "AZaz09-_", true},
        {"32 characters", std::string(32, 'x'), true},
        {"empty", "", false},
        {"33 characters", std::string(33, 'x'), false},
        {"space", "a b", false},
        {"point", "a.b", false},
        {"slash", "a/b", false},
        {"percent", "a%20", false},
        {"plus", "a+b", false},
        {"non-ASCII", "caf\xC3\xA9", false},
        {"NUL inside", std::string("a\0b", 3), false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(TapDedupe::IsValidPageId(c.strPage), c.bValid) << c.szTitle;
        EXPECT_EQ(Verdict(c.strPage, 1), c.bValid ? TapVerdict::New : TapVerdict::Invalid)
            << c.szTitle;
        EXPECT_EQ(Verdict(c.strPage, 1, kExec, true),
                  c.bValid ? TapVerdict::TooLate : TapVerdict::Invalid)
            << c.szTitle;
        EXPECT_EQ(m_pDedupe->Remember(c.strPage, 1, kExec, kPhone), c.bValid) << c.szTitle;
        EXPECT_EQ(Verdict(c.strPage, 1), c.bValid ? TapVerdict::Seen : TapVerdict::Invalid)
            << c.szTitle;
    }
}

TEST_F(TapDedupeTest, NumbersNearTheTopWork) {
    Tap("p", UINT64_MAX - 2 * kMaxSeqAhead);
    Tap("p", UINT64_MAX - kMaxSeqAhead);
    EXPECT_EQ(Verdict("p", UINT64_MAX), TapVerdict::New);
    Tap("p", UINT64_MAX);
    EXPECT_EQ(Verdict("p", UINT64_MAX), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", UINT64_MAX - kMaxSeqAhead), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", UINT64_MAX - 2 * kMaxSeqAhead), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", UINT64_MAX - 1), TapVerdict::TooOld);
    EXPECT_EQ(Verdict("p", 1), TapVerdict::TooOld);
    EXPECT_EQ(m_nPresses, 3);
}

TEST_F(TapDedupeTest, ClearForgetsEverything) {
    Tap("p", 1);
    Tap("q", 7);
    m_pDedupe->Clear();
    EXPECT_EQ(m_pDedupe->PageCount(), 0u);
    EXPECT_EQ(Verdict("p", 1), TapVerdict::New);
    EXPECT_EQ(Verdict("q", 7), TapVerdict::New);
    EXPECT_EQ(Verdict("q", 3), TapVerdict::New);
}

} // namespace
