#include <gtest/gtest.h>

#include <cfloat>

#include "algorithms/atlas/integratedMetricTensor.h"

using namespace Charting;

namespace {

TEST(IntegratedMetricTensor, VertexSignalWorkedExample)
{
    // the signal x over the unit right triangle: gradients divided by the half cross product
    const Float3 p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const float signal[3] = {0, 1, 0};
    float m[3];
    ASSERT_EQ(ComputeFaceIMTFromVertexSignal(p, signal, 1, m), S_OK);
    EXPECT_FLOAT_EQ(m[0], 4.0f);
    EXPECT_FLOAT_EQ(m[1], 0.0f);
    EXPECT_FLOAT_EQ(m[2], 0.0f);

    const float constant[6] = {2, 5, 2, 5, 2, 5};
    ASSERT_EQ(ComputeFaceIMTFromVertexSignal(p, constant, 2, m), S_OK);
    EXPECT_EQ(m[0], 0.0f);
    EXPECT_EQ(m[2], 0.0f);
    EXPECT_EQ(ComputeFaceIMTFromVertexSignal(nullptr, signal, 1, m), E_INVALIDARG);
}

TEST(IntegratedMetricTensor, SignalFunctionSubdividesOnlyLongEdges)
{
    // Texture coordinates equal the face's planar corners, so the pull-back is the identity; the
    // signal u is linear, so every level of subdivision gives the same tensor.
    const Float3 p[3] = {{0, 0, 0}, {0.5f, 0, 0}, {0, 0.5f, 0}};
    const Float2 uv[3] = {{0, 0}, {0.5f, 0}, {0, 0.5f}};
    int calls = 0;
    AtlasSignalFunction u = [&](const float* at, std::size_t, std::size_t, void*, float* out) {
        ++calls;
        out[0] = at[0];
        return S_OK;
    };
    float coarse[3], fine[3];
    ASSERT_EQ(ComputeFaceIMTFromSignal(p, uv, 8, 1.0f, 0, 1, u, nullptr, coarse), S_OK);
    EXPECT_EQ(calls, 3);
    calls = 0;
    ASSERT_EQ(ComputeFaceIMTFromSignal(p, uv, 8, 0.1f, 0, 1, u, nullptr, fine), S_OK);
    EXPECT_GT(calls, 3);
    EXPECT_NEAR(coarse[0], 4.0f, 1e-4f);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(fine[i], coarse[i], 1e-3f) << i;

    const Float3 flat[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    EXPECT_EQ(ComputeFaceIMTFromSignal(flat, uv, 8, 1.0f, 0, 1, u, nullptr, fine), E_FAIL);
    AtlasSignalFunction failing = [](const float*, std::size_t, std::size_t, void*, float*) {
        return E_ABORT;
    };
    EXPECT_EQ(ComputeFaceIMTFromSignal(p, uv, 8, 1.0f, 0, 1, failing, nullptr, fine), E_ABORT);
}

TEST(IntegratedMetricTensor, TextureFormIntegratesCellByCell)
{
    // A texture whose bilinear interpolant is exactly the linear signal: the cells of the
    // face's texel range must integrate its squared gradient over exactly the face's area.
    const Float2 uv[3] = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.3f, 0.8f}};
    const Float3 p[3] = {{0.1f, 0.1f, 0}, {0.9f, 0.1f, 0}, {0.3f, 0.8f, 0}};
    TextureDescription texture;
    texture.width = 16;
    texture.height = 8;
    texture.components = 1;
    struct Case {
        float a, b;
        float expected[3];
    };
    const Case cases[] = {{1, 0, {1, 0, 0}}, {0, 1, {0, 0, 1}}, {1, 1, {1, 1, 1}}, {2, -1, {4, -2, 1}}};
    for (const Case& c : cases) {
        AtlasSignalFunction linear = [&](const float* at, std::size_t, std::size_t, void*,
                                         float* out) {
            out[0] = c.a * at[0] + c.b * at[1];
            return S_OK;
        };
        float m[3];
        ASSERT_EQ(ComputeFaceIMTFromTexture(p, uv, 0, 1, linear, &texture, m), S_OK);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m[i], c.expected[i], 2e-4f) << c.a << " " << c.b << " entry " << i;
    }
    // a face without area gives the zero tensor
    const Float2 line[3] = {{0.1f, 0.1f}, {0.2f, 0.2f}, {0.3f, 0.3f}};
    AtlasSignalFunction any = [](const float*, std::size_t, std::size_t, void*, float* out) {
        out[0] = 1;
        return S_OK;
    };
    float m[3] = {7, 7, 7};
    ASSERT_EQ(ComputeFaceIMTFromTexture(p, line, 0, 1, any, &texture, m), S_OK);
    EXPECT_EQ(m[0], 0.0f);
}

TEST(IntegratedMetricTensor, PullBackOfAScaledLayout)
{
    // texture coordinates twice the planar corners: J = 2 I, so J^T M J = 4 M
    const Float3 p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Float2 uv[3] = {{0, 0}, {2, 0}, {0, 2}};
    const float m[3] = {1, 0.5f, 2};
    float out[3];
    PullBackIMT(m, p, uv, out);
    EXPECT_FLOAT_EQ(out[0], 4.0f);
    EXPECT_FLOAT_EQ(out[1], 2.0f);
    EXPECT_FLOAT_EQ(out[2], 8.0f);
    const Float3 line[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    PullBackIMT(m, line, uv, out);
    EXPECT_EQ(out[0], FLT_MAX);
}

} // namespace
