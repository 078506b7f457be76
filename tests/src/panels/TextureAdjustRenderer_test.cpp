// The texture-adjust renderer on a real OpenGL 4.3 context (Mesa's llvmpipe under Xvfb): every
// texel of a known texture of odd width is adjusted by the preview's arithmetic, repeated renders
// start from the original pixels, and a texture that cannot be a render target is refused with
// the renderer's message.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_3_Core>
#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "panels/TextureAdjustRenderer.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/testSupport.h"

namespace {

constexpr int kWidth = 7;  // rows of 21 bytes: any row padding would shift every later row
constexpr int kHeight = 5;

// Blue, green, red of texel (x, y), row 0 first.
std::array<int, 3> sourceTexel(int x, int y)
{
    return {(x * 37 + y * 11) % 256, (x * 5 + y * 53 + 100) % 256, (x * 91 + y * 7 + 30) % 256};
}

// The arithmetic the adjustment must follow, written out here: trunc(f (c + b - 127)) + 127 + m,
// f = 255 / (255 - 2k), b and k limited to -120..120, the balance addition m limited to 120.
int expectedChannel(int c, int brightness, int contrast, int balance)
{
    const int b = std::clamp(brightness, -120, 120);
    const int k = std::clamp(contrast, -120, 120);
    const float f = 255.0f / static_cast<float>(255 - 2 * k);
    const int v = static_cast<int>(f * static_cast<float>(c + b - 127)) + 127 + std::min(balance, 120);
    return std::clamp(v, 0, 255);
}

class RendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
            testsupport::useProgramNumberFormat();
        }
    }
    void SetUp() override
    {
        QSurfaceFormat format;
        format.setVersion(4, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        surface.setFormat(format);
        surface.create();
        context.setFormat(format);
        ASSERT_TRUE(context.create());
        ASSERT_TRUE(context.makeCurrent(&surface));
        gl = context.versionFunctions<QOpenGLFunctions_4_3_Core>();
        ASSERT_TRUE(gl && gl->initializeOpenGLFunctions());
    }
    void TearDown() override
    {
        if (texture)
            gl->glDeleteTextures(1, &texture);
        context.doneCurrent();
    }
    // The view's kind of texture: one level of `format`, filled with sourceTexel.
    GLuint makeTexture(GLenum format = GL_RGB8)
    {
        std::vector<std::uint8_t> bytes;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c : sourceTexel(x, y))
                    bytes.push_back(static_cast<std::uint8_t>(c));
        gl->glGenTextures(1, &texture);
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexStorage2D(GL_TEXTURE_2D, 1, format, kWidth, kHeight);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_BGR, GL_UNSIGNED_BYTE, bytes.data());
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }

    QOffscreenSurface surface;
    QOpenGLContext context;
    QOpenGLFunctions_4_3_Core* gl = nullptr;
    GLuint texture = 0;
};

struct Adjustment {
    int brightness, contrast, blue, green, red;
};

TEST_F(RendererTest, EveryTexelFollowsTheAdjustmentArithmetic)
{
    TextureAdjustRenderer renderer(makeTexture());
    ASSERT_EQ(renderer.textureWidth(), kWidth);
    ASSERT_EQ(renderer.textureHeight(), kHeight);
    const Adjustment cases[] = {
        {0, 0, 0, 0, 0},     {40, 0, 0, 0, 0},    {-60, 30, 20, 0, 50}, {150, -100, 0, 0, 0},
        {0, 120, 0, 0, 0},   {0, -120, 0, 0, 0},  {-7, 13, 150, 5, 0},
    };
    for (const Adjustment& a : cases) {
        renderer.setBrightness(a.brightness);
        renderer.setContrast(a.contrast);
        renderer.setColorBalance(a.blue, a.green, a.red);
        // Twice: a render starts from the private copy, not from the previous result.
        for (int pass = 0; pass < 2; ++pass) {
            renderer.render();
            std::vector<std::uint8_t> bytes;
            renderer.readPixels(bytes);
            ASSERT_EQ(bytes.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
            int worst = 0;
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const auto source = sourceTexel(x, y);
                    const int balance[3] = {a.blue, a.green, a.red};
                    for (int c = 0; c < 3; ++c) {
                        const int want = expectedChannel(source[c], a.brightness, a.contrast, balance[c]);
                        const int got = bytes[static_cast<std::size_t>((y * kWidth + x) * 3 + c)];
                        worst = std::max(worst, std::abs(want - got));
                        EXPECT_LE(std::abs(want - got), 1) << "texel " << x << "," << y << " channel " << c;
                    }
                }
            EXPECT_LE(worst, 1) << a.brightness << " " << a.contrast;
        }
    }
    GLint alignment = 0;
    gl->glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4) << "the read-back puts the pack alignment back";
    EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RendererTest, ColourBalanceAndSliderValuesInTheUnitScale)
{
    TextureAdjustRenderer renderer(makeTexture());
    const float unit = 1.0f / 255.0f;
    struct Case {
        int blue, green, red;
        float first, second, third;
    } const cases[] = {
        {0, 0, 0, 0.f, 0.f, 0.f},
        {0, 0, 200, 0.f, 0.f, 120.f},  // limited to 120
        {0, -30, 0, 30.f, 0.f, 30.f},  // a negative value adds its size to the two others
        {-10, 20, 5, 0.f, 30.f, 15.f},
    };
    for (const Case& c : cases) {
        renderer.setColorBalance(c.blue, c.green, c.red);
        EXPECT_EQ(renderer.mixerFirst, c.first * unit) << c.blue << " " << c.green << " " << c.red;
        EXPECT_EQ(renderer.mixerSecond, c.second * unit) << c.blue << " " << c.green << " " << c.red;
        EXPECT_EQ(renderer.mixerThird, c.third * unit) << c.blue << " " << c.green << " " << c.red;
    }

    // The surface store forwards to a renderer it holds, and to none once it dropped it.
    auto shared = std::make_shared<TextureAdjustRenderer>(texture);
    SdkSurfaceStorage store(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    store.setTextureAdjustContrast(50);
    store.setTextureAdjustRenderer(shared);
    store.setTextureAdjustContrast(200);
    EXPECT_EQ(shared->contrast, 0.47058827f) << "the extreme is 120 times the single-precision 1/255";
    store.setTextureAdjustBrightness(-5);
    EXPECT_EQ(shared->brightness, -5.0f * unit);
    store.setTextureAdjustColorBalance(0, -30, 0);
    EXPECT_EQ(shared->mixerFirst, 30.f * unit);
    store.setTextureAdjustRenderer(nullptr);
    store.setTextureAdjustContrast(-7);
    EXPECT_EQ(shared->contrast, 0.47058827f);
    EXPECT_EQ(shared.use_count(), 1);
}

TEST_F(RendererTest, ATextureThatCannotBeDrawnIntoIsRefused)
{
    // Shared-exponent colours are not a render target; no texture at all has no size.
    for (GLuint name : {makeTexture(GL_RGB9_E5), GLuint(0)}) {
        try {
            TextureAdjustRenderer renderer(name);
            ADD_FAILURE() << "texture " << name << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "can not create frame buffer");
        }
        while (gl->glGetError() != GL_NO_ERROR) {
        }
    }
}

} // namespace
