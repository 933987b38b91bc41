// Finding the simulator without a client library: SimConnect.cfg's configurations (sections,
// index, comments, blanks, protocols, bad values, missing and oversized files), and the order
// in which the finder asks the file, the pipe and the registry.
#include "sim/client/protocol_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Outcome = SimConnectCfgOutcome;

TEST(SimConnectCfg, ReadsTheConfigurationOfItsIndex) {
    struct Case {
        const char* szName;
        const char* szText;
        unsigned nIndex;
        Outcome outcome;
        std::uint32_t nAddress;
        std::uint16_t nPort;
        const char* szSection;
    };
    const Case kCases[] = {
        {"one bare section", "[SimConnect]\nProtocol=IPv4\nAddress=192.168.1.20\nPort=500\n", 0,
         Outcome::Ok, 0xC0A80114, 500, "SimConnect"},
        {"numbered section 0", "[SimConnect.0]\nProtocol=IPv4\nAddress=127.0.0.1\nPort=4500\n", 0,
         Outcome::Ok, 0x7F000001, 4500, "SimConnect.0"},
        {"[SimConnect.0] goes before [SimConnect], wherever it stands",
         "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=1\n"
         "[SimConnect.0]\nProtocol=IPv4\nAddress=10.0.0.2\nPort=2\n",
         0, Outcome::Ok, 0x0A000002, 2, "SimConnect.0"},
        {"index 1 reads [SimConnect.1] only",
         "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=1\n"
         "[SimConnect.1]\nProtocol=IPv4\nAddress=10.0.0.3\nPort=3\n",
         1, Outcome::Ok, 0x0A000003, 3, "SimConnect.1"},
        {"index 1 without its section", "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=1\n",
         1, Outcome::NoSection, 0, 0, ""},
        {"index 0 does not read [SimConnect.1]",
         "[SimConnect.1]\nProtocol=IPv4\nAddress=10.0.0.3\nPort=3\n", 0, Outcome::NoSection, 0, 0,
         ""},
        {"other sections and keys around it",
         "[Other]\nProtocol=Pipe\n[SimConnect.0]\nMaxReceiveSize=4096\nProtocol=IPv4\n"
         "DisableNagle=1\nAddress=10.1.2.3\nPort=600\n[After]\nPort=1\n",
         0, Outcome::Ok, 0x0A010203, 600, "SimConnect.0"},
        {"names in any case, blanks, CR LF and comments",
         "\xEF\xBB\xBF; the simulator PC\r\n  [ simconnect.0 ]  ; mine\r\n# a note\r\n"
         "  PROTOCOL = ipv4 \r\n\taddress\t=\t10.0.0.9\t; the PC\r\nport = 700 # old\r\n",
         0, Outcome::Ok, 0x0A000009, 700, "simconnect.0"},
        {"a section met again is not read again",
         "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=1\n"
         "[SimConnect]\nAddress=10.0.0.5\nPort=5\n",
         0, Outcome::Ok, 0x0A000001, 1, "SimConnect"},
        {"the first line of a key counts",
         "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nAddress=10.0.0.2\nPort=1\nPort=2\n", 0,
         Outcome::Ok, 0x0A000001, 1, "SimConnect"},
        {"no last newline", "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=9", 0, Outcome::Ok,
         0x0A000001, 9, "SimConnect"},
        {"a commented-out section", ";[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=9\n", 0,
         Outcome::NoSection, 0, 0, ""},
        {"an empty file", "", 0, Outcome::NoSection, 0, 0, ""},
        {"Protocol=Pipe", "[SimConnect]\nProtocol=Pipe\nPort=Custom/SimConnect\nAddress=.\n", 0,
         Outcome::NotIPv4, 0, 0, "SimConnect"},
        {"Protocol=IPv6", "[SimConnect]\nProtocol=IPv6\nAddress=::1\nPort=501\n", 0,
         Outcome::NotIPv4, 0, 0, "SimConnect"},
        {"Protocol=Auto", "[SimConnect]\nProtocol=Auto\nAddress=\nPort=\n", 0, Outcome::NotIPv4, 0,
         0, "SimConnect"},
        {"no Protocol", "[SimConnect]\nAddress=10.0.0.1\nPort=500\n", 0, Outcome::NotIPv4, 0, 0,
         "SimConnect"},
        {"a name for the address", "[SimConnect]\nProtocol=IPv4\nAddress=simpc\nPort=500\n", 0,
         Outcome::BadAddress, 0, 0, "SimConnect"},
        {"no address", "[SimConnect]\nProtocol=IPv4\nPort=500\n", 0, Outcome::BadAddress, 0, 0,
         "SimConnect"},
        {"port 0", "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=0\n", 0, Outcome::BadPort,
         0, 0, "SimConnect"},
        {"port 65536", "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=65536\n", 0,
         Outcome::BadPort, 0, 0, "SimConnect"},
        {"a port with letters", "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=50O\n", 0,
         Outcome::BadPort, 0, 0, "SimConnect"},
        {"no port", "[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\n", 0, Outcome::BadPort, 0, 0,
         "SimConnect"},
    };
    for (const Case& c : kCases) {
        SimConnectCfg cfg = ParseSimConnectCfg(c.szText, c.nIndex);
        EXPECT_EQ(cfg.outcome, c.outcome) << c.szName;
        EXPECT_EQ(cfg.strSection, c.szSection) << c.szName;
        if (c.outcome == Outcome::Ok) {
            EXPECT_EQ(cfg.nAddress, c.nAddress) << c.szName;
            EXPECT_EQ(cfg.nPort, c.nPort) << c.szName;
            EXPECT_EQ(SimConnectCfgProblem(cfg), "") << c.szName;
        } else {
            EXPECT_NE(SimConnectCfgProblem(cfg), "") << c.szName;
        }
    }
}

TEST(SimConnectCfg, SaysWhyAFileCannotBeUsed) {
    struct Case {
        std::string strText;
        unsigned nIndex;
        std::string strProblem;
    };
    const Case kCases[] = {
        {"[Other]\n", 0, "no [SimConnect] or [SimConnect.0] section"},
        {"[SimConnect]\n", 2, "no [SimConnect.2] section"},
        {"[SimConnect.0]\nProtocol=Pipe\n", 0,
         "[SimConnect.0]: Protocol=Pipe is not one this program speaks (IPv4)"},
        {"[SimConnect]\n", 0, "[SimConnect]: no Protocol (IPv4 is the one this program speaks)"},
        {"[SimConnect]\nProtocol=IPv4\nAddress=simpc\n", 0,
         "[SimConnect]: Address=simpc is not an IPv4 address such as 192.168.1.20"},
        {"[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=0\n", 0,
         "[SimConnect]: Port=0 is not a port from 1 to 65535"},
        // The file's own words are echoed as outside text.
        {"[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\x1B[2J\n", 0,
         "[SimConnect]: Address=10.0.0.1\\x1B[2J is not an IPv4 address such as 192.168.1.20"},
        {"[SimConnect]\nProtocol=IPv4\nAddress=10.0.0.1\nPort=" + std::string(100, '5') + "\n", 0,
         "[SimConnect]: Port=" + std::string(77, '5') + "... is not a port from 1 to 65535"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(SimConnectCfgProblem(ParseSimConnectCfg(c.strText, c.nIndex)), c.strProblem)
            << c.strText;
}

// A file of the test's own in the system's temporary folder, removed afterwards.
class CfgFile {
public:
    explicit CfgFile(const std::string& strText)
        : m_path(std::filesystem::temp_directory_path() / "corvanel-test-SimConnect.cfg") {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out << strText;
    }
    ~CfgFile() {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    CfgFile(const CfgFile&) = delete;
    CfgFile& operator=(const CfgFile&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

TEST(SimConnectCfg, ReadsAFileAndRefusesAMissingOrOversizedOne) {
    {
        CfgFile file("[SimConnect]\r\nProtocol=IPv4\r\nAddress=127.0.0.1\r\nPort=500\r\n");
        SimConnectCfg cfg = ReadSimConnectCfg(file.Path(), 0);
        EXPECT_EQ(cfg.outcome, Outcome::Ok);
        EXPECT_EQ(cfg.nAddress, 0x7F000001u);
        EXPECT_EQ(cfg.nPort, 500u);
        // Index 3 of the same file.
        EXPECT_EQ(ReadSimConnectCfg(file.Path(), 3).outcome, Outcome::NoSection);
    }
    EXPECT_EQ(
        ReadSimConnectCfg(std::filesystem::temp_directory_path() / "corvanel-none.cfg", 0).outcome,
        Outcome::NoFile);
    // Exactly the bound is read; one byte more is not a settings file.
    std::string strSettings = "[SimConnect]\nProtocol=IPv4\nAddress=127.0.0.1\nPort=500\n";
    std::string strPadding(64 * 1024 - strSettings.size(), ';');
    {
        CfgFile file(strSettings + strPadding);
        EXPECT_EQ(ReadSimConnectCfg(file.Path(), 0).outcome, Outcome::Ok);
    }
    {
        CfgFile file(strSettings + strPadding + ";");
        SimConnectCfg cfg = ReadSimConnectCfg(file.Path(), 0);
        EXPECT_EQ(cfg.outcome, Outcome::TooLarge);
        EXPECT_EQ(SimConnectCfgProblem(cfg), "larger than 65536 bytes, so not a settings file");
    }
}

// The probes a finder test gives: what each finds, and which were asked in what order.
struct Probes {
    SimConnectCfg cfg;
    bool bPipe = false;
    bool bRegistry = false;
    std::uint16_t nRegistryPort = 0;
    std::vector<std::string> vecAsked;
};
Probes g_probes;

const ProtocolTransport kTestPipe = {};

EndpointProbes TestProbes() {
    return {
        [] {
            g_probes.vecAsked.push_back("file");
            return g_probes.cfg;
        },
        [] {
            g_probes.vecAsked.push_back("pipe");
            return g_probes.bPipe;
        },
        [](std::uint16_t* pnPort) {
            g_probes.vecAsked.push_back("registry");
            *pnPort = g_probes.nRegistryPort;
            return g_probes.bRegistry;
        },
        &kTestPipe,
    };
}

TEST(ProtocolFinder, AsksTheFileThenThePipeThenTheRegistry) {
    const std::string strGood = "[SimConnect]\nProtocol=IPv4\nAddress=192.168.1.20\nPort=500\n";
    const std::string strBad = "[SimConnect]\nProtocol=IPv4\nAddress=192.168.1.20\nPort=0\n";
    struct Case {
        const char* szName;
        const char* szFile; // nullptr: no file
        bool bPipe;
        bool bRegistry;
        std::uint16_t nRegistryPort;
        EndpointSource source;
        const char* szShown;
        std::vector<std::string> vecAsked;
        bool bProblem;
    };
    const Case kCases[] = {
        {"the file first, whatever else is there",
         strGood.c_str(),
         true,
         true,
         2048,
         EndpointSource::ConfigFile,
         "192.168.1.20:500 (SimConnect.cfg)",
         {"file"},
         false},
        {"no file: the pipe",
         nullptr,
         true,
         true,
         2048,
         EndpointSource::Pipe,
         R"(\\.\pipe\Microsoft Flight Simulator\SimConnect)",
         {"file", "pipe"},
         false},
        {"a file that cannot be used is passed over",
         strBad.c_str(),
         true,
         false,
         0,
         EndpointSource::Pipe,
         R"(\\.\pipe\Microsoft Flight Simulator\SimConnect)",
         {"file", "pipe"},
         true},
        {"no file, no pipe: the registry's port on this PC",
         nullptr,
         false,
         true,
         49152,
         EndpointSource::Registry,
         "127.0.0.1:49152 (registry)",
         {"file", "pipe", "registry"},
         false},
        {"a bad file, no pipe: the registry",
         strBad.c_str(),
         false,
         true,
         500,
         EndpointSource::Registry,
         "127.0.0.1:500 (registry)",
         {"file", "pipe", "registry"},
         true},
        {"nothing at all",
         nullptr,
         false,
         false,
         0,
         EndpointSource::None,
         "",
         {"file", "pipe", "registry"},
         false},
        {"a registry value of 0 is none",
         nullptr,
         false,
         true,
         0,
         EndpointSource::None,
         "",
         {"file", "pipe", "registry"},
         false},
    };
    for (const Case& c : kCases) {
        g_probes = Probes{};
        if (c.szFile != nullptr)
            g_probes.cfg = ParseSimConnectCfg(c.szFile, 0);
        g_probes.bPipe = c.bPipe;
        g_probes.bRegistry = c.bRegistry;
        g_probes.nRegistryPort = c.nRegistryPort;
        FoundEndpoint found = FindSimulatorEndpoint(TestProbes());
        EXPECT_EQ(found.source, c.source) << c.szName;
        EXPECT_EQ(found.endpoint.strShown, c.szShown) << c.szName;
        EXPECT_EQ(g_probes.vecAsked, c.vecAsked) << c.szName;
        EXPECT_EQ(found.strProblem.empty(), !c.bProblem) << c.szName << ": " << found.strProblem;
        switch (c.source) {
        case EndpointSource::ConfigFile:
            EXPECT_EQ(found.endpoint.pTransport, &kTcpTransport) << c.szName;
            EXPECT_EQ(found.endpoint.nAddress, 0xC0A80114u) << c.szName;
            EXPECT_EQ(found.endpoint.nPort, 500u) << c.szName;
            break;
        case EndpointSource::Pipe:
            EXPECT_EQ(found.endpoint.pTransport, &kTestPipe) << c.szName;
            EXPECT_EQ(found.endpoint.strPath, found.endpoint.strShown) << c.szName;
            break;
        case EndpointSource::Registry:
            EXPECT_EQ(found.endpoint.pTransport, &kTcpTransport) << c.szName;
            EXPECT_EQ(found.endpoint.nAddress, 0x7F000001u) << c.szName;
            EXPECT_EQ(found.endpoint.nPort, c.nRegistryPort) << c.szName;
            break;
        case EndpointSource::None:
            break;
        }
    }
}

} // namespace
