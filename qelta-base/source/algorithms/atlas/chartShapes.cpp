// Chart shape handlers tried before the general partition: a planar chart is projected onto its
// plane, a chart that unfolds into the plane triangle by triangle is laid out that way, charts
// without an embedding dimension collapse to a point, and two recognisable shapes (a bowl and a
// tube closed at one end) are split in two.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <deque>
#include <numeric>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/isomapSolver.h"

namespace Charting {

namespace {

// Both ends of the range count as near zero, and NaN fails both comparisons, so a NaN value is
// reported as not near zero.
bool nearZero(float v, float tolerance)
{
    return v >= -tolerance && v <= tolerance;
}

// The planar frame of one triangle from the corner whose two edges are closest to perpendicular
// (by plain dot product, or by cosine); a point maps to its coordinates in that frame, and the
// triangle comes out counter-clockwise in face order.
struct TriangleFrame {
    Float3 origin, x, y;

    // Tries each corner k with its two outgoing edges and keeps the smallest absolute dot product;
    // the strict comparison keeps the first corner on a tie. With byCosine the edges are
    // normalised first, so only the angle decides; without it, edge lengths weigh in too.
    TriangleFrame(const Float3 p[3], bool byCosine)
    {
        int corner = 0;
        float best = FLT_MAX;
        for (int k = 0; k < 3; ++k) {
            Float3 a = p[(k + 1) % 3] - p[k], b = p[(k + 2) % 3] - p[k];
            if (byCosine) {
                a = Normalize(a);
                b = Normalize(b);
            }
            const float score = std::fabs(Dot(a, b));
            if (score < best) {
                best = score;
                corner = k;
            }
        }
        origin = p[corner];
        const Float3 along = p[(corner + 1) % 3] - origin;
        x = Normalize(along);
        // The double cross product leaves the part of the second edge perpendicular to the first,
        // so the third corner gets a positive y. With edges (2,0,0) and (1,3,0) the inner product
        // is (0,0,6), the outer (0,12,0), y becomes (0,1,0), and the third corner maps to (1,3).
        y = Normalize(Cross(Cross(along, p[(corner + 2) % 3] - origin), along));
    }

    Float2 map(const Float3& q) const
    {
        // Only the components along x and y are kept, so a point off the plane is projected onto
        // it at right angles.
        const Float3 d = q - origin;
        return {Dot(x, d), Dot(y, d)};
    }
};

// Twice the signed area of the triangle spanned by a and b: positive when b lies counter-clockwise
// of a, which is how the unfolding compares orientations.
float cross2(Float2 a, Float2 b)
{
    return a.x * b.y - a.y * b.x;
}

} // namespace

const Float3& CChartMesh::VertexPosition(std::uint32_t vertex) const
{
    // Chart vertices carry no position of their own; idInRoot leads from the chart's local index
    // to the shared input mesh.
    return inputMesh->normalizedPositions[vertices[vertex].idInRoot];
}

float CChartMesh::BaseFaceArea(std::uint32_t face) const
{
    return inputMesh->faceAreas[faces[face].idInRoot];
}

bool CChartMesh::AcceptsHighStretch() const
{
    float criterion95 = 0;
    CriterionFromStretch(0.95f, &criterion95, false);
    return !(criterion95 > inputMesh->stretchCriterion);
}

// S_OK with done false means the chart was not handled and another method may try; only a failing
// HRESULT is an error. The uv values may already have been overwritten in that case, so they count
// only when done is true.
HRESULT CChartMesh::ProjectPlanarChart(bool* done)
{
    *done = false;
    // The first face with area above 1e-6 supplies both the normal to compare with and the frame,
    // because a sliver has no dependable direction.
    std::uint32_t reference = kNoIndex;
    for (std::uint32_t f = 0; f < FaceCount() && reference == kNoIndex; ++f)
        if (BaseFaceArea(f) > 1e-6f)
            reference = f;
    if (reference == kNoIndex) {
        // No face with area: the chart is a point.
        for (ChartVertex& v : vertices)
            v.uv = {0, 0};
        *done = true;
        stretchSum = 0;
        maxStretch = 1.0f;
        isParameterized = true;
        return S_OK;
    }
    const Float3& normal = inputMesh->faceNormals[faces[reference].idInRoot];
    // Faces before the reference all have area at most 1e-6, so their normals need no comparison.
    for (std::uint32_t f = reference + 1; f < FaceCount(); ++f) {
        const Float3& n = inputMesh->faceNormals[faces[f].idInRoot];
        // The test is on the squared difference, so 1e-6 allows unit normals to differ by about
        // 0.001 in length. Opposite normals give 4 and fail, so a chart folded back onto itself is
        // not taken as planar.
        const Float3 d = n - normal;
        if (nearZero(Dot(d, d), 1e-6f))
            continue;
        // A face whose normal has no length has no direction to disagree with, so it does not stop
        // the chart from being planar.
        if (!nearZero(Length(n), 1e-6f))
            return S_OK; // a face of its own direction: not planar
    }
    Float3 p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = VertexPosition(faces[reference].vertexIds[k]);
    // One frame serves every vertex, which keeps distances within the plane unchanged; that is why
    // the isometric stretch is stored below instead of a measured one.
    const TriangleFrame frame(p, false);
    for (std::uint32_t v = 0; v < VertexCount(); ++v)
        vertices[v].uv = frame.map(VertexPosition(v));
    bool accepted = false;
    const HRESULT hr = UntangleChart(&accepted);
    if (FAILED(hr))
        return hr;
    *done = accepted;
    isParameterized = accepted;
    stretchSum = isometricStretch;
    return S_OK;
}

// Lays the triangles out one by one from a start face, across shared edges, then lets the crossing
// test and UntangleChart decide. Coordinates are written as it goes, so a return with done false
// can leave a partial layout in uv.
HRESULT CChartMesh::UnfoldChart(std::uint32_t keptCount, std::uint32_t dimension, bool* done)
{
    *done = false;
    if ((fromMerge && keptCount > 2) || dimension > 2)
        return S_OK;
    std::uint32_t start = kNoIndex;
    for (std::uint32_t f = 0; f < FaceCount() && start == kNoIndex; ++f)
        if (BaseFaceArea(f) > 1e-6f)
            start = f;
    if (start == kNoIndex)
        return S_OK;

    // placed is indexed by chart vertex and queued by chart face; a vertex keeps the first
    // position it gets.
    std::vector<std::uint8_t> placed, queued;
    std::deque<std::uint32_t> queue;
    HRESULT hr = GuardAllocation([&] {
        placed.assign(VertexCount(), 0);
        queued.assign(FaceCount(), 0);
        queue.push_back(start);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    {
        const ChartFace& f = faces[start];
        Float3 p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = VertexPosition(f.vertexIds[k]);
        const TriangleFrame frame(p, true);
        for (int k = 0; k < 3; ++k) {
            vertices[f.vertexIds[k]].uv = frame.map(p[k]);
            placed[f.vertexIds[k]] = 1;
        }
    }
    const ChartFace& sf = faces[start];
    // The winding of the start triangle in uv, taken in face order; each later vertex is put on
    // the side that gives its face the same winding.
    const bool reference = cross2(vertices[sf.vertexIds[1]].uv - vertices[sf.vertexIds[0]].uv,
                                  vertices[sf.vertexIds[2]].uv - vertices[sf.vertexIds[0]].uv) >= 0;
    queued[start] = 1;

    // Breadth first; each face places at most one vertex, keeping its edge lengths and angles.
    while (!queue.empty()) {
        const std::uint32_t fi = queue.front();
        queue.pop_front();
        const ChartFace& f = faces[fi];
        int m = -1;
        // A queued face was reached over an edge of a face already processed, so at least two of
        // its corners are placed and one search for a missing corner is enough. If none is
        // missing, the face keeps the shape its neighbours gave it.
        for (int k = 0; k < 3 && m < 0; ++k)
            if (!placed[f.vertexIds[k]])
                m = k;
        if (m >= 0) {
            const std::uint32_t vm = f.vertexIds[m], vn = f.vertexIds[(m + 1) % 3],
                                vr = f.vertexIds[(m + 2) % 3];
            const Float3 toR = VertexPosition(vr) - VertexPosition(vn);
            const Float3 toM = VertexPosition(vm) - VertexPosition(vn);
            const float a = Length(toR), b = Length(toM);
            if (nearZero(a, 1e-6f))
                return S_OK; // two placed corners at one point: the unfolding gives up
            if (nearZero(b, 1e-6f)) {
                vertices[vm].uv = vertices[vn].uv;
            } else {
                // Rounding can push the cosine slightly past 1 or -1, which would make the
                // radicand negative, hence the clamp.
                const float c = std::max(-1.0f, std::min(1.0f, Dot(toM, toR) / (a * b)));
                const float radicand = 1 - c * c;
                float s = radicand < 0 ? 0.0f : std::sqrt(radicand);
                // Only the direction from n to r is taken from uv; the distance to m comes from
                // the 3D length b.
                Float2 d = vertices[vr].uv - vertices[vn].uv;
                const float dl = std::sqrt(Dot(d, d));
                if (dl > 0)
                    d = d * (1 / dl);
                // Turns d by the angle at n. With n at (0,0), r at (2,0), b = 1 and c = 0.5, s is
                // about 0.866 and m lands at (0.5, 0.866). That winds m, n, r counter-clockwise;
                // if the reference winding is the other one, s changes sign and m goes to (0.5,
                // -0.866).
                Float2 rotated{d.x * c - d.y * s, d.x * s + d.y * c};
                // corners in face order: m at the rotated direction, n at the origin, r at d
                const bool orientation = cross2(Float2{0, 0} - rotated, d - rotated) >= 0;
                if (orientation != reference) {
                    s = -s;
                    rotated = {d.x * c - d.y * s, d.x * s + d.y * c};
                }
                const Float2 uv = vertices[vn].uv + rotated * b;
                if (!std::isfinite(uv.x) || !std::isfinite(uv.y))
                    return E_FAIL;
                vertices[vm].uv = uv;
            }
            placed[vm] = 1;
        }
        for (std::uint32_t e : f.edgeIds) {
            const std::uint32_t across = FaceAcross(fi, e);
            if (across != kNoIndex && !queued[across]) {
                // Marked when pushed, not when popped, so a face reachable from several neighbours
                // enters the queue once.
                queued[across] = 1;
                hr = GuardAllocation([&] {
                    queue.push_back(across);
                    return S_OK;
                });
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    // Matching edge lengths locally does not stop distant parts from landing on each other, so an
    // overlapping layout is given up here with done still false.
    if (HasUvEdgeCrossing())
        return S_OK;
    bool accepted = false;
    hr = UntangleChart(&accepted);
    if (FAILED(hr))
        return hr;
    *done = accepted;
    isParameterized = accepted;
    stretchSum = isometricStretch;
    return S_OK;
}

bool CChartMesh::EdgesCrossInUv(std::uint32_t i, std::uint32_t j) const
{
    const ChartEdge& a = edges[i];
    const ChartEdge& b = edges[j];
    // Edges with a common vertex always meet there, which is not an overlap of the layout.
    if (a.vertexIds[0] == b.vertexIds[0] || a.vertexIds[0] == b.vertexIds[1] ||
        a.vertexIds[1] == b.vertexIds[0] || a.vertexIds[1] == b.vertexIds[1])
        return false;
    const Float2 a0 = vertices[a.vertexIds[0]].uv, a1 = vertices[a.vertexIds[1]].uv;
    const Float2 b0 = vertices[b.vertexIds[0]].uv, b1 = vertices[b.vertexIds[1]].uv;
    if (!SegmentsIntersect2D(a0, a1, b0, b1, nullptr))
        return false;
    // An intersection is ignored when either edge borders a face of almost no area.
    for (const ChartEdge* e : {&a, &b})
        for (std::uint32_t f : e->faceIds)
            if (f != kNoIndex && IsNearZero(BaseFaceArea(f)))
                return false;
    // End points that coincide within 1e-6 count as touching, for example two vertices unfolded to
    // the same place, not as crossing.
    for (Float2 p : {a0, a1})
        for (Float2 q : {b0, b1}) {
            const Float2 d = p - q;
            if (nearZero(std::sqrt(Dot(d, d)), 1e-6f))
                return false;
        }
    return true;
}

bool CChartMesh::HasUvEdgeCrossing() const
{
    const std::uint32_t n = EdgeCount();
    if (n < 2)
        return false;
    // Sweep over u: only edges whose u ranges overlap can cross. The answer is the same as over
    // every pair in edge order, without the quadratic cost on large charts.
    std::vector<std::uint32_t> order;
    std::vector<float> lo, hi;
    try {
        order.resize(n);
        lo.resize(n);
        hi.resize(n);
    } catch (...) {
        // Without room for the sweep, the plain pairwise test needs none.
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j)
                if (EdgesCrossInUv(i, j))
                    return true;
        return false;
    }
    for (std::uint32_t e = 0; e < n; ++e) {
        const float u0 = vertices[edges[e].vertexIds[0]].uv.x, u1 = vertices[edges[e].vertexIds[1]].uv.x;
        lo[e] = std::fmin(u0, u1);
        hi[e] = std::fmax(u0, u1);
        // NaN coordinates get the widest range, so the sweep never skips a pair the test would take
        if (std::isnan(u0) || std::isnan(u1)) {
            // Finite limits also keep the sort below valid, since NaN would break the strict
            // ordering its comparator must provide.
            lo[e] = -FLT_MAX;
            hi[e] = FLT_MAX;
        }
    }
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return lo[a] < lo[b]; });
    // With edges sorted by lower end, the first one starting beyond the current upper end stops
    // the inner loop, as all later ones start no earlier. For ranges [0,2], [1,3] and [5,6], the
    // first edge is tested against the second and stops at the third. The 1e-6 slack keeps ranges
    // that just touch.
    for (std::uint32_t i = 0; i < n; ++i)
        for (std::uint32_t j = i + 1; j < n && lo[order[j]] <= hi[order[i]] + 1e-6f; ++j)
            if (EdgesCrossInUv(std::min(order[i], order[j]), std::max(order[i], order[j])))
                return true;
    return false;
}

// Settles charts that leave nothing to embed: dimension 0, or at most one face. Otherwise done is
// false and nothing has been changed.
HRESULT CChartMesh::HandleDegenerateEmbedding(std::uint32_t dimension, bool* done)
{
    *done = true;
    if (dimension == 0) {
        for (ChartVertex& v : vertices)
            v.uv = {0, 0};
        DeleteChildren();
        paramArea = 0;
        stretchSum = 1.0f;
        return S_OK;
    }
    // A single triangle is parameterised directly; a chart with no faces only loses its children.
    if (FaceCount() <= 1) {
        if (FaceCount() == 1)
            ParameterizeSingleFace(IsSignalMode(), 0);
        DeleteChildren();
        return S_OK;
    }
    *done = false;
    return S_OK;
}

// Runs ComputeDistancesFrom and then reads geodesicDistance on the boundary vertices. Without any
// boundary vertex, mean and largest are 0 and smallest stays FLT_MAX.
HRESULT CChartMesh::BoundaryDistanceStatistics(std::uint32_t vertex, float* mean, float* smallest,
                                               float* largest)
{
    *mean = 0;
    *smallest = FLT_MAX;
    *largest = 0;
    const HRESULT hr = ComputeDistancesFrom(vertex, nullptr);
    if (FAILED(hr))
        return hr;
    double sum = 0;
    std::uint32_t count = 0;
    for (const ChartVertex& v : vertices)
        if (v.isBoundary) {
            *smallest = std::min(*smallest, v.geodesicDistance);
            *largest = std::max(*largest, v.geodesicDistance);
            sum += v.geodesicDistance;
            ++count;
        }
    *mean = count > 0 ? float(sum / count) : 0.0f;
    return S_OK;
}

// Reads uv.x as the position along the long axis, so uv must hold those coordinates before the
// call. If the boundary vertex with the largest absolute x is at 4, the interior vertex with the
// lowest x is the tip. No boundary or no interior vertex leaves the tip at kNoIndex, still with
// S_OK.
HRESULT CChartMesh::FindTipVertex(std::uint32_t* tip) const
{
    *tip = kNoIndex;
    std::uint32_t outer = kNoIndex;
    for (std::uint32_t v = 0; v < VertexCount(); ++v)
        if (vertices[v].isBoundary &&
            (outer == kNoIndex || std::fabs(vertices[v].uv.x) > std::fabs(vertices[outer].uv.x)))
            outer = v;
    if (outer == kNoIndex)
        return S_OK;
    // The tip lies at the other end of the long axis from the open boundary.
    const bool smallest = vertices[outer].uv.x > 0;
    for (std::uint32_t v = 0; v < VertexCount(); ++v) {
        if (vertices[v].isBoundary)
            continue;
        if (*tip == kNoIndex || (smallest ? vertices[v].uv.x < vertices[*tip].uv.x
                                          : vertices[v].uv.x > vertices[*tip].uv.x))
            *tip = v;
    }
    return S_OK;
}

// Ratios of eigenvalues propose a shape, and for a chart with one boundary the distances from the
// tip must confirm it. With any other boundary count a bowl rests on the ratios alone, and no tip
// is set.
HRESULT CChartMesh::ClassifySpecialShape(std::uint32_t boundaryCount, std::uint32_t keptCount,
                                         bool* bowl, bool* tube, std::uint32_t* tip)
{
    *bowl = *tube = false;
    *tip = kNoIndex;
    const std::vector<float>& lambda = isomapSolver->eigenvalues;
    // These values are divisors below, so they must exist and differ from zero.
    if (lambda.size() < 3 || nearZero(lambda[1], 1e-6f) || nearZero(lambda[2], 1e-6f))
        return S_OK;
    // Eigenvalues 40, 30, 10, 2 pass as a bowl: 40/10 = 4 is below 20, 40/2 = 20 above 18, 30/10 =
    // 3 below 5, and 10/2 = 5 above 2.
    if (keptCount > 3 && lambda.size() > 3 && !nearZero(lambda[3], 1e-6f) && lambda[0] / lambda[2] < 20 &&
        lambda[0] / lambda[3] > 18 && lambda[1] / lambda[2] < 5)
        *bowl = lambda[2] / lambda[3] > 2;
    if (boundaryCount != 1)
        return S_OK;
    *tube = lambda[0] / lambda[1] > 10;
    std::uint32_t candidate = kNoIndex;
    HRESULT hr = FindTipVertex(&candidate);
    if (FAILED(hr) || candidate == kNoIndex) {
        *bowl = *tube = false;
        return hr;
    }
    // With a mean distance of 10, every boundary vertex must be more than 5 and less than 20 from
    // the tip, or both shapes are dropped.
    float mean = 0, smallest = 0, largest = 0;
    hr = BoundaryDistanceStatistics(candidate, &mean, &smallest, &largest);
    if (FAILED(hr))
        return hr;
    // The open boundary lies at about one distance from the tip all round.
    if (smallest > 0.5f * mean && largest < 2 * mean) {
        *tip = candidate;
        // Both ratio tests can hold at once, as with 19, 1.5, 1, 0.4, and the bowl then wins.
        if (*bowl)
            *tube = false;
    } else {
        *bowl = *tube = false;
    }
    return S_OK;
}

// The embedding holds one row of rowLength values per vertex, so coordinate must be below
// rowLength; vertex 4, coordinate 2 in rows of 3 is element 14. A face goes by the sign of the sum
// over its corners, with zero counted as positive and labelled 1.
HRESULT CChartMesh::ClassifyFacesByEmbeddingSign(const std::vector<float>& embedding,
                                                 std::uint32_t rowLength, std::uint32_t coordinate,
                                                 std::vector<std::uint32_t>& labels,
                                                 std::uint32_t* positive, std::uint32_t* negative) const
{
    *positive = *negative = 0;
    return GuardAllocation([&] {
        labels.resize(FaceCount());
        for (std::uint32_t f = 0; f < FaceCount(); ++f) {
            float sum = 0;
            for (std::uint32_t v : faces[f].vertexIds)
                sum += embedding[std::size_t(v) * rowLength + coordinate];
            labels[f] = sum >= 0 ? 1 : 0;
            ++*(sum >= 0 ? positive : negative);
        }
        return S_OK;
    });
}

// Builds the two children, then moves their common boundary and builds again. If the boundary step
// reports nothing usable, the first pair of children stands and split keeps its value from that
// build.
HRESULT CChartMesh::BuildAndRefine(const DistanceRows& distances, std::vector<std::uint32_t>& labels,
                                   bool* split)
{
    *split = false;
    bool built = false;
    HRESULT hr = BuildSubChartsFromLabels(labels, 2, &built);
    if (FAILED(hr) || !built)
        return hr;
    *split = !children.empty();
    bool usable = false;
    hr = OptimizeBoundaryByDistance(distances, labels, 2, &usable);
    if (FAILED(hr) || !usable)
        return hr;
    hr = BuildSubChartsFromLabels(labels, 2, &built);
    *split = SUCCEEDED(hr) && built && !children.empty();
    return hr;
}

HRESULT CChartMesh::SplitByEmbeddingSign(const DistanceRows& distances,
                                         const std::vector<float>& embedding, std::uint32_t dimension,
                                         bool* split)
{
    *split = false;
    std::vector<std::uint32_t> labels;
    std::uint32_t ones = 0, zeros = 0;
    HRESULT hr = S_OK;
    // The third coordinate exists only above dimension 2; otherwise both counts stay 0 and the
    // test below moves on to the second axis.
    if (dimension > 2) {
        hr = ClassifyFacesByEmbeddingSign(embedding, dimension, 2, labels, &ones, &zeros);
        if (FAILED(hr))
            return hr;
    }
    // Neither side may hold three times the faces of the other; otherwise the second axis.
    if (ones == 0 || zeros == 0 || ones / zeros > 2 || zeros / ones > 2) {
        // Integer division sets the limit: 8 faces against 3 gives 2 and is accepted, 9 against 3
        // gives 3 and is not. The zero checks come first so that neither division has a zero
        // divisor.
        if (dimension < 2)
            return S_OK;
        hr = ClassifyFacesByEmbeddingSign(embedding, dimension, 1, labels, &ones, &zeros);
        if (FAILED(hr))
            return hr;
    }
    // The second axis need not be balanced; it is enough that both sides have faces.
    if (ones == 0 || zeros == 0)
        return S_OK;
    bool usable = false;
    hr = SmoothFaceLabels(2, labels, &usable);
    if (FAILED(hr) || !usable)
        return hr;
    return BuildAndRefine(distances, labels, split);
}

// Cuts the faces around the tip off as one child (label 0) and leaves the rest as the other (label
// 1), which opens the closed end of a tube.
HRESULT CChartMesh::SplitOffVertexFan(const DistanceRows& distances, std::uint32_t tip, bool* split)
{
    *split = false;
    std::vector<std::uint32_t> labels;
    HRESULT hr = GuardAllocation([&] {
        labels.assign(FaceCount(), 1);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    for (std::uint32_t f : vertices[tip].adjacentFaces)
        labels[f] = 0;
    bool usable = false;
    hr = RepairFaceLabels(2, labels, &usable);
    if (FAILED(hr) || !usable)
        return hr;
    return BuildAndRefine(distances, labels, split);
}

// Reports through recognised whether a shape was identified, which does not mean it was split; the
// remaining children show that.
HRESULT CChartMesh::SplitSpecialShape(std::uint32_t boundaryCount, const DistanceRows& distances,
                                      const std::vector<float>& embedding, std::uint32_t dimension,
                                      std::uint32_t keptCount, bool* recognised)
{
    *recognised = false;
    // A chart with a single boundary is not split specially when the stretch criterion is loose
    // enough.
    if (AcceptsHighStretch() && boundaryCount == 1)
        return S_OK;
    if (keptCount < 3)
        return S_OK;
    bool bowl = false, tube = false, split = false;
    std::uint32_t tip = kNoIndex;
    HRESULT hr = ClassifySpecialShape(boundaryCount, keptCount, &bowl, &tube, &tip);
    if (FAILED(hr))
        return hr;
    *recognised = bowl || tube;
    if (bowl)
        hr = SplitByEmbeddingSign(distances, embedding, dimension, &split);
    else if (tube && tip != kNoIndex)
        hr = SplitOffVertexFan(distances, tip, &split);
    if (FAILED(hr))
        return hr;
    // A split that was refused along the way may have left children from an earlier build, so they
    // are removed unless the split held.
    if (!split || !*recognised)
        DeleteChildren();
    return S_OK;
}

} // namespace Charting
