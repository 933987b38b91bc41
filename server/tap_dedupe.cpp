#include "server/tap_dedupe.h"

#include <cstdint>
#include <cstring>

bool TapDedupe::IsValidPageId(std::string_view page) {
    if (page.empty() || page.size() > kMaxPageIdLength)
        return false;
    for (char c : page) {
        bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_';
        if (!bOk)
            return false;
    }
    return true;
}

std::size_t TapDedupe::Find(std::string_view page) const {
    for (std::size_t i = 0; i < m_vecPages.size(); ++i)
        if (m_vecPages[i].Id() == page)
            return i;
    return SIZE_MAX;
}

std::size_t TapDedupe::Room(std::int64_t nNowMs) const {
    if (m_vecPages.size() < kTapPages)
        return m_vecPages.size();
    std::size_t nOldest = 0;
    for (std::size_t i = 1; i < m_vecPages.size(); ++i)
        if (m_vecPages[i].m_nLastPressMs < m_vecPages[nOldest].m_nLastPressMs)
            nOldest = i;
    return nNowMs - m_vecPages[nOldest].m_nLastPressMs >= kTapHoldMs ? nOldest : SIZE_MAX;
}

TapVerdict TapDedupe::Lookup(std::string_view page, std::uint64_t nSeq, TapKey key,
                             std::int64_t nNowMs) const {
    if (nSeq == 0 || !IsValidPageId(page))
        return TapVerdict::Invalid;
    std::size_t nPage = Find(page);
    if (nPage == SIZE_MAX)
        return Room(nNowMs) != SIZE_MAX ? TapVerdict::New : TapVerdict::Full;
    const Page* pPage = &m_vecPages[nPage];
    if (nSeq > pPage->m_nNewestSeq)
        return TapVerdict::New;
    for (std::size_t i = 0; i < pPage->m_nTaps; ++i) {
        const Tap& t = pPage->m_arrTaps[i];
        if (t.m_nSeq == nSeq)
            return t.m_key.nKey == key.nKey && t.m_key.bRight == key.bRight ? TapVerdict::Seen
                                                                            : TapVerdict::OtherKey;
    }
    return TapVerdict::TooOld;
}

bool TapDedupe::Remember(std::string_view page, std::uint64_t nSeq, TapKey key,
                         std::int64_t nNowMs) {
    // Lookup's New, with each page found once: a valid tap of a known page newer than its
    // newest, or of a new page while there is room.
    if (nSeq == 0 || !IsValidPageId(page))
        return false;
    std::size_t nPage = Find(page);
    if (nPage != SIZE_MAX && nSeq <= m_vecPages[nPage].m_nNewestSeq)
        return false;
    if (nPage == SIZE_MAX) {
        nPage = Room(nNowMs);
        if (nPage == SIZE_MAX)
            return false;
        if (nPage == m_vecPages.size())
            m_vecPages.emplace_back();
        Page& fresh = m_vecPages[nPage];
        fresh = Page{};
        std::memcpy(fresh.m_szId, page.data(), page.size());
        fresh.m_nIdLength = page.size();
    }
    Page* pPage = &m_vecPages[nPage];
    pPage->m_nLastPressMs = nNowMs;
    pPage->m_nNewestSeq = nSeq;
    pPage->m_arrTaps[pPage->m_nNextTap] = Tap{nSeq, key};
    pPage->m_nNextTap = (pPage->m_nNextTap + 1) % kTapsPerPage;
    if (pPage->m_nTaps < kTapsPerPage)
        ++pPage->m_nTaps;
    return true;
}

void TapDedupe::Clear() {
    std::vector<Page>().swap(m_vecPages);
}
