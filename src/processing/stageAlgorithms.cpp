/*
 * Makes the algorithm objects that the stage dispatcher runs. A table of captureless lambdas is
 * built once and shared read-only; each call through it returns a new object owned by the caller,
 * so one run's algorithm state does not reach the next. Settings are handed to the constructor, so
 * the dispatcher must fill them in before it asks for the algorithm. The floor steps instead take
 * settings and mesh on each call and keep nothing between calls.
 */
#include "processing/stageAlgorithms.h"

#include "algorithms/mesh/bottomCap.h"
#include "algorithms/mesh/floorDetection.h"
#include "algorithms/mesh/remeshAlgorithm.h"
#include "algorithms/mesh/selectionTransfer.h"
#include "algorithms/mesh/simplifyAlgorithm.h"
#include "algorithms/mesh/smallComponents.h"
#include "algorithms/mesh/smallObjectsFilterAlgorithm.h"
#include "algorithms/mesh/statisticalOutlierFilter.h"
#include "algorithms/reconstruction/isoSurfaceAlgorithm.h"
#include "algorithms/registration/hybridRegistrationAlgorithm.h"
#include "algorithms/registration/registrationAlgorithm.h"

namespace {

// The floor steps are the mesh operations themselves.
class MeshFloorSteps : public IFloorSteps {
public:
    using Settings = qelta::algorithms::floorAndBasement;
    void detectFloor(const Settings& s, qelta::types::triMesh& mesh, float point[3], float normal[3]) override
    {
        // The qualified name is needed: a plain detectFloor would find this member first and call
        // itself without end. The same holds for the other four steps.
        qelta::algorithms::detectFloor(s, mesh, point, normal);
    }
    void cutBelowFloor(const Settings& s, qelta::types::triMesh& mesh, const float point[3],
                       const float normal[3]) override
    {
        qelta::algorithms::cutBelowFloor(s, mesh, point, normal);
    }
    void closeBottom(const Settings& s, qelta::types::triMesh& mesh, float point[3], const float normal[3]) override
    {
        qelta::algorithms::closeBottom(s, mesh, point, normal);
    }
    void addBasement(const Settings& s, qelta::types::triMesh& mesh, float point[3], const float normal[3]) override
    {
        qelta::algorithms::addBasement(s, mesh, point, normal);
    }
    void removeSmallComponents(qelta::types::triMesh& mesh,
                               const qelta::algorithms::smallObjectsFilterSettings& settings) override
    {
        qelta::algorithms::removeSmallComponents(mesh, settings);
    }
};

// The program's own algorithm for every stage: registration, reconstruction, mesh processing and
// texturing. Tests hand the dispatcher a factory of their own in place of this one.
StageAlgorithmFactory makeBuiltIn()
{
    using namespace qelta::algorithms;
    // The dispatcher tests the returned pointer, not the std::function itself. A member left unset
    // would throw std::bad_function_call when called, while a lambda returning null gives the "not
    // available" message.
    StageAlgorithmFactory f;
    // The dispatcher passes its stage number as the mode, so only 0 and 1 arrive here; stage 2
    // takes hybridRegistration.
    f.registration = [](int mode) -> AlgorithmPtr { return std::make_unique<registrationAlgorithm>(mode); };
    f.hybridRegistration = []() -> AlgorithmPtr { return std::make_unique<hybridRegistrationAlgorithm>(); };
    f.statisticalOutlierRemoval = []() -> AlgorithmPtr { return std::make_unique<statisticalOutlierRemouval>(); };
    f.isoSurface = [](const isoSurfaceSettings& s) -> AlgorithmPtr { return std::make_unique<isoSurfaceAlgorithm>(s); };
    f.smallObjectsFilter = [](const smallObjectsFilterSettings& s) -> AlgorithmPtr {
        return std::make_unique<smallObjectsFilterAlgorithm>(s);
    };
    f.remesh = [](const remeshSettings& s) -> AlgorithmPtr { return std::make_unique<remeshAlgorithm>(s); };
    // Both settings are worked out per mesh: 40000 faces with an absolute target of 0 and a
    // coefficient of 4 arrive as targetFaces 10000.
    f.simplify = [](const simplifySettings& s, const meshCleanupSettings& c) -> AlgorithmPtr {
        return std::make_unique<simplifyAlgorithm>(s, c);
    };
    f.texture = [](const textureAtlasSettings& a, const textureBlendSettings& b) -> AlgorithmPtr {
        return std::make_unique<textureAlgorithm>(a, b);
    };
    f.selectionTransferAndCut = []() -> AlgorithmPtr { return std::make_unique<selectionTransferAndCut>(); };
    f.floorSteps = []() -> std::unique_ptr<IFloorSteps> { return std::make_unique<MeshFloorSteps>(); };
    return f;
}

} // namespace

const StageAlgorithmFactory& builtInStageAlgorithms()
{
    // Initialisation of a local static is thread-safe, so simultaneous first calls still build one
    // table.
    static const StageAlgorithmFactory factory = makeBuiltIn();
    return factory;
}
