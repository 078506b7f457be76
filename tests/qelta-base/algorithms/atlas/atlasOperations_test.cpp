/*
 * Checks the mesh-level atlas operations on inputs small enough to work out by hand. One square of
 * two faces serves both metric tensor tests: per-vertex signal values or a float4 texture go in,
 * and three floats per face come out. The signal test takes the single-face function as its
 * reference, while the sampler and remap tests compare with literal values. Refused calls are
 * checked by their exact error code, mostly by changing one argument of a call that succeeds.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "algorithms/atlas/atlas.h"
#include "algorithms/atlas/integratedMetricTensor.h"

using namespace Charting;

namespace {

// Two faces of the unit square in the plane z = 0, texture coordinates equal to x and y.
const float kPositions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const float kUv[] = {0, 0, 1, 0, 1, 1, 0, 1};
const std::uint32_t kIndices[] = {0, 1, 2, 0, 2, 3};

TEST(AtlasOperations, ImtFromVertexSignalAndItsErrors)
{
    // signal x with a stride of two floats per vertex (the second float unused)
    const float signal[] = {0, 7, 1, 7, 1, 7, 0, 7};
    // Three floats for each of the two faces, face after face, so face f starts at imt[3 * f].
    float imt[6];
    ASSERT_EQ(AtlasIMTFromVertexSignal(kPositions, 4, kIndices, 42, 2, signal, 1, 8, nullptr, imt),
              S_OK);
    for (int f = 0; f < 2; ++f) {
        const Float3 p[3] = {{kPositions[3 * kIndices[3 * f]], kPositions[3 * kIndices[3 * f] + 1], 0},
                             {kPositions[3 * kIndices[3 * f + 1]], kPositions[3 * kIndices[3 * f + 1] + 1], 0},
                             {kPositions[3 * kIndices[3 * f + 2]], kPositions[3 * kIndices[3 * f + 2] + 1], 0}};
        const float s[3] = {signal[2 * kIndices[3 * f]], signal[2 * kIndices[3 * f + 1]],
                            signal[2 * kIndices[3 * f + 2]]};
        float one[3];
        ComputeFaceIMTFromVertexSignal(p, s, 1, one);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ(imt[3 * f + i], one[i]);
    }
    // Index 4 is the first one past the four vertices.
    const std::uint32_t outside[] = {0, 1, 4, 0, 2, 3};
    EXPECT_EQ(AtlasIMTFromVertexSignal(kPositions, 4, outside, 42, 2, signal, 1, 8, nullptr, imt),
              E_FAIL);
    // A stride of 6 bytes has room for the one float but is not a whole number of floats.
    EXPECT_EQ(AtlasIMTFromVertexSignal(kPositions, 4, kIndices, 42, 2, signal, 1, 6, nullptr, imt),
              E_INVALIDARG);
    // 3 x 0x55555555 is 0xFFFFFFFF, so the face count is refused although the buffers hold only
    // two faces.
    EXPECT_EQ(AtlasIMTFromVertexSignal(kPositions, 4, kIndices, 42, 0x55555555, signal, 1, 8,
                                       nullptr, imt),
              HRESULT_ARITHMETIC_OVERFLOW);
    // The callback's own failure code is not passed on: it returns E_FAIL and the caller gets
    // E_ABORT.
    auto stop = [](float) { return E_FAIL; };
    EXPECT_EQ(AtlasIMTFromVertexSignal(kPositions, 4, kIndices, 42, 2, signal, 1, 8, stop, imt),
              E_ABORT);
}

TEST(AtlasOperations, TextureSamplerWrapsOrClamps)
{
    // 2 x 1 texture of values 10 and 20
    const float texels[] = {10, 20};
    TextureDescription t;
    t.data = texels;
    t.width = 2;
    t.height = 1;
    t.components = 1;
    struct Case {
        float u;
        std::uint32_t wrap;
        float expected;
    };
    // x = u * 2: between texel 0 and 1 at u = 0.25; at u = 0.75 the wrapped right texel is 0
    const Case cases[] = {{0.25f, 0, 15.0f}, {0.75f, 0, 20.0f}, {0.75f, 1, 15.0f},
                          {1.25f, 1, 15.0f}, {-0.5f, 0, 10.0f}};
    for (const Case& c : cases) {
        const float uv[2] = {c.u, 0.0f};
        float out = 0;
        ASSERT_EQ(SampleTextureBilinear(uv, 1, &t, &out, c.wrap), S_OK);
        EXPECT_FLOAT_EQ(out, c.expected) << c.u << " wrap " << c.wrap;
    }
    // the float4 form integrates the texture over every face
    std::vector<float> rgba(16 * 16 * 4);
    // Only the first channel varies, and only along x, so the first face must have a positive u
    // term and a v term near zero.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 4; ++k)
                rgba[(y * 16 + x) * 4 + k] = k == 0 ? x / 16.0f : 0.5f;
    float imt[6];
    ASSERT_EQ(AtlasIMTFromFloat4Texture(kPositions, kUv, 4, kIndices, 42, 2, rgba.data(), 16, 16,
                                        0, nullptr, imt),
              S_OK);
    EXPECT_GT(imt[0], 0.0f);
    EXPECT_NEAR(imt[2], 0.0f, 1e-5f);
}

TEST(AtlasOperations, ApplyVertexRemap)
{
    const std::uint32_t source[3] = {10, 20, 30};
    // Starts at 1 so that the zero expected in dest[2] can only come from the call.
    std::uint32_t dest[4] = {1, 1, 1, 1};
    // Entry i names the source element for dest[i]: remap[0] = 2 fetches 30. kNoIndex has no
    // source and gives zero.
    const std::uint32_t remap[4] = {2, 0, kNoIndex, 1};
    ASSERT_EQ(AtlasApplyVertexRemap(source, 4, 3, 4, remap, dest), S_OK);
    EXPECT_EQ(dest[0], 30u);
    EXPECT_EQ(dest[1], 10u);
    EXPECT_EQ(dest[2], 0u);
    EXPECT_EQ(dest[3], 20u);
    // Index 3 equals the source count, one past the last element.
    const std::uint32_t bad[4] = {0, 3, 0, 0};
    EXPECT_EQ(AtlasApplyVertexRemap(source, 4, 3, 4, bad, dest), E_FAIL);
    // Room for two elements is less than the three in the source.
    EXPECT_EQ(AtlasApplyVertexRemap(source, 4, 3, 2, remap, dest), E_INVALIDARG);
    EXPECT_EQ(AtlasApplyVertexRemap(source, 4096, 3, 4, remap, dest), E_INVALIDARG);
    // The same buffer as source and destination is refused, since writing dest[0] would overwrite
    // an element still to be read.
    EXPECT_EQ(AtlasApplyVertexRemap(dest, 4, 3, 4, remap, dest), HRESULT_NOT_SUPPORTED);
}

} // namespace
