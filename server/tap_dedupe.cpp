#include "server/tap_dedupe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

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
    std::size_t nHash = std::hash<std::string_view>{}(page);
    for (std::size_t i = 0; i < m_vecIdHashes.size(); ++i)
        if (m_vecIdHashes[i] == nHash && m_vecPages[i].Id() == page)
            return i;
    return SIZE_MAX;
}

bool TapDedupe::IsNext(std::uint64_t nSeq, std::uint64_t nNewest) {
    return nSeq > nNewest && nSeq - nNewest <= kMaxSeqAhead;
}

std::size_t TapDedupe::PagesOf(std::uint32_t nClient) const {
    auto it = m_mapHeld.find(nClient);
    return it == m_mapHeld.end() ? 0 : it->second;
}

std::size_t TapDedupe::Room(std::uint32_t nClient) const {
    std::size_t nOwn = PagesOf(nClient);
    if (nOwn < kTapPagesPerClient && m_vecPages.size() < kTapPages)
        return m_vecPages.size();
    std::size_t nMost = kTapPagesPerClient;
    while (nMost > 1 && m_arrHolders[nMost] == 0)
        --nMost;
    for (std::size_t i = m_nOldest; i != SIZE_MAX; i = m_vecPages[i].m_nNewer) {
        std::uint32_t nHolder = m_vecPages[i].m_nClient;
        if (nOwn >= kTapPagesPerClient ? nHolder == nClient : PagesOf(nHolder) == nMost)
            return i;
    }
    return m_nOldest; // not reached: some address holds nMost pages
}

void TapDedupe::Unlink(std::size_t nIndex) {
    Page& p = m_vecPages[nIndex];
    (p.m_nOlder == SIZE_MAX ? m_nOldest : m_vecPages[p.m_nOlder].m_nNewer) = p.m_nNewer;
    (p.m_nNewer == SIZE_MAX ? m_nNewest : m_vecPages[p.m_nNewer].m_nOlder) = p.m_nOlder;
    p.m_nOlder = p.m_nNewer = SIZE_MAX;
}

void TapDedupe::Append(std::size_t nIndex) {
    Page& p = m_vecPages[nIndex];
    p.m_nOlder = m_nNewest;
    p.m_nNewer = SIZE_MAX;
    (m_nNewest == SIZE_MAX ? m_nOldest : m_vecPages[m_nNewest].m_nNewer) = nIndex;
    m_nNewest = nIndex;
}

void TapDedupe::Take(std::uint32_t nClient) {
    std::size_t& nHeld = m_mapHeld[nClient];
    if (nHeld > 0)
        --m_arrHolders[nHeld];
    ++m_arrHolders[++nHeld];
}

void TapDedupe::Release(std::uint32_t nClient) {
    auto it = m_mapHeld.find(nClient);
    --m_arrHolders[it->second];
    if (--it->second == 0)
        m_mapHeld.erase(it);
    else
        ++m_arrHolders[it->second];
}

TapVerdict TapDedupe::Lookup(std::string_view page, std::uint64_t nSeq, TapKey key,
                             bool bLate) const {
    if (nSeq == 0 || !IsValidPageId(page))
        return TapVerdict::Invalid;
    std::size_t nPage = Find(page);
    if (nPage == SIZE_MAX)
        return bLate ? TapVerdict::TooLate : TapVerdict::New;
    const Page& p = m_vecPages[nPage];
    if (nSeq > p.m_nNewestSeq) {
        if (!IsNext(nSeq, p.m_nNewestSeq))
            return TapVerdict::Invalid;
        return bLate ? TapVerdict::TooLate : TapVerdict::New;
    }
    for (std::size_t i = 0; i < p.m_nTaps; ++i) {
        const Tap& t = p.m_arrTaps[i];
        if (t.m_nSeq == nSeq)
            return t.m_key.nKey == key.nKey && t.m_key.bRight == key.bRight ? TapVerdict::Seen
                                                                            : TapVerdict::OtherKey;
    }
    return bLate ? TapVerdict::TooLate : TapVerdict::TooOld;
}

bool TapDedupe::Remember(std::string_view page, std::uint64_t nSeq, TapKey key,
                         std::uint32_t nClient) {
    // Lookup's New, with each page found once: a valid tap of a known page just above its
    // newest, or any valid tap of a new page.
    if (nSeq == 0 || !IsValidPageId(page))
        return false;
    std::size_t nPage = Find(page);
    if (nPage != SIZE_MAX && !IsNext(nSeq, m_vecPages[nPage].m_nNewestSeq))
        return false;
    if (nPage == SIZE_MAX) {
        nPage = Room(nClient);
        if (nPage == m_vecPages.size()) {
            m_vecPages.emplace_back();
            m_vecIdHashes.emplace_back();
        } else {
            // The page given up.
            Unlink(nPage);
            Release(m_vecPages[nPage].m_nClient);
        }
        Page& fresh = m_vecPages[nPage];
        fresh = Page{};
        std::memcpy(fresh.m_szId, page.data(), page.size());
        fresh.m_nIdLength = page.size();
        m_vecIdHashes[nPage] = std::hash<std::string_view>{}(page);
        fresh.m_nClient = nClient;
        Take(nClient);
    } else {
        Unlink(nPage);
    }
    Append(nPage);
    Page& p = m_vecPages[nPage];
    p.m_nNewestSeq = nSeq;
    p.m_arrTaps[p.m_nNextTap] = Tap{nSeq, key};
    p.m_nNextTap = (p.m_nNextTap + 1) % kTapsPerPage;
    if (p.m_nTaps < kTapsPerPage)
        ++p.m_nTaps;
    return true;
}

void TapDedupe::Refused(std::string_view page, std::uint64_t nSeq) {
    std::size_t nPage = Find(page);
    if (nPage != SIZE_MAX && IsNext(nSeq, m_vecPages[nPage].m_nNewestSeq))
        m_vecPages[nPage].m_nNewestSeq = nSeq;
}

void TapDedupe::Clear() {
    std::vector<Page>().swap(m_vecPages);
    std::vector<std::size_t>().swap(m_vecIdHashes);
    m_nOldest = m_nNewest = SIZE_MAX;
    m_mapHeld.clear();
    m_arrHolders.fill(0);
}
