// The "Adjust Texture" dialog: brightness, contrast and colour balance of the texture image of a
// textured surface. A small preview is recomputed on the CPU as the controls move, and the texture
// of the mesh in the 3D view is re-rendered live on the GPU by a TextureAdjustRenderer. "OK"
// writes the adjusted pixels into the surface store; "Cancel" or closing the window leaves the
// store as it was, and the view is rebuilt from the store either way. Non-modal; it deletes
// itself when closed. Without a renderer (the view does not show that textured surface, or the
// renderer cannot be made, which is reported in a message box) the preview still works and "OK"
// writes nothing. GUI thread only; every OpenGL call runs with the view's context current.
#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "ui_TextureAdjustDialog.h"

class IGlobalObjects;
class ModelScene;
class QOpenGLContext;
class QSurface;
class TextureAdjustRenderer;
namespace qelta::algorithms {
class VBOMesh;
}

class TextureAdjustDialog : public QDialog {
    Q_OBJECT

public:
    TextureAdjustDialog(IGlobalObjects* globals, QWidget* parent);
    ~TextureAdjustDialog() override;

    // Adjusts the texture of `id`: a surface, or a scan whose frame is the surface (a result).
    // A second call switches to another surface and replaces the renderer.
    void setScan(quint64 id);
    // The texts of the current language.
    void retranslate() { ui.retranslateUi(this); }

    // The preview's arithmetic: each channel becomes trunc(f (c + b - 127)) + 127 + its balance
    // component, limited to 0..255, with b and the contrast k limited to -120..120 and
    // f = 255 / (255 - 2k) in single precision. All zero and opaque black: a copy of the source.
    static QImage adjustPreviewImage(const QImage& source, int brightness, int contrast, const QColor& balance);
    // The balance colour of the three level values: a positive value adds to its own channel, a
    // negative one its size to the two others; each channel at most 255.
    static QColor balanceColour(int red, int green, int blue);

    quint64 surface() const { return surfaceId; }
    // The texture as the preview is made of it: no smaller than the preview, at most the whole
    // texture; textureSize() is the texture's whole size.
    const QImage& texture() const { return image; }
    QSize textureSize() const { return imageSize; }
    // Why the texture's photo is not shown ("photo of frame 1: ..."); empty when it is.
    const QString& refusal() const { return photoRefusal; }
    bool hasRenderer() const { return renderer != nullptr; }
    Ui_TextureAdjustDialog& widgets() { return ui; }

public slots:
    void OnAdjustChange();
    void OnSetTexture(bool manual);
    void OnSetTexture() { OnSetTexture(false); }
    void setSpinContrast(int value);
    void setSliderContrast(int value);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    // The view's context is going: the renderer's names go now, while they still can.
    void OnContextGone() { destroyRenderer(); }

private:
    ModelScene* scene() const;
    bool makeCurrent() const;
    void destroyRenderer();
    // A renderer on the texture the view shows now: the view may have been rebuilt since the
    // last one was made (its drawables and textures are then new ones). False without one.
    bool refreshRenderer();
    void loadTexture();
    void storeAdjustedTexture();
    void reportRendererFailure(const QString& text);

    std::unique_ptr<TextureAdjustRenderer> renderer;
    // The drawable whose texture the renderer adjusts.
    std::weak_ptr<qelta::algorithms::VBOMesh> rendererMesh;
    // Set after a renderer could not be made, so that the failure is reported once.
    bool rendererFailed = false;
    IGlobalObjects* globals = nullptr;
    QPointer<QOpenGLContext> glContext;
    QSurface* glSurface = nullptr;
    quint64 surfaceId = 0;
    static constexpr int kPreviewHeight = 256;
    QImage image;
    QSize imageSize;
    QString photoRefusal;
    QImage previewImage;
    QTimer previewTimer;
    QColor colourBalance = QColor(0, 0, 0);
    bool closed = false;
    Ui_TextureAdjustDialog ui;
};
