#include "support/hostilePhotos.h"

#include <algorithm>
#include <cstdio>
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

// A PNG of `channels` channels (grey, grey and alpha, RGB, RGBA) of `depth` bits (8 or 16),
// every sample 128 (0x8080 in 16 bits).
bytes packedPngOf(int width, int height, int channels, int depth)
{
    static const std::uint8_t kColourType[] = {0, 0, 4, 2, 6};
    bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    bytes header;
    be(header, static_cast<std::uint32_t>(width), 4);
    be(header, static_cast<std::uint32_t>(height), 4);
    header.insert(header.end(), {static_cast<std::uint8_t>(depth), kColourType[channels], 0, 0, 0});
    pngChunk(out, "IHDR", std::string(header.begin(), header.end()));
    std::string row(static_cast<std::size_t>(width) * static_cast<std::size_t>(channels * depth / 8) + 1,
                    static_cast<char>(128));
    row[0] = 0; // no filter
    pngChunk(out, "IDAT", zlibOfRows(row, static_cast<std::uint64_t>(height)));
    pngChunk(out, "IEND", std::string());
    return out;
}

bytes packedPng(int width, int height)
{
    return packedPngOf(width, height, 1, 8);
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

// A lossless WebP's signature byte and header fields up to its choice of a map of code groups:
// the picture's size, no alpha, version 0, no transform, no colour cache.
bitWriter losslessWebPStart(int width, int height)
{
    bitWriter bits;
    bits.put(0x2F, 8);
    bits.put(static_cast<std::uint32_t>(width - 1), 14);
    bits.put(static_cast<std::uint32_t>(height - 1), 14);
    bits.put(0, 1); // no alpha
    bits.put(0, 3); // version
    bits.put(0, 1); // no transform
    bits.put(0, 1); // no colour cache
    return bits;
}

// A lossless WebP file of the bit stream: the RIFF and VP8L chunk headers, the chunk padded to an
// even size.
bytes losslessWebPFile(const bytes& stream)
{
    bytes out;
    append(out, "RIFF");
    le(out, static_cast<std::uint32_t>(4 + 8 + stream.size() + stream.size() % 2), 4);
    append(out, "WEBPVP8L");
    le(out, static_cast<std::uint32_t>(stream.size()), 4);
    out.insert(out.end(), stream.begin(), stream.end());
    if (stream.size() % 2)
        out.push_back(0);
    return out;
}

bytes packedWebP(int width, int height)
{
    bitWriter bits = losslessWebPStart(width, height);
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
    return losslessWebPFile(bits.out);
}

// The first half of a real picture of the kind of 640 x 480 pixels (a TIFF's directory before its
// strip, as cameras write it).
bytes cutShort(photoKind kind)
{
    bytes whole;
    if (kind == photoKind::jpeg) {
        cv::Mat colour(480, 640, CV_8UC3);
        cv::randu(colour, 0, 255);
        if (!cv::imencode(".jpg", colour, whole))
            throw std::runtime_error("the image library writes no JPEG");
    } else {
        whole = kind == photoKind::tiff ? tiffInOneStrip(640, 480, 3, 8) : packedPhoto(kind, 640, 480);
    }
    whole.resize(whole.size() / 2);
    return whole;
}

} // namespace

std::vector<std::uint8_t> pngOf(int width, int height, int channels, int depth)
{
    return packedPngOf(width, height, channels, depth);
}

// A TIFF of `samples` samples of `bits` bits a pixel (grey, RGB, RGBA), every sample 0x40, in one
// deflated strip of all its rows: its directory first, then the strip.
std::vector<std::uint8_t> tiffInStrips(int width, int height, int samples, int bits, int rowsPerStrip)
{
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples * bits / 8);
    const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const int lastRows = height - (strips - 1) * rowsPerStrip;
    const std::string full = zlibOfRows(std::string(row, '\x40'), static_cast<std::uint64_t>(rowsPerStrip));
    const std::string last = zlibOfRows(std::string(row, '\x40'), static_cast<std::uint64_t>(lastRows));
    const std::uint16_t entries = samples == 4 ? 11 : 10;
    const std::uint32_t bitsAt = 8 + 2 + entries * 12u + 4;
    const std::uint32_t offsetsAt = bitsAt + (samples > 2 ? 2u * static_cast<std::uint32_t>(samples) : 0u);
    const std::uint32_t countsAt = offsetsAt + (strips > 1 ? 4u * static_cast<std::uint32_t>(strips) : 0u);
    const std::uint32_t fullAt = countsAt + (strips > 1 ? 4u * static_cast<std::uint32_t>(strips) : 0u);
    const std::uint32_t lastAt = fullAt + static_cast<std::uint32_t>(full.size());
    bytes out = {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
    le(out, entries, 2);
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
        le(out, tag, 2);
        le(out, type, 2);
        le(out, count, 4);
        le(out, value, 4);
    };
    const std::uint16_t shortType = 3, longType = 4;
    const auto n = static_cast<std::uint32_t>(strips);
    entry(256, longType, 1, static_cast<std::uint32_t>(width));
    entry(257, longType, 1, static_cast<std::uint32_t>(height));
    entry(258, shortType, static_cast<std::uint32_t>(samples),
          samples > 2 ? bitsAt : static_cast<std::uint32_t>(bits) * (samples == 2 ? 0x10001u : 1u));
    entry(259, shortType, 1, 8); // deflate
    entry(262, shortType, 1, samples >= 3 ? 2 : 1); // RGB, or black is zero
    entry(273, longType, n, strips > 1 ? offsetsAt : lastAt);
    entry(277, shortType, 1, static_cast<std::uint32_t>(samples));
    entry(278, longType, 1, static_cast<std::uint32_t>(rowsPerStrip));
    entry(279, longType, n, strips > 1 ? countsAt : static_cast<std::uint32_t>(last.size()));
    entry(284, shortType, 1, 1);
    if (samples == 4)
        entry(338, shortType, 1, 2); // the fourth sample is alpha
    le(out, 0, 4);
    if (samples > 2)
        for (int i = 0; i < samples; ++i)
            le(out, static_cast<std::uint32_t>(bits), 2);
    // every full strip is the same rows: their data are stored once
    if (strips > 1) {
        for (int i = 0; i < strips; ++i)
            le(out, i + 1 < strips ? fullAt : lastAt, 4);
        for (int i = 0; i < strips; ++i)
            le(out, static_cast<std::uint32_t>(i + 1 < strips ? full.size() : last.size()), 4);
        append(out, full);
    } else {
        out.resize(lastAt);
    }
    append(out, last);
    return out;
}

std::vector<std::uint8_t> tiffInOneStrip(int width, int height, int samples, int bits)
{
    return tiffInStrips(width, height, samples, bits, height);
}

// An OpenEXR of `channels` float channels (B, G, R and more), every chunk of 16 rows packed by
// zip: the decoder unpacks a chunk of all the channels whichever it reads.
std::vector<std::uint8_t> exrOfChannels(int width, int height, int channels)
{
    const auto attribute = [](bytes& out, const std::string& name, const std::string& type, const bytes& value) {
        append(out, name);
        out.push_back(0);
        append(out, type);
        out.push_back(0);
        le(out, static_cast<std::uint32_t>(value.size()), 4);
        out.insert(out.end(), value.begin(), value.end());
    };
    std::vector<std::string> names = {"B", "G", "R"};
    for (int c = 3; c < channels; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "x%04d", c);
        names.push_back(name);
    }
    bytes list;
    for (const std::string& n : names) {
        append(list, n);
        list.push_back(0);
        le(list, 2, 4); // float
        le(list, 0, 4); // linear, reserved
        le(list, 1, 4);
        le(list, 1, 4);
    }
    list.push_back(0);
    bytes box;
    for (std::uint32_t v : {0u, 0u, static_cast<std::uint32_t>(width - 1), static_cast<std::uint32_t>(height - 1)})
        le(box, v, 4);
    bytes one, centre, aspect;
    const float unit = 1.f;
    std::uint32_t unitBits;
    std::memcpy(&unitBits, &unit, 4);
    le(one, unitBits, 4);
    le(centre, 0, 4);
    le(centre, 0, 4);
    bytes out = {0x76, 0x2F, 0x31, 0x01, 0x02, 0x00, 0x00, 0x00};
    attribute(out, "channels", "chlist", list);
    attribute(out, "compression", "compression", {3}); // zip, 16 rows a chunk
    attribute(out, "dataWindow", "box2i", box);
    attribute(out, "displayWindow", "box2i", box);
    attribute(out, "lineOrder", "lineOrder", {0});
    attribute(out, "pixelAspectRatio", "float", one);
    attribute(out, "screenWindowCenter", "v2f", centre);
    attribute(out, "screenWindowWidth", "float", one);
    out.push_back(0);
    const int chunks = (height + 15) / 16;
    std::vector<std::string> packed;
    for (int c = 0; c < chunks; ++c) {
        const std::uint64_t rows = static_cast<std::uint64_t>(std::min(16, height - 16 * c));
        const std::uint64_t row = static_cast<std::uint64_t>(width) * 4 * names.size();
        packed.push_back(zlibOfRows(std::string(static_cast<std::size_t>(row), '\x80'), rows));
    }
    std::uint64_t at = out.size() + 8 * static_cast<std::size_t>(chunks);
    for (const std::string& p : packed) {
        le(out, static_cast<std::uint32_t>(at), 4);
        le(out, static_cast<std::uint32_t>(at >> 32), 4);
        at += 8 + p.size();
    }
    for (int c = 0; c < chunks; ++c) {
        le(out, static_cast<std::uint32_t>(16 * c), 4);
        le(out, static_cast<std::uint32_t>(packed[static_cast<std::size_t>(c)].size()), 4);
        append(out, packed[static_cast<std::size_t>(c)]);
    }
    return out;
}

// A lossless WebP whose map of code groups gives every block of 4 x 4 pixels a group of its own
// (up to 65,536): the map's pixels coded by codes of 8 bits for green and red, then every group's
// five codes of one symbol each, which code each pixel in no bits at all.
std::vector<std::uint8_t> webpOfGroups(int width, int height)
{
    bitWriter bits = losslessWebPStart(width, height);
    bits.put(1, 1); // a map of code groups
    bits.put(0, 3); // in blocks of 4 x 4
    const int mapWidth = (width + 3) / 4, mapHeight = (height + 3) / 4;
    const int groups = std::min(mapWidth * mapHeight, 65536);
    // the map: no colour cache, then its one group of codes
    bits.put(0, 1);
    // A normal code whose lengths are all 8 (symbols 0 to 255) or 0, written by a code of the
    // lengths in which length 0 is '0' and length 8 is '1', each length given in full.
    const auto eightBitCode = [&](int alphabet) {
        bits.put(0, 1); // normal
        bits.put(12 - 4, 4); // the first 12 lengths of the lengths' code: 17 18 0 1 2 3 4 5 16 6 7 8
        for (int i = 0; i < 12; ++i)
            bits.put(i == 2 || i == 11 ? 1 : 0, 3);
        bits.put(0, 1); // every symbol's length given
        for (int symbol = 0; symbol < alphabet; ++symbol)
            bits.put(symbol < 256 ? 1 : 0, 1);
    };
    const auto oneSymbol = [&](std::uint32_t symbol) {
        bits.put(1, 1); // simple
        bits.put(0, 1); // one symbol
        bits.put(1, 1); // of 8 bits
        bits.put(symbol, 8);
    };
    eightBitCode(256 + 24); // green, with the lengths of copies
    eightBitCode(256); // red
    oneSymbol(0); // blue
    oneSymbol(0); // alpha
    oneSymbol(0); // distance
    // the map's pixels: green and red give the group, each code of 8 bits first bit first
    const auto code8 = [&](std::uint32_t value) {
        for (int b = 7; b >= 0; --b)
            bits.put((value >> b) & 1u, 1);
    };
    for (int i = 0; i < mapWidth * mapHeight; ++i) {
        const std::uint32_t group = static_cast<std::uint32_t>(i % groups);
        code8(group & 0xFF);
        code8(group >> 8);
    }
    // every group: one symbol for each of green, red, blue, alpha and distance
    for (int g = 0; g < groups; ++g) {
        oneSymbol(static_cast<std::uint32_t>(g & 0xFF));
        oneSymbol(static_cast<std::uint32_t>((g >> 8) & 0xFF));
        oneSymbol(128);
        oneSymbol(255);
        oneSymbol(0);
    }
    return losslessWebPFile(bits.out);
}

namespace {

// JPEG's entropy-coded bits, the first in the highest bit of each byte, a 0xFF followed by 0x00.
class jpegBits {
public:
    void put(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1u));
            if (++filled_ == 8)
                flushByte();
        }
    }
    bytes finish()
    {
        while (filled_ != 0)
            put(1, 1); // padded with one bits
        return std::move(out_);
    }

private:
    void flushByte()
    {
        out_.push_back(byte_);
        if (byte_ == 0xFF)
            out_.push_back(0x00);
        byte_ = 0;
        filled_ = 0;
    }
    bytes out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

} // namespace

// A progressive grey JPEG: the first scan codes every block's DC difference 0, and each further
// scan codes the AC coefficients of every block as empty in runs of ends of blocks, a few hundred
// bytes for all of them; the picture is flat grey.
std::vector<std::uint8_t> progressiveJpeg(int width, int height, int scans)
{
    const auto segment = [](bytes& out, std::uint8_t marker, const bytes& data) {
        out.insert(out.end(), {0xFF, marker});
        be(out, static_cast<std::uint32_t>(data.size() + 2), 2);
        out.insert(out.end(), data.begin(), data.end());
    };
    bytes out = {0xFF, 0xD8};
    bytes table = {0x00};
    table.insert(table.end(), 64, 1);
    segment(out, 0xDB, table);
    bytes frame = {8};
    be(frame, static_cast<std::uint32_t>(height), 2);
    be(frame, static_cast<std::uint32_t>(width), 2);
    frame.insert(frame.end(), {1, 1, 0x11, 0});
    segment(out, 0xC2, frame);
    // DC: one code of one bit (difference 0); AC: EOB runs of 2^7 + 7 bits ('0'), of
    // 2^14 + 14 bits ('10') and of one block ('110')
    bytes dc = {0x00, 1};
    dc.insert(dc.end(), 15, 0);
    dc.push_back(0x00);
    segment(out, 0xC4, dc);
    bytes ac = {0x10, 1, 1, 1};
    ac.insert(ac.end(), 13, 0);
    ac.insert(ac.end(), {0x70, 0xE0, 0x00});
    segment(out, 0xC4, ac);
    const std::uint64_t blocks = std::uint64_t((width + 7) / 8) * std::uint64_t((height + 7) / 8);
    segment(out, 0xDA, {1, 1, 0x00, 0, 0, 0});
    jpegBits dcBits;
    for (std::uint64_t b = 0; b < blocks; ++b)
        dcBits.put(0, 1);
    const bytes dcData = dcBits.finish();
    out.insert(out.end(), dcData.begin(), dcData.end());
    jpegBits acBits;
    std::uint64_t left = blocks;
    for (; left >= 32767; left -= 32767) {
        acBits.put(2, 2);
        acBits.put((1u << 14) - 1, 14);
    }
    for (; left >= 128; left -= 128) {
        acBits.put(0, 1);
        acBits.put(0, 7);
    }
    for (; left > 0; --left)
        acBits.put(6, 3);
    const bytes acData = acBits.finish();
    for (int s = 1; s < scans; ++s) {
        segment(out, 0xDA, {1, 1, 0x00, 1, 63, 0});
        out.insert(out.end(), acData.begin(), acData.end());
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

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
        // buffer by the strip (of four channels: 4 GiB), and takes the strip (its check counts one
        // channel: just within its limit).
        {
            bytes tiff = packedTiff(256, 16);
            putLe(tiff, kTiffStripRows, (1u << 22) - 1, 4);
            made.push_back({photoKind::tiff, photoCase::other, "TIFF of 256 x 16 in a strip of 4194303 rows",
                            std::move(tiff), 256, 16, photoOutcome::noMemory});
        }
        // Fewer pixels than the limit, one side longer than any texture.
        made.push_back({photoKind::png, photoCase::other, "PNG packing 32768 x 8192",
                        packedPhoto(photoKind::png, 32768, 8192), 32768, 8192, photoOutcome::pastTheLimit});
        // As long as a side may be.
        made.push_back({photoKind::png, photoCase::other, "PNG packing 16384 x 2048",
                        packedPhoto(photoKind::png, 16384, 2048), 16384, 2048, photoOutcome::shownOrNoMemory});
        // Cut short: the JPEG decoder would fill the rest grey, the others give nothing.
        for (photoKind kind : {photoKind::jpeg, photoKind::png, photoKind::tiff})
            made.push_back({kind, photoCase::other, std::string(photoKindName(kind)) + " of 640 x 480 cut in half",
                            cutShort(kind), 640, 480, photoOutcome::endsEarly});
        // Valid, in one strip of a gigabyte or more, which the decoder does not take.
        made.push_back({photoKind::tiff, photoCase::other, "TIFF of 16384 x 16384 RGBA in one strip",
                        tiffInOneStrip(16384, 16384, 4, 8), 16384, 16384, photoOutcome::pieceTooLarge});
        made.push_back({photoKind::tiff, photoCase::other, "TIFF of 16384 x 16384 RGB of 16 bits in one strip",
                        tiffInOneStrip(16384, 16384, 3, 16), 16384, 16384, photoOutcome::pieceTooLarge});
        // A few bytes a scan, each scan decoding all 4,194,304 blocks.
        made.push_back({photoKind::jpeg, photoCase::other, "progressive JPEG of 16384 x 16384 in 65 scans",
                        progressiveJpeg(16384, 16384, 65), 16384, 16384, photoOutcome::tooMuchWork});
        // The decoder unpacks all 256 channels of a chunk to read three (32 MB here, held twice).
        made.push_back({photoKind::exr, photoCase::other, "OpenEXR of 2048 x 32 in 256 channels",
                        exrOfChannels(2048, 32, 256), 2048, 32, photoOutcome::shownOrNoMemory});
        // The decoder makes a table of codes for every group (about 12 KB each: 190 MB here).
        made.push_back({photoKind::webp, photoCase::other, "lossless WebP of 512 x 512 in 16,384 code groups",
                        webpOfGroups(512, 512), 512, 512, photoOutcome::shownOrNoMemory});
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
    case photoOutcome::endsEarly:
        expected = said.find(size + " could not be decoded: its data end early, the file was cut short") !=
                   std::string::npos;
        break;
    case photoOutcome::pieceTooLarge:
        expected = said.find(size + " is stored in strips or tiles of ") != std::string::npos;
        break;
    case photoOutcome::tooMuchWork:
        expected = said.find(size + " is coded in ") != std::string::npos &&
                   said.find(" a photo may take") != std::string::npos;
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
