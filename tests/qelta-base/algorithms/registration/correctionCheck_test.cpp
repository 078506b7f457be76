#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algorithms/registration/correctionCheck.h"
#include "registrationTestMath.h"

using namespace qelta::algorithms;

namespace {

// A wavy sheet z = 2 sin(x / 7) cos(y / 9) over [x0, x0 + 60] x [0, 60], a point every unit, with
// its normals: two such sheets that share a band of x meet as two frames of one surface do.
struct Sheet {
    std::vector<float> points, normals;
    icpDataPtr data;

    Sheet(float x0, const icp& engine)
    {
        for (int i = 0; i <= 60; ++i) {
            for (int j = 0; j <= 60; ++j) {
                const double x = x0 + i, y = j;
                const double z = 2.0 * std::sin(x / 7.0) * std::cos(y / 9.0);
                const double dx = 2.0 / 7.0 * std::cos(x / 7.0) * std::cos(y / 9.0);
                const double dy = -2.0 / 9.0 * std::sin(x / 7.0) * std::sin(y / 9.0);
                const double n = std::sqrt(dx * dx + dy * dy + 1.0);
                points.insert(points.end(), {float(x), float(y), float(z)});
                normals.insert(normals.end(), {float(-dx / n), float(-dy / n), float(1.0 / n)});
            }
        }
        data = engine.makeData(points.data(), normals.data(), points.size() / 3, skipMask(), true);
    }
};

Mat4 moved(double degrees, double x, double y, double z)
{
    return Mat4(regtest::rigid(degrees, {0, 0, 1}, {x, y, z}));
}

} // namespace

TEST(CorrectionCheck, ACorrectionIsTakenWhereTheSheetsMeetMoreAndFitBetter)
{
    // Two sheets of one wavy surface sharing a band 20 units wide, in their common coordinates.
    const auto settings = makeIcpSettings(0); // pairs up to 15 units apart
    const icp engine(settings);
    const Sheet a(40.f, engine), b(0.f, engine);
    const cloudMeeting exact = measureMeeting(*a.data, Mat4::Identity(), *b.data, *settings);
    EXPECT_GT(exact.share, 0.3);
    // the pairs past the band end on the other sheet's edge, tilted a little against its normal
    EXPECT_LT(exact.fit, 0.5);
    EXPECT_TRUE(fitsWhereItIs(exact, *settings));

    struct Case {
        const char* what;
        Mat4 from;
        bool verified;
    };
    const Case cases[] = {
        // back from a placement 3 degrees and 2 units off: more pairs, a tighter fit
        {"a correction of a scanner's error", moved(3, 1, 2, 1), true},
        // from the exact place, a slide along the band that narrows it: fewer pairs
        {"a slide along the band", Mat4::Identity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Mat4 to = c.verified ? Mat4::Identity() : moved(0, 8, 0, 0);
        EXPECT_EQ(verifiesCorrection(measureMeeting(*a.data, c.from, *b.data, *settings),
                                     measureMeeting(*a.data, to, *b.data, *settings)),
                  c.verified);
    }
    // sheets that meet loosely (3 units apart) do not fit where they are
    const Mat4 loose = moved(0, 0, 0, 3);
    EXPECT_FALSE(fitsWhereItIs(measureMeeting(*a.data, loose, *b.data, *settings), *settings));

    // the outcomes a registration reports
    icp_statistics out;
    EXPECT_EQ(checkCorrection(*a.data, moved(3, 1, 2, 1), Mat4::Identity(), *b.data, *settings, true, out),
              checkedCorrection::corrected);
    out = {};
    EXPECT_EQ(checkCorrection(*a.data, Mat4::Identity(), moved(0, 8, 0, 0), *b.data, *settings, true, out),
              checkedCorrection::kept);
    EXPECT_GE(out.error, 0.f);
    EXPECT_GT(out.correspondence_count, 12u);
    EXPECT_TRUE(out.converged);
    out = {};
    EXPECT_EQ(checkCorrection(*a.data, moved(0, 500, 0, 0), Mat4::Identity(), *b.data, *settings, false, out),
              checkedCorrection::failed);
    EXPECT_EQ(out.error, -1.f);
    EXPECT_EQ(out.correspondence_count, 0u);
}
