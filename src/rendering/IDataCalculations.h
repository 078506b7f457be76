// Geometry helpers of the view on arrays of float x, y, z triples. The object model uses the
// bounds for the render block of every loaded frame; the other operations serve point and voxel
// work. Stateless: calls from several threads do not interfere.
#pragma once

#include <QtPlugin>
#include <cstdint>

struct FrameRenderData;

class IDataCalculations {
public:
    virtual ~IDataCalculations() = default;
    // Box, centre and radius 0, the four matrices identity.
    virtual const FrameRenderData* GetConstantBlock() = 0;
    // Clears box, centre and radius; with `fillMatrices` derives the float transform and the
    // rotation (the transform without translation) from the block's transform. False without
    // points; otherwise the box of the eight corners of the points' box under the transform
    // (divided by w unless w is exactly 0 or 1), its centre and half its diagonal.
    virtual bool ComputeBounds(const float* xyz, std::int64_t count, FrameRenderData* block, bool fillMatrices) = 0;
    // destination[i] = source[indices[i]]; indices must lie inside the source.
    virtual bool GatherPoints(const float* source, float* destination, const int* indices, unsigned count) = 0;
    // Writes `point` into each of `count` slots; a null destination is accepted only for count 0.
    virtual bool CopyPoints(float* destination, unsigned count, const float* point) = 0;
    // Keeps per cell of an n^3 grid the triangle incentre nearest to the cell's lower corner, with
    // the triangle's unit normal. Cells holding `empty` count as free.
    virtual bool VoxelizeTriangles(float* gridPoints, float* gridNormals, unsigned n, const float* origin,
                                   float cellSize, const float* empty, const float* vertices, const int* triangles,
                                   unsigned triangleCount) = 0;
    // Moves the occupied cells (point differs from `empty`) to the front, in cell order.
    virtual bool CollectVoxels(float* gridPoints, float* gridNormals, unsigned n, const float* empty, int* count) = 0;
    // Each point written three times: one degenerate triangle per point.
    virtual bool PointsToTriangles(const float* points, float* triangles, unsigned count) = 0;
};
Q_DECLARE_INTERFACE(IDataCalculations, "IDataCalculations")
