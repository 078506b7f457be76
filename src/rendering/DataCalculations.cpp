/*
 * Computes on packed arrays of float triples: bounds under a 4x4 transform, indexed gathers,
 * fills, and the reduction of a triangle mesh to one point and normal per grid cell. Results go
 * into arrays or a block that the caller supplies and sizes. The voxel path takes two calls on the
 * same arrays: VoxelizeTriangles writes into a grid whose free cells must already hold the `empty`
 * marker, then CollectVoxels packs the occupied cells to the front. The other operations stand
 * alone.
 */
#include "rendering/DataCalculations.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/ModelRecords.h"

const FrameRenderData* DataCalculations::GetConstantBlock()
{
    // Built on the first call and shared by all callers, who must not delete it.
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
    // The matrices are filled before the test for points, so a frame without points still gets
    // them although the result is false.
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
        // The limits start inverted, so the first point sets both. A NaN coordinate fails both
        // comparisons below and leaves them as they were.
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
        // Bits 0, 1 and 2 of c choose the high limit in x, y and z: c = 5 gives high x, low y,
        // high z.
        const double p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
        double q[3];
        for (int r = 0; r < 3; ++r)
            q[r] = t[4 * r] * p[0] + t[4 * r + 1] * p[1] + t[4 * r + 2] * p[2] + t[4 * r + 3];
        const double w = t[12] * p[0] + t[13] * p[1] + t[14] * p[2] + t[15];
        for (int r = 0; r < 3; ++r) {
            // A w of 0 has no quotient, so that corner enters the box undivided.
            const double v = (w != 0.0 && w != 1.0) ? q[r] / w : q[r];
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
    // A box of 2 by 3 by 6 gives 4 + 9 + 36 = 49, so the radius is 3.5 and the sphere around the
    // centre reaches the box's corners.
    block->radius = static_cast<float>(std::sqrt(diagonal) * 0.5);
    return true;
}

bool DataCalculations::GatherPoints(const float* source, float* destination, const int* indices, unsigned count)
{
    // Each index is widened before it is multiplied by 3, so the product cannot overflow an int.
    // The destination is written while the source is still being read, so the two should not
    // overlap.
    for (unsigned i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a)
            destination[3 * i + a] = source[3 * static_cast<std::int64_t>(indices[i]) + a];
    return true;
}

bool DataCalculations::CopyPoints(float* destination, unsigned count, const float* point)
{
    if (!destination)
        return count == 0;
    for (unsigned i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a)
            destination[3 * i + a] = point[a];
    return true;
}

bool DataCalculations::VoxelizeTriangles(float* gridPoints, float* gridNormals, unsigned n, const float* origin,
                                         float cellSize, const float* empty, const float* vertices,
                                         const int* triangles, unsigned triangleCount)
{
    auto vertex = [vertices](int i, int a) { return vertices[3 * static_cast<std::int64_t>(i) + a]; };
    for (unsigned t = 0; t < triangleCount; ++t) {
        const int ia = triangles[3 * t], ib = triangles[3 * t + 1], ic = triangles[3 * t + 2];
        float A[3], B[3], C[3];
        for (int k = 0; k < 3; ++k) {
            A[k] = vertex(ia, k);
            B[k] = vertex(ib, k);
            C[k] = vertex(ic, k);
        }
        auto dist = [](const float* p, const float* q) {
            return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
        };
        // Each corner is weighted by the length of the opposite side, which gives the incentre.
        // For A (4,0), B (0,3), C (0,0) the sides are 3, 4 and 5, and the result is (12/12, 12/12)
        // = (1,1). When all corners coincide the sum is 0 and A is taken.
        const float a = dist(B, C), b = dist(C, A), c = dist(A, B);
        const float sum = a + b + c;
        float I[3];
        for (int k = 0; k < 3; ++k)
            I[k] = sum > 0.f ? (a * A[k] + b * B[k] + c * C[k]) / sum : A[k];
        unsigned cell[3];
        for (int k = 0; k < 3; ++k) {
            const float f = (I[k] - origin[k]) / cellSize;
            // A point below the origin goes to cell 0, one past the far side to n - 1. n must be
            // at least 1, or n - 1 wraps round and the clamp no longer limits anything.
            const unsigned u = f > 0.f ? static_cast<unsigned>(f) : 0u;
            cell[k] = std::min(n - 1, u);
        }
        // x runs fastest: with n = 10, cell (2, 3, 4) has index 2 + 10 * (3 + 10 * 4) = 432.
        const std::size_t index = cell[0] + static_cast<std::size_t>(n) * (cell[1] + static_cast<std::size_t>(n) * cell[2]);
        float* p = gridPoints + 3 * index;
        float corner[3];
        for (int k = 0; k < 3; ++k)
            corner[k] = origin[k] + static_cast<float>(cell[k]) * cellSize;
        auto squared = [](const float* x, const float* y) {
            return (x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]);
        };
        const bool free = p[0] == empty[0] && p[1] == empty[1] && p[2] == empty[2];
        // At equal distance the earlier triangle keeps the cell, so the result can depend on
        // triangle order.
        if (!free && squared(p, corner) <= squared(I, corner))
            continue;
        const float u[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
        const float v[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
        // The cross product's direction follows the winding A, B, C. A triangle without area has
        // length 0 here and stores a zero normal.
        float nrm[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
        for (int k = 0; k < 3; ++k) {
            p[k] = I[k];
            gridNormals[3 * index + k] = len > 0.f ? nrm[k] / len : 0.f;
        }
    }
    return true;
}

bool DataCalculations::CollectVoxels(float* gridPoints, float* gridNormals, unsigned n, const float* empty, int* count)
{
    int kept = 0;
    const std::size_t cells = static_cast<std::size_t>(n) * n * n;
    for (std::size_t i = 0; i < cells; ++i) {
        const float* p = gridPoints + 3 * i;
        // A NaN differs from the marker, so it is kept.
        if (!(p[0] != empty[0] || p[1] != empty[1] || p[2] != empty[2]))
            continue;
        // kept never exceeds i, so packing in place cannot overwrite a cell that is still to be
        // read. Cells from the final count onwards keep their old contents.
        for (int k = 0; k < 3; ++k) {
            gridPoints[3 * static_cast<std::size_t>(kept) + k] = gridPoints[3 * i + k];
            gridNormals[3 * static_cast<std::size_t>(kept) + k] = gridNormals[3 * i + k];
        }
        ++kept;
    }
    if (count)
        *count = kept;
    return true;
}

bool DataCalculations::PointsToTriangles(const float* points, float* triangles, unsigned count)
{
    // Point i fills floats 9i to 9i + 8, so point 2 takes 18 to 26; the output needs nine floats
    // per point.
    for (unsigned i = 0; i < count; ++i)
        for (int corner = 0; corner < 3; ++corner)
            for (int a = 0; a < 3; ++a)
                triangles[9 * i + 3 * corner + a] = points[3 * i + a];
    return true;
}

IDataCalculations* createDataCalculations()
{
    return new DataCalculations();
}

void releaseDataCalculations(IDataCalculations* calculations)
{
    // The pointer must be null or come from createDataCalculations, as the cast to the concrete
    // class is not checked.
    delete static_cast<DataCalculations*>(calculations);
}
