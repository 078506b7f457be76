#include "storage/surfacePhoto.h"

#include <QCoreApplication>

#include "storage/SdkSurfaceInfo.h"
#include "storage/refusalText.h"
#include "types/photoDecoding.h"

namespace {

SurfacePhoto fromDecoding(qelta::types::photoDecoding decoding, int frameNumber)
{
    SurfacePhoto photo;
    photo.image = std::move(decoding.image);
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

QString photoRefusalText(int frameNumber, const QString& why)
{
    if (frameNumber > 0)
        return QCoreApplication::translate("SurfacePhoto", "photo of frame %1: %2").arg(frameNumber).arg(why);
    return QCoreApplication::translate("SurfacePhoto", "texture: %1").arg(why);
}

QString photoRefusalText(int frameNumber, const qelta::types::refusal& why)
{
    return photoRefusalText(frameNumber, refusalText(why));
}
