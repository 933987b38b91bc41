#include "server/route_table.h"

#include <algorithm>
#include <charconv>

namespace {

// Route flags of the kernel's table.
constexpr std::uint32_t kRouteUp = 0x0001;
constexpr std::uint32_t kRouteGateway = 0x0002;

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> vec;
    std::size_t n = 0;
    while (n < line.size()) {
        while (n < line.size() && (line[n] == ' ' || line[n] == '\t' || line[n] == '\r'))
            ++n;
        std::size_t nStart = n;
        while (n < line.size() && line[n] != ' ' && line[n] != '\t' && line[n] != '\r')
            ++n;
        if (n > nStart)
            vec.push_back(line.substr(nStart, n - nStart));
    }
    return vec;
}

bool ParseNumber(std::string_view text, int nBase, std::uint32_t& nOut) {
    if (text.empty())
        return false;
    auto [pEnd, ec] = std::from_chars(text.data(), text.data() + text.size(), nOut, nBase);
    return ec == std::errc() && pEnd == text.data() + text.size();
}

std::string_view BaseName(std::string_view name) {
    return name.substr(0, name.find(':'));
}

} // namespace

RouteTable ParseRouteTable(std::string_view text) {
    RouteTable table;
    enum Column {
        Iface,
        Destination,
        Gateway,
        Flags,
        Metric,
        Mask,
        ColumnCount
    };
    constexpr std::string_view kNames[ColumnCount] = {"Iface", "Destination", "Gateway",
                                                      "Flags", "Metric",      "Mask"};
    std::size_t arrAt[ColumnCount] = {};
    bool bHeader = false;
    std::size_t nNeeded = 0;

    while (!text.empty()) {
        std::size_t nEnd = text.find('\n');
        std::string_view line = text.substr(0, nEnd);
        text.remove_prefix(nEnd == std::string_view::npos ? text.size() : nEnd + 1);
        std::vector<std::string_view> vecFields = Fields(line);
        if (vecFields.empty())
            continue;

        if (!bHeader) {
            for (int c = 0; c < ColumnCount; ++c) {
                auto it = std::find(vecFields.begin(), vecFields.end(), kNames[c]);
                if (it == vecFields.end())
                    return table;
                arrAt[c] = static_cast<std::size_t>(it - vecFields.begin());
                nNeeded = std::max(nNeeded, arrAt[c] + 1);
            }
            bHeader = true;
            table.outcome = RouteTableOutcome::Ok;
            continue;
        }

        std::uint32_t nDestination = 0, nGateway = 0, nFlags = 0, nMetric = 0, nMask = 0;
        if (vecFields.size() < nNeeded ||
            !ParseNumber(vecFields[arrAt[Destination]], 16, nDestination) ||
            !ParseNumber(vecFields[arrAt[Gateway]], 16, nGateway) ||
            !ParseNumber(vecFields[arrAt[Flags]], 16, nFlags) ||
            !ParseNumber(vecFields[arrAt[Metric]], 10, nMetric) ||
            !ParseNumber(vecFields[arrAt[Mask]], 16, nMask)) {
            ++table.nBadLines;
            continue;
        }
        if (nDestination != 0 || nMask != 0 || (nFlags & kRouteUp) == 0)
            continue;
        DefaultRoute route;
        route.strInterface.assign(vecFields[arrAt[Iface]]);
        route.bGateway = (nFlags & kRouteGateway) != 0 && nGateway != 0;
        route.nMetric = nMetric;
        table.vecDefaults.push_back(std::move(route));
    }
    return table;
}

void ApplyDefaultRoutes(const std::vector<DefaultRoute>& vecRoutes,
                        std::vector<NetAdapter>& vecAdapters) {
    for (const DefaultRoute& route : vecRoutes) {
        for (NetAdapter& a : vecAdapters) {
            if (BaseName(a.strName) != BaseName(route.strInterface))
                continue;
            if (!a.bDefaultRoute || route.nMetric < a.nRouteMetric)
                a.nRouteMetric = route.nMetric;
            a.bDefaultRoute = true;
            a.bHasGateway = a.bHasGateway || route.bGateway;
        }
    }
}
