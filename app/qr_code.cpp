#include "app/qr_code.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// How the codewords of one version at level M are cut into blocks: nBlocksShort blocks of
// nDataShort data codewords, then nBlocksLong blocks of one more; every block gets nEcPerBlock
// error correction codewords.
struct BlockLayout {
    int nEcPerBlock;
    int nBlocksShort;
    int nDataShort;
    int nBlocksLong;
};

constexpr std::array<BlockLayout, kQrMaxVersion + 1> kLayoutM = {{
    {0, 0, 0, 0}, // no version 0
    {10, 1, 16, 0},
    {16, 1, 28, 0},
    {26, 1, 44, 0},
    {18, 2, 32, 0},
    {24, 2, 43, 0},
    {16, 4, 27, 0},
    {18, 4, 31, 0},
    {22, 2, 38, 2},
    {22, 3, 36, 2},
    {26, 4, 43, 1},
}};

// Centres of the alignment patterns along each axis; version 1 has none.
constexpr std::array<std::array<int, 3>, kQrMaxVersion + 1> kAlignCentres = {{
    {},
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
}};

// The mode indicator of byte mode, the first 4 bits of the data.
constexpr int kModeByte = 0b0100;
// Fill the unused data capacity, alternately.
constexpr std::uint8_t kPadCodewords[2] = {0xEC, 0x11};
// Level M as the format information writes it.
constexpr int kLevelMBits = 0b00;
// The (15, 5) BCH code of the format information, and the pattern it is XORed with so that
// it is never all light.
constexpr int kFormatGenerator = 0x537;
constexpr int kFormatXor = 0x5412;
// The (18, 6) BCH code of the version information.
constexpr int kVersionGenerator = 0x1F25;
// Smaller versions are told apart by their size alone and carry no version information.
constexpr int kFirstVersionWithInfo = 7;
// From this version on the byte count takes 16 bits instead of 8.
constexpr int kFirstVersionWithLongCount = 10;

constexpr int DataCodewords(int nVersion) {
    const BlockLayout& l = kLayoutM[nVersion];
    return l.nBlocksShort * l.nDataShort + l.nBlocksLong * (l.nDataShort + 1);
}

constexpr int CountBits(int nVersion) {
    return nVersion < kFirstVersionWithLongCount ? 8 : 16;
}

constexpr std::size_t ByteCapacity(int nVersion) {
    return static_cast<std::size_t>((DataCodewords(nVersion) * 8 - 4 - CountBits(nVersion)) / 8);
}

static_assert(ByteCapacity(kQrMaxVersion) == kQrMaxTextBytes);

// GF(256) with the field polynomial 0x11D, multiplied through logarithm tables of powers of 2.
class Field {
public:
    constexpr Field() {
        int n = 1;
        for (int i = 0; i < 255; ++i) {
            m_arrExp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n);
            m_arrLog[static_cast<std::size_t>(n)] = i;
            n <<= 1;
            if (n & 0x100)
                n ^= 0x11D;
        }
    }
    constexpr std::uint8_t Multiply(std::uint8_t a, std::uint8_t b) const {
        if (a == 0 || b == 0)
            return 0;
        return m_arrExp[static_cast<std::size_t>((m_arrLog[a] + m_arrLog[b]) % 255)];
    }

private:
    std::array<std::uint8_t, 255> m_arrExp{};
    std::array<int, 256> m_arrLog{};
};

constexpr Field kField;

// Remainder of a polynomial division over GF(2) by a generator of degree nDegree.
int BchRemainder(int nValue, int nGenerator, int nDegree) {
    int n = nValue << nDegree;
    for (int nBit = 30; nBit >= nDegree; --nBit)
        if (n & (1 << nBit))
            n ^= nGenerator << (nBit - nDegree);
    return n;
}

int FormatBits(int nMask) {
    const int nData = (kLevelMBits << 3) | nMask;
    return ((nData << 10) | BchRemainder(nData, kFormatGenerator, 10)) ^ kFormatXor;
}

int VersionBits(int nVersion) {
    return (nVersion << 12) | BchRemainder(nVersion, kVersionGenerator, 12);
}

class BitWriter {
public:
    void Append(int nValue, int nBits) {
        for (int i = nBits - 1; i >= 0; --i) {
            if (m_nBits % 8 == 0)
                m_vecBytes.push_back(0);
            if ((nValue >> i) & 1)
                m_vecBytes.back() |= static_cast<std::uint8_t>(0x80 >> (m_nBits % 8));
            ++m_nBits;
        }
    }
    int Bits() const { return m_nBits; }
    std::vector<std::uint8_t>& Bytes() { return m_vecBytes; }

private:
    std::vector<std::uint8_t> m_vecBytes;
    int m_nBits = 0;
};

// The data codewords of text in nVersion (which must hold it): mode, count, bytes, then the
// terminator, zero bits to a whole codeword and pad codewords up to the capacity.
std::vector<std::uint8_t> DataCodewordsFor(std::string_view text, int nVersion) {
    const int nCapacityBits = DataCodewords(nVersion) * 8;
    BitWriter bw;
    bw.Append(kModeByte, 4);
    bw.Append(static_cast<int>(text.size()), CountBits(nVersion));
    for (char ch : text)
        bw.Append(static_cast<unsigned char>(ch), 8);
    bw.Append(0, std::min(4, nCapacityBits - bw.Bits()));
    if (bw.Bits() % 8 != 0)
        bw.Append(0, 8 - bw.Bits() % 8);
    std::vector<std::uint8_t> vecData = std::move(bw.Bytes());
    for (std::size_t i = 0; vecData.size() < static_cast<std::size_t>(DataCodewords(nVersion)); ++i)
        vecData.push_back(kPadCodewords[i % 2]);
    return vecData;
}

// Splits the data codewords into blocks, adds each block's error correction, and interleaves:
// the first data codeword of every block, then the second, ..., then the error correction
// codewords the same way.
std::vector<std::uint8_t> FinalCodewords(const std::vector<std::uint8_t>& vecData, int nVersion) {
    const BlockLayout& l = kLayoutM[nVersion];
    const int nBlocks = l.nBlocksShort + l.nBlocksLong;
    std::vector<std::span<const std::uint8_t>> vecBlocks;
    std::vector<std::vector<std::uint8_t>> vecEc;
    std::size_t nStart = 0;
    for (int b = 0; b < nBlocks; ++b) {
        const std::size_t nLen =
            static_cast<std::size_t>(l.nDataShort + (b < l.nBlocksShort ? 0 : 1));
        vecBlocks.emplace_back(vecData.data() + nStart, nLen);
        vecEc.push_back(QrErrorCorrection(vecBlocks.back(), l.nEcPerBlock));
        nStart += nLen;
    }
    std::vector<std::uint8_t> vecOut;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(l.nDataShort); ++i)
        for (const auto& block : vecBlocks)
            if (i < block.size())
                vecOut.push_back(block[i]);
    for (int i = 0; i < l.nEcPerBlock; ++i)
        for (const auto& ec : vecEc)
            vecOut.push_back(ec[static_cast<std::size_t>(i)]);
    return vecOut;
}

// Whether mask nMask flips the data module at column x, row y.
bool MaskFlips(int nMask, int x, int y) {
    switch (nMask) {
    case 0:
        return (x + y) % 2 == 0;
    case 1:
        return y % 2 == 0;
    case 2:
        return x % 3 == 0;
    case 3:
        return (x + y) % 3 == 0;
    case 4:
        return (y / 2 + x / 3) % 2 == 0;
    case 5:
        return (x * y) % 2 + (x * y) % 3 == 0;
    case 6:
        return ((x * y) % 2 + (x * y) % 3) % 2 == 0;
    default:
        return ((x + y) % 2 + (x * y) % 3) % 2 == 0;
    }
}

// A code under construction: modules and which of them belong to the fixed patterns.
class Grid {
public:
    explicit Grid(int nVersion)
        : m_nVersion(nVersion), m_nSize(17 + 4 * nVersion),
          m_vecDark(static_cast<std::size_t>(m_nSize * m_nSize), 0),
          m_vecFixed(static_cast<std::size_t>(m_nSize * m_nSize), 0) {
        DrawFixedPatterns();
    }

    // Fills the modules left free by the fixed patterns with the codewords' bits, most
    // significant first, in two-column strips from the right edge, alternately upwards and
    // downwards, skipping the vertical timing column. Modules beyond the last bit stay light.
    void PlaceCodewords(const std::vector<std::uint8_t>& vecCodewords) {
        const std::size_t nTotalBits = vecCodewords.size() * 8;
        std::size_t nBit = 0;
        bool bUpwards = true;
        for (int xRight = m_nSize - 1; xRight > 0; xRight -= 2) {
            if (xRight == 6)
                xRight = 5;
            for (int i = 0; i < m_nSize; ++i) {
                const int y = bUpwards ? m_nSize - 1 - i : i;
                for (int x = xRight; x >= xRight - 1; --x) {
                    if (m_vecFixed[Index(x, y)])
                        continue;
                    if (nBit < nTotalBits) {
                        const bool bDark = (vecCodewords[nBit / 8] >> (7 - nBit % 8)) & 1;
                        Set(x, y, bDark);
                    }
                    ++nBit;
                }
            }
            bUpwards = !bUpwards;
        }
    }

    // Flips the data modules the mask selects (applying it twice undoes it) and writes the
    // format information for it.
    void ApplyMask(int nMask) {
        for (int y = 0; y < m_nSize; ++y)
            for (int x = 0; x < m_nSize; ++x)
                if (!m_vecFixed[Index(x, y)] && MaskFlips(nMask, x, y))
                    m_vecDark[Index(x, y)] ^= 1;
        DrawFormat(FormatBits(nMask));
    }

    QrCode ToCode(int nMask) const { return QrCode(m_nVersion, nMask, m_vecDark); }

private:
    std::size_t Index(int x, int y) const { return static_cast<std::size_t>(y * m_nSize + x); }

    void Set(int x, int y, bool bDark) { m_vecDark[Index(x, y)] = bDark ? 1 : 0; }

    void SetFixed(int x, int y, bool bDark) {
        Set(x, y, bDark);
        m_vecFixed[Index(x, y)] = 1;
    }

    void DrawFixedPatterns() {
        // Timing first: the finders and alignment patterns then overwrite where they meet it.
        for (int i = 0; i < m_nSize; ++i) {
            SetFixed(6, i, i % 2 == 0);
            SetFixed(i, 6, i % 2 == 0);
        }
        DrawFinder(3, 3);
        DrawFinder(m_nSize - 4, 3);
        DrawFinder(3, m_nSize - 4);
        const auto& centres = kAlignCentres[m_nVersion];
        const int nCentres = static_cast<int>(
            std::count_if(centres.begin(), centres.end(), [](int c) { return c > 0; }));
        const int nLast = nCentres - 1;
        for (int i = 0; i < nCentres; ++i)
            for (int j = 0; j < nCentres; ++j) {
                // The three corners taken by the finders.
                if ((i == 0 && j == 0) || (i == 0 && j == nLast) || (i == nLast && j == 0))
                    continue;
                DrawAlignment(centres[static_cast<std::size_t>(i)],
                              centres[static_cast<std::size_t>(j)]);
            }
        // Reserves the format areas; ApplyMask writes the real bits.
        DrawFormat(0);
        // The dark module, always dark, beside the bottom-left finder.
        SetFixed(8, m_nSize - 8, true);
        if (m_nVersion >= kFirstVersionWithInfo)
            DrawVersion(VersionBits(m_nVersion));
    }

    // The finder pattern centred at (cx, cy) with its light separator, clipped to the code.
    void DrawFinder(int cx, int cy) {
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = cx + dx;
                const int y = cy + dy;
                if (x < 0 || y < 0 || x >= m_nSize || y >= m_nSize)
                    continue;
                const int nRing = std::max(std::abs(dx), std::abs(dy));
                SetFixed(x, y, nRing != 2 && nRing != 4);
            }
    }

    void DrawAlignment(int cx, int cy) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                SetFixed(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }

    // Both copies of the 15 format bits; bit 14 is the most significant.
    void DrawFormat(int nBits) {
        auto bit = [nBits](int i) { return ((nBits >> i) & 1) != 0; };
        for (int i = 0; i <= 5; ++i)
            SetFixed(8, i, bit(i));
        SetFixed(8, 7, bit(6));
        SetFixed(8, 8, bit(7));
        SetFixed(7, 8, bit(8));
        for (int i = 9; i <= 14; ++i)
            SetFixed(14 - i, 8, bit(i));
        for (int i = 0; i <= 7; ++i)
            SetFixed(m_nSize - 1 - i, 8, bit(i));
        for (int i = 8; i <= 14; ++i)
            SetFixed(8, m_nSize - 15 + i, bit(i));
    }

    // Both copies of the 18 version bits: a 3-wide block right of the bottom-left finder's
    // top and its transpose left of the top-right finder.
    void DrawVersion(int nBits) {
        for (int i = 0; i < 18; ++i) {
            const bool bDark = ((nBits >> i) & 1) != 0;
            const int a = m_nSize - 11 + i % 3;
            const int b = i / 3;
            SetFixed(a, b, bDark);
            SetFixed(b, a, bDark);
        }
    }

    int m_nVersion;
    int m_nSize;
    std::vector<std::uint8_t> m_vecDark;
    std::vector<std::uint8_t> m_vecFixed;
};

// Penalty of one line of modules (a row or a column) read through at(i), i < nSize.
template <typename At>
int LinePenalty(int nSize, At at) {
    int nPenalty = 0;
    // Runs of one colour.
    int nRun = 1;
    for (int i = 1; i <= nSize; ++i) {
        if (i < nSize && at(i) == at(i - 1)) {
            ++nRun;
            continue;
        }
        if (nRun >= 5)
            nPenalty += 3 + (nRun - 5);
        nRun = 1;
    }
    // The finder-like pattern dark-light-dark-dark-dark-light-dark with four light modules on
    // one side; beyond the edge counts as light.
    static constexpr bool kCore[7] = {true, false, true, true, true, false, true};
    auto dark = [&](int i) { return i >= 0 && i < nSize && at(i); };
    for (int nStart = 0; nStart + 7 <= nSize; ++nStart) {
        bool bCore = true;
        for (int k = 0; k < 7 && bCore; ++k)
            bCore = dark(nStart + k) == kCore[k];
        if (!bCore)
            continue;
        bool bLightBefore = true;
        bool bLightAfter = true;
        for (int k = 1; k <= 4; ++k) {
            bLightBefore = bLightBefore && !dark(nStart - k);
            bLightAfter = bLightAfter && !dark(nStart + 6 + k);
        }
        nPenalty += (bLightBefore ? 40 : 0) + (bLightAfter ? 40 : 0);
    }
    return nPenalty;
}

} // namespace

QrCode::QrCode(int nVersion, int nMask, std::vector<std::uint8_t> vecModules)
    : m_nVersion(nVersion), m_nMask(nMask), m_nSize(17 + 4 * nVersion),
      m_vecModules(std::move(vecModules)) {
    m_vecModules.resize(static_cast<std::size_t>(m_nSize * m_nSize), 0);
}

bool QrCode::IsDark(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_nSize || y >= m_nSize)
        return false;
    return m_vecModules[static_cast<std::size_t>(y * m_nSize + x)] != 0;
}

std::vector<std::uint8_t> QrErrorCorrection(std::span<const std::uint8_t> data, int nEcCount) {
    // Generator coefficients, highest power first with the leading 1 left out.
    std::vector<std::uint8_t> vecGen(static_cast<std::size_t>(nEcCount), 0);
    vecGen.back() = 1; // the polynomial 1, multiplied by (x - 2^i) in turn below
    std::uint8_t root = 1;
    for (int i = 0; i < nEcCount; ++i) {
        for (std::size_t j = 0; j < vecGen.size(); ++j) {
            vecGen[j] = kField.Multiply(vecGen[j], root);
            if (j + 1 < vecGen.size())
                vecGen[j] ^= vecGen[j + 1];
        }
        root = kField.Multiply(root, 2);
    }
    std::vector<std::uint8_t> vecRem(static_cast<std::size_t>(nEcCount), 0);
    for (std::uint8_t d : data) {
        const std::uint8_t factor = d ^ vecRem.front();
        std::rotate(vecRem.begin(), vecRem.begin() + 1, vecRem.end());
        vecRem.back() = 0;
        for (std::size_t j = 0; j < vecRem.size(); ++j)
            vecRem[j] ^= kField.Multiply(vecGen[j], factor);
    }
    return vecRem;
}

QrEncoding EncodeQr(std::string_view text, const QrOptions& options) {
    const bool bAnyVersion = options.nVersion == kQrAnyVersion;
    const bool bBestMask = options.nMask == kQrBestMask;
    if ((!bAnyVersion && (options.nVersion < kQrMinVersion || options.nVersion > kQrMaxVersion)) ||
        (!bBestMask && (options.nMask < 0 || options.nMask >= kQrMaskCount)))
        return {QrOutcome::BadOptions, {}};
    if (text.size() > kQrMaxTextBytes)
        return {QrOutcome::TooLong, {}};
    int nVersion = options.nVersion;
    if (bAnyVersion) {
        nVersion = kQrMinVersion;
        while (ByteCapacity(nVersion) < text.size())
            ++nVersion;
    } else if (ByteCapacity(nVersion) < text.size()) {
        return {QrOutcome::VersionTooSmall, {}};
    }

    Grid grid(nVersion);
    grid.PlaceCodewords(FinalCodewords(DataCodewordsFor(text, nVersion), nVersion));
    if (!bBestMask) {
        grid.ApplyMask(options.nMask);
        return {QrOutcome::Ok, grid.ToCode(options.nMask)};
    }
    QrCode best;
    int nBestPenalty = std::numeric_limits<int>::max();
    for (int nMask = 0; nMask < kQrMaskCount; ++nMask) {
        grid.ApplyMask(nMask);
        QrCode code = grid.ToCode(nMask);
        const int nPenalty = QrPenalty(code);
        if (nPenalty < nBestPenalty) {
            nBestPenalty = nPenalty;
            best = std::move(code);
        }
        grid.ApplyMask(nMask); // undoes the data modules; the next mask rewrites the format
    }
    return {QrOutcome::Ok, std::move(best)};
}

int QrPenalty(const QrCode& code) {
    const int n = code.Size();
    int nPenalty = 0;
    for (int y = 0; y < n; ++y)
        nPenalty += LinePenalty(n, [&](int x) { return code.IsDark(x, y); });
    for (int x = 0; x < n; ++x)
        nPenalty += LinePenalty(n, [&](int y) { return code.IsDark(x, y); });
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const bool bDark = code.IsDark(x, y);
            if (code.IsDark(x + 1, y) == bDark && code.IsDark(x, y + 1) == bDark &&
                code.IsDark(x + 1, y + 1) == bDark)
                nPenalty += 3;
        }
    int nDark = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            nDark += code.IsDark(x, y) ? 1 : 0;
    const int nTotal = n * n;
    if (nTotal > 0)
        nPenalty += 10 * (std::abs(20 * nDark - 10 * nTotal) / nTotal);
    return nPenalty;
}

std::string RenderQrHalfBlocks(const QrCode& code) {
    static constexpr std::string_view kColours = "\x1b[30;107m";
    static constexpr std::string_view kReset = "\x1b[0m";
    static constexpr std::string_view kUpper = "\u2580";
    static constexpr std::string_view kLower = "\u2584";
    static constexpr std::string_view kFull = "\u2588";
    std::string strOut;
    if (code.Size() == 0)
        return strOut;
    const int nFirst = -kQrQuietZone;
    const int nEnd = code.Size() + kQrQuietZone;
    for (int y = nFirst; y < nEnd; y += 2) {
        strOut += kColours;
        for (int x = nFirst; x < nEnd; ++x) {
            const bool bTop = code.IsDark(x, y);
            const bool bBottom = y + 1 < nEnd && code.IsDark(x, y + 1);
            if (bTop && bBottom)
                strOut += kFull;
            else if (bTop)
                strOut += kUpper;
            else if (bBottom)
                strOut += kLower;
            else
                strOut += ' ';
        }
        strOut += kReset;
        strOut += '\n';
    }
    return strOut;
}
