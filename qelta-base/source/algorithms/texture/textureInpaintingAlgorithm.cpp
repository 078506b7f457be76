/*
 * Grows colour into the empty texels of a mesh texture, using alpha as the only record of what is
 * filled. The init step checks the input, keeps the image and raw pointer that the later steps
 * share, and queues the seeds. Part 0 of run then drains that queue, and finish hands the mesh a
 * copy without alpha, so the three must run in this order.
 */
#include "algorithms/texture/textureInpaintingAlgorithm.h"

#include <opencv2/core.hpp>

#include "algorithms/texture/texelNeighbours.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

const char* textureInpaintingAlgorithm::name()
{
    return "texture inpainting algorithm";
}

int textureInpaintingAlgorithm::threadCount()
{
    return 0;
}

int textureInpaintingAlgorithm::init(algorithmData* d)
{
    if (algorithmBase::init(d) != resultSuccess)
        return resultInvalidCall;
    if (data->input.size() != 1 || !data->input[0] || data->input[0]->frameCount() != 1)
        return resultInvalidCall;
    std::shared_ptr<qelta::types::triMesh> candidate = data->input[0]->frameAt(0);
    if (!candidate || candidate->kernel().n_vertices() == 0 || candidate->kernel().n_faces() == 0 ||
        !candidate->photo().hasOwnTexCoords())
        return resultInvalidCall;
    // Four bytes a texel, rows without gaps.
    std::shared_ptr<cv::Mat> image = candidate->photo().getImage();
    if (!image || image->empty() || image->type() != CV_8UC4)
        return resultInvalidCall;
    // texelOffset steps by columns alone, so row padding would shift every row after the first.
    if (!image->isContinuous())
        image = std::make_shared<cv::Mat>(image->clone());
    mesh = candidate;
    texture_ = image;
    texels_ = image->data;
    columns_ = image->cols;
    rows_ = image->rows;
    channels_ = image->channels();

    queueGrowthSeeds(rows_, columns_, [this](int r, int c) { return filled(r, c); }, texelQueue);
    return resultSuccess;
}

int textureInpaintingAlgorithm::run(int part)
{
    // The queue and texels are shared without a lock, so a single part does all the work.
    if (part == 0)
        fillQueue();
    return resultSuccess;
}

void textureInpaintingAlgorithm::fillQueue()
{
    auto isFilled = [this](int r, int c) { return filled(r, c); };
    // Null marks a texel with no colour to lend.
    auto colourOf = [this](int r, int c) -> const std::uint8_t* {
        return filled(r, c) ? texels_ + texelOffset(r, c) : nullptr;
    };
    auto fill = [this](int r, int c, const std::uint8_t mean[3]) {
        std::uint8_t* t = texels_ + texelOffset(r, c);
        for (int k = 0; k < 3; ++k)
            t[k] = mean[k];
        // Makes filled() true here, so this texel can lend its colour in turn.
        t[3] = 255;
    };
    growTexels(rows_, columns_, texelQueue, emptyNeighbours, isFilled, colourOf, fill);
}

int textureInpaintingAlgorithm::finish()
{
    auto colours = std::make_shared<cv::Mat>(rows_, columns_, CV_8UC3);
    // Source and target channel pairs; channel 3, the alpha, is in none and is dropped.
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(texture_.get(), 1, colours.get(), 1, fromTo, 3);
    mesh->photo().setImage(colours);
    return resultSuccess;
}

} // namespace qelta::algorithms
