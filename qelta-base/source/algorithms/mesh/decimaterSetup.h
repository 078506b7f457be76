// The decimater the simplification stage builds for one mesh: the library's quadric ranking and
// the constraint modules the settings switch on, thresholds applied, initialised. Used for a
// whole frame and for each block of a frame decimated in blocks (simplifyInBlocks.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include <OpenMesh/Tools/Decimater/McDecimaterT.hh>
#include <OpenMesh/Tools/Decimater/MixedDecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModAspectRatioT.hh>
#include <OpenMesh/Tools/Decimater/ModHausdorffT.hh>
#include <OpenMesh/Tools/Decimater/ModIndependentSetsT.hh>
#include <OpenMesh/Tools/Decimater/ModNormalDeviationT.hh>
#include <OpenMesh/Tools/Decimater/ModNormalFlippingT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include "algorithms/mesh/meshStageSettings.h"
#include "algorithms/mesh/niDecimater.h"
#include "algorithms/mesh/niDecimaterModules.h"
#include "types/hooks.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

// The decimater of one job with the modules it was given; a handle is invalid while its module
// is absent. The decimater owns and deletes the modules.
struct DecimaterInit {
    using Mesh = qelta::types::triMeshKernel;
    std::unique_ptr<OpenMesh::Decimater::BaseDecimaterT<Mesh>> decimater;
    int type = 1;
    OpenMesh::Decimater::ModQuadricT<Mesh>::Handle quadric;
    OpenMesh::Decimater::ModAspectRatioT<Mesh>::Handle aspectRatio;
    OpenMesh::Decimater::ModHausdorffT<Mesh>::Handle hausdorff;
    OpenMesh::Decimater::ModIndependentSetsT<Mesh>::Handle independentSets;
    OpenMesh::Decimater::ModNormalDeviationT<Mesh>::Handle normalDeviation;
    OpenMesh::Decimater::ModNormalFlippingT<Mesh>::Handle normalFlipping;
    OpenMesh::Decimater::niModProgressT<Mesh>::Handle progress;
    OpenMesh::Decimater::niModNeighbourNormalT<Mesh>::Handle neighbourNormal;
    OpenMesh::Decimater::niModTriangleFillerT<Mesh>::Handle triangleFiller;
    OpenMesh::Decimater::niModVertexAccumulatorT<Mesh>::Handle vertexAccumulator;
};

// The decimater of `mesh` (status flags and face normals requested) with the modules `settings`
// switch on and their thresholds; with a progress module when `progress` is set, counting
// towards `target` faces.
std::shared_ptr<DecimaterInit> makeDecimater(const simplifySettings& settings, qelta::types::triMeshKernel& mesh,
                                             qelta::types::iProgress* progress, std::int64_t target);
// Sets the modules' thresholds from `settings`.
void applyThresholds(DecimaterInit& init, const simplifySettings& settings);
// Widens the thresholds of the modules in use by a quarter (the passes after the first, while the
// face count is above the target).
void relaxThresholds(simplifySettings& settings);

} // namespace qelta::algorithms
