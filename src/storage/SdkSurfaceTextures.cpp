// The surface store's side of the texture tools: pixels written back by the texture adjustment,
// the texture brush's painted texture taken into the photo (with the inpainting of atlas gaps),
// and two photo accessors.
#include "storage/SdkSurfaceStorage.h"

#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithms/render/TextureBrush.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::triMesh;

void SdkSurfaceStorage::setTextureInpainter(TextureInpainter inpainter)
{
    textureInpainter_ = std::move(inpainter);
}

void SdkSurfaceStorage::replaceSurfaceImagePixels(std::uint64_t surfaceKey, qelta::types::span<std::uint8_t> bytes)
{
    const std::shared_ptr<triMesh> mesh = getSurfaceMesh(surfaceKey);
    if (!mesh)
        return;
    std::shared_ptr<cv::Mat> image = mesh->photo().getImage();
    if (!image || image->empty() || !image->isContinuous())
        return;
    const std::size_t capacity = image->total() * image->elemSize();
    // A range longer than the image would write past its pixels: refused.
    if (static_cast<std::size_t>(bytes.count) > capacity)
        return;
    if (bytes.count > 0)
        std::memcpy(image->data, bytes.data, static_cast<std::size_t>(bytes.count));
    mesh->photo().setImage(image);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it != surfaces_.end())
        it->second->updatePhoto();
}

void SdkSurfaceStorage::inpaintSurfaceTexture(std::uint64_t surfaceKey, qelta::algorithms::TextureBrush& brush)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end() || !it->second->mesh)
        return;
    SdkSurfaceEntry& entry = *it->second;
    triMesh& mesh = *entry.mesh;
    const cv::Mat painted = brush.readTexture().clone();
    if (painted.cols != static_cast<int>(entry.imageWidth) || painted.rows != static_cast<int>(entry.imageHeight) ||
        painted.type() != CV_8UC4)
        return;
    const bool hasTexCoords = mesh.photo().hasOwnTexCoords() || mesh.hasVertexTexCoords();
    if (hasTexCoords) {
        cv::Mat mask;
        brush.renderCoverageMask(mask);
        auto image = std::make_shared<cv::Mat>(painted.clone());
        const int fromTo[] = {0, 3};
        cv::mixChannels(&mask, 1, image.get(), 1, fromTo, 1);
        mesh.photo().setImage(image);
        auto scan = qelta::types::scan::create(-1);
        const auto identity = qelta::types::identity4d();
        scan->addFrame(entry.mesh, identity.data());
        if (textureInpainter_)
            textureInpainter_(scan);
        // The texture stays an 8-bit three-channel image whatever the inpainting left.
        std::shared_ptr<cv::Mat> result = mesh.photo().getImage();
        if (result && result->type() == CV_8UC4) {
            auto bgr = std::make_shared<cv::Mat>();
            cv::cvtColor(*result, *bgr, cv::COLOR_BGRA2BGR);
            mesh.photo().setImage(bgr);
            result = bgr;
        }
        if (result && !result->empty())
            brush.uploadTexture(*result);
        entry.updatePhoto();
    } else if (std::shared_ptr<cv::Mat> image = mesh.photo().getImage()) {
        if (image->rows == painted.rows && image->cols == painted.cols && image->type() == CV_8UC3)
            cv::cvtColor(painted, *image, cv::COLOR_BGRA2BGR);
    }
}

bool SdkSurfaceStorage::setSurfaceImage(std::uint64_t surfaceKey, const SdkSurfacePixels& pixels)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end() || !it->second->mesh)
        return false;
    const int rowBytes = pixels.rowBytes > 0 ? pixels.rowBytes : 4 * pixels.width;
    // The record must hold the rows it describes.
    if (!pixels.pixels || pixels.width <= 0 || pixels.height <= 0 || rowBytes < 4 * pixels.width ||
        static_cast<std::uint64_t>(rowBytes) * static_cast<std::uint64_t>(pixels.height) > pixels.byteCount)
        return false;
    const cv::Mat source(pixels.height, pixels.width, CV_8UC4, const_cast<std::uint8_t*>(pixels.pixels),
                         static_cast<std::size_t>(rowBytes));
    auto image = std::make_shared<cv::Mat>();
    cv::cvtColor(source, *image, cv::COLOR_BGRA2BGR);
    // The photo prefers its encoded bytes to a decoded image, so keeping them would hide the new
    // pixels: the new image replaces them.
    it->second->mesh->photo().setImage(image);
    it->second->updateHoles();
    it->second->updatePhoto();
    return true;
}

bool SdkSurfaceStorage::getSurfaceImage(std::uint64_t surfaceKey, std::string& text)
{
    text.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it != surfaces_.end() && it->second->mesh && it->second->mesh->photo().hasImage())
        it->second->mesh->photo().getImage();
    return true;
}
