// The computer's network adapters as the system reports them, for ChooseAddresses. One
// implementation per platform: net_adapters_posix.cpp (getifaddrs and /proc/net/route) and
// net_adapters_win32.cpp (GetAdaptersAddresses and the IPv4 route table; link iphlpapi).
#pragma once

#include <vector>

#include "server/address_choice.h"

// Every adapter with its IPv4 addresses, state and default routes, in the system's order.
// Returns an empty list when the system cannot be asked. Only reads the system's tables:
// nothing is sent on the network.
std::vector<NetAdapter> ListNetAdapters();
