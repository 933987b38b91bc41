// Messages as the simulator sends them, written out for the tests from the protocol's
// published layout rather than taken from the program's own code: every message is a header
// of three little-endian words (its size, the protocol's version, its kind) and its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace SimMessages {

constexpr std::uint32_t kKindException = 1;
constexpr std::uint32_t kKindOpen = 2;
constexpr std::uint32_t kKindQuit = 3;
constexpr std::uint32_t kKindClientData = 16;
// The version word the tests' messages carry; the program does not read it.
constexpr std::uint32_t kVersion = 4;

// Appends n as four little-endian bytes.
void AppendWord(std::vector<std::uint8_t>& v, std::uint32_t n);
// The four little-endian bytes at p.
std::uint32_t ReadWord(const std::uint8_t* p);

// A message of kind nKind with the given words as its fields; its size is its own.
std::vector<std::uint8_t> Message(std::uint32_t nKind, const std::vector<std::uint32_t>& vecWords);

// Client data for request nRequestId read through definition nDefineId: the seven words
// (request id, object id, define id, flags, entry number, out of, define count), then
// vecData, padded with zeros to whole words when bPad. The size word is nClaimedSize when
// given (a lie, for tests of messages that misstate it), else the message's own.
std::vector<std::uint8_t> ClientData(std::uint32_t nRequestId, std::uint32_t nDefineId,
                                     const std::vector<std::uint8_t>& vecData, bool bPad = false);
std::vector<std::uint8_t> ClientDataClaiming(std::uint32_t nClaimedSize, std::uint32_t nRequestId,
                                             std::uint32_t nDefineId,
                                             const std::vector<std::uint8_t>& vecData);

// A CDU screen as the add-on publishes it (1009 bytes): strTop on row 0 from column 0 and
// strBottom on row 13, white, the rest blank; powered. Cells are stored column by column,
// three bytes each.
std::vector<std::uint8_t> ScreenBytes(const std::string& strTop, const std::string& strBottom = "");

// Where each generation of the 737 add-on keeps its CDU lights: its main data area's name and
// the byte its ten light bytes begin at, from the add-on's published layouts.
struct LightPlace {
    const char* szArea;
    std::uint32_t nOffset;
    bool operator==(const LightPlace& o) const {
        return std::string_view(szArea) == o.szArea && nOffset == o.nOffset;
    }
};
constexpr LightPlace kNgxLights{"PMDG_NGX_Data", 377};  // the 737NGX (FSX, Prepar3D)
constexpr LightPlace kNgxuLights{"PMDG_NG3_Data", 385}; // the 737NGXu (Prepar3D)
constexpr LightPlace kMsfsLights{"PMDG_NG3_Data", 543}; // the 737 for 2020 and 2024
// The newest data area's whole size.
constexpr std::size_t kNg3DataBytes = 916;

// The 737's ten light bytes as its data area holds them: EXEC, CALL, FAIL, MSG and OFST, each
// a byte for the left CDU then one for the right, 1 for a lit one. vecLit names the lit ones
// as "EXEC L", "MSG R" and so on; an unknown name throws std::invalid_argument.
std::vector<std::uint8_t> LightBytes(const std::vector<std::string>& vecLit);

// A whole data area of nSize bytes with vecLights (LightBytes) at byte nLightsAt and every
// other byte 0x5A, which no light byte can be: bytes read from the wrong place are not lights.
std::vector<std::uint8_t> DataArea(std::size_t nSize, std::size_t nLightsAt,
                                   const std::vector<std::uint8_t>& vecLights);

// The simulator's quit.
std::vector<std::uint8_t> Quit();

// The open answer: the simulator's name in a 256-byte field (cut to 256 bytes, zero-padded),
// then its version (major, minor, build major, build minor), its library's version and two
// reserved zero words. nProtocol is the header's version word.
std::vector<std::uint8_t> OpenAnswer(const std::string& strName,
                                     const std::vector<std::uint32_t>& vecVersion,
                                     const std::vector<std::uint32_t>& vecLibraryVersion,
                                     std::uint32_t nProtocol = kVersion);

// An exception: its code, the send id of the refused call, the index of the wrong field.
std::vector<std::uint8_t> Exception(std::uint32_t nCode, std::uint32_t nSendId,
                                    std::uint32_t nIndex);

// --- The other way: the client's calls, as a test's own simulator receives them ------------

// The mark the high bits of every call id carry.
constexpr std::uint32_t kCallMark = 0xF0000000;

// One call: its header's words (size, version, call id, send id) and all its bytes.
struct Call {
    std::uint32_t nSize = 0;
    std::uint32_t nVersion = 0;
    std::uint32_t nCall = 0; // without the mark
    bool bMarked = false;
    std::uint32_t nSendId = 0;
    std::vector<std::uint8_t> bytes;
};

// Moves the whole calls at the front of vecIn to the end of vecCalls, leaving an incomplete
// one in vecIn. A size below a call's header stops it (the rest stays in vecIn).
void TakeCalls(std::vector<std::uint8_t>& vecIn, std::vector<Call>& vecCalls);

} // namespace SimMessages
