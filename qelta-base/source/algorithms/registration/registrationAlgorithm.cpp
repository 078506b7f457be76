#include "algorithms/registration/registrationAlgorithm.h"

#include <algorithm>

#include <Eigen/Geometry>
#include <oneapi/tbb/task_arena.h>

#include "algorithms/parallelFor.h"
#include "algorithms/registration/icp.h"
#include "algorithms/registration/correctionCheck.h"
#include "algorithms/registration/dataNode.h"
#include "algorithms/registration/frameBox.h"
#include "algorithms/registration/placementAudit.h"
#include "algorithms/pointTree.h"
#include "algorithms/registration/registrationMath.h"
#include "scanner/matching/TextureMatcher.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::triMesh;

namespace {

// The points and normals of some frames of a scan, each where `poses` puts it, every few points
// of each frame so that the whole stays small, with their kd-tree: one block of frames as one piece.
struct mergedFrames {
    std::vector<float> points, normals;
    icpDataPtr data;

    mergedFrames(const qelta::types::scan& scan, const std::vector<std::size_t>& frames, const std::vector<Mat4>& poses,
                 const icp& engine)
    {
        constexpr std::uint64_t kMost = 150000;
        std::uint64_t total = 0;
        for (const std::size_t f : frames)
            if (const triMesh* mesh = scan.frameAt(static_cast<int>(f)).get(); mesh && mesh->getPoints() && mesh->getNormals())
                total += mesh->getPointCount();
        const std::uint64_t stride = std::max<std::uint64_t>(1, (total + kMost - 1) / kMost);
        for (const std::size_t f : frames) {
            const triMesh* mesh = scan.frameAt(static_cast<int>(f)).get();
            if (!mesh || !mesh->getPoints() || !mesh->getNormals())
                continue;
            for (std::uint64_t i = 0; i < mesh->getPointCount(); i += stride) {
                const point3f p = applyPoint(poses[f], pointAt(mesh->getPoints(), i));
                const point3f v = rotateVector(poses[f], pointAt(mesh->getNormals(), i));
                points.insert(points.end(), p.begin(), p.end());
                normals.insert(normals.end(), v.begin(), v.end());
            }
        }
        data = engine.makeData(points.data(), normals.data(), points.size() / 3, skipMask(), true);
    }
};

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
    const auto judge = makeIcpSettings(scan.getId());
    reportProgress(); // frame 0 anchors the scan

    // Each frame's points with their kd-tree, made a few frames ahead on all threads and let go
    // once no later frame is likely to be registered against it: only the key frame, the end of
    // the unbroken run (the next key frame) and the predecessor are kept. A frame looked for after
    // a break is prepared again.
    std::vector<icpDataPtr> prepared(n);
    std::vector<frameBox> boxes(n);
    const std::size_t ahead = static_cast<std::size_t>(std::max(8, 2 * oneapi::tbb::this_task_arena::max_concurrency()));
    auto prepareRange = [&](std::size_t from, std::size_t to) {
        parallelForIsolated(
            oneapi::tbb::this_task_arena::max_concurrency(), static_cast<long long>(from), static_cast<long long>(to),
            [&](int, long long i) {
                const triMesh* mesh = scan.frameAt(static_cast<int>(i)).get();
                if (mesh && !prepared[static_cast<std::size_t>(i)]) {
                    prepared[static_cast<std::size_t>(i)] = engine.makeMeshData(*mesh, true);
                    if (boxes[static_cast<std::size_t>(i)].empty())
                        boxes[static_cast<std::size_t>(i)] = frameBox::of(mesh);
                }
            },
            1);
    };
    auto prepare = [&](std::size_t from) { prepareRange(from, std::min(n, from + ahead)); };
    prepare(0);

    // The registration of frame f onto frame r from the estimate N (f's coordinates into r's), by
    // the one correction rule of every registration (correctionCheck.h): led by the frames'
    // texture-keypoint matches as far as they agree, else (or when that correction is not
    // verified) on surface points alone, which leave out the pairs that end on a frame's border,
    // where the other frame goes on beyond what this one saw: on a narrow overlap they are most of
    // the pairs, and they pull the frames along each other. Judged at the scan's own reach,
    // whatever reach the runs had.
    auto align = [&](std::size_t f, std::size_t r, const Mat4& N) {
        const triMesh* current = scan.frameAt(static_cast<int>(f)).get();
        const triMesh* reference = scan.frameAt(static_cast<int>(r)).get();
        if (current && reference && !prepared[r])
            prepareRange(r, r + 1);
        checkedRegistration out;
        out.placement = N;
        if (!current || !reference || !prepared[f] || !prepared[r])
            return out;
        const std::uint64_t seed = registrationSeed({s, f, r});
        std::vector<correctionAttempt> attempts;
        const icpCorrespondences features = textureMatches(*current, *reference, registrationSeed({seed, 1}));
        auto runSettings = [&](bool skipBorders, std::uint64_t runSeed) {
            auto copy = std::make_shared<icp_settings>(*settings);
            copy->use_skip_mask = skipBorders;
            copy->seed = runSeed;
            return copy;
        };
        if (!features.empty())
            attempts.push_back({N, features, runSettings(false, registrationSeed({seed, 0})), nullptr});
        attempts.push_back({N, {}, runSettings(true, registrationSeed({seed, features.empty() ? 0u : 2u})), nullptr});
        return registerChecked(prepared[f], N, prepared[r], attempts, *judge, scannerNoise(scan.getId()));
    };

    // Where each frame lies so far (scan coordinates): its reference's place and its own motion.
    std::vector<Mat4> placed(n, Mat4::Identity());
    placed[0] = toMat4(stored(scan, 0));
    // Per frame, the block of frames registered onto each other that it belongs to: a frame that
    // nothing before it takes starts a new block.
    std::vector<std::size_t> block(n, 0);
    std::size_t blocks = 1;
    // Per frame: registered onto a key frame that it overlaps well (it goes into that key frame's
    // unit of the audit).
    std::vector<char> accepted(n, 0);
    // the fits of the registrations that placed a frame, where they placed it
    std::vector<double> pairFits;

    std::uint64_t k = 0; // the key frame
    std::uint64_t m = 0; // the last frame of the unbroken run of frames registered onto key frames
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
        const checkedRegistration onKey = align(f, k, N);
        // How much the frames cover of each other where the registration leaves them (the pairs
        // that end on a border point count too).
        if (onKey.outcome != checkedCorrection::failed && onKey.meeting.share >= 0.6) {
            pairFits.push_back(onKey.meeting.fit);
            results[f] = {k, onKey.icp.error, true, fromMat4(onKey.placement)};
            block[f] = block[k];
            accepted[f] = 1;
            m = f;
        } else {
            // Not enough overlap with the key frame: the frame hangs on its predecessor, and a new
            // key frame starts at the end of the unbroken registered run.
            k = m;
            const std::size_t p = f - 1;
            N = toMat4(stored(scan, p)).inverse() * Tf;
            const checkedRegistration onPrevious = align(f, p, N);
            if (onPrevious.outcome != checkedCorrection::failed) {
                pairFits.push_back(onPrevious.meeting.fit);
                results[f] = {p, onPrevious.icp.error, true, fromMat4(onPrevious.placement)};
                block[f] = block[p];
            } else {
                // Nor does the predecessor take it: the frames before it that it overlaps most,
                // where the scanner's motion from its predecessor puts it, are tried next.
                const Mat4 estimate = placed[p] * N;
                bool taken = false;
                const auto candidates = mostOverlapping(
                    p, [&](std::size_t q) { return boxes[q].placed(placed[q]); }, boxes[f].placed(estimate), 3);
                for (const std::size_t q : candidates) {
                    const Mat4 toQ = placed[q].inverse() * estimate;
                    const checkedRegistration onQ = align(f, q, toQ);
                    if (onQ.outcome != checkedCorrection::failed) {
                        pairFits.push_back(onQ.meeting.fit);
                        results[f] = {q, onQ.icp.error, true, fromMat4(onQ.placement)};
                        block[f] = block[q];
                        taken = true;
                        break;
                    }
                }
                if (!taken) {
                    // A break: the frame keeps the scanner's motion from its predecessor and
                    // starts a block of its own, onto which the frames after it register.
                    results[f] = {p, -1.0f, false, fromMat4(N)};
                    block[f] = blocks++;
                }
                // Either way the frame is where the next frames are best looked for.
                k = m = f;
            }
        }
        placed[f] = placed[results[f].reference] * toMat4(results[f].transform);
        for (std::size_t i = 0; i < f; ++i)
            if (i != k && i != m)
                prepared[i].reset();
        reportProgress();
    }
    prepared.clear();
    joinBlocks(s, block, blocks, boxes);
    auditScan(s, accepted, medianFit(pairFits));
    return true;
}

void registrationAlgorithm::joinBlocks(std::size_t s, const std::vector<std::size_t>& block, std::size_t blocks,
                                       const std::vector<frameBox>& boxes)
{
    const auto& scan = *data->input[s];
    auto& results = results_[s];
    const std::size_t n = results.size();
    // A block's first frame hangs on a frame of another block by the scanner's motion; the
    // correction found for the block as a whole goes in there, so that the block, and every block
    // that hangs on its frames, moves with it.
    auto startsBlock = [&](std::size_t f) { return f == 0 || block[f] != block[results[f].reference]; };
    std::vector<Mat4> correction(blocks, Mat4::Identity());
    auto chain = [&] {
        std::vector<Mat4> pose(n);
        pose[0] = toMat4(stored(scan, 0));
        for (std::size_t f = 1; f < n; ++f) {
            pose[f] = pose[results[f].reference] * toMat4(results[f].transform);
            if (startsBlock(f))
                pose[f] = correction[block[f]] * pose[f];
        }
        return pose;
    };

    // Sets of blocks that registrations join, each named by its first block.
    std::vector<std::size_t> set(blocks);
    for (std::size_t b = 0; b < blocks; ++b)
        set[b] = b;
    auto framesOf = [&](auto&& inside) {
        std::vector<std::size_t> frames;
        for (std::size_t f = 0; f < n; ++f)
            if (inside(f))
                frames.push_back(f);
        return frames;
    };
    const auto settings = settingsFor(scan.getId());
    settings->use_skip_mask = false;
    const icp engine(settings);
    const auto judge = makeIcpSettings(scan.getId());
    // Each block after the first, as one piece, onto the sets before it that it overlaps most
    // (where the scanner's motion puts it), until one takes it; verified as a frame's registration is.
    for (std::size_t b = 1; b < blocks; ++b) {
        if (cancel && cancel->isCancelled())
            return;
        const std::vector<Mat4> pose = chain();
        const std::vector<std::size_t> own = framesOf([&](std::size_t f) { return block[f] == b; });
        frameBox ownBox;
        for (const std::size_t f : own)
            ownBox.add(boxes[f].placed(pose[f]));
        const auto candidates = mostOverlapping(
            b,
            [&](std::size_t c) {
                frameBox setBox;
                if (set[c] != c)
                    return setBox;
                for (std::size_t f = 0; f < n; ++f)
                    if (block[f] < b && set[block[f]] == c)
                        setBox.add(boxes[f].placed(pose[f]));
                return setBox;
            },
            ownBox, 3);
        if (candidates.empty())
            continue;
        const mergedFrames piece(scan, own, pose, engine);
        for (const std::size_t c : candidates) {
            const mergedFrames before(scan, framesOf([&](std::size_t f) { return block[f] < b && set[block[f]] == c; }),
                                      pose, engine);
            auto runSettings = std::make_shared<icp_settings>(*settings);
            runSettings->seed = registrationSeed({s, b, c, 3});
            const checkedRegistration joined = registerChecked(piece.data, Mat4::Identity(), before.data,
                                                               {{Mat4::Identity(), {}, runSettings, nullptr}}, *judge,
                                                               scannerNoise(scan.getId()));
            if (joined.outcome == checkedCorrection::failed)
                continue;
            correction[b] = joined.placement;
            for (std::size_t other = 0; other < blocks; ++other)
                if (set[other] == b)
                    set[other] = c;
            set[b] = c;
            break;
        }
    }

    // The largest set (by frames; the first of equals) is what the registration placed. Its first
    // frame stays where the scanner put it, and everything else keeps its motion to it.
    std::vector<std::size_t> size(blocks, 0);
    for (std::size_t f = 0; f < n; ++f)
        ++size[set[block[f]]];
    std::size_t largest = set[block[0]];
    for (std::size_t f = 0; f < n; ++f)
        if (size[set[block[f]]] > size[largest])
            largest = set[block[f]];
    std::vector<Mat4> pose = chain();
    std::size_t first = 0;
    while (first < n && set[block[first]] != largest)
        ++first;
    if (first > 0 && first < n) {
        const Mat4 back = toMat4(stored(scan, first)) * pose[first].inverse();
        for (std::size_t f = 0; f < n; ++f)
            pose[f] = f == first ? toMat4(stored(scan, first)) : Mat4(back * pose[f]);
    }
    for (std::size_t f = 0; f < n; ++f) {
        results[f].transform = fromMat4(pose[f]);
        results[f].registered = set[block[f]] == largest;
    }
}

void registrationAlgorithm::auditScan(std::size_t s, const std::vector<char>& accepted, double pairScale)
{
    const auto& scan = *data->input[s];
    auto& results = results_[s];
    const std::size_t n = results.size();
    const auto meshOf = [&](std::size_t f) { return scan.frameAt(static_cast<int>(f)); };
    const auto withPoints = [&](std::size_t f) { return meshOf(f) && meshOf(f)->getPointCount() > 0; };

    // The units: runs of frames each registered onto a key frame in the run that it overlaps well;
    // a frame that hung on its predecessor or another frame, or started a block, starts a run.
    constexpr std::size_t kLongestRun = 60;
    std::vector<std::vector<std::size_t>> runs;
    std::vector<std::size_t> runOf(n, n);
    for (std::size_t f = 0; f < n; ++f) {
        if (!withPoints(f))
            continue;
        const std::size_t r = results[f].reference;
        if (!runs.empty() && accepted[f] && runOf[r] == runs.size() - 1 && runs.back().size() < kLongestRun)
            runs.back().push_back(f);
        else
            runs.push_back({f});
        runOf[f] = runs.size() - 1;
    }
    std::vector<auditUnit> units(runs.size());
    std::vector<auditFrame> frames;
    auto maskSettings = makeIcpSettings(scan.getId());
    maskSettings->use_skip_mask = true;
    const icp engine(maskSettings);
    parallelForIsolated(
        oneapi::tbb::this_task_arena::max_concurrency(), 0, static_cast<long long>(runs.size()),
        [&](int, long long i) {
            const auto& run = runs[static_cast<std::size_t>(i)];
            auditUnit& unit = units[static_cast<std::size_t>(i)];
            unit.scan = 0;
            // A cloud of the run's first frame, every twentieth (every fifth of the run when longer)
            // and its last, where the registration left them, thinned to what the audit looks at
            // closely, with the frames' border points marked.
            std::vector<std::size_t> keyframes;
            std::vector<std::pair<const triMesh*, Pose>> seen;
            const std::size_t step = std::max<std::size_t>(20, run.size() / 5);
            std::uint64_t total = 0;
            for (std::size_t k = 0; k < run.size(); ++k) {
                seen.emplace_back(meshOf(run[k]).get(), poseFromRows(results[run[k]].transform.data()));
                if (k % step == 0 || k + 1 == run.size()) {
                    keyframes.push_back(k);
                    total += meshOf(run[k])->getPointCount();
                }
            }
            constexpr std::uint64_t kUnitPoints = 20000;
            const std::uint64_t stride = std::max<std::uint64_t>(1, (total + kUnitPoints - 1) / kUnitPoints);
            std::vector<point3f> points, normals;
            std::vector<std::uint64_t> border;
            for (const std::size_t k : keyframes) {
                const triMesh& mesh = *seen[k].first;
                const Mat4 pose(seen[k].second);
                const skipMask mask = engine.meshMask(mesh);
                for (std::uint64_t i = 0; i < mesh.getPointCount(); i += stride) {
                    if (mask.test(i))
                        border.push_back(points.size());
                    points.push_back(applyPoint(pose, pointAt(mesh.getPoints(), i)));
                    normals.push_back(rotateVector(pose, pointAt(mesh.getNormals(), i)));
                }
            }
            skipMask mask;
            if (!border.empty()) {
                mask = skipMask(points.size());
                for (const std::uint64_t i : border)
                    mask.set(i);
            }
            unit.cloud = std::make_shared<representationType>(std::move(points), std::move(normals), mask, scan.getId());
            unit.markers = collectMarkers(seen);
            unit.frames.assign(run.begin(), run.end());
        },
        1);
    for (std::size_t u = 0; u < runs.size(); ++u)
        for (const std::size_t f : runs[u])
            frames.push_back({0, static_cast<std::int64_t>(f), u, poseFromRows(results[f].transform.data()),
                              poseFromRows(stored(scan, f).data())});
    const auditResult audit = auditPlacements(units, frames, {scan.getId()}, pairScale, registrationSeed({s, 4}));

    // Each frame moves with its unit; a frame without points with the frame it hangs on.
    std::vector<Mat4> moved(n, Mat4::Identity());
    for (std::size_t f = 0; f < n; ++f) {
        if (runOf[f] < runs.size()) {
            moved[f] = Mat4(audit.moved[runOf[f]]);
            results[f].registered = audit.placed[runOf[f]] != 0;
        } else if (f > 0) {
            moved[f] = moved[results[f].reference];
        }
        results[f].transform = fromMat4(moved[f] * toMat4(results[f].transform));
    }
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
        const auto& results = results_[s];
        // Every frame the audit left unplaced keeps its motion to its neighbour (the first frames:
        // to the first frame placed), and those with points stay out of the surface.
        unplacedFrames lost{s, {}, false, true, {}, {}};
        for (std::size_t l = 0; l < results.size(); ++l) {
            if (!results[l].registered) {
                lost.frames.push_back(static_cast<std::int64_t>(l));
                const auto& mesh = input.frameAt(static_cast<int>(l));
                if (mesh && mesh->getPointCount() > 0)
                    lost.leftOut.push_back(static_cast<std::int64_t>(l));
            }
            output->addFrame(input.frameAt(static_cast<int>(l)), results[l].transform.data());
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
