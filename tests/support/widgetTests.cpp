/*
 * Runs widget tests in a private home and drives the real event loop from them. Waiting is done by
 * polling while events are processed, so timers, queued signals and loader results still arrive.
 * Modal boxes block the code that opened them, so they are handled from timers that fire inside
 * the box's own loop: one answers an expected dialog, the other fails the test and closes a
 * message box left standing.
 */
#include "support/widgetTests.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>

#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "loader/IModelLoader.h"
#include "loader/ModelLoader.h"
#include "rendering/Model3DWidget.h"
#include "services/IGlobalObjects.h"
#include "tasks/ITaskProcessor.h"
#include "support/testSupport.h"

namespace testsupport {

int runWidgetTests(int argc, char** argv)
{
    // Created before TMPDIR changes, so it lies in the system's temporary folder, while later
    // scratch folders land inside it. Being declared first, it is removed after the application
    // object is gone.
    TempDir temp;
    const QByteArray root = QByteArray::fromStdString(temp.path());
    for (const char* name : {"home", "config", "data", "tmp"})
        QDir().mkpath(QString::fromUtf8(root + '/' + name));
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("TMPDIR", root + "/tmp");
    // The default surface format and the environment above have to be in place before QApplication
    // is constructed.
    Model3DWidget::SetDefaultSurfaceFormat();
    QApplication app(argc, argv);
    useProgramNumberFormat();
    QCoreApplication::setApplicationName(QStringLiteral("Tessik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vexlar"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.36"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

struct ModalWatchdog::State {
    QTimer timer;
    int ticks = 0;
};

ModalWatchdog::ModalWatchdog() : state_(new State)
{
    QObject::connect(&state_->timer, &QTimer::timeout, [state = state_] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            state->ticks = 0;
            return;
        }
        // At one tick per 100 ms, a message box is tolerated for about 5 seconds; a tick that
        // finds none starts the count again.
        if (++state->ticks < 50)
            return;
        ADD_FAILURE() << "unexpected box: " << box->text().toStdString();
        state->ticks = 0;
        box->reject();
    });
    state_->timer.start(100);
}

ModalWatchdog::~ModalWatchdog()
{
    // Deletes the timer too, which ends the connection whose lambda holds this pointer.
    delete state_;
}

namespace {

// Occupies the thread that runs it until the shared flag is set, then reports completion. It
// deletes itself in Finished, so whoever adds it must not keep or free it.
class Blocker : public ITaskProcessorDataImpl {
public:
    explicit Blocker(std::shared_ptr<std::atomic<bool>> released) : released_(std::move(released)) {}
    void Run(ITaskProcessorDataInternal* record, bool*, int) override
    {
        while (!released_->load())
            QThread::msleep(1);
        record->SetState(::TaskCompleted);
    }
    void Finished(ITaskProcessorDataInternal*) override { delete this; }

private:
    std::shared_ptr<std::atomic<bool>> released_;
};

} // namespace

WorkerHold::WorkerHold(ITaskProcessor* pool)
{
    // All the blockers share one flag, so setting it once lets every one of them end.
    for (int i = 0; i < 64; ++i)
        pool->AddTask(new Blocker(released_), 100000, 0, true, nullptr);
}

bool writeCubeObj(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    // OBJ indices start at 1. The twelve triangles, two a side, are wound so that their normals
    // point out of the cube.
    file.write("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
               "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\n"
               "f 2 3 7\nf 2 7 6\nf 3 4 8\nf 3 8 7\nf 4 1 5\nf 4 5 8\n");
    return true;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

void pickInView(QOpenGLWidget* view, const QPoint& p)
{
    // The order matters: the move sets the cursor position, the forced paint picks there, and the
    // double click then acts on that pick.
    QMouseEvent move(QEvent::MouseMove, p, view->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    view->grabFramebuffer(); // the paint picks the surface under the cursor
    QMouseEvent click(QEvent::MouseButtonDblClick, p, view->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(view, &click);
}

void whenModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before `act` runs, since `act` may open an event loop of its own in which
            // the timer would fire again. Until a modal widget appears, the polling goes on.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(20);
}

bool loadAndWait(IGlobalObjects* globals, const QString& path, int timeoutMs)
{
    IModelLoader* loader = globals->GetModelLoader();
    // Connected before Load, so a finish signal sent during that call is still recorded.
    QSignalSpy finished(dynamic_cast<ModelLoader*>(loader), &ModelLoader::LoadFinished);
    QDir folder;
    if (QFileInfo(path).isDir()) {
        folder = QDir(path, QString(), QDir::NoSort, QDir::Files);
        folder.setNameFilters({QStringLiteral("*.obj"), QStringLiteral("*.ply"), QStringLiteral("*.stl")});
    } else {
        folder = QDir(QString());
    }
    // A return of 0 means there is nothing to wait for. Otherwise true says that LoadFinished
    // arrived in time; its arguments are not examined.
    if (loader->Load(path, folder) == 0)
        return false;
    if (!waitFor([&] { return !finished.isEmpty(); }, timeoutMs))
        return false;
    QTest::qWait(50); // the queued content change and the window's end of the load
    return true;
}

} // namespace testsupport
