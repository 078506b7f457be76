/*
 * Measures triangle meshes by their connectivity, their distance to another surface, the shape of
 * their triangles and a digest of their contents. The distance functions put the target's
 * triangles into a TriangleGrid once, then query it from several threads; this works without locks
 * because a query only reads the grid and each loop index writes its own result slots. The results
 * are combined on the calling thread afterwards. The digests chain through addToDigest, so they
 * depend on the order of the elements as well as on their values.
 */
#include "support/meshMeasures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "algorithms/parallelFor.h"

namespace testsupport {

using Kernel = qelta::types::triMeshKernel;

namespace {

using V3 = std::array<double, 3>;

V3 toV3(const qelta::types::point3f& p)
{
    return {p[0], p[1], p[2]};
}
V3 sub(const V3& a, const V3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
double dot(const V3& a, const V3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Squared distance from p to triangle abc (closest point by region, double precision).
double pointTriangle2(const V3& p, const V3& a, const V3& b, const V3& c)
{
    // The dot products d1 to d6 place p against the corners and edges, and the first region that
    // matches gives the closest point. For a = (0,0,0), b = (4,0,0), c = (0,4,0) and p = (1,1,2),
    // d1 and d2 are both 4, so corner a is ruled out.
    const V3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    auto dist2 = [&](const V3& q) { const V3 d = sub(p, q); return dot(d, d); };
    if (d1 <= 0 && d2 <= 0)
        return dist2(a);
    const V3 bp = sub(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return dist2(b);
    const double vc = d1 * d4 - d3 * d2;
    // Beside edge ab the closest point divides the edge at v: with the same triangle and p =
    // (1,-2,0), d1 = 4 and d3 = -12 give v = 0.25, the point (1,0,0) and a squared distance of 4.
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return dist2({a[0] + v * ab[0], a[1] + v * ab[1], a[2] + v * ab[2]});
    }
    const V3 cp = sub(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return dist2(c);
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return dist2({a[0] + w * ac[0], a[1] + w * ac[1], a[2] + w * ac[2]});
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return dist2({b[0] + w * (c[0] - b[0]), b[1] + w * (c[1] - b[1]), b[2] + w * (c[2] - b[2])});
    }
    // The projection falls inside the triangle, and va, vb and vc are its unscaled barycentric
    // weights. For p = (1,1,2) they are 128, 64 and 64, so v = w = 0.25, the closest point is
    // (1,1,0) and the squared distance is 4.
    const double denom = 1.0 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    return dist2({a[0] + ab[0] * v + ac[0] * w, a[1] + ab[1] * v + ac[1] * w, a[2] + ab[2] * v + ac[2] * w});
}

// Triangles bucketed in a uniform grid by their bounding boxes.
class TriangleGrid {
public:
    explicit TriangleGrid(const Kernel& mesh)
    {
        for (auto f : mesh.faces()) {
            std::array<V3, 3> t;
            int i = 0;
            for (auto v : mesh.fv_range(f))
                t[i++] = toV3(mesh.point(v));
            tris_.push_back(t);
        }
        lo_ = {1e300, 1e300, 1e300};
        V3 hi{-1e300, -1e300, -1e300};
        for (const auto& t : tris_)
            for (const auto& p : t)
                for (int d = 0; d < 3; ++d) {
                    lo_[d] = std::min(lo_[d], p[d]);
                    hi[d] = std::max(hi[d], p[d]);
                }
        // The lower bound keeps the cell size above zero when all corners coincide.
        const double extent = std::max({hi[0] - lo_[0], hi[1] - lo_[1], hi[2] - lo_[2], 1e-9});
        // about two triangles per occupied cell on a surface
        cell_ = extent / std::max(1.0, std::sqrt(static_cast<double>(tris_.size()) / 2.0));
        // The extra cell keeps the upper bound inside the grid: 200 triangles over a length of 10
        // give cells of size 1 and 11 of them, since coordinate 10 falls in cell 10.
        for (int d = 0; d < 3; ++d)
            dims_[d] = std::max(1, static_cast<int>((hi[d] - lo_[d]) / cell_) + 1);
        for (std::size_t i = 0; i < tris_.size(); ++i) {
            std::array<int, 3> a, b;
            for (int d = 0; d < 3; ++d) {
                double mn = 1e300, mx = -1e300;
                for (const auto& p : tris_[i]) {
                    mn = std::min(mn, p[d]);
                    mx = std::max(mx, p[d]);
                }
                a[d] = clampCell(d, mn);
                b[d] = clampCell(d, mx);
            }
            // A triangle is listed in each cell its bounding box touches, so a query may test it
            // more than once, which leaves the minimum unchanged.
            for (int x = a[0]; x <= b[0]; ++x)
                for (int y = a[1]; y <= b[1]; ++y)
                    for (int z = a[2]; z <= b[2]; ++z)
                        cells_[key(x, y, z)].push_back(static_cast<int>(i));
        }
    }

    // Searches outwards from the point's cell in cubic shells and stops once no unseen triangle
    // can be nearer. Ring 0 can end the search only at distance zero, because a triangle in the
    // next cell may be closer than one in the point's own. A point outside the grid starts from
    // the nearest border cell; the bound still holds, as its true distance to further cells is
    // only larger.
    double distance(const V3& p) const
    {
        if (tris_.empty())
            return 0.0;
        std::array<int, 3> c;
        for (int d = 0; d < 3; ++d)
            c[d] = clampCell(d, p[d]);
        double best2 = std::numeric_limits<double>::infinity();
        const int maxRing = std::max({dims_[0], dims_[1], dims_[2]});
        for (int ring = 0; ring <= maxRing; ++ring) {
            for (int x = c[0] - ring; x <= c[0] + ring; ++x)
                for (int y = c[1] - ring; y <= c[1] + ring; ++y)
                    for (int z = c[2] - ring; z <= c[2] + ring; ++z) {
                        // Only the shell of the cube is new; its inner cells were searched in
                        // earlier rings.
                        if (std::max({std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != ring)
                            continue;
                        if (x < 0 || y < 0 || z < 0 || x >= dims_[0] || y >= dims_[1] || z >= dims_[2])
                            continue;
                        auto it = cells_.find(key(x, y, z));
                        if (it == cells_.end())
                            continue;
                        for (int t : it->second)
                            best2 = std::min(best2, pointTriangle2(p, tris_[t][0], tris_[t][1], tris_[t][2]));
                    }
            // every triangle not yet seen lies at least `ring` cells away from the point's cell
            const double reach = ring * cell_;
            if (best2 <= reach * reach)
                break;
        }
        return std::sqrt(best2);
    }

private:
    int clampCell(int d, double v) const
    {
        return std::clamp(static_cast<int>(std::floor((v - lo_[d]) / cell_)), 0, dims_[d] - 1);
    }
    // Unique as long as y and z are within the grid, which is why distance() drops cells outside
    // it before the lookup. With dimensions 4, 5, 6 the cell (1, 2, 3) has key (1 * 5 + 2) * 6 + 3
    // = 45.
    long long key(int x, int y, int z) const { return (static_cast<long long>(x) * dims_[1] + y) * dims_[2] + z; }

    std::vector<std::array<V3, 3>> tris_;
    std::unordered_map<long long, std::vector<int>> cells_;
    V3 lo_;
    double cell_ = 1.0;
    std::array<int, 3> dims_{1, 1, 1};
};

} // namespace

// Joins the corners of each face in a union-find forest over the vertex indices, then counts the
// roots as components. Two faces that share just one vertex therefore belong to the same
// component. A closed tetrahedron gives 4 vertices, 6 edges and 4 faces, an Euler number of 2.
meshTopology topologyOf(const Kernel& mesh)
{
    meshTopology t;
    std::vector<char> used(mesh.n_vertices(), 0);
    std::vector<int> parent(mesh.n_vertices());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int v) {
        // Halves the path on the way up, which keeps later lookups short.
        while (parent[v] != v)
            v = parent[v] = parent[parent[v]];
        return v;
    };
    for (auto f : mesh.faces()) {
        ++t.faces;
        int first = -1;
        for (auto v : mesh.fv_range(f)) {
            used[v.idx()] = 1;
            if (first < 0)
                first = find(v.idx());
            else
                parent[find(v.idx())] = first;
        }
    }
    for (auto e : mesh.edges()) {
        ++t.edges;
        if (mesh.is_boundary(e))
            ++t.boundaryEdges;
    }
    // A vertex without faces is its own root too, so the used flag must be tested before a root
    // counts as a component.
    for (std::size_t v = 0; v < used.size(); ++v)
        if (used[v]) {
            ++t.vertices;
            if (find(static_cast<int>(v)) == static_cast<int>(v))
                ++t.components;
        }
    return t;
}

// Measures from the vertices only, so a deviation in the middle of a face goes unnoticed;
// sampledDistance also looks inside the faces. Isolated vertices are left out because they belong
// to no surface.
double oneSidedHausdorff(const Kernel& from, const Kernel& to)
{
    if (from.n_faces() == 0 || to.n_faces() == 0)
        return 0.0;
    const TriangleGrid grid(to);
    std::vector<Kernel::VertexHandle> vertices;
    for (auto v : from.vertices())
        if (!from.is_isolated(v))
            vertices.push_back(v);
    std::vector<double> distances(vertices.size());
    qelta::algorithms::parallelForWithExceptions(
        qelta::algorithms::processorCount(), 0, static_cast<long long>(vertices.size()),
        [&](int, long long i) {
            distances[std::size_t(i)] = grid.distance(toV3(from.point(vertices[static_cast<std::size_t>(i)])));
        },
        256);
    return distances.empty() ? 0.0 : *std::max_element(distances.begin(), distances.end());
}

surfaceDeviation sampledDistance(const Kernel& from, const Kernel& to)
{
    surfaceDeviation result;
    if (from.n_faces() == 0 || to.n_faces() == 0)
        return result;
    const TriangleGrid grid(to);
    std::vector<Kernel::FaceHandle> faces(from.faces_begin(), from.faces_end());
    std::vector<double> worst(faces.size()), weighted(faces.size()), area(faces.size());
    std::vector<V3> worstAt(faces.size());
    qelta::algorithms::parallelForWithExceptions(
        qelta::algorithms::processorCount(), 0, static_cast<long long>(faces.size()),
        [&](int, long long i) {
            const auto f = faces[static_cast<std::size_t>(i)];
            std::array<V3, 3> c;
            int j = 0;
            for (auto v : from.fv_range(f))
                c[static_cast<std::size_t>(j++)] = toV3(from.point(v));
            const V3 ab = sub(c[1], c[0]), ac = sub(c[2], c[0]);
            // The cross product of two edges; its length is twice the area of the face.
            const V3 n{ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
            const auto k = static_cast<std::size_t>(i);
            area[k] = 0.5 * std::sqrt(dot(n, n));
            // corners, edge midpoints and centre, by barycentric weights
            static const double w[7][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {.5, .5, 0}, {0, .5, .5}, {.5, 0, .5},
                                           {1. / 3, 1. / 3, 1. / 3}};
            double sum = 0.0;
            for (const auto& b : w) {
                V3 p;
                for (int d = 0; d < 3; ++d)
                    p[static_cast<std::size_t>(d)] = b[0] * c[0][static_cast<std::size_t>(d)] +
                                                     b[1] * c[1][static_cast<std::size_t>(d)] +
                                                     b[2] * c[2][static_cast<std::size_t>(d)];
                const double d = grid.distance(p);
                sum += d;
                // With equal distances the later sample of a face wins, while the final loop keeps
                // the earlier face. If no distance is above zero, worstAt stays at the origin.
                if (d >= worst[k]) {
                    worst[k] = d;
                    worstAt[k] = p;
                }
            }
            weighted[k] = area[k] * sum / 7.0;
        },
        256);
    // Summing in face order on one thread keeps the rounding the same however the loop above was
    // divided.
    double total = 0.0, areaSum = 0.0;
    for (std::size_t k = 0; k < faces.size(); ++k) {
        total += weighted[k];
        areaSum += area[k];
        if (worst[k] > result.worst) {
            result.worst = worst[k];
            result.worstAt = qelta::types::point3f(static_cast<float>(worstAt[k][0]), static_cast<float>(worstAt[k][1]),
                                                   static_cast<float>(worstAt[k][2]));
        }
    }
    // Faces of area 1 and 3 with average distances 0.4 and 0 give 0.4 / 4 = 0.1. A surface of zero
    // area has a mean of 0.
    result.mean = areaSum > 0.0 ? total / areaSum : 0.0;
    return result;
}

// Both directions are needed: half of a flat plate lies at distance 0 from the whole plate, but
// the whole plate has vertices far from the half.
double hausdorff(const Kernel& a, const Kernel& b)
{
    return std::max(oneSidedHausdorff(a, b), oneSidedHausdorff(b, a));
}

double boundingDiagonal(const Kernel& mesh)
{
    V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (auto v : mesh.vertices())
        for (int d = 0; d < 3; ++d) {
            lo[d] = std::min<double>(lo[d], mesh.point(v)[d]);
            hi[d] = std::max<double>(hi[d], mesh.point(v)[d]);
        }
    const V3 d = sub(hi, lo);
    // Without vertices, lo and hi still hold their start values, so their difference means
    // nothing.
    return mesh.n_vertices() ? std::sqrt(dot(d, d)) : 0.0;
}

double meanEdgeLength(const Kernel& mesh)
{
    double sum = 0.0;
    long long n = 0;
    for (auto e : mesh.edges()) {
        sum += mesh.calc_edge_length(e);
        ++n;
    }
    return n ? sum / static_cast<double>(n) : 0.0;
}

cornerAngles anglesOf(const Kernel& mesh, Kernel::FaceHandle face)
{
    std::array<std::array<double, 3>, 3> p{};
    std::size_t j = 0;
    for (auto v : mesh.fv_range(face)) {
        const auto& q = mesh.point(v);
        p[j++] = {q[0], q[1], q[2]};
    }
    cornerAngles angles;
    for (std::size_t k = 0; k < 3; ++k) {
        const auto &o = p[k], &a = p[(k + 1) % 3], &b = p[(k + 2) % 3];
        double dot = 0.0, la = 0.0, lb = 0.0;
        for (std::size_t d = 0; d < 3; ++d) {
            const double u = a[d] - o[d], w = b[d] - o[d];
            dot += u * w;
            la += u * u;
            lb += w * w;
        }
        // Rounding can push the cosine just past 1, where acos gives NaN, hence the clamp. When
        // two corners coincide, both count as 180 degrees, so the triangle is flat and thin() does
        // not report it.
        const double angle = la > 0.0 && lb > 0.0 ? std::acos(std::clamp(dot / std::sqrt(la * lb), -1.0, 1.0)) / (M_PI / 180.0)
                                                  : 180.0;
        angles.smallest = std::min(angles.smallest, angle);
        angles.largest = std::max(angles.largest, angle);
    }
    return angles;
}

long long thinTriangles(const Kernel& mesh)
{
    long long n = 0;
    for (auto f : mesh.faces())
        n += anglesOf(mesh, f).thin() ? 1 : 0;
    return n;
}

// The xor comes before the multiplication, and the product wraps modulo 2^64. Passing the returned
// value back in continues the same digest.
std::uint64_t addToDigest(std::uint64_t digest, const void* bytes, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        digest = (digest ^ p[i]) * 1099511628211ull;
    return digest;
}

// Hashes raw bytes, so 0.0 and -0.0 give different digests, as does a face that starts at another
// of its corners. The start value differs from digestStart, so hashing the same bytes from
// digestStart gives another result.
std::uint64_t meshDigest(const qelta::types::triMesh& mesh)
{
    // the start value the reconstruction benchmark has always printed its digests with
    std::uint64_t h = 1469598103934665603ull;
    const auto& k = mesh.kernel();
    for (auto vh : k.all_vertices()) {
        const auto p = k.point(vh);
        const float xyz[3] = {float(p[0]), float(p[1]), float(p[2])};
        h = addToDigest(h, xyz, sizeof xyz);
    }
    for (auto fh : k.all_faces())
        for (auto vh : k.fv_range(fh)) {
            const int i = vh.idx();
            h = addToDigest(h, &i, sizeof i);
        }
    return h;
}

std::uint64_t framesDigest(const qelta::types::scan& frames)
{
    std::uint64_t h = digestStart;
    for (int f = 0; f < frames.frameCount(); ++f) {
        const auto& mesh = frames.frameAt(f);
        // A null frame still adds its eight bytes, so the number and position of empty frames
        // change the result.
        const std::uint64_t frame = meshDigest(mesh ? *mesh : qelta::types::triMesh());
        h = addToDigest(h, &frame, sizeof frame);
    }
    return h;
}

} // namespace testsupport
