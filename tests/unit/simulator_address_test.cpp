// The simulator's address as both programs take it (--simulator HOST:PORT), and the texts of
// a TCP endpoint it is made of: what is taken, what is refused, and what the user is told.
// Nothing here looks a name up (tests/loopback_only does, in a namespace of its own).
#include "app/simulator_address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ipv4.h"
#include "sim/client/protocol_transport.h"

namespace {

using enum SimulatorAddressOutcome;

TEST(SimulatorAddress, TakesHostColonPortAndRefusesEverythingElse) {
    struct Case {
        const char* szText;
        SimulatorAddressOutcome outcome;
        const char* szHost;
        std::uint16_t nPort;
    };
    const Case kCases[] = {
        {"192.168.1.20:500", Ok, "192.168.1.20", 500},
        {"sim-pc:500", Ok, "sim-pc", 500},
        {"127.0.0.1:1", Ok, "127.0.0.1", 1},
        {"127.0.0.1:65535", Ok, "127.0.0.1", 65535},
        {"127.0.0.1:00500", Ok, "127.0.0.1", 500},
        {"127.0.0.1", NotHostPort, "", 0},
        {"127.0.0.1:", NotHostPort, "", 0},
        {":500", NotHostPort, "", 0},
        {"127.0.0.1:0", NotHostPort, "", 0},
        {"127.0.0.1:65536", NotHostPort, "", 0},
        {"127.0.0.1:123456", NotHostPort, "", 0},
        {"127.0.0.1:+500", NotHostPort, "", 0},
        {"127.0.0.1: 500", NotHostPort, "", 0},
        {"127.0.0.1:500x", NotHostPort, "", 0},
        {"::1:500", NotHostPort, "", 0},
        {"[::1]:500", NotHostPort, "", 0},
        {"", NotHostPort, "", 0},
    };
    for (const Case& c : kCases) {
        SimulatorAddress a = ParseSimulatorAddress(c.szText);
        EXPECT_EQ(a.outcome, c.outcome) << c.szText;
        if (c.outcome == Ok) {
            EXPECT_EQ(a.strHost, c.szHost) << c.szText;
            EXPECT_EQ(a.nPort, c.nPort) << c.szText;
        }
    }
    SimulatorAddress bad = ParseSimulatorAddress("sim-pc");
    EXPECT_EQ(SimulatorAddressError(bad, "sim-pc"),
              "'sim-pc' is not HOST:PORT (for example 192.168.1.20:500, the port from 1 to "
              "65535)");
}

// An address is four decimal numbers; any other host that ends in a number is none of the
// forms the system's resolver would make an address of by itself, and is refused; the rest
// is a computer's name.
TEST(SimulatorAddress, AnAddressIsFourDecimalNumbersAndAnyOtherHostAName) {
    const struct {
        const char* szHost;
        SimulatorAddressOutcome outcome;
        bool bAddress;
        std::uint32_t nAddress;
    } kCases[] = {
        {"192.168.1.20", Ok, true, 0xC0A80114},
        {"0.0.0.0", Ok, true, 0},
        {"255.255.255.255", Ok, true, 0xFFFFFFFF},
        {"sim-pc", Ok, false, 0},
        {"SIM-PC.home.arpa", Ok, false, 0},
        {"sim_pc.", Ok, false, 0},
        {"1e100", Ok, false, 0},
        {"pc2.example", Ok, false, 0},
        {"127.1", NotAnAddress, false, 0},
        {"10.1.2", NotAnAddress, false, 0},
        {"2130706433", NotAnAddress, false, 0},
        {"0x7f000001", NotAnAddress, false, 0},
        {"0x7F.0.0.1", NotAnAddress, false, 0},
        {"127.0.0.0x1", NotAnAddress, false, 0},
        {"0177.0.0.1", NotAnAddress, false, 0},
        {"192.168.001.020", NotAnAddress, false, 0},
        {"1.2.3.256", NotAnAddress, false, 0},
        {"1.2.3.4.5", NotAnAddress, false, 0},
        {"1.2.3.4.", NotAnAddress, false, 0},
        {"0x", NotAnAddress, false, 0},
        {"sim.0x1f", NotAnAddress, false, 0},
        {"sim pc", NotAName, false, 0},
        {"sim\x1B[2J", NotAName, false, 0},
        {"sim..pc", NotAName, false, 0},
        {".sim", NotAName, false, 0},
        {"sim\xC3\xA9", NotAName, false, 0},
        {"sim/pc", NotAName, false, 0},
    };
    for (const auto& c : kCases) {
        SimulatorAddress a = ParseSimulatorAddress(std::string(c.szHost) + ":500");
        EXPECT_EQ(a.outcome, c.outcome) << c.szHost;
        EXPECT_EQ(a.bAddress, c.bAddress) << c.szHost;
        if (c.bAddress) {
            EXPECT_EQ(a.nAddress, c.nAddress) << c.szHost;
        }
    }
    // A name's parts are 1 to 63 characters, the whole at most 253.
    const std::string k63(63, 'a');
    EXPECT_EQ(ParseSimulatorAddress(k63 + ".pc:500").outcome, Ok);
    EXPECT_EQ(ParseSimulatorAddress(k63 + "a.pc:500").outcome, NotAName);
    const std::string k253 = k63 + "." + k63 + "." + k63 + "." + std::string(61, 'b');
    EXPECT_EQ(ParseSimulatorAddress(k253 + ":500").outcome, Ok);
    EXPECT_EQ(ParseSimulatorAddress(k253 + "b:500").outcome, NotAName);

    EXPECT_EQ(SimulatorAddressError(ParseSimulatorAddress("127.1:500"), "127.1:500"),
              "'127.1' is not an IPv4 address: write it as four numbers from 0 to 255 (for "
              "example 192.168.1.20:500)");
    EXPECT_EQ(SimulatorAddressError(ParseSimulatorAddress("sim pc:500"), "sim pc:500"),
              "'sim pc' is neither an IPv4 address nor a computer's name (letters, digits, '-' "
              "and '.')");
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
        {"10.0.0.100", true, 0x0A000064},
        {"256.1.1.1", false, 0},
        {"1.2.3.999", false, 0},
        {"1.2.3.1000", false, 0},
        {"1.2.3", false, 0},
        {"127.1", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.4.", false, 0},
        {".1.2.3.4", false, 0},
        {"1..2.3", false, 0},
        {"01.2.3.4", false, 0},
        {"1.2.3.04", false, 0},
        {"0x7f.0.0.1", false, 0},
        {"2130706433", false, 0},
        {"+1.2.3.4", false, 0},
        {"1.2.3.-4", false, 0},
        {"sim-pc", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.4 ", false, 0},
        {"", false, 0},
    };
    for (const AddressCase& c : kAddresses) {
        std::uint32_t nAddress = 42;
        EXPECT_EQ(ParseIpv4(c.szText, &nAddress), c.bOk) << c.szText;
        EXPECT_EQ(nAddress, c.bOk ? c.nAddress : 42u) << c.szText;
    }
    // A text with a NUL inside is not the address before it.
    std::uint32_t nAddress = 42;
    EXPECT_FALSE(ParseIpv4(std::string("127.0.0.1\0x", 11), &nAddress));
}

} // namespace
