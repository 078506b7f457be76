/*
 * Turns the oriented points of the input scans into the final mesh in three stages that must run
 * in order. init maps points and marker centres into one common space, records which samples are
 * usable and derives the octree depth and scale. run hands these to the Poisson reconstruction,
 * cuts out the targets when asked and merges the markers. finish wraps mesh and markers as the
 * only output scan. State passes between the stages through members, and input that cannot give a
 * mesh ends in a thrown refusal, not in a return code.
 */
#include "algorithms/reconstruction/isoSurfaceAlgorithm.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "algorithms/mesh/meshStatus.h"
#include "algorithms/parallelFor.h"
#include "algorithms/reconstruction/octNode.h"
#include "algorithms/reconstruction/poissonReconstruction.h"
#include "algorithms/reconstruction/scannerTargets.h"
#include "types/refusal.h"
#include "types/scan.h"
#include "types/scopedTimer.h"

namespace qelta::algorithms {

namespace {

// Row-major 4x4 product.
types::matrix4d multiply(const double* a, const double* b)
{
    types::matrix4d c{};
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col)
            for (int k = 0; k < 4; ++k)
                c[std::size_t(4 * r + col)] += a[4 * r + k] * b[4 * k + col];
    return c;
}

bool finitePoint(const float* p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

[[noreturn]] void refuse(types::refusalKind kind, std::initializer_list<types::refusalValue> values = {})
{
    throw types::refusedInput(types::refusal(kind, values));
}

// A length in scan units as the messages write it: two places, more for one smaller than 0.01.
types::refusalValue length(double value)
{
    int places = 2;
    // A length of 0.004 gives 0.4 with two places and 4 with three, so it is written with three.
    // Zero would never reach 1 and is excluded, and the cap of six places ends the loop for tiny
    // values.
    while (places < 6 && value != 0 && std::abs(value) * std::pow(10.0, places) < 1)
        ++places;
    return types::refusalValue::decimal(value, places);
}

types::refusalValue gigabytes(std::uint64_t bytes)
{
    return types::refusalValue::decimal(double(bytes) / double(1ull << 30), 1);
}

} // namespace

isoSurfaceAlgorithm::isoSurfaceAlgorithm(const isoSurfaceSettings& settings) : settings_(settings) {}

const char* isoSurfaceAlgorithm::name()
{
    return "iso-surface reconstruction algorithm";
}

int isoSurfaceAlgorithm::threadCount()
{
    return 0;
}

int isoSurfaceAlgorithm::init(algorithmData* d)
{
    types::scopedTimer timer("isoSurfaceAlgorithm data collection");
    if (!d)
        return 1;
    algorithmBase::init(d);
    if (d->input.empty())
        refuse(types::refusalKind::stageInputEmpty);

    // Centres left from an earlier init would otherwise be cut out and merged again.
    targetCentres_.clear();
    auto source = std::make_unique<pointsAndNormalsData>();
    float low[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, high[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    for (const std::shared_ptr<types::scan>& scan : d->input) {
        if (!scan)
            continue;
        for (int f = 0; f < scan->frameCount(); ++f) {
            // The stage keeps its own reference to every frame it reads.
            const std::shared_ptr<types::triMesh> frame = scan->frameAt(f);
            if (!frame)
                continue;
            const int type = frame->getDataType();
            // Runs before the normals are fetched below, so a mesh that came without them still
            // contributes samples. A point cloud without normals contributes none.
            if (type == types::triMesh::mesh && !frame->hasNormals() && frame->getFaceCount() > 0)
                computeNormals(frame->kernel());
            // The frame's own transform applies first, then the scan's.
            const types::matrix4d m = multiply(scan->getTransform(), scan->getFrameTransform(f));
            const std::size_t count = frame->getPointCount();
            const float* points = frame->getPoints();
            const float* normals = frame->getNormals();
            // A frame takes a slot even when it yields no sample, which keeps the transforms,
            // rotations, points, normals and frames lists parallel. frameIndex refers to this
            // slot.
            const int slot = int(source->transforms.size());
            source->transforms.push_back(m);
            source->rotations.push_back({m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]});
            source->points.emplace_back(std::int64_t(count), reinterpret_cast<const types::point3f*>(points));
            source->normals.emplace_back(normals ? std::int64_t(count) : 0,
                                         reinterpret_cast<const types::point3f*>(normals));
            source->frames.push_back(frame);
            // A mask, when present, marks the points to take with 255; points past a short mask
            // have no mark and are skipped.
            const std::vector<std::uint8_t>* mask =
                type == types::triMesh::pointCloud && !frame->cloud().perPointBytes.empty()
                    ? &frame->cloud().perPointBytes
                    : nullptr;
            if (points && normals)
                for (std::size_t i = 0; i < count; ++i) {
                    if (mask && (i >= mask->size() || (*mask)[i] != 255))
                        continue;
                    const float* p = points + 3 * i;
                    const float* n = normals + 3 * i;
                    if (!finitePoint(p) || !finitePoint(n) || (n[0] == 0 && n[1] == 0 && n[2] == 0))
                        continue;
                    float q[3];
                    for (int r = 0; r < 3; ++r)
                        q[r] = float(m[std::size_t(4 * r)] * p[0] + m[std::size_t(4 * r + 1)] * p[1] +
                                     m[std::size_t(4 * r + 2)] * p[2] + m[std::size_t(4 * r + 3)]);
                    // Checked again because the transform and the narrowing to float can turn a
                    // finite point into an infinite one, which would spoil the bounds.
                    if (!finitePoint(q))
                        continue;
                    source->frameIndex.push_back(slot);
                    source->pointIndex.push_back(int(i));
                    for (int r = 0; r < 3; ++r) {
                        low[r] = std::min(low[r], q[r]);
                        high[r] = std::max(high[r], q[r]);
                    }
                }
            // Marker centres are taken whatever the mask says, and also from frames that gave no
            // sample.
            for (const types::point3f& c : frame->getMarkerCentres()) {
                types::point3f q;
                for (int r = 0; r < 3; ++r)
                    q[r] = float(m[std::size_t(4 * r)] * c[0] + m[std::size_t(4 * r + 1)] * c[1] +
                                 m[std::size_t(4 * r + 2)] * c[2] + m[std::size_t(4 * r + 3)]);
                targetCentres_.push_back(q);
            }
        }
    }
    source->sampleCount = std::uint32_t(source->frameIndex.size());
    if (source->sampleCount == 0)
        refuse(types::refusalKind::stageInputEmpty);
    // The negated comparison also refuses NaN, which a plain test for 0 or less would let pass.
    if (!(settings_.IsoSurfaceResolution > 0) || !std::isfinite(settings_.IsoSurfaceResolution))
        refuse(types::refusalKind::stageResolutionNotPositive);

    const float extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
    // Samples that all share one position have an extent of 0, and the logarithm below needs a
    // positive ratio.
    if (!(extent > 0))
        refuse(types::refusalKind::stageInputNoExtent);
    // The deepest cells get the resolution as their edge: cube = Scale x extent = 2^Depth x resolution.
    const float c = std::log(extent / settings_.IsoSurfaceResolution) * 1.442695f;
    // c is the base-2 logarithm of extent over resolution. For an extent of 100 and a resolution
    // of 1 it is about 6.64, so depth becomes 7 and scale 2^0.36 = 1.28, which gives a cube of 128
    // = 2^7 x 1.
    int depth = int(std::ceil(c));
    depth = std::max(depth, 2); // a coarser tree has no cells to march
    const int deepestKeyDepth = reconstruction::OctNode::MaxTreeDepth - 1;
    if (depth > deepestKeyDepth)
        refuse(types::refusalKind::stageResolutionTooFine,
               {length(settings_.IsoSurfaceResolution), types::refusalValue::decimal(extent, 1),
                types::refusalValue::number(depth), types::refusalValue::number(deepestKeyDepth)});
    settings_.Depth = depth;
    // Uses the depth after the clamp, so the relation also holds for coarse requests: a ratio of 1
    // gives c = 0, depth 2 and scale 4.
    settings_.scale = std::pow(2.0f, float(depth) - c);

    const std::uint64_t needed = estimateReconstructionBytes(source->sampleCount, depth);
    const std::uint64_t available = physicalMemoryBytes();
    // An available size of 0 skips the check.
    if (available && needed > available)
        refuse(types::refusalKind::stageReconstructionNeedsMemory,
               {length(settings_.IsoSurfaceResolution), gigabytes(needed), gigabytes(available)});

    // Handed to the member only after the last check, so a refused init does not replace the
    // sample source.
    pointSource_ = std::move(source);
    stepProgress_ = types::progressWithSteps::create(progress, settings_.RemoveTargets ? 2 : 1);
    return 0;
}

int isoSurfaceAlgorithm::run(int part)
{
    if (part != 0)
        return 0;
    // The unsigned cast lets modes 0 and 1 through and rejects negative ones. With another mode
    // result_ keeps what it had, so a fresh object is refused below for its empty mesh.
    if (unsigned(settings_.mode) <= 1u) {
        types::scopedTimer timer("poisson");
        poissonParameters p;
        p.ThreadCount = loopThreads();
        p.Depth = settings_.Depth;
        p.Scale = settings_.scale;
        p.Sharpness = settings_.Sharpness;
        result_ = runPoissonReconstruction(*pointSource_, p, stepProgress_.get(), cancel,
                                           settings_.FillHoles ? settings_.MaxHoleRadius : 0.f);
        // Each depth above the one asked doubles the cells' edge.
        coarser_ = types::refusal();
        // With a resolution of 0.5, a Depth of 9 and a SampleDepth of 7, the reported length is
        // 0.5 x 2^2 = 2.
        if (p.SampleDepth >= 0 && p.SampleDepth < settings_.Depth)
            coarser_ = types::refusal(
                types::refusalKind::stageSurfaceCoarserThanAsked,
                {length(settings_.IsoSurfaceResolution * std::pow(2.0, settings_.Depth - p.SampleDepth)),
                 length(settings_.IsoSurfaceResolution)});
    }
    if (!result_ || result_->kernel().n_faces() == 0)
        refuse(types::refusalKind::stageEmptyMesh);
    if (settings_.RemoveTargets) {
        // The second of the two progress steps that init sets up when RemoveTargets is on.
        stepProgress_->step = 1;
        inArena(loopThreads(),
                [&] { removeTargets(*result_, targetCentres_, settings_.TargetRadius, stepProgress_.get()); });
    }
    // Done whether or not the targets were cut out, so the output carries markers in both cases.
    mergedMarkers_ = mergeTargets(targetCentres_, settings_.TargetRadius);
    return 0;
}

// Needs a run that succeeded, since only then is result_ known to hold a mesh with faces.
int isoSurfaceAlgorithm::finish()
{
    result_->updateFaceIndices();
    computeNormals(result_->kernel());
    data->output.clear();
    std::shared_ptr<types::scan> scan = types::scan::create(0);
    result_->setMarkers(mergedMarkers_);
    const types::matrix4d identity = types::identity4d();
    // The mesh already lies in the common space init mapped the points to, hence the identity.
    scan->addFrame(result_, identity.data());
    data->output.push_back(scan);
    return 0;
}

int isoSurfaceAlgorithm::cleanup()
{
    return 0;
}

} // namespace qelta::algorithms
