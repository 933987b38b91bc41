// The default routes in the kernel's route table as Linux lists it in /proc/net/route, and
// how they mark the adapters. Only text is read here; net_adapters_posix.cpp reads the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/address_choice.h"

struct DefaultRoute {
    std::string strInterface; // e.g. "eth0"
    bool bGateway = false;    // through a gateway (not just "out of this device")
    std::uint32_t nMetric = 0;
};

enum class RouteTableOutcome {
    Ok,        // the header was understood; vecDefaults holds every default route found
    BadHeader, // no header line naming Iface, Destination, Gateway, Flags, Metric and Mask
};

struct RouteTable {
    RouteTableOutcome outcome = RouteTableOutcome::BadHeader;
    std::vector<DefaultRoute> vecDefaults; // routes to 0.0.0.0/0 that are up, in file order
    int nBadLines = 0;                     // lines after the header that could not be read
};

// Reads the text of /proc/net/route: a header line naming the columns, then one route a
// line, fields separated by tabs or spaces, addresses and flags in hexadecimal, the metric
// in decimal. Columns are found by their names, so their order does not matter.
RouteTable ParseRouteTable(std::string_view text);

// Marks every adapter named by a default route: bDefaultRoute set, nRouteMetric the
// lowest metric of its default routes, bHasGateway set when one goes through a gateway.
// An alias label such as "eth0:1" counts for "eth0". Routes of unknown adapters are ignored.
void ApplyDefaultRoutes(const std::vector<DefaultRoute>& vecRoutes,
                        std::vector<NetAdapter>& vecAdapters);
