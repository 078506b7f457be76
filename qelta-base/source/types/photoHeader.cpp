#include "types/photoHeader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include <tiffio.h>
#include <webp/decode.h>

#include "types/saturating.h"
#include "types/webpLossless.h"

namespace qelta::types {

namespace {

// Bounds-checked reads of the header bytes.
struct byteView {
    const std::uint8_t* p;
    std::size_t n;

    bool has(std::size_t at, std::size_t count) const { return at <= n && count <= n - at; }
    bool startsWith(std::size_t at, const char* text, std::size_t count) const
    {
        return has(at, count) && std::memcmp(p + at, text, count) == 0;
    }
    std::uint32_t be16(std::size_t at) const { return (std::uint32_t(p[at]) << 8) | p[at + 1]; }
    std::uint32_t le16(std::size_t at) const { return (std::uint32_t(p[at + 1]) << 8) | p[at]; }
    std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }
    std::uint32_t le32(std::size_t at) const { return (le16(at + 2) << 16) | le16(at); }
    std::uint64_t be64(std::size_t at) const { return (std::uint64_t(be32(at)) << 32) | be32(at + 4); }
};

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(int c)
{
    return c >= '0' && c <= '9';
}

// ----- signatures, in the order the library tries its decoders -----------------------------

bool isWebP(const byteView& v)
{
    // the library asks the WebP library about the first 32 bytes, which accepts a RIFF container
    // and also a bare VP8 or VP8L stream
    WebPBitstreamFeatures features;
    return WebPGetFeatures(v.p, std::min<std::size_t>(v.n, 32), &features) == VP8_STATUS_OK;
}

// ----- headers ------------------------------------------------------------------------------

// The offset of the marker that ends the entropy-coded data from `at` (its first 0xFF), or the
// data's end: a 0xFF followed by 0x00 (a stuffed byte) or a restart marker is data, fill bytes
// 0xFF come before a marker.
std::size_t afterEntropyCoded(const byteView& v, std::size_t at)
{
    while (at < v.n) {
        const void* ff = std::memchr(v.p + at, 0xFF, v.n - at);
        if (!ff)
            return v.n;
        std::size_t marker = static_cast<std::size_t>(static_cast<const std::uint8_t*>(ff) - v.p);
        std::size_t next = marker + 1;
        while (next < v.n && v.p[next] == 0xFF)
            ++next;
        if (next >= v.n)
            return v.n;
        if (v.p[next] != 0x00 && (v.p[next] < 0xD0 || v.p[next] > 0xD7))
            return marker;
        at = next + 1;
    }
    return v.n;
}

bool readJpeg(const byteView& v, photoHeader& h)
{
    // The markers as the JPEG library reads them: bytes between markers are skipped, fill bytes
    // too; the first frame header gives the size, every scan header the components the scan
    // decodes, and the end marker ends the image.
    struct component {
        std::uint32_t id = 0, across = 1, down = 1; // sampling factors
    };
    std::vector<component> components;
    std::uint32_t mostAcross = 1, mostDown = 1;
    std::size_t at = 2;
    bool frame = false, progressive = false, ended = false, damaged = false;
    while (true) {
        while (v.has(at, 1) && v.p[at] != 0xFF)
            ++at;
        while (v.has(at, 1) && v.p[at] == 0xFF)
            ++at;
        if (!v.has(at, 1))
            break;
        const std::uint8_t marker = v.p[at++];
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // stuffed byte, TEM, RSTn: no length
        if (marker == 0xD8) {
            damaged = true; // a second start: the library reads no further
            break;
        }
        if (marker == 0xD9) {
            ended = true;
            break;
        }
        if (!v.has(at, 2))
            break;
        const std::size_t length = v.be16(at);
        if (length < 2) {
            damaged = true;
            break;
        }
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrame && !frame) {
            if (!v.has(at, 8))
                return false;
            h.height = v.be16(at + 3);
            h.width = v.be16(at + 5);
            const std::uint32_t count = v.p[at + 7];
            h.channels = static_cast<int>(count);
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            for (std::uint32_t c = 0; c < count && v.has(at + 8 + 3 * c, 3); ++c) {
                const std::uint8_t sampling = v.p[at + 9 + 3 * c];
                component k;
                k.id = v.p[at + 8 + 3 * c];
                k.across = std::clamp<std::uint32_t>(sampling >> 4, 1, 4);
                k.down = std::clamp<std::uint32_t>(sampling & 0x0F, 1, 4);
                mostAcross = std::max(mostAcross, k.across);
                mostDown = std::max(mostDown, k.down);
                components.push_back(k);
            }
            frame = true;
        }
        if (marker == 0xDA) {
            if (!frame)
                return false;
            const std::uint32_t inScan = v.has(at + 2, 1) ? v.p[at + 2] : 0;
            // A progressive image, or one whose first scan holds only some of the components,
            // is decoded through a buffer of all its coefficients: two bytes a sample, in blocks
            // of 8 x 8 (up to 16 x 16 with subsampling).
            if (h.scans == 0 && (progressive || inScan < components.size()))
                h.decoderBytes = saturatingMul((h.width + 15) / 16 * 16, (h.height + 15) / 16 * 16,
                                               static_cast<std::uint64_t>(components.size()), 2);
            // The scan decodes every block of its components, in units of the largest sampling
            // factors' blocks (a component alone is still padded to them: an upper bound).
            const std::uint64_t unitsAcross = (h.width + 8 * mostAcross - 1) / (8 * mostAcross);
            const std::uint64_t unitsDown = (h.height + 8 * mostDown - 1) / (8 * mostDown);
            for (std::uint32_t c = 0; c < inScan && v.has(at + 3 + 2 * c, 1); ++c)
                for (const component& k : components)
                    if (k.id == v.p[at + 3 + 2 * c]) {
                        h.blockDecodings = saturatingAdd(h.blockDecodings,
                                                         saturatingMul(unitsAcross, unitsDown, k.across * k.down));
                        break;
                    }
            ++h.scans;
            at = afterEntropyCoded(v, at + length);
            continue;
        }
        at += length;
    }
    h.endsEarly = frame && !ended && !damaged;
    return frame;
}

bool readPng(const byteView& v, photoHeader& h)
{
    if (!v.has(8, 21) || std::memcmp(v.p + 12, "IHDR", 4) != 0)
        return false;
    h.width = v.be32(16);
    h.height = v.be32(20);
    const int depth = v.p[24];
    switch (v.p[25]) {
    case 0: h.channels = 1; break;
    case 2: h.channels = 3; break;
    case 3: h.channels = 4; break; // a palette may add transparency
    case 4: h.channels = 2; break;
    case 6: h.channels = 4; break;
    default: return false;
    }
    h.bytesPerSample = depth == 16 ? 2 : 1;
    h.decoderBytes = saturatingMul(h.height, sizeof(void*)); // a pointer to every row
    // the chunks, each its length, type, data and check, up to the end chunk
    std::size_t at = 8;
    h.endsEarly = true;
    while (v.has(at, 8)) {
        const std::uint64_t length = v.be32(at);
        if (length > 0x7FFFFFFFu) {
            h.endsEarly = false; // damaged, not cut short: the decoder says so
            break;
        }
        if (!v.has(at + 8, static_cast<std::size_t>(length) + 4))
            break;
        if (std::memcmp(v.p + at + 4, "IEND", 4) == 0) {
            h.endsEarly = false;
            break;
        }
        at += 12 + static_cast<std::size_t>(length);
    }
    return true;
}

bool readBmp(const byteView& v, photoHeader& h)
{
    if (!v.has(14, 4))
        return false;
    const std::uint32_t headerSize = v.le32(14);
    std::int64_t width = 0, height = 0;
    int bits = 0;
    if (headerSize == 12) {
        // the core header's sizes are unsigned 16-bit numbers, its rows always bottom-up
        if (!v.has(18, 8))
            return false;
        width = v.le16(18);
        height = v.le16(20);
        bits = static_cast<int>(v.le16(24));
    } else if (headerSize >= 16) {
        if (!v.has(18, 12))
            return false;
        width = static_cast<std::int32_t>(v.le32(18));
        height = static_cast<std::int32_t>(v.le32(22));
        bits = static_cast<int>(v.le16(28));
    } else {
        return false;
    }
    if (width <= 0 || height == 0)
        return false;
    h.width = static_cast<std::uint64_t>(width);
    h.height = static_cast<std::uint64_t>(height < 0 ? -height : height); // rows top-down
    h.channels = bits == 32 ? 4 : 3;
    h.decoderBytes = saturatingAdd(saturatingMul(h.width, 4), 1024); // a row and the palette
    return true;
}

bool readWebP(const byteView& v, photoHeader& h)
{
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(v.p, v.n, &features) != VP8_STATUS_OK || features.width <= 0 || features.height <= 0)
        return false;
    h.width = static_cast<std::uint64_t>(features.width);
    h.height = static_cast<std::uint64_t>(features.height);
    h.channels = features.has_alpha ? 4 : 3;
    // its decoder keeps a copy of the file and decodes into a four-channel image first (decoded
    // at a reduced size, only the rows it scales are held)
    h.decoderBytes = saturatingAdd(v.n, saturatingMul(h.width, h.height, 4));
    // A lossless stream (the picture's, or the alpha of a lossy one) holds its code tables and
    // small pictures besides.
    const auto width = static_cast<std::uint32_t>(features.width), height = static_cast<std::uint32_t>(features.height);
    const auto lossless = [&](std::size_t at, std::size_t size, bool withHeader) {
        webpLosslessCost cost;
        if (!reckonWebpLossless(v.p + at, size, withHeader, width, height, cost))
            cost = webpLosslessWorstCost(width, height); // the decoder may read more of it than this reader
        h.decoderBytes = saturatingAdd(h.decoderBytes, saturatingAdd(cost.tableBytes, saturatingMul(cost.subPicturePixels, 4)));
    };
    if (v.startsWith(0, "RIFF", 4) && v.startsWith(8, "WEBP", 4)) {
        for (std::size_t at = 12; v.has(at, 8);) {
            const std::size_t size = std::min<std::size_t>(v.le32(at + 4), v.n - at - 8);
            if (v.startsWith(at, "VP8L", 4))
                lossless(at + 8, size, true);
            else if (v.startsWith(at, "ALPH", 4) && size > 0 && (v.p[at + 8] & 3) == 1)
                lossless(at + 9, size - 1, false);
            at += 8 + size + (size & 1);
        }
    } else if (v.has(0, 1) && v.p[0] == 0x2F) {
        lossless(0, v.n, true);
    }
    return true;
}

bool readSunRaster(const byteView& v, photoHeader& h)
{
    if (!v.has(0, 32))
        return false;
    const std::int32_t width = static_cast<std::int32_t>(v.be32(4));
    const std::int32_t height = static_cast<std::int32_t>(v.be32(8));
    const std::uint32_t depth = v.be32(12);
    if (width <= 0 || height <= 0)
        return false;
    h.width = static_cast<std::uint64_t>(width);
    h.height = static_cast<std::uint64_t>(height);
    h.channels = depth == 32 ? 4 : 3;
    h.decoderBytes = saturatingAdd(saturatingMul(h.width, 4), 1024);
    h.readFromFile = true;
    return true;
}

// A decimal number of at most INT_MAX, as the library reads the numbers of the text headers.
bool decimal(const byteView& v, std::size_t& at, std::uint64_t& value)
{
    if (!v.has(at, 1) || !isDigit(v.p[at]))
        return false;
    value = 0;
    while (v.has(at, 1) && isDigit(v.p[at])) {
        value = value * 10 + static_cast<std::uint64_t>(v.p[at++] - '0');
        if (value > static_cast<std::uint64_t>(INT_MAX))
            return false;
    }
    return true;
}

// A line as the Radiance reader takes it: up to the newline, at most 127 bytes.
std::string radianceLine(const byteView& v, std::size_t& at)
{
    std::string line;
    while (v.has(at, 1) && line.size() < 127) {
        const char c = static_cast<char>(v.p[at++]);
        line += c;
        if (c == '\n')
            break;
    }
    return line;
}

bool readRadiance(const byteView& v, photoHeader& h)
{
    h.readFromFile = true;
    std::size_t at = 0;
    std::string line = radianceLine(v, at); // "#?RADIANCE"
    for (;;) {
        if (line.empty() || line == "\n")
            return false; // no FORMAT line
        if (line == "FORMAT=32-bit_rle_rgbe\n")
            break;
        line = radianceLine(v, at);
    }
    if (radianceLine(v, at) != "\n")
        return false;
    line = radianceLine(v, at);
    // "-Y <rows> +X <columns>", the only orientation the reader takes
    const byteView l{reinterpret_cast<const std::uint8_t*>(line.data()), line.size()};
    std::size_t p = 0;
    const auto spaces = [&] {
        while (l.has(p, 1) && isSpace(l.p[p]))
            ++p;
    };
    std::uint64_t rows = 0, columns = 0;
    if (!l.startsWith(0, "-Y", 2))
        return false;
    p = 2;
    spaces();
    if (l.has(p, 1) && l.p[p] == '+')
        ++p;
    if (!decimal(l, p, rows))
        return false;
    spaces();
    if (!l.startsWith(p, "+X", 2))
        return false;
    p += 2;
    spaces();
    if (l.has(p, 1) && l.p[p] == '+')
        ++p;
    if (!decimal(l, p, columns) || rows == 0 || columns == 0)
        return false;
    h.width = columns;
    h.height = rows;
    h.channels = 3;
    h.bytesPerSample = 4;
    h.floats = true;
    // decoded to floats first, then converted
    h.decoderBytes = saturatingAdd(saturatingMul(h.width, h.height, 12), saturatingMul(h.width, 4));
    return true;
}

// Whitespace and '#' comments before a number of a PBM/PGM/PPM header.
bool pnmNumber(const byteView& v, std::size_t& at, std::uint64_t& value)
{
    while (v.has(at, 1) && !isDigit(v.p[at])) {
        if (v.p[at] == '#') {
            while (v.has(at, 1) && v.p[at] != '\n' && v.p[at] != '\r')
                ++at;
        } else if (isSpace(v.p[at])) {
            ++at;
        } else {
            return false;
        }
    }
    return decimal(v, at, value);
}

bool readPnm(const byteView& v, photoHeader& h)
{
    const char kind = static_cast<char>(v.p[1]);
    std::size_t at = 2;
    std::uint64_t width = 0, height = 0, largest = 1;
    if (!pnmNumber(v, at, width) || !pnmNumber(v, at, height))
        return false;
    if (kind != '1' && kind != '4' && !pnmNumber(v, at, largest))
        return false;
    if (width == 0 || height == 0)
        return false;
    h.width = width;
    h.height = height;
    h.channels = kind == '3' || kind == '6' ? 3 : 1;
    h.bytesPerSample = largest > 255 ? 2 : 1;
    h.decoderBytes = saturatingMul(h.width, 8);
    return true;
}

bool readPam(const byteView& v, photoHeader& h)
{
    std::size_t at = 2;
    std::uint64_t width = 0, height = 0, depth = 1, largest = 255;
    const auto word = [&] {
        for (;;) {
            while (v.has(at, 1) && isSpace(v.p[at]))
                ++at;
            if (!v.has(at, 1) || v.p[at] != '#')
                break;
            while (v.has(at, 1) && v.p[at] != '\n')
                ++at;
        }
        std::string w;
        while (v.has(at, 1) && !isSpace(v.p[at]) && w.size() < 64)
            w += static_cast<char>(v.p[at++]);
        return w;
    };
    for (;;) {
        const std::string key = word();
        if (key.empty())
            return false;
        if (key == "ENDHDR")
            break;
        if (key == "TUPLTYPE") {
            while (v.has(at, 1) && v.p[at] != '\n')
                ++at;
            continue;
        }
        std::uint64_t* target = key == "WIDTH"    ? &width
                                : key == "HEIGHT" ? &height
                                : key == "DEPTH"  ? &depth
                                : key == "MAXVAL" ? &largest
                                                  : nullptr;
        if (!target || !pnmNumber(v, at, *target))
            return false;
    }
    if (width == 0 || height == 0 || depth == 0)
        return false;
    h.width = width;
    h.height = height;
    h.channels = static_cast<int>(std::min<std::uint64_t>(depth, 4));
    h.bytesPerSample = largest > 255 ? 2 : 1;
    h.decoderBytes = saturatingMul(h.width, depth, 2);
    return true;
}

// The PFM reader takes each number as the bytes up to the next whitespace.
bool pfmNumber(const byteView& v, std::size_t& at, std::uint64_t& value)
{
    if (!decimal(v, at, value))
        return false;
    return v.has(at, 1) && isSpace(v.p[at++]);
}

bool readPfm(const byteView& v, photoHeader& h)
{
    h.readFromFile = true;
    if (!v.has(2, 1) || !isSpace(v.p[2]))
        return false;
    std::size_t at = 3;
    std::uint64_t width = 0, height = 0;
    if (!pfmNumber(v, at, width) || !pfmNumber(v, at, height) || width == 0 || height == 0)
        return false;
    h.width = width;
    h.height = height;
    h.channels = v.p[1] == 'F' ? 3 : 1;
    h.bytesPerSample = 4;
    h.floats = true;
    // read whole, then converted
    h.decoderBytes = saturatingMul(h.width, h.height, static_cast<std::uint64_t>(h.channels), 4);
    return true;
}

// ----- TIFF through the TIFF library, as the image library reads it -------------------------

struct tiffMemory {
    const std::uint8_t* bytes;
    toff_t size;
    toff_t at = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* m = static_cast<tiffMemory*>(handle);
    if (count < 0 || m->at >= m->size)
        return 0;
    const toff_t n = std::min<toff_t>(static_cast<toff_t>(count), m->size - m->at);
    std::memcpy(buffer, m->bytes + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffWrite(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    // reads past the end give nothing, so any position may be taken
    auto* m = static_cast<tiffMemory*>(handle);
    m->at = (whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0) + offset;
    return m->at;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return static_cast<tiffMemory*>(handle)->size;
}

int tiffMap(thandle_t, tdata_t*, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, tdata_t, toff_t) {}

// The library's complaints about a hostile header are no news: the refusal says what matters.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

bool readTiff(const byteView& v, photoHeader& h)
{
    tiffMemory memory{v.p, static_cast<toff_t>(v.n)};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffQuiet, nullptr);
    TIFF* tiff = TIFFClientOpenExt("photo", "rm", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                   tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;
    std::uint32_t width = 0, height = 0, tileWidth = 0, tileHeight = 0, rowsPerStrip = 0;
    std::uint16_t samples = 1, bits = 1, sampleFormat = SAMPLEFORMAT_UINT;
    const bool sized =
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) && TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    if (tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    }
    // Strips or tiles whose data run past the end: the file was cut short. (A picture of more
    // pieces than these is larger than any photo, and refused for that.)
    const std::uint32_t pieces =
        std::min<std::uint32_t>(tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff), 1u << 24);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tiff, i, &failed);
        const std::uint64_t bytes = failed ? 0 : TIFFGetStrileByteCountWithErr(tiff, i, &failed);
        if (!failed && (offset > v.n || bytes > v.n - offset)) {
            h.endsEarly = true;
            break;
        }
    }
    TIFFClose(tiff);
    if (!sized || width == 0 || height == 0)
        return false;
    h.width = width;
    h.height = height;
    h.channels = std::max<int>(1, samples);
    h.bytesPerSample = bits > 32 ? 8 : bits > 16 ? 4 : bits > 8 ? 2 : 1;
    h.floats = sampleFormat == SAMPLEFORMAT_IEEEFP;
    // The decoder reads a tile, or a strip of rows, at a time into a buffer sized by the tile or
    // strip as declared: a strip's rows count even past the picture's last row (a 16-row picture
    // declaring strips of 64,527 rows took 3.3 GB); only a missing or zero size stands for the
    // whole picture. Samples of 8 bits are read as four channels whatever the picture has (a grey
    // picture of 16384 x 16384 in one strip took 1.3 GB), wider ones as they are; the decoder
    // refuses a piece of a gigabyte or more, counting a colour picture of 8 bits as four channels
    // and any other as it is.
    const std::uint64_t pieceWidth = tiled && tileWidth ? tileWidth : width;
    const std::uint64_t pieceHeight = tiled ? (tileHeight ? tileHeight : height)
                                            : (rowsPerStrip && rowsPerStrip != UINT32_MAX ? rowsPerStrip : height);
    const auto sampleBytes = static_cast<std::uint64_t>(h.bytesPerSample);
    const auto channels = static_cast<std::uint64_t>(h.channels);
    const bool eightBits = h.bytesPerSample == 1;
    h.decoderBytes = saturatingMul(pieceWidth, pieceHeight, eightBits ? std::max<std::uint64_t>(4, channels) : channels,
                                   sampleBytes);
    h.pieceBytes = saturatingMul(pieceWidth, pieceHeight, eightBits && channels >= 3 ? 4 : channels, sampleBytes);
    return true;
}

// ----- JPEG 2000 ----------------------------------------------------------------------------

// A coding style of a JPEG 2000 codestream (COD or COC segment): the decomposition levels, the
// code-block size and the precinct size of each resolution, as powers of two.
struct codingStyle {
    std::uint32_t levels = 0;
    std::uint32_t blockWidth = 6, blockHeight = 6; // 64 x 64
    std::uint32_t precinctWidth[33], precinctHeight[33];
    codingStyle()
    {
        std::fill(std::begin(precinctWidth), std::end(precinctWidth), 15u);
        std::fill(std::begin(precinctHeight), std::end(precinctHeight), 15u);
    }
};

// The coding style parameters SPcod / SPcoc at `at` (`end` the segment's end); `precincts` tells
// whether the precinct sizes follow.
bool readCodingStyle(const byteView& v, std::size_t at, std::size_t end, bool precincts, codingStyle& c)
{
    if (at + 5 > end)
        return false;
    c.levels = std::min<std::uint32_t>(v.p[at], 32);
    c.blockWidth = (v.p[at + 1] & 0x0F) + 2u;
    c.blockHeight = (v.p[at + 2] & 0x0F) + 2u;
    if (precincts)
        for (std::uint32_t r = 0; r <= c.levels && at + 5 + r < end; ++r) {
            c.precinctWidth[r] = v.p[at + 5 + r] & 0x0Fu;
            c.precinctHeight[r] = v.p[at + 5 + r] >> 4;
        }
    return true;
}

// The decoder keeps a record for every code-block (its segments among them) and for every band
// of every precinct of the tile it decodes, for each component: measured with the library the
// program uses, about 440 and 170 bytes; these figures are a little above.
constexpr std::uint64_t kBytesPerCodeBlock = 480;
constexpr std::uint64_t kBytesPerPrecinctBand = 200;

// What the decoder's records of one component of a tile of `width` x `height` take in `style`.
// Partition cells cut by the tile's edges are counted whole, one more in each direction, since
// the grids need not start at the tile's corner.
std::uint64_t tileRecordBytes(std::uint64_t width, std::uint64_t height, const codingStyle& style)
{
    const auto cells = [](std::uint64_t length, std::uint32_t exponent) {
        return length == 0 ? 0 : saturatingAdd((length >> exponent) + ((length & ((std::uint64_t(1) << exponent) - 1)) ? 1 : 0), 1);
    };
    std::uint64_t blocks = 0, precinctBands = 0;
    for (std::uint32_t r = 0; r <= style.levels; ++r) {
        const std::uint32_t down = style.levels - r; // the resolution is the tile halved this often
        const std::uint64_t rw = (width + (std::uint64_t(1) << down) - 1) >> down;
        const std::uint64_t rh = (height + (std::uint64_t(1) << down) - 1) >> down;
        const std::uint32_t px = style.precinctWidth[r], py = style.precinctHeight[r];
        const std::uint64_t bands = r == 0 ? 1 : 3;
        precinctBands = saturatingAdd(precinctBands, saturatingMul(bands, cells(rw, px), cells(rh, py)));
        // a band of a higher resolution is half its size each way, and its precincts half theirs;
        // code-blocks never cross a precinct
        const std::uint64_t bw = r == 0 ? rw : (rw + 1) / 2, bh = r == 0 ? rh : (rh + 1) / 2;
        const std::uint32_t half = r == 0 ? 0 : 1;
        const std::uint32_t cx = std::min(style.blockWidth, px > half ? px - half : 0);
        const std::uint32_t cy = std::min(style.blockHeight, py > half ? py - half : 0);
        blocks = saturatingAdd(blocks, saturatingMul(bands, cells(bw, cx), cells(bh, cy)));
    }
    return saturatingAdd(saturatingMul(blocks, kBytesPerCodeBlock), saturatingMul(precinctBands, kBytesPerPrecinctBand));
}

// The image and tile sizes of the codestream's SIZ segment (right after SOC), and the coding
// styles of the main header and of every tile-part header: the decoder's records are reckoned
// with the style that makes the most of them.
bool readCodestream(const byteView& v, std::size_t at, photoHeader& h)
{
    if (!v.has(at, 42) || v.be16(at) != 0xFF4F || v.be16(at + 2) != 0xFF51)
        return false;
    const std::uint64_t x1 = v.be32(at + 8), y1 = v.be32(at + 12), x0 = v.be32(at + 16), y0 = v.be32(at + 20);
    const std::uint64_t tileWidth = v.be32(at + 24), tileHeight = v.be32(at + 28);
    const std::uint64_t tileX0 = v.be32(at + 32), tileY0 = v.be32(at + 36);
    const std::uint32_t components = v.be16(at + 40);
    if (x1 <= x0 || y1 <= y0 || tileWidth == 0 || tileHeight == 0 || components == 0 || tileX0 > x0 || tileY0 > y0 ||
        !v.has(at + 42, 3 * std::size_t(components)))
        return false;
    int bytes = 1;
    for (std::uint32_t c = 0; c < components; ++c)
        if ((v.p[at + 42 + 3 * c] & 0x7F) + 1 > 8)
            bytes = 2;
    h.width = x1 - x0;
    h.height = y1 - y0;
    h.channels = static_cast<int>(components);
    h.bytesPerSample = bytes;

    // The largest tile, and the most the records of any style take on it.
    const std::uint64_t tw = std::min(tileWidth, h.width), th = std::min(tileHeight, h.height);
    std::uint64_t records = tileRecordBytes(tw, th, codingStyle());
    const auto style = [&](std::size_t segment, std::size_t end, bool componentStyle) {
        std::size_t p = segment;
        if (componentStyle)
            p += components < 257 ? 1 : 2;
        if (p >= end)
            return;
        const bool precincts = v.p[p] & 1;
        codingStyle c;
        if (readCodingStyle(v, componentStyle ? p + 1 : p + 5, end, precincts, c))
            records = std::max(records, tileRecordBytes(tw, th, c));
    };
    // Marker segments up to the end of the data: those of the main header, then each tile-part's
    // header, its data skipped by the length its SOT segment gives.
    std::size_t p = at + 4 + v.be16(at + 4);
    for (std::size_t segments = 0; segments < (std::size_t(1) << 22) && v.has(p, 4); ++segments) {
        const std::uint32_t marker = v.be16(p);
        if (marker == 0xFFD9) // EOC
            break;
        const std::size_t length = v.be16(p + 2);
        if ((marker >> 8) != 0xFF || length < 2)
            break;
        const std::size_t end = std::min(v.n, p + 2 + length);
        if (marker == 0xFF52 || marker == 0xFF53)
            style(p + 4, end, marker == 0xFF53);
        if (marker == 0xFF90) { // SOT: its header runs to SOD, the tile-part to Psot bytes from here
            if (!v.has(p, 12))
                break;
            const std::uint64_t tilePart = v.be32(p + 6);
            std::size_t q = p + 2 + length;
            while (v.has(q, 4) && v.be16(q) != 0xFF93) {
                const std::size_t l = v.be16(q + 2);
                if (l < 2)
                    break;
                if (v.be16(q) == 0xFF52 || v.be16(q) == 0xFF53)
                    style(q + 4, std::min(v.n, q + 2 + l), v.be16(q) == 0xFF53);
                q += 2 + l;
            }
            if (tilePart < 14 || tilePart > v.n - p)
                break; // the last tile-part, or its length is no guide
            p += static_cast<std::size_t>(tilePart);
            continue;
        }
        p += 2 + length;
    }
    // The decoder holds every component whole as 32-bit samples, a record of every tile (about
    // 10 KB and 1 KB a component, measured), a buffer of a tile's samples when there are several,
    // and the records of the tile it decodes.
    const std::uint64_t tiles = saturatingMul((x1 - tileX0 + tileWidth - 1) / tileWidth,
                                              (y1 - tileY0 + tileHeight - 1) / tileHeight);
    const std::uint64_t samples = saturatingMul(h.width, h.height, components, 4);
    const std::uint64_t tileRecords = saturatingMul(tiles, saturatingAdd(16384, saturatingMul(components, 2048)));
    const std::uint64_t tileSamples = tiles > 1 ? saturatingMul(tw, th, components, 4) : 0;
    h.decoderBytes = saturatingAdd(saturatingAdd(samples, tileRecords),
                                   saturatingAdd(tileSamples, saturatingMul(components, records)));
    return true;
}

bool readJpeg2000(const byteView& v, photoHeader& h)
{
    if (v.startsWith(0, "\xFF\x4F\xFF\x51", 4))
        return readCodestream(v, 0, h);
    // the boxes of a JP2 file up to the contiguous codestream box
    std::size_t at = 0;
    for (int boxes = 0; boxes < 1024 && v.has(at, 8); ++boxes) {
        std::uint64_t length = v.be32(at);
        std::size_t header = 8;
        if (length == 1) {
            if (!v.has(at, 16))
                return false;
            length = v.be64(at + 8);
            header = 16;
        } else if (length == 0) {
            length = v.n - at;
        }
        if (std::memcmp(v.p + at + 4, "jp2c", 4) == 0)
            return readCodestream(v, at + header, h);
        if (length < header || length > v.n - at)
            return false;
        at += static_cast<std::size_t>(length);
    }
    return false;
}

// ----- OpenEXR ------------------------------------------------------------------------------

// The channels of a channel list of `size` bytes at `at`: entries of a name and 16 bytes (the
// sample type, flags, the sampling across and down), then the empty name that ends the list, its
// last byte; -1 when the list does not end there. `sampleBytes` receives the bytes a pixel of
// every channel takes (2 for half floats, 4 for floats and integers).
int exrChannelCount(const byteView& v, std::size_t at, std::uint32_t size, std::uint64_t* sampleBytes = nullptr)
{
    const std::size_t end = at + size; // within the file: checked by the caller
    std::size_t c = at;
    int channels = 0;
    std::uint64_t bytes = 0;
    while (c < end && v.p[c] != 0) {
        while (c < end && v.p[c] != 0)
            ++c;
        if (c + 5 <= end)
            bytes += v.le32(c + 1) == 1 ? 2 : 4;
        c += 17;
        ++channels;
    }
    if (sampleBytes)
        *sampleBytes = bytes;
    return c + 1 == end ? channels : -1;
}

// Whether an attribute's declared size is the one the image library reads for its type. The
// library reads a value of a known type by the type, not by the size: a size that lies moves the
// library's reading elsewhere than ours, onto bytes of the value taken for another attribute whose
// size the library allocates before reading it (a gigabyte for a file of a few hundred bytes).
bool exrSizeHolds(const byteView& v, std::size_t at, const std::string& type, std::uint32_t size)
{
    static const std::pair<const char*, std::uint32_t> fixed[] = {
        {"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"deepImageState", 1},
        {"double", 8}, {"envmap", 1}, {"float", 4}, {"int", 4}, {"keycode", 28}, {"lineOrder", 1},
        {"m33f", 36}, {"m33d", 72}, {"m44f", 64}, {"m44d", 128}, {"rational", 8}, {"tiledesc", 9},
        {"timecode", 8}, {"v2i", 8}, {"v2f", 8}, {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24}};
    for (const auto& [name, bytes] : fixed)
        if (type == name)
            return size == bytes;
    const std::size_t end = at + size; // within the file: checked by the caller
    if (type == "chlist")
        return exrChannelCount(v, at, size) >= 0;
    if (type == "stringvector") {
        // strings, each after its length
        std::size_t c = at;
        while (c < end) {
            if (end - c < 4 || v.le32(c) > end - c - 4)
                return false;
            c += 4 + v.le32(c);
        }
        return c == end;
    }
    if (type == "preview")
        return size >= 8 && saturatingMul(saturatingMul(v.le32(at), v.le32(at + 4)), 4) == size - 8;
    if (type == "floatvector")
        return size % 4 == 0;
    return true; // a string, or a type the library keeps as it comes: read by its size
}

bool readExr(const byteView& v, photoHeader& h)
{
    h.readFromFile = true;
    h.floats = true;
    // the first part's attributes: name, type, size, value, up to an empty name
    std::size_t at = 8;
    std::int64_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    int channels = 0;
    std::uint64_t sampleBytes = 0; // a pixel of every channel
    int compression = 0;
    std::uint64_t tileWidth = 0, tileHeight = 0;
    bool window = false;
    const auto name = [&](std::string& out) {
        out.clear();
        while (v.has(at, 1) && v.p[at] != 0 && out.size() < 256)
            out += static_cast<char>(v.p[at++]);
        if (!v.has(at, 1) || v.p[at] != 0)
            return false;
        ++at;
        return true;
    };
    std::string attribute, type;
    for (int count = 0; count < 4096; ++count) {
        if (!name(attribute))
            return false;
        if (attribute.empty())
            break;
        if (!name(type) || !v.has(at, 4))
            return false;
        const std::uint32_t size = v.le32(at);
        at += 4;
        if (!v.has(at, size))
            return false;
        if (attribute == "dataWindow" && type == "box2i" && size == 16) {
            x0 = static_cast<std::int32_t>(v.le32(at));
            y0 = static_cast<std::int32_t>(v.le32(at + 4));
            x1 = static_cast<std::int32_t>(v.le32(at + 8));
            y1 = static_cast<std::int32_t>(v.le32(at + 12));
            window = true;
        } else if (attribute == "channels" && type == "chlist") {
            channels = exrChannelCount(v, at, size, &sampleBytes);
        } else if (attribute == "compression" && type == "compression" && size == 1) {
            compression = v.p[at];
        } else if (attribute == "tiles" && type == "tiledesc" && size == 9) {
            tileWidth = v.le32(at);
            tileHeight = v.le32(at + 4);
        }
        if (!exrSizeHolds(v, at, type, size))
            return false;
        at += size;
    }
    if (!window || x1 < x0 || y1 < y0)
        return false;
    h.width = static_cast<std::uint64_t>(x1 - x0 + 1);
    h.height = static_cast<std::uint64_t>(y1 - y0 + 1);
    h.channels = std::max(1, std::min(channels, 4));
    h.bytesPerSample = 4;
    // The decoder unpacks a whole chunk of every channel of the file, whichever it is asked for:
    // the rows the compression packs together (none, run-length and single-row zip: one; zip and
    // PXR24: 16; PIZ, B44 and DWAA: 32; DWAB: 256), or a tile. It holds the chunk twice, unpacked
    // and rearranged (1,024 float channels of 16384 x 16 packed by zip into 1 MB took 2.1 GB).
    static const std::uint64_t kRowsOfChunk[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
    const bool tiled = (v.le32(4) & 0x200) != 0 && tileWidth > 0 && tileHeight > 0;
    const std::uint64_t rows =
        std::min(h.height, compression >= 0 && compression < 10 ? kRowsOfChunk[compression] : std::uint64_t(256));
    const std::uint64_t chunk = tiled ? saturatingMul(std::min(tileWidth, h.width), std::min(tileHeight, h.height), sampleBytes)
                                      : saturatingMul(h.width, rows, sampleBytes);
    // and a file offset for every row, and a row buffer of floats
    h.decoderBytes = saturatingAdd(saturatingAdd(saturatingMul(h.height, 8), saturatingMul(h.width, 16)),
                                   saturatingMul(chunk, 2));
    return true;
}

} // namespace

photoFormat photoFormatOf(const std::uint8_t* bytes, std::size_t size)
{
    if (!bytes || size == 0)
        return photoFormat::none;
    const byteView v{bytes, size};
    // DICOM first: the library would read it (after some of those below), and it is refused
    if (v.startsWith(128, "DICM", 4))
        return photoFormat::dicom;
    if (v.startsWith(0, "BM", 2))
        return photoFormat::bmp;
    if (v.startsWith(0, "#?", 2))
        return photoFormat::hdr;
    if (v.startsWith(0, "\xFF\xD8", 2))
        return photoFormat::jpeg;
    if (isWebP(v))
        return photoFormat::webp;
    if (v.startsWith(0, "\x59\xA6\x6A\x95", 4))
        return photoFormat::sunRaster;
    if (v.has(0, 2) && v.p[0] == 'P') {
        if (v.p[1] >= '1' && v.p[1] <= '6')
            return photoFormat::pnm;
        if (v.p[1] == '7')
            return photoFormat::pam;
        if (v.p[1] == 'f' || v.p[1] == 'F')
            return photoFormat::pfm;
    }
    if (v.startsWith(0, "II\x2A\x00", 4) || v.startsWith(0, "MM\x00\x2A", 4) || v.startsWith(0, "II\x2B\x00", 4) ||
        v.startsWith(0, "MM\x00\x2B", 4))
        return photoFormat::tiff;
    if (v.startsWith(0, "\x89PNG", 4))
        return photoFormat::png;
    if (v.startsWith(0, "\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12) ||
        v.startsWith(0, "\xFF\x4F\xFF\x51", 4))
        return photoFormat::jpeg2000;
    if (v.startsWith(0, "\x76\x2F\x31\x01", 4))
        return photoFormat::exr;
    return photoFormat::none;
}

const char* photoFormatName(photoFormat format)
{
    switch (format) {
    case photoFormat::bmp: return "BMP";
    case photoFormat::hdr: return "Radiance HDR";
    case photoFormat::jpeg: return "JPEG";
    case photoFormat::webp: return "WebP";
    case photoFormat::sunRaster: return "Sun raster";
    case photoFormat::pnm: return "PNM";
    case photoFormat::pam: return "PAM";
    case photoFormat::pfm: return "PFM";
    case photoFormat::tiff: return "TIFF";
    case photoFormat::png: return "PNG";
    case photoFormat::dicom: return "DICOM";
    case photoFormat::jpeg2000: return "JPEG 2000";
    case photoFormat::exr: return "OpenEXR";
    case photoFormat::none: break;
    }
    return "";
}

bool readPhotoHeader(const std::uint8_t* bytes, std::size_t size, photoHeader& header)
{
    header = photoHeader();
    header.format = photoFormatOf(bytes, size);
    const byteView v{bytes, size};
    bool ok = false;
    try {
        switch (header.format) {
        case photoFormat::bmp: ok = readBmp(v, header); break;
        case photoFormat::hdr: ok = readRadiance(v, header); break;
        case photoFormat::jpeg: ok = readJpeg(v, header); break;
        case photoFormat::webp: ok = readWebP(v, header); break;
        case photoFormat::sunRaster: ok = readSunRaster(v, header); break;
        case photoFormat::pnm: ok = readPnm(v, header); break;
        case photoFormat::pam: ok = readPam(v, header); break;
        case photoFormat::pfm: ok = readPfm(v, header); break;
        case photoFormat::tiff: ok = readTiff(v, header); break;
        case photoFormat::png: ok = readPng(v, header); break;
        case photoFormat::jpeg2000: ok = readJpeg2000(v, header); break;
        case photoFormat::exr: ok = readExr(v, header); break;
        case photoFormat::dicom:
        case photoFormat::none: break;
        }
    } catch (...) {
        ok = false; // a string that cannot grow: no header read
    }
    ok = ok && header.width > 0 && header.height > 0 && header.channels > 0;
    if (!ok) {
        const photoFormat format = header.format;
        header = photoHeader();
        header.format = format;
    }
    header.decodesReduced = header.format == photoFormat::jpeg || header.format == photoFormat::webp;
    return ok;
}

} // namespace qelta::types
