// Closing the window with the real services: no question when nothing can be lost, the question
// when results are unsaved, and a save running at close that ends with a complete archive.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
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

TEST_F(ClosingTest, UnsavedResultsAreNamedInTheQuestionUntilASaveEndsWell)
{
    const QString mesh = QString::fromStdString(folder.file("cube.obj"));
    testsupport::writeFileBytes(mesh.toStdString(), "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    load(mesh);
    IModelStorage* model = services->GetModelStorage();
    ModelIdList scans;
    ASSERT_TRUE(model->GetObjectIds(0, scans, ObjectScan, true));
    ASSERT_FALSE(scans.isEmpty());
    {
        Question question(QMessageBox::No);
        EXPECT_TRUE(window->close()) << "a loaded file is no unsaved result";
        closeWent();
        EXPECT_FALSE(question.asked());
    }
    window->show();
    QSettings().clear();

    // a result made by processing
    const quint64 result = model->CreateResultObject(SdkResultScan, scans.last(), 4);
    ASSERT_NE(result, 0u);
    model->AddPlannedObject({});
    for (int i = 0; i < 100 && window->unsavedResults().isEmpty(); ++i)
        QTest::qWait(20);
    ASSERT_EQ(window->unsavedResults(), QList<quint64>{result});
    {
        Question question(QMessageBox::No);
        EXPECT_FALSE(window->close());
        ASSERT_TRUE(question.asked());
        EXPECT_EQ(question.text, QStringLiteral("Are you sure you want to quit Tessik?"));
        EXPECT_TRUE(question.details.contains(QStringLiteral("have not been saved")));
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(QSettings().contains(QStringLiteral("WindowState"))) << "a refused close stores nothing";

    // a save that failed leaves them unsaved; one that ended well saved them
    QMetaObject::invokeMethod(window.get(), "OnBeginSaving");
    {
        testsupport::NextModal<QMessageBox> failure([](QMessageBox* box) { box->accept(); });
        QMetaObject::invokeMethod(window.get(), "OnSaveFailed", Q_ARG(QString, QStringLiteral("disk full")));
        EXPECT_TRUE(failure.seen);
    }
    QMetaObject::invokeMethod(window.get(), "OnEnd");
    EXPECT_EQ(window->unsavedResults().size(), 1);
    QMetaObject::invokeMethod(window.get(), "OnBeginSaving");
    QMetaObject::invokeMethod(window.get(), "OnEnd");
    EXPECT_TRUE(window->unsavedResults().isEmpty());
    Question question(QMessageBox::No);
    EXPECT_TRUE(window->close());
    closeWent();
    EXPECT_FALSE(question.asked());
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
