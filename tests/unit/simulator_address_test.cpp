// The simulator's address as both programs take it (--simulator HOST:PORT), and the TCP
// endpoint texts it is made of: what is taken, what is refused, and what the user is told.
#include "app/simulator_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/client/protocol_transport.h"
#include "tests/support/event_pump.h"

namespace {

TEST(SimulatorAddress, TakesHostColonPortAndRefusesEverythingElse) {
    struct Case {
        const char* szText;
        bool bOk;
        const char* szHost;
        std::uint16_t nPort;
    };
    const Case kCases[] = {
        {"192.168.1.20:500", true, "192.168.1.20", 500},
        {"sim-pc:500", true, "sim-pc", 500},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"127.0.0.1:00500", true, "127.0.0.1", 500},
        {"127.0.0.1", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {":500", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:123456", false, "", 0},
        {"127.0.0.1:+500", false, "", 0},
        {"127.0.0.1: 500", false, "", 0},
        {"127.0.0.1:500x", false, "", 0},
        {"::1:500", false, "", 0},
        {"[::1]:500", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : kCases) {
        SimulatorAddress a = ParseSimulatorAddress(c.szText);
        EXPECT_EQ(a.outcome == SimulatorAddressOutcome::Ok, c.bOk) << c.szText;
        if (c.bOk) {
            EXPECT_EQ(a.strHost, c.szHost) << c.szText;
            EXPECT_EQ(a.nPort, c.nPort) << c.szText;
        }
    }
    EXPECT_EQ(SimulatorAddressError("sim-pc"),
              "'sim-pc' is not HOST:PORT (for example 192.168.1.20:500, the port from 1 to "
              "65535)");
}

TEST(SimulatorAddress, PortAndAddressTexts) {
    struct PortCase {
        const char* szText;
        bool bOk;
        std::uint16_t nPort;
    };
    const PortCase kPorts[] = {
        {"0", true, 0},      {"8001", true, 8001}, {"65535", true, 65535}, {"65536", false, 0},
        {"99999", false, 0}, {"", false, 0},       {"-1", false, 0},       {"12a", false, 0},
        {" 80", false, 0},   {"000080", false, 0},
    };
    for (const PortCase& c : kPorts) {
        std::uint16_t nPort = 4242;
        EXPECT_EQ(ParsePortText(c.szText, &nPort), c.bOk) << c.szText;
        EXPECT_EQ(nPort, c.bOk ? c.nPort : 4242) << c.szText;
    }
    struct AddressCase {
        const char* szText;
        bool bOk;
        std::uint32_t nAddress;
    };
    const AddressCase kAddresses[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"192.168.1.20", true, 0xC0A80114},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"256.1.1.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"sim-pc", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"", false, 0},
    };
    for (const AddressCase& c : kAddresses) {
        std::uint32_t nAddress = 42;
        EXPECT_EQ(ParseIPv4Text(c.szText, &nAddress), c.bOk) << c.szText;
        EXPECT_EQ(nAddress, c.bOk ? c.nAddress : 42u) << c.szText;
    }
    // A text with a NUL inside is not the address before it.
    std::uint32_t nAddress = 42;
    EXPECT_FALSE(ParseIPv4Text(std::string("127.0.0.1\0x", 11), &nAddress));
}

TEST(SimulatorAddress, AnAddressIsTakenAsItIsAndLocalhostIsLookedUp) {
    ASSERT_TRUE(StartEventPump()); // WinSock, on Windows
    std::uint32_t nAddress = 0;
    std::string strError;
    EXPECT_TRUE(ResolveSimulatorHost("192.168.1.20", &nAddress, &strError)) << strError;
    EXPECT_EQ(nAddress, 0xC0A80114u);
    // The resolver's own name for this computer: looked up without the network.
    nAddress = 0;
    EXPECT_TRUE(ResolveSimulatorHost("localhost", &nAddress, &strError)) << strError;
    EXPECT_EQ(nAddress >> 24, 127u);
}

} // namespace
