// The registry's geometry helper service (no initialisation needed); see IDataCalculations.
#pragma once

#include <QObject>

#include "rendering/IDataCalculations.h"

// Has no data members, so one instance can serve several callers. QObject must stay the first base
// because moc requires it, and Q_INTERFACES lets qobject_cast find the interface from a QObject
// pointer.
class DataCalculations : public QObject, public IDataCalculations {
    Q_OBJECT
    Q_INTERFACES(IDataCalculations)

public:
    const FrameRenderData* GetConstantBlock() override;
    bool ComputeBounds(const float* xyz, std::int64_t count, FrameRenderData* block, bool fillMatrices) override;
    bool GatherPoints(const float* source, float* destination, const int* indices, unsigned count) override;
    bool CopyPoints(float* destination, unsigned count, const float* point) override;
    bool VoxelizeTriangles(float* gridPoints, float* gridNormals, unsigned n, const float* origin, float cellSize,
                           const float* empty, const float* vertices, const int* triangles,
                           unsigned triangleCount) override;
    bool CollectVoxels(float* gridPoints, float* gridNormals, unsigned n, const float* empty, int* count) override;
    bool PointsToTriangles(const float* points, float* triangles, unsigned count) override;
};

// The caller owns the returned object and hands it back to releaseDataCalculations, which accepts
// null as well.
IDataCalculations* createDataCalculations();
void releaseDataCalculations(IDataCalculations* calculations);
