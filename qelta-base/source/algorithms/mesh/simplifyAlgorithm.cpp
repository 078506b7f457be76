/*
 * Reduces the frames of a stage to a target face count. A meshSimplifier handles one frame:
 * suitable large meshes are decimated in blocks, others are copied, have surplus boundary gaps
 * closed and go through an OpenMesh decimater whose thresholds are loosened pass by pass until the
 * target is met or nothing more goes. The settings pick the decimater and its modules; the same
 * settings object carries the loosened values from one pass to the next. simplifyAlgorithm takes
 * frames from the work list, runs such a job on each, tidies and stores the result, and merges the
 * progress of the jobs through simplifyProgress.
 */
#include "algorithms/mesh/simplifyAlgorithm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "algorithms/mesh/componentJoining.h"
#include "algorithms/mesh/decimaterSetup.h"
#include "types/faceAddition.h"
#include "algorithms/mesh/meshCleanup.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/mesh/niDecimater.h"
#include "algorithms/mesh/niDecimaterModules.h"
#include "algorithms/mesh/parallelNormals.h"
#include "algorithms/parallelFor.h"
#include "types/scan.h"

namespace qelta::algorithms {

using Mesh = meshSimplifier::Mesh;
namespace D = OpenMesh::Decimater;

// ---- simplifyProgress ----

void simplifyProgress::progress(int percent)
{
    // The parent is optional; without one there is nothing to report.
    if (!parent_)
        return;
    // The lock stays held while the parent is called, so reports from several threads reach it one
    // at a time and in rising order.
    std::lock_guard<std::mutex> lock(lock_);
    // Each step counts for an equal share: step 1 of 4 at 50 percent gives (100 + 50) / 4,
    // reported as 37. Values that do not exceed the last one are dropped, so the display does not
    // move backwards.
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
    : settings_(settings), source_(&source)
{
}

// Keeps only a pointer to the frame or its kernel, so the frame must outlive this object. A
// resting frame is not woken here; source() makes a private copy if a kernel is needed.
meshSimplifier::meshSimplifier(const simplifySettings& settings, const qelta::types::triMesh& frame)
    : settings_(settings)
{
    if (frame.atRest())
        resting_ = &frame;
    else
        source_ = &frame.kernel();
}

// Copies the kernel of a resting frame into woken_ on first use and returns that copy from then
// on. The frame itself stays as it is.
const Mesh& meshSimplifier::source()
{
    if (!source_) {
        resting_->copyKernel(woken_);
        source_ = &woken_;
    }
    return *source_;
}

// Works on a copy, so the source is left unchanged. Gaps are filled before the face normals are
// computed, so that the added faces get normals too.
void meshSimplifier::copySource()
{
    mesh_ = std::make_shared<Mesh>(source());
    requestStatus(*mesh_);
    fillBoundaryGaps(*mesh_);
    mesh_->request_face_normals();
    mesh_->update_face_normals();
}

meshSimplifier::~meshSimplifier()
{
    decimater_.reset(); // removes its properties from the mesh, so it goes first
    // mesh_ is null when no copy was made or when simplify has handed its mesh to the caller,
    // whose face normals must then stay.
    if (mesh_)
        mesh_->release_face_normals();
}

// Number of faces to add at v so that at most one gap remains. OpenMesh keeps a boundary halfedge
// as the outgoing one of a boundary vertex, so any other valid halfedge means an interior vertex
// and 0. Each gap makes the face count fall one short of the valence: two separate triangles
// meeting at v give 4 - 2 - 1 = 1. An isolated vertex gives -1, raised to 0.
int gapsToClose(const meshSimplifier::Mesh& m, meshSimplifier::Mesh::VertexHandle v)
{
    const auto out = m.halfedge_handle(v);
    if (out.is_valid() && !m.is_boundary(out))
        return 0;
    int faces = 0;
    for (auto f : m.vf_range(v)) {
        (void)f;
        ++faces;
    }
    return std::max(0, static_cast<int>(m.valence(v)) - faces - 1);
}

void meshSimplifier::fillBoundaryGaps(Mesh& m)
{
    std::vector<Mesh::VertexHandle> all;
    all.reserve(m.n_vertices());
    for (auto v : m.vertices())
        all.push_back(v);
    fillBoundaryGaps(m, all);
}

void meshSimplifier::fillBoundaryGaps(Mesh& m, const std::vector<Mesh::VertexHandle>& vertices)
{
    for (auto v : vertices) {
        const int toClose = gapsToClose(m, v);
        if (toClose <= 0)
            continue;
        // The gaps are found during one turn around v and closed afterwards: a new face relinks
        // the halfedges the turn follows.
        std::vector<std::array<Mesh::VertexHandle, 3>> closing;
        for (auto h : m.voh_range(v)) {
            // o runs into v along a boundary, and the next halfedge leaves v on the other side of
            // the gap. Listing the corners in that order makes the new triangle use these two free
            // halfedges, so its winding agrees with the faces around it.
            const auto o = m.opposite_halfedge_handle(h);
            if (m.is_boundary(o))
                closing.push_back({m.to_vertex_handle(h), v, m.to_vertex_handle(m.next_halfedge_handle(o))});
        }
        // One gap stays open, since toClose is the number of gaps less one. A face that cannot be
        // added is simply left out.
        for (std::size_t i = 0; i < closing.size() && static_cast<int>(i) < toClose; ++i)
            qelta::types::addFaceIfPossible(m, closing[i][0], closing[i][1], closing[i][2]);
    }
}

// Builds the decimater with the modules the settings ask for. The modules work on mesh by
// reference, so the result must be destroyed before the mesh.
std::shared_ptr<DecimaterInit> makeDecimater(const simplifySettings& settings, Mesh& mesh, qelta::types::iProgress* progress,
                                             std::int64_t target)
{
    auto init = std::make_shared<DecimaterInit>();
    init->type = settings.decimaterType;
    switch (settings.decimaterType) {
    case 2:
        init->decimater = std::make_unique<D::McDecimaterT<Mesh>>(mesh);
        break;
    case 3:
        init->decimater = std::make_unique<D::MixedDecimaterT<Mesh>>(mesh);
        break;
    default:
        // An unknown type falls back to 1 and is recorded as such, because decimatePass and the
        // ranking step below cast the decimater according to this value.
        init->type = 1;
        init->decimater = std::make_unique<D::niDecimaterT<Mesh>>(mesh);
        break;
    }
    auto& d = *init->decimater;
    d.add(init->quadric);
    // The quadric module sets no error limit of its own; with false it returns the error as a
    // priority instead of a plain yes or no.
    d.module(init->quadric).set_max_err(DBL_MAX, false);
    if (settings.useHausdorff)
        d.add(init->hausdorff);
    // Normal deviation takes precedence: normal flipping is added only when deviation is off.
    // relaxThresholds makes the same choice.
    if (settings.useNormalDeviation)
        d.add(init->normalDeviation);
    else if (settings.useNormalFlipping)
        d.add(init->normalFlipping);
    if (settings.useAspectRatio)
        d.add(init->aspectRatio);
    if (settings.useIndependentSets)
        d.add(init->independentSets);
    if (settings.useNeighbourNormal)
        d.add(init->neighbourNormal);
    if (progress) {
        d.add(init->progress);
        // A negative target becomes 0 before the conversion to unsigned, which would otherwise
        // turn it into a huge number.
        d.module(init->progress).configure(progress, static_cast<std::uint64_t>(std::max<std::int64_t>(target, 0)));
    }
    if (settings.useVertexAccumulator)
        d.add(init->vertexAccumulator);
    if (settings.useTriangleFiller)
        d.add(init->triangleFiller);
    // All modules must be added and given their limits before initialize, which OpenMesh requires
    // before decimating.
    applyThresholds(*init, settings);
    d.initialize();
    // The quadric ranks; every other module only allows or forbids.
    if (init->type == 1)
        dynamic_cast<D::niDecimaterT<Mesh>&>(d).setRanking(&d.module(init->quadric));
    return init;
}

// Copies the current limits into the modules that were added; the handles of the others are
// invalid and are skipped. This lets decimatePass apply loosened limits without rebuilding the
// decimater.
void applyThresholds(DecimaterInit& init, const simplifySettings& settings)
{
    auto& d = *init.decimater;
    if (init.hausdorff.is_valid())
        d.module(init.hausdorff).set_tolerance(settings.hausdorffTolerance);
    if (init.normalDeviation.is_valid())
        d.module(init.normalDeviation).set_normal_deviation(settings.normalDeviationDegrees);
    if (init.normalFlipping.is_valid())
        d.module(init.normalFlipping).set_max_normal_deviation(static_cast<double>(settings.normalFlippingDegrees));
    if (init.aspectRatio.is_valid())
        d.module(init.aspectRatio).set_aspect_ratio(settings.aspectRatio);
    if (init.neighbourNormal.is_valid())
        d.module(init.neighbourNormal).setMaxAngle(static_cast<double>(settings.neighbourNormalDegrees));
}

// Loosens the active limits by a quarter and caps the angles: a normal deviation of 150 degrees
// becomes 187.5 and is cut to 180. The neighbour normal angle and the sample count stay as set.
void relaxThresholds(simplifySettings& settings)
{
    // NaN and negative values clamp to 0.
    auto clampTo = [](float v, float limit) { return v > 0.f ? std::min(v, limit) : 0.f; };
    if (settings.useHausdorff)
        settings.hausdorffTolerance *= 1.25f;
    if (settings.useNormalDeviation)
        settings.normalDeviationDegrees = clampTo(settings.normalDeviationDegrees * 1.25f, 180.f);
    else if (settings.useNormalFlipping)
        settings.normalFlippingDegrees = clampTo(settings.normalFlippingDegrees * 1.25f, 90.f);
    if (settings.useAspectRatio)
        settings.aspectRatio *= 1.25f;
}

void meshSimplifier::setupDecimater()
{
    decimater_ = makeDecimater(settings_, *mesh_, progress_, target_);
}

// Runs one pass with the current limits and returns the number of faces left. Needs setupDecimater
// first.
unsigned meshSimplifier::decimatePass()
{
    applyThresholds(*decimater_, settings_);
    auto& init = *decimater_;
    const auto target = static_cast<std::size_t>(std::max<std::int64_t>(target_, 0));
    switch (init.type) {
    case 2: {
        auto& mc = dynamic_cast<D::McDecimaterT<Mesh>&>(*init.decimater);
        mc.set_samples(static_cast<std::size_t>(std::max(settings_.mcSamples, 1)));
        // The first argument is the vertex target; 0 leaves the face target to decide when to
        // stop.
        mc.decimate_to_faces(0, target);
        break;
    }
    case 3: {
        auto& mixed = dynamic_cast<D::MixedDecimaterT<Mesh>&>(*init.decimater);
        mixed.set_samples(static_cast<std::size_t>(std::max(settings_.mcSamples, 1)));
        // The third argument is the multiple choice share of the mixed decimation: a setting of 20
        // percent gives 0.8.
        mixed.decimate_to_faces(0, target, static_cast<float>(1.0 - settings_.mixedFactorPercent * 0.01));
        break;
    }
    default:
        dynamic_cast<D::niDecimaterT<Mesh>&>(*init.decimater).decimate(target, cancel_);
        break;
    }
    // Collapsed faces are only flagged until now and would still be counted by n_faces, so they
    // are removed before the count is taken.
    mesh_->garbage_collection();
    return static_cast<unsigned>(mesh_->n_faces());
}

// Tells whether the mesh may be decimated in blocks. The type must be exactly 1; other values that
// makeDecimater treats as 1 do not qualify. Vertex accumulation, independent sets, locked
// vertices, feature elements and deleted elements all rule it out, as does a target that is
// negative or already met.
bool meshSimplifier::takesBlockPath(std::int32_t target) const
{
    // Asks the resting frame for its count directly, which avoids copying its kernel just to
    // decide; source_ may still be null in that case.
    const auto faces = static_cast<std::int64_t>(resting_ ? resting_->getFaceCount() : source_->n_faces());
    if (settings_.decimaterType != 1 || settings_.useVertexAccumulator || settings_.useIndependentSets ||
        faces < blockPathFaces || target < 0 || faces <= target)
        return false;
    if (resting_)
        return true; // a resting frame keeps no element status
    const Mesh& m = *source_;
    if (m.has_vertex_status() && m.has_edge_status() && m.has_face_status() && hasDeletedElements(m))
        return false;
    if (m.has_vertex_status())
        for (auto v : m.vertices())
            if (m.status(v).locked() || m.status(v).feature())
                return false;
    if (m.has_edge_status())
        for (auto e : m.edges())
            if (m.status(e).feature())
                return false;
    return true;
}

// Returns a new mesh and leaves the source untouched. Loosened thresholds stay in settings_, and a
// working copy that was not handed out is kept, so another call on the same object continues from
// where this one stopped.
std::shared_ptr<qelta::types::triMesh> meshSimplifier::simplify(std::int32_t target, qelta::types::iProgress* progress,
                                                                qelta::types::iCancel* cancel)
{
    progress_ = progress;
    cancel_ = cancel;
    target_ = target;
    inBlocks_ = false;
    made_.reset();
    if (takesBlockPath(target))
        inArena(std::max(1, threads_), [&] { inBlocks_ = simplifyInBlocks(target); });
    // Also reached when the block path was tried and returned false; the whole mesh is then
    // decimated in one piece.
    if (!inBlocks_) {
        if (!mesh_)
            copySource();
        setupDecimater();
        unsigned faces = decimatePass();
        if (!settings_.fixedThresholds) {
            // A negative target turns into a value above any face count here, so only the first
            // pass runs and the thresholds alone decide how far it goes.
            while (faces > static_cast<unsigned>(target) && !(cancel && cancel->isCancelled())) {
                relaxThresholds(settings_);
                const unsigned next = decimatePass();
                // A pass that removed nothing ends the loop; without this a target that cannot be
                // reached would keep it running until cancelled.
                if (next == faces)
                    break;
                faces = next;
            }
        }
    }
    // Must come before the decimater is released, because the accumulator is owned by it. On other
    // paths the pointer stays null.
    if (settings_.joinComponents) {
        D::niModVertexAccumulatorT<Mesh>* accumulator = nullptr;
        if (decimater_ && decimater_->vertexAccumulator.is_valid())
            accumulator = &decimater_->decimater->module(decimater_->vertexAccumulator);
        joinComponents(*mesh_, static_cast<double>(settings_.minComponentArea), accumulator);
    }
    target_ = static_cast<std::int64_t>(mesh_->n_faces());
    // The decimater's working properties leave the mesh with it, before the copy.
    decimater_.reset();
    // Here mesh_ refers to the kernel inside made_, so it is dropped before made_ is moved out;
    // the destructor then leaves the result alone. Otherwise the kernel is copied into a new mesh.
    if (made_ && mesh_.get() == &made_->kernel()) {
        // decimated in blocks into the mesh to hand out, with its face normals
        mesh_.reset();
        return std::move(made_);
    }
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
    // Created after the base init, which provides the work items whose number sets the share of
    // each step.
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
        // A resting frame stays at rest, for whoever reads it meanwhile (see meshSimplifier).
        const qelta::types::triMesh none;
        // The result is made even for a null frame, which is simplified as an empty mesh. The job
        // gets a scope of its own so that its working copies are freed before the tidying starts.
        std::shared_ptr<qelta::types::triMesh> result;
        {
            meshSimplifier job(settings_, frame ? *frame : none);
            job.setThreads(data->threads);
            result = job.simplify(settings_.targetFaces, stageProgress_.get(), cancel);
        }
        // A large result is tidied on the stage's threads, a small one where it is.
        auto tidy = [&] {
            // Face indices and normals are derived from the mesh, so they come after the cleanup
            // and the seam smoothing.
            meshCleanup(cleanup_, *result);
            meshSimplifier::smoothSeams(result->kernel(), arenaThreads());
            result->updateFaceIndices();
            computeNormals(result->kernel(), arenaThreads());
        };
        // The size is that of the result, not of the source: a quarter of the block path limit is
        // enough for the stage's threads to be used.
        if (static_cast<std::int64_t>(result->kernel().n_faces()) >= meshSimplifier::blockPathFaces / 4)
            inArena(std::max(1, data->threads), tidy);
        else
            tidy();
        storeFrame(item, result);
        if (cancelled())
            return resultCancelled;
        // The step is the number of finished items, so it is raised only after the result is
        // stored; a run cancelled just before does not count its item.
        const int done = countItemDone();
        stageProgress_->setStep(done);
        if (progress)
            progress->progress(static_cast<int>(static_cast<float>(done) * 100.0f / static_cast<float>(workItems.size())));
    }
    return resultSuccess;
}

} // namespace qelta::algorithms
