#include "server/tap_dedupe.h"

#include <cstring>

TapOutcome TapOutcome::Make(int nStatus, std::string_view reason) {
    TapOutcome outcome;
    outcome.nStatus = nStatus;
    std::size_t n = reason.size();
    if (n > kMaxTapReasonLength) {
        n = kMaxTapReasonLength;
        // Do not leave half a UTF-8 sequence: back up over continuation bytes to its lead.
        while (n > 0 && (static_cast<unsigned char>(reason[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(outcome.szReason, reason.data(), n);
    outcome.szReason[n] = '\0';
    return outcome;
}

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

TapDedupe::Page* TapDedupe::Find(std::string_view page) {
    for (Page& p : m_arrPages) {
        if (p.m_nIdLength != 0 && p.Id() == page)
            return &p;
    }
    return nullptr;
}

TapLookup TapDedupe::Lookup(std::string_view page, std::uint64_t nSeq) {
    TapLookup result;
    if (nSeq == 0 || !IsValidPageId(page))
        return result;
    Page* pPage = Find(page);
    if (pPage == nullptr || nSeq > pPage->m_nNewestSeq) {
        if (pPage != nullptr)
            pPage->m_nLastUse = ++m_nClock;
        result.verdict = TapVerdict::New;
        return result;
    }
    pPage->m_nLastUse = ++m_nClock;
    for (std::size_t i = 0; i < pPage->m_nTaps; ++i) {
        if (pPage->m_arrTaps[i].m_nSeq == nSeq) {
            result.verdict = TapVerdict::Seen;
            result.outcome = pPage->m_arrTaps[i].m_outcome;
            return result;
        }
    }
    result.verdict = TapVerdict::TooOld;
    return result;
}

bool TapDedupe::Remember(std::string_view page, std::uint64_t nSeq, const TapOutcome& outcome) {
    if (nSeq == 0 || !IsValidPageId(page))
        return false;
    Page* pPage = Find(page);
    if (pPage == nullptr) {
        // A free slot if there is one, else the page used longest ago.
        pPage = &m_arrPages[0];
        for (Page& p : m_arrPages) {
            if (p.m_nIdLength == 0) {
                pPage = &p;
                break;
            }
            if (p.m_nLastUse < pPage->m_nLastUse)
                pPage = &p;
        }
        *pPage = Page{};
        std::memcpy(pPage->m_szId, page.data(), page.size());
        pPage->m_nIdLength = page.size();
    } else if (nSeq <= pPage->m_nNewestSeq) {
        return false;
    }

    pPage->m_nLastUse = ++m_nClock;
    pPage->m_nNewestSeq = nSeq;
    pPage->m_arrTaps[pPage->m_nNextTap] = Tap{nSeq, outcome};
    pPage->m_nNextTap = (pPage->m_nNextTap + 1) % kTapsPerPage;
    if (pPage->m_nTaps < kTapsPerPage)
        ++pPage->m_nTaps;
    return true;
}

void TapDedupe::Clear() {
    m_arrPages.fill(Page{});
    m_nClock = 0;
}
