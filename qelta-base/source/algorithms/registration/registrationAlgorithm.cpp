#include "algorithms/registration/registrationAlgorithm.h"

#include <algorithm>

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
    return resultSuccess;
}

bool registrationAlgorithm::takeFrame(std::size_t& s, std::size_t& f)
{
    std::lock_guard<std::mutex> lock(workLock_);
    s = scanCursor_;
    f = frameCursor_++;
    if (s >= data->input.size())
        return false;
    if (f + 1 >= static_cast<std::size_t>(data->input[s]->frameCount())) {
        ++scanCursor_;
        frameCursor_ = 0;
    }
    if (progress && total_ > 0)
        progress->progress(static_cast<int>(static_cast<float>(processed_.load()) * 100.0f / static_cast<float>(total_)));
    return true;
}

int registrationAlgorithm::run(int)
{
    for (;;) {
        if (cancel && cancel->isCancelled())
            return resultCancelled;
        std::size_t s = 0, f = 0;
        if (!takeFrame(s, f))
            return resultSuccess;
        if (f != 0)
            registerFrame(s, f);
        ++processed_;
    }
}

icpSettingsPtr registrationAlgorithm::settingsFor(int scanId) const
{
    return mode_ == 0 ? makeCoarseIcpSettings(scanId) : makeIcpSettings(scanId);
}

icpCorrespondences registrationAlgorithm::textureMatches(const triMesh& current, const triMesh& reference) const
{
    icpCorrespondences features;
    if (!current.hasKeypoints() || !reference.hasKeypoints())
        return features;
    const scanner::TextureMatcher matcher(scanner::makeTextureMatcherSettings());
    for (const auto& m : matcher.match(*current.keypoints(), *reference.keypoints()))
        features.emplace_back(m.sourcePoint, m.targetPoint, -1.0f);
    return features;
}

bool registrationAlgorithm::align(const triMesh* current, const triMesh* reference, const matrix4d& N,
                                  const icpSettingsPtr& settings, icp_statistics& out) const
{
    if (!current || !reference)
        return false;
    icp engine(settings);
    return engine.align(*current, N, *reference, qelta::types::identity4d(), out,
                        textureMatches(*current, *reference));
}

void registrationAlgorithm::registerFrame(std::size_t s, std::size_t f)
{
    const auto& scan = *data->input[s];
    auto& results = results_[s];
    const Mat4 Tf = toMat4(stored(scan, f));

    std::uint64_t k = 0;
    Mat4 N;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        k = keyFrames_[s];
        const std::uint64_t m = lastRegistered_[s];
        // Continue from where the last registered frame really is when it hangs on the same key frame.
        if (m > k && results[m].reference == k)
            N = toMat4(results[m].transform) * toMat4(stored(scan, m)).inverse() * Tf;
        else
            N = toMat4(stored(scan, k)).inverse() * Tf;
    }

    const auto settings = settingsFor(scan.getId());
    const triMesh* current = scan.frameAt(static_cast<int>(f)).get();
    const triMesh* keyFrame = scan.frameAt(static_cast<int>(k)).get();
    icp_statistics out;
    const bool aligned = align(current, keyFrame, fromMat4(N), settings, out);
    const float points = current && keyFrame
                             ? static_cast<float>(current->getPointCount()) + static_cast<float>(keyFrame->getPointCount())
                             : 0.0f;
    if (aligned && static_cast<float>(out.correspondence_count) / points >= 0.6f) {
        std::lock_guard<std::mutex> lock(stateLock_);
        results[f] = {k, out.error, true, fromMat4(toMat4(out.transform) * N)};
        std::uint64_t last = lastRegistered_[s];
        while (last + 1 < results.size() && results[last + 1].registered)
            ++last;
        lastRegistered_[s] = last;
        return;
    }

    // Not enough overlap with the key frame: register against the predecessor, and start a new
    // key frame at the end of the unbroken registered run.
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        keyFrames_[s] = lastRegistered_[s];
    }
    const std::size_t p = f - 1;
    N = toMat4(stored(scan, p)).inverse() * Tf;
    icp_statistics fallback;
    // A failed ICP reports the identity correction, so the frame then keeps its stored motion
    // relative to its predecessor.
    align(current, scan.frameAt(static_cast<int>(p)).get(), fromMat4(N), settings, fallback);
    std::lock_guard<std::mutex> lock(stateLock_);
    results[f] = {p, fallback.error, true, fromMat4(toMat4(fallback.transform) * N)};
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
