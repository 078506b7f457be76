// Small geometric routines shared by the chart code: a walker around the fan of faces at one
// vertex over a face adjacency array, the per-face transform of a metric tensor, and 2-D line
// and segment intersection. All arithmetic is single precision; nothing allocates or throws.
#pragma once

#include <cstdint>

namespace Charting {

struct Point2 {
    float x = 0, y = 0;
};

// Walks the corners around one vertex. adjacency: three uint32 per face, entry (f, k) the face
// across edge k (corner k to corner k + 1), 0xFFFFFFFF for none.
class VertexFanWalker {
public:
    explicit VertexFanWalker(const std::uint32_t* adjacency) : m_adjacency(adjacency) {}

    // The face across the edge the walker crosses next.
    std::uint32_t Across() const;
    bool HasNext() const;
    // Moves to the next face; false when the step would only go back where it came from.
    bool Advance();
    // Rewinds to one end of the fan (or once around a closed fan) and turns around; false when
    // that needs more than stepLimit advances. Then visit the current corner and repeat
    // Advance while HasNext holds.
    bool StartAt(std::uint32_t face, std::uint32_t corner, std::uint32_t stepLimit);

    std::uint32_t Face() const { return m_face; }
    std::uint32_t Corner() const { return m_corner; }

private:
    const std::uint32_t* m_adjacency;
    std::uint32_t m_face = 0, m_corner = 0;
    std::uint32_t m_previousFace = 0, m_previousCorner = 0;
    std::uint32_t m_startFace = 0, m_startCorner = 0;
    bool m_reverse = false;
};

// Stretch of a face with metric tensor (m11, m12, m22) and area, and the 2 x 2 map (row-major)
// that evens the tensor out with the eigenvalue ratio limited by ratioLimit. Without a tensor
// the area is returned; a degenerate tensor gives 0. The transform is the identity unless a
// regular tensor sets it.
float ComputeFaceMetricTransform(const float* tensor, float area, float ratioLimit,
                                 float* transform);

// Hook on per-face stretch; returns the stretch unchanged.
float AdjustFaceStretch(const float* tensor, float stretch);

// Start of the overlap of the intervals [a, b] and [c, d] (either order); false when disjoint.
bool IntervalOverlapStart(float a, float b, float c, float d, float& start);

// Intersection X of the lines p0-p1 and q0-q1 with its parameters t1, t2 along each segment;
// both stay -2 when the lines are parallel and apart, or a segment is a point.
void IntersectLines2D(const Point2& p0, const Point2& p1, const Point2& q0, const Point2& q1,
                      Point2& x, float& t1, float& t2);

// True when both parameters lie in (-1e-12, 1): a shared start counts, a touch at an end does
// not. The point is written when requested.
bool SegmentsIntersect2D(const Point2& p0, const Point2& p1, const Point2& q0, const Point2& q1,
                         Point2* point = nullptr);

} // namespace Charting
