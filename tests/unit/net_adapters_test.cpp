#include "server/net_adapters.h"
#include "server/route_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// /proc/net/route as the kernel writes it: tab-separated, padded with spaces at the end.
const char kHeader[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\t"
                       "Window\tIRTT                                                       \n";

std::string Line(const char* szIface, const char* szDest, const char* szGateway,
                 const char* szFlags, const char* szMetric, const char* szMask) {
    return std::string(szIface) + "\t" + szDest + "\t" + szGateway + "\t" + szFlags + "\t0\t0\t" +
           szMetric + "\t" + szMask + "\t0\t0\t0" + std::string(79, ' ') + "\n";
}

struct Expected {
    std::string strInterface;
    bool bGateway;
    std::uint32_t nMetric;
};

void ExpectRoutes(const RouteTable& table, const std::vector<Expected>& vecExpected,
                  const char* szTitle) {
    ASSERT_EQ(table.vecDefaults.size(), vecExpected.size()) << szTitle;
    for (std::size_t i = 0; i < vecExpected.size(); ++i) {
        EXPECT_EQ(table.vecDefaults[i].strInterface, vecExpected[i].strInterface)
            << szTitle << " #" << i;
        EXPECT_EQ(table.vecDefaults[i].bGateway, vecExpected[i].bGateway) << szTitle << " #" << i;
        EXPECT_EQ(table.vecDefaults[i].nMetric, vecExpected[i].nMetric) << szTitle << " #" << i;
    }
}

TEST(NetAdapterRoutes, ReadsTheDefaultRoutesOfTheKernelTable) {
    const struct {
        const char* szTitle;
        std::string strText;
        std::vector<Expected> vecExpected;
    } kCases[] = {
        {"one default through a gateway",
         kHeader + Line("eth0", "00000000", "010200C0", "0003", "0", "00000000") +
             Line("eth0", "000200C0", "00000000", "0001", "0", "00FFFFFF"),
         {{"eth0", true, 0}}},
        {"Wi-Fi and Ethernet with metrics",
         kHeader + Line("wlp2s0", "00000000", "0101A8C0", "0003", "600", "00000000") +
             Line("enp3s0", "00000000", "0100A8C0", "0003", "100", "00000000") +
             Line("docker0", "000011AC", "00000000", "0001", "0", "0000FFFF"),
         {{"wlp2s0", true, 600}, {"enp3s0", true, 100}}},
        {"device route without a gateway (a tunnel)",
         kHeader + Line("wg0", "00000000", "00000000", "0001", "50", "00000000"),
         {{"wg0", false, 50}}},
        {"gateway flag without a gateway address",
         kHeader + Line("ppp0", "00000000", "00000000", "0003", "0", "00000000"),
         {{"ppp0", false, 0}}},
        {"routes that are not up are left out",
         kHeader + Line("eth1", "00000000", "0100A8C0", "0002", "5", "00000000") +
             Line("eth0", "00000000", "0100A8C0", "0003", "7", "00000000"),
         {{"eth0", true, 7}}},
        {"host and half-default routes are not default routes",
         kHeader + Line("tun0", "00000000", "0100080A", "0003", "0", "00000080") +
             Line("tun0", "00000080", "0100080A", "0003", "0", "00000080") +
             Line("eth0", "08080808", "0100A8C0", "0007", "0", "FFFFFFFF"),
         {}},
        {"header only", kHeader, {}},
        {"no final line end",
         std::string(kHeader) + "eth0\t00000000\t0100A8C0\t0003\t0\t0\t42\t00000000\t0\t0\t0",
         {{"eth0", true, 42}}},
        {"columns in another order, spaces and CR LF",
         "Metric Mask Flags Gateway Destination Iface\r\n"
         "9 00000000 0003 0100A8C0 00000000 br0\r\n",
         {{"br0", true, 9}}},
    };
    for (const auto& c : kCases) {
        RouteTable table = ParseRouteTable(c.strText);
        EXPECT_EQ(table.outcome, RouteTableOutcome::Ok) << c.szTitle;
        EXPECT_EQ(table.nBadLines, 0) << c.szTitle;
        ExpectRoutes(table, c.vecExpected, c.szTitle);
    }
}

TEST(NetAdapterRoutes, UnreadableLinesAreCountedAndSkipped) {
    std::string strText =
        kHeader + Line("eth0", "00000000", "0100A8C0", "0003", "1", "00000000") +
        "eth1\t00000000\n" +                                            // short
        Line("eth2", "0000000G", "0100A8C0", "0003", "1", "00000000") + // hex
        Line("eth3", "00000000", "0100A8C0", "0003", "-1", "00000000") +
        Line("eth4", "00000000", "0100A8C0", "0003", "0x10", "00000000") +
        Line("eth5", "00000000", "0100A8C0", "0003", "1", "100000000") + // 33 bits
        "\n   \n" + // blank lines are not lines
        Line("eth6", "00000000", "0100A8C0", "0003", "2", "00000000");
    RouteTable table = ParseRouteTable(strText);
    EXPECT_EQ(table.outcome, RouteTableOutcome::Ok);
    EXPECT_EQ(table.nBadLines, 5);
    ExpectRoutes(table, {{"eth0", true, 1}, {"eth6", true, 2}}, "mixed");
}

TEST(NetAdapterRoutes, AMissingHeaderIsRefused) {
    const struct {
        const char* szTitle;
        std::string strText;
    } kCases[] = {
        {"empty", ""},
        {"blank lines", "\n\n  \n"},
        {"routes without header", Line("eth0", "00000000", "0100A8C0", "0003", "0", "00000000")},
        {"no Metric column", "Iface\tDestination\tGateway\tFlags\tMask\n"},
        {"names are case-sensitive", "iface\tdestination\tgateway\tflags\tmetric\tmask\n"},
    };
    for (const auto& c : kCases) {
        RouteTable table = ParseRouteTable(c.strText);
        EXPECT_EQ(table.outcome, RouteTableOutcome::BadHeader) << c.szTitle;
        EXPECT_TRUE(table.vecDefaults.empty()) << c.szTitle;
    }
}

TEST(NetAdapterRoutes, MarkTheAdaptersTheyLeaveThrough) {
    std::vector<NetAdapter> vecAdapters(4);
    vecAdapters[0].strName = "lo";
    vecAdapters[1].strName = "eth0";
    vecAdapters[2].strName = "wg0";
    vecAdapters[3].strName = "eth0:1"; // an alias label of eth0
    vecAdapters[3].bHasGateway = true; // kept even if no route says so
    std::vector<DefaultRoute> vecRoutes = {
        {"eth0", false, 300}, {"eth0", true, 100}, {"eth0", false, 200},
        {"wg0", false, 5},    {"gone0", true, 1},
    };
    ApplyDefaultRoutes(vecRoutes, vecAdapters);

    EXPECT_FALSE(vecAdapters[0].bDefaultRoute);
    EXPECT_FALSE(vecAdapters[0].bHasGateway);
    EXPECT_TRUE(vecAdapters[1].bDefaultRoute);
    EXPECT_TRUE(vecAdapters[1].bHasGateway);
    EXPECT_EQ(vecAdapters[1].nRouteMetric, 100u);
    EXPECT_TRUE(vecAdapters[2].bDefaultRoute);
    EXPECT_FALSE(vecAdapters[2].bHasGateway);
    EXPECT_EQ(vecAdapters[2].nRouteMetric, 5u);
    EXPECT_TRUE(vecAdapters[3].bDefaultRoute);
    EXPECT_TRUE(vecAdapters[3].bHasGateway);
    EXPECT_EQ(vecAdapters[3].nRouteMetric, 100u);
}

// The real tables of this computer: only read, nothing is sent.
TEST(NetAdapterList, FindsTheLoopbackAdapterOfThisComputer) {
    std::vector<NetAdapter> vecAdapters = ListNetAdapters();
    ASSERT_FALSE(vecAdapters.empty());
    auto it = std::find_if(vecAdapters.begin(), vecAdapters.end(), [](const NetAdapter& a) {
        return a.bLoopback &&
               std::any_of(a.vecAddresses.begin(), a.vecAddresses.end(),
                           [](const NetAddress& n) { return n.nAddress == 0x7F000001u; });
    });
    ASSERT_NE(it, vecAdapters.end());
    EXPECT_TRUE(it->bUp);
    EXPECT_FALSE(it->bDefaultRoute);
    for (const NetAddress& n : it->vecAddresses) {
        if (n.nAddress == 0x7F000001u) {
            EXPECT_EQ(n.nPrefixLength, 8);
        }
    }
    // Each adapter is listed once.
    for (std::size_t i = 0; i < vecAdapters.size(); ++i) {
        for (std::size_t j = i + 1; j < vecAdapters.size(); ++j)
            EXPECT_NE(vecAdapters[i].strName, vecAdapters[j].strName);
    }
}

TEST(NetAdapterList, TheChoiceOverThisComputerGivesAnAddress) {
    std::vector<NetAdapter> vecAdapters = ListNetAdapters();
    AddressChoice choice = ChooseAddresses(vecAdapters);
    ASSERT_FALSE(choice.vecCandidates.empty());
    EXPECT_EQ(choice.nShown, choice.vecCandidates.front().nAddress);
    EXPECT_NE(choice.nShown, 0u);
    // Every candidate other than the 127.0.0.1 fallback is an address of an adapter that is up.
    for (const AddressCandidate& c : choice.vecCandidates) {
        if (c.strAdapter.empty()) {
            EXPECT_EQ(c.nAddress, 0x7F000001u);
            continue;
        }
        bool bFound = std::any_of(vecAdapters.begin(), vecAdapters.end(), [&](const NetAdapter& a) {
            return a.bUp && a.strName == c.strAdapter &&
                   std::any_of(a.vecAddresses.begin(), a.vecAddresses.end(),
                               [&](const NetAddress& n) { return n.nAddress == c.nAddress; });
        });
        EXPECT_TRUE(bFound) << FormatIpv4(c.nAddress) << " on " << c.strAdapter;
    }
}

} // namespace
