// Projects whose frame photo declares an image larger than the program can hold (60000 x 60000,
// and 32768 x 32768), or packs one, in any format the image library reads, load normally; every
// path that shows the photo (selecting the frame, resting the mouse on it, the texture adjustment
// dialog) says why there is no picture, in the window's language, instead of ending the program,
// and decodes no more than it shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <functional>

#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "panels/TextureAdjustDialog.h"
#include "loader/IModelLoader.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/hostileFiles.h"
#include "support/hostilePhotos.h"
#include "support/isolatedRun.h"
#include "support/processMemory.h"
#include "support/testSupport.h"
#include "types/photoDecoding.h"

#include <opencv2/imgcodecs.hpp>
#include "window/ToolsDockWidget.h"
#include "windowFixture.h"

namespace {

class HostilePhotoTest : public WindowFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        ASSERT_TRUE(openShownWindow());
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

    // the mouse resting on the frame's row: the tip says why, once its photo is looked at
    const QPoint at = tree()->visualRect(row).center();
    QMouseEvent move(QEvent::MouseMove, at, tree()->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(tree()->viewport(), &move);
    EXPECT_TRUE(testsupport::waitFor([&] { return tree()->toolTip().contains(refusal); }))
        << tree()->toolTip().toStdString();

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

namespace {

// A window with one project per case, each of one frame whose photo is the case's bytes.
class HostilePhotoPlaces : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        if (!testsupport::isIsolatedChild())
            GTEST_SKIP() << "run in a bounded process by the table's own test";
    }
    // Loads the project of `bytes` and gives its frame's id.
    quint64 load(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const QString path = file((name + ".zemko").c_str());
        testsupport::writeZipWithEntry(testsupport::photo60000Project(), path.toStdString(), "frame_0.jpg",
                                       testsupport::asString(bytes));
        if (!testsupport::loadAndWait(services.get(), path))
            return 0;
        const QList<quint64> projects = children(0, 0);
        const QList<quint64> frames = children(children(projects.last(), 1).first(), 2);
        const quint64 frame = frames.isEmpty() ? 0 : frames.first();
        testsupport::waitFor([&] { return services->GetSurfaceStorage()->getSurfaceMesh(frame) != nullptr; });
        return frame;
    }
    SelectScansTreeView* tree() { return window->toolsDockWidget()->widgets().treeScans; }
    QLabel* preview() { return window->toolsDockWidget()->widgets().lblPreview; }
    // What the preview below the tree shows of the frame once selected: its picture's size, or its text.
    QString select(quint64 frame, QSize& picture)
    {
        const QModelIndex row = tree()->scanModel()->indexOf(frame);
        tree()->scrollTo(row);
        tree()->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
        testsupport::waitFor(
            [&] { return !preview()->text().isEmpty() || !preview()->pixmap(Qt::ReturnByValue).isNull(); });
        picture = preview()->pixmap(Qt::ReturnByValue).size();
        return preview()->text();
    }
    // The tree's tip with the mouse moved onto the frame's row, once its photo part is made (a
    // picture, or a second line that says why there is none).
    QString hover(quint64 frame)
    {
        const QModelIndex row = tree()->scanModel()->indexOf(frame);
        const QPoint at = tree()->visualRect(row).center();
        QMouseEvent move(QEvent::MouseMove, at, tree()->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tree()->viewport(), &move);
        testsupport::waitFor([&] {
            const QString tip = tree()->toolTip();
            return tip.contains(QLatin1String("<img")) || tip.count(QLatin1String("<br>")) > 1;
        });
        return tree()->toolTip();
    }
};

class HostilePhotoFormats : public ::testing::TestWithParam<testsupport::photoKind> {};

// The messages of the image library's decoders counted, so that a test can tell how often a
// refused photo was decoded (each refusal is said once per decoding).
int warningsWith(const QString& text, const std::function<void()>& act)
{
    static QStringList said;
    said.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { said << m; });
    act();
    qInstallMessageHandler(before);
    return static_cast<int>(
        std::count_if(said.begin(), said.end(), [&](const QString& m) { return m.contains(text); }));
}

// The photo's reason in a tool tip ("photo of frame 1: ..." up to the next mark), empty when it
// has none.
QString reasonInTip(const QString& tip)
{
    const int at = tip.indexOf(QLatin1String("photo of frame 1: "));
    if (at < 0)
        return QString();
    const int end = tip.indexOf(QLatin1Char('<'), at);
    return tip.mid(at, end < 0 ? -1 : end - at);
}

// A reason up to the figure of the memory free, which changes from one moment to the next.
QString withoutFreeMemory(const QString& reason)
{
    const int at = reason.indexOf(QLatin1String(" more than the "));
    return at < 0 ? reason : reason.left(at);
}

} // namespace

// Each format small, declaring a huge image and packing one, through the selection's preview, the
// tree's tip and the texture adjustment, in a process of 4 GB of address space that may create no
// file; the system's temporary folder gets no copy of any photo.
TEST_P(HostilePhotoFormats, EveryPlaceShowsThePhotoOrSaysWhyInFourGigabytes)
{
    const testsupport::photoKind kind = GetParam();
    std::vector<std::string> watched;
    for (const testsupport::hostilePhoto& p : testsupport::hostilePhotos())
        if (p.kind == kind)
            watched.push_back(testsupport::asString(p.bytes));
    const auto run = testsupport::runIsolated("HostilePhotoPlaces.DISABLED_InABoundedProcess",
                                              {std::to_string(static_cast<int>(kind))}, watched);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.leftInTmpdir.empty()) << testing::PrintToString(run.leftInTmpdir);
    EXPECT_TRUE(run.copiesInTmp.empty()) << testing::PrintToString(run.copiesInTmp);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostilePhotoFormats, ::testing::ValuesIn(testsupport::photoKinds()),
                         [](const ::testing::TestParamInfo<testsupport::photoKind>& info) {
                             std::string name = testsupport::photoKindName(info.param);
                             name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
                             return name;
                         });

TEST_F(HostilePhotoPlaces, DISABLED_InABoundedProcess)
{
    const auto kind = static_cast<testsupport::photoKind>(std::stoi(testsupport::isolatedArguments().at(0)));
    ASSERT_TRUE(openShownWindow());
    std::vector<testsupport::hostilePhoto> cases;
    // Under the sanitizers the child has no bound: the cases refused for the memory a bound leaves
    // would decode in full, and a peak would measure the sanitizer's shadow and held-back blocks.
    const bool bounded = testsupport::isolatedAddressSpaceBounded();
    for (const testsupport::hostilePhoto& p : testsupport::hostilePhotos())
        if (p.kind == kind && (bounded || !testsupport::needsTheBound(p)))
            cases.push_back(p);
    // A plain raster packs only inside the project's compressed entry, as a user's would.
    if (kind == testsupport::photoKind::sunRaster)
        cases.push_back({kind, testsupport::photoCase::packsHuge, "Sun raster of 16400 x 16400 in a packed entry",
                         testsupport::packedPhoto(kind, 16400, 16400), 16400, 16400,
                         testsupport::photoOutcome::pastTheLimit});
    std::vector<quint64> frames;
    for (const auto& c : cases) {
        frames.push_back(load(std::to_string(frames.size()), c.bytes));
        ASSERT_NE(frames.back(), 0u) << c.name;
    }
    ASSERT_TRUE(testsupport::forbidFileCreation());
    // what the window, the allocator and the decoders' libraries take besides the reckoned buffers
    constexpr double kSlackMiB = 96;
    // within the reckoning and the slack, and never twice the reckoning
    const auto expectPeakWithin = [&](double peakMiB, double reckonedMiB) {
        if (bounded) {
            EXPECT_LE(peakMiB, reckonedMiB + kSlackMiB);
            EXPECT_LE(peakMiB, 2 * reckonedMiB);
        }
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // every place decodes no more than a preview's or the whole photo's reckoning
        const double reckonedMiB =
            static_cast<double>(std::max(
                qelta::types::photoDecodingBytes(c.bytes.data(), c.bytes.size(), cv::IMREAD_REDUCED_COLOR_2),
                qelta::types::photoDecodingBytes(c.bytes.data(), c.bytes.size(), cv::IMREAD_COLOR))) /
            1048576.0;
        QSize picture;
        QString shown, tip, adjusted;
        QSize texture;
        expectPeakWithin(testsupport::peakMiBOf([&] { shown = select(frames[i], picture); }), reckonedMiB);
        expectPeakWithin(testsupport::peakMiBOf([&] { tip = hover(frames[i]); }), reckonedMiB);
        expectPeakWithin(testsupport::peakMiBOf([&] {
                             QPointer<TextureAdjustDialog> dialog = new TextureAdjustDialog(services.get(), window.get());
                             dialog->setScan(frames[i]);
                             adjusted = dialog->refusal();
                             texture = dialog->texture().size();
                             delete dialog;
                         }),
                         reckonedMiB);
        // the preview and the adjustment say it as "photo of frame 1: <why>", the tip holds it
        for (const QString& said : {shown, adjusted}) {
            EXPECT_TRUE(said.isEmpty() || said.startsWith(QLatin1String("photo of frame 1: "))) << said.toStdString();
            EXPECT_EQ(testsupport::unexpectedOutcome(c, said.toStdString()), "");
        }
        // The tip shows the picture or holds the preview's reason. Other programs take and give back
        // memory between the two decodings: the figure of what is free may differ, and a photo
        // refused only when the memory is short may be shown by one and refused by the other.
        const QString tipReason = reasonInTip(tip);
        EXPECT_NE(tip.contains(QLatin1String("<img")), !tipReason.isEmpty()) << tip.toStdString();
        EXPECT_EQ(testsupport::unexpectedOutcome(c, tipReason.toStdString()), "") << tip.toStdString();
        if (c.outcome != testsupport::photoOutcome::shownOrNoMemory &&
            c.outcome != testsupport::photoOutcome::damagedOrNoMemory) {
            EXPECT_EQ(withoutFreeMemory(tipReason), withoutFreeMemory(shown.toHtmlEscaped())) << tip.toStdString();
        }
        if (shown.isEmpty()) {
            EXPECT_EQ(picture.height(), 256) << "the label shows the picture 256 rows high";
        }
        if (c.outcome == testsupport::photoOutcome::shown) {
            EXPECT_EQ(texture, QSize(c.width, c.height));
        }
        if (c.outcome == testsupport::photoOutcome::pastTheLimit) {
            // the mouse moving on over the row decodes the photo no more
            EXPECT_EQ(warningsWith(shown,
                                   [&] {
                                       for (int n = 0; n < 5; ++n)
                                           hover(frames[i]);
                                   }),
                      0);
        }
    }
}

namespace {

// The window in German over a project whose photo declares 60000 x 60000 pixels.
class HostilePhotoInGerman : public WindowFixture {
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        QSettings().setValue(QStringLiteral("Language"), QStringLiteral("de"));
        ASSERT_TRUE(openShownWindow());
    }
    void drop(const QString& path)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &dropped);
    }
    // Whether a visible label of the status bar comes to show `text`.
    bool statusLineShows(const QString& text)
    {
        return testsupport::waitFor([&] {
            for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
                if (label->isVisible() && label->text() == text)
                    return true;
            return false;
        });
    }
    // The text of the next message box the window shows after `act`.
    QString boxAfter(const std::function<void()>& act)
    {
        QString text;
        testsupport::whenModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                text = box->text();
                box->accept();
            }
        });
        act();
        testsupport::waitFor([&] { return !text.isEmpty() && !services->GetModelLoader()->IsLoading(); });
        return text;
    }
};

} // namespace

// The reasons the libraries give reach the German window in German, their numbers written as German
// writes them, and the preview below the tree shows its sentence whole, wrapped to the dock.
TEST_F(HostilePhotoInGerman, ThePhotosRefusalIsWordedInGermanWherePreviewTipAndAdjustmentShowIt)
{
    const QString refusal = QStringLiteral("Foto der Aufnahme 1: 60000 x 60000 Pixel sind mehr als die 16384 x 16384 "
                                           "(268.435.456 Pixel), die ein Foto haben darf");
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(testsupport::photo60000Project())));
    const QList<quint64> frames = children(children(children(0, 0).first(), 1).first(), 2);
    ASSERT_EQ(frames.size(), 1);
    // the project names its device but no software: the status line has no empty brackets
    EXPECT_TRUE(statusLineShows(QStringLiteral("photo-declares-60000-square: Geladen - verwendetes Gerät (HOSTILE.1)")));
    SelectScansTreeView* tree = window->toolsDockWidget()->widgets().treeScans;
    const QModelIndex row = tree->scanModel()->indexOf(frames.first());
    tree->scrollTo(row);
    tree->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect);
    QLabel* preview = window->toolsDockWidget()->widgets().lblPreview;
    ASSERT_TRUE(testsupport::waitFor([&] { return !preview->text().isEmpty(); }));
    EXPECT_EQ(preview->text(), refusal);
    // the whole sentence is on the screen: wrapped lines that the label's height holds, within the
    // dock's width and below the tree, at the dock's width and at its narrowest
    for (const int width : {window->toolsDockWidget()->width(), 200}) {
        SCOPED_TRACE(width);
        window->resizeDocks({window->toolsDockWidget()}, {width}, Qt::Horizontal);
        QTest::qWait(100);
        EXPECT_TRUE(preview->isVisible());
        EXPECT_TRUE(preview->wordWrap());
        EXPECT_GE(preview->height(), preview->heightForWidth(preview->width())) << preview->height();
        EXPECT_LE(preview->height(), preview->heightForWidth(preview->width()) + 4) << "no empty box below it";
        const QRect shown(preview->mapTo(window.get(), QPoint(0, 0)), preview->size());
        EXPECT_TRUE(window->rect().contains(shown))
            << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
        EXPECT_LE(preview->width(), window->toolsDockWidget()->width());
    }

    const QPoint at = tree->visualRect(row).center();
    QMouseEvent move(QEvent::MouseMove, at, tree->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    EXPECT_TRUE(testsupport::waitFor([&] { return tree->toolTip().contains(refusal); })) << tree->toolTip().toStdString();
    EXPECT_TRUE(tree->toolTip().contains(QLatin1String("Punkte: 3")));

    QPointer<TextureAdjustDialog> dialog = new TextureAdjustDialog(services.get(), window.get());
    dialog->setScan(frames.first());
    dialog->show();
    EXPECT_EQ(dialog->widgets().lblPreview->text(), refusal);
    delete dialog;
}

TEST_F(HostilePhotoInGerman, LoadRefusalsAreWordedInGermanInTheMessageBoxAndRemarksInTheStatusLine)
{
    const std::string obj = folder.file("vorwärts.obj");
    testsupport::writeFileBytes(obj, "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n");
    const QString objPath = QString::fromStdString(obj);
    const QString objBox = boxAfter([&] { drop(objPath); });
    EXPECT_EQ(objBox, QStringLiteral("Kann nicht geöffnet werden:\n%1\n\nvorwärts.obj konnte nicht gelesen werden\n"
                                     "Zeile 2: die Fläche nennt Eckpunkt 2; davor gelesene Eckpunkte: 1")
                          .arg(objPath));

    // a file that loads with nothing in it says so in the status line, in German
    const std::string noVertices = folder.file("leer.ply");
    testsupport::writeFileBytes(noVertices, "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n"
                                            "property float y\nproperty float z\nend_header\n");
    drop(QString::fromStdString(noVertices));
    EXPECT_TRUE(statusLineShows(QStringLiteral("leer.ply: Geladen - leer.ply: die Datei enthält keine Eckpunkte")));

    const std::string bomb = folder.file("bombe.zemko");
    testsupport::writeZipWithBomb(bomb, {{"frame_0.ply", "ply"}}, "scan_info.xml", std::uint64_t(10) << 30);
    const QString bombPath = QString::fromStdString(bomb);
    const QString bombBox = boxAfter([&] { drop(bombPath); });
    EXPECT_EQ(bombBox, QStringLiteral("Kann nicht geöffnet werden:\n%1\n\nscan_info.xml entpackt sich zu "
                                      "10.737.418.240 Bytes, mehr als die 2.147.483.583 Bytes, die eine ganz gelesene "
                                      "Datei haben kann")
                           .arg(bombPath));
}
