// Processing, saving and action availability in the main window over the real services, on a
// generated project.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include "loader/IModelLoader.h"
#include "model/IModelStorage.h"
#include "panels/RunAlgorithmsDlg.h"
#include "panels/SelectScansModel.h"
#include "panels/SelectScansTreeView.h"
#include "processing/AlgorithmProcessor.h"
#include "processing/IAlgorithmProcessor.h"
#include "services/GlobalObjects.h"
#include "services/GlobalTables.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceInfo.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/assimpInfo.h"
#include "support/meshFixtures.h"
#include "support/recordingDesktopPlatform.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/widgetTests.h"
#include "tasks/AlgorithmTask.h"
#include "tasks/ITaskProcessor.h"
#include "types/plyMeshFile.h"
#include "window/StatusMessageLabel.h"
#include "window/ToolsDockWidget.h"
#include "window/mirvan3d.h"
#include "windowFixture.h"

namespace {

void acceptFileDialog(QWidget* modal, const QString& path)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // a folder dialog, whichever folder mode it was given (getExistingDirectory gives the one only
    // the deprecated name calls by name)
    const QFileDialog::FileMode mode = dialog->fileMode();
    if (mode != QFileDialog::AnyFile && mode != QFileDialog::ExistingFile && mode != QFileDialog::ExistingFiles)
        dialog->setDirectory(path);
    else
        dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
}

class ProcessingTest : public WindowFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(WindowFixture::SetUp());
        openWindow();
        testsupport::SyntheticProjectOptions options;
        options.frames = 4;
        options.subdivisions = 2;
        // a coarse closed surface is enough here and keeps the reconstruction short
        services->GetSettings()->SetValue(SettingFillHoles, QVariant(0));
        services->GetSettings()->SetValue(SettingIsoSurfaceResolution, QVariant(6.f));
        testsupport::writeSyntheticProject(folder.file("bust.zemko"), options);
    }
    Ui_mirvan3d& ui() { return window->widgets(); }
    SelectScansTreeView* tree() { return window->toolsDockWidget()->widgets().treeScans; }
    bool idle()
    {
        return !services->GetAlgorithmProcessor()->IsBusy() && !services->GetModelLoader()->IsLoading() &&
               window->currentOperationKind() == OperationIdle;
    }
    bool load(const char* name)
    {
        return testsupport::loadAndWait(services.get(), file(name)) && testsupport::waitFor([&] { return idle(); });
    }
    // The processor runs stand-ins for the stages from now on: `runStage(stage)` does a stage's work
    // and says whether it succeeded; `seen`, when given, gets every run's stages as they are handed
    // over. False when the window has no processor to take them.
    bool standInStages(std::function<bool(int stage)> runStage, std::vector<int>* seen = nullptr)
    {
        auto* processor = dynamic_cast<AlgorithmProcessor*>(services->GetAlgorithmProcessor());
        if (!processor)
            return false;
        processor->setAlgorithmTaskFactory([runStage, seen](IGlobalObjects* g, const std::vector<StageRun>& runs) {
            if (seen)
                for (const StageRun& run : runs)
                    seen->push_back(run.stage);
            AlgorithmStageEntry entry;
            entry.runStage = [runStage](int stage, const std::uint64_t*, unsigned, unsigned) { return runStage(stage); };
            entry.isCancelled = [] { return false; };
            return new AlgorithmTask(g, runs, entry);
        });
        return true;
    }
    ModelIdList scansOf(quint64 project)
    {
        ModelIdList scans;
        model()->GetObjectIds(project, scans, 1, true);
        return scans;
    }
    quint64 firstProject()
    {
        ModelIdList projects;
        model()->GetObjectIds(0, projects, 0, true);
        return projects.value(0);
    }
    // Runs the dialog with only the given stages checked on the project's frame scan.
    void runStagesInTheDialog(std::initializer_list<int> stages)
    {
        testsupport::whenModal([&, stages](QWidget* modal) {
            auto* dialog = qobject_cast<RunAlgorithmsDlg*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->OnUncheckAll();
            QTreeWidgetItem* row = dialog->itemOf(scansOf(firstProject()).first());
            ASSERT_NE(row, nullptr);
            for (int stage : stages) {
                row->setCheckState(stage + 1, Qt::Checked);
                dialog->OnItemClicked(row, stage + 1);
            }
            dialog->widgets().pbRun->click();
        });
        ui().actionGo->trigger();
        ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 240000));
    }

    // A result of the finalizing stage under the first project's frame scan, made the way the
    // stage makes it (without a surface: enough for what the window decides from it).
    quint64 addResult()
    {
        const quint64 frameScan = scansOf(firstProject()).first();
        const quint64 id = model()->CreateResultObject(SdkResultScan, frameScan, SdkFinalizingMesh);
        model()->AddPlannedObject({});
        EXPECT_TRUE(testsupport::waitFor([&] {
            ModelScanInfo info;
            return model()->GetScanInfo(id, info, nullptr);
        }));
        return id;
    }
    void clickCancel()
    {
        QPushButton* cancel = cancelButton();
        ASSERT_NE(cancel, nullptr);
        QTest::mouseClick(cancel, Qt::LeftButton);
    }

    testsupport::ModalWatchdog watchdog;
};

} // namespace

TEST_F(ProcessingTest, TheDialogRunsTheChosenStagesAndTheResultReachesTheTree)
{
    ASSERT_TRUE(load("bust.zemko"));
    QSignalSpy completed(dynamic_cast<AlgorithmProcessor*>(services->GetAlgorithmProcessor()), &AlgorithmProcessor::TaskCompleted);
    runStagesInTheDialog({0, 4});
    ASSERT_EQ(completed.size(), 2);
    EXPECT_EQ(completed[0].at(0).toInt(), 0);
    EXPECT_EQ(completed[1].at(0).toInt(), 4);
    const ModelIdList scans = scansOf(firstProject());
    ASSERT_EQ(scans.size(), 2);
    ModelScanInfo result;
    ASSERT_TRUE(model()->GetScanInfo(scans.last(), result, nullptr));
    EXPECT_TRUE(result.nonTexturedResult);
    const QModelIndex row = window->toolsDockWidget()->scanModel()->indexOf(scans.last());
    ASSERT_TRUE(row.isValid());
    // the finalizing stage names its result for what it is
    EXPECT_EQ(row.data().toString(), services->GetText(globalTables::TextResultNonTextured));

    // the result exported as OBJ reads back through another program's reader with its counts
    ModelIdList frames;
    model()->GetObjectIds(scans.last(), frames, 2, true);
    ASSERT_FALSE(frames.isEmpty());
    SdkSurfaceInfo surface;
    ASSERT_TRUE(services->GetSurfaceStorage()->getSurfaceInfo(frames.first(), surface));
    tree()->setCurrentIndex(row);
    testsupport::whenModal([&](QWidget* modal) { acceptFileDialog(modal, file("out/bust_final.obj")); });
    QDir().mkpath(file("out"));
    ui().actionExport->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && QFile::exists(file("out/bust_final.obj")); }, 60000));
    const testsupport::AssimpInfo info = testsupport::assimpInfo(folder.file("out/bust_final.obj"), true);
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.faces, surface.faceCount);
    // the reader's own vertex joining gives back the surface's shared vertices
    EXPECT_EQ(testsupport::assimpInfo(folder.file("out/bust_final.obj")).vertices, surface.vertexCount);
    ASSERT_TRUE(model()->GetScanInfo(scans.last(), result, nullptr));
    EXPECT_EQ(result.name, QStringLiteral("bust_final")) << "the result takes the file's name";
}

TEST_F(ProcessingTest, SaveAllMakesNamesUniqueAndAsksBeforeReplacing)
{
    ASSERT_TRUE(load("bust.zemko"));
    ASSERT_TRUE(load("bust.zemko"));
    const QString target = file("saved");
    QDir().mkpath(target);
    testsupport::whenModal([&](QWidget* modal) { acceptFileDialog(modal, target); });
    ui().aSaveAll->trigger();
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return idle() && QFile::exists(target + "/bust (1).zemko") && QFile::exists(target + "/bust (2).zemko"); },
        60000));
    QTest::qWait(100);
    ModelIdList projects;
    model()->GetObjectIds(0, projects, 0, true);
    QStringList names;
    for (quint64 id : projects) {
        ModelProjectInfo info;
        model()->GetProjectInfo(id, info);
        names << info.name;
    }
    EXPECT_EQ(names, (QStringList{"bust (1)", "bust (2)"}));

    // the same projects again: both archives clash, and "No" saves nothing
    const QDateTime before = QFileInfo(target + "/bust (1).zemko").lastModified();
    QString question;
    testsupport::whenModal([&](QWidget* modal) {
        acceptFileDialog(modal, target);
        testsupport::whenModal([&](QWidget* box) {
            if (auto* warning = qobject_cast<QMessageBox*>(box)) {
                question = warning->text();
                warning->button(QMessageBox::No)->click();
            }
        });
    });
    ui().aSaveAll->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return !question.isEmpty() && idle(); }));
    EXPECT_TRUE(question.startsWith(QStringLiteral("The destination has (2) project(s) with the same names:\n\n")))
        << question.toStdString();
    EXPECT_TRUE(question.contains(QStringLiteral("bust (2).zemko")));
    EXPECT_EQ(QFileInfo(target + "/bust (1).zemko").lastModified(), before);
}

TEST_F(ProcessingTest, ArchiveNamesStayInsideTheChosenFolder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"bust", "bust"}, {"../../etc/x", "_.._etc_x"}, {"a/b\\c", "a_b_c"}, {"..", "project"}, {"", "project"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(mirvan3d::archiveBaseName(QString::fromUtf8(name)).toStdString(), expected) << name;
}

// What the window offers in each state: the commands that need only an idle program, those that
// need an active scanner project, those that need a result, the run over several projects and
// the editing tool bar.
TEST_F(ProcessingTest, EveryCommandIsEnabledExactlyWhenItCanWork)
{
    struct Expected {
        bool idle, start, result, multiple, tools;
    };
    const auto expect = [&](const char* state, Expected e) {
        QTest::qWait(50); // the services' status signals arrive queued
        SCOPED_TRACE(state);
        for (QAction* a : {ui().actionImport, ui().actionGo, ui().aNewProject})
            EXPECT_EQ(a->isEnabled(), e.idle) << a->objectName().toStdString() << a->text().toStdString();
        for (QAction* a : {ui().menuStart->menuAction(), ui().actionExportAll, ui().actionGoPolygonal,
                           ui().actionGoRegistration, ui().actionGoFinalization, ui().aSaveProject, ui().aSaveAll})
            EXPECT_EQ(a->isEnabled(), e.start) << a->objectName().toStdString() << a->text().toStdString();
        for (QAction* a : {ui().actionExport, ui().aTexturing})
            EXPECT_EQ(a->isEnabled(), e.result) << a->objectName().toStdString();
        EXPECT_EQ(ui().actionGoMultiPolygonal->isEnabled(), e.multiple);
        EXPECT_EQ(ui().menuAlgorithmMultiple->menuAction()->isEnabled(), e.multiple);
        EXPECT_EQ(ui().toolBar->isEnabled(), e.tools);
        if (!e.idle) {
            EXPECT_TRUE(ui().aNavigate->isChecked()) << "busy: the navigation tool is the current tool";
        }
    };

    expect("nothing loaded", {true, false, false, false, false});
    ASSERT_TRUE(load("bust.zemko"));
    expect("a project without result", {true, true, false, false, true});
    addResult();
    expect("a project with a result", {true, true, true, false, true});

    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        ModelIdList frames;
        model()->GetObjectIds(scansOf(firstProject()).first(), frames, 2, true);
        ASSERT_NE(services->GetAlgorithmProcessor()->SaveObjectAs(file("busy.ply"), frames.value(0)), 0u);
        expect("saving", {false, false, false, false, false});
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }));
    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        ASSERT_NE(services->GetModelLoader()->Load(file("bust.zemko"), QDir(QString())), 0u);
        expect("loading", {false, false, false, false, false});
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && model()->GetObjectCount(0) == 2; }));
    // the second project was loaded last and is the active one: it has no result
    expect("two projects, the active one without result", {true, true, false, false, true});
    tree()->selectAll();
    expect("two active scanner projects", {true, true, true, true, true});
}

// A command key pressed while the window still holds its action disabled (the end of a run not yet
// taken in) is tried with the availability read afresh instead of being lost.
TEST_F(ProcessingTest, ACommandKeyPressedBeforeTheWindowTookInARunsEndIsNotLost)
{
    ASSERT_TRUE(load("bust.zemko"));
    addResult();
    QTest::qWait(50);
    ASSERT_TRUE(ui().aTexturing->isEnabled());
    std::vector<int> stages;
    ASSERT_TRUE(standInStages([](int) { return true; }, &stages));
    ui().aTexturing->setEnabled(false); // as it stays until the window takes in the end of a run
    QTest::keyClick(tree(), Qt::Key_F6);
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && !stages.empty(); }, 20000)) << "F6 was lost";
    EXPECT_EQ(stages.back(), SdkTexturing);
}

// A new run replaces the earlier results, but only once it has succeeded: a cancelled run leaves
// the user's results where they were.
TEST_F(ProcessingTest, EarlierResultsGoOnlyWhenTheNewRunSucceeds)
{
    ASSERT_TRUE(load("bust.zemko"));
    const quint64 frameScan = scansOf(firstProject()).first();
    const quint64 earlier = addResult();
    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        ui().actionGoRegistration->trigger();
        ASSERT_TRUE(services->GetAlgorithmProcessor()->IsBusy());
        clickCancel();
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }));
    EXPECT_EQ(scansOf(firstProject()), (ModelIdList{frameScan, earlier}));

    ui().actionGoRegistration->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 120000));
    EXPECT_EQ(scansOf(firstProject()), ModelIdList{frameScan});
}

// A save that fails is shown with its reason and never reported as saved.
TEST_F(ProcessingTest, AFailedSaveIsShownWithItsReason)
{
    ASSERT_TRUE(load("bust.zemko"));
    ModelIdList frames;
    model()->GetObjectIds(scansOf(firstProject()).first(), frames, 2, true);
    ASSERT_FALSE(frames.isEmpty());
    QFile blocker(file("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder would have to be
    blocker.close();
    QString shown;
    testsupport::whenModal([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown = box->text();
            box->accept();
        }
    });
    ASSERT_NE(services->GetAlgorithmProcessor()->SaveObjectAs(file("blocker/frame.ply"), frames.first()), 0u);
    ASSERT_TRUE(testsupport::waitFor([&] { return !shown.isEmpty() && idle(); }));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Unable to save:\n"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("frame.ply"))) << shown.toStdString();
    QString status;
    for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
        status += label->text();
    EXPECT_TRUE(status.contains(QStringLiteral("Not saved"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("Saved"))) << status.toStdString();
}

// Closing the window while a project is being saved over its archive: the save finishes before
// the program's services go, and the folder holds the one complete archive, nothing half-written.
TEST_F(ProcessingTest, ClosingDuringASaveLeavesACompleteArchive)
{
    ASSERT_TRUE(load("bust.zemko"));
    const QString target = file("saved");
    QDir().mkpath(target);
    ASSERT_TRUE(QFile::copy(file("bust.zemko"), target + "/bust.zemko"));
    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        testsupport::whenModal([&](QWidget* modal) {
            acceptFileDialog(modal, target);
            testsupport::whenModal([&](QWidget* box) {
                if (auto* question = qobject_cast<QMessageBox*>(box))
                    question->button(QMessageBox::Yes)->click();
            });
        });
        ui().aSaveAll->trigger();
        ASSERT_TRUE(services->GetAlgorithmProcessor()->IsBusy()) << "the save waits for a worker";
        // the window asks while a save runs, then waits for it: the worker goes on meanwhile
        testsupport::whenModal([&](QWidget* box) {
            if (auto* question = qobject_cast<QMessageBox*>(box))
                question->button(QMessageBox::Yes)->click();
            QTimer::singleShot(100, [&hold] { hold.release(); });
        });
        window->close();
        window.reset();
        // Closing quits the application's event loop; with none running that leaves every later
        // loop (modal boxes of later tests) ending at once. A short run of the loop clears it.
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }
    services.reset(); // as the program ends: waits for what still runs
    EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden), QStringList{"bust.zemko"});
    services = createGlobalObjects();
    ASSERT_TRUE(testsupport::loadAndWait(services.get(), target + "/bust.zemko"));
    ModelIdList frames;
    ASSERT_TRUE(model()->GetObjectIds(0, frames, 2, false));
    EXPECT_EQ(frames.size(), 4);
}

// A run cancelled by the Cancel button or by closing the window did not complete: the status
// line (which the log repeats) never says it did, and what a registration stage of it could not
// place is not reported (the watchdog fails the test on any box left open).
TEST_F(ProcessingTest, ACancelledRunIsNeverReportedAsCompleted)
{
    ASSERT_TRUE(load("bust.zemko"));
    const auto status = [&] {
        QString text;
        for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
            text += label->text();
        return text;
    };
    // what a registration stage of the held run reported before it was cancelled
    const auto reportedByTheRun = [&] { services->GetSurfaceStorage()->ReportUnplacedFrames({987654, {2}, false, true, {}, {}}); };
    // Cancel comes before the task's first stage has started: the run still stops, no later
    // stage of it completes.
    QSignalSpy completed(dynamic_cast<AlgorithmProcessor*>(services->GetAlgorithmProcessor()),
                         &AlgorithmProcessor::TaskCompleted);
    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        ui().actionGoRegistration->trigger();
        ASSERT_TRUE(services->GetAlgorithmProcessor()->IsBusy());
        reportedByTheRun();
        clickCancel();
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }));
    QTest::qWait(200);
    for (const QList<QVariant>& stage : completed)
        EXPECT_NE(stage.value(0).toInt(), SdkStatisticalFiltering) << "a stage after the cancel completed";
    EXPECT_FALSE(status().contains(QStringLiteral("completed"))) << status().toStdString();
    EXPECT_TRUE(services->GetSurfaceStorage()->takeUnplacedFrames().empty());
    // the status line says how the run ended, in the window's language
    const QString registration = ui().actionGoRegistration->text();
    EXPECT_TRUE(status().contains(registration + QStringLiteral(": Processing cancelled"))) << status().toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QStringLiteral("de"))));
    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        ui().actionGoRegistration->trigger();
        ASSERT_TRUE(services->GetAlgorithmProcessor()->IsBusy());
        QPushButton* cancel = nullptr;
        ASSERT_TRUE(testsupport::waitFor([&] {
            for (QPushButton* b : window->statusBar()->findChildren<QPushButton*>())
                if (b->isVisible() && b->text() == QStringLiteral("Abbrechen"))
                    cancel = b;
            return cancel != nullptr;
        }));
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(cancel->text(), QStringLiteral("Wird abgebrochen..."));
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }));
    EXPECT_TRUE(status().contains(ui().actionGoRegistration->text() + QStringLiteral(": Verarbeitung abgebrochen")))
        << status().toStdString();
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString())));

    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        ui().actionGoRegistration->trigger();
        ASSERT_TRUE(services->GetAlgorithmProcessor()->IsBusy());
        reportedByTheRun();
        testsupport::whenModal([&](QWidget* box) {
            if (auto* question = qobject_cast<QMessageBox*>(box))
                question->button(QMessageBox::Yes)->click();
            QTimer::singleShot(100, [&hold] { hold.release(); });
        });
        window->close();
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }
    EXPECT_FALSE(services->GetAlgorithmProcessor()->IsBusy());
    EXPECT_FALSE(status().contains(QStringLiteral("completed"))) << status().toStdString();
    QTest::qWait(200);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A run that ends while the question whether to quit is open reports after it, when the answer is
// to stay, and never over it.
TEST_F(ProcessingTest, TheRegistrationReportWaitsForTheQuestionWhetherToQuit)
{
    ASSERT_TRUE(load("bust.zemko"));
    testsupport::WorkerHold hold(services->GetTaskProcessor());
    ui().actionGoRegistration->trigger();
    ASSERT_TRUE(services->GetAlgorithmProcessor()->IsBusy());
    services->GetSurfaceStorage()->ReportUnplacedFrames({987654, {2}, false, true, {}, {}});
    bool endedUnderTheQuestion = false;
    QWidget* overTheQuestion = nullptr;
    testsupport::whenModal([&](QWidget* modal) {
        auto* question = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(question, nullptr);
        hold.release();
        endedUnderTheQuestion = testsupport::waitFor([&] { return idle(); }, 120000);
        QTest::qWait(300);
        overTheQuestion = QApplication::activeModalWidget() != question ? QApplication::activeModalWidget() : nullptr;
        question->button(QMessageBox::No)->click();
    });
    window->close();
    QString shown;
    testsupport::NextModal<QMessageBox> report([&](QMessageBox* box) {
        shown = box->text();
        box->accept();
    });
    ASSERT_TRUE(endedUnderTheQuestion);
    EXPECT_EQ(overTheQuestion, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return report.seen; }));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("Scan \"987654\": frame 3"))) << shown.toStdString();
    EXPECT_TRUE(window->isVisible());
}

// A stage that fails ends the run: the box names the stage and the reason it gave, and the status
// line says that the run failed in that stage, and why, and never that it completed, in either
// language. A stage that gives no reason is named alone.
TEST_F(ProcessingTest, AFailedRunIsReportedAsFailedInItsStep)
{
    ASSERT_TRUE(load("bust.zemko"));
    SdkSurfaceStorage* store = services->GetSurfaceStorage();
    ASSERT_TRUE(standInStages([store](int stage) {
        if (stage == SdkStatisticalFiltering)
            store->ReportStageFailure(qelta::types::refusal(qelta::types::refusalKind::stageInputEmpty, {}));
        return stage != SdkStatisticalFiltering && stage != SdkRemeshing;
    }));
    const auto statusLabel = [&]() -> QLabel* {
        for (QLabel* label : window->statusBar()->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty())
                return label;
        return nullptr;
    };
    const struct {
        const char* locale;
        const char* box;
        const char* status;
    } languages[] = {
        {"", "Processing has failed in step:\n\tStatistical Filtering\nReason: input scan is empty",
         ": Processing has failed in step \"Statistical Filtering\": input scan is empty"},
        // the German sentence whole before the step, which stands quoted on its own line
        {"de", "Die Verarbeitung ist in diesem Schritt fehlgeschlagen:\n\t„Statistische Filterung“\nGrund: der Eingabe-Scan ist leer",
         ": Die Verarbeitung ist im Schritt „Statistische Filterung“ fehlgeschlagen: der Eingabe-Scan ist leer"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.locale);
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QLatin1String(language.locale))));
        QString box, statusUnderBox;
        testsupport::whenModal([&](QWidget* modal) {
            auto* shown = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(shown, nullptr);
            box = shown->text();
            // the end of the run is handled while the box is open
            testsupport::waitFor([&] { return idle(); });
            if (QLabel* label = statusLabel())
                statusUnderBox = label->text();
            shown->accept();
        });
        ui().actionGoRegistration->trigger();
        ASSERT_TRUE(testsupport::waitFor([&] { return idle() && !box.isEmpty(); }, 60000));
        EXPECT_EQ(box, QString::fromUtf8(language.box));
        EXPECT_EQ(statusUnderBox, ui().actionGoRegistration->text() + QString::fromUtf8(language.status));
        QLabel* label = statusLabel();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), statusUnderBox) << "nothing after the box says otherwise";
        EXPECT_EQ(label->styleSheet(), QStringLiteral("color:#ff0000;")) << "in red";
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString())));

    // a single stage run on a selected result fails the same way
    const quint64 result = addResult();
    model()->SetSelectedObjects({result});
    QString box;
    testsupport::whenModal([&](QWidget* modal) {
        if (auto* shown = qobject_cast<QMessageBox*>(modal)) {
            box = shown->text();
            shown->accept();
        }
    });
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnRemeshing"));
    ASSERT_TRUE(testsupport::waitFor([&] { return idle() && !box.isEmpty(); }, 60000));
    EXPECT_EQ(box, QStringLiteral("Processing has failed in step:\n\tRemeshing"));
    ASSERT_TRUE(testsupport::waitFor([&] { return statusLabel() && statusLabel()->text().contains("Remeshing\""); }));
    EXPECT_EQ(statusLabel()->text(), QStringLiteral("Remeshing: Processing has failed in step \"Remeshing\""));
}

TEST_F(ProcessingTest, TheWindowNamesTheFramesRegistrationCouldNotPlace)
{
    // Two projects registered together: the first stored far off as a whole, where it overlaps
    // nothing, the second a pass with a frame in its middle stored far off. After the complete
    // registration the window names exactly that scan and that frame (not the frames after it),
    // each with its project, says what became of them, and names the far ones that stay out of the
    // result's surface: in English and, after switching the language, in German, in the words
    // the scan tree uses.
    testsupport::SyntheticProjectOptions options;
    options.subdivisions = 4;
    options.surfaceDetail = 0.06;
    options.poseNoiseDegrees = 0.5;
    options.poseNoiseShift = 0.5;
    options.frames = 4;
    options.displacedFrames = {0, 1, 2, 3};
    testsupport::writeSyntheticProject(folder.file("apart.zemko"), options);
    options.frames = 8;
    options.seed = 2;
    options.sweepDegrees = 180.0;
    options.displacedFrames = {3};
    testsupport::writeSyntheticProject(folder.file("pass.zemko"), options);
    for (int stage = SdkCompleteRegistration; stage <= SdkFloorDetection; ++stage)
        services->GetSettings()->SetValue(SettingUseFirstStage + stage, QVariant(stage == SdkCompleteRegistration));
    ASSERT_TRUE(load("apart.zemko"));
    ASSERT_TRUE(load("pass.zemko"));
    ModelIdList projects;
    model()->GetObjectIds(0, projects, 0, true);
    ASSERT_EQ(projects.size(), 2);
    // The names (in the language of the moment) as the scan tree shows them.
    auto names = [&](quint64 project) {
        ModelProjectInfo info;
        ModelScanInfo scan;
        EXPECT_TRUE(model()->GetProjectInfo(project, info));
        EXPECT_TRUE(model()->GetScanInfo(scansOf(project).first(), scan, nullptr));
        return std::make_pair(info.name, scan.name);
    };
    std::pair<QString, QString> apart, pass;
    auto runAndRead = [&]() {
        QString shown;
        testsupport::whenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            shown = box->text();
            apart = names(projects[0]);
            pass = names(projects[1]);
            box->accept();
        });
        // the run leaves its result project active: both projects go in again
        QModelIndexList both;
        for (const QModelIndex& at : tree()->GetProjectIndex())
            if (projects.contains(at.internalId()))
                both << at;
        tree()->SetActiveProjectIndex(both);
        ui().actionGoMultiPolygonal->trigger();
        EXPECT_TRUE(testsupport::waitFor([&] { return idle() && !shown.isEmpty(); }, 240000));
        return shown;
    };
    QString shown = runAndRead();
    EXPECT_NE(apart.first, pass.first);
    QString expected =
        QStringLiteral("Registration could not place these frames. Each keeps the motion the scanner measured from the frame "
                       "before it and moves with that frame; the first frames of a scan keep it to the first frame placed:\n"
                       "Project \"%1\", scan \"%2\": frame 4\n\n"
                       "Nothing joins these frames to the others; they stay where the scanner put them:\n"
                       "Project \"%3\", scan \"%4\": none of its frames joins the other scans\n\n"
                       "These frames lie far from all the others and are left out of the result's surface:\n"
                       "Project \"%3\", scan \"%4\": frames 1-4\n"
                       "Project \"%1\", scan \"%2\": frame 4")
            .arg(pass.first, pass.second, apart.first, apart.second);
    EXPECT_EQ(shown, expected);
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QStringLiteral("de"))));
    shown = runAndRead();
    EXPECT_TRUE(pass.second.startsWith(QStringLiteral("Aufnahmen"))) << pass.second.toStdString();
    expected = QStringLiteral("Die Registrierung konnte diese Aufnahmen nicht einpassen. Jede behält die Bewegung, die der "
                              "Scanner von der Aufnahme davor gemessen hat, und bewegt sich mit dieser Aufnahme; die ersten "
                              "Aufnahmen eines Scans behalten sie zur ersten eingepassten Aufnahme:\n"
                              "Projekt „%1“, Scan „%2“: Aufnahme 4\n\n"
                              "Nichts verbindet diese Aufnahmen mit den anderen; sie bleiben, wo der Scanner sie abgelegt hat:\n"
                              "Projekt „%3“, Scan „%4“: keine seiner Aufnahmen schließt an die anderen Scans an\n\n"
                              "Diese Aufnahmen liegen weit abseits aller anderen und werden nicht in die Oberfläche des "
                              "Ergebnisses übernommen:\n"
                              "Projekt „%3“, Scan „%4“: Aufnahmen 1-4\n"
                              "Projekt „%1“, Scan „%2“: Aufnahme 4")
                   .arg(pass.first, pass.second, apart.first, apart.second);
    EXPECT_EQ(shown, expected);
    QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString()));
}

// Texturing takes its colours from the frames' photos: a model opened from a mesh file has none,
// and F6 says so, in the window's language, instead of completing a run that made nothing.
TEST_F(ProcessingTest, TexturingAModelWithoutPhotosSaysThereIsNothingToTexture)
{
    const auto plate = testsupport::makeGrid(3, 2, testsupport::GridTexture::none, 2.f, 1.f);
    ASSERT_TRUE(qelta::types::writePlyFile(file("plate.ply").toStdWString(), *plate));
    ASSERT_TRUE(load("plate.ply"));
    const ModelIdList before = scansOf(firstProject());
    const struct {
        const char* locale;
        const char* said;
    } languages[] = {
        {"", "There is nothing to texture: \"plate.ply\" is a model opened from a file, which brings no photos."},
        {"de", u8"Es gibt nichts zu texturieren: \u201eplate.ply\u201c ist ein aus einer Datei ge\u00f6ffnetes Modell, das keine "
               u8"Fotos mitbringt."},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.locale);
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QLatin1String(language.locale))));
        QString box;
        testsupport::NextModal<QMessageBox> shown([&](QMessageBox* b) {
            box = b->text();
            b->accept();
        });
        ASSERT_TRUE(ui().aTexturing->isEnabled());
        ui().aTexturing->trigger();
        ASSERT_TRUE(testsupport::waitFor([&] { return shown.seen && idle(); }));
        EXPECT_EQ(box, QString::fromUtf8(language.said));
        const auto* label = window->statusBar()->findChild<StatusMessageLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), box);
        EXPECT_EQ(scansOf(firstProject()), before) << "a run made something";
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString())));

    // a scanned project whose frames have no photos still gets its surface made, without a word
    ASSERT_TRUE(load("bust.zemko"));
    ModelIdList projects;
    model()->GetObjectIds(0, projects, 0, true);
    ASSERT_EQ(projects.size(), 2);
    ModelProjectInfo bust;
    ASSERT_TRUE(model()->GetProjectInfo(projects.last(), bust));
    bust.untextured = true;
    model()->SetProjectInfo(projects.last(), bust);
    testsupport::NextModal<QMessageBox> refused([](QMessageBox* b) { b->accept(); });
    ui().aTexturing->trigger();
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 120000));
    EXPECT_FALSE(refused.seen);
    ASSERT_EQ(scansOf(projects.last()).size(), 2);
    ModelScanInfo made;
    ASSERT_TRUE(model()->GetScanInfo(scansOf(projects.last()).last(), made, nullptr));
    EXPECT_TRUE(made.nonTexturedResult);
}

// A run that would replace a result edited by hand since processing, the edit unsaved, asks first:
// No keeps that result and the run makes its new one beside it, Yes replaces it, Cancel runs
// nothing. A result as processing made it is replaced without a question.
TEST_F(ProcessingTest, ARunOverAnEditedResultAsksFirst)
{
    ASSERT_TRUE(load("bust.zemko"));
    const quint64 frameScan = scansOf(firstProject()).first();
    const auto runNonTextured = [&] {
        ui().actionGoPolygonal->trigger();
        return testsupport::waitFor([&] { return idle(); }, 120000);
    };
    ASSERT_TRUE(runNonTextured());
    ModelIdList scans = scansOf(firstProject());
    ASSERT_EQ(scans.size(), 2);
    const quint64 first = scans.last();
    // moved by hand: an edit no run makes again
    const auto editByHand = [&](quint64 result) {
        ModelIdList frames;
        model()->GetObjectIds(result, frames, 2, true);
        ASSERT_FALSE(frames.isEmpty());
        const double shift[16] = {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::vector<std::uint64_t> moved;
        services->GetSurfaceStorage()->transformScanFrames(frames.first(), shift, moved, false);
    };
    ASSERT_NO_FATAL_FAILURE(editByHand(first));

    struct Answer {
        QMessageBox::StandardButton button;
        ModelIdList kept; // the results the project holds afterwards, besides the new one
        bool runs;
    };
    for (const Answer& answer : {Answer{QMessageBox::No, {first}, true}, Answer{QMessageBox::Cancel, {}, false},
                                 Answer{QMessageBox::Yes, {}, true}}) {
        SCOPED_TRACE(answer.button);
        const ModelIdList before = scansOf(firstProject());
        QString question;
        testsupport::NextModal<QMessageBox> asked([&](QMessageBox* box) {
            question = box->text() + QLatin1Char('\n') + box->informativeText();
            box->button(answer.button)->click();
        });
        ASSERT_TRUE(runNonTextured());
        ASSERT_TRUE(asked.seen) << "no question";
        // the edited result, named as the tree names it, and what its replacement loses
        EXPECT_TRUE(question.contains(QStringLiteral("Changes to these results are lost when they are replaced:\n"
                                                     "    bust: Result (Non-Textured)")))
            << question.toStdString();
        const ModelIdList after = scansOf(firstProject());
        if (!answer.runs) {
            EXPECT_EQ(after, before);
            continue;
        }
        ASSERT_EQ(after.size(), answer.kept.size() + 2) << "the frame scan, the results kept and the new one";
        EXPECT_EQ(after.front(), frameScan);
        EXPECT_EQ(after.mid(1, answer.kept.size()), answer.kept);
        EXPECT_FALSE(before.contains(after.last())) << "the run made its own result";
    }
    // the result the last run made is as processing made it: replaced without a question
    const ModelIdList before = scansOf(firstProject());
    testsupport::NextModal<QMessageBox> asked([](QMessageBox* box) { box->reject(); });
    ASSERT_TRUE(runNonTextured());
    EXPECT_FALSE(asked.seen);
    EXPECT_EQ(scansOf(firstProject()).size(), 2);
    EXPECT_NE(scansOf(firstProject()).last(), before.last());
}

// A command that cannot run while another operation is under way says so in the window's
// language, and the running operation keeps its name in the progress display.
TEST_F(ProcessingTest, ARunAskedForWhileAnotherRunsIsRefusedInTheWindowsLanguage)
{
    ASSERT_TRUE(load("bust.zemko"));
    addResult();
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QStringLiteral("de"))));
    {
        testsupport::WorkerHold hold(services->GetTaskProcessor());
        ui().actionGoRegistration->trigger();
        ASSERT_TRUE(services->GetAlgorithmProcessor()->IsBusy());
        const auto* bar = window->statusBar()->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        const QString running = bar->format();
        ASSERT_TRUE(running.startsWith(ui().actionGoRegistration->text())) << running.toStdString();
        QString box;
        testsupport::NextModal<QMessageBox> refused([&](QMessageBox* b) {
            box = b->text();
            b->accept();
        });
        QMetaObject::invokeMethod(window.get(), "OnDoRunTextured");
        EXPECT_TRUE(refused.seen);
        EXPECT_EQ(box, QStringLiteral("Die Verarbeitung kann nicht gestartet werden: ein anderer Vorgang läuft noch"));
        EXPECT_EQ(bar->format(), running) << "the refused command took the running operation's name";
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 120000));
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString())));
}

// What a stage did other than asked (a surface coarser than the resolution asked, and why) ends
// the run's completion in the status line, in the window's language.
TEST_F(ProcessingTest, WhatAStageDidOtherThanAskedEndsTheCompletion)
{
    ASSERT_TRUE(load("bust.zemko"));
    SdkSurfaceStorage* store = services->GetSurfaceStorage();
    ASSERT_TRUE(standInStages([store](int stage) {
        using qelta::types::refusalValue;
        if (stage == SdkFinalizingMesh)
            store->ReportStageNote(qelta::types::refusal(qelta::types::refusalKind::stageSurfaceCoarserThanAsked,
                                                         {refusalValue::decimal(0.64, 2), refusalValue::decimal(0.01, 2)}));
        return true;
    }));
    const struct {
        const char* locale;
        const char* said;
    } languages[] = {
        {"", " - the surface follows the scans to about 0.64 mm, not the 0.01 mm asked for: their points lie too far apart "
             "for finer detail"},
        {"de", u8" - die Oberfl\u00e4che folgt den Scans nur auf etwa 0,64 mm genau, nicht auf die gew\u00fcnschten 0,01 mm: "
               u8"ihre Punkte liegen f\u00fcr feinere Details zu weit auseinander"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.locale);
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QLatin1String(language.locale))));
        ui().actionGoPolygonal->trigger();
        ASSERT_TRUE(testsupport::waitFor([&] { return idle(); }, 60000));
        const auto* label = window->statusBar()->findChild<StatusMessageLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->message().startsWith(ui().actionGoPolygonal->text() + QLatin1String(": ")));
        EXPECT_TRUE(label->message().endsWith(QString::fromUtf8(language.said))) << label->message().toStdString();
    }
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "OnToggleLanguage", Q_ARG(QString, QString())));
}
