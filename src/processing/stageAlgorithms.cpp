#include "processing/stageAlgorithms.h"

#include "algorithms/mesh/simplifyAlgorithm.h"
#include "algorithms/mesh/smallObjectsFilterAlgorithm.h"
#include "algorithms/reconstruction/isoSurfaceAlgorithm.h"
#include "algorithms/registration/hybridRegistrationAlgorithm.h"
#include "algorithms/registration/registrationAlgorithm.h"

namespace {

// Registration, reconstruction, mesh processing and texturing arrive with their own subsystems;
// until one does, its stage reports itself as unavailable instead of pretending to succeed.
StageAlgorithmFactory makeBuiltIn()
{
    using namespace qelta::algorithms;
    StageAlgorithmFactory f;
    f.registration = [](int mode) -> AlgorithmPtr { return std::make_unique<registrationAlgorithm>(mode); };
    f.hybridRegistration = []() -> AlgorithmPtr { return std::make_unique<hybridRegistrationAlgorithm>(); };
    f.statisticalOutlierRemoval = []() -> AlgorithmPtr { return nullptr; };
    f.isoSurface = [](const isoSurfaceSettings& s) -> AlgorithmPtr { return std::make_unique<isoSurfaceAlgorithm>(s); };
    f.smallObjectsFilter = [](const smallObjectsFilterSettings& s) -> AlgorithmPtr {
        return std::make_unique<smallObjectsFilterAlgorithm>(s);
    };
    f.remesh = [](const remeshSettings&) -> AlgorithmPtr { return nullptr; };
    f.simplify = [](const simplifySettings& s, const meshCleanupSettings& c) -> AlgorithmPtr {
        return std::make_unique<simplifyAlgorithm>(s, c);
    };
    f.texture = [](const textureAtlasSettings&, const textureBlendSettings&) -> AlgorithmPtr { return nullptr; };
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
