// The surface store's side of the texture tools: pixels written back by the texture adjustment,
// the texture brush's painted texture taken into the photo (with the inpainting of atlas gaps),
// two photo accessors, and the forwarding of slider values to a shared texture-adjust renderer.
#include "storage/SdkSurfaceStorage.h"

#include <cstring>
#include <string>
#include <utility>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithms/render/TextureBrush.h"
#include "algorithms/texture/textureInpaintingAlgorithm.h"
#include "panels/TextureAdjustRenderer.h"
#include "types/hooks.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::triMesh;

void SdkSurfaceStorage::ReportColourlessFrame(const ColourlessFrameReport& report)
{
    std::lock_guard<std::mutex> lock(reportsLock_);
    colourless_.push_back(report);
}

std::vector<ColourlessFrameReport> SdkSurfaceStorage::takeColourlessFrames()
{
    std::lock_guard<std::mutex> lock(reportsLock_);
    return std::exchange(colourless_, {});
}

void SdkSurfaceStorage::setTextureInpainter(TextureInpainter inpainter)
{
    textureInpainter_ = inpainter ? std::move(inpainter) : TextureInpainter(runTextureInpainting);
}

void SdkSurfaceStorage::setTextureAdjustRenderer(std::shared_ptr<TextureAdjustRenderer> renderer)
{
    textureAdjustRenderer_ = std::move(renderer);
}

void SdkSurfaceStorage::setTextureAdjustContrast(int value)
{
    if (textureAdjustRenderer_)
        textureAdjustRenderer_->setContrast(value);
}

void SdkSurfaceStorage::setTextureAdjustBrightness(int value)
{
    if (textureAdjustRenderer_)
        textureAdjustRenderer_->setBrightness(value);
}

void SdkSurfaceStorage::setTextureAdjustColorBalance(int blue, int green, int red)
{
    if (textureAdjustRenderer_)
        textureAdjustRenderer_->setColorBalance(blue, green, red);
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
    if (it != surfaces_.end()) {
        ++it->second->edits;
        it->second->updatePhoto();
    }
}

int SdkSurfaceStorage::runTextureInpainting(const std::shared_ptr<qelta::types::scan>& scan)
{
    qelta::algorithms::algorithmData data;
    data.input = {scan};
    data.threads = 1; // the fill is one sequential pass
    qelta::algorithms::textureInpaintingAlgorithm algorithm;
    return qelta::algorithms::runAlgorithm(algorithm, &data);
}

bool SdkSurfaceStorage::inpaintSurfaceTexture(std::uint64_t surfaceKey, qelta::algorithms::TextureBrush& brush)
{
    // The store's lock is held only to look the surface up and to put the result in: the brush's
    // GPU reads and the fill itself run without it, so no stage waiting for the store stalls
    // behind the window, nor the window behind a stage.
    std::shared_ptr<triMesh> mesh;
    int width = 0, height = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = surfaces_.find(surfaceKey);
        if (it == surfaces_.end() || !it->second->mesh)
            return false;
        mesh = it->second->mesh;
        width = static_cast<int>(it->second->imageWidth);
        height = static_cast<int>(it->second->imageHeight);
    }
    const cv::Mat painted = brush.readTexture().clone();
    if (painted.cols != width || painted.rows != height || painted.type() != CV_8UC4)
        return false;

    auto colours = std::make_shared<cv::Mat>();
    if (mesh->photo().hasOwnTexCoords()) {
        // An atlas texture: the texels outside the layout (alpha 0 in the coverage mask) are
        // filled from the painted ones. The fill runs on a stand-in frame that carries only the
        // texture, so the surface's own photo changes once, and only when the fill succeeded.
        cv::Mat mask;
        brush.renderCoverageMask(mask);
        auto texture = std::make_shared<cv::Mat>(painted.clone());
        const int alpha[] = {0, 3};
        cv::mixChannels(&mask, 1, texture.get(), 1, alpha, 1);
        auto frame = std::make_shared<triMesh>();
        frame->addVertices({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}});
        frame->addFaces({{0, 1, 2}});
        frame->photo().setOwnTexCoords(true);
        frame->photo().setImage(texture);
        auto scan = qelta::types::scan::create(-1);
        const auto identity = qelta::types::identity4d();
        scan->addFrame(frame, identity.data());
        const int code = textureInpainter_ ? textureInpainter_(scan) : 1;
        colours = frame->photo().getImage();
        if (code != 0 || !colours || colours->type() != CV_8UC3 || colours->size() != painted.size()) {
            consoleLog().error(("texture inpainting failed with code " + std::to_string(code)).c_str());
            brush.restoreTexture(); // the view shows again what the surface still holds
            return false;
        }
    } else {
        cv::cvtColor(painted, *colours, cv::COLOR_BGRA2BGR);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = surfaces_.find(surfaceKey);
        // A surface replaced or removed meanwhile keeps what it has now.
        if (it == surfaces_.end() || it->second->mesh != mesh)
            return false;
        mesh->photo().setImage(colours);
        ++it->second->edits;
        it->second->updatePhoto();
    }
    brush.uploadTexture(*colours);
    return true;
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
    ++it->second->edits;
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
