#include "platform/largeBlocks.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QELTA_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QELTA_SANITIZER_ALLOCATOR 1
#endif

namespace platform {

#ifdef QELTA_SANITIZER_ALLOCATOR

bool largeBlocksAreAdvised()
{
    return false;
}

#else

bool largeBlocksAreAdvised()
{
    return true;
}

namespace {

// Only the whole huge pages inside the block: advice for a partial page would reach the
// neighbouring blocks of the heap.
void adviseHugePages(void* block, std::size_t bytes) noexcept
{
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (first + hugePageBytes - 1) & ~std::uintptr_t(hugePageBytes - 1);
    const std::uintptr_t end = (first + bytes) & ~std::uintptr_t(hugePageBytes - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // a refusal changes nothing
}

} // namespace

#endif

} // namespace platform

#ifndef QELTA_SANITIZER_ALLOCATOR

// The replaceable global form that every other form of the standard library calls (array,
// no-throw). Its behaviour is the standard one: malloc, the new-handler on failure, bad_alloc.
void* operator new(std::size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    for (;;) {
        if (void* block = std::malloc(bytes)) {
            if (bytes >= platform::largeBlockBytes)
                platform::adviseHugePages(block, bytes);
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
}

#endif
