#pragma once
// Large memory blocks ask the kernel for huge pages. Processing fills arrays of hundreds of
// megabytes once each; with 4 KiB pages the first touch of such an array costs one page fault
// per 4 KiB, and on a virtual or busy machine these faults take longer than the filling, mostly on
// one thread at a time. So this library's operator new advises every block of at least
// largeBlockBytes as huge-page memory (2 MiB pages) before anybody touches it: one fault then
// maps 512 pages. The blocks stay ordinary malloc blocks, freed by the standard operator delete.
// The advice is only advice: where the kernel has huge pages switched off, nothing changes.
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

constexpr std::size_t hugePageBytes = std::size_t(2) << 20;
// Two huge pages, so that every advised block holds at least one whole aligned huge page.
constexpr std::size_t largeBlockBytes = 2 * hugePageBytes;

// False in the sanitizer builds, whose run-times bring their own operator new.
bool largeBlocksAreAdvised();

// A mapping of its own of `bytes` (rounded up to whole huge pages), aligned to a huge page and
// advised as huge-page memory. Throws bad_alloc; unmapLargeBlock (with the same `bytes`) returns it.
void* mapLargeBlock(std::size_t bytes);
void unmapLargeBlock(void* block, std::size_t bytes) noexcept;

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
