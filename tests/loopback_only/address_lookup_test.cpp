// What the programs look up, and the address forms they must not hand to the resolver. Run
// only inside a network namespace that has nothing but loopback (tests/support/loopback_only),
// so a name looked up by mistake, or a form read as some other address, can reach no one.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/simulator_address.h"
#include "tests/integration/child_program.h"

namespace {

// The namespace the tests below run in: it has loopback, up, and no other interface.
TEST(LoopbackOnly, TheTestsRunWhereOnlyLoopbackIs) {
    ifaddrs* pAll = nullptr;
    ASSERT_EQ(getifaddrs(&pAll), 0);
    bool bLoopbackUp = false;
    for (const ifaddrs* p = pAll; p != nullptr; p = p->ifa_next) {
        EXPECT_TRUE(p->ifa_flags & IFF_LOOPBACK) << p->ifa_name << ": not loopback";
        bLoopbackUp = bLoopbackUp || (p->ifa_flags & IFF_UP);
    }
    freeifaddrs(pAll);
    EXPECT_TRUE(bLoopbackUp);
}

TEST(SimulatorLookup, AnAddressIsTakenAsItIsAndANameIsLookedUp) {
    std::uint32_t nAddress = 0;
    std::string strError;
    EXPECT_TRUE(
        ResolveSimulatorHost(ParseSimulatorAddress("192.168.1.20:500"), &nAddress, &strError))
        << strError;
    EXPECT_EQ(nAddress, 0xC0A80114u);
    // The resolver's own name for this computer, from its hosts file.
    nAddress = 0;
    EXPECT_TRUE(ResolveSimulatorHost(ParseSimulatorAddress("localhost:500"), &nAddress, &strError))
        << strError;
    EXPECT_EQ(nAddress >> 24, 127u);
    // A name nobody knows, asked where no name server can be reached.
    EXPECT_FALSE(ResolveSimulatorHost(ParseSimulatorAddress("no-such-simulator.invalid:500"),
                                      &nAddress, &strError));
    EXPECT_TRUE(strError.starts_with("cannot find the simulator's computer "
                                     "'no-such-simulator.invalid': "))
        << strError;
}

// The Linux program as a user starts it: an address form the resolver would read as another
// address is refused before anything is looked up or connected to; a name is looked up once.
TEST(SimulatorLookup, TheProgramRefusesAddressFormsAndLooksNamesUp) {
    const struct {
        std::string strSimulator;
        int nExit;
        std::string strErr;
    } kCases[] = {
        {"127.1:500", 2,
         "corvanel: '127.1' is not an IPv4 address: write it as four numbers from 0 to 255"},
        {"0x7f000001:500", 2, "corvanel: '0x7f000001' is not an IPv4 address"},
        {"2130706433:500", 2, "corvanel: '2130706433' is not an IPv4 address"},
        {"127.0.0.01:500", 2, "corvanel: '127.0.0.01' is not an IPv4 address"},
        {"10.0.0.256:500", 2, "corvanel: '10.0.0.256' is not an IPv4 address"},
        {"sim\x1B[2J:500", 2,
         "corvanel: 'sim\\x1B[2J' is neither an IPv4 address nor a computer's name"},
        {"no-such-simulator.invalid:500", 2,
         "corvanel: cannot find the simulator's computer 'no-such-simulator.invalid': "},
    };
    for (const auto& c : kCases) {
        ChildProgram p(CORVANEL_PROGRAM, {"--address", "127.0.0.1", "--port", "0", "--no-qr",
                                          "--simulator", c.strSimulator});
        EXPECT_EQ(p.Finish(), c.nExit) << c.strSimulator;
        EXPECT_TRUE(p.Err().starts_with(c.strErr)) << c.strSimulator << ": " << p.Err();
        EXPECT_EQ(p.Out().find("Connect to"), std::string::npos) << c.strSimulator;
    }
    // localhost is a name: looked up, and both shown.
    ChildProgram p(CORVANEL_PROGRAM, {"--address", "127.0.0.1", "--port", "0", "--no-qr",
                                      "--simulator", "localhost:9"});
    EXPECT_TRUE(p.WaitFor("Simulator link: SimConnect over the network at 127.0.0.1:9 "
                          "(localhost)\n"))
        << p.Out() << p.Err();
    EXPECT_EQ(p.Finish(SIGTERM), 0);
}

} // namespace
