// Which simulator an open answer names, which of the 737's data areas then hold the CDU's
// lights and where (as the add-on's layouts put them: tests/support/sim_messages.h), how the
// light bytes read, and what the pilot is told to turn on.
#include "sim/cdu_lights.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/sim_messages.h"

namespace {

using SimMessages::kMsfsLights;
using SimMessages::kNgxLights;
using SimMessages::kNgxuLights;
using SimMessages::LightPlace;

std::vector<LightPlace> AreasOf(SimulatorKind kind) {
    std::vector<LightPlace> vec;
    for (const LightArea& a : LightAreasFor(kind))
        vec.push_back({a.szArea, a.nOffset});
    return vec;
}

TEST(CduLights, TheOpenAnswerChoosesTheAreasToRead) {
    const struct {
        const char* szTitle;
        std::string strName;
        std::uint32_t nMajor;
        SimulatorKind kind;
        std::vector<LightPlace> vecAreas;
    } kCases[] = {
        // What each simulator answers (name, application version major).
        {"FSX (boxed and Steam)",
         "Microsoft Flight Simulator X",
         10,
         SimulatorKind::FlightSimulatorX,
         {kNgxLights}},
        {"Prepar3D v4, its mark a Windows-1252 byte",
         "Lockheed Martin\xAE Prepar3D\xAE v4",
         4,
         SimulatorKind::Prepar3D,
         {kNgxuLights, kNgxLights}},
        {"Prepar3D v5, the mark as UTF-8",
         "Lockheed Martin\xC2\xAE Prepar3D\xC2\xAE v5",
         5,
         SimulatorKind::Prepar3D,
         {kNgxuLights, kNgxLights}},
        {"Prepar3D v6",
         "Lockheed Martin\xAE Prepar3D\xAE v6",
         6,
         SimulatorKind::Prepar3D,
         {kNgxuLights, kNgxLights}},
        {"Prepar3D v1",
         "Lockheed Martin\xAE Prepar3D\xAE",
         1,
         SimulatorKind::Prepar3D,
         {kNgxuLights, kNgxLights}},
        {"Microsoft Flight Simulator 2020",
         "KittyHawk",
         11,
         SimulatorKind::MsFlightSimulator,
         {kMsfsLights}},
        {"Microsoft Flight Simulator 2024",
         "SunRise",
         12,
         SimulatorKind::MsFlightSimulator,
         {kMsfsLights}},
        {"2024 answering as 2020",
         "KittyHawk",
         12,
         SimulatorKind::MsFlightSimulator,
         {kMsfsLights}},
        {"the stand-in, without version numbers",
         "Corvanel stand-in",
         0,
         SimulatorKind::StandIn,
         {kMsfsLights}},
        // Anything not told with confidence: no lights.
        {"no answer", "", 0, SimulatorKind::Unknown, {}},
        {"Microsoft ESP", "Microsoft ESP", 1, SimulatorKind::Unknown, {}},
        {"a name never seen", "FakeSim", 11, SimulatorKind::Unknown, {}},
        {"FSX with a newer major", "Microsoft Flight Simulator X", 11, SimulatorKind::Unknown, {}},
        {"FSX's name inside another",
         "Microsoft Flight Simulator X Lite",
         10,
         SimulatorKind::Unknown,
         {}},
        {"Prepar3D with a major past 6",
         "Lockheed Martin\xAE Prepar3D\xAE v7",
         7,
         SimulatorKind::Unknown,
         {}},
        {"Prepar3D with major 0",
         "Lockheed Martin\xAE Prepar3D\xAE",
         0,
         SimulatorKind::Unknown,
         {}},
        {"KittyHawk with FSX's major", "KittyHawk", 10, SimulatorKind::Unknown, {}},
        {"SunRise from the future", "SunRise", 13, SimulatorKind::Unknown, {}},
        {"KittyHawk in other case", "kittyhawk", 11, SimulatorKind::Unknown, {}},
        {"the stand-in's name cut short", "Corvanel stand", 0, SimulatorKind::Unknown, {}},
    };
    for (const auto& c : kCases) {
        SimulatorKind kind = RecogniseSimulator(c.strName, c.nMajor);
        EXPECT_EQ(kind, c.kind) << c.szTitle;
        EXPECT_EQ(AreasOf(kind), c.vecAreas) << c.szTitle;
    }
}

// The ten light bytes with the given ones set to 1.
std::vector<std::uint8_t> LitBytes(std::initializer_list<std::size_t> lit, std::size_t n = 10) {
    std::vector<std::uint8_t> v(n, 0);
    for (std::size_t i : lit)
        v[i] = 1;
    return v;
}

TEST(CduLights, EachByteIsOneLightOfOneSide) {
    const struct {
        const char* szTitle;
        std::vector<std::uint8_t> vecBytes;
        CduLights left;
        CduLights right;
    } kCases[] = {
        {"all out", LitBytes({}), {}, {}},
        {"EXEC left", LitBytes({0}), {.bExec = true}, {}},
        {"EXEC right", LitBytes({1}), {}, {.bExec = true}},
        {"CALL left", LitBytes({2}), {.bCall = true}, {}},
        {"CALL right", LitBytes({3}), {}, {.bCall = true}},
        {"FAIL left", LitBytes({4}), {.bFail = true}, {}},
        {"FAIL right", LitBytes({5}), {}, {.bFail = true}},
        {"MSG left", LitBytes({6}), {.bMsg = true}, {}},
        {"MSG right", LitBytes({7}), {}, {.bMsg = true}},
        {"OFST left", LitBytes({8}), {.bOfst = true}, {}},
        {"OFST right", LitBytes({9}), {}, {.bOfst = true}},
        {"EXEC and MSG left, CALL right",
         LitBytes({0, 6, 3}),
         {.bExec = true, .bMsg = true},
         {.bCall = true}},
        {"everything",
         LitBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         {true, true, true, true, true},
         {true, true, true, true, true}},
        {"rounded up to whole words, the padding not read",
         LitBytes({1, 10, 11}, 12),
         {},
         {.bExec = true}},
    };
    for (const auto& c : kCases) {
        LightsDecodeResult r = DecodeCduLights(c.vecBytes.data(), c.vecBytes.size());
        EXPECT_EQ(r.outcome, LightsOutcome::Ok) << c.szTitle;
        EXPECT_EQ(r.arrLights[0], c.left) << c.szTitle;
        EXPECT_EQ(r.arrLights[1], c.right) << c.szTitle;
        // The writer the stand-in uses puts each light back at its byte.
        std::vector<std::uint8_t> vecFirst(c.vecBytes.begin(), c.vecBytes.begin() + 10);
        auto arrEncoded = EncodeCduLights({c.left, c.right});
        EXPECT_EQ(std::vector<std::uint8_t>(arrEncoded.begin(), arrEncoded.end()), vecFirst)
            << c.szTitle;
    }
}

TEST(CduLights, BytesThatAreNotLightsShowNone) {
    const struct {
        const char* szTitle;
        std::vector<std::uint8_t> vecBytes;
        LightsOutcome outcome;
    } kCases[] = {
        {"a 2 among them", {1, 0, 0, 0, 0, 0, 2, 0, 0, 0}, LightsOutcome::NotLights},
        {"0xFF last", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF}, LightsOutcome::NotLights},
        {"a float's bytes", {0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0}, LightsOutcome::NotLights},
        {"nine bytes", {1, 1, 1, 1, 1, 1, 1, 1, 1}, LightsOutcome::TooShort},
        {"nothing", {}, LightsOutcome::TooShort},
    };
    for (const auto& c : kCases) {
        LightsDecodeResult r = DecodeCduLights(c.vecBytes.data(), c.vecBytes.size());
        EXPECT_EQ(r.outcome, c.outcome) << c.szTitle;
        EXPECT_EQ(r.arrLights[0], CduLights{}) << c.szTitle;
        EXPECT_EQ(r.arrLights[1], CduLights{}) << c.szTitle;
    }
    EXPECT_EQ(DecodeCduLights(nullptr, 0).outcome, LightsOutcome::TooShort);
}

TEST(CduLights, TheSetupNamesThatSimulatorsOptionsFileAndTheSidesLine) {
    const struct {
        const char* szTitle;
        SimulatorKind kind;
        CduSide side;
        const char* szFirstLine;
    } kCases[] = {
        {"FSX, left", SimulatorKind::FlightSimulatorX, CduSide::Left,
         "Turn on the CDU broadcast in 737NGX_Options.ini (PMDG\\PMDG 737 NGX in the "
         "simulator's folder):"},
        {"Prepar3D, right: the newer 737 first, then the older", SimulatorKind::Prepar3D,
         CduSide::Right,
         "Turn on the CDU broadcast in 737NG3_Options.ini (PMDG\\PMDG 737 NGXu in the "
         "simulator's folder), or for the 737NGX in 737NGX_Options.ini (PMDG\\PMDG 737 NGX in "
         "the simulator's folder):"},
        {"Microsoft Flight Simulator, left", SimulatorKind::MsFlightSimulator, CduSide::Left,
         "Turn on the CDU broadcast in 737_Options.ini (the 737's work folder, "
         "pmdg-aircraft-73x\\work):"},
        {"not told: every file", SimulatorKind::Unknown, CduSide::Right,
         "Turn on the CDU broadcast in the 737's options file (737_Options.ini, "
         "737NG3_Options.ini or 737NGX_Options.ini):"},
        {"the stand-in: as not told", SimulatorKind::StandIn, CduSide::Left,
         "Turn on the CDU broadcast in the 737's options file (737_Options.ini, "
         "737NG3_Options.ini or 737NGX_Options.ini):"},
    };
    for (const auto& c : kCases) {
        std::string strLine =
            c.side == CduSide::Right ? "EnableCDUBroadcast.1=1" : "EnableCDUBroadcast.0=1";
        EXPECT_EQ(BroadcastSetupText(c.kind, c.side), std::string(c.szFirstLine) +
                                                          "\n[SDK]\nEnableDataBroadcast=1\n" +
                                                          strLine + "\nThen restart the simulator.")
            << c.szTitle;
    }
}

} // namespace
