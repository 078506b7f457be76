#include "algorithms/registration/icp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <stdexcept>

#include <flann/flann.hpp>

#include "algorithms/registration/registrationMath.h"
#include "algorithms/registration/rigidTransform.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::uint64_t kLeastCorrespondences = 12;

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

// Nearest point of `data` within the radius for every query row.
void searchNearest(const icp_data& data, std::vector<point3f>& queries, std::vector<std::size_t>& neighbours,
                   std::vector<float>& distances, float radius, const flann::SearchParams& params)
{
    std::fill(neighbours.begin(), neighbours.end(), kNone);
    if (queries.empty())
        return;
    flann::Matrix<float> q(queries.front().data(), queries.size(), 3);
    flann::Matrix<std::size_t> idx(neighbours.data(), neighbours.size(), 1);
    flann::Matrix<float> dist(distances.data(), distances.size(), 1);
    data.index->radiusSearch(q, idx, dist, radius, params);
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
        flann::Matrix<float> rows(const_cast<float*>(points), data->count, 3);
        data->index = std::make_shared<icpKdTree>(rows, flann::KDTreeSingleIndexParams(10, true));
        data->index->buildIndex();
    }
    return data;
}

icpDataPtr icp::makeMeshData(const qelta::types::triMesh& mesh, bool buildIndexAndMask) const
{
    const std::uint64_t n = mesh.getPointCount();
    skipMask mask;
    const bool hasFaces = mesh.kernel().n_faces() > 0;
    if (buildIndexAndMask && settings_ && settings_->use_skip_mask && hasFaces) {
        mask = skipMask(n);
        if (mesh.getDataType() == qelta::types::triMesh::mesh) {
            const auto& k = mesh.kernel();
            for (std::uint64_t v = 0; v < n; ++v) {
                const auto vh = qelta::types::triMeshKernel::VertexHandle(static_cast<int>(v));
                const auto h = k.halfedge_handle(vh);
                if (!h.is_valid() || !k.face_handle(h).is_valid())
                    mask.set(v);
            }
        }
    }
    return makeData(mesh.getPoints(), mesh.getNormals(), n, mask, buildIndexAndMask);
}

bool icp::fail(icp_statistics& out, std::uint64_t count)
{
    out.error = -1.0f;
    out.transform = qelta::types::identity4d();
    out.correspondence_count = count;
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
    if (!readyForRun(source.get(), !s.one_way) || !readyForRun(target.get(), true))
        return fail(out, 0);

    st.source_samples = drawSamples(source->count, s.sample_fraction, registrationSeed({s.seed, 0}));
    st.target_samples = drawSamples(target->count, s.sample_fraction, registrationSeed({s.seed, 1}));
    st.source_sample_points.resize(st.source_samples.size());
    st.target_sample_points.resize(st.target_samples.size());
    st.correspondences.reserve(st.source_samples.size() + (s.one_way ? 0 : st.target_samples.size()));
    st.source_neighbours.resize(st.source_samples.size());
    st.source_distances.resize(st.source_samples.size());
    if (!s.one_way) {
        st.target_neighbours.resize(st.target_samples.size());
        st.target_distances.resize(st.target_samples.size());
    }

    Mat4 T = start, bestT = start;
    float previous = FLT_MAX;
    for (;;) {
        const Mat4 inverse = toMat4(st.inverse);
        for (std::size_t i = 0; i < st.source_samples.size(); ++i)
            st.source_sample_points[i] = applyPoint(T, pointAt(source->points, st.source_samples[i]));
        for (std::size_t k = 0; k < st.target_samples.size(); ++k)
            st.target_sample_points[k] = applyPoint(inverse, pointAt(target->points, st.target_samples[k]));
        for (std::size_t m = 0; m < features.size(); ++m)
            st.features[m].source = applyPoint(T, features[m].source);

        findCorrespondences(*source, *target);
        if (st.correspondences.empty())
            return fail(out, 0);
        trimCorrespondences(s.trim_fraction);
        if (st.correspondences.size() < kLeastCorrespondences)
            return fail(out, st.correspondences.size());

        matrix4d step = qelta::types::identity4d();
        const float error = estimatePointToPlaneTransform(st.correspondences, step, st.features, s.feature_weight);
        const Mat4 S = toMat4(step);
        T = S * T;
        setTransform(st, T);
        best_.history.push_back({error, 0.0f, st.transform, st.correspondences.size()});
        if (error < best_.error) {
            best_.error = error;
            bestT = T;
            best_.correspondence_count = st.correspondences.size();
        }
        ++best_.iterations;

        if (!(error - previous < s.max_error_growth) || best_.iterations >= s.max_iterations)
            break;
        const bool settled = error <= s.error_threshold || std::abs(previous - error) <= s.min_change;
        if (settled && stepMotion(S, st.correspondences) <= s.min_change) {
            best_.converged = true;
            break;
        }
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
    st.correspondences.clear();

    searchNearest(target, st.source_sample_points, st.source_neighbours, st.source_distances, s.search_radius,
                  s.search_params);
    for (std::size_t i = 0; i < st.source_samples.size(); ++i) {
        const std::size_t j = st.source_neighbours[i];
        if (j == kNone || maskRefuses(s, target, j))
            continue;
        const point3f n = rotate(st.rotation, pointAt(source.normals, st.source_samples[i]));
        const point3f& targetNormal = pointAt(target.normals, j);
        if (s.normal_test && !((n | targetNormal) > s.min_normal_dot))
            continue;
        icp_correspondence c(st.source_sample_points[i], pointAt(target.points, j), st.source_distances[i]);
        c.source_normal = n;
        c.target_normal = targetNormal;
        c.from_search = true;
        st.correspondences.push_back(c);
    }
    if (s.one_way)
        return;

    searchNearest(source, st.target_sample_points, st.target_neighbours, st.target_distances, s.search_radius,
                  s.search_params);
    const Mat4 T = toMat4(st.transform);
    for (std::size_t k = 0; k < st.target_samples.size(); ++k) {
        const std::size_t j = st.target_neighbours[k];
        if (j == kNone || maskRefuses(s, source, j))
            continue;
        const point3f n = rotate(st.rotation, pointAt(source.normals, j));
        const point3f& targetNormal = pointAt(target.normals, st.target_samples[k]);
        if (s.normal_test && !((n | targetNormal) > s.min_normal_dot))
            continue;
        icp_correspondence c(applyPoint(T, pointAt(source.points, j)), pointAt(target.points, st.target_samples[k]),
                             st.target_distances[k]);
        c.source_normal = n;
        c.target_normal = targetNormal;
        c.from_search = true;
        st.correspondences.push_back(c);
    }
}

void icp::trimCorrespondences(float share)
{
    auto& list = state_->correspondences;
    const double kept = static_cast<double>(list.size()) * (1.0 - static_cast<double>(share));
    const std::size_t keep = kept > 0.0 ? static_cast<std::size_t>(static_cast<std::int32_t>(kept)) : 0;
    if (keep >= list.size())
        return;
    std::nth_element(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keep), list.end(),
                     [](const icp_correspondence& a, const icp_correspondence& b) {
                         return a.squared_distance < b.squared_distance;
                     });
    list.resize(keep);
}

} // namespace qelta::algorithms
