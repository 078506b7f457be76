// Opening files in the main window over the real services: drops, the open dialog, the recent
// list, refused and cancelled loads, and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QThread>
#include <QUrl>

#include "loader/IModelLoader.h"
#include "loader/ModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "services/GlobalObjects.h"
#include "tasks/ITaskProcessor.h"
#include "support/recordingDesktopPlatform.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "window/ToolsDockWidget.h"
#include "window/mirvan3d.h"
#include "windowFixture.h"

namespace {

using testsupport::whenModal;

class OpenFilesTest : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
        openWindow();
        QTest::qWait(50);
    }
    bool idle()
    {
        return window->pendingFiles().isEmpty() && !services->GetModelLoader()->IsLoading() &&
               window->currentOperationKind() == OperationIdle;
    }
    QStringList recent() { return QSettings().value(QStringLiteral("RecentOpenList")).toStringList(); }
    void drop(const QStringList& paths, bool* accepted = nullptr)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        if (accepted)
            *accepted = enter.isAccepted();
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &dropped);
    }

    testsupport::ModalWatchdog watchdog;
};

} // namespace

TEST_F(OpenFilesTest, DroppedFilesOpenOneAfterAnotherInNumericOrder)
{
    for (const char* name : {"a10.obj", "a2.obj", "a1.obj"})
        ASSERT_TRUE(testsupport::writeCubeObj(file(name)));
    bool accepted = false;
    QSignalSpy finished(dynamic_cast<ModelLoader*>(services->GetModelLoader()), &ModelLoader::LoadFinished);
    drop({file("a10.obj"), file("a2.obj"), file("a1.obj")}, &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_TRUE(testsupport::waitFor([&] { return finished.size() == 3 && idle(); }));
    QTest::qWait(50); // the end of the last load reaches the tree
    EXPECT_EQ(projectNames(), (QStringList{"a1.obj", "a2.obj", "a10.obj"}));
    EXPECT_EQ(recent(), (QStringList{file("a10.obj"), file("a2.obj"), file("a1.obj")})) << "newest first";
    EXPECT_TRUE(platform.calls.contains(QStringLiteral("overlay 1/3")));
    EXPECT_TRUE(platform.calls.contains(QStringLiteral("overlay 3/3")));
    // the tree shows the last loaded project expanded and selected
    SelectScansTreeView* tree = window->toolsDockWidget()->widgets().treeScans;
    ASSERT_EQ(tree->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(tree->selectionModel()->selectedIndexes().first().data().toString(), QStringLiteral("a10.obj"));
}

TEST_F(OpenFilesTest, OnlyWhatCanBeOpenedIsAcceptedAsADrag)
{
    ASSERT_TRUE(testsupport::writeCubeObj(file("mesh.obj")));
    QFile(file("scene.wrl")).open(QIODevice::WriteOnly);
    QFile(file("notes.txt")).open(QIODevice::WriteOnly);
    QDir().mkpath(file("meshes"));
    ASSERT_TRUE(testsupport::writeCubeObj(file("meshes/part.obj")));
    QDir().mkpath(file("empty"));
    struct Case {
        QStringList paths;
        bool accepted;
    };
    const Case cases[] = {
        {{file("mesh.obj")}, true},
        {{file("scene.wrl")}, false},
        {{file("notes.txt"), file("mesh.obj")}, false}, // the first file decides
        {{file("meshes")}, true},
        {{file("empty")}, false},
        {{file("meshes"), file("mesh.obj")}, false}, // a folder only alone
    };
    for (const Case& c : cases) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : c.paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QApplication::sendEvent(window.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted) << c.paths.join(' ').toStdString();
    }
    // a dropped folder of meshes becomes one project
    drop({file("meshes")});
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && model()->GetObjectCount(0) == 1; }));
}

TEST_F(OpenFilesTest, TheOpenDialogOpensTheChosenFileAndRemembersItsFolder)
{
    ASSERT_TRUE(testsupport::writeCubeObj(file("chosen.obj")));
    QString filter;
    QTimer again; // accepts the dialog again while it stays open (see below); goes with the test
    testsupport::whenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        filter = dialog->nameFilters().join(QStringLiteral(";;"));
        dialog->selectFile(file("chosen.obj"));
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        // A dialog still reading its folder on a busy machine can let that accept pass without
        // closing (one two-processor run waited in it until the time-out): it is accepted again
        // while it stays open, and closes once it has the file.
        QObject::connect(&again, &QTimer::timeout, [&again, open = QPointer<QFileDialog>(dialog)] {
            if (open && open->isVisible()) {
                QMetaObject::invokeMethod(open.data(), "accept");
                return;
            }
            again.stop();
        });
        again.start(500);
    });
    window->widgets().actionImport->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && model()->GetObjectCount(0) == 1; }));
    EXPECT_EQ(filter, QStringLiteral("All supported (*.zemko *.obj *.ply *.stl);;Tessik project (*.zemko)"));
    EXPECT_EQ(QSettings().value(QStringLiteral("RecentOpenDir")).toString(), QString::fromStdString(folder.path()));
}

TEST_F(OpenFilesTest, TheRecentListKeepsFifteenEntriesNewestFirst)
{
    QStringList old;
    for (int i = 0; i < 15; ++i)
        old << file("gone") + QString::number(i) + QLatin1String(".obj");
    ASSERT_TRUE(testsupport::writeCubeObj(file("again.obj")));
    old[7] = file("again.obj");
    QSettings().setValue(QStringLiteral("RecentOpenList"), old);
    drop({file("again.obj")});
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && model()->GetObjectCount(0) == 1; }));
    const QStringList list = recent();
    ASSERT_EQ(list.size(), 15);
    EXPECT_EQ(list.first(), file("again.obj")) << "moved to the front, not repeated";
    EXPECT_EQ(list.count(file("again.obj")), 1);
    EXPECT_EQ(list.last(), old[14]);

    QTest::qWait(50); // the menu is rebuilt queued
    const QList<QAction*> entries = window->widgets().menuRecent->actions();
    ASSERT_EQ(entries.size(), 17); // 15 files, a separator and "Clear"
    EXPECT_TRUE(entries[0]->isEnabled());
    EXPECT_FALSE(entries[1]->isEnabled()) << "a file that is gone";
    window->widgets().aRecentClear->trigger();
    EXPECT_TRUE(recent().isEmpty());
    EXPECT_EQ(window->widgets().menuRecent->actions().size(), 2);
    EXPECT_FALSE(window->widgets().menuRecent->isEnabled());
}

TEST_F(OpenFilesTest, ACorruptArchiveIsReportedAndLeavesTheTreeAsItWas)
{
    ASSERT_TRUE(testsupport::writeCubeObj(file("good.obj")));
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), file("good.obj")));
    ASSERT_TRUE(testsupport::waitFor([&] {
        for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == QStringLiteral("good.obj: Loaded"))
                return true;
        return false;
    }));
    QFile bad(file("bad.zemko"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("PK\3\4 this is not a project archive");
    bad.close();
    QString message;
    testsupport::whenModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            message = box->text();
            box->accept();
        }
    });
    drop({file("bad.zemko")});
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && !message.isEmpty(); }));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Unable to open:\n"))) << message.toStdString();
    EXPECT_TRUE(message.contains(file("bad.zemko")));
    EXPECT_EQ(projectNames(), QStringList{QStringLiteral("good.obj")});
    EXPECT_EQ(window->toolsDockWidget()->scanModel()->rowCount(), 1);
    // the status line names the failure in place of the earlier file's "Loaded"
    QStringList status;
    for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            status << label->text();
    ASSERT_EQ(status.size(), 1) << status.join(" | ").toStdString();
    EXPECT_TRUE(status.first().startsWith(QStringLiteral("Unable to open: ") + file("bad.zemko") + " - "))
        << status.first().toStdString();
}

TEST_F(OpenFilesTest, LoadProgressStaysInRangeAndCancelLeavesNoProject)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = 8;
    options.subdivisions = 2;
    testsupport::writeSyntheticProject(folder.file("room.zemko"), options);

    // The bar's values, as the taskbar follows them: rising, and full at the end, while the view
    // is built (the frames of so small a project may all be read before their reports are shown).
    platform.calls.clear();
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), file("room.zemko")));
    std::vector<std::pair<int, int>> values; // (value, maximum)
    for (const QString& call : platform.calls)
        if (call.startsWith(QLatin1String("progress 1 ")))
            values.emplace_back(call.section(QLatin1Char(' '), 2, 2).toInt(), call.section(QLatin1Char(' '), 3, 3).toInt());
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (values[i].second == values[i - 1].second) {
            EXPECT_GE(values[i].first, values[i - 1].first) << i;
        }
    }
    EXPECT_GT(values.back().second, 0);
    EXPECT_EQ(values.back().first, values.back().second) << "the bar is full at the end";
    EXPECT_EQ(model()->GetObjectCount(0), 1);
    for (QPushButton* b : window->statusBar()->findChildren<QPushButton*>())
        EXPECT_FALSE(b->isVisible()) << "the display is gone with the operation";

    // The same load again, with every worker held, so that Cancel comes before any frame is read.
    testsupport::WorkerHold hold(services->GetTaskProcessor());
    QSignalSpy finished(dynamic_cast<ModelLoader*>(services->GetModelLoader()), &ModelLoader::LoadFinished);
    ASSERT_NE(services->GetModelLoader()->Load(file("room.zemko"), QDir(QString())), 0u);
    QPushButton* cancel = cancelButton();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(cancel->text(), QStringLiteral("Aborting..."));
    EXPECT_FALSE(cancel->isEnabled());
    QString shown;
    for (QProgressBar* bar : window->statusBar()->findChildren<QProgressBar*>())
        if (bar->isVisible())
            shown = bar->format();
    EXPECT_TRUE(shown.endsWith(QLatin1String("Aborting..."))) << shown.toStdString();
    hold.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty() && idle(); }));
    EXPECT_EQ(model()->GetObjectCount(0), 1) << "no second, partial project";
    EXPECT_EQ(window->toolsDockWidget()->scanModel()->rowCount(), 1);
}
