#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "algorithms/registration/correctionCheck.h"
#include "registrationTestMath.h"

using namespace qelta::algorithms;

namespace {

// A piece of surface sampled on a grid of u in [u0, u0 + 60] and v in [0, 60], a sample every
// unit, with its normals and its border marked: two pieces of one surface that share a band of u
// meet as two frames of one scanned body do.
struct Piece {
    std::vector<float> points, normals;
    icpDataPtr data;

    // `at` gives the point and the normal at (u, v).
    Piece(double u0, const std::function<void(double, double, Eigen::Vector3d&, Eigen::Vector3d&)>& at, const icp& engine)
    {
        skipMask border(61 * 61);
        for (int i = 0; i <= 60; ++i) {
            for (int j = 0; j <= 60; ++j) {
                Eigen::Vector3d p, n;
                at(u0 + i, j, p, n);
                if (i == 0 || i == 60 || j == 0 || j == 60)
                    border.set(points.size() / 3);
                points.insert(points.end(), {float(p.x()), float(p.y()), float(p.z())});
                normals.insert(normals.end(), {float(n.x()), float(n.y()), float(n.z())});
            }
        }
        data = engine.makeData(points.data(), normals.data(), points.size() / 3, border, true);
    }
};

// z = 2 sin(x / 7) cos(y / 9): bumps that hold two pieces in one place.
void wavy(double x, double y, Eigen::Vector3d& p, Eigen::Vector3d& n)
{
    const double dx = 2.0 / 7.0 * std::cos(x / 7.0) * std::cos(y / 9.0);
    const double dy = -2.0 / 9.0 * std::sin(x / 7.0) * std::sin(y / 9.0);
    p = {x, y, 2.0 * std::sin(x / 7.0) * std::cos(y / 9.0)};
    n = Eigen::Vector3d(-dx, -dy, 1.0).normalized();
}

void flat(double x, double y, Eigen::Vector3d& p, Eigen::Vector3d& n)
{
    p = {x, y, 0.0};
    n = {0.0, 0.0, 1.0};
}

// A cylinder of radius 40 round the y axis: u runs round it (a unit of arc a sample), v along it.
void cylinder(double u, double v, Eigen::Vector3d& p, Eigen::Vector3d& n)
{
    const double a = u / 40.0;
    n = {std::cos(a), 0.0, std::sin(a)};
    p = 40.0 * n + Eigen::Vector3d(0.0, v, 0.0);
}

Mat4 moved(double degrees, const Eigen::Vector3d& axis, const Eigen::Vector3d& shift)
{
    return regtest::rigid(degrees, axis, shift);
}

const Eigen::Vector3d kUp(0, 1, 0), kZ(0, 0, 1);

} // namespace

TEST(CorrectionCheck, ACorrectionStandsOnlyWithAGainBeyondTheNoise)
{
    // Two pieces of one surface sharing a band 20 units wide (10 for the narrow one), in their
    // common coordinates; the scanner's motion puts the moved piece at `stored`, a registration
    // reached `corrected`. On a cylinder and a plane a turn about the axis or a slide keeps the fit:
    // no gain, so the motion stands. A correction of a scanner's error shows a tighter fit, also
    // where that error pushed the pieces into a wider overlap than the truth has.
    const auto settings = makeIcpSettings(0); // pairs up to 15 units apart
    const icp engine(settings);
    const double noise = scannerNoise(0);
    const Piece sheetA(40, wavy, engine), sheetB(0, wavy, engine), narrowA(50, wavy, engine);
    const Piece planeA(40, flat, engine), planeB(0, flat, engine);
    const Piece tubeA(40, cylinder, engine), tubeB(0, cylinder, engine);
    struct Case {
        const char* what;
        const Piece &a, &b;
        Mat4 stored, corrected;
        bool verified;
    };
    const Mat4 I = Mat4::Identity();
    const Case cases[] = {
        {"a scanner's error of 3 degrees and 2 units undone", sheetA, sheetB, moved(3, kZ, {1, 2, 1}), I, true},
        {"from the exact place, a slide along the band that narrows it", sheetA, sheetB, I, moved(0, kZ, {8, 0, 0}), false},
        {"the scanner's error pushed the pieces 8 units into each other", narrowA, sheetB, moved(2, kUp, {-8, 0, 1.5}), I, true},
        {"a 10-degree turn about a cylinder's axis", tubeA, tubeB, I, moved(10, kUp, {0, 0, 0}), false},
        {"a 25-degree turn about a cylinder's axis, into a wider overlap", tubeA, tubeB, I, moved(25, kUp, {0, 0, 0}), false},
        {"a 5-unit slide along a cylinder's axis", tubeA, tubeB, I, moved(0, kUp, {0, 5, 0}), false},
        {"a 10-unit slide on a plane", planeA, planeB, I, moved(0, kZ, {10, 0, 0}), false},
        {"a 10-unit slide on a plane, back from a turn off it", planeA, planeB, moved(4, {1, 0, 0}, {0, 0, 0}), moved(0, kZ, {10, 0, 0}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const cloudMeeting before = measureMeeting(*c.a.data, c.stored, *c.b.data, *settings);
        const cloudMeeting after = measureMeeting(*c.a.data, c.corrected, *c.b.data, *settings);
        EXPECT_EQ(verifiesCorrection(before, after, noise), c.verified)
            << "fit " << before.fit << " -> " << after.fit << ", share " << before.share << " -> " << after.share;
    }
    // pieces that meet loosely (3 units apart) do not fit where they are
    EXPECT_FALSE(fitsWhereItIs(measureMeeting(*sheetA.data, moved(0, kZ, {0, 0, 3}), *sheetB.data, *settings), *settings));
    EXPECT_TRUE(fitsWhereItIs(measureMeeting(*sheetA.data, I, *sheetB.data, *settings), *settings));
}

TEST(CorrectionCheck, TheUnitRunsTheRegistrationsAndHandsBackWhatTheIcpMeasured)
{
    const auto settings = makeIcpSettings(0);
    const icp engine(settings);
    const double noise = scannerNoise(0);
    const Piece a(40, wavy, engine), b(0, wavy, engine), tubeA(40, cylinder, engine), tubeB(0, cylinder, engine);
    auto surface = [&] {
        auto s = std::make_shared<icp_settings>(*settings);
        s->use_skip_mask = true;
        return s;
    };
    // Matched points of the two sheets, each a unit off along x: they lead a run near the truth,
    // the surface points alone finish it.
    icpCorrespondences fixed;
    for (int k = 0; k < 8; ++k) {
        const double x = 42.0 + 2.0 * k, y = 5.0 + 6.0 * k;
        Eigen::Vector3d p, n;
        wavy(x, y, p, n);
        fixed.emplace_back(point3f(float(p.x() + 1.0), float(p.y()), float(p.z())), point3f(float(p.x()), float(p.y()), float(p.z())), -1.0f);
    }
    struct Case {
        const char* what;
        const Piece &source, &target;
        Mat4 motion;
        bool withFixed;
        checkedCorrection outcome;
        bool placedAtTruth; // else where the motion puts it
    };
    const Case cases[] = {
        {"a scanner's error corrected", a, b, moved(3, kZ, {1, 2, 1}), false, checkedCorrection::corrected, true},
        {"keypoints lead, surface points refine", a, b, moved(3, kZ, {1, 2, 1}), true, checkedCorrection::corrected, true},
        {"an exact motion kept", a, b, Mat4::Identity(), false, checkedCorrection::kept, true},
        {"a turned tube kept as the scanner moved", tubeA, tubeB, moved(4, kUp, {0, 0, 0}), false, checkedCorrection::kept, false},
        {"pieces that meet nowhere", a, b, moved(0, kZ, {0, 0, 300}), false, checkedCorrection::failed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<correctionAttempt> attempts;
        if (c.withFixed) {
            // the matched points alone put the piece a unit off along x
            attempts.push_back({moved(0, kZ, {-1, 0, 0}), fixed, std::make_shared<icp_settings>(*settings), nullptr});
        }
        attempts.push_back({c.motion, {}, surface(), nullptr});
        const checkedRegistration r = registerChecked(c.source.data, c.motion, c.target.data, attempts, *settings, noise);
        EXPECT_EQ(r.outcome, c.outcome);
        const Mat4 expected = c.placedAtTruth ? Mat4::Identity() : c.motion;
        EXPECT_LT(regtest::angleBetween(r.placement, expected), 0.05);
        EXPECT_LT(regtest::shiftBetween(r.placement, expected), 0.05);
        if (c.outcome != checkedCorrection::failed) {
            // the run's own record, whatever the verdict
            EXPECT_GT(r.icp.iterations, 0);
            EXPECT_GE(r.icp.error, 0.f);
        }
        if (c.outcome == checkedCorrection::failed) {
            EXPECT_EQ(r.icp.error, -1.f);
            EXPECT_EQ(r.icp.correspondence_count, 0u);
        }
    }
}
