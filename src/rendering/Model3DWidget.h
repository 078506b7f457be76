// The Qt widget of a 3D view. It owns nothing of the scene: it hands its OpenGL context to a view
// controller (IModelRendering), lets the controller's scene draw in paintGL, turns mouse, wheel
// and key events into controller calls, and navigates the scene's camera (left drag rotates,
// right drag zooms, both buttons pan, the middle button resets, the wheel zooms) whenever no
// editing tool holds the mouse. Mode 0 is the main view (the registry's shared controller,
// following the selection and the end of processing); modes 1, 2 and 3 are the align tool's
// "Base", "Align" and combined views, each with a controller of its own. A right click without a
// drag opens the context menu. With "/without3d" on the command line no context is handed over
// and the view stays empty. GUI thread only.
#pragma once

#include <QOpenGLWidget>
#include <QPoint>
#include <QSet>
#include <memory>

class IGlobalObjects;
class IModelRendering;
class IModelScenePosition;
class QMenu;

class Model3DWidget : public QOpenGLWidget {
    Q_OBJECT

public:
    Model3DWidget(QWidget* parent, IGlobalObjects* globals, QMenu* contextMenu, int mode,
                  const QSet<quint64>& ids = QSet<quint64>());
    ~Model3DWidget() override;

    IModelRendering* Rendering() const { return rendering_.get(); }
    int Mode() const { return mode_; }
    void SetContextMenu(QMenu* menu) { contextMenu_ = menu; }

    // The OpenGL format every view needs (4.3 core with depth), to be made the default before the
    // application object exists.
    static void SetDefaultSurfaceFormat();

public slots:
    void OnSelectionChanged();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    IModelScenePosition* Camera() const;
    void TakeKeyboard();
    void ReleaseKeyboard();

    IGlobalObjects* globals_ = nullptr;
    bool keyboardHeld_ = false;
    int mode_ = 0;
    QSet<quint64> ids_;
    QPoint lastPosition_;
    QMenu* contextMenu_ = nullptr;
    bool rightDragged_ = false;
    std::shared_ptr<IModelRendering> rendering_;
};
