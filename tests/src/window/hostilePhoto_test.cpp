// Projects whose frame photo declares an image larger than the program can hold (60000 x 60000,
// and 32768 x 32768) load normally; every path that shows the photo (selecting the frame, resting
// the mouse on it, the texture adjustment dialog) says why there is no picture instead of ending
// the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "panels/TextureAdjustDialog.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/hostileFiles.h"
#include "window/ToolsDockWidget.h"
#include "windowFixture.h"

namespace {

class HostilePhotoTest : public WindowFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        openWindow();
        window->resize(1000, 700);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        side = GetParam();
        QString path = QString::fromStdString(testsupport::photo60000Project());
        if (side != 60000) {
            path = file("declares.zemko");
            testsupport::writeZipWithEntry(testsupport::photo60000Project(), path.toStdString(), "frame_0.jpg",
                                           testsupport::asString(testsupport::jpegDeclaring(side, side)));
        }
        ASSERT_TRUE(testsupport::loadAndWait(services.get(), path));
        QList<quint64> scans = children(0, 1);
        ASSERT_EQ(scans.size(), 1);
        const QList<quint64> frames = children(scans.first(), 2);
        ASSERT_EQ(frames.size(), 1);
        frame = frames.first();
        ASSERT_TRUE(testsupport::waitFor([&] { return services->GetSurfaceStorage()->getSurfaceMesh(frame) != nullptr; }));
        refusal = QStringLiteral("photo of frame 1: %1 x %1 pixels is larger than the 16384 x 16384 (268,435,456 pixels) "
                                 "a photo may have")
                      .arg(side);
    }
    SelectScansTreeView* tree() { return window->toolsDockWidget()->widgets().treeScans; }

    int side = 0;
    quint64 frame = 0;
    QString refusal;
};

} // namespace

TEST_P(HostilePhotoTest, SelectingOrHoveringTheFrameSaysWhyThereIsNoPicture)
{
    // selection: the preview says why
    const QModelIndex row = tree()->scanModel()->indexOf(frame);
    ASSERT_TRUE(row.isValid());
    tree()->scrollTo(row);
    tree()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    QLabel* preview = window->toolsDockWidget()->widgets().lblPreview;
    ASSERT_TRUE(testsupport::waitFor([&] { return !preview->text().isEmpty(); }));
    EXPECT_EQ(preview->text(), refusal);
    EXPECT_TRUE(window->toolsDockWidget()->widgets().widgetPreview->isVisible());

    // the mouse resting on the frame's row: the tip says why
    const QPoint at = tree()->visualRect(row).center();
    QMouseEvent move(QEvent::MouseMove, at, tree()->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(tree()->viewport(), &move);
    EXPECT_TRUE(tree()->toolTip().contains(refusal)) << tree()->toolTip().toStdString();

    // selecting nothing hides the text again
    tree()->selectionModel()->clearSelection();
    EXPECT_TRUE(testsupport::waitFor([&] { return preview->text().isEmpty(); }));
}

TEST_P(HostilePhotoTest, TheTextureAdjustmentSaysWhyThereIsNoPicture)
{
    QPointer<TextureAdjustDialog> dialog = new TextureAdjustDialog(services.get(), window.get());
    dialog->setScan(frame);
    dialog->show();
    EXPECT_EQ(dialog->refusal(), refusal);
    EXPECT_TRUE(dialog->texture().isNull());
    EXPECT_EQ(dialog->widgets().lblPreview->text(), refusal);
    dialog->widgets().sliderBrightness->setValue(30); // the preview's arithmetic on no picture
    QTest::qWait(20);
    EXPECT_EQ(dialog->widgets().lblPreview->text(), refusal);
    QTest::mouseClick(dialog->widgets().bCancel, Qt::LeftButton);
    EXPECT_TRUE(testsupport::waitFor([&] { return dialog.isNull(); }));
}

INSTANTIATE_TEST_SUITE_P(Sides, HostilePhotoTest, ::testing::Values(60000, 32768));
