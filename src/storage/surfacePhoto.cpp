#include "storage/surfacePhoto.h"

#include <QCoreApplication>

#include "storage/SdkSurfaceInfo.h"
#include "types/photoDecoding.h"

SurfacePhoto decodeSurfacePhoto(const SdkSurfaceInfo& info, int frameNumber, int flags)
{
    SurfacePhoto photo;
    if (!info.imageData || !info.imageEncoded || info.imageSize == 0)
        return photo;
    qelta::types::photoDecoding decoding = qelta::types::decodePhoto(info.imageData, info.imageSize, flags);
    photo.image = std::move(decoding.image);
    if (!decoding.refusal.empty())
        photo.refusal = photoRefusalText(frameNumber, QString::fromStdString(decoding.refusal));
    return photo;
}

QString photoRefusalText(int frameNumber, const QString& why)
{
    if (frameNumber > 0)
        return QCoreApplication::translate("SurfacePhoto", "photo of frame %1: %2").arg(frameNumber).arg(why);
    return QCoreApplication::translate("SurfacePhoto", "texture: %1").arg(why);
}
