// The texture brush's result taken into a surface of the store: the atlas gaps are filled, the
// store's photo and the brush's texture show the result, and a failed fill changes nothing.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "algorithms/render/TextureBrush.h"
#include "algorithms/render/VBOMesh.h"
#include "platform/hiddenGLContext.h"
#include "storage/SdkSurfaceStorage.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::triMesh;

namespace {

// A unit square laid out on the left half of a 16 x 8 texture: grey there, black on the right
// half, which no triangle of the layout covers.
std::shared_ptr<triMesh> halfLaidOutSquare()
{
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {1.f, 1.f, 0.f}, {0.f, 1.f, 0.f}});
    mesh->addFaces({{0, 1, 2}, {0, 2, 3}});
    mesh->updateFaceIndices();
    mesh->photo().texCoords() = {{0.f, 0.f}, {0.5f, 0.f}, {0.5f, 1.f}, {0.f, 1.f}};
    mesh->photo().texCoordIndices() = {{0, 1, 2}, {0, 2, 3}};
    mesh->photo().setOwnTexCoords(true);
    auto image = std::make_shared<cv::Mat>(8, 16, CV_8UC3, cv::Scalar(0, 0, 0));
    (*image)(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(128, 128, 128));
    mesh->photo().setImage(image);
    return mesh;
}

struct BrushOnSurface : ::testing::Test {
    HiddenGLContextProvider context; // a worker-style context stands in for the view's
    SdkSurfaceStorage store{2, nullptr, {}, nullptr, {}, nullptr, {}, nullptr, {}};
    std::shared_ptr<triMesh> mesh = halfLaidOutSquare();
    std::unique_ptr<VBOMesh> drawable;
    std::unique_ptr<TextureBrush> brush;

    void SetUp() override
    {
        store.addScan(5, 0);
        const auto identity = qelta::types::identity4d();
        ASSERT_TRUE(store.insertSurface(5, 50, 0, mesh, identity.data(), false));
        drawable = std::make_unique<VBOMesh>(mesh);
        TextureBrushParameters p;
        p.positionsBuffer = drawable->positionsBuffer();
        p.indexBuffer = drawable->indexBuffer();
        p.faceCount = drawable->faceCount();
        p.uvCoordsBuffer = drawable->uvCoordsBuffer();
        p.uvIndicesBuffer = drawable->uvIndicesBuffer();
        p.texture = drawable->texture();
        p.textureWidth = drawable->textureWidth();
        p.textureHeight = drawable->textureHeight();
        brush = std::make_unique<TextureBrush>(p);
        brush->prepare();
    }

    // The texture the view draws the surface with.
    cv::Mat shownTexture()
    {
        cv::Mat shown(8, 16, CV_8UC3);
        glBindTexture(GL_TEXTURE_2D, drawable->texture());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, shown.data);
        return shown;
    }
};

} // namespace

TEST_F(BrushOnSurface, TexelsOutsideTheLayoutAreFilledFromThePaintedOnes)
{
    ASSERT_TRUE(store.inpaintSurfaceTexture(50, *brush));
    const auto image = store.getSurfaceMesh(50)->photo().getImage();
    ASSERT_EQ(image->type(), CV_8UC3);
    ASSERT_EQ(image->size(), cv::Size(16, 8));
    // the black half grew from the grey one
    EXPECT_EQ(cv::countNonZero(image->reshape(1) != 128), 0);
    EXPECT_EQ(cv::countNonZero(shownTexture().reshape(1) != 128), 0);
    SdkSurfaceInfo info;
    ASSERT_TRUE(store.getSurfaceInfo(50, info));
    EXPECT_EQ(info.imageWidth, 16u);
    EXPECT_EQ(info.imageHeight, 8u);
}

TEST_F(BrushOnSurface, FailedFillLeavesThePhotoAndTheViewAsTheyWere)
{
    const cv::Mat before = mesh->photo().getImage()->clone();
    const cv::Mat shownBefore = shownTexture();
    brush->pointOnMesh[0] = brush->pointOnMesh[1] = 0.5f;
    brush->markRadius = 0.4f;
    brush->strength = 0.3f;
    brush->paint();
    ASSERT_GT(cv::norm(shownTexture(), shownBefore, cv::NORM_INF), 0.0);

    store.setTextureInpainter([](const std::shared_ptr<qelta::types::scan>& s) {
        s->frameAt(0)->photo().getImage()->setTo(cv::Scalar(7, 7, 7, 7)); // a half-done fill
        return 7;
    });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store.inpaintSurfaceTexture(50, *brush));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error: texture inpainting failed with code 7\n");
    EXPECT_EQ(cv::norm(*store.getSurfaceMesh(50)->photo().getImage(), before, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(shownTexture(), shownBefore, cv::NORM_INF), 0.0);
}
