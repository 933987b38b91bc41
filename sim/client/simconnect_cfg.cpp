// SimConnect.cfg's configurations (see simconnect_cfg.h).
#include "sim/client/simconnect_cfg.h"

#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "platform/ipv4.h"
#include "platform/text.h"
#include "sim/client/protocol_limits.h"
#include "sim/client/protocol_transport.h"

namespace {

constexpr std::string_view kBlanks = " \t\r";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string Lowered(std::string_view str) {
    std::string strLower(str);
    for (char& ch : strLower)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return strLower;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return Lowered(a) == Lowered(b);
}

std::string_view Trim(std::string_view str) {
    std::size_t nFirst = str.find_first_not_of(kBlanks);
    if (nFirst == std::string_view::npos)
        return {};
    return str.substr(nFirst, str.find_last_not_of(kBlanks) - nFirst + 1);
}

// One section as read: its name as spelt and its keys, the first line of each.
struct Section {
    std::string strName;
    std::map<std::string, std::string> mapKeys; // by the key's name in lower case
};

std::string ValueOf(const Section& section, const char* szKey) {
    auto it = section.mapKeys.find(szKey);
    return it != section.mapKeys.end() ? it->second : std::string();
}

SimConnectCfg FromSection(const Section& section, unsigned nIndex) {
    SimConnectCfg cfg;
    cfg.nIndex = nIndex;
    cfg.strSection = section.strName;
    cfg.strProtocol = ValueOf(section, "protocol");
    cfg.strAddress = ValueOf(section, "address");
    cfg.strPort = ValueOf(section, "port");
    if (!EqualNoCase(cfg.strProtocol, "IPv4"))
        cfg.outcome = SimConnectCfgOutcome::NotIPv4;
    else if (!ParseIpv4(cfg.strAddress, &cfg.nAddress))
        cfg.outcome = SimConnectCfgOutcome::BadAddress;
    else if (!ParsePortText(cfg.strPort, &cfg.nPort) || cfg.nPort == 0)
        cfg.outcome = SimConnectCfgOutcome::BadPort;
    else
        cfg.outcome = SimConnectCfgOutcome::Ok;
    return cfg;
}

} // namespace

SimConnectCfg ParseSimConnectCfg(std::string_view strText, unsigned nIndex) {
    if (strText.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        strText.remove_prefix(kByteOrderMark.size());
    const std::string strNumbered = "SimConnect." + std::to_string(nIndex);
    // The numbered section, and for index 0 the bare one too.
    std::optional<Section> numbered;
    std::optional<Section> bare;
    Section* pCurrent = nullptr; // the section the lines belong to, when it is one of ours
    while (!strText.empty()) {
        std::size_t nEnd = strText.find('\n');
        std::string_view strLine = strText.substr(0, nEnd);
        strText.remove_prefix(nEnd == std::string_view::npos ? strText.size() : nEnd + 1);
        strLine = Trim(strLine.substr(0, strLine.find_first_of(";#")));
        if (strLine.empty())
            continue;
        if (strLine.front() == '[') {
            std::size_t nClose = strLine.find(']');
            if (nClose == std::string_view::npos)
                continue;
            std::string_view strName = Trim(strLine.substr(1, nClose - 1));
            pCurrent = nullptr;
            // A name met again is not read again: its first section counts.
            if (EqualNoCase(strName, strNumbered) && !numbered)
                pCurrent = &numbered.emplace(Section{std::string(strName), {}});
            else if (nIndex == 0 && EqualNoCase(strName, "SimConnect") && !bare)
                pCurrent = &bare.emplace(Section{std::string(strName), {}});
            continue;
        }
        std::size_t nEq = strLine.find('=');
        if (pCurrent == nullptr || nEq == std::string_view::npos)
            continue;
        pCurrent->mapKeys.emplace(Lowered(Trim(strLine.substr(0, nEq))),
                                  std::string(Trim(strLine.substr(nEq + 1))));
    }
    if (numbered)
        return FromSection(*numbered, nIndex);
    if (bare)
        return FromSection(*bare, nIndex);
    SimConnectCfg cfg;
    cfg.outcome = SimConnectCfgOutcome::NoSection;
    cfg.nIndex = nIndex;
    return cfg;
}

SimConnectCfg ReadSimConnectCfg(const std::filesystem::path& path, unsigned nIndex) {
    SimConnectCfg cfg;
    cfg.nIndex = nIndex;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return cfg;
    std::string strText;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        strText.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (strText.size() > kMaxClientConfigBytes) {
            cfg.outcome = SimConnectCfgOutcome::TooLarge;
            return cfg;
        }
    }
    if (in.bad())
        return cfg;
    return ParseSimConnectCfg(strText, nIndex);
}

std::string SimConnectCfgProblem(const SimConnectCfg& cfg) {
    std::string strIn = "[" + cfg.strSection + "]: ";
    switch (cfg.outcome) {
    case SimConnectCfgOutcome::Ok:
    case SimConnectCfgOutcome::NoFile:
        return {};
    case SimConnectCfgOutcome::TooLarge:
        return "larger than " + std::to_string(kMaxClientConfigBytes) +
               " bytes, so not a "
               "settings file";
    case SimConnectCfgOutcome::NoSection:
        return cfg.nIndex == 0 ? "no [SimConnect] or [SimConnect.0] section"
                               : "no [SimConnect." + std::to_string(cfg.nIndex) + "] section";
    case SimConnectCfgOutcome::NotIPv4:
        if (cfg.strProtocol.empty())
            return strIn + "no Protocol (IPv4 is the one this program speaks)";
        return strIn + "Protocol=" + ShownText(cfg.strProtocol) +
               " is not one this program speaks (IPv4)";
    case SimConnectCfgOutcome::BadAddress:
        return strIn + "Address=" + ShownText(cfg.strAddress) +
               " is not an IPv4 address such as 192.168.1.20";
    case SimConnectCfgOutcome::BadPort:
        return strIn + "Port=" + ShownText(cfg.strPort) + " is not a port from 1 to 65535";
    }
    return {};
}
