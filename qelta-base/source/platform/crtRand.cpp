/*
 * Each thread draws from its own sequence, so reseeding one leaves the others undisturbed.
 */
#include "platform/crtRand.h"

namespace platform {

namespace {
thread_local CrtSequence crtSequence;
}

void crtSrand(unsigned int seed)
{
    crtSequence = CrtSequence(seed);
}

int crtRand()
{
    return crtSequence.next();
}

} // namespace platform
