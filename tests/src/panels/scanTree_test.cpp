/*
 * Runs the scan tree's view and model together against a loaded project and checks what they show
 * and what they change. The fixture wires view, model and services to each other and then loads a
 * generated project, so the rows that the tests read come from that load. Tests act through the
 * selection, mouse events or the model's own calls, and read the outcome from the model's roles,
 * the view or the model storage. An index's internalId is the object's id in that storage, which
 * links the two sides. Tests that need a second project load cube.obj themselves; it then sits in
 * row 1, below "room".
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QMouseEvent>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "model/IModelStorage.h"
#include "panels/ScanTreeColours.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansPopupMenu.h"
#include "panels/SelectScansTreeView.h"
#include "services/GlobalObjects.h"
#include "services/GlobalTables.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"

namespace {

// The scan tree over the real services, in a main window of its own, with a generated project of
// three frames ("room") and a cube imported from a mesh file.
class ScanTreeTest : public ::testing::Test {
protected:
    // View and model must know each other before the load, because the model tells the view about
    // its rows. The window is shown as well, since the tool tip and click tests need real row
    // rectangles.
    void SetUp() override
    {
        services = createGlobalObjects();
        // A fatal failure here leaves SetUp and gtest skips the test body, but TearDown still
        // runs. The tree is null at that point, and deleting null does nothing.
        ASSERT_TRUE(services);
        window.resize(400, 600);
        tree = new SelectScansTreeView(&window);
        tree->setGlobals(services.get());
        model = new SelectScansModel(services.get(), tree);
        tree->setScanModel(model);
        model->setView(tree);
        window.setCentralWidget(tree);
        window.show();

        testsupport::SyntheticProjectOptions options;
        // Three frames give the text "Frames (3)" and a row 2, which the menu test uses as its
        // later frame.
        options.frames = 3;
        options.subdivisions = 2;
        project = testsupport::writeSyntheticProject(folder.file("room.zemko"), options);
        ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("room.zemko"))));
        // The cube is written but not loaded, so a test starts with exactly one project.
        ASSERT_TRUE(testsupport::writeCubeObj(QString::fromStdString(folder.file("cube.obj"))));
    }
    void TearDown() override
    {
        // The view holds a raw pointer to the services, so it has to go before they do. Deleting a
        // child widget also takes it out of its parent, so the window does not delete it a second
        // time.
        delete tree;
        services.reset();
    }
    QModelIndex projectRow(int row) { return model->index(row, 0); }
    QString text(const QModelIndex& at) { return model->data(at).toString(); }
    // Replaces the whole selection but leaves the current index alone. Tests that add a row to the
    // selection call select with the Select flag instead.
    void select(const QModelIndex& at) { tree->selectionModel()->select(at, QItemSelectionModel::ClearAndSelect); }

    // Declared first and therefore destroyed last, after the window and the services that loaded
    // files from it.
    testsupport::TempDir folder;
    // What was written to room.zemko, kept so that the expected point and face counts come from
    // the source data and not from the model under test.
    testsupport::SyntheticProject project;
    std::unique_ptr<IGlobalObjects> services;
    QMainWindow window;
    // The window becomes its parent through setCentralWidget, yet TearDown deletes it by hand to
    // get the order right.
    SelectScansTreeView* tree = nullptr;
    SelectScansModel* model = nullptr;
};

} // namespace

TEST_F(ScanTreeTest, ShowsProjectsScansAndFramesWithTheirNames)
{
    ASSERT_EQ(model->rowCount(), 1);
    const QModelIndex room = projectRow(0);
    EXPECT_EQ(text(room), QStringLiteral("room"));
    ASSERT_EQ(model->rowCount(room), 1);
    const QModelIndex scan = model->index(0, 0, room);
    EXPECT_EQ(text(scan), QStringLiteral("Frames (3)"));
    ASSERT_EQ(model->rowCount(scan), 3);
    // Goes from the last frame up to the scan and from the scan up to the project, so parent must
    // undo index at both levels.
    EXPECT_EQ(model->parent(model->index(2, 0, scan)), scan);
    EXPECT_EQ(model->parent(scan), room);
    // the frame scan carries its generated name in the object model too
    ModelScanInfo info;
    services->GetModelStorage()->GetScanInfo(scan.internalId(), info, nullptr);
    EXPECT_EQ(info.name, QStringLiteral("Frames (3)"));

    // pictures: a device tag for the project, none for the frame scan, a square for a textured frame
    EXPECT_FALSE(model->data(room, Qt::DecorationRole).value<QPixmap>().isNull());
    // An invalid variant means there is no picture at all, which differs from a null pixmap inside
    // a valid variant.
    EXPECT_FALSE(model->data(scan, Qt::DecorationRole).isValid());
    const QImage square = model->data(model->index(0, 0, scan), Qt::DecorationRole).value<QPixmap>().toImage();
    ASSERT_FALSE(square.isNull());
    // Samples one pixel at half height, three columns left of the middle, so it proves the fill
    // colour at that spot and nothing about the rest of the picture.
    EXPECT_EQ(QColor(square.pixel(square.width() / 2 - 3, square.height() / 2)), scanTreeColours::texturedFrame);
}

TEST_F(ScanTreeTest, TheActiveProjectIsBoldTickedNamedInTheTitleAndSuffixedWhenThereAreSeveral)
{
    // The second load adds its row at the end, so "room" stays in row 0.
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("cube.obj"))));
    ASSERT_EQ(model->rowCount(), 2);
    const QModelIndex room = projectRow(0), cube = projectRow(1);
    select(room);
    EXPECT_EQ(text(room), QStringLiteral("room (Active)"));
    EXPECT_TRUE(model->data(room, Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model->data(room, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vexlar Tessik - room"));
    // a project imported from one mesh file: no check box, no tag, never the suffix
    EXPECT_FALSE(model->data(cube, Qt::CheckStateRole).isValid());
    EXPECT_FALSE(model->flags(cube).testFlag(Qt::ItemIsUserCheckable));
    EXPECT_FALSE(model->data(cube, Qt::DecorationRole).isValid());
    // The active state moves to the cube. Its text stays the bare file name, so the bold font is
    // what marks it, while "room" loses its suffix.
    select(cube);
    EXPECT_EQ(text(cube), QStringLiteral("cube.obj"));
    EXPECT_EQ(text(room), QStringLiteral("room"));
    EXPECT_TRUE(model->data(cube, Qt::FontRole).value<QFont>().bold());

    // a frame selected after two projects makes its project the last active one
    tree->selectionModel()->select(room, QItemSelectionModel::Select);
    // Three rows are selected now, the cube, "room" and a frame of "room", but they belong to two
    // projects, hence the two entries expected below.
    tree->selectionModel()->select(model->index(0, 0, model->index(0, 0, room)), QItemSelectionModel::Select);
    const QModelIndexList active = tree->GetActiveProjectIndex();
    ASSERT_EQ(active.size(), 2);
    EXPECT_EQ(active.last().internalId(), room.internalId());
    // With two active projects the title names neither.
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Vexlar Tessik"));
    EXPECT_EQ(tree->GetActiveProjectIndex(0).size(), 1) << "kind 2 projects are left out";
}

TEST_F(ScanTreeTest, ContextMenuCommandsDependOnTheObject)
{
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("cube.obj"))));
    const QModelIndex room = projectRow(0), cube = projectRow(1);
    const QModelIndex scan = model->index(0, 0, room);
    using M = SelectScansPopupMenu;
    // The bits are compared for equality, so a command too many fails a case just as a missing one
    // does.
    struct Case {
        const char* what;
        QModelIndex at;
        unsigned bits;
    };
    // Neighbouring cases differ by one command: the mesh import lacks SaveProjectAs, the first
    // frame lacks SplitProject. The frame scan offers no command at all.
    const Case cases[] = {
        {"scanned project", room, M::Close | M::Rename | M::SelectAll | M::SaveProjectAs},
        {"project from a mesh file", cube, M::Close | M::Rename | M::SelectAll},
        {"frame scan", scan, 0},
        {"first frame", model->index(0, 0, scan), M::SaveAs | M::Delete},
        {"later frame", model->index(2, 0, scan), M::SaveAs | M::Delete | M::SplitProject},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tree->menuCommandsFor(c.at), c.bits) << c.what;
}

TEST_F(ScanTreeTest, ToolTipsCountPointsAndFacesAndPreviewTheFramePhoto)
{
    // A row under a collapsed parent has no visual rectangle, so without this the mouse positions
    // below would miss the scan and the frame.
    tree->expandAll();
    const QModelIndex scan = model->index(0, 0, projectRow(0));
    const QModelIndex frame = model->index(1, 0, scan);
    // Moves a synthetic mouse to the middle of a row and returns the tip. sendEvent delivers at
    // once, so the tip is already up to date when it is read.
    const auto tipAt = [&](const QModelIndex& at) {
        const QPoint point = tree->visualRect(at).center();
        QMouseEvent move(QEvent::MouseMove, point, tree->viewport()->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(tree->viewport(), &move);
        return tree->toolTip();
    };
    // a frame's tip shows its photo once the photo is decoded, off the window's thread
    tipAt(frame);
    EXPECT_TRUE(testsupport::waitFor([&] { return tree->toolTip().contains(QLatin1String("<img")); }));
    // Row 1 of the scan shows frames[1], so the numbers in the tip can be checked against the
    // generated mesh.
    const auto& mesh = *project.frames[1].mesh;
    const QString frameTip = tipAt(frame);
    // Compares the beginning only, because the encoded image data follows. A failure prints the
    // first 120 characters to keep that data out of the log.
    EXPECT_TRUE(frameTip.startsWith(QStringLiteral("Points: %1<br>Faces: %2<h4><table><td><img src=\"data:image/png;")
                                        .arg(mesh.getPointCount())
                                        .arg(mesh.triangleIndices().count)))
        << frameTip.left(120).toStdString();
    size_t points = 0, faces = 0;
    for (const auto& f : project.frames) {
        points += f.mesh->getPointCount();
        faces += f.mesh->triangleIndices().count;
    }
    // The scan's tip has the sums over its three frames and, being compared whole, no photo.
    EXPECT_EQ(tipAt(scan), QStringLiteral("Points: %1<br>Faces: %2").arg(points).arg(faces));
    // A project row has no tip, so moving onto it must also clear the one left by the scan.
    EXPECT_EQ(tipAt(projectRow(0)), QString());
}

TEST_F(ScanTreeTest, ClosingAProjectSelectsTheRowAbove)
{
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), QString::fromStdString(folder.file("cube.obj"))));
    // Sets the selection but not the current index, so the current row checked below is one the
    // tree set itself when it closed the project.
    select(projectRow(1));
    tree->OnDeleteSelectedObjects();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(tree->currentIndex(), projectRow(0));
    EXPECT_TRUE(tree->selectionModel()->isSelected(projectRow(0)));
    // The project is gone from the object model too, not just from the rows.
    EXPECT_EQ(services->GetModelStorage()->GetObjectCount(ObjectProject), 1);
}

TEST_F(ScanTreeTest, CheckedScansAndExpansionLiveInTheObjectModel)
{
    const QModelIndex room = projectRow(0);
    // The id is kept instead of the index because an id stays usable across the reload further
    // down.
    const quint64 scanId = model->index(0, 0, room).internalId();
    model->toggleScanCheck(scanId);
    EXPECT_TRUE(services->GetModelStorage()->GetCheckedScans().contains(scanId));
    QVector<quint64> frameScans, resultScans;
    // Sorts the checked scans into frame scans and results; the one scan checked here is a frame
    // scan.
    model->getAlgorithmScanSet(&frameScans, &resultScans);
    EXPECT_EQ(frameScans, QVector<quint64>{scanId});
    EXPECT_TRUE(resultScans.isEmpty());
    model->OnUncheckAll();
    // Both vectors go in again, and frameScans still holds scanId. Finding it empty shows that the
    // call replaces old contents instead of adding to them.
    model->getAlgorithmScanSet(&frameScans, &resultScans);
    EXPECT_TRUE(frameScans.isEmpty());

    tree->expand(room);
    tree->expand(model->index(0, 0, room));
    model->Reload();
    // The indexes are fetched anew after each reload, since those from before it may no longer be
    // valid.
    EXPECT_TRUE(tree->isExpanded(projectRow(0)));
    EXPECT_TRUE(tree->isExpanded(model->index(0, 0, projectRow(0))));
    tree->collapse(projectRow(0));
    model->Reload();
    EXPECT_FALSE(tree->isExpanded(projectRow(0)));
}

TEST_F(ScanTreeTest, ClickingInAScansCheckZoneTogglesItOnce)
{
    tree->expandAll();
    const QModelIndex scan = model->index(0, 0, projectRow(0));
    const QRect row = tree->visualRect(scan);
    // the zone starts after two indentations; a move over it changes nothing
    const QPoint zone(2 * tree->indentation() + 3, row.center().y());
    bool inZone = false;
    QMouseEvent move(QEvent::MouseMove, zone, tree->viewport()->mapToGlobal(zone), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    EXPECT_TRUE(model->viewEventFilter(tree->viewport(), &move, tree, inZone));
    EXPECT_TRUE(services->GetModelStorage()->GetCheckedScans().isEmpty());
    // The press goes straight to the filter, so it is handled exactly once. A second toggle would
    // uncheck the scan again, which the check below would notice.
    QMouseEvent press(QEvent::MouseButtonPress, zone, tree->viewport()->mapToGlobal(zone), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(model->viewEventFilter(tree->viewport(), &press, tree, inZone));
    EXPECT_TRUE(services->GetModelStorage()->GetCheckedScans().contains(scan.internalId()));
    // The project's only scan is checked, so the project's own item counts as checked too.
    EXPECT_EQ(model->item(projectRow(0).internalId())->checkState, Qt::Checked);
}

// The first save dialog opens in the user's documents folder (the home folder when there is
// none), later ones in the folder saved to last; never at the file system's root.
TEST_F(ScanTreeTest, SaveDialogsOpenInTheFolderSavedToLastElseInTheDocuments)
{
    const QString recentKey = services->GetName(globalTables::NameRecentSaveDir);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_FALSE(documents.isEmpty());
    // Opens the save dialog for the first frame, notes the folder it shows and cancels it. The
    // handler has to be set up first, because OnSaveFile does not return until the dialog is
    // closed.
    const auto shownFolder = [&] {
        QString shown;
        testsupport::whenModal([&shown](QWidget* modal) {
            if (auto* dialog = qobject_cast<QFileDialog*>(modal))
                shown = dialog->directory().absolutePath();
            // Queued, so the dialog is rejected from its own event loop once this handler has
            // returned. This runs for a modal window of another kind too, which then leaves the
            // noted folder empty instead of hanging the test.
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
        });
        tree->setCurrentIndex(model->index(0, 0, projectRow(0)));
        EXPECT_TRUE(tree->OnSaveFile().isEmpty());
        return shown;
    };
    QSettings().remove(recentKey);
    QDir(documents).removeRecursively();
    EXPECT_EQ(shownFolder(), QDir::homePath());
    ASSERT_TRUE(QDir().mkpath(documents));
    EXPECT_EQ(shownFolder(), documents);
    const QString recent = QString::fromStdString(folder.path());
    // Both folders exist at this point, so the recent one has to win over the documents folder.
    QSettings().setValue(recentKey, recent);
    EXPECT_EQ(shownFolder(), recent);
    // QSettings outlives the test, and the folder named here is temporary, so the entry must not
    // stay for later tests.
    QSettings().remove(recentKey);
}
