#include "algorithms/registration/registrationAlgorithm.h"

#include <algorithm>
#include <chrono>
#include <tuple>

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
    scanCursor_ = frameCursor_ = 0;
    total_ = 0;
    processed_ = 0;
    results_.assign(data->input.size(), {});
    for (std::size_t s = 0; s < data->input.size(); ++s) {
        auto& scan = *data->input[s];
        for (int i = 0; i < scan.frameCount(); ++i) {
            if (scan.frameAt(i))
                scan.frameAt(i)->computeNormals();
        }
        // Frame 0 anchors its scan and keeps its stored transform (a scan without frames throws).
        const matrix4d anchor = stored(scan, 0);
        results_[s].resize(static_cast<std::size_t>(scan.frameCount()));
        results_[s][0] = {0, 0.0f, true, anchor};
        total_ += scan.frameCount();
    }
    keyFrames_.assign(data->input.size(), 0);
    lastRegistered_.assign(data->input.size(), 0);
    trials_.assign(data->input.size(), {});
    for (std::size_t s = 0; s < data->input.size(); ++s)
        trials_[s].resize(results_[s].size());
    commitScan_ = commitFrame_ = 0;
    committing_ = false;
    return resultSuccess;
}

bool registrationAlgorithm::takeFrame(std::size_t& s, std::size_t& f, std::uint64_t& key)
{
    std::unique_lock<std::mutex> lock(stateLock_);
    for (;;) {
        if (cancel && cancel->isCancelled())
            return false;
        if (!redo_.empty()) {
            std::tie(s, f) = *redo_.begin();
            redo_.erase(redo_.begin());
        } else if (scanCursor_ < data->input.size()) {
            s = scanCursor_;
            f = frameCursor_++;
            if (f + 1 >= static_cast<std::size_t>(data->input[s]->frameCount())) {
                ++scanCursor_;
                frameCursor_ = 0;
            }
            if (progress && total_ > 0)
                progress->progress(static_cast<int>(static_cast<float>(processed_.load()) * 100.0f / static_cast<float>(total_)));
        } else if (commitScan_ >= trials_.size()) {
            return false;
        } else {
            // Frames that other threads still register may come back to be registered again.
            // The time-out only lets a cancellation through.
            workToDo_.wait_for(lock, std::chrono::milliseconds(100));
            continue;
        }
        key = expectedKey(s);
        return true;
    }
}

std::uint64_t registrationAlgorithm::expectedKey(std::size_t s) const
{
    // The key frame after the trials already in, taken up in frame order as far as they reach:
    // right unless a frame still being registered moves it.
    std::uint64_t key = keyFrames_[s], last = lastRegistered_[s];
    const std::size_t from = commitScan_ == s ? commitFrame_ : (commitScan_ < s ? 0 : trials_[s].size());
    for (std::size_t g = std::max<std::size_t>(from, 1); g < trials_[s].size(); ++g) {
        const trial& t = trials_[s][g];
        if (!t.done || t.key != key)
            break;
        if (t.accepted)
            last = g;
        else
            key = last;
    }
    return key;
}

bool registrationAlgorithm::stillExpected(std::size_t s, std::uint64_t key) const
{
    std::lock_guard<std::mutex> lock(stateLock_);
    return expectedKey(s) == key;
}

int registrationAlgorithm::run(int)
{
    for (;;) {
        if (cancel && cancel->isCancelled())
            return resultCancelled;
        std::size_t s = 0, f = 0;
        std::uint64_t expected = 0;
        if (!takeFrame(s, f, expected))
            return cancel && cancel->isCancelled() ? resultCancelled : resultSuccess;
        trial t;
        if (f != 0)
            t = registerFrame(s, f, expected);
        t.done = true;
        deliver(s, f, std::move(t));
        ++processed_;
    }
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

bool registrationAlgorithm::align(const triMesh* current, const triMesh* reference, const matrix4d& N,
                                  const icpSettingsPtr& settings, icp_statistics& out, std::uint64_t seed) const
{
    if (!current || !reference)
        return false;
    settings->seed = registrationSeed({seed, 0});
    icp engine(settings);
    return engine.align(*current, N, *reference, qelta::types::identity4d(), out,
                        textureMatches(*current, *reference, registrationSeed({seed, 1})));
}

registrationAlgorithm::trial registrationAlgorithm::registerFrame(std::size_t s, std::size_t f, std::uint64_t k) const
{
    // Everything here follows from the scan, the frame and the key frame alone: the estimate comes
    // from the stored motion, the seeds from the indices.
    const auto& scan = *data->input[s];
    const Mat4 Tf = toMat4(stored(scan, f));
    trial t;
    t.key = k;
    Mat4 N = toMat4(stored(scan, k)).inverse() * Tf;
    const auto settings = settingsFor(scan.getId());
    const triMesh* current = scan.frameAt(static_cast<int>(f)).get();
    const triMesh* keyFrame = scan.frameAt(static_cast<int>(k)).get();
    icp_statistics out;
    const bool aligned = align(current, keyFrame, fromMat4(N), settings, out, registrationSeed({s, f, k}));
    const float points = current && keyFrame
                             ? static_cast<float>(current->getPointCount()) + static_cast<float>(keyFrame->getPointCount())
                             : 0.0f;
    if (aligned && static_cast<float>(out.correspondence_count) / points >= 0.6f) {
        t.accepted = true;
        t.onKey = {k, out.error, true, fromMat4(toMat4(out.transform) * N)};
        return t;
    }
    // The fallback counts only if this key frame still stands; otherwise the frame is registered
    // again anyway.
    if (!stillExpected(s, k))
        return t;
    t.fallback = true;
    const std::size_t p = f - 1;
    N = toMat4(stored(scan, p)).inverse() * Tf;
    icp_statistics fallback;
    // A failed ICP reports the identity correction, so the frame then keeps its stored motion
    // relative to its predecessor.
    align(current, scan.frameAt(static_cast<int>(p)).get(), fromMat4(N), settings, fallback, registrationSeed({s, f, p}));
    t.onPredecessor = {p, fallback.error, true, fromMat4(toMat4(fallback.transform) * N)};
    return t;
}

void registrationAlgorithm::deliver(std::size_t s, std::size_t f, trial t)
{
    std::lock_guard<std::mutex> lock(stateLock_);
    trials_[s][f] = std::move(t);
    // Key frames only move forward: a trial against one already passed, or refused without the
    // fallback registration, goes straight back.
    trial& in = trials_[s][f];
    if (f != 0 && (in.key < keyFrames_[s] || (!in.accepted && !in.fallback))) {
        in.done = false;
        redo_.insert({s, f});
        workToDo_.notify_one();
    }
    if (committing_)
        return; // the thread taking trials up will come to this one
    committing_ = true;
    for (;;) {
        while (commitScan_ < trials_.size() && commitFrame_ >= trials_[commitScan_].size()) {
            ++commitScan_;
            commitFrame_ = 0;
        }
        if (commitScan_ >= trials_.size()) {
            committing_ = false;
            workToDo_.notify_all(); // every frame is done: the waiting threads end
            return;
        }
        const std::size_t cs = commitScan_, cf = commitFrame_;
        trial& next = trials_[cs][cf];
        if (!next.done) {
            committing_ = false;
            return;
        }
        // Frame 0 anchors its scan. A frame registered against another key frame than the one
        // frame order gives it goes back to be registered again, by whichever thread is free.
        if (cf != 0 && (next.key != keyFrames_[cs] || (!next.accepted && !next.fallback))) {
            next.done = false;
            redo_.insert({cs, cf});
            committing_ = false;
            workToDo_.notify_one();
            return;
        }
        if (cf != 0) {
            if (next.accepted) {
                results_[cs][cf] = next.onKey;
                // Every earlier frame of the scan has its result: the unbroken run reaches this one.
                lastRegistered_[cs] = cf;
            } else {
                // Not enough overlap with the key frame: the frame hangs on its predecessor, and a
                // new key frame starts at the end of the unbroken registered run.
                results_[cs][cf] = next.onPredecessor;
                if (keyFrames_[cs] != lastRegistered_[cs]) {
                    keyFrames_[cs] = lastRegistered_[cs];
                    // Later frames registered against the old key frame go back at once, so that
                    // they are registered again side by side rather than one by one.
                    for (std::size_t g = cf + 1; g < trials_[cs].size(); ++g) {
                        if (trials_[cs][g].done && trials_[cs][g].key != keyFrames_[cs]) {
                            trials_[cs][g].done = false;
                            redo_.insert({cs, g});
                        }
                    }
                    workToDo_.notify_all();
                }
            }
        }
        ++commitFrame_;
    }
}

int registrationAlgorithm::finish()
{
    if (progress)
        progress->progress(100);
    data->output.clear();
    for (std::size_t s = 0; s < data->input.size(); ++s) {
        const auto& input = *data->input[s];
        auto output = qelta::types::scan::create(input.getId());
        auto& results = results_[s];
        for (std::size_t l = 0; l < results.size(); ++l) {
            auto& r = results[l];
            // References are earlier frames, so theirs are final already.
            if (l > 0 && r.registered)
                r.transform = fromMat4(toMat4(results[r.reference].transform) * toMat4(r.transform));
            else
                r.transform = stored(input, l);
            output->addFrame(input.frameAt(static_cast<int>(l)), r.transform.data());
        }
        data->output.push_back(output);
    }
    return resultSuccess;
}

} // namespace qelta::algorithms
