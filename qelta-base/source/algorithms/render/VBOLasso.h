// The polygonal lasso of the 3D view, drawn in normalised device coordinates over the scene. Its
// last point is the moving end that follows the mouse; the polygon is every point but that one.
// Each added point (from the fourth on: three corners and the moving end) runs a marking pass on
// the GPU that sets (or, inverting, clears) the selection flag of every vertex of the target
// drawables whose projected position lies inside the polygon (even-odd rule, no division by w).
// Throws the ShaderProgram texts when its programs cannot be built.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "algorithms/render/GLObject.h"
#include "algorithms/render/ShaderProgram.h"

namespace qelta::algorithms {

class VBOLasso {
public:
    using Matrix = std::array<float, 16>;  // column by column
    using Point = std::array<float, 3>;

    VBOLasso();
    ~VBOLasso();
    VBOLasso(const VBOLasso&) = delete;
    VBOLasso& operator=(const VBOLasso&) = delete;

    // One entry per shown drawable: its positions and selection buffers, vertex count and
    // model-view-projection matrix.
    void setTargets(const std::vector<std::uint32_t>& positions, const std::vector<std::uint32_t>& selections,
                    const std::vector<std::uint32_t>& counts, const std::vector<Matrix>& matrices);
    void clear();
    void addPoint(float x, float y);
    void moveLastPoint(float x, float y);
    // Whether target i's model point lies inside the polygon (false with fewer than 4 points).
    bool contains(std::size_t target, const Point& point) const;
    static bool pointInPolygon(float x, float y, const std::vector<Point>& points);
    void draw();

    bool invert = false;
    const std::vector<Point>& points() const { return points_; }
    std::size_t targetCount() const { return targetMatrices_.size(); }

private:
    void mark();

    ShaderProgram outlineProgram_;
    ShaderProgram markProgram_;
    GLObject pointsBuffer_;
    GLObject vertexArray_;
    std::vector<std::uint32_t> targetPositions_;
    std::vector<std::uint32_t> targetSelections_;
    std::vector<std::uint32_t> targetCounts_;
    std::vector<Matrix> targetMatrices_;
    std::vector<Point> points_;
};

} // namespace qelta::algorithms
