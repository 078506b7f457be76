/*
 * Decodes a surface's encoded photo and turns the outcome into a picture or a worded refusal. The
 * direct calls read the store's bytes in place, while the preview path first copies them so that a
 * pool thread can work on its own data. Both bring the decoder's result through the same
 * conversion, so refusals read alike. Info without encoded bytes gives an empty result with no
 * refusal text.
 */
#include "storage/surfacePhoto.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

#include "storage/SdkSurfaceInfo.h"
#include "storage/refusalText.h"
#include "types/photoDecoding.h"

namespace {

SurfacePhoto fromDecoding(qelta::types::photoDecoding decoding, int frameNumber)
{
    SurfacePhoto photo;
    photo.image = std::move(decoding.image);
    // Set for a refused photo too, if its header gave both dimensions; otherwise the QSize stays
    // invalid.
    if (decoding.declaredWidth > 0 && decoding.declaredHeight > 0)
        photo.size = QSize(decoding.declaredWidth, decoding.declaredHeight);
    if (!decoding.why.empty())
        photo.refusal = photoRefusalText(frameNumber, decoding.why);
    return photo;
}

} // namespace

SurfacePhoto decodeSurfacePhoto(const SdkSurfaceInfo& info, int frameNumber, int flags)
{
    if (!info.imageData || !info.imageEncoded || info.imageSize == 0)
        return SurfacePhoto();
    return fromDecoding(qelta::types::decodePhoto(info.imageData, info.imageSize, flags), frameNumber);
}

SurfacePhoto decodeSurfacePhotoToFit(const SdkSurfaceInfo& info, int frameNumber, QSize fit)
{
    if (!info.imageData || !info.imageEncoded || info.imageSize == 0)
        return SurfacePhoto();
    return fromDecoding(
        qelta::types::decodePhotoToFit(info.imageData, info.imageSize, cv::Size(fit.width(), fit.height())),
        frameNumber);
}

EncodedSurfacePhoto copyEncodedPhoto(const SdkSurfaceInfo& info, int frameNumber)
{
    EncodedSurfacePhoto photo;
    photo.frameNumber = frameNumber;
    // This QByteArray constructor makes a deep copy, so the result does not depend on the store's
    // memory. Without encoded bytes it stays empty, which the preview takes as no photo.
    if (info.imageData && info.imageEncoded && info.imageSize > 0)
        photo.bytes = QByteArray(reinterpret_cast<const char*>(info.imageData), static_cast<int>(info.imageSize));
    return photo;
}

QFuture<PreviewPicture> previewPictureLater(EncodedSurfacePhoto photo, QSize fit)
{
    // The lambda owns the bytes and the box size, so the caller's objects may be gone when it
    // runs.
    return QtConcurrent::run([photo = std::move(photo), fit]() {
        PreviewPicture preview;
        if (photo.bytes.isEmpty())
            return preview;
        try {
            const SurfacePhoto decoded = fromDecoding(
                qelta::types::decodePhotoToFit(reinterpret_cast<const std::uint8_t*>(photo.bytes.constData()),
                                               static_cast<std::size_t>(photo.bytes.size()),
                                               cv::Size(fit.width(), fit.height())),
                photo.frameNumber);
            preview.refusal = decoded.refusal;
            const cv::Mat& bgr = decoded.image;
            // Format_BGR888 below fits only three 8-bit channels; other pixel types leave the
            // preview without a picture.
            if (!preview.refusal.isEmpty() || bgr.empty() || bgr.type() != CV_8UC3)
                return preview;
            // the decoded pixels read in place, blue, green, red as QImage's BGR888, and copied once,
            // already scaled
            const QImage pixels(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), QImage::Format_BGR888);
            // Only a picture that exceeds the box is scaled: 800 x 600 into 400 x 400 becomes 400
            // x 300. A smaller one is not enlarged but still needs copy(), because `pixels` merely
            // borrows memory that `decoded` frees on return.
            preview.image = bgr.cols > fit.width() || bgr.rows > fit.height()
                                ? pixels.scaled(fit, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                : pixels.copy();
            QBuffer buffer(&preview.png);
            buffer.open(QIODevice::WriteOnly);
            // For PNG, Qt's quality sets compression, not loss: 100 means large, uncompressed
            // data.
            preview.image.save(&buffer, "png", 100);
        } catch (const std::exception&) {
            // no memory for the scaled copy: no picture, as for a photo that gives none
            preview = PreviewPicture();
        }
        return preview;
    });
}

QString photoRefusalText(int frameNumber, const QString& why)
{
    // The number goes in before the text, so a "%1" inside `why` is not filled by mistake.
    if (frameNumber > 0)
        return QCoreApplication::translate("SurfacePhoto", "photo of frame %1: %2").arg(frameNumber).arg(why);
    return QCoreApplication::translate("SurfacePhoto", "texture: %1").arg(why);
}

QString photoRefusalText(int frameNumber, const qelta::types::refusal& why)
{
    return photoRefusalText(frameNumber, refusalText(why));
}
