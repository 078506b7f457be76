// Where each processing stage gets its algorithm object. A member that returns null means the
// stage's algorithm is not part of this build: the dispatcher then fails the stage with a logged
// message. Each algorithm is wired in here, in `builtInStageAlgorithms`, when it lands; tests
// hand the dispatcher their own factory.
#pragma once

#include <functional>
#include <memory>

#include "algorithms/algorithmBase.h"
#include "algorithms/mesh/meshStageSettings.h"
#include "algorithms/reconstruction/isoSurfaceAlgorithm.h"
#include "algorithms/texture/textureAlgorithm.h"

namespace qelta::types {
class triMesh;
}

// The mesh steps the dispatcher applies itself around floor detection and texturing. They change
// the mesh in place and may throw.
class IFloorSteps {
public:
    virtual ~IFloorSteps() = default;
    virtual void detectFloor(const qelta::algorithms::floorAndBasement& settings, qelta::types::triMesh& mesh,
                             float point[3], float normal[3]) = 0;
    virtual void cutBelowFloor(const qelta::algorithms::floorAndBasement& settings, qelta::types::triMesh& mesh,
                               const float point[3], const float normal[3]) = 0;
    // Both may move the point; the normal stays.
    virtual void closeBottom(const qelta::algorithms::floorAndBasement& settings, qelta::types::triMesh& mesh,
                             float point[3], const float normal[3]) = 0;
    virtual void addBasement(const qelta::algorithms::floorAndBasement& settings, qelta::types::triMesh& mesh,
                             float point[3], const float normal[3]) = 0;
    virtual void removeSmallComponents(qelta::types::triMesh& mesh,
                                       const qelta::algorithms::smallObjectsFilterSettings& settings) = 0;
};

using AlgorithmPtr = std::unique_ptr<qelta::algorithms::algorithmBase>;

struct StageAlgorithmFactory {
    std::function<AlgorithmPtr(int mode)> registration;      // frame-to-frame; mode 0 coarse, 1 precise
    std::function<AlgorithmPtr()> hybridRegistration;        // pose graph
    std::function<AlgorithmPtr()> statisticalOutlierRemoval;
    std::function<AlgorithmPtr(const qelta::algorithms::isoSurfaceSettings&)> isoSurface;
    std::function<AlgorithmPtr(const qelta::algorithms::smallObjectsFilterSettings&)> smallObjectsFilter;
    std::function<AlgorithmPtr(const qelta::algorithms::remeshSettings&)> remesh;
    std::function<AlgorithmPtr(const qelta::algorithms::simplifySettings&,
                               const qelta::algorithms::meshCleanupSettings&)>
        simplify;
    std::function<AlgorithmPtr(const qelta::algorithms::textureAtlasSettings&,
                               const qelta::algorithms::textureBlendSettings&)>
        texture;
    std::function<AlgorithmPtr()> selectionTransferAndCut;
    std::function<std::unique_ptr<IFloorSteps>()> floorSteps;
};

// The program's own algorithms. Every member is set and makes its stage's algorithm.
const StageAlgorithmFactory& builtInStageAlgorithms();
