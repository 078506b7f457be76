#include "types/webpLossless.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "types/saturating.h"

namespace qelta::types {

namespace {

// The stream's bits, the first in the lowest bit of each byte. Reads past the end give zeros and
// mark the stream as ended.
class bitStream {
public:
    bitStream(const std::uint8_t* bytes, std::size_t size) : p_(bytes), n_(size) {}

    std::uint32_t peek(int count) const
    {
        const std::size_t byte = static_cast<std::size_t>(at_ >> 3);
        std::uint64_t window = 0;
        for (std::size_t i = 0; i < 8 && byte + i < n_; ++i)
            window |= std::uint64_t(p_[byte + i]) << (8 * i);
        window >>= at_ & 7;
        return static_cast<std::uint32_t>(window & ((std::uint64_t(1) << count) - 1));
    }
    void skip(int count) { at_ += static_cast<std::uint64_t>(count); }
    std::uint32_t read(int count)
    {
        const std::uint32_t value = peek(count);
        skip(count);
        return value;
    }
    bool ended() const { return at_ > std::uint64_t(n_) * 8; }

private:
    const std::uint8_t* p_;
    std::size_t n_;
    std::uint64_t at_ = 0;
};

constexpr int kLongestCode = 15;

// A canonical prefix code, decoded by a table of every window of its longest code's bits. A code
// of one symbol takes no bits.
class prefixCode {
public:
    // False when the lengths make no code: none used, or a code over- or under-full. Without
    // `decodable` only that is checked (a code that is read through but never used).
    bool build(const std::vector<std::uint8_t>& lengths, bool decodable)
    {
        int used = 0;
        std::array<int, kLongestCode + 1> count{};
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] > 0) {
                ++count[lengths[s]];
                ++used;
                single_ = static_cast<int>(s);
            }
        if (used == 0)
            return false;
        table_.clear();
        if (used == 1)
            return true;
        single_ = -1;
        std::int64_t room = 1;
        longest_ = 0;
        for (int l = 1; l <= kLongestCode; ++l) {
            room = room * 2 - count[static_cast<std::size_t>(l)];
            if (room < 0)
                return false;
            if (count[static_cast<std::size_t>(l)] > 0)
                longest_ = l;
        }
        if (room != 0)
            return false;
        if (!decodable)
            return true;
        // canonical codes: shorter first, then by symbol; the stream gives a code's first bit first,
        // which is the lowest bit of the window
        std::array<std::uint32_t, kLongestCode + 2> next{};
        std::uint32_t code = 0;
        for (int l = 1; l <= kLongestCode; ++l) {
            code = (code + static_cast<std::uint32_t>(count[static_cast<std::size_t>(l - 1)])) << 1;
            next[static_cast<std::size_t>(l)] = code;
        }
        table_.assign(std::size_t(1) << longest_, 0);
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            const int l = lengths[s];
            if (l == 0)
                continue;
            const std::uint32_t c = next[static_cast<std::size_t>(l)]++;
            std::uint32_t reversed = 0;
            for (int b = 0; b < l; ++b)
                reversed |= ((c >> b) & 1u) << (l - 1 - b);
            for (std::uint32_t fill = reversed; fill < table_.size(); fill += 1u << l)
                table_[fill] = (static_cast<std::uint32_t>(l) << 16) | static_cast<std::uint32_t>(s);
        }
        return true;
    }
    std::uint32_t read(bitStream& bits) const
    {
        if (single_ >= 0)
            return static_cast<std::uint32_t>(single_);
        const std::uint32_t entry = table_[bits.peek(longest_)];
        bits.skip(static_cast<int>(entry >> 16));
        return entry & 0xFFFF;
    }

private:
    int single_ = -1;
    int longest_ = 0;
    std::vector<std::uint32_t> table_;
};

constexpr int kLiterals = 256;
constexpr int kLengthCodes = 24;
constexpr int kDistanceCodes = 40;
constexpr int kMostCacheBits = 11;

// One code of a group, of `alphabet` symbols.
bool readCode(bitStream& bits, int alphabet, prefixCode& code, bool decodable)
{
    std::vector<std::uint8_t> lengths(static_cast<std::size_t>(alphabet), 0);
    if (bits.read(1)) { // one or two symbols, given as they are
        const int symbols = static_cast<int>(bits.read(1)) + 1;
        const int first = static_cast<int>(bits.read(bits.read(1) ? 8 : 1));
        if (first >= alphabet)
            return false;
        lengths[static_cast<std::size_t>(first)] = 1;
        if (symbols == 2) {
            const int second = static_cast<int>(bits.read(8));
            if (second >= alphabet)
                return false;
            lengths[static_cast<std::size_t>(second)] = 1;
        }
        return !bits.ended() && code.build(lengths, decodable);
    }
    // the lengths, coded by a code of the lengths
    static const int kOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<std::uint8_t> lengthLengths(19, 0);
    const int given = 4 + static_cast<int>(bits.read(4));
    for (int i = 0; i < given; ++i)
        lengthLengths[static_cast<std::size_t>(kOrder[i])] = static_cast<std::uint8_t>(bits.read(3));
    prefixCode lengthCode;
    if (!lengthCode.build(lengthLengths, true))
        return false;
    int most = alphabet;
    if (bits.read(1)) {
        const int width = 2 + 2 * static_cast<int>(bits.read(3));
        most = 2 + static_cast<int>(bits.read(width));
        if (most > alphabet)
            return false;
    }
    int previous = 8;
    for (int symbol = 0; symbol < alphabet && most-- > 0;) {
        const int length = static_cast<int>(lengthCode.read(bits));
        if (bits.ended())
            return false;
        if (length < 16) {
            lengths[static_cast<std::size_t>(symbol++)] = static_cast<std::uint8_t>(length);
            if (length != 0)
                previous = length;
            continue;
        }
        static const int kExtra[3] = {2, 3, 7}, kOffset[3] = {3, 3, 11};
        const int repeat = static_cast<int>(bits.read(kExtra[length - 16])) + kOffset[length - 16];
        if (symbol + repeat > alphabet)
            return false;
        std::fill_n(lengths.begin() + symbol, repeat, static_cast<std::uint8_t>(length == 16 ? previous : 0));
        symbol += repeat;
    }
    return !bits.ended() && code.build(lengths, decodable);
}

struct group {
    prefixCode green, red, blue, alpha, distance;
};

// A group's five codes; `decodable` when its pixels are to be read.
bool readGroup(bitStream& bits, int cacheBits, group& g, bool decodable)
{
    const int cache = cacheBits > 0 ? 1 << cacheBits : 0;
    return readCode(bits, kLiterals + kLengthCodes + cache, g.green, decodable) &&
           readCode(bits, kLiterals, g.red, decodable) && readCode(bits, kLiterals, g.blue, decodable) &&
           readCode(bits, kLiterals, g.alpha, decodable) && readCode(bits, kDistanceCodes, g.distance, decodable);
}

// A length or distance from its prefix symbol and extra bits.
std::uint32_t copyValue(bitStream& bits, std::uint32_t prefix)
{
    if (prefix < 4)
        return prefix + 1;
    const int extra = static_cast<int>((prefix - 2) >> 1);
    const std::uint32_t offset = (2 + (prefix & 1)) << extra;
    return offset + bits.read(extra) + 1;
}

// The first 120 distance codes stand for the nearby pixels (x, y) of the rows above.
constexpr std::int8_t kNearby[120][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1}, {2, 2},  {-2, 2},
    {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3}, {3, 2},  {-3, 2}, {0, 4},  {4, 0},
    {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3}, {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},
    {-3, 4}, {4, 3},  {-4, 3}, {5, 0},  {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2},
    {4, 4},  {-4, 4}, {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6}, {6, 3},  {-6, 3},
    {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1}, {4, 6},  {-4, 6}, {6, 4},  {-6, 4},
    {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7}, {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5},
    {8, 0},  {4, 7},  {-4, 7}, {7, 4},  {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7},
    {7, 5},  {-7, 5}, {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7},
};

std::uint64_t distanceOf(std::uint64_t width, std::uint32_t code)
{
    if (code > 120)
        return code - 120;
    const auto& [x, y] = kNearby[code - 1];
    const std::int64_t d = static_cast<std::int64_t>(y) * static_cast<std::int64_t>(width) + x;
    return d >= 1 ? static_cast<std::uint64_t>(d) : 1;
}

std::uint64_t divideUp(std::uint64_t value, int bits)
{
    return (value + (std::uint64_t(1) << bits) - 1) >> bits;
}

class streamReader {
public:
    streamReader(const std::uint8_t* bytes, std::size_t size, webpLosslessCost& cost) : bits_(bytes, size), cost_(cost) {}

    bitStream& bits() { return bits_; }

    // The picture's stream up to its first pixel: transforms, colour cache, the groups' map and codes.
    bool picture(std::uint64_t width, std::uint64_t height)
    {
        unsigned seen = 0;
        while (bits_.read(1)) {
            const unsigned type = bits_.read(2);
            if (seen & (1u << type))
                return false; // each transform at most once
            seen |= 1u << type;
            if (type == 0 || type == 1) { // predictor, cross-colour: a sub-picture of a pixel a block
                const int blockBits = static_cast<int>(bits_.read(3)) + 2;
                if (!subPicture(divideUp(width, blockBits), divideUp(height, blockBits)))
                    return false;
            } else if (type == 3) { // colour indexing: a palette, then pixels packed into fewer
                const int colours = static_cast<int>(bits_.read(8)) + 1;
                if (!subPicture(static_cast<std::uint64_t>(colours), 1))
                    return false;
                width = divideUp(width, colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3);
            }
        }
        int cacheBits = 0;
        if (!readCacheBits(cacheBits))
            return false;
        std::uint64_t groups = 1;
        if (bits_.read(1)) {
            const int blockBits = static_cast<int>(bits_.read(3)) + 2;
            std::vector<std::uint32_t> map;
            if (!subPicture(divideUp(width, blockBits), divideUp(height, blockBits), &map))
                return false;
            std::uint32_t most = 0;
            for (std::uint32_t argb : map)
                most = std::max(most, (argb >> 8) & 0xFFFF);
            groups = std::uint64_t(most) + 1;
        }
        cost_.groups = groups;
        cost_.cacheBits = cacheBits;
        // Every group's codes are read before the first pixel; a group's five codes are read
        // through to check the stream holds them (the library reads them all).
        group g;
        for (std::uint64_t i = 0; i < groups; ++i)
            if (!readGroup(bits_, cacheBits, g, false))
                return false;
        return !bits_.ended();
    }

private:
    bool readCacheBits(int& cacheBits)
    {
        cacheBits = 0;
        if (bits_.read(1)) {
            cacheBits = static_cast<int>(bits_.read(4));
            if (cacheBits < 1 || cacheBits > kMostCacheBits)
                return false;
        }
        return true;
    }

    // A small picture of one group of codes, decoded whole (its pixels refer back to earlier ones).
    bool subPicture(std::uint64_t width, std::uint64_t height, std::vector<std::uint32_t>* kept = nullptr)
    {
        const std::uint64_t total = saturatingMul(width, height);
        cost_.subPicturePixels = saturatingAdd(cost_.subPicturePixels, total);
        if (total == 0 || total > (std::uint64_t(1) << 28))
            return false;
        int cacheBits = 0;
        if (!readCacheBits(cacheBits))
            return false;
        group g;
        if (!readGroup(bits_, cacheBits, g, true))
            return false;
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(total));
        std::vector<std::uint32_t> cache(cacheBits > 0 ? std::size_t(1) << cacheBits : 0, 0);
        const auto remember = [&](std::uint32_t argb) {
            if (!cache.empty())
                cache[(0x1E35A7BDu * argb) >> (32 - cacheBits)] = argb;
        };
        for (std::uint64_t at = 0; at < total;) {
            if (bits_.ended())
                return false;
            const std::uint32_t code = g.green.read(bits_);
            if (code < kLiterals) {
                const std::uint32_t red = g.red.read(bits_), blue = g.blue.read(bits_), alpha = g.alpha.read(bits_);
                const std::uint32_t argb = (alpha << 24) | (red << 16) | (code << 8) | blue;
                pixels[static_cast<std::size_t>(at++)] = argb;
                remember(argb);
            } else if (code < kLiterals + kLengthCodes) {
                const std::uint64_t length = copyValue(bits_, code - kLiterals);
                const std::uint64_t distance = distanceOf(width, copyValue(bits_, g.distance.read(bits_)));
                if (distance > at || length > total - at)
                    return false;
                for (std::uint64_t i = 0; i < length; ++i, ++at) {
                    const std::uint32_t argb = pixels[static_cast<std::size_t>(at - distance)];
                    pixels[static_cast<std::size_t>(at)] = argb;
                    remember(argb);
                }
            } else {
                const std::uint32_t index = code - kLiterals - kLengthCodes;
                if (index >= cache.size())
                    return false;
                const std::uint32_t argb = cache[index];
                pixels[static_cast<std::size_t>(at++)] = argb;
                remember(argb);
            }
        }
        if (bits_.ended())
            return false;
        if (kept)
            *kept = std::move(pixels);
        return true;
    }

    bitStream bits_;
    webpLosslessCost& cost_;
};

// The most entries a code's decoding table takes in the library (a first-level table of 8 bits
// and the second-level tables its longest codes need), summed over a group's five codes, by the
// colour cache's bits: the green code's alphabet grows with the cache.
constexpr std::uint64_t kTableEntries[kMostCacheBits + 1] = {
    2954, 2956, 2958, 2962, 2970, 2986, 3018, 3082, 3210, 3466, 3978, 5002};
// An entry is 4 bytes; a group's record with its packed table about 600.
constexpr std::uint64_t kEntryBytes = 4;
constexpr std::uint64_t kGroupRecordBytes = 640;

std::uint64_t tableBytesOf(std::uint64_t groups, int cacheBits)
{
    return saturatingMul(groups, saturatingAdd(saturatingMul(kTableEntries[cacheBits], kEntryBytes), kGroupRecordBytes));
}

} // namespace

bool reckonWebpLossless(const std::uint8_t* bytes, std::size_t size, bool withHeader, std::uint32_t width,
                        std::uint32_t height, webpLosslessCost& cost)
{
    cost = webpLosslessCost();
    if (!bytes || width == 0 || height == 0)
        return false;
    streamReader reader(bytes, size, cost);
    if (withHeader) {
        // signature, 14-bit sizes less one, alpha, version
        bitStream& bits = reader.bits();
        if (bits.read(8) != 0x2F)
            return false;
        width = bits.read(14) + 1;
        height = bits.read(14) + 1;
        bits.read(1);
        if (bits.read(3) != 0)
            return false;
    }
    if (!reader.picture(width, height))
        return false;
    cost.tableBytes = tableBytesOf(cost.groups, cost.cacheBits);
    return true;
}

webpLosslessCost webpLosslessWorstCost(std::uint32_t width, std::uint32_t height)
{
    webpLosslessCost cost;
    const std::uint64_t blocks = saturatingMul(divideUp(width, 2), divideUp(height, 2));
    cost.groups = std::min<std::uint64_t>(blocks, 65536);
    cost.cacheBits = kMostCacheBits;
    cost.subPicturePixels = saturatingMul(blocks, 3);
    cost.tableBytes = tableBytesOf(cost.groups, cost.cacheBits);
    return cost;
}

} // namespace qelta::types
