/*
 * Turns a Qt OpenGL widget's events into calls on a view controller and on the camera of that
 * controller's scene, and repaints when they report a change. Modes 1 to 3 create a controller of
 * their own; otherwise the shared one comes from the globals and may be absent. The camera is
 * moved by the mouse only while no tool is busy. lastPosition_ carries the cursor from one event
 * to the next, rightDragged_ tells the release whether the right button was used for a drag, and
 * keyboardHeld_ pairs TakeKeyboard with ReleaseKeyboard.
 */
#include "rendering/Model3DWidget.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "model/IModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "rendering/IModelRendering.h"
#include "rendering/IModelScene.h"
#include "rendering/IModelScenePosition.h"
#include "rendering/ModelRendering.h"
#include "rendering/RenderTypes.h"
#include "rendering/alignToolModelRendering.h"
#include "services/IGlobalObjects.h"
#include "settings/ISettings.h"

namespace {

// Event positions rounded to whole pixels, halves towards positive infinity.
int roundCoordHalfUp(qreal v)
{
    // 2.5 gives 3 and -2.5 gives -2. A plain cast would cut towards zero and so round differently
    // for positions left of or above the widget.
    return static_cast<int>(std::floor(v + 0.5));
}

QPoint pixelOf(const QPointF& p)
{
    return QPoint(roundCoordHalfUp(p.x()), roundCoordHalfUp(p.y()));
}

bool ctrlHeld()
{
    return (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0;
}

} // namespace

void Model3DWidget::SetDefaultSurfaceFormat()
{
    // The default format applies only to contexts created afterwards, so this must run before the
    // first view gets its context.
    QSurfaceFormat format;
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);
}

Model3DWidget::Model3DWidget(QWidget* parent, IGlobalObjects* globals, QMenu* contextMenu, int mode,
                             const QSet<quint64>& ids)
    : QOpenGLWidget(parent), globals_(globals), mode_(mode), ids_(ids), contextMenu_(contextMenu)
{
    // QWidget::update is overloaded, so connect needs the version without arguments picked
    // explicitly.
    const auto repaint = qOverload<>(&Model3DWidget::update);
    // An align view is not connected to the processor or the storage, since its scene does not
    // follow the main selection.
    if (mode_ >= 1 && mode_ <= 3) {
        rendering_ = std::make_shared<alignToolModelRendering>();
        rendering_->Init(globals_);
    } else if (globals_) {
        rendering_ = globals_->GetModelRendering();
        // Queued, so the scene is rebuilt from the event loop and not inside the processor's own
        // emit.
        if (IAlgorithmProcessor* processor = globals_->GetAlgorithmProcessor())
            if (AlgorithmProcessorSignals* o = processor->GetQObject())
                connect(o, &AlgorithmProcessorSignals::AlgorithmFinished, this, &Model3DWidget::OnSelectionChanged,
                        Qt::QueuedConnection);
        // Direct delivery runs the slot inside the storage's emit and in the emitting thread, so
        // this signal has to come from the GUI thread.
        if (IModelStorage* storage = globals_->GetModelStorage())
            if (ModelStorageSignals* o = storage->GetQObject())
                connect(o, &ModelStorageSignals::SelectionChanged, this, &Model3DWidget::OnSelectionChanged,
                        Qt::DirectConnection);
    }
    if (globals_ && globals_->GetSettings() && globals_->GetSettings()->GetQObject())
        connect(globals_->GetSettings()->GetQObject(), &SettingsSignals::SettingsChanged, this, repaint,
                Qt::QueuedConnection);
    if (rendering_) {
        if (IModelScene* scene = rendering_->GetScene())
            connect(scene->GetObject(), &ModelSceneSignals::SceneCreated, this, repaint, Qt::QueuedConnection);
        ModelRenderingSignals* controller = rendering_->GetObject();
        connect(controller, &ModelRenderingSignals::NeedUpdate, this, repaint, Qt::QueuedConnection);
        connect(controller, &ModelRenderingSignals::RenderModeChanged, this, repaint, Qt::QueuedConnection);
        connect(controller, &ModelRenderingSignals::HoleSetChanged, this, repaint, Qt::QueuedConnection);
    }
    // A dialog or another window that takes the focus gets its keys back at once.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (keyboardHeld_ && (!focused || focused != window()->windowHandle()))
            ReleaseKeyboard();
    });
    // Without tracking, Qt sends moves only while a button is down, and the hover and keyboard
    // handling need them without one.
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
    setMinimumSize(240, 240);
}

Model3DWidget::~Model3DWidget()
{
    // The context is taken from the controller before the reference is dropped. A shared
    // controller can have other holders, so reset alone would not make its scene release the GL
    // objects.
    ReleaseKeyboard();
    if (rendering_)
        rendering_->SetContext(nullptr);
    rendering_.reset();
    ids_.clear();
}

IModelScenePosition* Model3DWidget::Camera() const
{
    // Null without a controller, a scene or a camera, so callers test the result.
    IModelScene* scene = rendering_ ? rendering_->GetScene() : nullptr;
    return scene ? scene->GetPosition() : nullptr;
}

void Model3DWidget::OnSelectionChanged()
{
    if (mode_ == 0 && rendering_ && rendering_->GetScene())
        rendering_->GetScene()->CreateScene(QSet<quint64>());
}

void Model3DWidget::initializeGL()
{
    // The array-texture enable of a compatibility context is an error in a core context.
    context()->functions()->glDisable(GL_CULL_FACE);
    // With /without3d in any letter case the controller gets no context here, while the scene is
    // still asked for a rebuild in mode 0.
    bool without3d = false;
    for (const QString& argument : QCoreApplication::arguments())
        if (argument.compare(QStringLiteral("/without3d"), Qt::CaseInsensitive) == 0)
            without3d = true;
    if (!rendering_)
        return;
    if (!without3d)
        rendering_->SetContext(context());
    if (mode_ == 0 && rendering_->GetScene())
        rendering_->GetScene()->CreateScene(QSet<quint64>());
    // Qt calls initializeGL again when the widget gets a new context, for example after a move to
    // another top-level window. UniqueConnection prevents a second connection between the same
    // pair.
    if (rendering_->GetScene())
        connect(context(), &QOpenGLContext::aboutToBeDestroyed, rendering_->GetScene()->GetObject(),
                &ModelSceneSignals::OnDeleteScene, Qt::UniqueConnection);
}

void Model3DWidget::resizeGL(int width, int height)
{
    QOpenGLWidget::resizeGL(width, height);
    // This size and the event positions are both in device-independent pixels, so the camera can
    // relate them directly.
    if (IModelScenePosition* camera = Camera())
        camera->SetViewport(width, height);
}

void Model3DWidget::paintGL()
{
    context()->functions()->glEnable(GL_DEPTH_TEST);
    if (rendering_ && rendering_->GetScene())
        rendering_->GetScene()->Render();
}

void Model3DWidget::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = pixelOf(event->localPos());
    lastPosition_ = p;
    QOpenGLWidget::mousePressEvent(event);
    if (!rendering_)
        return;
    IModelScenePosition* camera = Camera();
    // The camera steps come before the controller's MousePress, so they see the busy state from
    // before this press. A press that makes a tool busy therefore still switches picking on.
    if (!rendering_->IsToolBusy() && (event->buttons() & Qt::MiddleButton) && camera) {
        camera->ResetView();
        update();
    }
    if (!rendering_->IsToolBusy() && (event->buttons() & Qt::LeftButton) && camera) {
        camera->SetPickState(true, false);
        camera->UpdatePick(false);
    }
    if (event->buttons() & Qt::LeftButton) {
        if (rendering_->MousePress(p, ctrlHeld()))
            update();
    }
    // With the lasso, a right press is passed on as (-1, -1) in place of the cursor position. It
    // counts as a drag, so the release does not open the context menu.
    if ((event->buttons() & Qt::RightButton) && rendering_->GetTool() == ToolLasso) {
        rendering_->MousePress(QPoint(-1, -1), ctrlHeld());
        rightDragged_ = true;
        update();
    }
}

void Model3DWidget::mouseMoveEvent(QMouseEvent* event)
{
    QOpenGLWidget::mouseMoveEvent(event);
    TakeKeyboard();
    if (!rendering_)
        return;
    const QPoint p = pixelOf(event->localPos());
    // The controller sees the move first, so a tool that becomes busy or free in this call decides
    // below whether the camera moves.
    bool redraw = rendering_->MouseMove(lastPosition_, p, ctrlHeld());
    const int tool = rendering_->GetTool();
    IModelScenePosition* camera = Camera();
    if (camera && !rendering_->IsToolBusy()) {
        const QPoint delta = p - lastPosition_;
        const Qt::MouseButtons buttons = event->buttons();
        // Both buttons pan, left alone rotates, right alone zooms by the vertical distance. The
        // two-button case must be tested first, or the rotate branch would take it.
        if ((buttons & Qt::LeftButton) && (buttons & Qt::RightButton)) {
            camera->SetPickState(false, false);
            camera->Pan(delta);
            rightDragged_ = true;
            redraw = true;
        } else if (buttons & Qt::LeftButton) {
            camera->Rotate(delta);
            redraw = true;
        } else if (buttons & Qt::RightButton) {
            redraw = camera->Zoom(delta.y());
            rightDragged_ = true;
        }
    }
    // Stored only after the delta is used: from (100, 50) to (104, 47) the camera gets (4, -3),
    // and the next move is measured from (104, 47).
    lastPosition_ = p;
    if (camera) {
        camera->SetCursor(p);
        // SetPickState stands left of the || so that it runs even when a repaint is already due;
        // UpdateHover below is placed first for the same reason.
        if (tool == ToolMark || tool == ToolSmooth || tool == ToolMarkArea)
            redraw = camera->SetPickState(false, true) || redraw;
        if (camera->IsPickActive() || camera->IsPickHover())
            redraw = true;
    }
    if (rendering_->IsToolBusy())
        redraw = true;
    if (rendering_->UpdateHover(false) || redraw)
        update();
}

void Model3DWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QOpenGLWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::RightButton) {
        // A right click without a drag opens the menu; otherwise the flag is cleared for the next
        // click. exec returns only when the menu closes, so the controller's part of the release
        // comes after that.
        if (!rightDragged_ && contextMenu_)
            contextMenu_->exec(pixelOf(event->screenPos()));
        else
            rightDragged_ = false;
    }
    if (!rendering_)
        return;
    // Read before MouseRelease, which may end the tool, so that both tests below use the same
    // answer.
    const bool hasTool = rendering_->HasTool();
    const bool redraw = hasTool ? rendering_->MouseRelease(pixelOf(event->localPos())) : false;
    if (!hasTool && event->button() == Qt::LeftButton) {
        if (IModelScenePosition* camera = Camera())
            camera->SetPickState(false, false);
        update();
    } else if (redraw) {
        update();
    }
}

void Model3DWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || mode_ > 2 || !rendering_)
        return;
    if (rendering_->MouseDoubleClick(pixelOf(event->localPos()), ctrlHeld()))
        update();
}

void Model3DWidget::wheelEvent(QWheelEvent* event)
{
    QOpenGLWidget::wheelEvent(event);
    if (!rendering_)
        return;
    const int d = event->angleDelta().y();
    bool changed = false;
    // Once a tool takes the wheel the camera must not zoom as well, even if nothing changed.
    if (rendering_->Wheel(d, changed)) {
        if (rendering_->UpdateHover(changed) || changed)
            update();
        return;
    }
    // The sign is turned: an angle of 120 becomes Zoom(-120), one step out, whatever its size.
    if (IModelScenePosition* camera = Camera())
        if (camera->Zoom(-d))
            update();
}

void Model3DWidget::keyPressEvent(QKeyEvent* event)
{
    bool redraw = false;
    if (rendering_ && (event->modifiers() & Qt::ControlModifier)) {
        // Ctrl+D sets the align pick tool again while it is already the current one, and the
        // controller still gets the key press afterwards.
        if (event->key() == Qt::Key_D && rendering_->GetTool() == ToolAlignPick)
            rendering_->SetTool(ToolAlignPick);
        redraw = rendering_->KeyPress();
    }
    // Keys go on to the parent widgets, so the main window sees what the view does not use.
    QOpenGLWidget::keyPressEvent(event);
    if (redraw)
        update();
}

void Model3DWidget::keyReleaseEvent(QKeyEvent* event)
{
    bool redraw = false;
    if (event->key() == Qt::Key_Control && rendering_) {
        // Letting go of Ctrl puts picking into its hover state. The controller is told in either
        // case, whatever the camera answered.
        if (IModelScenePosition* camera = Camera())
            redraw = camera->SetPickState(false, true);
        redraw = rendering_->ControlRelease() || redraw;
    }
    QOpenGLWidget::keyReleaseEvent(event);
    if (redraw)
        update();
}

void Model3DWidget::enterEvent(QEvent* event)
{
    QOpenGLWidget::enterEvent(event);
    TakeKeyboard();
}

void Model3DWidget::leaveEvent(QEvent* event)
{
    QOpenGLWidget::leaveEvent(event);
    bool redraw = false;
    // Both pick flags go off before UpdateHover, so the hover is worked out with picking already
    // ended.
    if (IModelScenePosition* camera = Camera())
        redraw = camera->SetPickState(false, false);
    if (rendering_)
        redraw = rendering_->UpdateHover(false) || redraw;
    ReleaseKeyboard();
    if (redraw)
        update();
}

// Called on entering and on each move, so the keyboard is taken again once a dialog has closed and
// the mouse moves over the view.
void Model3DWidget::TakeKeyboard()
{
    // Only while the view's own window is the active one: a dialog or menu above it keeps its keys.
    if (keyboardHeld_ || !window()->isActiveWindow() || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget())
        return;
    setFocus(Qt::MouseFocusReason);
    grabKeyboard();
    keyboardHeld_ = true;
}

void Model3DWidget::ReleaseKeyboard()
{
    if (!keyboardHeld_)
        return;
    clearFocus();
    // Another widget may have grabbed the keyboard since; then only the focus and the flag are
    // given up here.
    if (QWidget::keyboardGrabber() == this)
        releaseKeyboard();
    keyboardHeld_ = false;
}
