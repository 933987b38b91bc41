// Which of the computer's IPv4 addresses to show the user as the one to open on a phone.
// The server listens on every address; this only decides what is printed, and in what
// order the alternatives are offered. Nothing here asks the system: the platform's adapter
// list (server/net_adapters.h) is handed in, so every rule can be tried with made-up lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipv4.h"

struct NetAddress {
    std::uint32_t nAddress = 0; // host order
    int nPrefixLength = 0;      // 0..32, as the platform reports it
};

// One network adapter as the platform reports it.
struct NetAdapter {
    std::string strName;                  // as the system names it (UTF-8)
    std::vector<NetAddress> vecAddresses; // its IPv4 addresses, in the platform's order
    bool bUp = false;                     // up and able to carry traffic
    bool bLoopback = false;               // the loopback adapter
    bool bPointToPoint = false;           // a tunnel (VPN, PPP): no other device is on its link
    bool bHasGateway = false;             // a default gateway is configured on it
    bool bDefaultRoute = false;           // a default route (0.0.0.0/0) goes out through it
    std::uint32_t nRouteMetric = 0;       // bDefaultRoute: that route's metric; lower wins
};

struct AddressCandidate {
    std::uint32_t nAddress = 0; // host order
    std::string strAdapter;     // the adapter it is on; empty for the 127.0.0.1 fallback
};

struct AddressChoice {
    std::uint32_t nShown = 0;                    // the address to show; vecCandidates[0]
    std::vector<AddressCandidate> vecCandidates; // never empty; each address once
};

// Orders every address a phone might use to reach this computer, best first:
//  - adapters that are down are ignored;
//  - addresses a phone can never use (0.0.0.0/8, multicast, 240.0.0.0/4 and broadcast) are
//    left out; loopback (127.0.0.0/8, or any address of the loopback adapter) and link-local
//    (169.254.0.0/16) are left out while any other address exists;
//  - first the adapters that carry a default route, lowest metric first; then adapters with
//    a gateway; then those without (virtual switches of VirtualBox, Hyper-V and WSL, split
//    VPNs), which a phone on the home network cannot reach;
//  - point-to-point adapters come after all others, whatever their routes: a full-tunnel
//    VPN carries the default route with the lowest metric, but a phone on the home network
//    can only reach the computer's address on that network, so that one is shown and the
//    VPN address is offered last. A VPN that presents itself as an Ethernet adapter cannot
//    be told apart: its address is then shown, with the home address next in the list;
//  - ties keep the platform's order of adapters and of addresses within an adapter.
// With no other address, link-local addresses are offered, then 127.0.0.1; with none at all,
// 127.0.0.1 alone (the server answers on it, so the computer itself can still open the page).
AddressChoice ChooseAddresses(const std::vector<NetAdapter>& vecAdapters);
