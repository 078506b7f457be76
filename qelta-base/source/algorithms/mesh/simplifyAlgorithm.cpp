#include "algorithms/mesh/simplifyAlgorithm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include <OpenMesh/Tools/Decimater/McDecimaterT.hh>
#include <OpenMesh/Tools/Decimater/MixedDecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModAspectRatioT.hh>
#include <OpenMesh/Tools/Decimater/ModHausdorffT.hh>
#include <OpenMesh/Tools/Decimater/ModIndependentSetsT.hh>
#include <OpenMesh/Tools/Decimater/ModNormalDeviationT.hh>
#include <OpenMesh/Tools/Decimater/ModNormalFlippingT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include "algorithms/mesh/componentJoining.h"
#include "types/faceAddition.h"
#include "algorithms/mesh/meshCleanup.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/mesh/niDecimater.h"
#include "algorithms/mesh/niDecimaterModules.h"
#include "types/scan.h"

namespace qelta::algorithms {

using Mesh = meshSimplifier::Mesh;
namespace D = OpenMesh::Decimater;

// The decimater of one job with the modules it was given; a handle is invalid while its module
// is absent. The decimater owns and deletes the modules.
struct DecimaterInit {
    std::unique_ptr<D::BaseDecimaterT<Mesh>> decimater;
    int type = 1;
    D::ModQuadricT<Mesh>::Handle quadric;
    D::ModAspectRatioT<Mesh>::Handle aspectRatio;
    D::ModHausdorffT<Mesh>::Handle hausdorff;
    D::ModIndependentSetsT<Mesh>::Handle independentSets;
    D::ModNormalDeviationT<Mesh>::Handle normalDeviation;
    D::ModNormalFlippingT<Mesh>::Handle normalFlipping;
    D::niModProgressT<Mesh>::Handle progress;
    D::niModNeighbourNormalT<Mesh>::Handle neighbourNormal;
    D::niModTriangleFillerT<Mesh>::Handle triangleFiller;
    D::niModVertexAccumulatorT<Mesh>::Handle vertexAccumulator;
};

// ---- simplifyProgress ----

void simplifyProgress::progress(int percent)
{
    if (!parent_)
        return;
    std::lock_guard<std::mutex> lock(lock_);
    const int value = static_cast<int>((step_ * 100.0 + percent) / static_cast<double>(stepCount_));
    if (value > lastReported_) {
        lastReported_ = value;
        parent_->progress(value);
    }
}

void simplifyProgress::setStep(int step)
{
    std::lock_guard<std::mutex> lock(lock_);
    step_ = step;
}

int simplifyProgress::step() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return step_;
}

// ---- meshSimplifier ----

meshSimplifier::meshSimplifier(const simplifySettings& settings, const Mesh& source)
    : settings_(settings), mesh_(std::make_shared<Mesh>(source))
{
    requestStatus(*mesh_);
    fillBoundaryGaps(*mesh_);
    mesh_->request_face_normals();
    mesh_->update_face_normals();
}

meshSimplifier::~meshSimplifier()
{
    decimater_.reset(); // removes its properties from the mesh, so it goes first
    mesh_->release_face_normals();
}

void meshSimplifier::fillBoundaryGaps(Mesh& m)
{
    for (auto v : m.vertices()) {
        const auto out = m.halfedge_handle(v);
        if (out.is_valid() && !m.is_boundary(out))
            continue;
        int faces = 0;
        for (auto f : m.vf_range(v)) {
            (void)f;
            ++faces;
        }
        const int gaps = static_cast<int>(m.valence(v)) - faces;
        if (gaps - 1 <= 0)
            continue;
        // The gaps are found during one turn around v and closed afterwards: a new face relinks
        // the halfedges the turn follows.
        std::vector<std::array<Mesh::VertexHandle, 3>> closing;
        for (auto h : m.voh_range(v)) {
            const auto o = m.opposite_halfedge_handle(h);
            if (m.is_boundary(o))
                closing.push_back({m.to_vertex_handle(h), v, m.to_vertex_handle(m.next_halfedge_handle(o))});
        }
        for (std::size_t i = 0; i < closing.size() && static_cast<int>(i) < gaps - 1; ++i)
            qelta::types::addFaceIfPossible(m, closing[i][0], closing[i][1], closing[i][2]);
    }
}

void meshSimplifier::setupDecimater()
{
    auto init = std::make_shared<DecimaterInit>();
    init->type = settings_.decimaterType;
    switch (settings_.decimaterType) {
    case 2:
        init->decimater = std::make_unique<D::McDecimaterT<Mesh>>(*mesh_);
        break;
    case 3:
        init->decimater = std::make_unique<D::MixedDecimaterT<Mesh>>(*mesh_);
        break;
    default:
        init->type = 1;
        init->decimater = std::make_unique<D::niDecimaterT<Mesh>>(*mesh_);
        break;
    }
    auto& d = *init->decimater;
    d.add(init->quadric);
    d.module(init->quadric).set_max_err(DBL_MAX, false);
    if (settings_.useHausdorff)
        d.add(init->hausdorff);
    if (settings_.useNormalDeviation)
        d.add(init->normalDeviation);
    else if (settings_.useNormalFlipping)
        d.add(init->normalFlipping);
    if (settings_.useAspectRatio)
        d.add(init->aspectRatio);
    if (settings_.useIndependentSets)
        d.add(init->independentSets);
    if (settings_.useNeighbourNormal)
        d.add(init->neighbourNormal);
    if (progress_) {
        d.add(init->progress);
        d.module(init->progress).configure(progress_, static_cast<std::uint64_t>(std::max<std::int64_t>(target_, 0)));
    }
    if (settings_.useVertexAccumulator)
        d.add(init->vertexAccumulator);
    if (settings_.useTriangleFiller)
        d.add(init->triangleFiller);
    decimater_ = std::move(init);
    applyThresholds();
    decimater_->decimater->initialize();
}

void meshSimplifier::applyThresholds()
{
    auto& init = *decimater_;
    auto& d = *init.decimater;
    if (init.hausdorff.is_valid())
        d.module(init.hausdorff).set_tolerance(settings_.hausdorffTolerance);
    if (init.normalDeviation.is_valid())
        d.module(init.normalDeviation).set_normal_deviation(settings_.normalDeviationDegrees);
    if (init.normalFlipping.is_valid())
        d.module(init.normalFlipping).set_max_normal_deviation(static_cast<double>(settings_.normalFlippingDegrees));
    if (init.aspectRatio.is_valid())
        d.module(init.aspectRatio).set_aspect_ratio(settings_.aspectRatio);
    if (init.neighbourNormal.is_valid())
        d.module(init.neighbourNormal).setMaxAngle(static_cast<double>(settings_.neighbourNormalDegrees));
}

unsigned meshSimplifier::decimatePass()
{
    applyThresholds();
    auto& init = *decimater_;
    const auto target = static_cast<std::size_t>(std::max<std::int64_t>(target_, 0));
    switch (init.type) {
    case 2: {
        auto& mc = dynamic_cast<D::McDecimaterT<Mesh>&>(*init.decimater);
        mc.set_samples(static_cast<std::size_t>(std::max(settings_.mcSamples, 1)));
        mc.decimate_to_faces(0, target);
        break;
    }
    case 3: {
        auto& mixed = dynamic_cast<D::MixedDecimaterT<Mesh>&>(*init.decimater);
        mixed.set_samples(static_cast<std::size_t>(std::max(settings_.mcSamples, 1)));
        mixed.decimate_to_faces(0, target, static_cast<float>(1.0 - settings_.mixedFactorPercent * 0.01));
        break;
    }
    default:
        dynamic_cast<D::niDecimaterT<Mesh>&>(*init.decimater).decimate(target, cancel_);
        break;
    }
    mesh_->garbage_collection();
    return static_cast<unsigned>(mesh_->n_faces());
}

void meshSimplifier::relaxThresholds()
{
    // NaN and negative values clamp to 0.
    auto clampTo = [](float v, float limit) { return v > 0.f ? std::min(v, limit) : 0.f; };
    if (settings_.useHausdorff)
        settings_.hausdorffTolerance *= 1.25f;
    if (settings_.useNormalDeviation)
        settings_.normalDeviationDegrees = clampTo(settings_.normalDeviationDegrees * 1.25f, 180.f);
    else if (settings_.useNormalFlipping)
        settings_.normalFlippingDegrees = clampTo(settings_.normalFlippingDegrees * 1.25f, 90.f);
    if (settings_.useAspectRatio)
        settings_.aspectRatio *= 1.25f;
}

std::shared_ptr<qelta::types::triMesh> meshSimplifier::simplify(std::int32_t target, qelta::types::iProgress* progress,
                                                                qelta::types::iCancel* cancel)
{
    progress_ = progress;
    cancel_ = cancel;
    target_ = target;
    setupDecimater();
    unsigned faces = decimatePass();
    if (!settings_.fixedThresholds) {
        while (faces > static_cast<unsigned>(target) && !(cancel && cancel->isCancelled())) {
            relaxThresholds();
            const unsigned next = decimatePass();
            if (next == faces)
                break;
            faces = next;
        }
    }
    if (settings_.joinComponents) {
        D::niModVertexAccumulatorT<Mesh>* accumulator = nullptr;
        if (decimater_->vertexAccumulator.is_valid())
            accumulator = &decimater_->decimater->module(decimater_->vertexAccumulator);
        joinComponents(*mesh_, static_cast<double>(settings_.minComponentArea), accumulator);
    }
    target_ = static_cast<std::int64_t>(mesh_->n_faces());
    // The decimater's working properties leave the mesh with it, before the copy.
    decimater_.reset();
    auto result = std::make_shared<qelta::types::triMesh>();
    result->kernel() = *mesh_;
    return result;
}

// ---- simplifyAlgorithm ----

simplifyAlgorithm::simplifyAlgorithm(const simplifySettings& settings, const meshCleanupSettings& cleanup)
    : settings_(settings), cleanup_(cleanup)
{
}

simplifyAlgorithm::~simplifyAlgorithm() = default;

int simplifyAlgorithm::init(algorithmData* record)
{
    qelta::types::scopedTimer timer("simplify algorithm data collection");
    const int code = frameStage::init(record);
    if (code != resultSuccess)
        return code;
    stageProgress_ = std::make_unique<simplifyProgress>(progress, static_cast<int>(workItems.size()));
    return resultSuccess;
}

int simplifyAlgorithm::run(int)
{
    for (int index = 0; takeNextItem(index);) {
        if (cancelled())
            return resultCancelled;
        const auto item = workItems[static_cast<std::size_t>(index)];
        const auto& frame = data->input[static_cast<std::size_t>(item.scanIndex)]->frameAt(item.frameIndex);
        // A resting frame stays at rest, for whoever reads it meanwhile: its kernel is made for
        // the job alone.
        Mesh woken;
        const Mesh* source = &woken;
        if (frame && frame->atRest())
            frame->copyKernel(woken);
        else if (frame)
            source = &frame->kernel();
        std::shared_ptr<qelta::types::triMesh> result;
        {
            meshSimplifier job(settings_, *source);
            result = job.simplify(settings_.targetFaces, stageProgress_.get(), cancel);
        }
        meshCleanup(cleanup_, *result);
        result->updateFaceIndices();
        computeNormals(result->kernel());
        storeFrame(item, result);
        if (cancelled())
            return resultCancelled;
        const int done = countItemDone();
        stageProgress_->setStep(done);
        if (progress)
            progress->progress(static_cast<int>(static_cast<float>(done) * 100.0f / static_cast<float>(workItems.size())));
    }
    return resultSuccess;
}

} // namespace qelta::algorithms
