// The CDU's five lights (EXEC, CALL, FAIL, MSG, OFST) as the 737 add-on publishes them, and
// which simulator the link is talking to. The add-on publishes the lights in its main data
// area, not in the CDU screen areas; that area's name and the lights' place in it depend on
// the add-on's generation, and the simulator's open answer (its name and version) tells which
// generations can be running. The one table of generations, with how each is recognised,
// is in cdu_lights.cpp. Nothing here talks to the simulator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/cdu_limits.h"
#include "sim/cdu_screen.h"

// One CDU's lights; all out is also what the page shows while nothing is known.
struct CduLights {
    bool bExec = false; // a change waits to be executed
    bool bCall = false;
    bool bFail = false;
    bool bMsg = false; // the scratchpad holds a message
    bool bOfst = false;
    bool operator==(const CduLights&) const = default;
};

// The simulators the link tells apart by their open answer.
enum class SimulatorKind {
    Unknown,           // nothing the program can tell with confidence: no lights
    FlightSimulatorX,  // "Microsoft Flight Simulator X", version 10 (boxed and Steam)
    Prepar3D,          // Lockheed Martin's Prepar3D, versions 1 to 6
    MsFlightSimulator, // Microsoft Flight Simulator 2020 and 2024
    StandIn,           // the Linux program's own stand-in
};

// Which simulator an open answer names: szName (as the answer gave it, or as UTF-8) and the
// major number of its application version. A name that fits none of the table's rows, or a
// major number outside a row's range, is Unknown.
SimulatorKind RecogniseSimulator(std::string_view name, std::uint32_t nMajor);

// One place to read the lights from: the add-on's data area of that name, from byte nOffset
// on: kCduLightBytes bytes, EXEC left and right, then CALL, FAIL, MSG and OFST the same way.
struct LightArea {
    const char* szArea;
    std::uint32_t nOffset;
};

// The light areas to ask for on a simulator of that kind, each read by a definition of its
// own: none for Unknown, two on Prepar3D (the older and the newer 737 both run on it, each
// under its own area name), one elsewhere. At most kMaxLightAreas.
std::vector<LightArea> LightAreasFor(SimulatorKind kind);

enum class LightsOutcome {
    Ok,       // the lights were read from the first kCduLightBytes bytes
    TooShort, // fewer bytes: nothing was read
    NotLights // a byte is neither 0 nor 1: the bytes are not the lights (a wrong layout)
};

struct LightsDecodeResult {
    LightsOutcome outcome = LightsOutcome::TooShort;
    std::array<CduLights, 2> arrLights{}; // Ok: left, right; otherwise all out
};

// Reads both CDUs' lights from the n bytes at p (p may be null when n is 0). Bytes past
// kCduLightBytes (the simulator rounds client data up to whole words) are not read.
LightsDecodeResult DecodeCduLights(const std::uint8_t* p, std::size_t n);

// The kCduLightBytes bytes the add-on publishes for these lights (the stand-in's and the
// tests' writer).
std::array<std::uint8_t, kCduLightBytes> EncodeCduLights(const std::array<CduLights, 2>& arrLights);

// What the pilot does so that a CDU's screen and the lights come, on that simulator, as lines
// to show one under another: which options file (and where it is) gets which lines, then the
// restart. The side chooses the EnableCDUBroadcast line.
std::string BroadcastSetupText(SimulatorKind kind, CduSide side);
