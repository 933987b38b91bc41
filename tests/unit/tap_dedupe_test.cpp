#include "server/tap_dedupe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

// The key request handler as it will use the memory: press only what is New, then remember
// the answer. The fixture counts presses so a double press shows.
class TapDedupeTest : public ::testing::Test {
protected:
    std::unique_ptr<TapDedupe> m_pDedupe = std::make_unique<TapDedupe>();
    int m_nPresses = 0;

    struct Answer {
        int nStatus;
        std::string strReason;
    };

    Answer Tap(const std::string& strPage, std::uint64_t nSeq, int nStatus = 200,
               const std::string& strReason = "pressed") {
        TapLookup lookup = m_pDedupe->Lookup(strPage, nSeq);
        switch (lookup.verdict) {
        case TapVerdict::New:
            ++m_nPresses;
            EXPECT_TRUE(m_pDedupe->Remember(strPage, nSeq, TapOutcome::Make(nStatus, strReason)));
            return {nStatus, strReason};
        case TapVerdict::Seen:
            return {lookup.outcome.nStatus, std::string(lookup.outcome.Reason())};
        case TapVerdict::TooOld:
            return {409, "too old"};
        case TapVerdict::Invalid:
            return {400, "invalid"};
        }
        return {0, ""};
    }

    TapVerdict Verdict(const std::string& strPage, std::uint64_t nSeq) {
        return m_pDedupe->Lookup(strPage, nSeq).verdict;
    }

    static std::string PageName(int n) { return "page-" + std::to_string(n); }
};

TEST_F(TapDedupeTest, ARetryIsAnsweredAsTheFirstTimeWithoutAPress) {
    Answer first = Tap("abc", 1, 200, "Button EXEC pressed");
    EXPECT_EQ(m_nPresses, 1);
    for (int n = 0; n < 3; ++n) {
        Answer again = Tap("abc", 1, 500, "must not be used");
        EXPECT_EQ(again.nStatus, first.nStatus);
        EXPECT_EQ(again.strReason, "Button EXEC pressed");
    }
    EXPECT_EQ(m_nPresses, 1);
    Tap("abc", 2);
    EXPECT_EQ(m_nPresses, 2);
}

TEST_F(TapDedupeTest, EachTapKeepsItsOwnAnswer) {
    const struct {
        std::uint64_t nSeq;
        int nStatus;
        const char* szReason;
    } kTaps[] = {
        {1, 200, "Button EXEC pressed"},
        {2, 404, "Unknown key START"},
        {3, 503, "Simulator not running"},
        {4, 200, ""},
    };
    for (const auto& t : kTaps)
        Tap("p", t.nSeq, t.nStatus, t.szReason);
    for (const auto& t : kTaps) {
        TapLookup lookup = m_pDedupe->Lookup("p", t.nSeq);
        ASSERT_EQ(lookup.verdict, TapVerdict::Seen) << "seq " << t.nSeq;
        EXPECT_EQ(lookup.outcome.nStatus, t.nStatus) << "seq " << t.nSeq;
        EXPECT_EQ(lookup.outcome.Reason(), t.szReason) << "seq " << t.nSeq;
    }
    EXPECT_EQ(m_nPresses, 4);
}

TEST_F(TapDedupeTest, PagesAreSeparate) {
    Tap("phone", 1, 200, "A");
    Tap("tablet", 1, 200, "B");
    EXPECT_EQ(m_nPresses, 2);
    EXPECT_EQ(Tap("phone", 1).strReason, "A");
    EXPECT_EQ(Tap("tablet", 1).strReason, "B");
    EXPECT_EQ(Verdict("phone", 2), TapVerdict::New);
    // Page ids are compared whole and with case.
    EXPECT_EQ(Verdict("Phone", 1), TapVerdict::New);
    EXPECT_EQ(Verdict("phon", 1), TapVerdict::New);
    EXPECT_EQ(Verdict("phone2", 1), TapVerdict::New);
}

TEST_F(TapDedupeTest, KeepsTheLastSixteenTapsOfAPage) {
    for (std::uint64_t n = 1; n <= 20; ++n)
        Tap("p", n, 200, "tap " + std::to_string(n));
    for (std::uint64_t n = 1; n <= 4; ++n)
        EXPECT_EQ(Verdict("p", n), TapVerdict::TooOld) << "seq " << n;
    for (std::uint64_t n = 5; n <= 20; ++n) {
        TapLookup lookup = m_pDedupe->Lookup("p", n);
        ASSERT_EQ(lookup.verdict, TapVerdict::Seen) << "seq " << n;
        EXPECT_EQ(lookup.outcome.Reason(), "tap " + std::to_string(n)) << "seq " << n;
    }
    EXPECT_EQ(Verdict("p", 21), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 20);
}

TEST_F(TapDedupeTest, ATapBelowTheNewestThatWasNeverSeenIsTooOld) {
    Tap("p", 1);
    Tap("p", 5); // 2..4 never arrived (or arrived after 5)
    for (std::uint64_t n = 2; n <= 4; ++n) {
        EXPECT_EQ(Verdict("p", n), TapVerdict::TooOld) << "seq " << n;
        EXPECT_FALSE(m_pDedupe->Remember("p", n, TapOutcome::Make(200, "late"))) << "seq " << n;
        EXPECT_EQ(Verdict("p", n), TapVerdict::TooOld) << "seq " << n;
    }
    EXPECT_EQ(Verdict("p", 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", 5), TapVerdict::Seen);
    EXPECT_EQ(m_nPresses, 2);
}

TEST_F(TapDedupeTest, RememberingATapTwiceKeepsTheFirstAnswer) {
    Tap("p", 1, 200, "first");
    EXPECT_FALSE(m_pDedupe->Remember("p", 1, TapOutcome::Make(503, "second")));
    TapLookup lookup = m_pDedupe->Lookup("p", 1);
    ASSERT_EQ(lookup.verdict, TapVerdict::Seen);
    EXPECT_EQ(lookup.outcome.nStatus, 200);
    EXPECT_EQ(lookup.outcome.Reason(), "first");
}

TEST_F(TapDedupeTest, The65thPageForgetsTheLeastRecentlyUsed) {
    for (int n = 0; n < 64; ++n)
        Tap(PageName(n), 1, 200, PageName(n));
    // Page 0 is the oldest but is used again; page 1 is now the one used longest ago.
    EXPECT_EQ(Verdict(PageName(0), 1), TapVerdict::Seen);
    Tap(PageName(64), 1, 200, PageName(64));
    EXPECT_EQ(m_nPresses, 65);

    EXPECT_EQ(Verdict(PageName(1), 1), TapVerdict::New);
    for (int n = 0; n <= 64; ++n) {
        if (n == 1)
            continue;
        TapLookup lookup = m_pDedupe->Lookup(PageName(n), 1);
        ASSERT_EQ(lookup.verdict, TapVerdict::Seen) << PageName(n);
        EXPECT_EQ(lookup.outcome.Reason(), PageName(n));
    }
    // The loop touched page 0 first, so it is now the one used longest ago.
    Tap(PageName(65), 1);
    EXPECT_EQ(Verdict(PageName(0), 1), TapVerdict::New);
    EXPECT_EQ(Verdict(PageName(2), 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict(PageName(65), 1), TapVerdict::Seen);
}

TEST_F(TapDedupeTest, ANewTapKeepsItsPageRemembered) {
    for (int n = 0; n < 64; ++n)
        Tap(PageName(n), 1);
    Tap(PageName(0), 2);
    Tap(PageName(64), 1);
    EXPECT_EQ(Verdict(PageName(0), 2), TapVerdict::Seen);
    EXPECT_EQ(Verdict(PageName(1), 1), TapVerdict::New);
}

TEST_F(TapDedupeTest, LookingUpUnknownPagesTakesNoRoom) {
    for (int n = 0; n < 64; ++n)
        Tap(PageName(n), 1);
    for (int n = 100; n < 300; ++n)
        EXPECT_EQ(Verdict(PageName(n), 1), TapVerdict::New);
    for (int n = 0; n < 64; ++n)
        EXPECT_EQ(Verdict(PageName(n), 1), TapVerdict::Seen) << PageName(n);
}

TEST_F(TapDedupeTest, AForgottenPageIdStartsFresh) {
    for (std::uint64_t n = 1; n <= 30; ++n)
        Tap("reused", n);
    for (int n = 0; n < 64; ++n)
        Tap(PageName(n), 1);
    // "reused" is gone: its numbers mean nothing any more, low or high.
    EXPECT_EQ(Verdict("reused", 30), TapVerdict::New);
    EXPECT_EQ(Verdict("reused", 1), TapVerdict::New);
    int nBefore = m_nPresses;
    Tap("reused", 1, 200, "fresh");
    EXPECT_EQ(m_nPresses, nBefore + 1);
    EXPECT_EQ(Tap("reused", 1).strReason, "fresh");
    EXPECT_EQ(Verdict("reused", 2), TapVerdict::New);
    EXPECT_EQ(m_nPresses, nBefore + 1);
}

TEST_F(TapDedupeTest, SeqZeroAndBadPageIdsAreInvalid) {
    EXPECT_EQ(Verdict("p", 0), TapVerdict::Invalid);
    EXPECT_FALSE(m_pDedupe->Remember("p", 0, TapOutcome::Make(200, "x")));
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
        EXPECT_EQ(m_pDedupe->Remember(c.strPage, 1, TapOutcome::Make(200, "x")), c.bValid)
            << c.szTitle;
        EXPECT_EQ(Verdict(c.strPage, 1), c.bValid ? TapVerdict::Seen : TapVerdict::Invalid)
            << c.szTitle;
    }
}

TEST_F(TapDedupeTest, HugeSeqNumbersWork) {
    Tap("p", 1);
    Tap("p", UINT64_MAX - 1);
    EXPECT_EQ(Verdict("p", UINT64_MAX), TapVerdict::New);
    Tap("p", UINT64_MAX);
    EXPECT_EQ(Verdict("p", UINT64_MAX), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", UINT64_MAX - 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", 2), TapVerdict::TooOld);
    EXPECT_EQ(Verdict("p", UINT64_MAX - 2), TapVerdict::TooOld);
    EXPECT_EQ(m_nPresses, 3);
    // A page that starts high is fine too.
    EXPECT_EQ(Verdict("q", UINT64_MAX), TapVerdict::New);
}

TEST_F(TapDedupeTest, ClearForgetsEverything) {
    Tap("p", 1);
    Tap("q", 7);
    m_pDedupe->Clear();
    EXPECT_EQ(Verdict("p", 1), TapVerdict::New);
    EXPECT_EQ(Verdict("q", 7), TapVerdict::New);
    EXPECT_EQ(Verdict("q", 3), TapVerdict::New);
}

TEST(TapOutcome, LongReasonsAreCutOnACharacterBoundary) {
    const struct {
        const char* szTitle;
        std::string strReason;
        std::string strKept;
    } kCases[] = {
        {"short", "Button EXEC pressed", "Button EXEC pressed"},
        {"empty", "", ""},
        {"exactly 63", std::string(63, 'r'), std::string(63, 'r')},
        {"64 cut to 63", std::string(64, 'r'), std::string(63, 'r')},
        {"long", std::string(500, 'r'), std::string(63, 'r')},
        {"two-byte character across the cut", std::string(62, 'r') + "\xC3\xA9xyz",
         std::string(62, 'r')},
        {"two-byte character just fits", std::string(61, 'r') + "\xC3\xA9xyz",
         std::string(61, 'r') + "\xC3\xA9"},
        {"three-byte character across the cut", std::string(61, 'r') + "\xE2\x86\x90",
         std::string(61, 'r')},
    };
    for (const auto& c : kCases) {
        TapOutcome outcome = TapOutcome::Make(404, c.strReason);
        EXPECT_EQ(outcome.nStatus, 404) << c.szTitle;
        EXPECT_EQ(outcome.Reason(), c.strKept) << c.szTitle;
    }
}

TEST(TapDedupe, TakesAFixedAmountOfMemory) {
    // Everything lives inside the object: 64 pages of 16 taps with their reasons.
    EXPECT_LE(sizeof(TapDedupe), 96u * 1024u);
    EXPECT_GE(sizeof(TapDedupe), 64u * 16u * 64u);
}

} // namespace
