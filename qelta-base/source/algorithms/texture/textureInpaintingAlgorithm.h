// The texture inpainting algorithm: fills the empty texels of a mesh texture from their filled
// neighbours after the texture brush has edited it, growing the texture outward texel by texel.
// Follows the algorithmBase contract; works on the mesh in place and makes no output scan.
//
// Input: exactly one scan with exactly one frame, a non-empty mesh whose photo record has its own
// texture coordinates and an 8-bit 4-channel image (alpha non-zero on texels covered by the
// texture layout, 0 on empty ones). Anything else makes init return 1 and leaves the texture as it
// was. An empty texel is filled with the truncated mean colour of its filled neighbours once at
// least 3 of its 8 neighbours are filled, in first-in-first-out order from the interior texels
// that qualify at the start. Finish replaces the texture by its colour channels (8-bit BGR).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "algorithms/algorithmBase.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

class textureInpaintingAlgorithm : public algorithmBase {
public:
    const char* name() override;
    int threadCount() override;
    int init(algorithmData* data) override;
    // Runner part 0 fills; the other parts return at once.
    int run(int part) override;
    int finish() override;

private:
    void fillQueue();
    bool filled(int row, int column) const { return texels_[texelOffset(row, column) + 3] != 0; }
    std::size_t texelOffset(int row, int column) const
    {
        return (static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(column)) *
               static_cast<std::size_t>(channels_);
    }

    std::shared_ptr<qelta::types::triMesh> mesh;
    std::deque<std::pair<int, int>> texelQueue;
    std::vector<std::pair<int, int>> emptyNeighbours;
    std::shared_ptr<cv::Mat> texture_; // the photo's image while the fill runs
    std::uint8_t* texels_ = nullptr;
    int columns_ = 0;
    int rows_ = 0;
    int channels_ = 0;
};

} // namespace qelta::algorithms
