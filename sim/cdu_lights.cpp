#include "sim/cdu_lights.h"

#include <algorithm>
#include <limits>

#include "sim/sim_limits.h"

namespace {

// The 737 add-on's generations as they publish the lights. The five lights are one byte per
// CDU each, in the order EXEC, CALL, FAIL, MSG, OFST, left before right, in every generation;
// only the area and where in it they start differ. The offsets are those of the add-on's
// published data structures summed with their natural alignment (and, for the newest, of a
// 916-byte structure, as the add-on's own size check gives it).
struct Generation {
    const char* szAddOn;       // what pilots call it
    LightArea lights;          // its data area and the lights' first byte
    const char* szOptionsFile; // the options file that turns its broadcasts on
    const char* szFolder;      // where that file is
};

enum GenerationIndex {
    kNgx,  // the older 737 (2011 and its service packs: FSX, and Prepar3D)
    kNgxu, // the newer 737 for Prepar3D
    kMsfs, // the 737 for Microsoft Flight Simulator 2020 and 2024
    kCount,
};

constexpr Generation kGenerations[kCount] = {
    {"737NGX",
     {"PMDG_NGX_Data", 377},
     "737NGX_Options.ini",
     R"(PMDG\PMDG 737 NGX in the simulator's folder)"},
    {"737NGXu",
     {"PMDG_NG3_Data", 385},
     "737NG3_Options.ini",
     R"(PMDG\PMDG 737 NGXu in the simulator's folder)"},
    {"737 for Microsoft Flight Simulator",
     {"PMDG_NG3_Data", 543},
     "737_Options.ini",
     R"(the 737's work folder, pmdg-aircraft-73x\work)"},
};

constexpr std::uint32_t kAnyMajor = std::numeric_limits<std::uint32_t>::max();

// How each simulator is recognised by its open answer, and the generations that run on it
// (the one asked for first is named first). The name is matched as a whole or, for names
// that carry a version or a mark that is not ASCII, by an ASCII part; the major number of
// the application version must be in range as well, so that a simulator that answers in a
// way not seen before gets no lights rather than wrong ones.
//   FSX (boxed and Steam) answers "Microsoft Flight Simulator X", version 10.0.
//   Prepar3D answers "Lockheed Martin(R) Prepar3D(R) vN" (the mark a byte of the Windows
//   code page), version N.x for N = 1..6.
//   Microsoft Flight Simulator 2020 answers "KittyHawk", version 11.0; 2024 "SunRise",
//   version 12.x. A client speaking the 2020 protocol may be answered as 2020 by 2024:
//   both names take both numbers (the same generation runs on both).
struct SimulatorRule {
    SimulatorKind kind;
    const char* szName;
    bool bWhole; // the name must be szName exactly; otherwise contain it
    std::uint32_t nMajorFrom;
    std::uint32_t nMajorTo;
    std::size_t nGenerations;
    GenerationIndex arrGenerations[kMaxLightAreas];
};

constexpr SimulatorRule kSimulators[] = {
    {SimulatorKind::FlightSimulatorX, "Microsoft Flight Simulator X", true, 10, 10, 1, {kNgx}},
    {SimulatorKind::Prepar3D, "Prepar3D", false, 1, 6, 2, {kNgxu, kNgx}},
    {SimulatorKind::MsFlightSimulator, "KittyHawk", true, 11, 12, 1, {kMsfs}},
    {SimulatorKind::MsFlightSimulator, "SunRise", true, 11, 12, 1, {kMsfs}},
    // The stand-in plays the current 737 and gives no version numbers.
    {SimulatorKind::StandIn, kStandInName, true, 0, kAnyMajor, 1, {kMsfs}},
};

const SimulatorRule* RuleFor(SimulatorKind kind) {
    for (const SimulatorRule& r : kSimulators)
        if (r.kind == kind)
            return &r;
    return nullptr;
}

} // namespace

SimulatorKind RecogniseSimulator(std::string_view name, std::uint32_t nMajor) {
    for (const SimulatorRule& r : kSimulators) {
        bool bName = r.bWhole ? name == r.szName : name.find(r.szName) != std::string_view::npos;
        if (bName && nMajor >= r.nMajorFrom && nMajor <= r.nMajorTo)
            return r.kind;
    }
    return SimulatorKind::Unknown;
}

std::vector<LightArea> LightAreasFor(SimulatorKind kind) {
    std::vector<LightArea> vec;
    if (const SimulatorRule* pRule = RuleFor(kind))
        for (std::size_t i = 0; i < pRule->nGenerations; ++i)
            vec.push_back(kGenerations[pRule->arrGenerations[i]].lights);
    return vec;
}

LightsDecodeResult DecodeCduLights(const std::uint8_t* p, std::size_t n) {
    LightsDecodeResult r;
    if (p == nullptr || n < kCduLightBytes)
        return r;
    if (std::any_of(p, p + kCduLightBytes, [](std::uint8_t b) { return b > 1; })) {
        r.outcome = LightsOutcome::NotLights;
        return r;
    }
    for (std::size_t nSide = 0; nSide < 2; ++nSide) {
        CduLights& l = r.arrLights[nSide];
        l.bExec = p[0 + nSide] != 0;
        l.bCall = p[2 + nSide] != 0;
        l.bFail = p[4 + nSide] != 0;
        l.bMsg = p[6 + nSide] != 0;
        l.bOfst = p[8 + nSide] != 0;
    }
    r.outcome = LightsOutcome::Ok;
    return r;
}

std::array<std::uint8_t, kCduLightBytes>
EncodeCduLights(const std::array<CduLights, 2>& arrLights) {
    std::array<std::uint8_t, kCduLightBytes> arr{};
    for (std::size_t nSide = 0; nSide < 2; ++nSide) {
        const CduLights& l = arrLights[nSide];
        arr[0 + nSide] = l.bExec ? 1 : 0;
        arr[2 + nSide] = l.bCall ? 1 : 0;
        arr[4 + nSide] = l.bFail ? 1 : 0;
        arr[6 + nSide] = l.bMsg ? 1 : 0;
        arr[8 + nSide] = l.bOfst ? 1 : 0;
    }
    return arr;
}

std::string BroadcastSetupText(SimulatorKind kind, CduSide side) {
    std::string strWhere;
    const SimulatorRule* pRule = RuleFor(kind);
    if (pRule != nullptr && kind != SimulatorKind::StandIn) {
        for (std::size_t i = 0; i < pRule->nGenerations; ++i) {
            const Generation& g = kGenerations[pRule->arrGenerations[i]];
            if (i > 0)
                strWhere += ", or for the " + std::string(g.szAddOn) + " in ";
            strWhere += std::string(g.szOptionsFile) + " (" + g.szFolder + ")";
        }
    } else {
        // Any of them: newest first, as most pilots fly it.
        strWhere = "the 737's options file (";
        for (int n = kCount - 1; n >= 0; --n) {
            strWhere += kGenerations[n].szOptionsFile;
            strWhere += n == 0 ? ")" : n == 1 ? " or " : ", ";
        }
    }
    return "Turn on the CDU broadcast in " + strWhere + ":\n[SDK]\nEnableDataBroadcast=1\n" +
           (side == CduSide::Right ? "EnableCDUBroadcast.1=1" : "EnableCDUBroadcast.0=1") +
           "\nThen restart the simulator.";
}
