/*
 * Pairs the binary descriptors of two keypoint sets and keeps the pairs that one rigid motion
 * explains. match() collects candidates by Hamming distance and passes them to
 * estimateMatchConsensus, which drives a MatchConsensus: draw three query keypoints, reject
 * distorted samples, fit a motion, measure its outlier share, and refit the best one on its
 * inliers. The free functions at the end fit, score and filter match lists and keep no state
 * between calls.
 */
#include "scanner/matching/TextureMatcher.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Core>
#include <opencv2/features2d.hpp>

#include "algorithms/registration/rigidTransform.h"
#include "scanner/keypoints/TextureKeypoints.h"

namespace scanner {

namespace {

using Mat4f = Eigen::Matrix4f;

// Column-by-column storage, as the match records keep their transforms.
Eigen::Matrix4d fromColumns(const std::array<double, 16>& t)
{
    return Eigen::Map<const Eigen::Matrix4d>(t.data());
}

std::array<double, 16> toColumns(const Eigen::Matrix4d& m)
{
    std::array<double, 16> t;
    Eigen::Map<Eigen::Matrix4d>(t.data()) = m;
    return t;
}

CloudPoint apply(const Mat4f& T, const CloudPoint& p)
{
    const Eigen::Vector4f r = T * Eigen::Vector4f(p[0], p[1], p[2], 1.f);
    return {r.x(), r.y(), r.z()};
}

// The state of one robust search (see estimateMatchConsensus).
class MatchConsensus {
public:
    // The ratio 3 / size makes each draw pick three indices. The ratio reads candidates_, which
    // must therefore stay declared before sampler_. Only references are kept, so the problem and
    // its candidate lists must outlive this object.
    MatchConsensus(const MatchProblem& problem, float inlierDistance, std::uint32_t seed)
        : problem_(problem), candidates_(*problem.candidates), inlierDistance_(inlierDistance),
          sampler_(seed, 3.0f / static_cast<float>(candidates_.size()))
    {
    }

    std::size_t queryCount() const { return candidates_.size(); }

    void drawSample(std::vector<std::size_t>& sample) { sampler_.sample(candidates_.size(), sample); }

    bool isSampleConsistent(const std::vector<std::size_t>& s) const
    {
        if (s.size() != 3 || (s[0] == s[1] && s[1] == s[2]))
            return false;
        for (auto i : s)
            if (candidates_[i].empty())
                return false;
        // Pairwise distances among the query keypoints must match those among their nearest candidates.
        const std::pair<std::size_t, std::size_t> edges[3] = {{s[0], s[1]}, {s[1], s[2]}, {s[2], s[0]}};
        // A rigid motion preserves lengths, so this cheap test spares the fit and the count over
        // all keypoints. With a tolerance of 3, edges of 50 and 54 differ by 4 and fail.
        for (const auto& e : edges) {
            const float dA = (query(e.first) - query(e.second)).norm();
            const float dB = (train(nearest(e.first)) - train(nearest(e.second))).norm();
            if (std::abs(dA - dB) > inlierDistance_)
                return false;
        }
        return true;
    }

    ConsensusModel fitSample(const std::vector<std::size_t>& s) const
    {
        KeypointMatches records;
        // The normals can be zero because the fit uses points only. Its error is measured along
        // the target normals and says nothing here, so just the transform is kept.
        for (auto i : s)
            appendMatch(records, query(i), CloudPoint(0.f, 0.f, 0.f), train(nearest(i)), CloudPoint(0.f, 0.f, 0.f));
        ConsensusModel model;
        model.transform = estimateMatchTransform(records).transform;
        return model;
    }

    // A query keypoint counts once however many of its candidates fit, and one without candidates
    // is an outlier: 40 explained out of 100 give 0.6.
    float outlierShare(const ConsensusModel& model) const
    {
        const Mat4f T = fromColumns(model.transform).cast<float>();
        std::size_t inliers = 0;
        for (std::size_t i = 0; i < candidates_.size(); ++i)
            if (firstInlierCandidate(T, i) >= 0)
                ++inliers;
        return 1.0f - static_cast<float>(inliers) / static_cast<float>(candidates_.size());
    }

    // Takes at most one candidate per query keypoint, though two queries may share a train index.
    // matches and pairs grow together, so equal positions belong together. The inliers are not
    // selected again under the final transform.
    ConsensusModel refineMatches(const ConsensusModel& model) const
    {
        const Mat4f T = fromColumns(model.transform).cast<float>();
        ConsensusModel refined;
        for (std::size_t i = 0; i < candidates_.size(); ++i) {
            const auto j = firstInlierCandidate(T, i);
            if (j < 0)
                continue;
            appendMatch(refined.matches, query(i), CloudPoint(0.f, 0.f, 0.f), train(static_cast<std::size_t>(j)),
                        CloudPoint(0.f, 0.f, 0.f));
            refined.pairs.emplace_back(i, static_cast<std::uint64_t>(j));
        }
        refined.transform = estimateMatchTransform(refined.matches).transform;
        return refined;
    }

private:
    const CloudPoint& query(std::size_t i) const { return problem_.query[static_cast<std::int64_t>(i)]; }
    const CloudPoint& train(std::size_t j) const { return problem_.train[static_cast<std::int64_t>(j)]; }
    std::size_t nearest(std::size_t i) const { return static_cast<std::size_t>(candidates_[i].front().trainIdx); }

    // The first candidate of query i (in list order) that T brings within the inlier distance.
    std::int64_t firstInlierCandidate(const Mat4f& T, std::size_t i) const
    {
        const CloudPoint moved = apply(T, query(i));
        for (const auto& c : candidates_[i]) {
            if (c.trainIdx < 0 || c.trainIdx >= problem_.train.count)
                continue;
            if ((moved - train(static_cast<std::size_t>(c.trainIdx))).norm() < inlierDistance_)
                return c.trainIdx;
        }
        return -1;
    }

    const MatchProblem& problem_;
    const std::vector<std::vector<cv::DMatch>>& candidates_;
    float inlierDistance_;
    ConsensusSampler sampler_;
};

// Truncates the share to whole percent and clamps it to the table: 0.905 reads entry 90, a share
// of 1 reads entry 99.
std::int64_t budgetAt(const RansacIterationTable& table, float share)
{
    const auto index = static_cast<std::int32_t>(share * 100.0f);
    return table[static_cast<std::size_t>(std::clamp(index, 0, 99))];
}

} // namespace

void appendMatch(KeypointMatches& matches, const CloudPoint& sourcePoint, const CloudPoint& sourceNormal,
                 const CloudPoint& targetPoint, const CloudPoint& targetNormal)
{
    matches.push_back({sourcePoint, sourceNormal, targetPoint, targetNormal, -1.0f});
}

std::shared_ptr<TextureMatcherSettings> makeTextureMatcherSettings()
{
    return std::make_shared<TextureMatcherSettings>();
}

// Null settings become the defaults. The object is shared, so a change made through another
// pointer takes effect in the next match().
TextureMatcher::TextureMatcher(std::shared_ptr<TextureMatcherSettings> settings, SeedSource seeds)
    : settings_(settings ? std::move(settings) : makeTextureMatcherSettings()),
      seeds_(requireSeeds(std::move(seeds), "the texture matcher"))
{
}

KeypointMatches TextureMatcher::match(const Keypoints& a, const Keypoints& b) const
{
    const auto* A = dynamic_cast<const TextureKeypoints*>(&a);
    const auto* B = dynamic_cast<const TextureKeypoints*>(&b);
    if (!A || !B)
        return {};
    const CloudPoints pointsA = A->getPoints(), pointsB = B->getPoints();
    const std::int64_t least = settings_->minKeypoints;
    // The query side needs three points whatever minKeypoints says, because a sample consists of
    // three query keypoints.
    if (pointsA.count < least || pointsB.count < least || pointsA.count < 3)
        return {};
    const cv::Mat& descA = *A->descriptors();
    const cv::Mat& descB = *B->descriptors();
    // Descriptor row k belongs to point k; anything else is not a keypoint set to match.
    if (descA.rows != pointsA.count || descB.rows != pointsB.count || descA.type() != CV_8UC1 ||
        descB.type() != CV_8UC1 || descA.cols != descB.cols)
        return {};

    std::vector<std::vector<cv::DMatch>> candidates;
    // Cross-checking is off because OpenCV supports it only for a single neighbour. With
    // compactResult false each query row keeps its own list, even an empty one, so the list index
    // remains the query index.
    cv::BFMatcher(cv::NORM_HAMMING, false).knnMatch(descA, descB, candidates, std::max(1, settings_->minKeypoints),
                                                    cv::noArray(), false);
    candidates.resize(static_cast<std::size_t>(pointsA.count));
    RansacIterationTable table;
    makeRansacIterationTable(table, 3, 0.997300204);
    ConsensusModel model;
    const MatchProblem problem{pointsA, pointsB, &candidates};
    if (!estimateMatchConsensus(table, problem, settings_->maxOutlierShare, settings_->inlierDistance, model,
                                seeds_()))
        return {};
    return model.matches;
}

bool estimateMatchConsensus(const RansacIterationTable& table, const MatchProblem& problem, float outlierLimit,
                            float inlierDistance, ConsensusModel& model, std::uint32_t seed)
{
    // Must come before MatchConsensus is built, since its constructor dereferences the pointer.
    if (!problem.candidates || problem.candidates->size() < 3)
        return false;
    MatchConsensus consensus(problem, inlierDistance, seed);
    std::int64_t budget = budgetAt(table, std::min(outlierLimit, 0.99f));
    float bestShare = 0.99f;
    bool found = false;
    std::vector<std::size_t> sample;
    // A rejected sample uses up an iteration too, so the search ends even if no sample is
    // consistent.
    for (std::int64_t iteration = 0; iteration < budget; ++iteration) {
        consensus.drawSample(sample);
        if (!consensus.isSampleConsistent(sample))
            continue;
        ConsensusModel hypothesis = consensus.fitSample(sample);
        const float share = consensus.outlierShare(hypothesis);
        // With the table from match(), a limit of 0.9 starts at 5912 iterations and a share of 0.5
        // cuts that to 45; if 45 have already run, the search stops.
        if (share < bestShare) {
            bestShare = share;
            model = std::move(hypothesis);
            found = true;
            // The budget only shrinks.
            budget = std::min(budget, budgetAt(table, std::min(share, outlierLimit)));
        }
    }
    // A share equal to the limit is accepted. On a false return the model may already hold a
    // rejected hypothesis, so it is meaningful only after true.
    if (!found || bestShare > outlierLimit)
        return false;
    model = consensus.refineMatches(model);
    return true;
}

MatchFit estimateMatchTransform(const KeypointMatches& matches)
{
    MatchFit fit;
    if (matches.size() < 3)
        return fit;
    CloudPoint p(0.f, 0.f, 0.f), q(0.f, 0.f, 0.f);
    for (const auto& m : matches) {
        p += m.sourcePoint;
        q += m.targetPoint;
    }
    p /= static_cast<float>(matches.size());
    q /= static_cast<float>(matches.size());
    Eigen::Matrix3f S = Eigen::Matrix3f::Zero();
    for (const auto& m : matches) {
        const CloudPoint a = m.sourcePoint - p, b = m.targetPoint - q;
        // Source runs along the rows and target along the columns; exchanging them would transpose
        // S and yield the inverse rotation.
        S += Eigen::Vector3f(a[0], a[1], a[2]) * Eigen::Vector3f(b[0], b[1], b[2]).transpose();
    }
    const Eigen::Matrix3d R = qelta::algorithms::hornRotation(S);
    const Eigen::Vector3d Rp = R * Eigen::Vector3d(p[0], p[1], p[2]);
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
    T.topLeftCorner<3, 3>() = R;
    // The translation carries the rotated source centroid onto the target centroid: without
    // rotation, centroids (1, 0, 0) and (4, 0, 0) give (3, 0, 0).
    for (int i = 0; i < 3; ++i)
        T(i, 3) = static_cast<float>(q[i] - static_cast<float>(Rp[i]));
    fit.transform = toColumns(T);
    fit.error = matchRmsError(matches, fit.transform);
    fit.status = 0;
    return fit;
}

float matchRmsError(const KeypointMatches& matches, const std::array<double, 16>& transform)
{
    if (matches.empty())
        return 0.0f;
    const Mat4f T = fromColumns(transform).cast<float>();
    double sum = 0.0;
    for (const auto& m : matches) {
        // The operator | is the dot product, so sliding within the target plane costs nothing.
        // Residuals of 3 and 4 give sqrt(25 / 2), about 3.54.
        const float r = (apply(T, m.sourcePoint) - m.targetPoint) | m.targetNormal;
        sum += static_cast<double>(r * r);
    }
    return std::sqrt(static_cast<float>(sum) / static_cast<float>(matches.size()));
}

CloudPoint matchCentroid(const KeypointMatches& matches)
{
    CloudPoint c(0.f, 0.f, 0.f);
    for (const auto& m : matches)
        c += m.sourcePoint;
    return matches.empty() ? c : c / static_cast<float>(matches.size());
}

void dropIfFewerMatches(KeypointMatches& matches, std::size_t n)
{
    if (matches.size() < n)
        matches.clear();
}

void keepNormalAgreement(KeypointMatches& matches, float x)
{
    if (x == 1.0f)
        return;
    // The negated comparison also drops NaN products. Matches with zero normals, such as those
    // from the search above, give 0 and are removed for a positive x below 1.
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [x](const KeypointMatch& m) { return !((m.sourceNormal | m.targetNormal) >= x); }),
                  matches.end());
}

void trimWorstMatches(KeypointMatches& matches, float a)
{
    if (a == 0.0f)
        return;
    // Ten matches with a = 0.25 give 7.5 and keep 7.
    const auto keep = static_cast<std::size_t>(static_cast<double>(matches.size()) * (1.0 - static_cast<double>(a)));
    // This reorders the caller's list. Equal scores keep their order, so if all are still -1 from
    // appendMatch, the earliest matches survive.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const KeypointMatch& l, const KeypointMatch& r) { return l.score < r.score; });
    // Without the minimum a negative a would make the list grow with default matches.
    matches.resize(std::min(keep, matches.size()));
}

MatchFit estimateMatchPointToPlane(const KeypointMatches& matches,
                                   const std::vector<std::pair<CloudPoint, CloudPoint>>& pointPairs, int passes)
{
    MatchFit fit;
    // The point pairs neither count towards these three matches nor enter fit.error.
    if (matches.size() < 3)
        return fit;
    using qelta::algorithms::icp_correspondence;
    Eigen::Matrix<double, 4, 4, Eigen::RowMajor> M = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>::Identity();
    for (int pass = 0; pass < passes; ++pass) {
        const Eigen::Matrix4f Mf = M.cast<float>();
        qelta::algorithms::icpCorrespondences planes, points;
        for (const auto& m : matches) {
            icp_correspondence c(apply(Mf, m.sourcePoint), m.targetPoint, 0.0f);
            c.target_normal = m.targetNormal;
            planes.push_back(c);
        }
        for (const auto& p : pointPairs)
            points.emplace_back(apply(Mf, p.first), p.second, 0.0f);
        qelta::types::matrix4d step = qelta::types::identity4d();
        qelta::algorithms::estimatePointToPlaneTransform(planes, step, points, 1.0f);
        // The step was estimated on points already moved by M, so it is applied after M, on the
        // left. Its 16 values are read row by row, unlike the stored transforms.
        M = Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(step.data()) * M;
    }
    fit.transform = toColumns(Eigen::Matrix4d(M));
    fit.error = matchRmsError(matches, fit.transform);
    fit.status = 0;
    return fit;
}

int descriptorDistance(const cv::Mat& a, const cv::Mat& b)
{
    const std::size_t n = std::min(a.total() * a.elemSize(), b.total() * b.elemSize());
    int bits = 0;
    // Bytes are read straight from data, so both rows must lie contiguously in memory; extra bytes
    // of the longer one are ignored. Bytes 12 and 10 differ in 2 bits, as 12 ^ 10 = 6.
    for (std::size_t i = 0; i < n; ++i)
        bits += __builtin_popcount(static_cast<unsigned>(a.data[i] ^ b.data[i]));
    return bits;
}

} // namespace scanner
