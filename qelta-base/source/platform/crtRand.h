// The pseudo-random sequence of the processing steps that fix their random draws, so that a run
// on the same input gives the same result: x = x * 214013 + 2531011, draw (x >> 16) & 0x7FFF,
// seed 1. The state is per thread.
#pragma once

namespace platform {

constexpr int crtRandMax = 0x7FFF;

void crtSrand(unsigned int seed);
int crtRand();

// The same sequence with a state of its own, for callers that must not reseed the thread's.
class CrtSequence {
public:
    explicit CrtSequence(unsigned int seed = 1) : state_(seed) {}
    int next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    unsigned int state_;
};

} // namespace platform
