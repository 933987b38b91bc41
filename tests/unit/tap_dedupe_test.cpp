#include "server/tap_dedupe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace {

constexpr TapKey kExec{23, false};
constexpr TapKey kClr{69, false};
constexpr TapKey kExecRight{23, true};

// The key request handler as it uses the memory: press only what is New, and remember the
// tap only when its key went out. The fixture counts presses so a double press shows, and
// keeps its own clock.
class TapDedupeTest : public ::testing::Test {
protected:
    std::unique_ptr<TapDedupe> m_pDedupe = std::make_unique<TapDedupe>();
    int m_nPresses = 0;
    std::int64_t m_nNowMs = 5'000'000;

    // bWentOut: whether the simulator took the key (false: a 503, nothing pressed).
    TapVerdict Tap(const std::string& strPage, std::uint64_t nSeq, TapKey key = kExec,
                   bool bWentOut = true) {
        TapVerdict verdict = m_pDedupe->Lookup(strPage, nSeq, key, m_nNowMs);
        if (verdict == TapVerdict::New && bWentOut) {
            ++m_nPresses;
            EXPECT_TRUE(m_pDedupe->Remember(strPage, nSeq, key, m_nNowMs));
        }
        return verdict;
    }

    TapVerdict Verdict(const std::string& strPage, std::uint64_t nSeq, TapKey key = kExec) {
        return m_pDedupe->Lookup(strPage, nSeq, key, m_nNowMs);
    }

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
    EXPECT_FALSE(m_pDedupe->Remember("p", 1, kClr, m_nNowMs));
    EXPECT_EQ(Verdict("p", 1, kExec), TapVerdict::Seen);
    EXPECT_EQ(m_nPresses, 1);
}

TEST_F(TapDedupeTest, TapsThatPressedNothingAreNotRememberedAndTakeNoRoom) {
    // A key the simulator did not take: its retry is looked at afresh, and may press.
    EXPECT_EQ(Tap("p", 1, kExec, false), TapVerdict::New);
    EXPECT_EQ(m_pDedupe->PageCount(), 0u);
    EXPECT_EQ(Tap("p", 1, kExec, true), TapVerdict::New);
    EXPECT_EQ(m_nPresses, 1);
    // Thousands of pages whose taps pressed nothing take no room from the one that did.
    for (std::size_t n = 0; n < 3 * kTapPages; ++n)
        EXPECT_EQ(Tap(PageName(n), 1, TapKey{0, false}, false), TapVerdict::New);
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
    Tap("p", 5); // 2..4 never arrived (or arrived after 5), or pressed nothing
    for (std::uint64_t n = 2; n <= 4; ++n) {
        EXPECT_EQ(Verdict("p", n), TapVerdict::TooOld) << "seq " << n;
        EXPECT_FALSE(m_pDedupe->Remember("p", n, kExec, m_nNowMs)) << "seq " << n;
        EXPECT_EQ(Verdict("p", n), TapVerdict::TooOld) << "seq " << n;
    }
    EXPECT_EQ(Verdict("p", 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict("p", 5), TapVerdict::Seen);
    EXPECT_EQ(m_nPresses, 2);
}

TEST_F(TapDedupeTest, APageThatPressedIsKeptAMinuteWhateverElseArrives) {
    Tap("phone", 1);
    // Every other place is taken by pages pressing keys, as fast as they like.
    for (std::size_t n = 1; n < kTapPages; ++n)
        ASSERT_EQ(Tap(PageName(n), 1), TapVerdict::New) << n;
    EXPECT_EQ(m_pDedupe->PageCount(), kTapPages);
    // Just short of a minute after its tap, the phone's retry is still answered, and a page
    // more is refused rather than made room for.
    m_nNowMs += kTapHoldMs - 1;
    EXPECT_EQ(Tap("phone", 1), TapVerdict::Seen);
    EXPECT_EQ(Tap("newcomer", 1), TapVerdict::Full);
    EXPECT_FALSE(m_pDedupe->Remember("newcomer", 1, kExec, m_nNowMs)) << "no room to record it";
    EXPECT_EQ(m_pDedupe->PageCount(), kTapPages);
    EXPECT_EQ(Verdict("phone", 1), TapVerdict::Seen) << "the phone's page was not given up";
    EXPECT_EQ(m_nPresses, static_cast<int>(kTapPages));
    // A minute after the first presses, the page pressed longest ago gives way.
    m_nNowMs += 1;
    EXPECT_EQ(Tap("newcomer", 1), TapVerdict::New);
    EXPECT_EQ(m_pDedupe->PageCount(), kTapPages);
    EXPECT_EQ(Verdict("newcomer", 1), TapVerdict::Seen);
}

TEST_F(TapDedupeTest, EachPressKeepsItsPageAnotherMinute) {
    Tap("phone", 1);
    for (std::size_t n = 1; n < kTapPages; ++n)
        Tap(PageName(n), 1);
    m_nNowMs += kTapHoldMs / 2;
    Tap("phone", 2); // pressed again: held for a minute from now
    m_nNowMs += kTapHoldMs / 2;
    EXPECT_EQ(Tap("newcomer", 1), TapVerdict::New); // took the place of page-1
    EXPECT_EQ(Verdict("phone", 2), TapVerdict::Seen);
    EXPECT_EQ(Verdict("phone", 1), TapVerdict::Seen);
    EXPECT_EQ(Verdict(PageName(1), 1), TapVerdict::New);
}

TEST_F(TapDedupeTest, LookingUpUnknownPagesTakesNoRoom) {
    for (std::size_t n = 0; n < kTapPages; ++n)
        Tap(PageName(n), 1);
    for (std::size_t n = kTapPages; n < kTapPages + 200; ++n)
        EXPECT_EQ(Verdict(PageName(n), 1), TapVerdict::Full);
    for (std::size_t n = 0; n < kTapPages; ++n)
        EXPECT_EQ(Verdict(PageName(n), 1), TapVerdict::Seen) << PageName(n);
}

TEST_F(TapDedupeTest, AForgottenPageIdStartsFresh) {
    for (std::uint64_t n = 1; n <= 30; ++n)
        Tap("reused", n);
    m_nNowMs += kTapHoldMs;
    for (std::size_t n = 0; n < kTapPages; ++n)
        Tap(PageName(n), 1);
    // "reused" is gone: its numbers mean nothing any more, low or high.
    EXPECT_EQ(Verdict("reused", 30), TapVerdict::Full);
    m_nNowMs += kTapHoldMs;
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
    EXPECT_FALSE(m_pDedupe->Remember("p", 0, kExec, m_nNowMs));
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
        EXPECT_EQ(m_pDedupe->Remember(c.strPage, 1, kExec, m_nNowMs), c.bValid) << c.szTitle;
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
    EXPECT_EQ(m_pDedupe->PageCount(), 0u);
    EXPECT_EQ(Verdict("p", 1), TapVerdict::New);
    EXPECT_EQ(Verdict("q", 7), TapVerdict::New);
    EXPECT_EQ(Verdict("q", 3), TapVerdict::New);
}

} // namespace
