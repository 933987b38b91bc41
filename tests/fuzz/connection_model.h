// Serving one connection's bytes without a socket, the way the server serves its pending
// input, and the checks every such run must pass. Shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/sim_recorder.h"

// Simulator failures planned for one run.
struct Plan {
    int nFailOpens = 0;
    int nFailTransmits = 0;
    int nSkipTransmits = 0;
};

// What serving one connection's bytes produced.
struct Served {
    // The request line each answer is for; empty for a request refused before it was read
    // (431, 413, or 400 for a body that cannot be framed).
    std::vector<std::string> vecLines;
    std::vector<std::string> vecAnswers; // every answer as it goes on the wire, in order
    std::vector<SimCall> vecCalls;
    std::string strKeyLog;
    bool bClosed = false;
    bool bStream = false; // an answer started an event stream: nothing after it was served
    // The program's clock (SteadyNowMs) before the first request and after the last: a tap
    // whose time lies this far back is too late for sure, or on time for sure.
    std::int64_t nStartMs = 0;
    std::int64_t nEndMs = 0;
    std::string strError;
};

// The plan an input's first byte stands for: bits 0-1 opens that fail, bits 2-3 transmits
// that fail, bits 4-7 transmits that succeed before those.
Plan ReadPlan(std::uint8_t nByte);

// Ends any simulator session and forgets every call, the key log and the status line,
// then plans the failures: each run starts from the same state.
void PrepareRun(const Plan& plan);

// The size of the next read for a split run: mostly a few bytes, now and then up to
// 4 KiB; never 0. x is the generator's state.
std::size_t NextChunk(std::uint32_t& x);

// Serves payload as the reads of one connection with the server's framing, routing and key
// handling: in one read, or (bSplit) in reads of NextChunk sizes seeded by nSeed. After
// each read every complete request is answered in arrival order, until an answer closes or
// starts an event stream; framing resumes where the read before left it.
Served Serve(std::string_view payload, const Plan& plan, std::uint32_t nSeed, bool bSplit);

// Every check on one run of payload; an empty string, or the first invariant broken.
std::string CheckServed(const Served& s, std::string_view payload);

// An input of the connection targets: its first byte is the plan, its second seeds the
// read sizes, the rest is what the connection sends.
struct ConnectionInput {
    Plan plan;
    std::uint32_t nSeed = 0;
    std::string_view payload;
};

// False for an input too short to hold the two leading bytes.
bool ReadConnectionInput(const std::uint8_t* pData, std::size_t nSize, ConnectionInput& in);

// Serve, then CheckServed; what broke is prefixed with how the bytes were read.
std::string ServeAndCheck(const ConnectionInput& in, bool bSplit, Served& s);

// The same simulator calls, handles aside (they differ from run to run).
bool SameCalls(const std::vector<SimCall>& a, const std::vector<SimCall>& b);

// str without the time events of streams ("event: time", "data: " the clock): each carries
// the clock of the moment it leaves, and a stream gets one more each second, so two runs
// of one input differ in them (CheckServed checks each run's own).
std::string WithoutTimeEvents(std::string str);
