#include "server/address_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An adapter as a platform would report it; up unless told otherwise.
struct AdapterFacts {
    std::string strName;
    std::vector<NetAddress> vecAddresses;
    bool bGateway = false;
    bool bDefaultRoute = false;
    std::uint32_t nMetric = 0;
    bool bPointToPoint = false;
    bool bUp = true;
    bool bLoopback = false;
};

NetAdapter Make(const AdapterFacts& s) {
    NetAdapter a;
    a.strName = s.strName;
    a.vecAddresses = s.vecAddresses;
    a.bUp = s.bUp;
    a.bLoopback = s.bLoopback;
    a.bPointToPoint = s.bPointToPoint;
    a.bHasGateway = s.bGateway;
    a.bDefaultRoute = s.bDefaultRoute;
    a.nRouteMetric = s.nMetric;
    return a;
}

NetAddress A(unsigned a, unsigned b, unsigned c, unsigned d, int nPrefix) {
    return {(a << 24) | (b << 16) | (c << 8) | d, nPrefix};
}

AdapterFacts Loopback() {
    AdapterFacts s{"Loopback Pseudo-Interface 1", {A(127, 0, 0, 1, 8)}};
    s.bLoopback = true;
    return s;
}
AdapterFacts HomeWifi(std::uint32_t nMetric = 35) {
    return {"Wi-Fi", {A(192, 168, 1, 20, 24)}, true, true, nMetric};
}
AdapterFacts Down(AdapterFacts s) {
    s.bUp = false;
    return s;
}

struct ChoiceCase {
    const char* szTitle;
    std::vector<AdapterFacts> vecAdapters;
    std::vector<std::string> vecExpected; // dotted addresses, the shown one first
};

TEST(AddressChoice, OrdersTheAddressesAPhoneMightUse) {
    const ChoiceCase kCases[] = {
        {"home Wi-Fi only", {Loopback(), HomeWifi()}, {"192.168.1.20"}},
        {"Ethernet and a VirtualBox host-only adapter listed first",
         {{"VirtualBox Host-Only Network", {A(192, 168, 56, 1, 24)}},
          {"Ethernet", {A(192, 168, 0, 10, 24)}, true, true, 25},
          Loopback()},
         {"192.168.0.10", "192.168.56.1"}},
        {"Hyper-V and WSL switches without gateway listed first",
         {{"vEthernet (WSL)", {A(172, 29, 160, 1, 20)}},
          {"vEthernet (Default Switch)", {A(172, 17, 0, 1, 20)}},
          HomeWifi(),
          Loopback()},
         {"192.168.1.20", "172.29.160.1", "172.17.0.1"}},
        {"split VPN without gateway",
         {{"Company VPN", {A(10, 8, 0, 6, 24)}}, HomeWifi()},
         {"192.168.1.20", "10.8.0.6"}},
        {"split VPN tunnel without gateway",
         {{"wg0", {A(10, 66, 0, 2, 32)}, false, false, 0, true}, HomeWifi()},
         {"192.168.1.20", "10.66.0.2"}},
        // The phone is on the home network and cannot reach the tunnel's address.
        {"full-tunnel VPN carrying the default route with a lower metric",
         {{"WireGuard", {A(10, 2, 0, 2, 32)}, true, true, 5, true}, HomeWifi(35)},
         {"192.168.1.20", "10.2.0.2"}},
        // A VPN that looks like Ethernet cannot be told from a home network adapter.
        {"full-tunnel VPN that looks like Ethernet",
         {HomeWifi(35), {"TAP-Windows Adapter V9", {A(10, 8, 0, 2, 24)}, true, true, 5}},
         {"10.8.0.2", "192.168.1.20"}},
        {"two default routes: lower metric first, whatever the order",
         {{"Wi-Fi", {A(192, 168, 1, 20, 24)}, true, true, 50},
          {"Ethernet", {A(192, 168, 1, 21, 24)}, true, true, 25}},
         {"192.168.1.21", "192.168.1.20"}},
        {"equal metrics keep the platform's order",
         {{"Ethernet 2", {A(192, 168, 1, 30, 24)}, true, true, 25},
          {"Ethernet", {A(192, 168, 1, 21, 24)}, true, true, 25}},
         {"192.168.1.30", "192.168.1.21"}},
        {"default route, then gateway, then neither",
         {{"Host-only", {A(192, 168, 56, 1, 24)}},
          {"Second LAN", {A(10, 0, 0, 5, 8)}, true, false, 1},
          {"Ethernet", {A(192, 168, 0, 10, 24)}, true, true, 400}},
         {"192.168.0.10", "10.0.0.5", "192.168.56.1"}},
        {"a metric without a default route does not count",
         {{"LAN A", {A(10, 0, 0, 5, 8)}, true, false, 99},
          {"LAN B", {A(10, 1, 0, 5, 16)}, true, false, 1}},
         {"10.0.0.5", "10.1.0.5"}},
        {"link-local only, with loopback",
         {Loopback(), {"Ethernet", {A(169, 254, 10, 20, 16)}}},
         {"169.254.10.20", "127.0.0.1"}},
        {"link-local left out while another address exists",
         {{"Ethernet", {A(169, 254, 3, 4, 16)}}, {"vEthernet (WSL)", {A(172, 29, 160, 1, 20)}}},
         {"172.29.160.1"}},
        {"no adapters at all", {}, {"127.0.0.1"}},
        {"loopback only", {Loopback()}, {"127.0.0.1"}},
        {"down adapter with a gateway is ignored",
         {Down({"Ethernet", {A(192, 168, 0, 10, 24)}, true, true, 5}),
          {"vEthernet (WSL)", {A(172, 29, 160, 1, 20)}},
          Loopback()},
         {"172.29.160.1"}},
        {"only a down adapter", {Down(HomeWifi()), Loopback()}, {"127.0.0.1"}},
        {"down link-local and loopback",
         {Down({"Ethernet", {A(169, 254, 1, 1, 16)}})},
         {"127.0.0.1"}},
        {"several addresses on one adapter keep their order",
         {{"Ethernet",
           {A(192, 168, 1, 20, 24), A(169, 254, 7, 7, 16), A(192, 168, 1, 21, 24),
            A(10, 0, 0, 5, 8)},
           true,
           true,
           10}},
         {"192.168.1.20", "192.168.1.21", "10.0.0.5"}},
        {"addresses no phone can use",
         {{"Odd",
           {A(0, 0, 0, 0, 0), A(0, 1, 2, 3, 8), A(224, 0, 0, 1, 4), A(240, 0, 0, 1, 4),
            A(255, 255, 255, 255, 32)},
           true,
           true,
           1}},
         {"127.0.0.1"}},
        {"loopback addresses on other adapters are left out",
         {{"Ethernet", {A(127, 0, 1, 1, 8), A(192, 168, 0, 10, 24)}, true, true, 1}},
         {"192.168.0.10"}},
        {"the same address on two adapters is listed once",
         {{"Bridge", {A(192, 168, 0, 10, 24)}},
          {"Ethernet", {A(192, 168, 0, 10, 24)}, true, true, 1}},
         {"192.168.0.10"}},
        {"tunnels among themselves by their routes",
         {{"tun0", {A(10, 1, 0, 2, 32)}, false, false, 0, true},
          {"tun1", {A(10, 9, 0, 2, 32)}, true, true, 0, true},
          {"vEthernet (WSL)", {A(172, 29, 160, 1, 20)}}},
         {"172.29.160.1", "10.9.0.2", "10.1.0.2"}},
        {"PPP link only",
         {{"ppp0", {A(100, 64, 3, 9, 32)}, true, true, 0, true}, Loopback()},
         {"100.64.3.9"}},
    };
    for (const ChoiceCase& c : kCases) {
        std::vector<NetAdapter> vecAdapters;
        for (const AdapterFacts& s : c.vecAdapters)
            vecAdapters.push_back(Make(s));
        AddressChoice choice = ChooseAddresses(vecAdapters);
        std::vector<std::string> vecGot;
        for (const AddressCandidate& a : choice.vecCandidates)
            vecGot.push_back(FormatIpv4(a.nAddress));
        EXPECT_EQ(vecGot, c.vecExpected) << c.szTitle;
        ASSERT_FALSE(choice.vecCandidates.empty()) << c.szTitle;
        EXPECT_EQ(FormatIpv4(choice.nShown), c.vecExpected.front()) << c.szTitle;
    }
}

TEST(AddressChoice, NamesTheAdapterOfEachAddress) {
    std::vector<NetAdapter> vecAdapters = {
        Make({"vEthernet (WSL)", {A(172, 29, 160, 1, 20)}}),
        Make(HomeWifi()),
    };
    AddressChoice choice = ChooseAddresses(vecAdapters);
    ASSERT_EQ(choice.vecCandidates.size(), 2u);
    EXPECT_EQ(choice.vecCandidates[0].strAdapter, "Wi-Fi");
    EXPECT_EQ(choice.vecCandidates[1].strAdapter, "vEthernet (WSL)");

    AddressChoice none = ChooseAddresses({});
    ASSERT_EQ(none.vecCandidates.size(), 1u);
    EXPECT_EQ(none.nShown, 0x7F000001u);
    EXPECT_EQ(none.vecCandidates[0].strAdapter, "");
}

TEST(AddressChoice, FormatsAndMakesAddressesInHostOrder) {
    const struct {
        std::uint32_t nAddress;
        const char* szText;
    } kCases[] = {
        {0x00000000u, "0.0.0.0"},  {0xFFFFFFFFu, "255.255.255.255"}, {0xC0A80114u, "192.168.1.20"},
        {0x0A000001u, "10.0.0.1"}, {0x7F000001u, "127.0.0.1"},       {0x01020304u, "1.2.3.4"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(FormatIpv4(c.nAddress), c.szText) << c.szText;
    EXPECT_EQ(MakeIpv4(192, 168, 1, 20), 0xC0A80114u);
    EXPECT_EQ(MakeIpv4(1, 2, 3, 4), 0x01020304u);
    EXPECT_EQ(MakeIpv4(255, 0, 0, 255), 0xFF0000FFu);
}

} // namespace
