// SimConnect.cfg: the simulators' own client-side settings file, an INI file that tells a
// client of the simulator's protocol where its simulator listens. The Windows program reads
// the one beside its executable when it has no client library (protocol_finder.h).
//
// A file holds configurations, one a section, chosen by the index a client opens with:
//   [SimConnect.N]  configuration N;
//   [SimConnect]    the form of a file with one configuration: index 0 reads [SimConnect.0]
//                   when the file has it, else [SimConnect] (as the simulator's documentation
//                   and other clients of the protocol read it). Any other index needs its
//                   [SimConnect.N].
// In the section:
//   Protocol  IPv4 (this program speaks no other: IPv6, Pipe and Auto are refused);
//   Address   a dotted IPv4 address (a computer's name is not looked up);
//   Port      a port from 1 to 65535;
//   any other key (MaxReceiveSize, DisableNagle, ...) is left alone.
// Section and key names are read in any case, blanks around names and values are dropped,
// a line whose first character is ';' or '#' is a comment and so is the rest of a line from
// a ';' or '#' on; lines without '=' are passed over. The first section of a name counts, and
// in it the first line of a key (as Windows reads an INI file). A UTF-8 byte order mark at
// the start is skipped; a file in UTF-16 is not read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

enum class SimConnectCfgOutcome {
    Ok,         // an IPv4 address and port
    NoFile,     // there is no such file, or it cannot be read
    TooLarge,   // longer than kMaxClientConfigBytes (protocol_limits.h): not a settings file
    NoSection,  // no section for the index
    NotIPv4,    // Protocol is missing or names another protocol
    BadAddress, // Address is missing or not a dotted IPv4 address
    BadPort,    // Port is missing or not a number from 1 to 65535
};

struct SimConnectCfg {
    SimConnectCfgOutcome outcome = SimConnectCfgOutcome::NoFile;
    unsigned nIndex = 0;     // the configuration asked for
    std::string strSection;  // the section read, as the file spells it
    std::string strProtocol; // the values as the file gives them (empty when missing)
    std::string strAddress;
    std::string strPort;
    std::uint32_t nAddress = 0; // Ok: host byte order
    std::uint16_t nPort = 0;    // Ok: 1 to 65535
};

// The configuration nIndex of a file's text.
SimConnectCfg ParseSimConnectCfg(std::string_view strText, unsigned nIndex);

// The configuration nIndex of the file at path (NoFile when it is missing or unreadable).
SimConnectCfg ReadSimConnectCfg(const std::filesystem::path& path, unsigned nIndex);

// Why a file that is there cannot be used, for the user ("[SimConnect.0]: Port=0 is not a port
// from 1 to 65535"); empty for Ok and NoFile.
std::string SimConnectCfgProblem(const SimConnectCfg& cfg);
