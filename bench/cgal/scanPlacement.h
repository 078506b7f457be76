// Where a scan's frame lies in world coordinates, for the benchmarks that hand a peer library the
// points a stage sees: the scan's transform times the frame's (the frame's applies first), both
// row-major. Header-only.
#pragma once

#include "types/scan.h"

namespace peer {

inline qelta::types::matrix4d frameToWorld(const qelta::types::scan& s, int frame)
{
    const double* S = s.getTransform();
    const double* F = s.getFrameTransform(frame);
    qelta::types::matrix4d M{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 4; ++i)
                M[static_cast<std::size_t>(4 * r + c)] += S[4 * r + i] * F[4 * i + c];
    return M;
}

} // namespace peer
