// Writes QR code images for a real decoder to read back (tests/qr/decode_check runs zbarimg
// on them). For each case: NAME.pgm, the code with its quiet zone at kPixelsPerModule pixels
// a module, and NAME.txt, the exact bytes encoded. The manifest lists one case a line as
// "NAME<TAB>NAME.pgm<TAB>NAME.txt". The cases force every version and every mask, fill
// every version to its last byte, cover every byte value, and draw one code per version from its
// terminal rendering parsed back into modules, so that form is read by the decoder too.
//
// Usage: qr_images OUTPUT_FOLDER
//        qr_images --from-lines LINES_FILE OUTPUT.pgm
// The second form reads a code as a program printed it (only its lines, each wrapped in the
// colour codes) and writes its image, so tests/qr/console_check can decode what the Linux
// program shows.
// Exits 1 when a case or the image could not be made (the message names it).

#include "app/qr_code.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kPixelsPerModule = 4;
// The longest random text outside the full-capacity cases.
constexpr std::size_t kMaxRandomLength = 150;
// The fixed seed of every random text, so each run writes the same cases.
constexpr std::uint32_t kSeed = 18004;
// Byte capacity of each version at level M, as tabulated for byte mode; index 0 unused.
constexpr std::size_t kCapacity[kQrMaxVersion + 1] = {0,   14,  26,  42,  62, 84,
                                                      106, 122, 152, 180, 213};

// A picture of modules, quiet zone included; true is dark.
struct Picture {
    int nWidth = 0;
    int nHeight = 0;
    std::vector<bool> vecDark;
};

struct Failure {
    std::string strMessage;
};

Picture PictureOfCode(const QrCode& code) {
    Picture pic;
    pic.nWidth = code.Size() + 2 * kQrQuietZone;
    pic.nHeight = pic.nWidth;
    for (int y = -kQrQuietZone; y < code.Size() + kQrQuietZone; ++y)
        for (int x = -kQrQuietZone; x < code.Size() + kQrQuietZone; ++x)
            pic.vecDark.push_back(code.IsDark(x, y));
    return pic;
}

// Reads the terminal rendering back into modules: every line must be wrapped in the colour
// codes, and every column must be one of the four glyphs.
Picture PictureOfHalfBlocks(const std::string& strText) {
    static constexpr std::string_view kColours = "\x1b[30;107m";
    static constexpr std::string_view kReset = "\x1b[0m";
    struct Glyph {
        std::string_view strBytes;
        bool bTop;
        bool bBottom;
    };
    static constexpr Glyph kGlyphs[] = {
        {" ", false, false},
        {"\u2580", true, false},
        {"\u2584", false, true},
        {"\u2588", true, true},
    };
    Picture pic;
    std::vector<std::vector<bool>> vecRows;
    std::string_view rest = strText;
    while (!rest.empty()) {
        const std::size_t nEnd = rest.find('\n');
        if (nEnd == std::string_view::npos)
            throw Failure{"rendering does not end with a line feed"};
        std::string_view line = rest.substr(0, nEnd);
        rest.remove_prefix(nEnd + 1);
        if (!line.starts_with(kColours) || !line.ends_with(kReset))
            throw Failure{"rendered line is not wrapped in the colour codes"};
        line.remove_prefix(kColours.size());
        line.remove_suffix(kReset.size());
        std::vector<bool> vecTop;
        std::vector<bool> vecBottom;
        while (!line.empty()) {
            const Glyph* pFound = nullptr;
            for (const Glyph& g : kGlyphs)
                if (line.starts_with(g.strBytes))
                    pFound = &g;
            if (pFound == nullptr)
                throw Failure{"rendered line holds an unknown character"};
            vecTop.push_back(pFound->bTop);
            vecBottom.push_back(pFound->bBottom);
            line.remove_prefix(pFound->strBytes.size());
        }
        vecRows.push_back(std::move(vecTop));
        vecRows.push_back(std::move(vecBottom));
    }
    if (vecRows.empty())
        throw Failure{"empty rendering"};
    pic.nWidth = static_cast<int>(vecRows.front().size());
    // The code with its quiet zone is square; a last lower half beyond it is padding.
    pic.nHeight = pic.nWidth;
    if (static_cast<int>(vecRows.size()) < pic.nHeight)
        throw Failure{"rendering has fewer module rows than columns"};
    for (int y = 0; y < pic.nHeight; ++y) {
        const auto& row = vecRows[static_cast<std::size_t>(y)];
        if (static_cast<int>(row.size()) != pic.nWidth)
            throw Failure{"rendered lines differ in length"};
        pic.vecDark.insert(pic.vecDark.end(), row.begin(), row.end());
    }
    return pic;
}

void WritePgm(const std::filesystem::path& path, const Picture& pic) {
    std::ofstream out(path, std::ios::binary);
    const int nW = pic.nWidth * kPixelsPerModule;
    const int nH = pic.nHeight * kPixelsPerModule;
    out << "P5\n" << nW << ' ' << nH << "\n255\n";
    for (int y = 0; y < nH; ++y)
        for (int x = 0; x < nW; ++x) {
            const std::size_t i = static_cast<std::size_t>((y / kPixelsPerModule) * pic.nWidth +
                                                           x / kPixelsPerModule);
            out.put(pic.vecDark[i] ? '\0' : '\xff');
        }
    if (!out)
        throw Failure{"cannot write " + path.string()};
}

class CaseWriter {
public:
    explicit CaseWriter(std::filesystem::path folder)
        : m_folder(std::move(folder)), m_manifest(m_folder / "manifest") {
        if (!m_manifest)
            throw Failure{"cannot write the manifest in " + m_folder.string()};
    }

    // Encodes text with options; checks the version and mask it was asked for (or, when
    // left to the encoder, the smallest version that holds the text).
    QrCode Encode(const std::string& strName, std::string_view text, const QrOptions& options) {
        const QrEncoding enc = EncodeQr(text, options);
        if (enc.outcome != QrOutcome::Ok)
            throw Failure{strName + ": not encoded"};
        int nWantVersion = options.nVersion;
        if (nWantVersion == kQrAnyVersion) {
            nWantVersion = 1;
            while (kCapacity[nWantVersion] < text.size())
                ++nWantVersion;
        }
        if (enc.code.Version() != nWantVersion)
            throw Failure{strName + ": version " + std::to_string(enc.code.Version()) +
                          " instead of " + std::to_string(nWantVersion)};
        if (options.nMask != kQrBestMask && enc.code.Mask() != options.nMask)
            throw Failure{strName + ": mask " + std::to_string(enc.code.Mask())};
        return enc.code;
    }

    void Add(const std::string& strName, std::string_view text, const Picture& pic) {
        const std::string strImage = strName + ".pgm";
        const std::string strExpected = strName + ".txt";
        WritePgm(m_folder / strImage, pic);
        std::ofstream out(m_folder / strExpected, std::ios::binary);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out)
            throw Failure{"cannot write " + strExpected};
        m_manifest << strName << '\t' << strImage << '\t' << strExpected << '\n';
        ++m_nCases;
    }

    void AddCode(const std::string& strName, std::string_view text, const QrOptions& options) {
        Add(strName, text, PictureOfCode(Encode(strName, text, options)));
    }

    int Cases() const { return m_nCases; }

private:
    std::filesystem::path m_folder;
    std::ofstream m_manifest;
    int m_nCases = 0;
};

class TextSource {
public:
    // Printable ASCII, as an address is.
    std::string Printable(std::size_t nLength) {
        std::string str;
        for (std::size_t i = 0; i < nLength; ++i)
            str.push_back(static_cast<char>(' ' + m_rng() % 95));
        return str;
    }
    // Any byte values: the decoder is told to hand the bytes back as they are.
    std::string Bytes(std::size_t nLength) {
        std::string str;
        for (std::size_t i = 0; i < nLength; ++i)
            str.push_back(static_cast<char>(m_rng() % 256));
        return str;
    }
    std::size_t Length(std::size_t nMin, std::size_t nMax) {
        return nMin + m_rng() % (nMax - nMin + 1);
    }
    // An address as the program shows it, cut to nMax bytes.
    std::string Address(std::size_t nMax) {
        std::string str = "http://" + std::to_string(m_rng() % 256) + '.' +
                          std::to_string(m_rng() % 256) + '.' + std::to_string(m_rng() % 256) +
                          '.' + std::to_string(m_rng() % 256) + ':' +
                          std::to_string(1 + m_rng() % 65535) + "/cdu";
        return str.substr(0, nMax);
    }

private:
    std::mt19937 m_rng{kSeed};
};

std::string Name(std::string_view kind, int nVersion, int nMask) {
    char sz[64];
    std::snprintf(sz, sizeof sz, "v%02d_m%d_%.*s", nVersion, nMask, static_cast<int>(kind.size()),
                  kind.data());
    return sz;
}

void WriteCases(CaseWriter& cw) {
    TextSource src;
    const char* kAddresses[] = {
        "http://192.168.1.20:8001/cdu",     "http://10.0.0.5:8001/cdu",
        "http://255.255.255.255:65535/cdu", "http://127.0.0.1:8001/cdu",
        "http://172.16.254.1:80/cdu",
    };
    int nAddress = 0;
    for (const char* sz : kAddresses)
        cw.AddCode("address_" + std::to_string(nAddress++), sz, {});

    for (int v = kQrMinVersion; v <= kQrMaxVersion; ++v) {
        const std::size_t nCap = kCapacity[v];
        const std::size_t nRandomMax = std::min(nCap, kMaxRandomLength);
        for (int m = 0; m < kQrMaskCount; ++m) {
            const QrOptions forced{v, m};
            cw.AddCode(Name("address", v, m), src.Address(nCap), forced);
            cw.AddCode(Name("full", v, m), src.Printable(nCap), forced);
            cw.AddCode(Name("short", v, m), src.Printable(src.Length(1, nRandomMax)), forced);
            cw.AddCode(Name("bytes", v, m), src.Bytes(src.Length(1, nRandomMax)), forced);
            // A length the version is the smallest for (or as close as 150 bytes allow).
            const std::size_t nLow = std::min(kCapacity[v - 1] + 1, nRandomMax);
            cw.AddCode(Name("own", v, m), src.Printable(src.Length(nLow, nRandomMax)), forced);
        }
        // The terminal form, read back through its characters.
        const std::string strText = src.Printable(nCap);
        const std::string strName =
            "v" + std::string(v < 10 ? "0" : "") + std::to_string(v) + "_halfblocks";
        const QrCode code = cw.Encode(strName, strText, {});
        cw.Add(strName, strText, PictureOfHalfBlocks(RenderQrHalfBlocks(code)));
    }
    for (std::size_t n = 1; n <= 3; ++n)
        cw.AddCode("tiny_" + std::to_string(n), src.Printable(n), {});
    // Every byte value once, in two halves of 128 (version 8 each).
    for (int nHalf = 0; nHalf < 2; ++nHalf) {
        std::string str;
        for (int b = 0; b < 128; ++b)
            str.push_back(static_cast<char>(nHalf * 128 + b));
        cw.AddCode("all_bytes_" + std::to_string(nHalf), str, {});
    }
}

// Writes the image of the half-block lines in the file at pathLines.
void ImageOfLines(const std::filesystem::path& pathLines, const std::filesystem::path& pathImage) {
    std::ifstream in(pathLines, std::ios::binary);
    if (!in)
        throw Failure{"cannot read " + pathLines.string()};
    const std::string strText{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    WritePgm(pathImage, PictureOfHalfBlocks(strText));
}

} // namespace

int main(int argc, char** argv) {
    const bool bFromLines = argc == 4 && std::string_view(argv[1]) == "--from-lines";
    if (argc != 2 && !bFromLines) {
        std::fprintf(stderr, "usage: qr_images OUTPUT_FOLDER\n"
                             "       qr_images --from-lines LINES_FILE OUTPUT.pgm\n");
        return 2;
    }
    try {
        if (bFromLines) {
            ImageOfLines(argv[2], argv[3]);
            return 0;
        }
        CaseWriter cw(argv[1]);
        WriteCases(cw);
        std::printf("qr_images: %d cases written to %s\n", cw.Cases(), argv[1]);
    } catch (const Failure& f) {
        std::fprintf(stderr, "qr_images: %s\n", f.strMessage.c_str());
        return 1;
    }
    return 0;
}
