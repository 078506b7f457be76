// The C run time's pseudo-random sequence of the original platform, reproduced where a
// processing step fixes its random draws: x = x * 214013 + 2531011, draw (x >> 16) & 0x7FFF,
// seed 1. The state is per thread, as it was there.
#pragma once

namespace platform {

constexpr int crtRandMax = 0x7FFF;

void crtSrand(unsigned int seed);
int crtRand();

} // namespace platform
