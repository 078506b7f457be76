#include "algorithms/texture/textureAlgorithm.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "algorithms/ImageUndistortion.h"
#include "algorithms/parallelFor.h"
#include "algorithms/texture/createAtlas.h"
#include "algorithms/texture/textureProgress.h"
#include "algorithms/texture/textureBlender.h"
#include "platform/freeMemory.h"
#include "platform/hiddenGLContext.h"
#include "platform/largeBlocks.h"
#include "types/hooks.h"
#include "types/photoTabulation.h"
#include "types/refusal.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::triMesh;

namespace {

// The share of the visibility's part of the bar that the photos' visibility takes; the choice of
// each face's photos takes the rest.
constexpr int kVisibilityOfItsPart = 70;

void logMessage(qelta::types::iLog* log, const char* text)
{
    if (log)
        log->message(text);
}

// Runs f on the calling thread, the loops it reaches on `threads` threads. The arena is the call's
// own: f must stay on this thread (the hidden OpenGL context is current here, and the atlas's
// generator is this thread's), and a thread entering a shared arena whose places are taken hands
// its work to another thread.
template <class F>
void onThisThread(int threads, F&& f)
{
    if (oneapi::tbb::this_task_arena::max_concurrency() == threads) {
        f();
        return;
    }
    oneapi::tbb::task_arena own(threads);
    own.execute(std::forward<F>(f));
}

// The photo undistorted and sharpened for its upload: 1.5 x image - 0.5 x its 9 x 9 Gaussian blur
// (sigma 10), saturated. The decoded pixels go as soon as their undistorted copy is made, and the
// sharpening is done in place, so that no more than two copies of a photo are held at once.
std::shared_ptr<cv::Mat> preparedForUpload(std::shared_ptr<cv::Mat> image, const ImageUndistortion* undistortion)
{
    if (undistortion) {
        auto undistorted = std::make_shared<cv::Mat>();
        undistortion->undistort(*image, *undistorted);
        image = std::move(undistorted);
    }
    cv::Mat blurred;
    cv::GaussianBlur(*image, blurred, cv::Size(9, 9), 10.0, 0.0, cv::BORDER_REFLECT_101);
    cv::addWeighted(*image, 1.5, blurred, -0.5, 0.0, *image, image->depth());
    return image;
}

// Joins the atlas thread on every way out of the run, so a failing visibility pass never leaves
// it running against the mesh.
class threadJoiner {
public:
    explicit threadJoiner(std::thread& t) : thread_(t) {}
    ~threadJoiner()
    {
        if (thread_.joinable())
            thread_.join();
    }
    threadJoiner(const threadJoiner&) = delete;
    threadJoiner& operator=(const threadJoiner&) = delete;

private:
    std::thread& thread_;
};

} // namespace

textureAlgorithm::textureAlgorithm(const textureAtlasSettings& atlas, const textureBlendSettings& blend)
    : atlasSettings(atlas), blendSettings(blend)
{
}

textureAlgorithm::~textureAlgorithm()
{
    joinAtlas();
    try {
        releaseGPU();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "texturing: %s\n", e.what());
    }
}

const char* textureAlgorithm::name()
{
    return "texturize algorithm";
}

int textureAlgorithm::threadCount()
{
    return 0;
}

int textureAlgorithm::init(algorithmData* d)
{
    if (algorithmBase::init(d) != resultSuccess)
        return resultInvalidCall;
    colourless_.clear();
    // What the stages before freed goes back to the kernel before this stage's data comes.
    platform::releaseFreeHeapPages();
    // Before any input is looked at: a machine without the OpenGL this needs fails every run here.
    glContext = std::make_shared<HiddenGLContextProvider>();

    if (data->input.empty() || !data->input[0])
        return resultInvalidCall;
    const qelta::types::scan& surface = *data->input[0];
    const std::shared_ptr<triMesh>& source = surface.frameAt(0);
    if (!source)
        return resultInvalidCall;
    workingMesh = std::make_shared<triMesh>();
    *workingMesh = *source;
    // Faces marked deleted but not yet collected would shift the index buffer against the faces.
    auto& kernel = workingMesh->kernel();
    if (kernel.has_vertex_status() && kernel.has_edge_status() && kernel.has_face_status() &&
        kernel.has_halfedge_status())
        kernel.garbage_collection();
    workingMesh->updateFaceIndices();

    auto result = qelta::types::scan::create(-1);
    result->addFrame(workingMesh, surface.getTransform());
    data->output.push_back(result);

    // The atlas needs nothing but the mesh, so it is computed from here on, while the photos are
    // prepared and the visibility is estimated. The visibility pass adds normal properties to the
    // mesh; adding them while the atlas thread reads the mesh would move the property table under
    // it, so they exist before it starts.
    if (!kernel.has_face_normals())
        kernel.request_face_normals();
    if (!kernel.has_vertex_normals())
        kernel.request_vertex_normals();
    logMessage(log, "generating atlas...");
    joinAtlas(); // an earlier init's
    atlasResult = 0;
    stageProgress = std::make_shared<textureProgress>(progress);
    const int threads = loopThreads();
    atlasThread = std::thread([this, atlas = atlasSettings, threads, stage = stageProgress.get()] {
        try {
            const auto atlasDone = [stage](float done) { stage->atlas(done); };
            onThisThread(threads, [&] { atlasResult = createAtlas(workingMesh, atlas, log, atlasDone); });
            platform::releaseFreeHeapPages(); // the atlas's working data
        } catch (...) {
            atlasResult = 3; // out of memory, most likely: a failed atlas, not a dead program
        }
    });

    // The photos, each decoded on its own thread to see that it decodes and how large it is, and
    // let go at once: nothing reads their pixels before their upload for the blending, which
    // makes each again (undistorted and sharpened) when its turn comes. So a long scan's photos
    // are never all decoded at once. The tables, maps and records go in scan and frame order.
    struct photoOfFrame {
        const qelta::types::scan* scan;
        std::size_t scanIndex; // in the input
        int frame;
        int width = 0, height = 0; // 0: it does not decode
        std::shared_ptr<const ImageUndistortion> undistortion;
    };
    std::vector<photoOfFrame> photos;
    for (std::size_t s = 1; s < data->input.size(); ++s) {
        const auto& photoScan = data->input[s];
        if (!photoScan)
            continue;
        for (int f = 0; f < photoScan->frameCount(); ++f) {
            const std::shared_ptr<triMesh>& frame = photoScan->frameAt(f);
            if (frame && frame->photo().hasImage())
                photos.push_back({photoScan.get(), s, f, 0, 0, nullptr});
        }
    }
    // A photo that cannot be held or decoded gives its frame's faces no colour; the log says why,
    // in frame order after the parallel loop. The photos decoded at once are as many as the memory
    // free holds at the largest one's reckoning, whatever the threads, so which photo is refused
    // for the memory does not depend on which decodings happen to run together.
    std::vector<qelta::types::refusal> refusals(photos.size());
    std::uint64_t largest = 0;
    for (const photoOfFrame& p : photos)
        largest = std::max(largest, p.scan->frameAt(p.frame)->photo().colourDecodingBytes());
    const std::uint64_t free = platform::freeMemoryBytes();
    const int decoding = largest == 0 ? threads
                                      : static_cast<int>(std::clamp<std::uint64_t>(free / largest, 1,
                                                                                   static_cast<std::uint64_t>(threads)));
    parallelForWithExceptions(
        decoding, 0, static_cast<long long>(photos.size()),
        [&](int, long long i) {
            photoOfFrame& p = photos[static_cast<std::size_t>(i)];
            qelta::types::refusal& why = refusals[static_cast<std::size_t>(i)];
            try {
                const std::shared_ptr<cv::Mat> image = p.scan->frameAt(p.frame)->photo().getColourImage(&why);
                if (image && !image->empty()) {
                    p.width = image->cols;
                    p.height = image->rows;
                }
            } catch (const std::bad_alloc&) {
                why = qelta::types::refusal(qelta::types::refusalKind::textureNoMemoryToPrepare, {});
            } catch (const std::exception& e) {
                why = qelta::types::refusal(qelta::types::refusalKind::textureNotPrepared,
                                            {qelta::types::refusalValue::words(e.what())});
            }
        },
        1);
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (!refusals[i].empty())
            logColourlessFrame(photos[i].scanIndex, photos[i].frame, refusals[i]);
    // Each scan's table is built for the size of its own photos, and each photo size gets its own
    // undistortion map, so scans (or frames) with photos of different sizes all work.
    {
        const qelta::types::scan* scan = nullptr;
        std::map<std::pair<int, int>, std::shared_ptr<const ImageUndistortion>> undistortionOfSize;
        bool tabulationBuilt = false;
        for (photoOfFrame& p : photos) {
            if (p.scan != scan) {
                scan = p.scan;
                undistortionOfSize.clear();
                tabulationBuilt = false;
            }
            if (p.width == 0)
                continue;
            const std::pair<int, int> size(p.width, p.height);
            if (scan->getPhotoTabulation() && !tabulationBuilt) {
                scan->getPhotoTabulation()->build(qelta::types::imageSize{static_cast<std::uint64_t>(size.first),
                                                                          static_cast<std::uint64_t>(size.second)});
                tabulationBuilt = true;
            }
            if (scan->getDistortion()) {
                std::shared_ptr<const ImageUndistortion>& undistortion = undistortionOfSize[size];
                if (!undistortion)
                    undistortion =
                        std::make_shared<const ImageUndistortion>(*scan->getDistortion(), size.first, size.second);
                p.undistortion = undistortion;
            }
        }
    }
    // A photo that fails when it is made again for its upload (its bytes, or the memory free, are
    // not what they were) gives no colour, as one that fails here: the blender uploads nothing of
    // it, and the run says which and why.
    std::vector<textureBlenderFrame> records;
    std::size_t usable = 0;
    for (const photoOfFrame& p : photos)
        usable += p.width > 0 ? 1 : 0;
    remade = std::make_shared<std::vector<remadePhoto>>(usable);
    records.reserve(usable);
    for (photoOfFrame& p : photos) {
        if (p.width == 0)
            continue;
        const qelta::types::framePhoto& photo = p.scan->frameAt(p.frame)->photo();
        (*remade)[records.size()].scan = p.scanIndex;
        (*remade)[records.size()].frame = p.frame;
        auto remake = [&photo, list = remade, index = records.size(),
                       undistortion = p.undistortion]() -> std::shared_ptr<cv::Mat> {
            remadePhoto& slot = (*list)[index];
            try {
                std::shared_ptr<cv::Mat> image = photo.getColourImage(&slot.refusal);
                if (image && !image->empty())
                    return preparedForUpload(std::move(image), undistortion.get());
                if (slot.refusal.empty())
                    slot.refusal = qelta::types::refusal(qelta::types::refusalKind::textureNotMadeAgain, {});
            } catch (const std::bad_alloc&) {
                slot.refusal = qelta::types::refusal(qelta::types::refusalKind::textureNoMemoryToPrepare, {});
            } catch (const std::exception& e) {
                slot.refusal = qelta::types::refusal(qelta::types::refusalKind::textureNotPrepared, {qelta::types::refusalValue::words(e.what())});
            }
            return nullptr;
        };
        textureBlenderFrame record(std::move(remake), photo.projection().data(), p.scan->getFrameTransform(p.frame),
                                   p.scan->getPhotoTabulation());
        record.exposure = p.scan->getExposureFactor();
        records.push_back(std::move(record));
    }
    photos.clear();

    blender = std::make_shared<textureBlender>(std::move(records), workingMesh, blendSettings);
    blender->keepFaceFlags = false; // the blending reads only whether a photo may colour a face
    blender->progress = &stageProgress->visibility();
    blender->cancel = cancel;
    return resultSuccess;
}

int textureAlgorithm::run(int part)
{
    if (part != 0)
        return resultSuccess;
    int code = resultSuccess;
    onThisThread(loopThreads(), [&] { code = texture(); });
    return code;
}

int textureAlgorithm::texture()
{
    {
        threadJoiner joiner(atlasThread);
        logMessage(log, "estimating visibility...");
        // The visibility's part of the bar covers the choice of each face's photos too, which on a
        // long scan takes seconds of its own after the last photo's visibility.
        qelta::types::progressRange seeing(&stageProgress->visibility(), 0, kVisibilityOfItsPart);
        qelta::types::progressRange choosing(&stageProgress->visibility(), kVisibilityOfItsPart, 100);
        blender->progress = &seeing;
        blender->estimateVisibility();
        if (log) {
            char line[160];
            std::snprintf(line, sizeof line, "visibility estimated in %.2f s, %.2f s of it drawing and reading back",
                          blender->visibilityTime.seconds, blender->visibilityTime.drawing);
            log->verbose(line);
        }
        // Each face's photos are chosen while the atlas still runs: then the visibility results
        // but the vertex weights go. The rest of the blending's plan (the photos uploaded, the
        // frame buffer) waits for the atlas, which it would add its memory to.
        if (!(cancel && cancel->isCancelled())) {
            blender->progress = &choosing;
            blender->planPhotos();
            blender->releaseVisibility();
        }
        platform::releaseFreeHeapPages(); // the depth passes' working data and the flags
        blender->progress = &stageProgress->visibility(); // the ranges above end here
    }
    if (atlasResult != 0)
        throw std::runtime_error("createAtlas() failed");
    if (!workingMesh->photo().hasOwnTexCoords())
        return 3;
    if (cancel && cancel->isCancelled())
        return resultCancelled;
    blender->progress = &stageProgress->blending();
    logMessage(log, "blending...");
    const auto start = std::chrono::steady_clock::now();
    blender->prepareBlending();
    if (log) {
        char line[160];
        std::snprintf(line, sizeof line, "blending prepared in %.2f s",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        log->verbose(line);
    }
    blender->blend();
    for (std::size_t i = 0; i < remade->size(); ++i) {
        const remadePhoto& photo = (*remade)[i];
        const qelta::types::refusal& upload = blender->frames[i].uploadRefusal;
        if (!photo.refusal.empty())
            logColourlessFrame(photo.scan, photo.frame, photo.refusal);
        else if (!upload.empty())
            logColourlessFrame(photo.scan, photo.frame, upload);
    }
    // in input order: a photo that failed at its upload comes after those refused at the start
    std::stable_sort(colourless_.begin(), colourless_.end(), [](const colourlessFrame& a, const colourlessFrame& b) {
        return a.scan != b.scan ? a.scan < b.scan : a.frame < b.frame;
    });
    return resultSuccess;
}

void textureAlgorithm::logColourlessFrame(std::size_t scan, int frame, const qelta::types::refusal& why)
{
    colourless_.push_back({scan, frame, why});
    const qelta::types::refusal colourless(qelta::types::refusalKind::textureFrameGivesNoColour,
                                           {qelta::types::refusalValue::number(frame + 1),
                                            qelta::types::refusalValue::because(why)});
    logMessage(data->log, colourless.text().c_str());
}

void textureAlgorithm::joinAtlas()
{
    if (atlasThread.joinable())
        atlasThread.join();
}

void textureAlgorithm::releaseGPU()
{
    // The blender deletes its GL objects, so it goes while the context is still current.
    blender.reset();
    glContext.reset();
}

int textureAlgorithm::finish()
{
    joinAtlas();
    releaseGPU();
    return resultSuccess;
}

int textureAlgorithm::cleanup()
{
    joinAtlas();
    releaseGPU();
    return resultSuccess;
}

} // namespace qelta::algorithms
