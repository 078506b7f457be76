// Running tests that drive real widgets: an application object, the view's OpenGL format, and
// the user's folders (settings, data, temporary files) replaced by a scratch folder of their own.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <ostream>

// Readable test messages for the toolkit's texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << '[' << list.join(QStringLiteral(", ")).toStdString() << ']';
}

class IGlobalObjects;
class ITaskProcessor;
class QOpenGLWidget;
class QPoint;
class QWidget;

namespace testsupport {

// The body of a widget test program's main: sets everything up and runs every test.
int runWidgetTests(int argc, char** argv);

// Loads a file or a folder through the registry's loader and runs the event loop until the load
// has ended and its content reached the GUI thread; false when the loader refused it or it did
// not end within the time.
bool loadAndWait(IGlobalObjects* globals, const QString& path, int timeoutMs = 30000);

// A closed unit cube as an OBJ file (8 vertices, 12 triangles); false when it cannot be written.
bool writeCubeObj(const QString& path);

// Fails the running test with the text of any message box that stays open for a few seconds
// without a test answering it, and closes it, so that an unexpected box cannot hang a test.
class ModalWatchdog {
public:
    ModalWatchdog();
    ~ModalWatchdog();

private:
    struct State;
    State* state_;
};

// Keeps every worker of the pool busy until released (or destroyed), so that work queued
// meanwhile waits.
class WorkerHold {
public:
    explicit WorkerHold(ITaskProcessor* pool);
    ~WorkerHold() { release(); }
    void release() { released_->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// Runs the event loop until the condition holds; false when it did not within the time.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000);

// Picks what a 3D view shows at `p` (widget pixels) as a user does: the cursor moves there, a
// repaint finds the surface under it, and a double click picks it.
void pickInView(QOpenGLWidget* view, const QPoint& p);

// Answers the next modal box or dialog: `act` gets it once it is shown (call this before the
// call that opens it and blocks).
void whenModal(std::function<void(QWidget*)> act);

// Runs `act` on the next modal widget of type T while this object lives; `seen` tells whether
// one came.
template <typename T>
struct NextModal {
    bool seen = false;
    explicit NextModal(std::function<void(T*)> act)
    {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [this, timer, act] {
            if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                seen = true;
                act(widget);
            }
        });
        timer->start(20);
        timer_ = timer;
    }
    ~NextModal() { delete timer_.data(); }
    NextModal(const NextModal&) = delete;
    NextModal& operator=(const NextModal&) = delete;
    QPointer<QTimer> timer_;
};

} // namespace testsupport
