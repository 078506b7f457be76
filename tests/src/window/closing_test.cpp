// Closing the window with the real services: no question when nothing can be lost, the question
// when results are unsaved, and a save running at close that ends with a complete archive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "processing/IAlgorithmProcessor.h"
#include "processing/runSdkAlgorithm.h"
#include "services/GlobalTables.h"
#include "storage/SdkSurfaceInfo.h"
#include "storage/SdkSurfaceStorage.h"
#include "tasks/SaveCompositeMeshTask.h"
#include "types/scan.h"
#include "window/ToolsDockWidget.h"
#include "services/GlobalObjects.h"
#include "support/recordingDesktopPlatform.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "window/mirvan3d.h"
#include "windowFixture.h"

namespace {

// The next question box: its texts, answered with `button`.
struct Question {
    QString text, details;
    testsupport::NextModal<QMessageBox> box;
    explicit Question(QMessageBox::StandardButton button)
        : box([this, button](QMessageBox* shown) {
              text = shown->text();
              details = shown->informativeText();
              shown->button(button)->click();
          })
    {
    }
    bool asked() const { return box.seen; }
};

// A close that went through ends the event loop; the test's own loops (waits, question boxes)
// run again only once the application's loop has started and ended.
void closeWent()
{
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

class ClosingTest : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
        openWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void load(const QString& path)
    {
        ASSERT_TRUE(testsupport::loadAndWait(services.get(), path, 60000));
        testsupport::waitFor([&] { return model()->GetObjectCount(ObjectProject) > 0; }, 2000);
    }
};

TEST_F(ClosingTest, NothingToLoseClosesWithoutAQuestionAndStoresTheLayout)
{
    Question question(QMessageBox::No);
    EXPECT_TRUE(window->close());
    closeWent();
    EXPECT_FALSE(question.asked());
    EXPECT_FALSE(window->isVisible());
    QSettings stored;
    EXPECT_FALSE(stored.value(QStringLiteral("Workspace")).toBool());
    EXPECT_FALSE(stored.value(QStringLiteral("WindowGeometry")).toByteArray().isEmpty());
    EXPECT_FALSE(stored.value(QStringLiteral("WindowState")).toByteArray().isEmpty());
}

// The question says what would be lost at the moment it is read: work that ends on its own while
// the box is open leaves the box's text, and the close then waits for nothing.
TEST_F(ClosingTest, TheQuestionNoLongerNamesWorkThatEndedWhileItWasOpen)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = 2;
    const std::string source = folder.file("room.zemko");
    testsupport::writeSyntheticProject(source, options);
    load(QString::fromStdString(source));
    ModelIdList scans;
    ASSERT_TRUE(services->GetModelStorage()->GetObjectIds(0, scans, ObjectScan, true));
    IAlgorithmProcessor* processor = services->GetAlgorithmProcessor();
    auto hold = std::make_unique<testsupport::WorkerHold>(services->GetTaskProcessor());
    ASSERT_NE(processor->SaveObjectAs(QString::fromStdString(folder.file("saved.zemko")), scans.first()), 0u);
    ASSERT_TRUE(processor->IsBusy());

    QString before, after;
    testsupport::NextModal<QMessageBox> box([&](QMessageBox* shown) {
        before = shown->informativeText();
        hold.reset(); // the work goes on and ends while the box is open
        testsupport::waitFor([&] { return !processor->IsBusy() && shown->informativeText() != before; }, 30000);
        after = shown->informativeText();
        shown->button(QMessageBox::No)->click();
    });
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(box.seen);
    EXPECT_TRUE(before.contains(QStringLiteral("Running processing will be cancelled"))) << before.toStdString();
    EXPECT_EQ(after, QString());
}

// The archive being written when the window closes is either the old file or the whole new one:
// closing waits for the save instead of ending the process under it.
TEST_F(ClosingTest, ASaveRunningAtCloseEndsWithACompleteArchive)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = 4;
    options.photoExtension = "png";
    const std::string source = folder.file("room.zemko");
    testsupport::writeSyntheticProject(source, options);
    load(QString::fromStdString(source));
    ModelIdList scans;
    ASSERT_TRUE(services->GetModelStorage()->GetObjectIds(0, scans, ObjectScan, true));
    ASSERT_EQ(scans.size(), 1);

    const std::string target = folder.file("saved.zemko");
    const std::string old = "the previous file";
    testsupport::writeFileBytes(target, old);
    IAlgorithmProcessor* processor = services->GetAlgorithmProcessor();
    ASSERT_NE(processor->SaveObjectAs(QString::fromStdString(target), scans.first()), 0u);
    ASSERT_TRUE(processor->IsBusy());
    {
        Question question(QMessageBox::Yes);
        EXPECT_TRUE(window->close());
        closeWent();
        ASSERT_TRUE(question.asked()) << "a running save is work that could be lost";
        EXPECT_TRUE(question.details.contains(QStringLiteral("written to its end")));
    }
    EXPECT_FALSE(processor->IsBusy()) << "the close waited for the save";
    window.reset();
    services.reset();

    // the old file would do too; waiting for the save gives the new one, whole
    EXPECT_NE(testsupport::readFileBytes(target), old);
    std::string output;
    EXPECT_EQ(testsupport::runPython("import sys, zipfile\n"
                                     "z = zipfile.ZipFile(sys.argv[1])\n"
                                     "assert z.testzip() is None\n"
                                     "assert 'scan_info.xml' in z.namelist()\n"
                                     "print(len(z.namelist()))\n",
                                     "'" + target + "'", &output),
              0)
        << output;
}

// The message boxes of the window other than `except` that show now, by text.
QStringList boxesShown(const QWidget* except)
{
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box != except && box->isVisible())
            texts << box->text();
    return texts;
}

// A save that fails while the question whether to quit is open: its box waits and follows a No;
// after a Yes it never shows (a box over the hidden window would keep the program alive), neither
// for a failure met while the question was open nor for one met while the close waits for the
// save. A failure box on the screen gives way to the question and comes back after a No.
TEST_F(ClosingTest, AFailedSaveWaitsForTheQuestionAndNeverFollowsAConfirmedQuit)
{
    testsupport::ModalWatchdog watchdog; // a box over the question fails the test instead of hanging it
    testsupport::SyntheticProjectOptions options;
    options.frames = 2;
    options.subdivisions = 1;
    const std::string source = folder.file("room.zemko");
    testsupport::writeSyntheticProject(source, options);
    load(QString::fromStdString(source));
    const quint64 scan = children(children(0, 0).value(0), 1).value(0);
    // a folder that is a file: the archive cannot be made
    testsupport::writeFileBytes(folder.file("file"), "not a folder");
    const QString target = file("file/saved.zemko");
    IAlgorithmProcessor* processor = services->GetAlgorithmProcessor();
    const auto ended = [&] { return !processor->IsBusy() && window->currentOperationKind() == OperationIdle; };
    const QString failure = QStringLiteral("Unable to save:\n");

    // No: the failure met under the question shows after it
    auto hold = std::make_unique<testsupport::WorkerHold>(services->GetTaskProcessor());
    ASSERT_NE(processor->SaveObjectAs(target, scan), 0u);
    QStringList overQuestion;
    QString reported;
    std::unique_ptr<testsupport::NextModal<QMessageBox>> report;
    // answers the question No, once the box that follows it is watched for
    const auto answerNo = [&](QMessageBox* shown) {
        report = std::make_unique<testsupport::NextModal<QMessageBox>>([&](QMessageBox* box) {
            reported = box->text();
            box->accept();
        });
        shown->button(QMessageBox::No)->click();
    };
    testsupport::NextModal<QMessageBox> question([&](QMessageBox* shown) {
        hold.reset();
        EXPECT_TRUE(testsupport::waitFor(ended, 30000));
        QTest::qWait(100);
        overQuestion = boxesShown(shown);
        answerNo(shown);
    });
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(question.seen);
    EXPECT_EQ(overQuestion, QStringList());
    EXPECT_TRUE(testsupport::waitFor([&] { return report->seen; }, 5000)) << "the failure is told after the No";
    EXPECT_TRUE(reported.startsWith(failure)) << reported.toStdString();

    // a failure box on the screen when a close is asked for gives way to the question (which the
    // simple workspace always asks)
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "SwitchWorkspaceMode", Q_ARG(bool, true)));
    QStringList besideQuestion;
    reported.clear();
    testsupport::NextModal<QMessageBox> shownFailure([&](QMessageBox* box) {
        EXPECT_TRUE(box->text().startsWith(failure));
        auto answer = std::make_shared<testsupport::NextModal<QMessageBox>>([&](QMessageBox* shown) {
            besideQuestion = boxesShown(shown);
            answerNo(shown);
        });
        EXPECT_FALSE(window->close());
        EXPECT_TRUE(answer->seen);
    });
    ASSERT_NE(processor->SaveObjectAs(target, scan), 0u);
    ASSERT_TRUE(testsupport::waitFor([&] { return shownFailure.seen && ended(); }, 30000));
    EXPECT_EQ(besideQuestion, QStringList());
    EXPECT_TRUE(testsupport::waitFor([&] { return report && report->seen; }, 5000)) << "the failure comes back";
    EXPECT_TRUE(reported.startsWith(failure)) << reported.toStdString();

    // Yes: neither the failure met under the question nor one met while the close waits is told
    for (const bool underQuestion : {true, false}) {
        SCOPED_TRACE(underQuestion);
        openWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        hold = std::make_unique<testsupport::WorkerHold>(services->GetTaskProcessor());
        ASSERT_NE(processor->SaveObjectAs(target, scan), 0u);
        QStringList shownAfter;
        testsupport::NextModal<QMessageBox> quit([&](QMessageBox* shown) {
            if (underQuestion) {
                hold.reset();
                EXPECT_TRUE(testsupport::waitFor([&] { return !processor->IsBusy(); }, 30000));
                QTest::qWait(100);
            } else {
                QTimer::singleShot(100, [&] { hold.reset(); });
            }
            shown->button(QMessageBox::Yes)->click();
        });
        EXPECT_TRUE(window->close());
        closeWent();
        ASSERT_TRUE(quit.seen);
        EXPECT_FALSE(processor->IsBusy()) << "the close waited for the save";
        QTest::qWait(200);
        EXPECT_EQ(boxesShown(nullptr), QStringList());
    }
}

} // namespace

namespace {

class ClosingAtStartTest : public WindowFixture {};

// The window lets pending events run while it is built: a close handled there (the user's close
// request right as the window appears) must still end the application's loop once that starts.
TEST_F(ClosingAtStartTest, ACloseHandledWhileTheWindowIsBuiltEndsTheEventLoop)
{
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&closer] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<mirvan3d*>(widget) && widget->isVisible()) {
                closer.stop();
                widget->close();
            }
    });
    closer.start();
    openWindow();
    ASSERT_FALSE(closer.isActive()) << "the close came only after the window was built";
    EXPECT_FALSE(window->isVisible());

    bool ended = true;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&ended] {
        ended = false;
        QCoreApplication::exit(1);
    });
    watchdog.start(5000);
    QCoreApplication::exec();
    EXPECT_TRUE(ended) << "the event loop went on after the window had closed";
}

} // namespace

// What the close question knows of saves: a result counts as saved only once a save wrote it,
// whichever way the user saved, and a save that failed for one result still saved the others.
namespace {

void acceptFolder(QWidget* modal, const QString& path)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(path);
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

void typeName(QWidget* modal, const QString& name)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
}

// A project of two frames with two results of the finalizing stage, as the stage files them;
// the project's archive holds the last result only.
class SavedWorkTest : public ClosingTest {
public:
    // what the table's save paths use
    using WindowFixture::children;
    using WindowFixture::file;
    using WindowFixture::model;
    using WindowFixture::services;
    using WindowFixture::window;

protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ClosingTest::SetUp());
        QDir().mkpath(file("saved"));
        QSettings().setValue(services->GetName(globalTables::NameRecentSaveDir), file("saved"));
        testsupport::SyntheticProjectOptions options;
        options.frames = 2;
        options.subdivisions = 1;
        testsupport::writeSyntheticProject(folder.file("bust.zemko"), options);
        ASSERT_NO_FATAL_FAILURE(load(file("bust.zemko")));
        project = children(0, 0).value(0);
        frameScan = children(project, 1).value(0);
        for (int i = 0; i < 2; ++i) {
            auto result = qelta::types::scan::create(0);
            const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            result->addFrame(testsupport::makeSyntheticShape(1, 40.f + 10.f * i), identity);
            SdkScanList list{result};
            ASSERT_TRUE(services->GetSurfaceStorage()->AddResults({frameScan}, SdkFinalizingMesh, &list));
        }
        model()->AddPlannedObject({});
        ASSERT_TRUE(testsupport::waitFor([&] {
            const QList<quint64> scans = children(project, 1);
            return scans.size() == 3 && children(scans.last(), 2).size() == 1 && idle();
        }));
        first = children(project, 1).at(1);
        last = children(project, 1).at(2);
        window->toolsDockWidget()->scanModel()->Reload();
    }

public:
    bool idle()
    {
        return !services->GetAlgorithmProcessor()->IsBusy() && !services->GetModelLoader()->IsLoading() &&
               window->currentOperationKind() == OperationIdle;
    }
    SelectScansTreeView* tree() { return window->toolsDockWidget()->widgets().treeScans; }
    void makeCurrent(quint64 id) { tree()->setCurrentIndex(window->toolsDockWidget()->scanModel()->indexOf(id)); }
    QString projectName()
    {
        ModelProjectInfo info;
        model()->GetProjectInfo(project, info);
        return info.name;
    }

    quint64 project = 0, frameScan = 0, first = 0, last = 0;
    testsupport::ModalWatchdog watchdog;
};

struct SavePath {
    const char* name;
    // saves, and returns once the save is under way (or refused)
    std::function<void(SavedWorkTest&)> save;
    bool firstSaved, lastSaved;
};

class SavePaths : public SavedWorkTest, public ::testing::WithParamInterface<SavePath> {};

TEST_P(SavePaths, TheCloseAsksForExactlyTheResultsNoSaveWrote)
{
    const SavePath& path = GetParam();
    ASSERT_EQ(window->unsavedResults(), (QList<quint64>{first, last}));
    path.save(*this);
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 60000));
    QTest::qWait(50);

    QList<quint64> unsaved;
    if (!path.firstSaved)
        unsaved << first;
    if (!path.lastSaved)
        unsaved << last;
    EXPECT_EQ(window->unsavedResults(), unsaved);
    Question question(QMessageBox::No);
    const bool closed = window->close();
    if (closed)
        closeWent();
    EXPECT_EQ(question.asked(), !unsaved.isEmpty());
    EXPECT_EQ(closed, unsaved.isEmpty());
    if (question.asked()) {
        EXPECT_EQ(question.text, QStringLiteral("Are you sure you want to quit Tessik?"));
        // the results are named as the tree names them; the two of one stage share a name, and
        // their place tells them apart
        ModelScanInfo firstInfo, lastInfo;
        ASSERT_TRUE(model()->GetScanInfo(first, firstInfo, nullptr) && model()->GetScanInfo(last, lastInfo, nullptr));
        const bool shared = firstInfo.name == lastInfo.name;
        QStringList lines{QStringLiteral("These results of processing have not been saved:")};
        if (!path.firstSaved)
            lines << QStringLiteral("    %1: %2%3").arg(projectName(), firstInfo.name, shared ? " (1)" : "");
        if (!path.lastSaved)
            lines << QStringLiteral("    %1: %2%3").arg(projectName(), lastInfo.name, shared ? " (2)" : "");
        EXPECT_EQ(question.details, lines.join(QLatin1Char('\n')));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(QSettings().contains(QStringLiteral("WindowState"))) << "a refused close stores nothing";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, SavePaths,
    ::testing::Values(
        // Save Project As: the archive holds the project's last result
        SavePath{"SaveProjectAs",
                 [](SavedWorkTest& t) {
                     t.makeCurrent(t.frameScan);
                     testsupport::whenModal([](QWidget* modal) { typeName(modal, QStringLiteral("site v1.2")); });
                     t.window->widgets().aSaveProject->trigger();
                 },
                 false, true},
        // Save All into a folder: the same archive, named after the project
        SavePath{"SaveAll",
                 [](SavedWorkTest& t) {
                     const QString target = t.file("saved");
                     testsupport::whenModal([target](QWidget* modal) { acceptFolder(modal, target); });
                     t.window->widgets().aSaveAll->trigger();
                 },
                 false, true},
        // the export of one result as a mesh file (the scan tree's Save As)
        SavePath{"ExportOfTheFirstResult",
                 [](SavedWorkTest& t) {
                     t.makeCurrent(t.first);
                     testsupport::whenModal([](QWidget* modal) { typeName(modal, QStringLiteral("J. Smith")); });
                     EXPECT_EQ(t.tree()->OnSaveFile(), t.file("saved/J. Smith.obj"));
                 },
                 true, false},
        // a frame saved on its own writes no result
        SavePath{"SaveAsOfAFrame",
                 [](SavedWorkTest& t) {
                     t.makeCurrent(t.children(t.frameScan, 2).value(0));
                     testsupport::whenModal([](QWidget* modal) { typeName(modal, QStringLiteral("frame")); });
                     EXPECT_FALSE(t.tree()->OnSaveFile().isEmpty());
                 },
                 false, false},
        // the set save of both results into a folder
        SavePath{"SetSave",
                 [](SavedWorkTest& t) {
                     EXPECT_NE(t.services->GetAlgorithmProcessor()->SaveProjects(t.file("saved"), {t.first, t.last}, 0), 0u);
                 },
                 true, true},
        // a set save whose second file cannot be written (a folder has its name) saved the first
        SavePath{"SetSaveFailingPartWay",
                 [](SavedWorkTest& t) {
                     ModelScanInfo info;
                     ASSERT_TRUE(t.model()->GetScanInfo(t.last, info, nullptr));
                     QDir().mkpath(t.file("saved") + QLatin1Char('/') +
                                   SaveCompositeMeshTask::surfaceFileName(1, t.projectName(), info.name, 0));
                     testsupport::NextModal<QMessageBox> failure([](QMessageBox* box) { box->accept(); });
                     EXPECT_NE(t.services->GetAlgorithmProcessor()->SaveProjects(t.file("saved"), {t.first, t.last}, 0), 0u);
                     EXPECT_TRUE(testsupport::waitFor([&] { return failure.seen && t.idle(); }, 60000))
                         << "the failure is reported";
                 },
                 true, false}),
    [](const ::testing::TestParamInfo<SavePath>& info) { return std::string(info.param.name); });

// A failed save of the project marks nothing; an edit of a loaded mesh makes the close ask until
// a save writes the edited mesh, and an edit after that save asks again.
TEST_F(SavedWorkTest, EditsOfALoadedMeshAskUntilASaveWroteThem)
{
    ASSERT_TRUE(testsupport::writeCubeObj(file("cube.obj")));
    ASSERT_NO_FATAL_FAILURE(load(file("cube.obj")));
    const quint64 meshProject = children(0, 0).last();
    const quint64 mesh = children(meshProject, 1).last();
    const quint64 surface = children(mesh, 2).value(0);
    ASSERT_NE(surface, 0u);
    EXPECT_FALSE(window->unsavedResults().contains(mesh)) << "a loaded file as it was is no unsaved work";

    // a cut, as the view's cut tool makes it: the marked vertex goes
    SdkSurfaceStorage* store = services->GetSurfaceStorage();
    const auto cut = [&] {
        SdkSurfaceInfo info;
        ASSERT_TRUE(store->getSurfaceInfo(surface, info));
        std::vector<std::uint32_t> marks(static_cast<std::size_t>(info.vertexCount), 0);
        marks[0] = 1;
        ASSERT_TRUE(store->deleteMarkedVertices(surface, qelta::types::span<std::uint32_t>(marks), {}));
    };
    ASSERT_NO_FATAL_FAILURE(cut());
    bool results = true, edited = false;
    const auto unsaved = [&](bool* r = nullptr, bool* e = nullptr) {
        const QList<quint64> ids = window->unsavedResults(r, e);
        return QSet<quint64>(ids.begin(), ids.end());
    };
    EXPECT_EQ(unsaved(&results, &edited), (QSet<quint64>{first, last, mesh}));
    EXPECT_TRUE(results);
    EXPECT_TRUE(edited);
    {
        Question question(QMessageBox::No);
        EXPECT_FALSE(window->close());
        // each named under its project, as the tree shows them
        EXPECT_EQ(question.details, QStringLiteral("These results of processing have not been saved:\n"
                                                   "    bust: Result (Non-Textured) (1)\n"
                                                   "    bust: Result (Non-Textured) (2)\n"
                                                   "Changes to these models have not been saved:\n"
                                                   "    cube.obj: cube"));
    }

    // a project save that fails (its archive's place is a folder) writes nothing
    IAlgorithmProcessor* processor = services->GetAlgorithmProcessor();
    const quint64 hidden = children(meshProject, 1).first();
    QDir().mkpath(file("saved/blocked.zemko"));
    {
        testsupport::NextModal<QMessageBox> failure([](QMessageBox* box) { box->accept(); });
        ASSERT_NE(processor->SaveObjectAs(file("saved/blocked.zemko"), hidden), 0u);
        ASSERT_TRUE(testsupport::waitFor([&] { return failure.seen && idle(); }, 60000));
    }
    EXPECT_TRUE(window->unsavedResults().contains(mesh));

    // the project saved: its archive holds the edited mesh
    ASSERT_NE(processor->SaveObjectAs(file("saved/cube.zemko"), hidden), 0u);
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 60000));
    EXPECT_EQ(unsaved(), (QSet<quint64>{first, last}));

    // edited again after the save
    ASSERT_NO_FATAL_FAILURE(cut());
    EXPECT_TRUE(window->unsavedResults().contains(mesh));
}

// A project keeps one result and reads it back as both the textured result and the one it was
// made from: its save holds the result the textured one was made from, as it was then. An edit of
// that result after the texturing is what the archive does not hold.
TEST_F(SavedWorkTest, SaveProjectAsHoldsTheResultTheTexturedOneWasMadeFrom)
{
    SdkSurfaceStorage* store = services->GetSurfaceStorage();
    auto texturedScan = qelta::types::scan::create(0);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    texturedScan->addFrame(testsupport::makeSyntheticShape(1, 50.f), identity);
    SdkScanList list{texturedScan};
    ASSERT_TRUE(store->AddResults({last}, SdkTexturing, &list));
    model()->AddPlannedObject({});
    ASSERT_TRUE(testsupport::waitFor([&] { return children(project, 1).size() == 4 && idle(); }));
    const quint64 textured = children(project, 1).last();
    ASSERT_EQ(window->unsavedResults(), (QList<quint64>{first, last, textured}));

    IAlgorithmProcessor* processor = services->GetAlgorithmProcessor();
    const auto saveProject = [&](const char* name) {
        ASSERT_NE(processor->SaveObjectAs(file(name), frameScan), 0u);
        ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 60000));
    };
    ASSERT_NO_FATAL_FAILURE(saveProject("saved/textured.zemko"));
    EXPECT_EQ(window->unsavedResults(), QList<quint64>{first}) << "the archive holds both results of the last";

    // moved by hand after the texturing: the textured result saved again does not hold that
    const quint64 source = children(last, 2).value(0);
    std::vector<std::uint64_t> moved;
    const double shift[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    store->transformScanFrames(source, shift, moved, false);
    ASSERT_NO_FATAL_FAILURE(saveProject("saved/textured again.zemko"));
    EXPECT_EQ(window->unsavedResults(), (QList<quint64>{first, last}));
}

} // namespace
