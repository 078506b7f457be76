#include "algorithms/registration/registrationAlgorithm.h"

#include <algorithm>

#include <Eigen/Geometry>
#include <oneapi/tbb/task_arena.h>

#include "algorithms/parallelFor.h"
#include "algorithms/registration/icp.h"
#include "algorithms/registration/refinementBound.h"
#include "algorithms/registration/registrationMath.h"
#include "scanner/matching/TextureMatcher.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::triMesh;

namespace {

// The middle of a frame's bounding box, in its own coordinates.
Eigen::Vector3d boxCentre(const triMesh& mesh)
{
    const float* p = mesh.getPoints();
    const std::uint64_t n = p ? mesh.getPointCount() : 0;
    if (n == 0)
        return Eigen::Vector3d::Zero();
    Eigen::Vector3d low(p[0], p[1], p[2]), high = low;
    for (std::uint64_t i = 1; i < n; ++i) {
        const Eigen::Vector3d q(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        low = low.cwiseMin(q);
        high = high.cwiseMax(q);
    }
    return (low + high) / 2.0;
}

matrix4d stored(const qelta::types::scan& scan, std::size_t frame)
{
    matrix4d m;
    std::copy_n(scan.getFrameTransform(static_cast<int>(frame)), 16, m.begin());
    return m;
}

} // namespace

registrationAlgorithm::registrationAlgorithm(int mode) : mode_(mode) {}

int registrationAlgorithm::init(algorithmData* d)
{
    const int code = algorithmBase::init(d);
    if (code != resultSuccess)
        return code;
    if (progress)
        progress->progress(0);
    total_ = 0;
    processed_ = 0;
    results_.assign(data->input.size(), {});
    for (std::size_t s = 0; s < data->input.size(); ++s) {
        auto& scan = *data->input[s];
        // Frame 0 anchors its scan and keeps its stored transform (a scan without frames throws).
        const matrix4d anchor = stored(scan, 0);
        results_[s].resize(static_cast<std::size_t>(scan.frameCount()));
        results_[s][0] = {0, 0.0f, true, anchor};
        total_ += scan.frameCount();
    }
    computeFrameNormals(data->input, data->threads);
    return resultSuccess;
}

int registrationAlgorithm::run(int part)
{
    // The call with part 0 does the work, in an arena of the run's thread count: the scans side
    // by side, the ICP of each frame on all threads. The other parts have nothing to do.
    if (part != 0)
        return resultSuccess;
    std::atomic<bool> stopped{false};
    inArena(data->threads, [&] {
        parallelForWithExceptions(
            data->threads, 0, static_cast<long long>(data->input.size()),
            [&](int, long long s) {
                if (!registerScan(static_cast<std::size_t>(s)))
                    stopped = true;
            },
            1);
    });
    return stopped ? resultCancelled : resultSuccess;
}

icpSettingsPtr registrationAlgorithm::settingsFor(int scanId) const
{
    return mode_ == 0 ? makeCoarseIcpSettings(scanId) : makeIcpSettings(scanId);
}

icpCorrespondences registrationAlgorithm::textureMatches(const triMesh& current, const triMesh& reference,
                                                         std::uint64_t seed) const
{
    icpCorrespondences features;
    if (!current.hasKeypoints() || !reference.hasKeypoints())
        return features;
    const scanner::TextureMatcher matcher(scanner::makeTextureMatcherSettings(),
                                          [seed] { return static_cast<std::uint32_t>(seed ^ (seed >> 32)); });
    for (const auto& m : matcher.match(*current.keypoints(), *reference.keypoints()))
        features.emplace_back(m.sourcePoint, m.targetPoint, -1.0f);
    return features;
}

void registrationAlgorithm::reportProgress()
{
    const int done = ++processed_;
    if (!progress || total_ <= 0)
        return;
    std::lock_guard<std::mutex> lock(progressLock_);
    progress->progress(static_cast<int>(static_cast<float>(done) * 100.0f / static_cast<float>(total_)));
}

bool registrationAlgorithm::registerScan(std::size_t s)
{
    const auto& scan = *data->input[s];
    auto& results = results_[s];
    const std::size_t n = results.size();
    const auto settings = settingsFor(scan.getId());
    // Each frame is prepared with the mask of its border points; the runs decide whether to use it.
    settings->use_skip_mask = true;
    const icp engine(settings);
    reportProgress(); // frame 0 anchors the scan

    // Each frame's points with their kd-tree, made a few frames ahead on all threads and let go
    // once no later frame can be registered against it: only the key frame, the end of the
    // unbroken run (the next key frame) and the predecessor are kept.
    std::vector<icpDataPtr> prepared(n);
    const std::size_t ahead = static_cast<std::size_t>(std::max(8, 2 * oneapi::tbb::this_task_arena::max_concurrency()));
    auto prepare = [&](std::size_t from) {
        const std::size_t to = std::min(n, from + ahead);
        parallelForIsolated(
            oneapi::tbb::this_task_arena::max_concurrency(), static_cast<long long>(from), static_cast<long long>(to),
            [&](int, long long i) {
                const triMesh* mesh = scan.frameAt(static_cast<int>(i)).get();
                if (mesh && !prepared[static_cast<std::size_t>(i)])
                    prepared[static_cast<std::size_t>(i)] = engine.makeMeshData(*mesh, true);
            },
            1);
    };
    prepare(0);

    // The registration of frame f onto frame r from the estimate N; false when the ICP failed or,
    // with surface points alone, did more than refine the scanner's motion (the frame then keeps
    // that motion: a failed run reports the identity as its correction).
    auto align = [&](std::size_t f, std::size_t r, const matrix4d& N, icp_statistics& out) {
        const triMesh* current = scan.frameAt(static_cast<int>(f)).get();
        const triMesh* reference = scan.frameAt(static_cast<int>(r)).get();
        if (!current || !reference || !prepared[f] || !prepared[r])
            return false;
        const std::uint64_t seed = registrationSeed({s, f, r});
        const icpCorrespondences features = textureMatches(*current, *reference, registrationSeed({seed, 1}));
        // Texture-keypoint matches may move a frame as far as they agree; surface points alone
        // leave out the pairs that end on a frame's border, where the other frame goes on beyond
        // what this one saw: on a narrow overlap they are most of the pairs, and they pull the
        // frames along each other.
        auto runSettings = std::make_shared<icp_settings>(*settings);
        runSettings->use_skip_mask = features.empty();
        runSettings->seed = registrationSeed({seed, 0});
        icp run(runSettings);
        if (!run.run(prepared[f], N, prepared[r], qelta::types::identity4d(), out, features))
            return false;
        if (features.empty() &&
            !refinesMotion(toMat4(out.transform), toMat4(N).topLeftCorner<3, 4>() * boxCentre(*current).homogeneous(),
                           refinementReach(scan.getId()))) {
            out.error = -1.0f;
            out.transform = qelta::types::identity4d();
            out.correspondence_count = 0;
            out.border_count = 0;
            out.converged = false;
            return false;
        }
        return true;
    };

    std::uint64_t k = 0; // the key frame
    std::uint64_t m = 0; // the last frame of the unbroken run of registered frames from the start
    std::uint64_t last = 0; // the last frame an ICP placed, or the start
    // The frame the scan's chain starts from, and whether a registration has placed a frame onto
    // it yet. Until one has, nothing says that the start itself is sound (a first frame stored
    // far off, or without points, takes no frame): a frame that neither its key frame nor the
    // last frame placed takes starts the chain in its place.
    std::uint64_t start = 0;
    bool anchored = false;
    for (std::size_t f = 1; f < n; ++f) {
        if (cancel && cancel->isCancelled())
            return false;
        if (!prepared[f] && scan.frameAt(static_cast<int>(f)))
            prepare(f);
        const Mat4 Tf = toMat4(stored(scan, f));
        // Continue from where the last registered frame really is when it hangs on the same key frame.
        Mat4 N = m > k && results[m].reference == k
                     ? Mat4(toMat4(results[m].transform) * toMat4(stored(scan, m)).inverse() * Tf)
                     : Mat4(toMat4(stored(scan, k)).inverse() * Tf);
        const triMesh* current = scan.frameAt(static_cast<int>(f)).get();
        const triMesh* keyFrame = scan.frameAt(static_cast<int>(k)).get();
        icp_statistics out;
        const bool aligned = align(f, k, fromMat4(N), out);
        const float points = current && keyFrame
                                 ? static_cast<float>(current->getPointCount()) + static_cast<float>(keyFrame->getPointCount())
                                 : 0.0f;
        // The share counts the pairs that ended on a border point too: they tell how much the
        // frames cover of each other as well.
        if (aligned && static_cast<float>(out.correspondence_count + out.border_count) / points >= 0.6f) {
            results[f] = {k, out.error, true, fromMat4(toMat4(out.transform) * N)};
            // Every earlier frame has its result: the unbroken run reaches this one.
            m = f;
            last = f;
            anchored = true;
        } else {
            // Not enough overlap with the key frame: the frame hangs on its predecessor, and a new
            // key frame starts at the end of the unbroken registered run. A predecessor that no
            // ICP placed sits where the scanner put it, so the frame hangs on the last frame that
            // was placed instead.
            k = m;
            const std::size_t p = last;
            N = toMat4(stored(scan, p)).inverse() * Tf;
            icp_statistics fallback;
            // A failed ICP reports the identity correction, so the frame then keeps its stored
            // motion relative to that frame.
            const bool placed = align(f, p, fromMat4(N), fallback);
            results[f] = {p, fallback.error, placed, fromMat4(toMat4(fallback.transform) * N)};
            if (placed) {
                last = f;
                anchored = true;
            } else if (!anchored) {
                start = k = m = last = f;
            }
        }
        for (std::size_t i = 0; i < f; ++i)
            if (i != k && i != m && i != last)
                prepared[i].reset();
        reportProgress();
    }
    // What was placed: the frames an ICP placed and, once one was placed onto it, the start. With
    // a single frame there is nothing to place.
    results[0].registered = n == 1;
    results[start].registered = n == 1 || anchored;
    return true;
}

int registrationAlgorithm::finish()
{
    if (progress)
        progress->progress(100);
    data->output.clear();
    unplaced_.clear();
    for (std::size_t s = 0; s < data->input.size(); ++s) {
        const auto& input = *data->input[s];
        auto output = qelta::types::scan::create(input.getId());
        auto& results = results_[s];
        unplacedFrames lost{s, {}, false, true, {}};
        for (std::size_t l = 0; l < results.size(); ++l) {
            auto& r = results[l];
            // References are earlier frames, so theirs are final already. A frame no ICP placed
            // hangs on its predecessor by the stored motion.
            if (l > 0)
                r.transform = fromMat4(toMat4(results[r.reference].transform) * toMat4(r.transform));
            else
                r.transform = stored(input, l);
            if (!r.registered)
                lost.frames.push_back(static_cast<std::int64_t>(l));
            output->addFrame(input.frameAt(static_cast<int>(l)), r.transform.data());
        }
        data->output.push_back(output);
        if (!lost.frames.empty()) {
            if (log)
                log->warning(describeUnplaced(lost).c_str());
            unplaced_.push_back(std::move(lost));
        }
    }
    markFarFrames(unplaced_, data->output);
    return resultSuccess;
}

} // namespace qelta::algorithms
