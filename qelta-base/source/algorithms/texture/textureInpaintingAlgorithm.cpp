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
    if (!image->isContinuous())
        image = std::make_shared<cv::Mat>(image->clone());
    mesh = candidate;
    texture_ = image;
    texels_ = image->data;
    columns_ = image->cols;
    rows_ = image->rows;
    channels_ = image->channels();

    for (int r = 1; r < rows_ - 1; ++r)
        for (int c = 1; c < columns_ - 1; ++c) {
            if (filled(r, c))
                continue;
            int around = 0;
            forEachNeighbour(r, c, rows_, columns_, [&](int nr, int nc) { around += filled(nr, nc) ? 1 : 0; });
            if (around >= 3)
                texelQueue.emplace_back(r, c);
        }
    return resultSuccess;
}

int textureInpaintingAlgorithm::run(int part)
{
    if (part == 0)
        fillQueue();
    return resultSuccess;
}

void textureInpaintingAlgorithm::fillQueue()
{
    while (!texelQueue.empty()) {
        const auto [r, c] = texelQueue.front();
        texelQueue.pop_front();
        emptyNeighbours.clear();
        if (filled(r, c))
            continue;
        int sum[3] = {0, 0, 0};
        int count = 0;
        forEachNeighbour(r, c, rows_, columns_, [&](int nr, int nc) {
            if (filled(nr, nc)) {
                const std::uint8_t* t = texels_ + texelOffset(nr, nc);
                for (int k = 0; k < 3; ++k)
                    sum[k] += t[k];
                ++count;
            } else {
                emptyNeighbours.emplace_back(nr, nc);
            }
        });
        if (count < 3)
            continue;
        std::uint8_t* t = texels_ + texelOffset(r, c);
        for (int k = 0; k < 3; ++k)
            t[k] = static_cast<std::uint8_t>(sum[k] / count);
        t[3] = 255;
        texelQueue.insert(texelQueue.end(), emptyNeighbours.begin(), emptyNeighbours.end());
    }
}

int textureInpaintingAlgorithm::finish()
{
    auto colours = std::make_shared<cv::Mat>(rows_, columns_, CV_8UC3);
    const int fromTo[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(texture_.get(), 1, colours.get(), 1, fromTo, 3);
    mesh->photo().setImage(colours);
    return resultSuccess;
}

} // namespace qelta::algorithms
