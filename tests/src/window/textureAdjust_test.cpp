// The texture adjustment dialog with the real services and the window's 3D view under Xvfb: a
// textured square with a known texture is loaded from an OBJ file and shown; moving the dialog's
// controls changes the CPU preview and the view's texture by the adjustment arithmetic (written
// out here), "OK" stores exactly the view's adjusted pixels, and "Cancel" leaves the store and,
// after the rebuild, the view as they were.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_3_Core>
#include <QPointer>
#include <QSlider>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <opencv2/core.hpp>

#include "algorithms/render/VBOMesh.h"
#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "panels/TextureAdjustDialog.h"
#include "rendering/IModelRendering.h"
#include "rendering/ModelScene.h"
#include "rendering/sceneGL.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "types/objFile.h"
#include "types/triMesh.h"
#include "window/ToolsDockWidget.h"
#include "windowFixture.h"

using qelta::types::point2f;
using qelta::types::point3f;
using qelta::types::triMesh;

namespace {

// 9 x 6 texels: rows of 27 bytes, so any row padding in an upload or a read-back shows.
constexpr int kTextureWidth = 9;
constexpr int kTextureHeight = 6;

cv::Mat knownTexture()
{
    cv::Mat bgr(kTextureHeight, kTextureWidth, CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x)
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(20 + 25 * x), static_cast<uchar>(200 - 30 * y),
                                                static_cast<uchar>((x * 47 + y * 61) % 256));
    return bgr;
}

// The adjustment arithmetic: trunc(f (c + b - 127)) + 127 + balance, f = 255 / (255 - 2k), with b
// and k limited to -120..120 and the result to 0..255.
int adjusted(int c, int brightness, int contrast, int balance)
{
    const int b = std::clamp(brightness, -120, 120);
    const int k = std::clamp(contrast, -120, 120);
    const float f = 255.0f / static_cast<float>(255 - 2 * k);
    return std::clamp(static_cast<int>(f * static_cast<float>(c + b - 127)) + 127 + balance, 0, 255);
}

class TextureAdjustTest : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(openShownWindow(QSize(800, 600)));

        // A square with per-corner texture coordinates covering the whole texture.
        auto square = std::make_shared<triMesh>();
        square->addVertices({point3f(0, 0, 0), point3f(4, 0, 0), point3f(4, 4, 0), point3f(0, 4, 0)});
        square->addFaces({{0, 1, 2}, {0, 2, 3}});
        square->updateFaceIndices();
        square->photo().texCoords() = {point2f(0, 0), point2f(1, 0), point2f(1, 1), point2f(0, 1)};
        square->photo().texCoordIndices() = {{0, 1, 2}, {0, 2, 3}};
        square->photo().setOwnTexCoords(true);
        square->photo().setImage(std::make_shared<cv::Mat>(knownTexture()));
        const QString path = QString::fromStdString(folder.path()) + QStringLiteral("/square.obj");
        ASSERT_TRUE(qelta::types::writeObjFile(path.toStdWString(), *square));

        IModelStorage* model = services->GetModelStorage();
        ASSERT_TRUE(testsupport::loadAndWait(services.get(), path));
        // A textured OBJ file becomes a project with an untextured and a textured result scan.
        QList<quint64> ids;
        ASSERT_TRUE(model->GetObjectIds(0, ids, 1, true));
        for (quint64 id : ids) {
            ModelScanInfo info;
            if (model->GetScanInfo(id, info, nullptr) && info.texturedResult)
                scan = id;
        }
        ASSERT_NE(scan, 0u);
        ASSERT_TRUE(model->GetObjectIds(scan, ids, 2, true));
        ASSERT_EQ(ids.size(), 1);
        frame = ids.first();
        // The frame's surface is read into the store after the project's objects exist.
        ASSERT_TRUE(testsupport::waitFor([&] { return services->GetSurfaceStorage()->getSurfaceMesh(frame) != nullptr; }));
        model->SetSelectedObjects({frame});
        ASSERT_TRUE(testsupport::waitFor([&] { return shownTexture() != 0; }));
    }

    ModelScene* scene() { return dynamic_cast<ModelScene*>(services->GetModelRendering()->GetScene()); }
    GLuint shownTexture()
    {
        ModelScene* s = scene();
        if (!s || !s->Meshes() || s->Meshes()->IsEmpty() || s->Meshes()->Ids()[0] != frame)
            return 0;
        return s->Meshes()->FirstMesh()->texture();
    }
    // The view's texture as blue, green, red rows.
    cv::Mat viewTexture()
    {
        ModelScene* s = scene();
        EXPECT_TRUE(makeSceneCurrent(s->Context(), s->Surface()));
        auto* gl = s->Context()->versionFunctions<QOpenGLFunctions_4_3_Core>();
        cv::Mat bgr(kTextureHeight, kTextureWidth, CV_8UC3);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glBindTexture(GL_TEXTURE_2D, shownTexture());
        gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_BGR, GL_UNSIGNED_BYTE, bgr.data);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return bgr;
    }
    cv::Mat storedTexture()
    {
        const std::shared_ptr<cv::Mat> image = services->GetSurfaceStorage()->getSurfaceMesh(frame)->photo().getImage();
        return image ? image->clone() : cv::Mat();
    }
    // Brightness 40, contrast slider -30 (spin box -15), red 30, green -20: balance (50, 0, 20).
    void moveControls(TextureAdjustDialog& dialog)
    {
        Ui_TextureAdjustDialog& ui = dialog.widgets();
        ui.sliderBrightness->setValue(40);
        ui.sliderContrast->setValue(-30);
        ui.sliderRed->setValue(30);
        ui.sliderGreen->setValue(-20);
        // The preview timer's render ends by telling the view to repaint.
        QSignalSpy rendered(scene(), &ModelScene::SceneCreated);
        EXPECT_TRUE(testsupport::waitFor([&] { return rendered.count() > 0; }));
    }
    static int largestDifference(const cv::Mat& a, const cv::Mat& b)
    {
        cv::Mat d;
        cv::absdiff(a, b, d);
        double most = 0;
        cv::minMaxLoc(d.reshape(1), nullptr, &most);
        return static_cast<int>(most);
    }

    quint64 scan = 0;
    quint64 frame = 0;
};

TEST_F(TextureAdjustTest, PreviewAndViewFollowTheControlsAndOkStoresTheViewsPixels)
{
    QPointer<TextureAdjustDialog> dialog = new TextureAdjustDialog(services.get(), window.get());
    // The loaded file's scan holds the surface as its frame: the dialog adjusts that frame.
    dialog->setScan(scan);
    EXPECT_EQ(dialog->surface(), frame);
    ASSERT_TRUE(dialog->hasRenderer());
    dialog->show();
    moveControls(*dialog);
    EXPECT_EQ(dialog->widgets().spinContrast->value(), -15);

    const cv::Mat source = knownTexture();
    cv::Mat expected(source.size(), CV_8UC3);
    const int balance[3] = {20, 0, 50};  // blue, green, red
    for (int y = 0; y < source.rows; ++y)
        for (int x = 0; x < source.cols; ++x)
            for (int c = 0; c < 3; ++c)
                expected.at<cv::Vec3b>(y, x)[c] =
                    static_cast<uchar>(adjusted(source.at<cv::Vec3b>(y, x)[c], 40, -15, balance[c]));

    // The preview: the texture scaled to 256 rows, each pixel by the arithmetic, exactly.
    const QImage preview = dialog->widgets().lblPreview->pixmap(Qt::ReturnByValue).toImage();
    const QImage scaled = dialog->texture().scaledToHeight(256, Qt::FastTransformation);
    ASSERT_EQ(preview.size(), scaled.size());
    for (int y = 0; y < scaled.height(); y += 17)
        for (int x = 0; x < scaled.width(); x += 13) {
            const QColor in = scaled.pixelColor(x, y), out = preview.pixelColor(x, y);
            ASSERT_EQ(out.red(), adjusted(in.red(), 40, -15, 50)) << x << "," << y;
            ASSERT_EQ(out.green(), adjusted(in.green(), 40, -15, 0)) << x << "," << y;
            ASSERT_EQ(out.blue(), adjusted(in.blue(), 40, -15, 20)) << x << "," << y;
        }

    // The view shows the adjusted texture live; the store keeps the original until OK.
    const cv::Mat live = viewTexture();
    EXPECT_LE(largestDifference(live, expected), 1);
    EXPECT_EQ(largestDifference(storedTexture(), source), 0);

    QTest::mouseClick(dialog->widgets().bOK, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return dialog.isNull(); })) << "OK closes and deletes the dialog";
    const cv::Mat stored = storedTexture();
    ASSERT_EQ(stored.size(), source.size());
    EXPECT_EQ(largestDifference(stored, live), 0) << "OK stores exactly the view's pixels";
    // The view is rebuilt from the store and shows the stored pixels.
    ASSERT_TRUE(testsupport::waitFor([&] { return shownTexture() != 0; }));
    EXPECT_EQ(largestDifference(viewTexture(), stored), 0);
}

TEST_F(TextureAdjustTest, CancelKeepsTheStoredTextureAndTheViewShowsItAgain)
{
    QPointer<TextureAdjustDialog> dialog = new TextureAdjustDialog(services.get(), window.get());
    dialog->setScan(frame);
    ASSERT_TRUE(dialog->hasRenderer());
    dialog->show();
    moveControls(*dialog);
    ASSERT_GT(largestDifference(viewTexture(), knownTexture()), 10);
    const GLuint adjustedTexture = shownTexture();

    QTest::mouseClick(dialog->widgets().bCancel, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return dialog.isNull(); }));
    EXPECT_EQ(largestDifference(storedTexture(), knownTexture()), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return shownTexture() != 0 && shownTexture() != adjustedTexture; }))
        << "the view is rebuilt";
    EXPECT_EQ(largestDifference(viewTexture(), knownTexture()), 0);
}

TEST_F(TextureAdjustTest, ASurfaceTheViewDoesNotShowGetsNoRenderer)
{
    // The untextured result is shown: the dialog must not adjust (and on OK store) its texture.
    IModelStorage* model = services->GetModelStorage();
    QList<quint64> frames;
    ASSERT_TRUE(model->GetObjectIds(0, frames, 2, true));
    frames.removeAll(frame);
    ASSERT_EQ(frames.size(), 1);
    model->SetSelectedObjects({frames.first()});
    ASSERT_TRUE(testsupport::waitFor([&] { return scene()->ShownIds() == QSet<quint64>{frames.first()}; }));
    QPointer<TextureAdjustDialog> dialog = new TextureAdjustDialog(services.get(), window.get());
    dialog->setScan(frame);
    EXPECT_FALSE(dialog->hasRenderer());
    EXPECT_FALSE(dialog->texture().isNull()) << "the preview still works";
    dialog->widgets().sliderBrightness->setValue(60);
    QTest::qWait(20);
    QTest::mouseClick(dialog->widgets().bOK, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return dialog.isNull(); }));
    EXPECT_EQ(largestDifference(storedTexture(), knownTexture()), 0);
}

TEST_F(TextureAdjustTest, AViewRebuiltWhileTheDialogIsOpenGetsANewRenderer)
{
    QPointer<TextureAdjustDialog> dialog = new TextureAdjustDialog(services.get(), window.get());
    dialog->setScan(frame);
    ASSERT_TRUE(dialog->hasRenderer());
    dialog->show();
    // The view drops its drawables and builds new ones for the same selection.
    services->GetModelStorage()->SetSelectedObjects({});
    services->GetModelStorage()->SetSelectedObjects({frame});
    ASSERT_TRUE(testsupport::waitFor([&] { return shownTexture() != 0; }));
    moveControls(*dialog);
    const cv::Mat live = viewTexture();
    EXPECT_GT(largestDifference(live, knownTexture()), 10) << "the new texture is adjusted";
    QTest::mouseClick(dialog->widgets().bOK, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitFor([&] { return dialog.isNull(); }));
    EXPECT_EQ(largestDifference(storedTexture(), live), 0);
}

TEST_F(TextureAdjustTest, TheWindowOpensTheDialogForTheTreesCurrentItemAndIsBusyWhileItIsOpen)
{
    SelectScansTreeView* tree = window->toolsDockWidget()->widgets().treeScans;
    tree->setCurrentIndex(tree->scanModel()->indexOf(scan));
    ASSERT_TRUE(window->widgets().actionImport->isEnabled());
    window->widgets().aTextureAdjust->trigger();
    QPointer<TextureAdjustDialog> dialog = window->findChild<TextureAdjustDialog*>();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->surface(), frame);
    EXPECT_TRUE(dialog->hasRenderer());
    EXPECT_FALSE(window->widgets().actionImport->isEnabled()) << "file and processing commands wait";
    EXPECT_FALSE(window->widgets().actionGo->isEnabled());
    // A second command switches the open dialog to the current item.
    tree->setCurrentIndex(tree->scanModel()->indexOf(frame));
    window->widgets().aTextureAdjust->trigger();
    EXPECT_EQ(window->findChildren<TextureAdjustDialog*>().size(), 1);

    dialog->close();
    ASSERT_TRUE(testsupport::waitFor([&] { return dialog.isNull(); }));
    EXPECT_TRUE(window->widgets().actionImport->isEnabled());
    EXPECT_EQ(largestDifference(storedTexture(), knownTexture()), 0) << "closing is no OK";
}

TEST(TextureAdjustControls, ContrastAndBalanceCoupling)
{
    TextureAdjustDialog dialog(nullptr, nullptr);
    Ui_TextureAdjustDialog& ui = dialog.widgets();
    // slider value -> spin box, and spin box -> slider
    ui.sliderContrast->setValue(-100);
    EXPECT_EQ(ui.spinContrast->value(), -50);
    ui.spinContrast->setValue(-7);
    EXPECT_EQ(ui.sliderContrast->value(), -14);
    ui.sliderContrast->setValue(-7);
    EXPECT_EQ(ui.spinContrast->value(), -3);
    ui.sliderContrast->setValue(60);
    EXPECT_EQ(ui.spinContrast->value(), 60);
    ui.spinBrightness->setValue(-120);
    EXPECT_EQ(ui.sliderBrightness->value(), -120);
    // a level beyond the slider's range follows the slider's limit
    ui.spinRed->setValue(80);
    EXPECT_EQ(ui.sliderRed->value(), 50);
    EXPECT_EQ(ui.spinRed->value(), 50);

    EXPECT_EQ(TextureAdjustDialog::balanceColour(30, -20, 0), QColor(50, 0, 20));
    EXPECT_EQ(TextureAdjustDialog::balanceColour(0, 0, 0), QColor(0, 0, 0));
    EXPECT_EQ(TextureAdjustDialog::balanceColour(-50, -50, 50), QColor(50, 50, 150));
}

TEST(TextureAdjustPreview, ClampsAndFactors)
{
    QImage source(3, 2, QImage::Format_RGB888);
    const QRgb colours[] = {qRgb(127, 127, 127), qRgb(0, 255, 30), qRgb(200, 10, 127),
                            qRgb(255, 255, 255), qRgb(64, 128, 192), qRgb(1, 2, 3)};
    for (int i = 0; i < 6; ++i)
        source.setPixel(i % 3, i / 3, colours[i]);
    struct Case {
        int brightness, contrast;
        QColor balance;
    } const cases[] = {
        {150, 0, QColor(0, 0, 0)},     // previews as 120
        {0, 120, QColor(0, 0, 0)},     // factor 17
        {0, -120, QColor(0, 0, 0)},    // factor 255 / 495
        {-30, 45, QColor(50, 0, 20)},
        {0, 0, QColor(0, 0, 1)},
    };
    for (const Case& c : cases) {
        const QImage out = TextureAdjustDialog::adjustPreviewImage(source, c.brightness, c.contrast, c.balance);
        ASSERT_EQ(out.size(), source.size());
        for (int i = 0; i < 6; ++i) {
            const QColor in = source.pixelColor(i % 3, i / 3), got = out.pixelColor(i % 3, i / 3);
            EXPECT_EQ(got.red(), adjusted(in.red(), c.brightness, c.contrast, c.balance.red())) << i;
            EXPECT_EQ(got.green(), adjusted(in.green(), c.brightness, c.contrast, c.balance.green())) << i;
            EXPECT_EQ(got.blue(), adjusted(in.blue(), c.brightness, c.contrast, c.balance.blue())) << i;
            EXPECT_EQ(got.alpha(), 255);
        }
    }
    // all zero: the unchanged picture
    EXPECT_EQ(TextureAdjustDialog::adjustPreviewImage(source, 0, 0, QColor(0, 0, 0)), source);
}

} // namespace
