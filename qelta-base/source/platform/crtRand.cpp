#include "platform/crtRand.h"

#include <cstdint>

namespace platform {

namespace {
thread_local std::uint32_t crtState = 1;
}

void crtSrand(unsigned int seed)
{
    crtState = seed;
}

int crtRand()
{
    crtState = crtState * 214013u + 2531011u;
    return static_cast<int>((crtState >> 16) & 0x7FFF);
}

} // namespace platform
