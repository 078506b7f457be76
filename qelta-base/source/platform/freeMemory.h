// How much memory the process can still take: what the machine has available (MemAvailable),
// and no more than the address space left under the process's limit (RLIMIT_AS), where it has
// one. Readers and decoders ask it before they allocate for a size their input declares, so that
// input too large for the machine is refused with the reason instead of failing half-way.
#pragma once

#include <cstdint>

namespace platform {

// In bytes; 0 when nothing can be told.
std::uint64_t freeMemoryBytes();

} // namespace platform
