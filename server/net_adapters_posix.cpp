#include "server/net_adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <string_view>

#include "server/route_table.h"

namespace {

std::uint32_t HostOrder(const sockaddr* pAddr) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr.s_addr);
}

NetAdapter& AdapterNamed(std::vector<NetAdapter>& vec, std::string_view name) {
    for (NetAdapter& a : vec) {
        if (a.strName == name)
            return a;
    }
    vec.emplace_back();
    vec.back().strName.assign(name);
    return vec.back();
}

} // namespace

std::vector<NetAdapter> ListNetAdapters() {
    std::vector<NetAdapter> vec;
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0)
        return vec;
    for (const ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_name == nullptr)
            continue;
        // Alias labels ("eth0:1") are addresses of the adapter itself.
        std::string_view name = p->ifa_name;
        NetAdapter& a = AdapterNamed(vec, name.substr(0, name.find(':')));
        // Up but not running is an adapter without a link (cable out, switch with nothing
        // on it): nobody can reach it.
        a.bUp = (p->ifa_flags & IFF_UP) != 0 && (p->ifa_flags & IFF_RUNNING) != 0;
        a.bLoopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        a.bPointToPoint = (p->ifa_flags & IFF_POINTOPOINT) != 0;
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET)
            continue;
        NetAddress address;
        address.nAddress = HostOrder(p->ifa_addr);
        if (p->ifa_netmask != nullptr)
            address.nPrefixLength = std::popcount(HostOrder(p->ifa_netmask));
        a.vecAddresses.push_back(address);
    }
    freeifaddrs(pList);

    // Linux only; elsewhere no adapter is marked and the system's order decides.
    std::ifstream file("/proc/net/route");
    if (file) {
        std::ostringstream text;
        text << file.rdbuf();
        RouteTable table = ParseRouteTable(text.str());
        ApplyDefaultRoutes(table.vecDefaults, vec);
    }
    return vec;
}
