#pragma once
// Large memory blocks ask the kernel for huge pages. Processing fills arrays of hundreds of
// megabytes once each; with 4 KiB pages the first touch of such an array costs one page fault
// per 4 KiB, and on a virtual or busy machine these faults take longer than the filling, mostly on
// one thread at a time. So the processing code's large arrays live in mappings of their own, advised
// as huge-page memory (2 MiB pages) before anybody touches them: one fault then maps 512 pages.
// The advice covers only these mappings and goes with their munmap: the heap, and with it every
// other block of the process (the toolkit's, the libraries'), keeps the kernel's default pages.
// The advice is only advice: where the kernel has huge pages switched off, nothing changes.
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;
// Two huge pages: below that a mapping of its own would save few faults and waste up to half of it.
constexpr std::size_t largeBlockBytes = 2 * hugePageBytes;

// A mapping of its own of `bytes` (rounded up to whole huge pages), aligned to a huge page and
// advised as huge-page memory. Throws bad_alloc; unmapLargeBlock (with the same `bytes`) returns it.
void* mapLargeBlock(std::size_t bytes);
void unmapLargeBlock(void* block, std::size_t bytes) noexcept;

// False in the sanitizer builds: there every array stays on the heap, so that the checker sees
// each access past an array's end (it watches heap blocks only).
bool largeArraysAreMapped();

// Gives the whole free pages of the heap back to the kernel. The heap keeps what the blocks freed
// so far held, to hand it out again; after a phase that freed much of it (a processing stage's
// working data), the pages stay resident until the heap reuses them, and the next phase's own
// data comes on top. A step that has freed its working data and starts another calls this. It
// changes no block in use, costs a walk over the heap's free blocks, and does nothing where the
// heap has no such call.
void releaseFreeHeapPages() noexcept;

// The memory of one array of `bytes` aligned to `alignment`: a mapping of its own (mapLargeBlock)
// from largeBlockBytes on, else operator new. Throws bad_alloc. releaseArray takes it back, with
// the same `bytes` and `alignment`.
void* allocateArray(std::size_t bytes, std::size_t alignment);
void releaseArray(void* block, std::size_t bytes, std::size_t alignment) noexcept;

// The allocator of the processing code's arrays that can grow large (per-node values, the solver's
// vectors, the extraction's stores, the atlas's buffers): each array's memory comes from
// allocateArray. Stateless, so arrays swap and move their memory as with std::allocator.
template <class T>
class LargeArrayAllocator {
public:
    using value_type = T;

    LargeArrayAllocator() noexcept = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocateArray(count * sizeof(T), alignof(T)));
    }
    void deallocate(T* array, std::size_t count) noexcept { releaseArray(array, count * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const LargeArrayAllocator<U>&) const noexcept
    {
        return false;
    }
};

template <class T>
using LargeVector = std::vector<T, LargeArrayAllocator<T>>;

// An array from allocateArray whose elements start uninitialised, for a loop that writes every
// element before anything reads it (no zeroing pass on one thread first).
template <class T>
struct ReleaseArray {
    std::size_t count = 0;
    void operator()(T* array) const noexcept { releaseArray(array, count * sizeof(T), alignof(T)); }
};
template <class T>
using UninitialisedArray = std::unique_ptr<T[], ReleaseArray<T>>;

template <class T>
UninitialisedArray<T> uninitialisedArray(std::size_t count)
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    return UninitialisedArray<T>(LargeArrayAllocator<T>().allocate(count), ReleaseArray<T>{count});
}

// Memory for many small pieces that live and die together (the nodes of a tree, the slots of a
// scratch table), carved by a bump pointer from slabs that are mappings of their own. Unlike heap
// blocks the pieces cost no lock of the heap, no system call each, and leave no holes in the heap
// when they go: releaseAll() (or the destructor) returns every slab to the kernel at once. A
// piece is never returned on its own. take() may be called from several threads.
class SlabPool {
public:
    explicit SlabPool(std::size_t slabBytes = 4 * hugePageBytes) : slabBytes_(slabBytes) {}
    ~SlabPool() { releaseAll(); }
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;

    // `bytes` of uninitialised memory aligned to 64 bytes. Throws bad_alloc.
    void* take(std::size_t bytes);
    void releaseAll() noexcept;

private:
    std::mutex lock_;
    std::size_t slabBytes_;
    std::vector<std::pair<void*, std::size_t>> slabs_; // start and mapped bytes
    char* next_ = nullptr;
    std::size_t left_ = 0;
};

} // namespace platform
