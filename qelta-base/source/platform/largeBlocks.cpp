/*
 * Serves arrays from either the heap or their own huge-page mappings, chosen by size, and carves
 * small pieces from mapped slabs. The choice is not recorded with the block: releaseArray works it
 * out again from the size and alignment, so callers must pass the same values to both calls.
 * SlabPool maps its slabs directly, whatever the build, and keeps each slab's size for the
 * unmapping.
 */
#include "platform/largeBlocks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <sys/mman.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QELTA_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QELTA_SANITIZER_ALLOCATOR 1
#endif

namespace platform {

namespace {

std::uintptr_t hugePageDown(std::uintptr_t at)
{
    // Clearing the low bits rounds down only because hugePageBytes is a power of two.
    return at & ~std::uintptr_t(hugePageBytes - 1);
}
std::uintptr_t hugePageUp(std::uintptr_t at)
{
    return hugePageDown(at + hugePageBytes - 1);
}

} // namespace

void* mapLargeBlock(std::size_t bytes)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * hugePageBytes)
        throw std::bad_alloc(); // the rounding below would wrap round to a small mapping
    bytes = hugePageUp(bytes);
    // Over-map by one huge page and cut the unaligned ends off.
    const std::size_t mapped = bytes + hugePageBytes;
    void* at = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        throw std::bad_alloc();
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at);
    // For 5 MiB, bytes is 6 MiB and mapped 8 MiB; if first lies 1 MiB past a huge-page boundary, 1
    // MiB is cut at each end.
    const std::uintptr_t begin = hugePageUp(first);
    if (begin > first)
        munmap(at, begin - first);
    if (first + mapped > begin + bytes)
        munmap(reinterpret_cast<void*>(begin + bytes), first + mapped - (begin + bytes));
    madvise(reinterpret_cast<void*>(begin), bytes, MADV_HUGEPAGE); // a refusal changes nothing
    return reinterpret_cast<void*>(begin);
}

void unmapLargeBlock(void* block, std::size_t bytes) noexcept
{
    // Rounds as mapLargeBlock did, so the caller's unrounded size covers the whole mapping.
    if (block)
        munmap(block, hugePageUp(bytes));
}

void releaseFreeHeapPages() noexcept
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool largeArraysAreMapped()
{
#ifdef QELTA_SANITIZER_ALLOCATOR
    return false;
#else
    return true;
#endif
}

void* allocateArray(std::size_t bytes, std::size_t alignment)
{
    if (largeArraysAreMapped() && bytes >= largeBlockBytes)
        return mapLargeBlock(bytes);
    if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        return ::operator new(bytes, std::align_val_t(alignment));
    return ::operator new(bytes);
}

void releaseArray(void* block, std::size_t bytes, std::size_t alignment) noexcept
{
    // This test must stay the same as in allocateArray, or a block goes back to the wrong
    // allocator.
    if (largeArraysAreMapped() && bytes >= largeBlockBytes)
        unmapLargeBlock(block, bytes);
    else if (alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        ::operator delete(block, std::align_val_t(alignment));
    else
        ::operator delete(block);
}

void* SlabPool::take(std::size_t bytes)
{
    constexpr std::size_t align = 64;
    bytes = (bytes + align - 1) & ~(align - 1);
    std::lock_guard<std::mutex> guard(lock_);
    // A piece larger than slabBytes_ gets a slab rounded up to fit it.
    if (bytes > left_) {
        // the rest of the current slab stays unused (and, untouched, mostly unmapped)
        const std::size_t size = hugePageUp(std::max(slabBytes_, bytes));
        // Reserving first means emplace_back cannot throw and lose a slab just mapped.
        slabs_.reserve(slabs_.size() + 1);
        void* slab = mapLargeBlock(size);
        slabs_.emplace_back(slab, size);
        next_ = static_cast<char*>(slab);
        left_ = size;
    }
    void* piece = next_;
    next_ += bytes;
    left_ -= bytes;
    return piece;
}

void SlabPool::releaseAll() noexcept
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [slab, size] : slabs_)
        unmapLargeBlock(slab, size);
    slabs_.clear();
    next_ = nullptr;
    // With nothing left, the next non-empty take maps a new slab, so the pool can be used again.
    left_ = 0;
}

} // namespace platform
