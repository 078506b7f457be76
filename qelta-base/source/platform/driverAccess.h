// What the thread checker cannot see for itself. The OpenGL driver is built without it, so the
// ThreadSanitizer build neither sees the driver read the memory an upload hands it nor write the
// memory a read-back fills (ignore_noninstrumented_modules keeps every access of the driver out):
// a thread of ours writing a photo while it is uploaded, or reading a band while it is read
// back, would race unseen. These calls record the driver's access as the calling thread's own,
// at the call, just before the OpenGL call that makes it; in every other build they are nothing.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_THREAD_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PLATFORM_THREAD_CHECKER 1
#endif

#ifdef PLATFORM_THREAD_CHECKER
extern "C" void __tsan_read_range(void* address, unsigned long size);
extern "C" void __tsan_write_range(void* address, unsigned long size);
#endif

namespace platform {

// The driver reads `bytes` bytes from `data` (a texture or buffer upload).
inline void driverReads(const void* data, std::size_t bytes)
{
#ifdef PLATFORM_THREAD_CHECKER
    if (data && bytes)
        __tsan_read_range(const_cast<void*>(data), bytes);
#else
    (void)data;
    (void)bytes;
#endif
}

// The driver writes `bytes` bytes at `data` (a read-back of pixels or texels).
inline void driverWrites(void* data, std::size_t bytes)
{
#ifdef PLATFORM_THREAD_CHECKER
    if (data && bytes)
        __tsan_write_range(data, bytes);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace platform
