#include "algorithms/registration/registrationAlgorithm.h"

#include <algorithm>

#include <oneapi/tbb/task_arena.h>

#include "algorithms/parallelFor.h"
#include "algorithms/registration/icp.h"
#include "algorithms/registration/registrationMath.h"
#include "scanner/matching/TextureMatcher.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::triMesh;

namespace {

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

    // The registration of frame f onto frame r from the estimate N; false when the ICP failed.
    auto align = [&](std::size_t f, std::size_t r, const matrix4d& N, icp_statistics& out) {
        const triMesh* current = scan.frameAt(static_cast<int>(f)).get();
        const triMesh* reference = scan.frameAt(static_cast<int>(r)).get();
        if (!current || !reference || !prepared[f] || !prepared[r])
            return false;
        const std::uint64_t seed = registrationSeed({s, f, r});
        settings->seed = registrationSeed({seed, 0});
        icp run(settings);
        return run.run(prepared[f], N, prepared[r], qelta::types::identity4d(), out,
                       textureMatches(*current, *reference, registrationSeed({seed, 1})));
    };

    std::uint64_t k = 0; // the key frame
    std::uint64_t m = 0; // the last frame of the unbroken run of registered frames from frame 0
    std::uint64_t last = 0; // the last frame an ICP placed (frame 0 anchors the scan)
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
        if (aligned && static_cast<float>(out.correspondence_count) / points >= 0.6f) {
            results[f] = {k, out.error, true, fromMat4(toMat4(out.transform) * N)};
            // Every earlier frame has its result: the unbroken run reaches this one.
            m = f;
            last = f;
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
            if (placed)
                last = f;
        }
        for (std::size_t i = 0; i < f; ++i)
            if (i != k && i != m && i != last)
                prepared[i].reset();
        reportProgress();
    }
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
        unplacedFrames lost{s, {}, false};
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
    return resultSuccess;
}

} // namespace qelta::algorithms
