// A surface's encoded photo as the window shows it (selection preview, tool tip, texture
// adjustment): decoded through the guarded photo decoder, or the text that says why it is not
// ("photo of frame 1: 60000 x 60000 pixels is larger than ..."). Never throws.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

struct SdkSurfaceInfo;

struct SurfacePhoto {
    cv::Mat image;   // empty when refused or when the bytes are no image
    QString refusal; // empty unless the photo was refused
};

// `frameNumber` names the frame in the refusal (from 1; 0 for a result's texture). `flags` as
// cv::imdecode's. The info must hold encoded bytes.
SurfacePhoto decodeSurfacePhoto(const SdkSurfaceInfo& info, int frameNumber, int flags);

// "photo of frame 3: <why>", or "texture: <why>" for frame number 0.
QString photoRefusalText(int frameNumber, const QString& why);
