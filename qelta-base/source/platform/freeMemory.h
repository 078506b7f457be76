// How much memory the process can still take: what the machine has available (MemAvailable),
// and no more than the address space left under the process's limit (RLIMIT_AS), where it has
// one. Readers and decoders ask it before they allocate for a size their input declares, so that
// input too large for the machine is refused with the reason instead of failing half-way.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace platform {

// What freeMemoryBytes answers when the machine does not say how much memory it has available
// and the process has no address-space limit to go by: no size is refused for want of a figure.
constexpr std::uint64_t unknownFreeMemory = std::numeric_limits<std::uint64_t>::max();

// In bytes; unknownFreeMemory when nothing can be told, 0 when the process has used its address
// space up to its limit (every allocation would fail, so every size is refused).
std::uint64_t freeMemoryBytes();

// The readings freeMemoryBytes goes by; a reading that could not be taken is left out.
struct memoryReadings {
    std::optional<std::uint64_t> available;    // MemAvailable, else free and buffer memory
    std::optional<std::uint64_t> addressLimit; // RLIMIT_AS, when the process has one
    std::optional<std::uint64_t> addressUsed;  // VmSize
};
std::uint64_t freeMemoryFrom(const memoryReadings& readings);

} // namespace platform
