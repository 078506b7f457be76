/*
 * Fills the open underside of a mesh, either with a flat cap or with a solid block below it. Both
 * entry points test the plane, gather the low border loops with findBottomLoops, project them into
 * the 2-D frame from planeFrame and keep the outer ones. Ring points carry an id through the
 * triangulation: a non-negative id is a mesh vertex index, a negative one a corner of the new
 * outline, so triangles can be turned back into vertex handles. Refused faces are counted and
 * reported at the end instead of stopping the work.
 */
#include "algorithms/mesh/bottomCap.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <string>

#include "algorithms/mesh/delaunay2D.h"
#include "types/faceAddition.h"
#include "types/refusal.h"
#include "algorithms/mesh/floorDetection.h"
#include "algorithms/mesh/polygonTriangulation.h"

namespace qelta::algorithms {

using Mesh = qelta::types::triMeshKernel;
using Vec = OpenMesh::Vec3f;
using Frame = std::array<std::array<double, 3>, 3>;

namespace {

// The limit applies to the squared length, so the normal must be longer than 1e-6. It need not
// have unit length, and every offset along it scales with its length.
bool planeUsable(const float point[3], const float normal[3])
{
    double length2 = 0.0;
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(point[i]) || !std::isfinite(normal[i]))
            return false;
        length2 += double(normal[i]) * normal[i];
    }
    if (length2 > 1e-12)
        return true;
    return false;
}

void warn(const std::string& text)
{
    std::cout << ("warning: " + text + "\n") << std::flush;
}

// The rows of R are the axes of the plane frame, so q[2] is the height along the third axis.
OpenMesh::Vec3d toPlane(const Frame& R, const Vec& p)
{
    OpenMesh::Vec3d q;
    for (int r = 0; r < 3; ++r)
        q[r] = R[r][0] * p[0] + R[r][1] * p[1] + R[r][2] * p[2];
    return q;
}

// Multiplies by the transpose of R, which undoes toPlane as long as the rows of R are orthonormal.
Vec fromPlane(const Frame& R, double x, double y, double z)
{
    Vec p;
    for (int c = 0; c < 3; ++c)
        p[c] = static_cast<float>(R[0][c] * x + R[1][c] * y + R[2][c] * z);
    return p;
}

polygonRing ringOf(const Mesh& k, const Frame& R, const qelta::types::holeInfo& loop)
{
    polygonRing ring;
    for (int v : loop.vertices) {
        const auto q = toPlane(R, k.point(Mesh::VertexHandle(v)));
        // The height is dropped and x and y are rounded to float precision; v travels along as the
        // id that the triangles refer to.
        ring.push_back({static_cast<double>(static_cast<float>(q[0])), static_cast<double>(static_cast<float>(q[1])), v});
    }
    return ring;
}

// Even-odd test: each edge crossed by a ray towards larger x flips the result. Comparing both ends
// with the same strict test skips horizontal edges, so the division never sees b.y equal to a.y. A
// NaN coordinate in the point crosses nothing and counts as outside.
bool pointInRing(double x, double y, const polygonRing& ring)
{
    bool inside = false;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const auto& a = ring[i];
        const auto& b = ring[j];
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
            inside = !inside;
    }
    return inside;
}

// Loops not inside any other loop (tested by their first point).
std::vector<std::size_t> outerRings(const std::vector<polygonRing>& rings)
{
    std::vector<std::size_t> outer;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        bool inside = false;
        // Reads rings[i][0], so every ring needs at least one point.
        for (std::size_t j = 0; j < rings.size() && !inside; ++j)
            inside = j != i && pointInRing(rings[i][0].x, rings[i][0].y, rings[j]);
        if (!inside)
            outer.push_back(i);
    }
    return outer;
}

int addFaces(Mesh& k, const std::vector<std::array<Mesh::VertexHandle, 3>>& faces)
{
    int refused = 0;
    for (const auto& f : faces)
        if (!qelta::types::addFaceIfPossible(k, f[0], f[1], f[2]).is_valid())
            ++refused;
    return refused;
}

void reportRefused(int refused, const char* what)
{
    if (refused > 0)
        warn(std::to_string(refused) + " faces of the " + what + " could not be added");
}

// Convex hull (monotone chain) of the points, counter-clockwise.
std::vector<std::array<double, 2>> convexHull(std::vector<std::array<double, 2>> p)
{
    // Sorting by x, then y, gives the chain its sweep order; duplicates go first because they
    // would make zero turns.
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    if (p.size() < 3)
        return p;
    std::vector<std::array<double, 2>> hull(2 * p.size());
    auto turn = [](const auto& o, const auto& a, const auto& b) {
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
    };
    std::size_t k = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Drops the last point unless it makes a strict left turn, so collinear points do not stay
        // as corners.
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], p[i]) <= 0)
            --k;
        hull[k++] = p[i];
    }
    // The way back builds the upper side. Starting t at k + 1 keeps the finished lower chain from
    // being popped.
    for (std::size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && turn(hull[k - 2], hull[k - 1], p[i - 1]) <= 0)
            --k;
        hull[k++] = p[i - 1];
    }
    // The sweep ends on the starting point again, so the last entry is cut off. The unit square
    // gives k = 5 and four corners.
    hull.resize(k - 1);
    return hull;
}

// Area centroid of a polygon; its first point when it has no area.
std::array<double, 2> centroidOf(const std::vector<std::array<double, 2>>& poly)
{
    // Here a sums to twice the signed area, hence the divisor 3a instead of 6 times the area. For
    // the unit square a = 2 and cx = 3, which gives 3 / 6 = 0.5; the sign cancels, so either
    // winding works.
    double a = 0.0, cx = 0.0, cy = 0.0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const auto& p = poly[i];
        const auto& q = poly[(i + 1) % poly.size()];
        const double c = p[0] * q[1] - q[0] * p[1];
        a += c;
        cx += (p[0] + q[0]) * c;
        cy += (p[1] + q[1]) * c;
    }
    if (poly.empty())
        return {0.0, 0.0};
    if (std::abs(a) < 1e-300)
        return poly.front();
    return {cx / (3.0 * a), cy / (3.0 * a)};
}

} // namespace

void findBottomLoops(const qelta::types::triMesh& mesh, const float point[3], const float normal[3],
                     std::vector<qelta::types::holeInfo>& loops)
{
    std::vector<qelta::types::holeInfo> all;
    qelta::types::triMesh::findHoles(mesh, all);
    const Vec n(normal[0], normal[1], normal[2]), p(point[0], point[1], point[2]);
    loops.clear();
    for (auto& loop : all) {
        // A single vertex above the limit rejects the whole loop, while depth below the plane has
        // no limit. The product is a true distance only for a unit normal.
        const bool low = std::none_of(loop.vertices.begin(), loop.vertices.end(), [&](int v) {
            return (n | (mesh.kernel().point(Mesh::VertexHandle(v)) - p)) > 0.1f;
        });
        if (low)
            loops.push_back(std::move(loop));
    }
}

void closeBottom(const floorAndBasement& s, qelta::types::triMesh& mesh, float point[3], const float normal[3])
{
    if (!planeUsable(point, normal)) {
        warn("no floor plane is set; the bottom stays open");
        return;
    }
    // The caller's point moves before the search, so it stays shifted even when no loop is found.
    for (int i = 0; i < 3; ++i)
        point[i] += s.shift * normal[i];
    std::vector<qelta::types::holeInfo> loops;
    findBottomLoops(mesh, point, normal, loops);
    if (loops.empty())
        return;
    auto& k = mesh.kernel();
    const Frame R = planeFrame(normal);
    std::vector<polygonRing> rings;
    for (const auto& loop : loops)
        rings.push_back(ringOf(k, R, loop));
    int refused = 0;
    for (std::size_t i : outerRings(rings)) {
        int missing = 0;
        std::vector<std::array<Mesh::VertexHandle, 3>> faces;
        // The ids are existing vertex indices, so the cap shares the border vertices and creates
        // none.
        for (const auto& t : triangulatePolygon(rings[i], {}, missing))
            faces.push_back({Mesh::VertexHandle(t[0]), Mesh::VertexHandle(t[1]), Mesh::VertexHandle(t[2])});
        refused += missing + addFaces(k, faces);
    }
    reportRefused(refused, "bottom cap");
}

void addBasement(const floorAndBasement& s, qelta::types::triMesh& mesh, float point[3], const float normal[3])
{
    if (!planeUsable(point, normal)) {
        warn("no floor plane is set; no basement is added");
        return;
    }
    // Works on a shifted copy: the caller's point stays unchanged on an early return or a throw.
    float q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = point[i] + s.shift * normal[i];
    std::vector<qelta::types::holeInfo> loops;
    findBottomLoops(mesh, q, normal, loops);
    if (loops.empty())
        return;
    auto& k = mesh.kernel();
    const Frame R = planeFrame(normal);
    std::vector<polygonRing> all;
    for (const auto& loop : loops)
        all.push_back(ringOf(k, R, loop));
    // Height of the first loop vertex; all corners of the new outline are placed at this height.
    const double K = toPlane(R, k.point(Mesh::VertexHandle(loops[0].vertices[0])))[2];
    std::vector<polygonRing> rings;
    for (std::size_t i : outerRings(all))
        rings.push_back(all[i]);

    // The outline: a regular polygon around the hull of the loops, grown until it holds them.
    std::vector<std::array<double, 2>> loopPoints;
    for (const auto& r : rings)
        for (const auto& p : r)
            loopPoints.push_back({p.x, p.y});
    const auto centre = centroidOf(convexHull(loopPoints));
    const int sides = std::max(3, s.sides);
    if (s.sides < 3)
        warn("a basement needs at least 3 sides; using 3");
    // Zero, negative, infinite and NaN radii all fall back to 1.
    double radius = s.radius > 0.f && std::isfinite(s.radius) ? s.radius : 1.0;
    const double turn = s.twoPi > 0.0 ? s.twoPi : 2.0 * M_PI;
    // Loops run the other way round than the outline, which then faces along the normal.
    const bool outlineCounterClockwise = signedArea2(rings[0]) < 0.0;
    polygonRing outline;
    bool holds = false;
    // Grows the radius by a fifth per failed attempt: 1, 1.2, 1.44 and so on. The cap of 200
    // attempts ends the loop for points that no outline can hold, such as NaN coordinates.
    for (int attempt = 0; attempt < 200 && !holds; ++attempt) {
        outline.clear();
        for (int i = 0; i < sides; ++i) {
            // Reverses the corner order when needed but keeps corner 0 in place: four sides give
            // 0, 3, 2, 1. Ids start at -1 because 0 is a valid mesh vertex index.
            const int j = outlineCounterClockwise ? i : (sides - i) % sides;
            const double a = turn / sides * j;
            outline.push_back({centre[0] + std::cos(a) * static_cast<float>(radius),
                               centre[1] + std::sin(a) * static_cast<float>(radius), -(i + 1)});
        }
        holds = std::all_of(loopPoints.begin(), loopPoints.end(),
                            [&](const auto& p) { return pointInRing(p[0], p[1], outline); });
        if (!holds)
            radius *= 1.2;
    }
    // Thrown before the first add_vertex, so the mesh is still unchanged.
    if (!holds)
        throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageNoBasementOutline, {}));

    const Vec shiftDown = Vec(normal[0], normal[1], normal[2]) * s.height;
    const Vec bottomCentre = fromPlane(R, centre[0], centre[1], K) - shiftDown;
    std::vector<Mesh::VertexHandle> top(static_cast<std::size_t>(sides)), bottom(static_cast<std::size_t>(sides));
    for (int i = 0; i < sides; ++i)
        top[static_cast<std::size_t>(i)] = k.add_vertex(fromPlane(R, outline[i].x, outline[i].y, K));
    // Decodes the ids: -1 is top[0], -4 is top[3], and anything from 0 up is a loop vertex already
    // in the mesh.
    auto vertexOf = [&](int id) { return id >= 0 ? Mesh::VertexHandle(id) : top[static_cast<std::size_t>(-id - 1)]; };

    int refused = 0, missing = 0;
    std::vector<std::array<Mesh::VertexHandle, 3>> faces;
    for (const auto& t : triangulatePolygon(outline, rings, missing))
        faces.push_back({vertexOf(t[0]), vertexOf(t[1]), vertexOf(t[2])});
    refused += missing + addFaces(k, faces);

    for (int i = 0; i < sides; ++i)
        bottom[static_cast<std::size_t>(i)] = k.add_vertex(k.point(top[static_cast<std::size_t>(i)]) - shiftDown);
    faces.clear();
    for (int i = 0; i < sides; ++i) {
        // The last side wraps round to corner 0. Both wall triangles share the diagonal from
        // top[ii] to bottom[j], and the second runs the top edge from j back to i, against the
        // outline's order.
        const auto j = static_cast<std::size_t>((i + 1) % sides);
        const auto ii = static_cast<std::size_t>(i);
        faces.push_back({top[ii], bottom[ii], bottom[j]});
        faces.push_back({top[ii], bottom[j], top[j]});
    }
    // Keeps the outline's order, so an index returned by the triangulation is also an index into
    // bottom.
    std::vector<Vec> flat;
    for (const auto& p : outline)
        flat.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y), 0.f);
    for (const auto& t : triangulateDelaunay2D(flat)) {
        // Delaunay triangles run counter-clockwise; the bottom faces against the outline.
        const bool same = !outlineCounterClockwise;
        // Swapping the last two corners turns a triangle over, which is needed when the outline
        // itself is counter-clockwise. The bottom edges then run opposite to those of the walls,
        // as neighbouring faces must.
        faces.push_back({bottom[static_cast<std::size_t>(t[0])], bottom[static_cast<std::size_t>(same ? t[1] : t[2])],
                         bottom[static_cast<std::size_t>(same ? t[2] : t[1])]});
    }
    refused += addFaces(k, faces);
    reportRefused(refused, "basement");
    // Written last, once all uses of the old plane are done.
    std::copy_n(bottomCentre.data(), 3, point);
}

} // namespace qelta::algorithms
