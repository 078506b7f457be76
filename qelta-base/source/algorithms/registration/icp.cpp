#include "algorithms/registration/icp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <stdexcept>

#include <oneapi/tbb/task_arena.h>

#include "algorithms/parallelFor.h"
#include "algorithms/pointTree.h"
#include "algorithms/registration/registrationMath.h"
#include "algorithms/registration/rigidTransform.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint64_t kLeastCorrespondences = 12;
// Samples per block of the parallel loops: fixed, so that the order in which correspondences
// join the list never depends on the threads.
constexpr std::size_t kBlock = 2048;

// Each run draws from its own generator, seeded by the caller's seed and the side it samples, so
// the samples depend on what is registered and never on the thread or on earlier runs.
std::vector<std::uint64_t> drawSamples(std::uint64_t count, float fraction, std::uint64_t seed)
{
    const auto n = static_cast<std::uint64_t>(static_cast<float>(count) * fraction);
    std::vector<std::uint64_t> samples(n);
    std::mt19937_64 generator(seed);
    for (std::uint64_t i = 0; i < n; ++i)
        samples[i] = fraction < 1.0f ? generator() % count : i;
    return samples;
}

// The squared distance as the kd-tree sums it.
float squaredDistance(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

// The nearest point of `data` closer than the radius (squared) for each query; kNone when none is.
// On entry `neighbours` holds each query's neighbour of the previous iteration (kNone: none). The
// distance to it bounds the search, a little above, so that the tree is cut down to the few cells
// that can hold something nearer, and the search still finds what the whole radius would give.
// The queries are taken in `order`; each one's answer is its own, whatever the order.
void searchNearest(const icp_data& data, const point3f* queries, const std::uint32_t* order, std::size_t count,
                   std::size_t* neighbours, float* distances, float radius)
{
    for (std::size_t o = 0; o < count; ++o) {
        const std::size_t i = order[o];
        float bound = radius;
        if (neighbours[i] != kNone) {
            const float d = squaredDistance(queries[i].data(), data.points + 3 * neighbours[i]);
            if (d < radius)
                bound = std::min(radius, d + d * 1e-4f + 1e-20f);
        }
        neighbours[i] = data.index->nearest(queries[i].data(), bound, distances[i]);
    }
}

// The samples in the order of their own cloud's kd-tree (in sample order when the cloud has none):
// consecutive queries then start near each other, and the searches find their cells in the cache.
std::vector<std::uint32_t> searchOrder(const icp_data& cloud, const std::vector<std::uint64_t>& samples)
{
    std::vector<std::uint32_t> order(samples.size());
    if (!cloud.index) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            order[i] = static_cast<std::uint32_t>(i);
        return order;
    }
    std::vector<std::uint64_t> keys(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        keys[i] = static_cast<std::uint64_t>(cloud.index->position(samples[i])) << 32 | i;
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 0; i < samples.size(); ++i)
        order[i] = static_cast<std::uint32_t>(keys[i]);
    return order;
}

bool maskRefuses(const icp_settings& settings, const icp_data& searched, std::size_t j)
{
    // Data prepared without a mask refuse nothing: whether a mask applies is the data's own
    // property, so preparing one pair's data never changes the settings other pairs share.
    return settings.use_skip_mask && !searched.skip_mask.empty() && searched.skip_mask.test(j);
}

void setTransform(icp_state& state, const Mat4& T)
{
    state.transform = fromMat4(T);
    state.inverse = fromMat4(T.inverse());
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            state.rotation[3 * r + c] = T(r, c);
}

point3f rotate(const double R[9], const point3f& v)
{
    return {static_cast<float>(R[0] * v[0] + R[1] * v[1] + R[2] * v[2]),
            static_cast<float>(R[3] * v[0] + R[4] * v[1] + R[5] * v[2]),
            static_cast<float>(R[6] * v[0] + R[7] * v[1] + R[8] * v[2])};
}

// Root mean square of how far the step moved the correspondences' source points.
double stepMotion(const Mat4& S, const icpCorrespondences& correspondences)
{
    if (correspondences.empty())
        return 0.0;
    double sum = 0.0;
    for (const auto& c : correspondences) {
        const Eigen::Vector3d p(c.source[0], c.source[1], c.source[2]);
        sum += (S.topLeftCorner<3, 3>() * p + S.topRightCorner<3, 1>() - p).squaredNorm();
    }
    return std::sqrt(sum / static_cast<double>(correspondences.size()));
}

// The estimator's blocks on the threads of the caller's arena; while it waits, the calling thread
// runs only these blocks.
void onStageThreads(std::size_t blocks, const std::function<void(std::size_t)>& body)
{
    parallelForIsolated(
        arenaThreads(), 0, static_cast<long long>(blocks), [&](int, long long b) { body(static_cast<std::size_t>(b)); },
        1);
}

bool readyForRun(const icp_data* d, bool needsIndex)
{
    return d && d->points && d->normals && d->count > 0 && (!needsIndex || d->index);
}

} // namespace

icp::icp(icpSettingsPtr settings) : settings_(std::move(settings)) {}

icp::~icp() = default;

icpDataPtr icp::makeData(const float* points, const float* normals, std::uint64_t count, const skipMask& mask,
                         bool buildIndex) const
{
    auto data = std::make_shared<icp_data>();
    data->points = points;
    data->normals = normals;
    data->count = points ? count : 0;
    data->skip_mask = mask;
    if (buildIndex && data->count > 0) {
        data->index = std::make_shared<pointTree>(points, data->count);
    }
    return data;
}

icpDataPtr icp::makeMeshData(const qelta::types::triMesh& mesh, bool buildIndexAndMask) const
{
    return makeData(mesh.getPoints(), mesh.getNormals(), mesh.getPointCount(),
                    buildIndexAndMask ? meshMask(mesh) : skipMask(), buildIndexAndMask);
}

skipMask icp::meshMask(const qelta::types::triMesh& mesh) const
{
    const std::uint64_t n = mesh.getPointCount();
    skipMask mask;
    const bool hasFaces = mesh.getFaceCount() > 0;
    if (settings_ && settings_->use_skip_mask && hasFaces) {
        mask = skipMask(n);
        if (mesh.getDataType() == qelta::types::triMesh::mesh)
            for (std::uint64_t v = 0; v < n; ++v)
                if (mesh.isBoundaryVertex(v))
                    mask.set(v);
    }
    return mask;
}

bool icp::fail(icp_statistics& out, std::uint64_t count)
{
    out.error = -1.0f;
    out.transform = qelta::types::identity4d();
    out.correspondence_count = count;
    out.border_count = 0;
    return false;
}

bool icp::run(const icpDataPtr& source, const matrix4d& initial, const icpDataPtr& target,
              const matrix4d& targetFrame, icp_statistics& out, const icpCorrespondences& features)
{
    if (!settings_)
        throw std::runtime_error("icp error: algorithm has not been initialized properly.");
    const icp_settings& s = *settings_;
    const Mat4 I = toMat4(initial), F = toMat4(targetFrame);
    const Mat4 start = F.inverse() * I;
    const std::size_t historyStart = best_.history.size();

    state_ = std::make_shared<icp_state>();
    icp_state& st = *state_;
    st.features = features;
    setTransform(st, start);
    for (auto& f : st.features)
        f.source = applyPoint(start, f.source);

    best_.error = FLT_MAX;
    best_.feature_residual = -1.0f;
    best_.transform = st.transform;
    best_.iterations = 0;
    best_.converged = false;
    best_.border_count = 0;
    if (!readyForRun(source.get(), !s.one_way) || !readyForRun(target.get(), true))
        return fail(out, 0);

    st.source_samples = drawSamples(source->count, s.sample_fraction, registrationSeed({s.seed, 0}));
    st.target_samples = drawSamples(target->count, s.sample_fraction, registrationSeed({s.seed, 1}));
    st.source_sample_points.resize(st.source_samples.size());
    st.target_sample_points.resize(st.target_samples.size());
    st.correspondences.reserve(st.source_samples.size() + (s.one_way ? 0 : st.target_samples.size()));
    st.source_order = searchOrder(*source, st.source_samples);
    st.target_order = s.one_way ? std::vector<std::uint32_t>() : searchOrder(*target, st.target_samples);
    st.source_neighbours.assign(st.source_samples.size(), kNone);
    st.source_distances.resize(st.source_samples.size());
    if (!s.one_way) {
        st.target_neighbours.assign(st.target_samples.size(), kNone);
        st.target_distances.resize(st.target_samples.size());
    }

    Mat4 T = start, bestT = start;
    float previous = FLT_MAX;
    for (;;) {
        for (std::size_t m = 0; m < features.size(); ++m)
            st.features[m].source = applyPoint(T, features[m].source);

        findCorrespondences(*source, *target);
        if (st.correspondences.empty())
            return fail(out, 0);
        trimCorrespondences(s.trim_fraction);
        if (st.correspondences.size() < kLeastCorrespondences)
            return fail(out, st.correspondences.size());

        matrix4d step = qelta::types::identity4d();
        const float error = estimatePointToPlaneTransform(st.correspondences, step, st.features, s.feature_weight,
                                                          onStageThreads);
        const Mat4 S = toMat4(step);
        T = S * T;
        setTransform(st, T);
        best_.history.push_back({error, 0.0f, st.transform, st.correspondences.size()});
        if (error < best_.error) {
            best_.error = error;
            bestT = T;
            best_.correspondence_count = st.correspondences.size();
            best_.border_count = borderPairs_;
        }
        ++best_.iterations;

        // The stop rule first: a run that settles on its last allowed iteration has converged.
        const bool settled = error <= s.error_threshold || std::abs(previous - error) <= s.min_change;
        if (settled && stepMotion(S, st.correspondences) <= s.min_change) {
            // The pose it settled at is the answer, even where an iterate on the way had a lower
            // error: a run that slides along the surface at nearly flat error passes such poses.
            best_.converged = true;
            best_.error = error;
            best_.correspondence_count = st.correspondences.size();
            best_.border_count = borderPairs_;
            bestT = T;
            break;
        }
        if (!(error - previous < s.max_error_growth) || best_.iterations >= s.max_iterations)
            break;
        previous = error;
    }

    if (!features.empty()) {
        double sum = 0.0;
        for (const auto& f : features)
            sum += (applyPoint(bestT, f.source) - f.target).norm();
        best_.feature_residual = static_cast<float>(sum / static_cast<double>(features.size()));
        best_.features = features;
    }
    const Mat4 Iinv = I.inverse();
    best_.transform = fromMat4(F * bestT * Iinv);
    for (std::size_t h = historyStart; h < best_.history.size(); ++h)
        best_.history[h].transform = fromMat4(F * toMat4(best_.history[h].transform) * Iinv);
    out = best_;
    return true;
}

bool icp::align(const qelta::types::triMesh& source, const matrix4d& initial, const qelta::types::triMesh& target,
                const matrix4d& targetFrame, icp_statistics& out, const icpCorrespondences& features)
{
    if (!settings_)
        throw std::runtime_error("icp error: algorithm has not been initialized properly.");
    // The source needs a kd-tree only for the reverse search.
    const auto sourceData = makeMeshData(source, !settings_->one_way);
    const auto targetData = makeMeshData(target, true);
    return run(sourceData, initial, targetData, targetFrame, out, features);
}

bool icp::alignFromIdentity(const qelta::types::triMesh& source, const qelta::types::triMesh& target,
                            icp_statistics& out, const icpCorrespondences& features)
{
    const matrix4d identity = qelta::types::identity4d();
    return align(source, identity, target, identity, out, features);
}

void icp::findCorrespondences(const icp_data& source, const icp_data& target)
{
    const icp_settings& s = *settings_;
    icp_state& st = *state_;
    const Mat4 T = toMat4(st.transform), inverse = toMat4(st.inverse);
    const std::size_t sources = st.source_samples.size(), targets = s.one_way ? 0 : st.target_samples.size();
    const std::size_t forward = (sources + kBlock - 1) / kBlock;
    const std::size_t blocks = forward + (targets + kBlock - 1) / kBlock;
    blocks_.resize(blocks);
    blockBorders_.assign(blocks, 0);
    const int threads = oneapi::tbb::this_task_arena::max_concurrency();

    // The searches first, each side's samples in the order of their own cloud's kd-tree: the
    // forward ones (source samples moved onto the target), then the reverse ones.
    parallelForIsolated(
        threads, 0, static_cast<long long>(blocks),
        [&](int, long long block) {
            const auto b = static_cast<std::size_t>(block);
            if (b < forward) {
                const std::size_t from = b * kBlock, to = std::min(sources, from + kBlock);
                for (std::size_t o = from; o < to; ++o) {
                    const std::size_t i = st.source_order[o];
                    st.source_sample_points[i] = applyPoint(T, pointAt(source.points, st.source_samples[i]));
                }
                searchNearest(target, st.source_sample_points.data(), &st.source_order[from], to - from,
                              st.source_neighbours.data(), st.source_distances.data(), s.search_radius);
            } else {
                const std::size_t from = (b - forward) * kBlock, to = std::min(targets, from + kBlock);
                for (std::size_t o = from; o < to; ++o) {
                    const std::size_t k = st.target_order[o];
                    st.target_sample_points[k] = applyPoint(inverse, pointAt(target.points, st.target_samples[k]));
                }
                searchNearest(source, st.target_sample_points.data(), &st.target_order[from], to - from,
                              st.target_neighbours.data(), st.target_distances.data(), s.search_radius);
            }
        },
        1);

    // Then the pairs, each side in sample order: every block keeps its pairs on its own.
    auto forwardBlock = [&](std::size_t from, std::size_t to, icpCorrespondences& pairs, std::uint64_t& borders) {
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t j = st.source_neighbours[i];
            if (j == kNone)
                continue;
            const point3f n = rotate(st.rotation, pointAt(source.normals, st.source_samples[i]));
            const point3f& targetNormal = pointAt(target.normals, j);
            if (s.normal_test && !((n | targetNormal) > s.min_normal_dot))
                continue;
            if (maskRefuses(s, target, j)) {
                ++borders;
                continue;
            }
            icp_correspondence c(st.source_sample_points[i], pointAt(target.points, j), st.source_distances[i]);
            c.source_normal = n;
            c.target_normal = targetNormal;
            c.from_search = true;
            pairs.push_back(c);
        }
    };
    auto reverseBlock = [&](std::size_t from, std::size_t to, icpCorrespondences& pairs, std::uint64_t& borders) {
        for (std::size_t k = from; k < to; ++k) {
            const std::size_t j = st.target_neighbours[k];
            if (j == kNone)
                continue;
            const point3f n = rotate(st.rotation, pointAt(source.normals, j));
            const point3f& targetNormal = pointAt(target.normals, st.target_samples[k]);
            if (s.normal_test && !((n | targetNormal) > s.min_normal_dot))
                continue;
            if (maskRefuses(s, source, j)) {
                ++borders;
                continue;
            }
            icp_correspondence c(applyPoint(T, pointAt(source.points, j)), pointAt(target.points, st.target_samples[k]),
                                 st.target_distances[k]);
            c.source_normal = n;
            c.target_normal = targetNormal;
            c.from_search = true;
            pairs.push_back(c);
        }
    };
    parallelForIsolated(
        threads, 0, static_cast<long long>(blocks),
        [&](int, long long block) {
            const auto b = static_cast<std::size_t>(block);
            auto& pairs = blocks_[b];
            pairs.clear();
            pairs.reserve(kBlock);
            blockBorders_[b] = 0;
            if (b < forward)
                forwardBlock(b * kBlock, std::min(sources, (b + 1) * kBlock), pairs, blockBorders_[b]);
            else
                reverseBlock((b - forward) * kBlock, std::min(targets, (b - forward + 1) * kBlock), pairs,
                             blockBorders_[b]);
        },
        1);
    borderPairs_ = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        borderPairs_ += blockBorders_[b];

    std::vector<std::size_t> offsets(blocks + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b)
        offsets[b + 1] = offsets[b] + blocks_[b].size();
    st.correspondences.resize(offsets[blocks]);
    parallelForIsolated(
        threads, 0, static_cast<long long>(blocks),
        [&](int, long long b) {
            const auto& pairs = blocks_[static_cast<std::size_t>(b)];
            std::copy(pairs.begin(), pairs.end(), st.correspondences.begin() + static_cast<std::ptrdiff_t>(offsets[static_cast<std::size_t>(b)]));
        },
        1);
}

void icp::trimCorrespondences(float share)
{
    auto& list = state_->correspondences;
    const double kept = static_cast<double>(list.size()) * (1.0 - static_cast<double>(share));
    const std::size_t keep = kept > 0.0 ? static_cast<std::size_t>(static_cast<std::int32_t>(kept)) : 0;
    if (keep >= list.size())
        return;
    if (keep == 0) {
        list.clear();
        return;
    }
    // The distance of the last pair kept, found among the distances alone; then the nearer pairs
    // and as many at that distance as fill the share stay, in list order.
    std::vector<float> distances(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        distances[i] = list[i].squared_distance;
    std::nth_element(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(keep - 1), distances.end());
    const float border = distances[keep - 1];
    std::size_t below = 0;
    for (std::size_t i = 0; i < keep - 1; ++i)
        below += distances[i] < border ? 1 : 0;
    std::size_t atBorder = keep - below;
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size() && out < keep; ++i) {
        const float d = list[i].squared_distance;
        if (d < border || (d == border && atBorder > 0)) {
            if (d == border)
                --atBorder;
            list[out++] = list[i];
        }
    }
    list.resize(keep);
}

void computeFrameNormals(const std::vector<std::shared_ptr<qelta::types::scan>>& scans, int threads)
{
    std::vector<qelta::types::triMesh*> meshes;
    for (const auto& scan : scans) {
        for (int i = 0; scan && i < scan->frameCount(); ++i)
            if (scan->frameAt(i))
                meshes.push_back(scan->frameAt(i).get());
    }
    std::sort(meshes.begin(), meshes.end());
    meshes.erase(std::unique(meshes.begin(), meshes.end()), meshes.end());
    parallelForWithExceptions(
        std::max(1, threads), 0, static_cast<long long>(meshes.size()),
        [&](int, long long i) { meshes[static_cast<std::size_t>(i)]->computeNormals(); }, 1);
}

} // namespace qelta::algorithms
