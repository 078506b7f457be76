/*
 * Checks the rigid-motion estimators against motions known beforehand: source points are moved by
 * a truth matrix through moved(), and the matrix fitted from the resulting pairs must come back
 * close to that truth. The same pair type feeds the closed-form fit, the point-to-plane step,
 * which also reads target normals and optional feature pairs, and the marker matching, which has
 * to find the pairs itself. Weights switch single pairs off. The random generators start from
 * fixed seeds, so the tests see the same data in each run.
 */
#include <gtest/gtest.h>

#include <random>

#include "algorithms/registration/rigidTransform.h"
#include "registrationTestMath.h"

using namespace qelta::algorithms;
using regtest::randomRigid;

namespace {

point3f moved(const Mat4& m, const point3f& p)
{
    return applyPoint(m, p);
}

} // namespace

TEST(RigidTransform, HornRecoversRandomMotionsAndNeverReflects)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-10.f, 10.f);
        // The angle bound grows from about 8.6 degrees at seed 1 to about 171.4 at seed 20, so
        // large turns are covered while the ambiguous half turn is never reached.
        const Mat4 truth = randomRigid(random, 180.0 * seed / 21.0, 10.0);
        icpCorrespondences pairs;
        const bool flat = seed % 4 == 0; // coplanar sources: a reflection would fit them too
        for (int i = 0; i < 4 + static_cast<int>(seed); ++i) {
            const point3f s(unit(random), unit(random), flat ? 2.f : unit(random));
            pairs.emplace_back(s, moved(truth, s), -1.f);
        }
        matrix4d fitted;
        ASSERT_TRUE(estimateRigidTransform(pairs, fitted));
        const Mat4 m = toMat4(fitted);
        // isApprox compares relative to the matrix norms, the second test entry by entry; either
        // may pass, since the points are floats and limit how exact the fit can be.
        EXPECT_TRUE(m.isApprox(truth, 1e-5) || (m - truth).cwiseAbs().maxCoeff() < 1e-5) << "seed " << seed << "\n" << m;
        // A rotation has determinant 1 and a reflection -1. The extra parentheses keep the comma
        // of the template arguments from splitting the macro's arguments.
        EXPECT_NEAR((m.topLeftCorner<3, 3>().determinant()), 1.0, 1e-9) << "seed " << seed;
    }
}

TEST(RigidTransform, HornNeedsThreeUsablePairs)
{
    const point3f t(1, 2, 3);
    icpCorrespondences pairs = {{{0, 0, 0}, {0, 0, 0}, 0}, {{1, 0, 0}, {1, 0, 0}, 0}, {{0, 1, 0}, {0, 1, 0}, 0},
                                {{0, 0, 1}, {0, 0, 1}, 0}};
    for (auto& p : pairs)
        p.target += t;
    pairs[2].weight = 0.5; // any weight but 0 counts fully
    matrix4d m;
    ASSERT_TRUE(estimateRigidTransform(pairs, m));
    EXPECT_TRUE(toMat4(m).isApprox(regtest::rigid(0, {0, 0, 1}, {1, 2, 3}), 1e-6));

    // Two weights of 0 leave pairs 0 and 2, one short of the three that a fit needs.
    pairs[1].weight = 0.0;
    pairs[3].weight = 0.0;
    // Spoils the old result, so the comparison with the identity shows that a failed fit resets
    // its output.
    m[0] = 7;
    EXPECT_FALSE(estimateRigidTransform(pairs, m));
    EXPECT_EQ(m, qelta::types::identity4d());
}

TEST(PointToPlane, OneStepRecoversASmallMotionOnExactData)
{
    // The centroid lies far from the origin, as frame points do: the step must turn about it.
    for (unsigned seed = 1; seed <= 5; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1.f, 1.f);
        const Mat4 truth = randomRigid(random, 1.0, 0.8);
        icpCorrespondences pairs;
        for (int i = 0; i < 200; ++i) {
            const point3f s(30 + 20 * unit(random), -20 + 20 * unit(random), 60 + 20 * unit(random));
            icp_correspondence c(s, moved(truth, s), 0.f);
            // Normals in many directions let the plane distances fix all six degrees of freedom; a
            // single shared normal would leave some open.
            c.target_normal = point3f(unit(random), unit(random), unit(random)).normalize();
            pairs.push_back(c);
        }
        // a pair that is plainly wrong but switched off
        icp_correspondence wrong({0, 0, 0}, {50, 50, 50}, 0.f);
        wrong.target_normal = point3f(1, 0, 0);
        wrong.weight = 0.0;
        // Placed among the good pairs rather than at the end, so good pairs after it must still be
        // used.
        pairs.insert(pairs.begin() + 3, wrong);

        matrix4d step = qelta::types::identity4d();
        const float error = estimatePointToPlaneTransform(pairs, step, {}, 1.0f);
        const Mat4 m = toMat4(step);
        // The source of the switched-off pair is the origin, which the step carries to its own
        // translation. Along the normal (1, 0, 0) its residual is m(0, 3) - 50, the other 200
        // residuals are near 0, and the root mean square over 201 pairs is about 50 / 14.18 =
        // 3.53.
        EXPECT_LT((m - truth).cwiseAbs().maxCoeff(), 1e-5) << "seed " << seed << "\n" << m << "\n" << truth;
        EXPECT_NEAR((m.topLeftCorner<3, 3>().determinant()), 1.0, 1e-9);
        // the switched-off pair still counts in the mean: only its residual is left
        EXPECT_NEAR(error, std::abs(m(0, 3) - 50.0) / std::sqrt(201.0), 1e-4) << "seed " << seed;
    }
}

TEST(PointToPlane, FeaturePairsAloneFixTheMotion)
{
    // Surface pairs that only see the z direction leave x, y and the turn about z open; three
    // feature pairs pin them down.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> unit(-1.f, 1.f);
    const Mat4 truth = regtest::rigid(0.5, {0.2, -0.3, 1.0}, {0.3, -0.2, 0.1});
    icpCorrespondences surface, features;
    for (int i = 0; i < 50; ++i) {
        const point3f s(10 * unit(random), 10 * unit(random), 10 * unit(random));
        icp_correspondence c(s, moved(truth, s), 0.f);
        c.target_normal = point3f(0, 0, 1);
        surface.push_back(c);
    }
    for (const point3f s : {point3f(5, 0, 1), point3f(-4, 6, 2), point3f(0, -7, -3)})
        features.emplace_back(s, moved(truth, s), -1.f);
    matrix4d step;
    estimatePointToPlaneTransform(surface, step, features, 1.0f);
    EXPECT_LT((toMat4(step) - truth).cwiseAbs().maxCoeff(), 1e-5) << toMat4(step);

    // Nothing to move: error 0 and the identity; fewer than three pairs leave the step untouched.
    for (auto& c : surface)
        c.target = c.source;
    // Without the feature pairs x, y and the turn about z are open again, yet with all residuals
    // at 0 the step must be the identity and not some arbitrary motion.
    EXPECT_EQ(estimatePointToPlaneTransform(surface, step, {}, 1.0f), 0.0f);
    EXPECT_TRUE(toMat4(step).isApprox(Mat4::Identity(), 1e-12));
    // A value no fit would give here: it survives only if the call with two pairs writes nothing.
    step[3] = 42.0;
    surface.resize(2);
    EXPECT_EQ(estimatePointToPlaneTransform(surface, step, {}, 1.0f), 0.0f);
    EXPECT_EQ(step[3], 42.0);
}

TEST(MarkerMatching, SignatureKeepsTheLaterOfTwoEqualDistances)
{
    const auto sig = markerSignature({{0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 7}});
    ASSERT_EQ(sig.size(), 4u);
    ASSERT_EQ(sig[0].size(), 2u); // markers 1 and 2 lie at 5: only marker 2 stays
    // at() needs the exact float key; the squared distances 25 and 49 are whole, so 5 and 7 come
    // out exact.
    EXPECT_EQ(sig[0].at(5.0f), 2u);
    EXPECT_EQ(sig[0].at(7.0f), 3u);
    // From marker 1 the distances are 5, about 7.07 and about 8.60, all different, so none
    // replaces another.
    EXPECT_EQ(sig[1].size(), 3u);
}

TEST(MarkerMatching, FindsTheMarkersThatOneMotionExplains)
{
    std::mt19937 random(4);
    const Mat4 motion = randomRigid(random, 35.0, 40.0);
    const std::vector<point3f> layout = {{0, 0, 0}, {40, 3, 0}, {12, 55, 4}, {-30, 20, 10}, {25, -35, -6}, {70, 40, 2}};
    // The order of keep becomes the order of the target, so equal positions in the two lists do
    // not mean equal markers and the matcher must find the pairing itself.
    auto movedSet = [&](std::vector<std::size_t> keep) {
        std::vector<point3f> out;
        for (auto i : keep)
            out.push_back(moved(motion, layout[i]));
        return out;
    };

    struct Case {
        const char* name;
        std::vector<point3f> source, target;
        float limit;
        bool result;
        std::size_t pairs;
    };
    // The sides measure about 40.1, 56.4 and 59.2; being unequal, they allow just one assignment
    // of the corners.
    const std::vector<point3f> triangle(layout.begin(), layout.begin() + 3);
    const std::vector<point3f> most = {layout[0], layout[1], layout[2], layout[3], layout[4]};
    const std::vector<point3f> twoOnly(layout.begin(), layout.begin() + 2);
    // the target lacks marker 4 and holds one that the source never saw
    auto partial = movedSet({5, 3, 0, 2, 1});
    partial.push_back({300, 300, 300});
    // In the overlap case the source has markers 0 to 4 and the target 5, 3, 0, 2, 1 and a
    // stranger. They share 0, 1, 2 and 3, hence four pairs.
    const Case cases[] = {
        {"two markers", twoOnly, movedSet({0, 1, 2}), -1.f, false, 0},
        {"one triangle", triangle, movedSet({2, 0, 1}), -1.f, true, 3},
        {"overlap with strangers", most, partial, -1.f, true, 4},
        {"too far apart for the limit", triangle, movedSet({0, 1, 2}), 1.f, true, 0},
    };
    for (const auto& c : cases) {
        icpCorrespondences pairs;
        matrix4d m;
        // Result and pair count are separate answers: when the limit rejects the pairs, the call
        // still returns true but hands back no pairs and the identity.
        EXPECT_EQ(matchMarkers(c.source, c.target, pairs, m, c.limit), c.result) << c.name;
        EXPECT_EQ(pairs.size(), c.pairs) << c.name;
        if (c.pairs == 0) {
            EXPECT_EQ(m, qelta::types::identity4d()) << c.name;
            continue;
        }
        EXPECT_LT((toMat4(m) - motion).cwiseAbs().maxCoeff(), 1e-3) << c.name;
        for (const auto& p : pairs) {
            EXPECT_LT((moved(motion, p.source) - p.target).norm(), 1e-3f) << c.name;
            EXPECT_FALSE(p.from_search);
            EXPECT_EQ(p.weight, 1.0);
        }
    }
}
