// CRC-32 as zlib, PNG and IEEE 802.3 compute it (reflected polynomial 0xEDB88320, preset and
// final XOR 0xFFFFFFFF). The variants differ only in how many bytes a loop round consumes on
// short ranges (from 4 KiB on they all take the fastest update the processor has) and all give
// the same value; none of them fails.
#pragma once

#include <cstdint>
#include <string>

namespace qelta::types {

// Slicing-by-16 over the whole range; the form the text envelope uses.
uint32_t crc32(const void* data, uint64_t length);
uint32_t crc32Fast(const void* data, uint64_t length);

// Chainable forms: `previousCrc` is the CRC of the bytes before this range (0 for none), so
// crcX(B, crcX(A, 0)) == crcX(A followed by B).
uint32_t crc32Slice16Prefetch(const void* data, uint64_t length, uint32_t previousCrc = 0,
                              uint64_t prefetchAhead = 256);
uint32_t crc32Slice8x4(const void* data, uint64_t length, uint32_t previousCrc = 0);
uint32_t crc32Slice8(const void* data, uint64_t length, uint32_t previousCrc = 0);
uint32_t crc32Slice4(const void* data, uint64_t length, uint32_t previousCrc = 0);
uint32_t crc32OneByte(const void* data, uint64_t length, uint32_t previousCrc = 0);
uint32_t crc32HalfByte(const void* data, uint64_t length, uint32_t previousCrc = 0);
uint32_t crc32Bitwise(const void* data, uint64_t length, uint32_t previousCrc = 0);

// The update the main forms fall back to where the processor has no carry-less multiplication:
// four slicing-by-16 streams joined at the end. Chainable like the forms above; public so that
// it is checked on every machine.
uint32_t crc32TableStreams(const void* data, uint64_t length, uint32_t previousCrc = 0);

// Eight lowercase hexadecimal digits, zero-filled.
std::string toHex8(uint32_t value);
std::string crc32Hex(const std::string& bytes);

} // namespace qelta::types
