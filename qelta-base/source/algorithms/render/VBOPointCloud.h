// A point cloud (or the vertices of a mesh drawn as points) on the GPU: positions, normals, an
// optional byte weight per point and a per-point selection buffer (zeros at start). Drawn with
// the point-cloud group's program, which also marks the points under the brush (see
// meshPrograms.h). Made, drawn and destroyed with the view's context current.
#pragma once

#include <cstdint>
#include <memory>

#include "algorithms/render/Drawable.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

class VBOPointCloud : public drawableWithSelection {
public:
    explicit VBOPointCloud(const std::shared_ptr<qelta::types::triMesh>& mesh);
    ~VBOPointCloud() override;

    void draw() override;

    std::uint32_t vertexArray() const { return vertexArray_; }
    bool usesWeights() const { return useWeights_; }

private:
    std::uint32_t vertexArray_ = 0;
    std::uint32_t weightsBuffer_ = 0;
    bool useWeights_ = false;
};

} // namespace qelta::algorithms
