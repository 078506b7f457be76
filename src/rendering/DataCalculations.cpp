#include "rendering/DataCalculations.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/ModelRecords.h"

const FrameRenderData* DataCalculations::GetConstantBlock()
{
    static const FrameRenderData block;
    return &block;
}

bool DataCalculations::ComputeBounds(const float* xyz, std::int64_t count, FrameRenderData* block, bool fillMatrices)
{
    if (!block)
        return false;
    block->boxMin = {0, 0, 0};
    block->boxMax = {0, 0, 0};
    block->center = {0, 0, 0};
    block->radius = 0.f;
    const Matrix4Rows& t = block->transform;
    if (fillMatrices) {
        block->normalMatrix = normalMatrixOf(t);
        for (int i = 0; i < 16; ++i) {
            block->transformF[i] = static_cast<float>(t[i]);
            block->normalMatrixF[i] = static_cast<float>(block->normalMatrix[i]);
        }
    }
    if (!xyz || count <= 0)
        return false;

    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::numeric_limits<double>::max();
        hi[a] = std::numeric_limits<double>::lowest();
    }
    for (std::int64_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], static_cast<double>(xyz[3 * i + a]));
            hi[a] = std::max(hi[a], static_cast<double>(xyz[3 * i + a]));
        }
    // Transforming the eight corners bounds the transformed points without touching them again.
    double outLo[3], outHi[3];
    for (int a = 0; a < 3; ++a) {
        outLo[a] = std::numeric_limits<double>::max();
        outHi[a] = std::numeric_limits<double>::lowest();
    }
    for (int c = 0; c < 8; ++c) {
        const double p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
        for (int r = 0; r < 3; ++r) {
            const double v = t[4 * r] * p[0] + t[4 * r + 1] * p[1] + t[4 * r + 2] * p[2] + t[4 * r + 3];
            outLo[r] = std::min(outLo[r], v);
            outHi[r] = std::max(outHi[r], v);
        }
    }
    double diagonal = 0;
    for (int a = 0; a < 3; ++a) {
        block->boxMin[a] = static_cast<float>(outLo[a]);
        block->boxMax[a] = static_cast<float>(outHi[a]);
        block->center[a] = static_cast<float>((outLo[a] + outHi[a]) * 0.5);
        diagonal += (outHi[a] - outLo[a]) * (outHi[a] - outLo[a]);
    }
    block->radius = static_cast<float>(std::sqrt(diagonal) * 0.5);
    return true;
}
