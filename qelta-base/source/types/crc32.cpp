#include "types/crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define QELTA_CRC_CLMUL 1
#endif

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

// --- several independent streams -------------------------------------------------------------
// One slicing step depends on the register the previous step produced, so a single stream runs
// at the latency of that chain. The range is cut into `Lanes` equal parts whose registers are
// stepped side by side (independent chains keep the processor's load units busy), and the parts
// are joined afterwards: the register over A followed by B is the register over A, advanced over
// |B| zero bytes, XOR the register over B started from zero. Advancing over n zero bytes is a
// multiplication by x^(8n) modulo the polynomial.

// a * b modulo the polynomial, both in the reflected form (bit 31 is the coefficient of x^0).
constexpr uint32_t multiplyModP(uint32_t a, uint32_t b)
{
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m; m >>= 1) {
        if (a & m)
            product ^= b;
        b = (b & 1u) ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial for k = 0..63.
constexpr std::array<uint32_t, 64> makePowers()
{
    std::array<uint32_t, 64> p{};
    p[0] = 1u << 30; // x^1
    for (int k = 1; k < 64; ++k)
        p[size_t(k)] = multiplyModP(p[size_t(k - 1)], p[size_t(k - 1)]);
    return p;
}
constexpr std::array<uint32_t, 64> kPowers = makePowers();

// x^(8 * bytes) modulo the polynomial.
constexpr uint32_t zeroBytesOperator(uint64_t bytes)
{
    uint32_t r = 1u << 31; // x^0
    for (int k = 3; bytes; bytes >>= 1, ++k)
        if (bytes & 1u)
            r = multiplyModP(kPowers[size_t(k & 63)], r);
    return r;
}

template <int Width>
inline uint32_t step(uint32_t r, const uint8_t* p)
{
    if constexpr (Width == 16)
        return step16(r, p);
    else if constexpr (Width == 8)
        return step8(r, p);
    else
        return step4(r, p);
}

// The register after `r` has taken the whole range; every step is Width bytes wide.
template <int Width, int Lanes>
uint32_t updateLanes(uint32_t r, const uint8_t* p, uint64_t n)
{
    // Joining costs a few hundred operations: below some kilobytes one stream is as fast.
    const uint64_t laneSteps = n / (uint64_t(Width) * Lanes);
    if (Lanes > 1 && laneSteps >= 64) {
        const uint64_t laneBytes = laneSteps * Width;
        uint32_t lane[Lanes] = {r};
        for (uint64_t s = 0; s < laneSteps; ++s, p += Width)
            for (int l = 0; l < Lanes; ++l)
                lane[l] = step<Width>(lane[l], p + uint64_t(l) * laneBytes);
        const uint32_t shift = zeroBytesOperator(laneBytes);
        r = lane[0];
        for (int l = 1; l < Lanes; ++l)
            r = multiplyModP(shift, r) ^ lane[l];
        p += (Lanes - 1) * laneBytes;
        n -= Lanes * laneBytes;
    }
    for (; n >= uint64_t(Width); n -= Width, p += Width)
        r = step<Width>(r, p);
    return tail(r, p, n);
}

// --- carry-less multiplication ---------------------------------------------------------------
// Where the processor multiplies polynomials over GF(2) (PCLMULQDQ), 16-byte blocks are folded
// onto blocks further on: a block X at distance T bits before block Y adds X * x^T to it, and
// X * x^T is congruent to lo(X) * x^(T+32) + hi(X) * x^(T-32) modulo the polynomial (the 32
// comes from the reflected product landing one register width lower). Four blocks are folded
// side by side over 64-byte strides, then onto each other, and the one block left is reduced
// with a slicing step. The constants are x^e mod P in the reflected form, shifted left by one.
#if QELTA_CRC_CLMUL

constexpr uint64_t foldConstant(uint32_t exponent)
{
    uint32_t r = 1u << 31;
    for (int k = 0; exponent; exponent >>= 1, ++k)
        if (exponent & 1u)
            r = multiplyModP(kPowers[size_t(k)], r);
    return uint64_t(r) << 1;
}
constexpr uint64_t kFold4Lo = foldConstant(4 * 128 + 32), kFold4Hi = foldConstant(4 * 128 - 32);
constexpr uint64_t kFold1Lo = foldConstant(128 + 32), kFold1Hi = foldConstant(128 - 32);
static_assert(kFold4Lo == 0x154442bd4u && kFold1Hi == 0x0ccaa009eu, "folding constants");

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) uint32_t updateClmul(uint32_t r, const uint8_t* p, uint64_t n)
{
    auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
    const __m128i k4 = _mm_set_epi64x(static_cast<long long>(kFold4Hi), static_cast<long long>(kFold4Lo));
    const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1Hi), static_cast<long long>(kFold1Lo));
    // the register enters as the first four bytes of data
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(r)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = _mm_xor_si128(fold(x0, k4), load(p));
        x1 = _mm_xor_si128(fold(x1, k4), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k4), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k4), load(p + 48));
    }
    __m128i x = _mm_xor_si128(fold(x0, k1), x1);
    x = _mm_xor_si128(fold(x, k1), x2);
    x = _mm_xor_si128(fold(x, k1), x3);
    for (; n >= 16; n -= 16, p += 16)
        x = _mm_xor_si128(fold(x, k1), load(p));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    return tail(step16(0, last), p, n);
}

const bool kHaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");

#endif

// The fastest way this processor has; the same value as every other form.
inline uint32_t updateFast(uint32_t r, const uint8_t* p, uint64_t n)
{
#if QELTA_CRC_CLMUL
    if (kHaveClmul && n >= 256)
        return updateClmul(r, p, n);
#endif
    return updateLanes<16, 4>(r, p, n);
}

} // namespace

// Every form gives ranges of some kilobytes to the fastest update this processor has (the value
// is the same whatever the step width) and keeps its own step for shorter ones, where a single
// chain wins or costs nothing that matters.
constexpr uint64_t kFastFrom = 4096;

uint32_t crc32(const void* data, uint64_t length)
{
    return ~updateFast(0xFFFFFFFFu, static_cast<const uint8_t*>(data), length);
}

uint32_t crc32Fast(const void* data, uint64_t length)
{
    return crc32(data, length);
}

uint32_t crc32Slice16Prefetch(const void* data, uint64_t length, uint32_t previousCrc, uint64_t prefetchAhead)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    if (length >= kFastFrom)
        return ~updateFast(r, p, length);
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
    if (length >= kFastFrom)
        return ~updateFast(r, p, length);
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
    if (length >= kFastFrom)
        return ~updateFast(~previousCrc, p, length);
    return ~updateLanes<8, 1>(~previousCrc, p, length);
}

uint32_t crc32Slice4(const void* data, uint64_t length, uint32_t previousCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (length >= kFastFrom)
        return ~updateFast(~previousCrc, p, length);
    return ~updateLanes<4, 1>(~previousCrc, p, length);
}

uint32_t crc32TableStreams(const void* data, uint64_t length, uint32_t previousCrc)
{
    return ~updateLanes<16, 4>(~previousCrc, static_cast<const uint8_t*>(data), length);
}

uint32_t crc32OneByte(const void* data, uint64_t length, uint32_t previousCrc)
{
    if (length >= kFastFrom)
        return ~updateFast(~previousCrc, static_cast<const uint8_t*>(data), length);
    return ~tail(~previousCrc, static_cast<const uint8_t*>(data), length);
}

uint32_t crc32HalfByte(const void* data, uint64_t length, uint32_t previousCrc)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint32_t r = ~previousCrc;
    if (length >= kFastFrom)
        return ~updateFast(r, p, length);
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
    if (length >= kFastFrom)
        return ~updateFast(r, p, length);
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
