#include "support/hostilePhotos.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include "support/hostileFiles.h"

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
    static const std::vector<photoKind> kinds = {photoKind::jpeg,      photoKind::png,      photoKind::tiff,
                                                 photoKind::sunRaster, photoKind::radiance, photoKind::pfm,
                                                 photoKind::jpeg2000,  photoKind::webp};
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
    }
    return {};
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
        putLe(out, 10 + 7 * 12 + 8, h, 4); // rows of the strip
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
    }
    return {};
}

const std::vector<hostilePhoto>& hostilePhotos()
{
    static const std::vector<hostilePhoto> cases = [] {
        std::vector<hostilePhoto> made;
        for (photoKind kind : photoKinds()) {
            const std::string name = photoKindName(kind);
            made.push_back({kind, photoCase::small, name + " of 64 x 48", packedPhoto(kind, 64, 48), 64, 48, false});
            // WebP's sizes have 14 bits: its largest picture is within a photo's limit
            const int declared = kind == photoKind::webp ? 16383 : 60000;
            made.push_back({kind, photoCase::declaresHuge,
                            name + " declaring " + std::to_string(declared) + " x " + std::to_string(declared),
                            photoDeclaring(kind, declared, declared), declared, declared, kind != photoKind::webp});
            if (kind == photoKind::pfm || kind == photoKind::sunRaster)
                continue; // stored plain (floats; rasters that the library reads): nothing packs
            // Radiance run-length scanlines are at most 32767 wide
            const int width = kind == photoKind::webp ? 16383 : kind == photoKind::radiance ? 30000 : 20000;
            const int height = kind == photoKind::webp ? 16383 : kind == photoKind::radiance ? 9000 : 20000;
            made.push_back({kind, photoCase::packsHuge,
                            name + " packing " + std::to_string(width) + " x " + std::to_string(height),
                            packedPhoto(kind, width, height), width, height, kind != photoKind::webp});
        }
        return made;
    }();
    return cases;
}

} // namespace testsupport
