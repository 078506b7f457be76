#include "types/crc32.h"

#include <array>
#include <cstring>

namespace qelta::types {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables makeTables()
{
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 8; ++b)
            r = (r >> 1) ^ ((r & 1u) ? kPolynomial : 0u);
        t[0][i] = r;
    }
    for (int k = 1; k < 16; ++k)
        for (int i = 0; i < 256; ++i)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    return t;
}

constexpr std::array<uint32_t, 16> makeHalfByteTable()
{
    std::array<uint32_t, 16> n{};
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t r = i;
        for (int b = 0; b < 4; ++b)
            r = (r >> 1) ^ ((r & 1u) ? kPolynomial : 0u);
        n[i] = r;
    }
    return n;
}

// Built at compile time: no call ever builds a table.
constexpr Tables T = makeTables();
constexpr std::array<uint32_t, 16> N = makeHalfByteTable();

static_assert(T[0][1] == 0x77073096u, "CRC table");
static_assert(N[8] == 0xEDB88320u, "half-byte table");

// Unaligned little-endian read.
inline uint32_t word(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint32_t oneByte(uint32_t r, uint8_t b)
{
    return (r >> 8) ^ T[0][(r ^ b) & 0xFFu];
}

inline uint32_t tail(uint32_t r, const uint8_t* p, uint64_t n)
{
    while (n--)
        r = oneByte(r, *p++);
    return r;
}

// 16 bytes, byte j of the step looked up in table 15 - j.
inline uint32_t step16(uint32_t r, const uint8_t* p)
{
    const uint32_t w0 = word(p) ^ r, w1 = word(p + 4), w2 = word(p + 8), w3 = word(p + 12);
    return T[15][w0 & 0xFF] ^ T[14][(w0 >> 8) & 0xFF] ^ T[13][(w0 >> 16) & 0xFF] ^ T[12][w0 >> 24] ^
           T[11][w1 & 0xFF] ^ T[10][(w1 >> 8) & 0xFF] ^ T[9][(w1 >> 16) & 0xFF] ^ T[8][w1 >> 24] ^
           T[7][w2 & 0xFF] ^ T[6][(w2 >> 8) & 0xFF] ^ T[5][(w2 >> 16) & 0xFF] ^ T[4][w2 >> 24] ^
           T[3][w3 & 0xFF] ^ T[2][(w3 >> 8) & 0xFF] ^ T[1][(w3 >> 16) & 0xFF] ^ T[0][w3 >> 24];
}

inline uint32_t step8(uint32_t r, const uint8_t* p)
{
    const uint32_t w0 = word(p) ^ r, w1 = word(p + 4);
    return T[7][w0 & 0xFF] ^ T[6][(w0 >> 8) & 0xFF] ^ T[5][(w0 >> 16) & 0xFF] ^ T[4][w0 >> 24] ^
           T[3][w1 & 0xFF] ^ T[2][(w1 >> 8) & 0xFF] ^ T[1][(w1 >> 16) & 0xFF] ^ T[0][w1 >> 24];
}

inline uint32_t step4(uint32_t r, const uint8_t* p)
{
    const uint32_t w = word(p) ^ r;
    return T[3][w & 0xFF] ^ T[2][(w >> 8) & 0xFF] ^ T[1][(w >> 16) & 0xFF] ^ T[0][w >> 24];
}

inline uint32_t block64(uint32_t r, const uint8_t* p)
{
    r = step16(r, p);
    r = step16(r, p + 16);
    r = step16(r, p + 32);
    return step16(r, p + 48);
}

} // namespace

uint32_t crc32(const void* data, uint64_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = 0xFFFFFFFFu;
    for (uint64_t blocks = length / 64; blocks; --blocks, p += 64)
        r = block64(r, p);
    return tail(r, p, length % 64) ^ 0xFFFFFFFFu;
}

uint32_t crc32Fast(const void* data, uint64_t length)
{
    return crc32(data, length);
}

uint32_t crc32Slice16Prefetch(const void* data, uint64_t length, uint32_t previousCrc, uint64_t prefetchAhead)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    while (length >= prefetchAhead + 64) {
        __builtin_prefetch(p + prefetchAhead);
        r = block64(r, p);
        p += 64;
        length -= 64;
    }
    return ~tail(r, p, length);
}

uint32_t crc32Slice8x4(const void* data, uint64_t length, uint32_t previousCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    for (uint64_t blocks = length / 32; blocks; --blocks, p += 32) {
        r = step8(r, p);
        r = step8(r, p + 8);
        r = step8(r, p + 16);
        r = step8(r, p + 24);
    }
    return ~tail(r, p, length % 32);
}

uint32_t crc32Slice8(const void* data, uint64_t length, uint32_t previousCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    for (uint64_t steps = length / 8; steps; --steps, p += 8)
        r = step8(r, p);
    return ~tail(r, p, length % 8);
}

uint32_t crc32Slice4(const void* data, uint64_t length, uint32_t previousCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    for (uint64_t steps = length / 4; steps; --steps, p += 4)
        r = step4(r, p);
    return ~tail(r, p, length % 4);
}

uint32_t crc32OneByte(const void* data, uint64_t length, uint32_t previousCrc)
{
    return ~tail(~previousCrc, static_cast<const uint8_t*>(data), length);
}

uint32_t crc32HalfByte(const void* data, uint64_t length, uint32_t previousCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    while (length--) {
        const uint8_t b = *p++;
        r = (r >> 4) ^ N[(r ^ b) & 0x0Fu];
        r = (r >> 4) ^ N[(r ^ (b >> 4)) & 0x0Fu];
    }
    return ~r;
}

uint32_t crc32Bitwise(const void* data, uint64_t length, uint32_t previousCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    while (length--) {
        r ^= *p++;
        for (int b = 0; b < 8; ++b)
            r = (r >> 1) ^ ((r & 1u) ? kPolynomial : 0u);
    }
    return ~r;
}

std::string toHex8(uint32_t value)
{
    static const char digits[] = "0123456789abcdef";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, value >>= 4)
        s[size_t(i)] = digits[value & 0xFu];
    return s;
}

std::string crc32Hex(const std::string& bytes)
{
    return toHex8(crc32(bytes.data(), bytes.size()));
}

} // namespace qelta::types
