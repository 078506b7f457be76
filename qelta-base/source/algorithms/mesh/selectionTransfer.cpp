/*
 * Finds the points of the target frames that lie near selected vertices of a source mesh, then
 * deletes both. collect gathers the selected vertices in world coordinates with a search radius
 * for each and lines up the target frames behind one global point index. transfer may run on
 * several threads at once: each claims blocks of that index, searches them and sets bits in shared
 * atomic masks. cut reads the masks once the searches are over and is the step that changes meshes
 * and clouds. The calls must come in that order, since transfer relies on sizes fixed by collect.
 */
#include "algorithms/mesh/selectionTransfer.h"

#include <algorithm>
#include <stdexcept>

#include "algorithms/mesh/meshStatus.h"
#include "algorithms/pointTree.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::point3f;

namespace {

// Row-major product scan times frame, so a point goes through the frame transform first and the
// scan transform second. The translation ends up in entries 3, 7 and 11, where apply reads it.
qelta::types::matrix4d worldTransform(const qelta::types::scan& s, int frame)
{
    const double* S = s.getTransform();
    const double* F = s.getFrameTransform(frame);
    qelta::types::matrix4d M{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double v = 0.0;
            for (int i = 0; i < 4; ++i)
                v += S[4 * r + i] * F[4 * i + c];
            M[static_cast<std::size_t>(4 * r + c)] = v;
        }
    return M;
}

// Treats M as affine: the fourth row is ignored and there is no division by w. The sums run in
// double and are rounded to float only at the end, which limits the loss with large translations.
point3f apply(const qelta::types::matrix4d& M, const point3f& p)
{
    point3f q;
    for (int r = 0; r < 3; ++r)
        q[r] = static_cast<float>(M[4 * r] * p[0] + M[4 * r + 1] * p[1] + M[4 * r + 2] * p[2] + M[4 * r + 3]);
    return q;
}

std::uint64_t pointCount(const qelta::types::triMesh& m)
{
    return m.getPointCount();
}

} // namespace

int selectionTransferData::collect(algorithmData* record)
{
    progress_ = record->progress;
    cancel_ = record->cancel;
    // Empty input makes at() throw std::out_of_range; a null scan or a null first frame ends in
    // std::invalid_argument below.
    const auto& first = record->input.at(0);
    if (!first || first->frameCount() == 0)
        throw std::invalid_argument("array index out of range");
    source_ = first->frameAt(0);
    if (!source_)
        throw std::invalid_argument("array index out of range");
    const auto M = worldTransform(*first, 0);
    const auto& k = source_->kernel();
    // Without vertex status nothing can be selected, so both lists stay empty and transfer marks
    // nothing.
    if (k.has_vertex_status())
        for (auto v : k.vertices()) {
            if (!k.status(v).selected())
                continue;
            selectedPoints_.push_back(apply(M, k.point(v)));
            float sum = 0.f;
            int n = 0;
            for (auto w : k.vv_range(v)) {
                sum += (k.point(w) - k.point(v)).norm();
                ++n;
            }
            // A vertex without neighbours gets radius 0. The entry is still pushed, because
            // transfer reads edgeLengths_ and selectedPoints_ with the same index.
            edgeLengths_.push_back(n ? sum / static_cast<float>(n) : 0.f);
        }
    std::uint64_t total = 0;
    // Scan 0 is the source, so targets start at 1. Null scans and frames are skipped before
    // anything is pushed, which keeps targets_, targetTransforms_, pointTotals_ and masks_ aligned
    // by frame index.
    for (std::size_t i = 1; i < record->input.size(); ++i) {
        const auto& s = record->input[i];
        for (int j = 0; s && j < s->frameCount(); ++j) {
            const auto& f = s->frameAt(j);
            if (!f)
                continue;
            targetTransforms_.push_back(worldTransform(*s, j));
            targets_.push_back(f);
            const std::uint64_t n = pointCount(*f);
            total += n;
            pointTotals_.push_back(total);
            // Sized now, before any thread marks: one bit per point of the frame, cloud or mesh.
            const std::size_t words = static_cast<std::size_t>((n + 31) / 32);
            masks_.emplace_back(new std::atomic<std::uint32_t>[words]);
            for (std::size_t w = 0; w < words; ++w)
                masks_.back()[w] = 0;
        }
    }
    // Rounded up: 65537 points give 2 blocks, and no points give 0, in which case transfer returns
    // at once.
    blockCount_ = (total + blockSize - 1) / blockSize;
    return resultSuccess;
}

// pointTotals_ holds running totals, so the first total greater than g belongs to the frame of g.
// With totals 10, 10, 25, index 10 gives frame 2, local 0: the empty frame 1 is passed over. g
// must be below the last total, or the frame index runs past the end.
std::pair<std::size_t, std::uint64_t> selectionTransferData::locate(std::uint64_t g) const
{
    const auto it = std::upper_bound(pointTotals_.begin(), pointTotals_.end(), g);
    const auto frame = static_cast<std::size_t>(it - pointTotals_.begin());
    return {frame, frame == 0 ? g : g - pointTotals_[frame - 1]};
}

point3f selectionTransferData::worldPoint(std::size_t frame, std::uint64_t local) const
{
    // the frames are read on several threads: through their points, which a resting frame keeps
    const qelta::types::triMesh& f = *targets_[frame];
    const float* xyz = f.getPoints() + 3 * local;
    const point3f p(xyz[0], xyz[1], xyz[2]);
    return apply(targetTransforms_[frame], p);
}

// The atomic or keeps bits that other threads set in the same word, and marking a point twice does
// no harm. Local index 70 is bit 6 of word 2.
void selectionTransferData::mark(std::size_t frame, std::uint64_t local)
{
    masks_[frame][static_cast<std::size_t>(local / 32)].fetch_or(1u << (local % 32));
}

bool selectionTransferData::isMarked(std::size_t frame, std::uint64_t local) const
{
    return (masks_[frame][static_cast<std::size_t>(local / 32)].load() >> (local % 32)) & 1u;
}

int selectionTransferData::transfer()
{
    const std::uint64_t total = pointTotals_.empty() ? 0 : pointTotals_.back();
    std::vector<point3f> points;
    std::vector<std::size_t> found;
    for (;;) {
        if (cancel_ && cancel_->isCancelled()) {
            stopped_ = true;
            return resultCancelled;
        }
        // The atomic increment hands each block to exactly one thread, so no further locking is
        // needed for the work itself.
        const std::uint64_t b = nextBlock_++;
        if (b >= blockCount_)
            return resultSuccess;
        // The last block may be shorter: with 70000 points, block 1 covers 65536 to 69999.
        const std::uint64_t first = b * blockSize, last = std::min(first + blockSize, total);
        points.clear();
        for (std::uint64_t g = first; g < last; ++g) {
            const auto [frame, local] = locate(g);
            points.push_back(worldPoint(frame, local));
        }
        if (!selectedPoints_.empty() && !points.empty()) {
            // The tree covers this block alone, so its hits are positions within the block; adding
            // first turns them back into global indices.
            const pointTree tree(points[0].data(), points.size());
            for (std::size_t i = 0; i < selectedPoints_.size(); ++i) {
                const float r = edgeLengths_[i];
                // The limit is a squared distance: r = 0.5 gives 0.5, a reach of about 0.71.
                tree.within(selectedPoints_[i].data(), 2.f * r * r, found);
                for (std::size_t hit : found) {
                    const auto [frame, local] = locate(first + hit);
                    mark(frame, local);
                }
            }
        }
        if (progress_)
            progress_->progress(static_cast<int>(static_cast<float>(++finishedBlocks_) /
                                                 static_cast<float>(blockCount_) * 100.f));
    }
}

int selectionTransferData::cut()
{
    if (!cut_ || stopped_)
        return resultSuccess;
    auto& k = source_->kernel();
    if (k.has_vertex_status()) {
        requestStatus(k);
        // delete_vertex only flags elements, so handles stay valid during the loop;
        // garbage_collection then removes them and renumbers the rest. Passing true also deletes
        // neighbours left without a face.
        for (auto v : k.vertices())
            if (k.status(v).selected())
                k.delete_vertex(v, true);
        k.garbage_collection();
        releaseStatus(k);
    }
    source_->updateFaceIndices();
    for (std::size_t f = 0; f < targets_.size(); ++f) {
        auto& target = *targets_[f];
        const std::uint64_t n = pointCount(target);
        if (target.getDataType() == qelta::types::triMesh::mesh) {
            // a resting frame's kernel is made only where something goes
            bool any = false;
            for (std::uint64_t i = 0; i < n && !any; ++i)
                any = isMarked(f, i);
            if (!any && target.atRest())
                continue;
            auto& mesh = target.kernel();
            requestStatus(mesh);
            bool removed = false;
            // The marks refer to the original vertex numbers, so all deletions must be flagged
            // before garbage_collection renumbers the vertices.
            for (std::uint64_t i = 0; i < n; ++i)
                if (isMarked(f, i)) {
                    // Exactly the points within reach go: neighbours left without a face stay.
                    mesh.delete_vertex(qelta::types::triMeshKernel::VertexHandle(static_cast<int>(i)), false);
                    removed = true;
                }
            if (removed)
                mesh.garbage_collection();
            releaseStatus(mesh);
            target.updateFaceIndices();
        } else {
            // As with meshes, points are first flagged by their original index and compacted in
            // one go afterwards.
            for (std::uint64_t i = 0; i < n; ++i)
                if (isMarked(f, i))
                    target.cloud().markDeleted(static_cast<std::size_t>(i));
            target.cloud().compactDeleted();
        }
    }
    return resultSuccess;
}

} // namespace qelta::algorithms
