#include "server/net_adapters.h"

// winsock2.h must come before iphlpapi.h, which needs its types.
#include <winsock2.h>

#include <iphlpapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// GetAdaptersAddresses asks for the buffer size it needs; the table can grow between two
// calls, so a few attempts are allowed.
constexpr ULONG kFirstAdapterBufferSize = 16 * 1024;
constexpr int kBufferAttempts = 4;
// Any public address will do: GetBestInterface only looks it up in the route table, it
// sends nothing. 8.8.8.8 reads the same in either byte order.
constexpr IPAddr kPublicAddress = 0x08080808;

std::string Utf8FromWide(const wchar_t* szWide) {
    if (szWide == nullptr || *szWide == L'\0')
        return {};
    int nBytes = WideCharToMultiByte(CP_UTF8, 0, szWide, -1, nullptr, 0, nullptr, nullptr);
    if (nBytes <= 1)
        return {};
    std::string str(static_cast<std::size_t>(nBytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, szWide, -1, str.data(), nBytes, nullptr, nullptr);
    str.resize(static_cast<std::size_t>(nBytes - 1));
    return str;
}

std::uint32_t HostOrder(const SOCKADDR* pAddr) {
    const auto* pBytes = reinterpret_cast<const unsigned char*>(
        &reinterpret_cast<const sockaddr_in*>(pAddr)->sin_addr);
    return std::uint32_t{pBytes[0]} << 24 | std::uint32_t{pBytes[1]} << 16 |
           std::uint32_t{pBytes[2]} << 8 | std::uint32_t{pBytes[3]};
}

bool IsIpv4(const SOCKET_ADDRESS& address) {
    return address.lpSockaddr != nullptr && address.lpSockaddr->sa_family == AF_INET;
}

// PPP links and tunnels (Wintun, which WireGuard uses, reports itself as a proprietary
// virtual adapter) have nobody else on their link.
bool IsPointToPoint(IFTYPE nType) {
    return nType == IF_TYPE_PPP || nType == IF_TYPE_TUNNEL || nType == IF_TYPE_PROP_VIRTUAL;
}

struct RouteMetric {
    DWORD nIfIndex;
    DWORD nMetric;
};

// The default routes of the IPv4 route table: interface and metric of each.
std::vector<RouteMetric> DefaultRouteMetrics() {
    std::vector<RouteMetric> vec;
    std::vector<unsigned char> vecBuffer(sizeof(MIB_IPFORWARDTABLE));
    for (int nAttempt = 0; nAttempt < kBufferAttempts; ++nAttempt) {
        ULONG nSize = static_cast<ULONG>(vecBuffer.size());
        auto* pTable = reinterpret_cast<MIB_IPFORWARDTABLE*>(vecBuffer.data());
        DWORD nResult = GetIpForwardTable(pTable, &nSize, FALSE);
        if (nResult == ERROR_INSUFFICIENT_BUFFER) {
            vecBuffer.resize(nSize);
            continue;
        }
        if (nResult != NO_ERROR)
            return vec;
        for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
            const MIB_IPFORWARDROW& row = pTable->table[i];
            if (row.dwForwardDest == 0 && row.dwForwardMask == 0)
                vec.push_back({row.dwForwardIfIndex, row.dwForwardMetric1});
        }
        return vec;
    }
    return vec;
}

} // namespace

std::vector<NetAdapter> ListNetAdapters() {
    std::vector<NetAdapter> vecAdapters;
    const ULONG nFlags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_ANYCAST |
                         GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<unsigned char> vecBuffer(kFirstAdapterBufferSize);
    IP_ADAPTER_ADDRESSES* pFirst = nullptr;
    for (int nAttempt = 0; nAttempt < kBufferAttempts; ++nAttempt) {
        ULONG nSize = static_cast<ULONG>(vecBuffer.size());
        auto* pList = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(vecBuffer.data());
        ULONG nResult = GetAdaptersAddresses(AF_INET, nFlags, nullptr, pList, &nSize);
        if (nResult == ERROR_BUFFER_OVERFLOW) {
            vecBuffer.resize(nSize);
            continue;
        }
        if (nResult == NO_ERROR)
            pFirst = pList;
        break;
    }
    if (pFirst == nullptr)
        return vecAdapters;

    DWORD nBestIndex = 0;
    bool bHaveBest = GetBestInterface(kPublicAddress, &nBestIndex) == NO_ERROR;
    std::vector<RouteMetric> vecDefaults = DefaultRouteMetrics();

    for (const IP_ADAPTER_ADDRESSES* p = pFirst; p != nullptr; p = p->Next) {
        NetAdapter a;
        a.strName = Utf8FromWide(p->FriendlyName);
        a.bUp = p->OperStatus == IfOperStatusUp;
        a.bLoopback = p->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        a.bPointToPoint = IsPointToPoint(p->IfType);
        for (const IP_ADAPTER_UNICAST_ADDRESS* pAddr = p->FirstUnicastAddress; pAddr != nullptr;
             pAddr = pAddr->Next) {
            if (IsIpv4(pAddr->Address))
                a.vecAddresses.push_back({HostOrder(pAddr->Address.lpSockaddr),
                                          static_cast<int>(pAddr->OnLinkPrefixLength)});
        }
        for (const IP_ADAPTER_GATEWAY_ADDRESS* pGateway = p->FirstGatewayAddress;
             pGateway != nullptr; pGateway = pGateway->Next) {
            if (IsIpv4(pGateway->Address) && HostOrder(pGateway->Address.lpSockaddr) != 0)
                a.bHasGateway = true;
        }
        for (const RouteMetric& route : vecDefaults) {
            if (route.nIfIndex != p->IfIndex)
                continue;
            if (!a.bDefaultRoute || route.nMetric < a.nRouteMetric)
                a.nRouteMetric = route.nMetric;
            a.bDefaultRoute = true;
        }
        // The interface Windows itself would use towards the internet ranks first among the
        // default routes, whatever the metrics in the table say.
        if (bHaveBest && p->IfIndex == nBestIndex) {
            a.bDefaultRoute = true;
            a.nRouteMetric = 0;
        }
        vecAdapters.push_back(std::move(a));
    }
    return vecAdapters;
}
