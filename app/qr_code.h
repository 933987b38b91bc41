// QR codes for the keypad's address, so a phone can open the page by pointing its camera at
// the screen: the terminal prints the code with half blocks, the window draws it with GDI.
// Only what that needs is encoded: bytes (byte mode), error correction level M, versions 1
// to kQrMaxVersion. Modules are addressed as x (column, left to right) and y (row, top to
// bottom) from the top-left corner of the code, quiet zone not included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The smallest version (21 x 21 modules).
constexpr int kQrMinVersion = 1;
// The largest version encoded (57 x 57 modules): its 213 bytes at level M are far more than
// the longest address (32 bytes, version 3) needs; larger versions would only add tables.
constexpr int kQrMaxVersion = 10;
// The longest text encoded: the byte capacity of version kQrMaxVersion at level M.
constexpr std::size_t kQrMaxTextBytes = 213;
// Light modules a reader needs around the code on every side; every rendering adds them.
constexpr int kQrQuietZone = 4;
// The data masks the code may use, numbered 0 to kQrMaskCount - 1.
constexpr int kQrMaskCount = 8;
// QrOptions: choose the smallest version that holds the text.
constexpr int kQrAnyVersion = 0;
// QrOptions: choose the mask with the lowest penalty.
constexpr int kQrBestMask = -1;

// One finished code: its modules, and the version and mask it was built with.
class QrCode {
public:
    // An empty code: version 0, size 0, every module light.
    QrCode() = default;
    // The modules of a code of nVersion (1 to kQrMaxVersion), row by row, a nonzero byte
    // dark; there should be Size() * Size() of them (missing ones are light, extra ones
    // dropped). Nothing is checked beyond that: this is how the encoder (and a test) hands
    // over a finished grid.
    QrCode(int nVersion, int nMask, std::vector<std::uint8_t> vecModules);

    int Version() const { return m_nVersion; }
    int Mask() const { return m_nMask; }
    // Modules along each side: 17 + 4 * version.
    int Size() const { return m_nSize; }
    // Whether the module at column x, row y is dark. Anything outside the code is light, so
    // the quiet zone can be read through the same call.
    bool IsDark(int x, int y) const;

private:
    int m_nVersion = 0;
    int m_nMask = 0;
    int m_nSize = 0;
    std::vector<std::uint8_t> m_vecModules;
};

enum class QrOutcome {
    Ok,              // code holds the text
    TooLong,         // the text is longer than kQrMaxTextBytes, whatever was asked for
    VersionTooSmall, // a version was asked for that cannot hold the text
    BadOptions,      // the version or mask asked for is out of range (checked first)
};

// Choices left to the encoder unless a test wants them fixed.
struct QrOptions {
    int nVersion = kQrAnyVersion; // kQrAnyVersion, or kQrMinVersion..kQrMaxVersion
    int nMask = kQrBestMask;      // kQrBestMask, or 0..kQrMaskCount - 1
};

struct QrEncoding {
    QrOutcome outcome = QrOutcome::BadOptions;
    QrCode code; // Ok: the code; otherwise empty
};

// Encodes text as bytes (no character set conversion) at level M. By default the version is
// the smallest that holds the text and the mask the one with the lowest penalty (the lowest
// number among equal scores).
QrEncoding EncodeQr(std::string_view text, const QrOptions& options = {});

// The code as lines of terminal text with a quiet zone of kQrQuietZone modules on every
// side: each line holds two module rows as U+2580, U+2584, U+2588 or a blank per column
// (UTF-8), starts with black on bright white (ESC[30;107m) and ends with a reset (ESC[0m)
// and a line feed, so the code is dark on light whatever the terminal's colours. When the
// module rows are odd in number, the last line's lower half is light. Empty for an empty
// code.
std::string RenderQrHalfBlocks(const QrCode& code);

// The building blocks below are exposed so the tests can check each one on its own.

// The penalty of the code as it stands, by the four rules for choosing a mask: runs of five
// or more modules of one colour in a row or column (3 plus the length beyond five), 2 x 2
// blocks of one colour (3 each, overlapping blocks counted), the finder-like 1:1:3:1:1
// pattern in a row or column (40 for each of its sides with four light modules; modules
// outside the code count as light), and 10 for each full 5% the dark share is away from half.
int QrPenalty(const QrCode& code);

// The error correction codewords for one block of data codewords: the remainder of
// data(x) * x^nEcCount divided by the generator polynomial prod(x - 2^i), i < nEcCount,
// over GF(256) with the field polynomial 0x11D. nEcCount is 1 to 68.
std::vector<std::uint8_t> QrErrorCorrection(std::span<const std::uint8_t> data, int nEcCount);
