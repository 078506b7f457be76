#include "support/hostilePhotos.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include "support/hostileFiles.h"
#include "support/processMemory.h"

namespace testsupport {

namespace {

using bytes = std::vector<std::uint8_t>;

void be(bytes& out, std::uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void le(bytes& out, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putBe(bytes& out, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
}

void putLe(bytes& out, std::size_t at, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append(bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

// A zlib stream of `chunk` repeated `repeats` times, then `tail`: the chunk is compressed once and
// its block (which ends byte-aligned and refers to nothing before it) repeated, so that a stream
// of hundreds of megabytes costs a few milliseconds.
std::string zlibOfRepeated(const std::string& chunk, std::uint64_t repeats, const std::string& tail)
{
    const std::string block = deflatedAlone(chunk, Z_FULL_FLUSH);
    std::string out = "\x78\x01";
    out.reserve(2 + block.size() * repeats + 64);
    for (std::uint64_t i = 0; i < repeats; ++i)
        out += block;
    out += deflatedAlone(tail, Z_FINISH);
    const uLong chunkSum =
        adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
    uLong sum = adler32(0L, Z_NULL, 0);
    for (std::uint64_t i = 0; i < repeats; ++i)
        sum = adler32_combine(sum, chunkSum, static_cast<z_off_t>(chunk.size()));
    sum = adler32_combine(
        sum,
        adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())),
        static_cast<z_off_t>(tail.size()));
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((sum >> (8 * i)) & 0xFF);
    return out;
}

// `rows` rows of `row` bytes each, zlib-compressed.
std::string zlibOfRows(const std::string& row, std::uint64_t rows)
{
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, (std::uint64_t(1) << 20) / row.size());
    std::string chunk, tail;
    for (std::uint64_t i = 0; i < perChunk; ++i)
        chunk += row;
    for (std::uint64_t i = 0; i < rows % perChunk; ++i)
        tail += row;
    return zlibOfRepeated(chunk, rows / perChunk, tail);
}

void pngChunk(bytes& out, const char* type, const std::string& data)
{
    be(out, static_cast<std::uint32_t>(data.size()), 4);
    const std::size_t start = out.size();
    append(out, type);
    append(out, data);
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &out[start], static_cast<uInt>(out.size() - start));
    be(out, static_cast<std::uint32_t>(crc), 4);
}

bytes packedJpeg(int width, int height)
{
    // one grey component; each Huffman table holds one code of one bit (DC difference 0, end of
    // block), so every block of 8 x 8 is two zero bits: the picture is flat grey
    bytes out = {0xFF, 0xD8};
    out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x0B, 0x08});
    be(out, static_cast<std::uint32_t>(height), 2);
    be(out, static_cast<std::uint32_t>(width), 2);
    out.insert(out.end(), {0x01, 0x01, 0x11, 0x00});
    for (const std::uint8_t table : {0x00, 0x10}) {
        out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x14, table, 0x01});
        out.insert(out.end(), 15, 0);
        out.push_back(0x00);
    }
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * std::uint64_t((height + 7) / 8);
    const std::uint64_t bits = 2 * blocks;
    out.insert(out.end(), bits / 8, 0x00);
    if (bits % 8)
        out.push_back(static_cast<std::uint8_t>(0xFF >> (bits % 8))); // padded with one bits
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

bytes packedPng(int width, int height)
{
    bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytes header;
    be(header, static_cast<std::uint32_t>(width), 4);
    be(header, static_cast<std::uint32_t>(height), 4);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    pngChunk(out, "IHDR", std::string(header.begin(), header.end()));
    std::string row(static_cast<std::size_t>(width) + 1, static_cast<char>(128));
    row[0] = 0; // no filter
    pngChunk(out, "IDAT", zlibOfRows(row, static_cast<std::uint64_t>(height)));
    pngChunk(out, "IEND", std::string());
    return out;
}

// Ten directory entries: size, grey samples of 8 bits, one deflated strip.
constexpr std::size_t kTiffData = 8 + 2 + 10 * 12 + 4;
// Where the value of the eighth entry, the rows of the strip, sits.
constexpr std::size_t kTiffStripRows = 8 + 2 + 7 * 12 + 8;

bytes packedTiff(int width, int height)
{
    const std::string strip = zlibOfRows(std::string(static_cast<std::size_t>(width), static_cast<char>(128)),
                                         static_cast<std::uint64_t>(height));
    bytes out = {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    le(out, 10, 2);
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        le(out, tag, 2);
        le(out, type, 2);
        le(out, 1, 4);
        le(out, value, 4);
    };
    const std::uint16_t shortType = 3, longType = 4;
    entry(256, longType, static_cast<std::uint32_t>(width));
    entry(257, longType, static_cast<std::uint32_t>(height));
    entry(258, shortType, 8);
    entry(259, shortType, 8); // deflate
    entry(262, shortType, 1); // black is zero
    entry(273, longType, kTiffData);
    entry(277, shortType, 1);
    entry(278, longType, static_cast<std::uint32_t>(height));
    entry(279, longType, static_cast<std::uint32_t>(strip.size()));
    entry(284, shortType, 1);
    le(out, 0, 4);
    append(out, strip);
    return out;
}

bytes packedSunRaster(int width, int height)
{
    // 8-bit grey, rows of an even number of bytes, stored plain: the image library reads no
    // byte-encoded raster, so a huge one packs only inside a compressed archive entry
    const std::size_t row = static_cast<std::size_t>(width + (width & 1));
    bytes out;
    be(out, 0x59A66A95, 4);
    be(out, static_cast<std::uint32_t>(width), 4);
    be(out, static_cast<std::uint32_t>(height), 4);
    be(out, 8, 4);
    be(out, static_cast<std::uint32_t>(row * static_cast<std::size_t>(height)), 4);
    be(out, 1, 4); // standard
    be(out, 0, 4);
    be(out, 0, 4);
    out.insert(out.end(), row * static_cast<std::size_t>(height), 100);
    return out;
}

bytes packedRadiance(int width, int height)
{
    bytes out;
    append(out, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) +
                    "\n");
    // each scanline: 2 2 and its width, then each of R, G, B, E as runs of up to 127
    bytes line = {2, 2, static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(width & 0xFF)};
    for (int channel = 0; channel < 4; ++channel)
        for (int left = width; left > 0;) {
            const int n = std::min(left, 127);
            line.insert(line.end(), {static_cast<std::uint8_t>(128 + n), 128});
            left -= n;
        }
    for (int y = 0; y < height; ++y)
        out.insert(out.end(), line.begin(), line.end());
    return out;
}

bytes packedPfm(int width, int height)
{
    bytes out;
    append(out, "Pf\n" + std::to_string(width) + " " + std::to_string(height) + "\n-1.0\n");
    const float half = 0.5f;
    std::uint32_t bits;
    std::memcpy(&bits, &half, 4);
    for (std::uint64_t i = 0; i < std::uint64_t(width) * std::uint64_t(height); ++i)
        le(out, bits, 4);
    return out;
}

bytes packedJpeg2000(int width, int height)
{
    // one tile, one grey component of 8 bits, no wavelet levels, one layer: every packet (one per
    // precinct of 2^15 x 2^15) is empty, so the picture is flat grey
    bytes out = {0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0x00, 0x00};
    be(out, static_cast<std::uint32_t>(width), 4);
    be(out, static_cast<std::uint32_t>(height), 4);
    be(out, 0, 4);
    be(out, 0, 4);
    be(out, static_cast<std::uint32_t>(width), 4); // the tile is the whole image
    be(out, static_cast<std::uint32_t>(height), 4);
    be(out, 0, 4);
    be(out, 0, 4);
    out.insert(out.end(), {0x00, 0x01, 0x07, 0x01, 0x01});
    // COD: no precinct sizes given, LRCP, one layer, no colour transform, no levels, blocks of 64
    out.insert(out.end(), {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x04, 0x00, 0x01});
    // QCD: no quantisation, two guard bits, the one band's exponent 8
    out.insert(out.end(), {0xFF, 0x5C, 0x00, 0x04, 0x40, 0x40});
    const std::uint32_t precincts = static_cast<std::uint32_t>(((width + 32767) / 32768) * ((height + 32767) / 32768));
    out.insert(out.end(), {0xFF, 0x90, 0x00, 0x0A, 0x00, 0x00});
    be(out, 12 + 2 + precincts, 4);
    out.insert(out.end(), {0x00, 0x01, 0xFF, 0x93});
    out.insert(out.end(), precincts, 0x00);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The bare codestream of packedJpeg2000 with code-blocks of 2^(exponent + 2) on each side.
bytes jpeg2000WithBlocks(int width, int height, int exponent)
{
    bytes out = packedJpeg2000(width, height);
    // COD follows SOC and SIZ (2 + 2 + 41 bytes with one component): its code-block exponents
    const std::size_t cod = 2 + 2 + 41;
    out[cod + 10] = static_cast<std::uint8_t>(exponent);
    out[cod + 11] = static_cast<std::uint8_t>(exponent);
    return out;
}

int blockExponent(int block)
{
    int exponent = 0;
    while ((4 << exponent) < block)
        ++exponent;
    return exponent;
}

bytes packedBmp(int width, int height)
{
    // 8 bits run-length encoded with a grey palette: each row a run of up to 255 pixels of grey,
    // then the row's end, which leaves the rest of the row at the palette's first colour
    bytes rows;
    for (int y = 0; y < height; ++y)
        rows.insert(rows.end(), {static_cast<std::uint8_t>(std::min(width, 255)), 128, 0, 0});
    rows.insert(rows.end(), {0, 1});
    bytes out = {'B', 'M'};
    const std::uint32_t offset = 14 + 40 + 256 * 4;
    le(out, offset + static_cast<std::uint32_t>(rows.size()), 4);
    le(out, 0, 4);
    le(out, offset, 4);
    le(out, 40, 4);
    le(out, static_cast<std::uint32_t>(width), 4);
    le(out, static_cast<std::uint32_t>(height), 4);
    le(out, 1, 2);
    le(out, 8, 2);
    le(out, 1, 4); // run-length encoded, 8 bits
    le(out, static_cast<std::uint32_t>(rows.size()), 4);
    le(out, 0, 4);
    le(out, 0, 4);
    le(out, 256, 4);
    le(out, 0, 4);
    for (int i = 0; i < 256; ++i)
        out.insert(out.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0});
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

std::string pnmHeader(photoKind kind, int width, int height)
{
    if (kind == photoKind::pam)
        return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
               "\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

bytes plainGrey(photoKind kind, int width, int height, std::size_t pixels)
{
    bytes out;
    append(out, pnmHeader(kind, width, height));
    out.insert(out.end(), pixels, 128);
    return out;
}

bytes smallExr(int width, int height)
{
    const cv::Mat grey(height, width, CV_32FC1, cv::Scalar(0.5));
    bytes out;
    if (!cv::imencode(".exr", grey, out))
        throw std::runtime_error("the image library writes no OpenEXR");
    return out;
}

// Bits of a lossless WebP stream, the first in the lowest bit of each byte.
class bitWriter {
public:
    void put(std::uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i, ++bit_) {
            if (bit_ % 8 == 0)
                out.push_back(0);
            if ((value >> i) & 1u)
                out.back() = static_cast<std::uint8_t>(out.back() | (1u << (bit_ % 8)));
        }
    }
    bytes out;

private:
    std::uint64_t bit_ = 0;
};

bytes packedWebP(int width, int height)
{
    bitWriter bits;
    bits.put(0x2F, 8);
    bits.put(static_cast<std::uint32_t>(width - 1), 14);
    bits.put(static_cast<std::uint32_t>(height - 1), 14);
    bits.put(0, 1); // no alpha
    bits.put(0, 3); // version
    bits.put(0, 1); // no transform
    bits.put(0, 1); // no colour cache
    bits.put(0, 1); // no meta codes
    // green, red, blue, alpha: a simple code of one 8-bit symbol, read with no bits at all
    for (const std::uint32_t symbol : {128u, 128u, 128u, 255u}) {
        bits.put(1, 1);
        bits.put(0, 1);
        bits.put(1, 1);
        bits.put(symbol, 8);
    }
    // distance: one 1-bit symbol
    bits.put(1, 1);
    bits.put(0, 1);
    bits.put(0, 1);
    bits.put(0, 1);
    bytes data = bits.out;
    if (data.size() % 2)
        data.push_back(0);
    bytes out;
    append(out, "RIFF");
    le(out, static_cast<std::uint32_t>(4 + 8 + data.size()), 4);
    append(out, "WEBPVP8L");
    le(out, static_cast<std::uint32_t>(bits.out.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

} // namespace

const std::vector<photoKind>& photoKinds()
{
    static const std::vector<photoKind> kinds = {
        photoKind::jpeg,     photoKind::png,  photoKind::tiff, photoKind::sunRaster, photoKind::radiance, photoKind::pfm,
        photoKind::jpeg2000, photoKind::webp, photoKind::bmp,  photoKind::pnm,       photoKind::pam,      photoKind::exr};
    return kinds;
}

const char* photoKindName(photoKind kind)
{
    switch (kind) {
    case photoKind::jpeg: return "JPEG";
    case photoKind::png: return "PNG";
    case photoKind::tiff: return "TIFF";
    case photoKind::sunRaster: return "Sun raster";
    case photoKind::radiance: return "Radiance HDR";
    case photoKind::pfm: return "PFM";
    case photoKind::jpeg2000: return "JPEG 2000";
    case photoKind::webp: return "WebP";
    case photoKind::bmp: return "BMP";
    case photoKind::pnm: return "PNM";
    case photoKind::pam: return "PAM";
    case photoKind::exr: return "OpenEXR";
    }
    return "";
}

std::vector<std::uint8_t> packedPhoto(photoKind kind, int width, int height)
{
    switch (kind) {
    case photoKind::jpeg: return packedJpeg(width, height);
    case photoKind::png: return packedPng(width, height);
    case photoKind::tiff: return packedTiff(width, height);
    case photoKind::sunRaster: return packedSunRaster(width, height);
    case photoKind::radiance: return packedRadiance(width, height);
    case photoKind::pfm: return packedPfm(width, height);
    case photoKind::jpeg2000: return packedJpeg2000(width, height);
    case photoKind::webp: return packedWebP(width, height);
    case photoKind::bmp: return packedBmp(width, height);
    case photoKind::pnm:
    case photoKind::pam: return plainGrey(kind, width, height, std::size_t(width) * std::size_t(height));
    case photoKind::exr: return smallExr(width, height);
    }
    return {};
}

bool packsItself(photoKind kind)
{
    return kind != photoKind::sunRaster && kind != photoKind::pfm && kind != photoKind::pnm &&
           kind != photoKind::pam && kind != photoKind::exr;
}

std::vector<std::uint8_t> jpeg2000CodeBlocks(int width, int height, int block)
{
    return jpeg2000WithBlocks(width, height, blockExponent(block));
}

std::vector<std::uint8_t> jpeg2000TilePartBlocks(int width, int height, int block)
{
    bytes out = jpeg2000WithBlocks(width, height, 4);
    // SIZ's tile size: half the width; the one tile-part of packedJpeg2000 goes
    putBe(out, 24, static_cast<std::uint32_t>((width + 1) / 2), 4);
    const std::size_t mainHeader = 2 + 2 + 41 + 14 + 6; // SOC, SIZ, COD, QCD
    out.resize(mainHeader);
    const auto exponent = static_cast<std::uint8_t>(blockExponent(block));
    for (std::uint32_t tile = 0; tile < 2; ++tile) {
        // SOT, a COD of the tile's own, SOD and one empty packet
        const bytes cod = {0xFF, 0x52, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, exponent, exponent, 0x00, 0x01};
        out.insert(out.end(), {0xFF, 0x90, 0x00, 0x0A});
        be(out, tile, 2);
        be(out, static_cast<std::uint32_t>(12 + cod.size() + 2 + 1), 4);
        out.insert(out.end(), {0x00, 0x01});
        out.insert(out.end(), cod.begin(), cod.end());
        out.insert(out.end(), {0xFF, 0x93, 0x00});
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<std::uint8_t> bmpCoreHeader(int width, int height, int bits)
{
    const std::size_t row = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    const std::size_t palette = bits <= 8 ? 3 * (std::size_t(1) << bits) : 0;
    bytes out = {'B', 'M'};
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + 12 + palette);
    le(out, offset + static_cast<std::uint32_t>(row * static_cast<std::size_t>(height)), 4);
    le(out, 0, 4);
    le(out, offset, 4);
    le(out, 12, 4);
    le(out, static_cast<std::uint32_t>(width), 2);
    le(out, static_cast<std::uint32_t>(height), 2);
    le(out, 1, 2);
    le(out, static_cast<std::uint32_t>(bits), 2);
    for (std::size_t i = 0; i < palette; ++i)
        out.push_back(i < 3 ? 0 : 255);
    out.insert(out.end(), row * static_cast<std::size_t>(std::min(height, 64)), 0);
    return out;
}

std::vector<std::uint8_t> photoDeclaring(photoKind kind, int width, int height)
{
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    switch (kind) {
    case photoKind::jpeg: return jpegDeclaring(width, height);
    case photoKind::png: return pngDeclaring(width, height);
    case photoKind::tiff: {
        bytes out = packedTiff(64, 48);
        putLe(out, 10 + 8, w, 4); // entry 0's value
        putLe(out, 10 + 12 + 8, h, 4); // entry 1's
        putLe(out, kTiffStripRows, h, 4);
        return out;
    }
    case photoKind::sunRaster: {
        bytes out = packedSunRaster(64, 48);
        putBe(out, 4, w, 4);
        putBe(out, 8, h, 4);
        return out;
    }
    case photoKind::radiance: {
        bytes out;
        append(out, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                        std::to_string(width) + "\n");
        const bytes small = packedRadiance(64, 48);
        const std::size_t body = std::string(small.begin(), small.end()).find("+X 64\n") + 6;
        out.insert(out.end(), small.begin() + static_cast<std::ptrdiff_t>(body), small.end());
        return out;
    }
    case photoKind::pfm: {
        bytes out;
        append(out, "Pf\n" + std::to_string(width) + " " + std::to_string(height) + "\n-1.0\n");
        out.insert(out.end(), 64 * 48 * 4, 0);
        return out;
    }
    case photoKind::jpeg2000: {
        bytes out = packedJpeg2000(64, 48);
        putBe(out, 8, w, 4);
        putBe(out, 12, h, 4);
        putBe(out, 24, w, 4);
        putBe(out, 28, h, 4);
        return out;
    }
    case photoKind::webp: {
        // a lossy picture, its frame header's 14-bit sizes changed: its data end long before
        const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(40, 120, 200));
        bytes out;
        if (!cv::imencode(".webp", image, out, {cv::IMWRITE_WEBP_QUALITY, 90}) || out.size() < 30 ||
            std::string(out.begin() + 12, out.begin() + 16) != "VP8 ")
            throw std::runtime_error("unexpected WebP layout");
        putLe(out, 26, w & 0x3FFF, 2);
        putLe(out, 28, h & 0x3FFF, 2);
        return out;
    }
    case photoKind::bmp: {
        bytes out = packedBmp(64, 48);
        putLe(out, 18, w, 4);
        putLe(out, 22, h, 4);
        return out;
    }
    case photoKind::pnm:
    case photoKind::pam: return plainGrey(kind, width, height, 64 * 48);
    case photoKind::exr: {
        // the data window's last column and row, its data those of 64 x 48
        bytes out = smallExr(64, 48);
        const std::string window("dataWindow\0box2i\0", 17);
        const std::size_t at = std::string(out.begin(), out.end()).find(window);
        if (at == std::string::npos)
            throw std::runtime_error("unexpected OpenEXR layout");
        putLe(out, at + window.size() + 4 + 8, w - 1, 4);
        putLe(out, at + window.size() + 4 + 12, h - 1, 4);
        return out;
    }
    }
    return {};
}

const std::vector<hostilePhoto>& hostilePhotos()
{
    static const std::vector<hostilePhoto> cases = [] {
        std::vector<hostilePhoto> made;
        for (photoKind kind : photoKinds()) {
            const std::string name = photoKindName(kind);
            made.push_back({kind, photoCase::small, name + " of 64 x 48", packedPhoto(kind, 64, 48), 64, 48,
                            photoOutcome::shown});
            // WebP's sizes have 14 bits: its largest picture is within a photo's limit, and the
            // one declaring it ends long before its data would
            const bool webp = kind == photoKind::webp;
            const int declared = webp ? 16383 : 60000;
            made.push_back({kind, photoCase::declaresHuge,
                            name + " declaring " + std::to_string(declared) + " x " + std::to_string(declared),
                            photoDeclaring(kind, declared, declared), declared, declared,
                            webp ? photoOutcome::damagedOrNoMemory : photoOutcome::pastTheLimit});
            if (!packsItself(kind))
                continue;
            // Radiance run-length scanlines are at most 32767 wide
            // (WebP: a quarter of its largest, which takes a minute to decode four times)
            const int width = webp ? 8192 : kind == photoKind::radiance ? 30000 : 20000;
            const int height = webp ? 8192 : kind == photoKind::radiance ? 9000 : 20000;
            made.push_back({kind, photoCase::packsHuge,
                            name + " packing " + std::to_string(width) + " x " + std::to_string(height),
                            packedPhoto(kind, width, height), width, height,
                            webp ? photoOutcome::shownOrNoMemory : photoOutcome::pastTheLimit});
        }
        // A codestream of a few bytes whose decoder keeps a record of each of 16 million code-blocks.
        made.push_back({photoKind::jpeg2000, photoCase::other, "JPEG 2000 of 16384 x 16384 in code-blocks of 4 x 4",
                        jpeg2000CodeBlocks(16384, 16384, 4), 16384, 16384, photoOutcome::noMemory});
        // Its main header codes in large code-blocks, its tile-parts in small ones.
        made.push_back({photoKind::jpeg2000, photoCase::other,
                        "JPEG 2000 of 2048 x 2048 whose tile-parts use code-blocks of 4 x 4",
                        jpeg2000TilePartBlocks(2048, 2048, 4), 2048, 2048, photoOutcome::shownOrNoMemory});
        // The core header's height is unsigned: 65535 rows, not one.
        made.push_back({photoKind::bmp, photoCase::other, "BMP core header of 1 bit declaring 16383 x 65535",
                        bmpCoreHeader(16383, 65535, 1), 16383, 65535, photoOutcome::pastTheLimit});
        // A small picture whose one strip declares far more rows than it has: the decoder sizes its
        // buffer by the strip.
        {
            bytes tiff = packedTiff(256, 16);
            putLe(tiff, kTiffStripRows, 1u << 23, 4);
            made.push_back({photoKind::tiff, photoCase::other, "TIFF of 256 x 16 in a strip of 8388608 rows",
                            std::move(tiff), 256, 16, photoOutcome::noMemory});
        }
        // Fewer pixels than the limit, one side longer than any texture.
        made.push_back({photoKind::png, photoCase::other, "PNG packing 32768 x 8192",
                        packedPhoto(photoKind::png, 32768, 8192), 32768, 8192, photoOutcome::pastTheLimit});
        // As long as a side may be.
        made.push_back({photoKind::png, photoCase::other, "PNG packing 16384 x 2048",
                        packedPhoto(photoKind::png, 16384, 2048), 16384, 2048, photoOutcome::shownOrNoMemory});
        return made;
    }();
    return cases;
}

bool needsTheBound(const hostilePhoto& photo)
{
    return photo.outcome == photoOutcome::noMemory;
}

std::string unexpectedOutcome(const hostilePhoto& photo, const std::string& said)
{
    const std::string size = std::to_string(photo.width) + " x " + std::to_string(photo.height) + " pixels";
    // refused for the memory it would need, or for what could not be had while decoding (several
    // decodings at once may take what each alone would have found)
    const bool noMemory = (said.find(size + " need ") != std::string::npos &&
                           said.find(" MB of memory, more than the ") != std::string::npos) ||
                          said.find(size + " could not be decoded: the memory could not be allocated") !=
                              std::string::npos;
    bool expected = false;
    switch (photo.outcome) {
    case photoOutcome::shown: expected = said.empty(); break;
    case photoOutcome::pastTheLimit:
        expected = said.find(size + " is larger than the 16384 x 16384 (268,435,456 pixels) a photo may have") !=
                   std::string::npos;
        break;
    case photoOutcome::noMemory: expected = noMemory; break;
    case photoOutcome::shownOrNoMemory: expected = said.empty() || noMemory; break;
    case photoOutcome::damagedOrNoMemory:
        expected = noMemory || (said.find(size + " could not be decoded: its data are damaged or incomplete") !=
                                    std::string::npos);
        break;
    }
    return expected ? std::string() : "said \"" + said + "\"";
}

double peakMiBOf(const std::function<void()>& act)
{
    resetPeak();
    const double before = statusMiB("VmRSS");
    act();
    return statusMiB("VmHWM") - before;
}

} // namespace testsupport
