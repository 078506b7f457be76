// A surface's encoded photo as the window shows it (selection preview, tool tip, texture
// adjustment): decoded through the guarded photo decoder, a preview at the reduced size it needs,
// or the text that says why it is not ("photo of frame 1: 60000 x 60000 pixels is larger than
// ..."), in the window's language. Never throws.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QSize>
#include <QString>
#include <opencv2/core.hpp>

struct SdkSurfaceInfo;

namespace qelta::types {
class refusal;
}

struct SurfacePhoto {
    cv::Mat image; // empty when refused
    QString refusal; // empty unless the photo was refused
    QSize size; // the photo's whole size as its header declares it (invalid when unknown)
};

// `frameNumber` names the frame in the refusal (from 1; 0 for a result's texture). `flags` as
// cv::imdecode's. The info must hold encoded bytes.
SurfacePhoto decodeSurfacePhoto(const SdkSurfaceInfo& info, int frameNumber, int flags);
// An 8-bit colour image for a preview that shows the photo scaled down into the box `fit`,
// decoded at a reduced size where that is no smaller than the preview; `size` tells the whole
// photo's size.
SurfacePhoto decodeSurfacePhotoToFit(const SdkSurfaceInfo& info, int frameNumber, QSize fit);

// A surface's encoded photo copied out of the store, for a decoding off the window's thread: the
// store's bytes may change or go while it runs.
struct EncodedSurfacePhoto {
    QByteArray bytes;
    int frameNumber = 0;
};
EncodedSurfacePhoto copyEncodedPhoto(const SdkSurfaceInfo& info, int frameNumber);

// A preview made on a thread of the program's pool, ready to be shown: the photo decoded at the
// reduced size its format allows (else whole and scaled down after), scaled into the box `fit`,
// and the same picture as PNG bytes for a tip; or the text that says why there is none.
struct PreviewPicture {
    QImage image; // null when refused
    QByteArray png;
    QString refusal;
};
QFuture<PreviewPicture> previewPictureLater(EncodedSurfacePhoto photo, QSize fit);

// "photo of frame 3: <why>", or "texture: <why>" for frame number 0.
QString photoRefusalText(int frameNumber, const QString& why);
QString photoRefusalText(int frameNumber, const qelta::types::refusal& why);
