// Matching of the texture keypoints of two frames: descriptors are paired by Hamming distance
// (the ten nearest candidates of every keypoint of the first frame) and a RANSAC search for a
// rigid motion between the keypoints' 3-D positions keeps a geometrically consistent set. Also the
// rigid fit of a match list and a few match-list operations. Seeds of the search come from the
// `SeedSource` the caller gives, derived from what is matched, so that repeated matching of the
// same frames selects the same samples. Nothing here throws but the matcher's constructor
// without a seed source.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "scanner/clouds/Cloud.h"
#include "scanner/matching/RansacSampling.h"

namespace scanner {

class Keypoints;

struct KeypointMatch {
    CloudPoint sourcePoint{0.f, 0.f, 0.f}; // keypoint of the first (query) frame
    CloudPoint sourceNormal{0.f, 0.f, 0.f};
    CloudPoint targetPoint{0.f, 0.f, 0.f}; // matched keypoint of the second (train) frame
    CloudPoint targetNormal{0.f, 0.f, 0.f};
    float score = -1.0f;
};

using KeypointMatches = std::vector<KeypointMatch>;

// Appends a match with score -1.
void appendMatch(KeypointMatches& matches, const CloudPoint& sourcePoint, const CloudPoint& sourceNormal,
                 const CloudPoint& targetPoint, const CloudPoint& targetNormal);

// A rigid fit of matches; `transform` is stored column by column and maps source points onto
// target points.
struct MatchFit {
    std::array<double, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float error = 3.4028235e38f; // root-mean-square point-to-plane error
    std::int32_t status = 1;     // 0 fitted, 1 fewer than 3 matches
};

struct TextureMatcherSettings {
    TextureMatcherSettings() = default;
    TextureMatcherSettings(std::int32_t minKeypoints, float maxOutlierShare, float inlierDistance)
        : minKeypoints(minKeypoints), maxOutlierShare(maxOutlierShare), inlierDistance(inlierDistance)
    {
    }

    std::int32_t minKeypoints = 10; // least keypoints on each side; also the candidates per keypoint
    float maxOutlierShare = 0.9f;  // largest share of keypoints without an inlier candidate
    float inlierDistance = 3.0f;   // 3-D distance of a transformed keypoint to its candidate
};

std::shared_ptr<TextureMatcherSettings> makeTextureMatcherSettings();

class Matcher {
public:
    virtual ~Matcher() = default;
    virtual KeypointMatches match(const Keypoints& a, const Keypoints& b) const = 0;
};

class TextureMatcher : public Matcher {
public:
    // `seeds` seeds each search (std::invalid_argument when empty).
    TextureMatcher(std::shared_ptr<TextureMatcherSettings> settings, SeedSource seeds);

    // A is the query side, B the train side. Empty when either side has fewer than `minKeypoints`
    // texture keypoints (or no descriptors for them) or no consistent set is found.
    KeypointMatches match(const Keypoints& a, const Keypoints& b) const override;

private:
    std::shared_ptr<TextureMatcherSettings> settings_;
    SeedSource seeds_;
};

// Horn's fit of the matches (every match counts alike).
MatchFit estimateMatchTransform(const KeypointMatches& matches);

// --- The robust search ------------------------------------------------------------------------

// One hypothesis: the matches and (query, train) index pairs it explains, and its transform
// (column by column). Hypotheses from a 3-sample carry empty lists.
struct ConsensusModel {
    KeypointMatches matches;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::array<double, 16> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// The keypoint positions of both sides and, per query keypoint, its nearest train descriptors in
// ascending Hamming distance.
struct MatchProblem {
    CloudPoints query;
    CloudPoints train;
    const std::vector<std::vector<cv::DMatch>>* candidates = nullptr;
};

// RANSAC over 3-samples of query keypoints (with their nearest candidates), the budget from
// `table` at the best outlier share so far. True when the best hypothesis leaves at most
// `outlierLimit` of the query keypoints without an inlier candidate; `model` is then refined.
bool estimateMatchConsensus(const RansacIterationTable& table, const MatchProblem& problem, float outlierLimit,
                            float inlierDistance, ConsensusModel& model, std::uint32_t seed);

// --- Match-list operations --------------------------------------------------------------------

// sqrt(sum ((T . source - target) . targetNormal)^2 / count), T column by column; 0 for no matches.
float matchRmsError(const KeypointMatches& matches, const std::array<double, 16>& transform);
CloudPoint matchCentroid(const KeypointMatches& matches);
void dropIfFewerMatches(KeypointMatches& matches, std::size_t n);
// With x other than 1, keeps the matches whose sourceNormal . targetNormal is at least x.
void keepNormalAgreement(KeypointMatches& matches, float x);
// With a other than 0, keeps the share (1 - a), truncated, with the smallest score.
void trimWorstMatches(KeypointMatches& matches, float a);
// The point-to-plane fit of the matches (source, target, target normal), repeated `passes` times,
// with optional point pairs as point-to-point terms.
MatchFit estimateMatchPointToPlane(const KeypointMatches& matches,
                                   const std::vector<std::pair<CloudPoint, CloudPoint>>& pointPairs, int passes);
// Differing bits of two descriptor rows of equal length.
int descriptorDistance(const cv::Mat& a, const cv::Mat& b);

} // namespace scanner
