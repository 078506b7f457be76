/*
 * Adjusts brightness, contrast and colour balance of one surface's texture and shows the outcome
 * twice: as a small picture computed on the CPU and as a live render in the 3D view. setScan has
 * to come first, as it picks the surface, loads its picture and remembers the view's OpenGL
 * context. After that a slider change updates the small picture at once through OnAdjustChange,
 * and a short timer leads to OnSetTexture, which renders with whatever renderer refreshRenderer
 * keeps or makes. closeEvent ends it all: after OK the rendered pixels go to the store, then the
 * renderer is destroyed and the view rebuilt.
 */
#include "panels/TextureAdjustDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QPixmap>
#include <algorithm>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "algorithms/parallelCalls.h"
#include "algorithms/render/VBOMesh.h"
#include "model/IModelStorage.h"
#include "panels/TextureAdjustRenderer.h"
#include "rendering/IModelRendering.h"
#include "rendering/ModelScene.h"
#include "rendering/sceneGL.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "storage/surfacePhoto.h"

namespace {

// Any decoded photo as 8-bit blue, green, red.
cv::Mat asEightBitBgr(const cv::Mat& decoded)
{
    // Shares the caller's pixels until a conversion allocates a new buffer, so the input is not
    // written to. 16-bit values are scaled, 32768 becoming 128; other depths are only rounded and
    // cut to 0 to 255.
    cv::Mat image = decoded;
    if (image.depth() == CV_16U)
        image.convertTo(image, CV_8U, 1.0 / 256.0);
    else if (image.depth() != CV_8U)
        image.convertTo(image, CV_8U);
    if (image.channels() == 1)
        cv::cvtColor(image, image, cv::COLOR_GRAY2BGR);
    else if (image.channels() == 4)
        cv::cvtColor(image, image, cv::COLOR_BGRA2BGR);
    // Two-channel images match neither conversion and come back empty.
    return image.channels() == 3 ? image : cv::Mat();
}

// Blue, green, red rows as a picture in red, green, blue order.
QImage pictureOfBgr(const cv::Mat& bgr)
{
    QImage picture(bgr.cols, bgr.rows, QImage::Format_RGB888);
    if (picture.isNull())
        return QImage(); // more than the toolkit's pictures can hold (2 GB) or than is free
    // Copied row by row because QImage pads its rows to four bytes: 5 pixels take 15 bytes but the
    // row is 16 long.
    for (int r = 0; r < bgr.rows; ++r)
        std::copy_n(bgr.ptr<std::uint8_t>(r), static_cast<std::size_t>(bgr.cols) * 3, picture.scanLine(r));
    return picture.rgbSwapped();
}

// Contrast stretches around 127 after brightness is added; balance is added last and so is not
// scaled. Factor 1.889 (contrast 60), channel 150, brightness 10 and balance 5 give 33 * 1.889 =
// 62, and 62 + 127 + 5 = 194.
int channelOf(float factor, int channel, int brightness, int balance)
{
    const int value = static_cast<int>(factor * static_cast<float>(channel + brightness - 127)) + 127 + balance;
    return std::clamp(value, 0, 255);
}

} // namespace

TextureAdjustDialog::TextureAdjustDialog(IGlobalObjects* services, QWidget* parent)
    : QDialog(parent), globals(services)
{
    ui.setupUi(this);
    connect(ui.bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui.bCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Each slider and its spin box show the same value; the brightness slider passes it on while
    // it is dragged.
    const auto spinValue = qOverload<int>(&QSpinBox::valueChanged);
    // The two-way links below come to rest because setValue emits nothing when the value stays the
    // same.
    connect(ui.sliderBrightness, &QSlider::sliderMoved, ui.spinBrightness, &QSpinBox::setValue);
    connect(ui.spinBrightness, spinValue, ui.sliderBrightness, &QSlider::setValue);
    connect(ui.sliderRed, &QSlider::valueChanged, ui.spinRed, &QSpinBox::setValue);
    connect(ui.spinRed, spinValue, ui.sliderRed, &QSlider::setValue);
    connect(ui.sliderGreen, &QSlider::valueChanged, ui.spinGreen, &QSpinBox::setValue);
    connect(ui.spinGreen, spinValue, ui.sliderGreen, &QSlider::setValue);
    connect(ui.sliderBlue, &QSlider::valueChanged, ui.spinBlue, &QSpinBox::setValue);
    connect(ui.spinBlue, spinValue, ui.sliderBlue, &QSlider::setValue);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setAttribute(Qt::WA_AlwaysStackOnTop);
    setAttribute(Qt::WA_DeleteOnClose);
    // Each start() restarts the running timer, so a burst of slider and spin box signals ends in
    // one render.
    previewTimer.setSingleShot(true);
    previewTimer.setInterval(1);

    connect(ui.spinContrast, QOverload<int>::of(&QSpinBox::valueChanged), this, &TextureAdjustDialog::setSliderContrast);
    connect(ui.sliderContrast, &QAbstractSlider::valueChanged, this, &TextureAdjustDialog::setSpinContrast);
    connect(ui.sliderBrightness, &QAbstractSlider::valueChanged, ui.spinBrightness, &QSpinBox::setValue);
    // Slots run in the order they were connected. These come after the links that set the spin
    // boxes, so OnAdjustChange, which reads the spin boxes, finds the slider's new value there.
    for (QSlider* slider : {ui.sliderBrightness, ui.sliderContrast, ui.sliderRed, ui.sliderGreen, ui.sliderBlue})
        connect(slider, &QAbstractSlider::valueChanged, this, &TextureAdjustDialog::OnAdjustChange);
    for (QAbstractSlider* slider : {ui.sliderBrightness, ui.sliderContrast, ui.sliderRed, ui.sliderGreen, ui.sliderBlue})
        connect(slider, &QAbstractSlider::valueChanged, &previewTimer, qOverload<>(&QTimer::start));
    for (QSpinBox* spin : {ui.spinBrightness, ui.spinContrast, ui.spinRed, ui.spinGreen, ui.spinBlue})
        connect(spin, QOverload<int>::of(&QSpinBox::valueChanged), &previewTimer, qOverload<>(&QTimer::start));
    connect(&previewTimer, &QTimer::timeout, this, qOverload<>(&TextureAdjustDialog::OnSetTexture));
    // The result is already set when these signals arrive, so closeEvent can tell OK from Cancel.
    // Closing also triggers the deletion asked for by WA_DeleteOnClose.
    connect(this, &QDialog::accepted, this, &QWidget::close);
    connect(this, &QDialog::rejected, this, &QWidget::close);
}

TextureAdjustDialog::~TextureAdjustDialog()
{
    // Matters for a dialog deleted without being closed; after closeEvent the renderer is already
    // gone.
    destroyRenderer();
}

// Looked up afresh on every call and null when there is no rendering or its scene is not a
// ModelScene, so callers test it each time.
ModelScene* TextureAdjustDialog::scene() const
{
    std::shared_ptr<IModelRendering> rendering = globals ? globals->GetModelRendering() : nullptr;
    return rendering ? dynamic_cast<ModelScene*>(rendering->GetScene()) : nullptr;
}

bool TextureAdjustDialog::makeCurrent() const
{
    return glContext && makeSceneCurrent(glContext, glSurface);
}

void TextureAdjustDialog::destroyRenderer()
{
    if (!renderer)
        return;
    // Without its context the renderer's names are gone with it; nothing may be called then.
    if (makeCurrent())
        renderer.reset();
    else
        renderer.release();
}

// A negative amount of one colour becomes a positive amount of the other two, so no channel is
// ever negative, which QColor could not hold. Red -30, green 10, blue 0 gives red 0, green 40,
// blue 30.
QColor TextureAdjustDialog::balanceColour(int red, int green, int blue)
{
    const int redAmount = std::max(red, 0) + std::max(-green, 0) + std::max(-blue, 0);
    const int greenAmount = std::max(-red, 0) + std::max(green, 0) + std::max(-blue, 0);
    const int blueAmount = std::max(-red, 0) + std::max(-green, 0) + std::max(blue, 0);
    return QColor(std::min(redAmount, 255), std::min(greenAmount, 255), std::min(blueAmount, 255), 255);
}

QImage TextureAdjustDialog::adjustPreviewImage(const QImage& source, int brightness, int contrast, const QColor& balance)
{
    if (brightness == 0 && contrast == 0 && balance == QColor(0, 0, 0, 255))
        return source.copy();
    // The limits keep the divisor below positive: contrast 120 gives 255 / 15 = 17, contrast -120
    // gives 255 / 495, about 0.52.
    const int b = std::clamp(brightness, -120, 120);
    const int k = std::clamp(contrast, -120, 120);
    const float factor = 255.0f / static_cast<float>(255 - 2 * k);
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    QImage result(source.size(), QImage::Format_ARGB32);
    const int dr = balance.red(), dg = balance.green(), db = balance.blue();
    // Rows in blocks of 64 on every processor.
    uchar* bits = result.bits(); // detached once here, not by every thread
    const qsizetype stride = result.bytesPerLine();
    // Each block writes only its own rows of the result, and constScanLine reads without
    // detaching, so the threads need no lock.
    qelta::algorithms::parallelBlockCalls(qelta::algorithms::processorCount(), 0, rgb.height(), 64,
                                          [&](int, long long from, long long to) {
                                              for (long long y = from; y < to; ++y) {
                                                  const uchar* in = rgb.constScanLine(int(y));
                                                  auto* out = reinterpret_cast<QRgb*>(bits + y * stride);
                                                  for (int x = 0; x < rgb.width(); ++x, in += 3)
                                                      out[x] = qRgba(channelOf(factor, in[0], b, dr),
                                                                     channelOf(factor, in[1], b, dg),
                                                                     channelOf(factor, in[2], b, db), 255);
                                              }
                                          });
    return result;
}

// Negative slider values count half: slider -80 shows as -40. The division drops the fraction, so
// -7 and -6 both give -3.
void TextureAdjustDialog::setSpinContrast(int value)
{
    ui.spinContrast->setValue(value < 0 ? value / 2 : value);
}

void TextureAdjustDialog::setSliderContrast(int value)
{
    ui.sliderContrast->setValue(value < 0 ? 2 * value : value);
}

void TextureAdjustDialog::OnAdjustChange()
{
    // Kept in a member because OnSetTexture passes the same balance to the renderer.
    colourBalance = balanceColour(ui.spinRed->value(), ui.spinGreen->value(), ui.spinBlue->value());
    // Starts from the unadjusted previewImage each time, so successive changes do not add up.
    const QImage adjusted =
        adjustPreviewImage(previewImage, ui.spinBrightness->value(), ui.spinContrast->value(), colourBalance);
    ui.lblPreview->setPixmap(QPixmap::fromImage(adjusted));
    // The result is null only when no picture was loaded; the label then shows why, if loadTexture
    // left a reason.
    if (adjusted.isNull() && !photoRefusal.isEmpty()) {
        ui.lblPreview->setWordWrap(true);
        ui.lblPreview->setText(photoRefusal);
    }
}

void TextureAdjustDialog::OnSetTexture(bool)
{
    // A closed dialog waits for its deletion: it draws nothing any more.
    if (closed || !refreshRenderer())
        return;
    try {
        renderer->setBrightness(ui.spinBrightness->value());
        renderer->setContrast(ui.spinContrast->value());
        renderer->setColorBalance(colourBalance.blue(), colourBalance.green(), colourBalance.red());
        renderer->render();
    } catch (const std::exception& e) {
        destroyRenderer();
        // Set before the message box opens, since its event loop can let the timer fire again. The
        // flag keeps refreshRenderer from building a new renderer, and so from repeating the
        // warning, until the next setScan.
        rendererFailed = true;
        reportRendererFailure(QString::fromUtf8(e.what()));
        return;
    }
    if (ModelScene* view = scene())
        view->EmitSceneCreated();
}

void TextureAdjustDialog::loadTexture()
{
    // Cleared before anything can return early, so a failed load does not leave the previous
    // scan's picture behind.
    image = QImage();
    imageSize = QSize();
    photoRefusal.clear();
    SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr;
    SdkSurfaceInfo info;
    if (!store || !store->getSurfaceInfo(surfaceId, info) || !info.imageData || info.imageSize == 0)
        return;
    if (info.imageEncoded) {
        ModelFrameRecord frame;
        IModelStorage* model = globals->GetModelStorage();
        const int number = model && model->GetFrameInfo(surfaceId, frame) ? frame.info.number : 0;
        // The dialog shows the texture 256 rows high (the view adjusts the whole of it on the
        // GPU): it is decoded no larger than that needs, and its whole size read from its header.
        SurfacePhoto decoded = decodeSurfacePhotoToFit(info, number, QSize(QWIDGETSIZE_MAX, kPreviewHeight));
        photoRefusal = decoded.refusal;
        if (!photoRefusal.isEmpty()) {
            qWarning("%s", qPrintable(photoRefusal));
            return;
        }
        if (!decoded.image.empty()) {
            image = pictureOfBgr(decoded.image);
            // The size of the whole photo, not of the possibly smaller decoded picture;
            // storeAdjustedTexture compares it with the texture's size.
            imageSize = decoded.size;
        }
        return;
    }
    // Raw pixels: 8-bit rows without padding, as many channels as the row length says.
    const int channels = info.imageWidth ? static_cast<int>(info.imageRowBytes / info.imageWidth) : 0;
    // The sizes must match exactly, with the product taken in 64 bits. Padded rows fail: 1924
    // bytes for 640 pixels still gives 3 channels, but the total is then larger than width x
    // height x 3.
    if (channels < 1 || channels > 4 ||
        static_cast<std::uint64_t>(info.imageWidth) * info.imageHeight * static_cast<std::uint64_t>(channels) !=
            info.imageSize)
        return;
    // Wraps the stored pixels without copying them. The const_cast only satisfies the constructor,
    // as the pixels are just read, and pictureOfBgr makes the copy that outlives this function.
    const cv::Mat raw(static_cast<int>(info.imageHeight), static_cast<int>(info.imageWidth), CV_8UC(channels),
                      const_cast<std::uint8_t*>(info.imageData));
    const cv::Mat bgr = asEightBitBgr(raw);
    if (!bgr.empty()) {
        image = pictureOfBgr(bgr);
        imageSize = image.size();
    }
}

void TextureAdjustDialog::setScan(quint64 id)
{
    surfaceId = id;
    SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr;
    SdkSurfaceInfo info;
    if (store && !store->getSurfaceInfo(id, info)) {
        // A result scan holds its surface as its one frame: take that frame, not a guessed id.
        ModelIdList frames;
        IModelStorage* model = globals->GetModelStorage();
        if (model && model->GetObjectIds(id, frames, ObjectFrame, true))
            for (quint64 frame : frames)
                if (store->getSurfaceInfo(frame, info)) {
                    surfaceId = frame;
                    break;
                }
    }
    loadTexture();
    previewImage = image.isNull() ? QImage() : image.scaledToHeight(kPreviewHeight, Qt::FastTransformation);
    ui.lblPreview->setPixmap(QPixmap::fromImage(previewImage));

    // Must come before glContext is replaced: the old renderer can only be deleted with the
    // context it was made in.
    destroyRenderer();
    rendererFailed = false;
    ModelScene* view = scene();
    glContext = view ? view->Context() : nullptr;
    glSurface = view ? view->Surface() : nullptr;
    // The direct connection runs the slot while the context still exists, and the unique one keeps
    // repeated setScan calls from connecting it twice.
    if (glContext)
        // The view can go before the dialog: its renderer's names must go with its context.
        connect(glContext.data(), &QOpenGLContext::aboutToBeDestroyed, this, &TextureAdjustDialog::OnContextGone,
                static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::UniqueConnection));
    if (view)
        // A rebuilt view shows the stored texture again: the adjustment is drawn anew after it.
        connect(view, &ModelScene::CreateSceneRequested, &previewTimer, qOverload<>(&QTimer::start),
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    // Goes first because it computes the colour balance that OnSetTexture hands to the renderer.
    OnAdjustChange();
    OnSetTexture();
}

// True means that the renderer fits the mesh now shown and that its context is current, so the
// caller can render right away.
bool TextureAdjustDialog::refreshRenderer()
{
    ModelScene* view = scene();
    // A view that has changed to another context is refused until setScan takes over the new one.
    if (!view || view->Context() != glContext || !makeCurrent())
        return false;
    MeshGroup* meshes = view->Meshes();
    const std::shared_ptr<qelta::algorithms::VBOMesh> shown = meshes ? meshes->FirstMesh() : nullptr;
    // rendererMesh is a weak reference: it does not keep an old mesh alive, and it locks to null
    // once that mesh is gone, so a new mesh at the same address is not taken for it.
    if (renderer && shown && shown == rendererMesh.lock())
        return true;
    destroyRenderer();
    if (rendererFailed || !shown)
        return false;
    try {
        renderer = view->CreateTextureAdjustRenderer(surfaceId);
    } catch (const std::exception& e) {
        renderer.reset();
        rendererFailed = true;
        reportRendererFailure(QString::fromUtf8(e.what()));
        return false;
    }
    rendererMesh = shown;
    return renderer != nullptr;
}

void TextureAdjustDialog::reportRendererFailure(const QString& text)
{
    QMessageBox::warning(this, windowTitle(), tr("The texture can not be shown adjusted in the 3D view:\n%1").arg(text));
}

void TextureAdjustDialog::storeAdjustedTexture()
{
    SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr;
    // Renders the current values first: the view may have been rebuilt since the last render.
    OnSetTexture();
    if (!store || !renderer || !makeCurrent())
        return;
    // The store takes exactly width x height x 3 bytes of its photo's size: a texture of another
    // size is not written.
    if (!imageSize.isValid() || renderer->textureWidth() != imageSize.width() ||
        renderer->textureHeight() != imageSize.height()) {
        // Belongs to the parent because the dialog itself is closing and may already be hidden.
        QMessageBox::warning(parentWidget(), windowTitle(),
                             tr("The adjusted texture was not stored: its size differs from the stored texture."));
        return;
    }
    std::vector<std::uint8_t> bytes;
    // Reads from the context made current by the check above.
    renderer->readPixels(bytes);
    store->replaceSurfaceImagePixels(surfaceId, qelta::types::span<std::uint8_t>(bytes));
}

void TextureAdjustDialog::closeEvent(QCloseEvent* event)
{
    // QDialog::closeEvent can reject the dialog, and the rejected signal calls close() again; the
    // flag keeps the store and the rebuild from running twice.
    if (!closed) {
        previewTimer.stop();
        // Has to run before closed is set, because OnSetTexture, which draws the final values,
        // returns at once on a closed dialog.
        if (result() == QDialog::Accepted)
            storeAdjustedTexture();
        closed = true;
        destroyRenderer();
        // The view drops the live changes and shows what the store holds.
        if (ModelScene* view = scene())
            view->CreateScene(QSet<quint64>());
    }
    QDialog::closeEvent(event);
}
