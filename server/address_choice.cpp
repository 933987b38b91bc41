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
    if (a.bDefaultRoute)
        return 0;
    return a.bHasGateway ? 1 : 2;
}

} // namespace

AddressChoice ChooseAddresses(const std::vector<NetAdapter>& vecAdapters) {
    std::vector<Ranked> vecUsable;
    std::vector<Ranked> vecLinkLocal;
    for (std::size_t i = 0; i < vecAdapters.size(); ++i) {
        const NetAdapter& a = vecAdapters[i];
        if (!a.bUp)
            continue;
        for (std::size_t j = 0; j < a.vecAddresses.size(); ++j) {
            std::uint32_t nAddress = a.vecAddresses[j].nAddress;
            Ranked r{nAddress,
                     &a,
                     {a.bPointToPoint, RouteClass(a), a.bDefaultRoute ? a.nRouteMetric : 0, i, j}};
            switch (KindOf(nAddress, a.bLoopback)) {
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
            std::any_of(choice.vecCandidates.begin(), choice.vecCandidates.end(),
                        [&](const AddressCandidate& c) { return c.nAddress == r.nAddress; });
        if (!bListed)
            choice.vecCandidates.push_back({r.nAddress, r.pAdapter->strName});
    }
    if (vecUsable.empty())
        choice.vecCandidates.push_back({MakeIpv4(127, 0, 0, 1), ""});
    choice.nShown = choice.vecCandidates.front().nAddress;
    return choice;
}
