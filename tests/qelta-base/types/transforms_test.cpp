#include <gtest/gtest.h>

#include <cmath>

#include "types/transforms.h"

namespace {

using namespace qelta::types;

TEST(Transforms, BuildersMovePointsAsDocumented)
{
    const float t[3] = {1, 2, 3};
    float p[6] = {0, 0, 0, 1, 1, 1};
    transformPoints(translationMatrix(t).data(), p, 2);
    EXPECT_EQ(std::vector<float>(p, p + 6), (std::vector<float>{1, 2, 3, 2, 3, 4}));

    float x[3] = {1, 0, 0};
    transformPoints(rotationZMatrix(float(M_PI / 2)).data(), x, 1);
    EXPECT_NEAR(x[0], 0, 1e-6);
    EXPECT_NEAR(x[1], 1, 1e-6);
    EXPECT_NEAR(x[2], 0, 1e-6);

    const float z[3] = {0, 0, 1};
    for (float angle : {0.0f, 0.3f, -1.2f, 2.9f}) {
        const transform4 a = axisAngleMatrix(angle, z), b = rotationZMatrix(angle);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(a[size_t(i)], b[size_t(i)], 1e-6) << angle << " element " << i;
    }

    // a general axis: the axis itself stays, a perpendicular vector turns by the angle
    const float axis[3] = {0.6f, 0.0f, 0.8f};
    const transform4 r = axisAngleMatrix(0.7f, axis);
    float v[6] = {0.6f, 0.0f, 0.8f, 0.0f, 1.0f, 0.0f};
    transformPoints(r.data(), v, 2);
    EXPECT_NEAR(v[0], 0.6f, 1e-6);
    EXPECT_NEAR(v[2], 0.8f, 1e-6);
    EXPECT_NEAR(v[4], std::cos(0.7f), 1e-6);
}

TEST(Transforms, NormalsIgnoreTranslationAndKeepScale)
{
    const float t[3] = {5, -7, 9};
    float n[3] = {0, 0.6f, 0.8f};
    transformNormals(translationMatrix(t).data(), n, 1);
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0.6f, 0.8f}));

    transform4 s = identityMatrix();
    s[0] = s[5] = s[10] = 2.0;
    s[3] = 100;
    transformNormals(s.data(), n, 1);
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 1.2f, 1.6f}));
}

} // namespace
