#pragma once
// Large memory blocks ask the kernel for huge pages. Processing fills arrays of hundreds of
// megabytes once each; with 4 KiB pages the first touch of such an array costs one page fault
// per 4 KiB, and on a virtual or busy machine these faults take longer than the filling, mostly on
// one thread at a time. So this library's operator new advises every block of at least
// largeBlockBytes as huge-page memory (2 MiB pages) before anybody touches it: one fault then
// maps 512 pages. The blocks stay ordinary malloc blocks, freed by the standard operator delete.
// The advice is only advice: where the kernel has huge pages switched off, nothing changes.
#include <cstddef>

namespace platform {

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;
// Two huge pages, so that every advised block holds at least one whole aligned huge page.
constexpr std::size_t largeBlockBytes = 2 * hugePageBytes;

// False in the sanitizer builds, whose run-times bring their own operator new.
bool largeBlocksAreAdvised();

} // namespace platform
