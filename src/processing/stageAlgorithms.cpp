#include "processing/stageAlgorithms.h"

#include "algorithms/mesh/simplifyAlgorithm.h"
#include "algorithms/mesh/smallObjectsFilterAlgorithm.h"
#include "algorithms/registration/registrationAlgorithm.h"

namespace {

// Registration, reconstruction, mesh processing and texturing arrive with their own subsystems;
// until one does, its stage reports itself as unavailable instead of pretending to succeed.
StageAlgorithmFactory makeBuiltIn()
{
    using namespace qelta::algorithms;
    StageAlgorithmFactory f;
    f.registration = [](int mode) -> AlgorithmPtr { return std::make_unique<registrationAlgorithm>(mode); };
    f.hybridRegistration = []() -> AlgorithmPtr { return nullptr; };
    f.statisticalOutlierRemoval = []() -> AlgorithmPtr { return nullptr; };
    f.isoSurface = [](const isoSurfaceSettings&) -> AlgorithmPtr { return nullptr; };
    f.smallObjectsFilter = [](const smallObjectsFilterSettings& s) -> AlgorithmPtr {
        return std::make_unique<smallObjectsFilterAlgorithm>(s);
    };
    f.remesh = [](const remeshSettings&) -> AlgorithmPtr { return nullptr; };
    f.simplify = [](const simplifySettings& s, const meshCleanupSettings& c) -> AlgorithmPtr {
        return std::make_unique<simplifyAlgorithm>(s, c);
    };
    f.texture = [](const textureAtlasSettings& a, const textureBlendSettings& b) -> AlgorithmPtr {
        return std::make_unique<textureAlgorithm>(a, b);
    };
    f.selectionTransferAndCut = []() -> AlgorithmPtr { return nullptr; };
    f.floorSteps = []() -> std::unique_ptr<IFloorSteps> { return nullptr; };
    return f;
}

} // namespace

const StageAlgorithmFactory& builtInStageAlgorithms()
{
    static const StageAlgorithmFactory factory = makeBuiltIn();
    return factory;
}
