#include "server/address_choice.h"

#include <algorithm>
#include <tuple>

namespace {

enum class AddressKind {
    Usable,
    LinkLocal,
    Loopback,
    Never, // this network, multicast, reserved, broadcast
};

AddressKind KindOf(std::uint32_t nAddress, bool bLoopbackAdapter) {
    std::uint32_t nFirst = nAddress >> 24;
    if (nFirst == 127 || bLoopbackAdapter)
        return AddressKind::Loopback;
    if (nFirst == 0 || nFirst >= 224)
        return AddressKind::Never;
    if ((nAddress >> 16) == ((169u << 8) | 254u))
        return AddressKind::LinkLocal;
    return AddressKind::Usable;
}

struct Ranked {
    std::uint32_t nAddress;
    const NetAdapter* pAdapter;
    // Sort key: point-to-point last; default route, then gateway, then neither; metric;
    // then the platform's order.
    std::tuple<bool, int, std::uint32_t, std::size_t, std::size_t> key;
};

int RouteClass(const NetAdapter& a) {
    if (a.m_bDefaultRoute)
        return 0;
    return a.m_bHasGateway ? 1 : 2;
}

} // namespace

std::string FormatIpv4(std::uint32_t nAddress) {
    std::string str;
    for (int nShift = 24; nShift >= 0; nShift -= 8) {
        str += std::to_string((nAddress >> nShift) & 0xFF);
        if (nShift > 0)
            str += '.';
    }
    return str;
}

AddressChoice ChooseAddresses(const std::vector<NetAdapter>& vecAdapters) {
    std::vector<Ranked> vecUsable;
    std::vector<Ranked> vecLinkLocal;
    for (std::size_t i = 0; i < vecAdapters.size(); ++i) {
        const NetAdapter& a = vecAdapters[i];
        if (!a.m_bUp)
            continue;
        for (std::size_t j = 0; j < a.m_vecAddresses.size(); ++j) {
            std::uint32_t nAddress = a.m_vecAddresses[j].m_nAddress;
            Ranked r{
                nAddress,
                &a,
                {a.m_bPointToPoint, RouteClass(a), a.m_bDefaultRoute ? a.m_nRouteMetric : 0, i, j}};
            switch (KindOf(nAddress, a.m_bLoopback)) {
            case AddressKind::Usable:
                vecUsable.push_back(r);
                break;
            case AddressKind::LinkLocal:
                vecLinkLocal.push_back(r);
                break;
            case AddressKind::Loopback:
            case AddressKind::Never:
                break;
            }
        }
    }

    const std::vector<Ranked>& vecChosen = vecUsable.empty() ? vecLinkLocal : vecUsable;
    std::vector<Ranked> vecSorted = vecChosen;
    std::stable_sort(vecSorted.begin(), vecSorted.end(),
                     [](const Ranked& x, const Ranked& y) { return x.key < y.key; });

    AddressChoice choice;
    for (const Ranked& r : vecSorted) {
        bool bListed =
            std::any_of(choice.m_vecCandidates.begin(), choice.m_vecCandidates.end(),
                        [&](const AddressCandidate& c) { return c.m_nAddress == r.nAddress; });
        if (!bListed)
            choice.m_vecCandidates.push_back({r.nAddress, r.pAdapter->m_strName});
    }
    if (vecUsable.empty())
        choice.m_vecCandidates.push_back({MakeIpv4(127, 0, 0, 1), ""});
    choice.m_nShown = choice.m_vecCandidates.front().m_nAddress;
    return choice;
}
