/*
 * Finds the plane a mesh stood on, cuts the mesh there and moves it into the plane's coordinates.
 * Detection narrows in steps: the principal axis selects the faces that vote for a direction, that
 * direction selects the faces that vote for a height, and the resulting plane selects the vertices
 * for the final fit. The plane travels between the functions as a point and a normal. Cutting and
 * aligning change the mesh in place, so a plane found before aligning no longer matches the mesh
 * afterwards.
 */
#include "algorithms/mesh/floorDetection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <Eigen/Eigenvalues>

#include "algorithms/mesh/meshStatus.h"
#include "scanner/planes/RansacPlaneFit.h"
#include "types/refusal.h"
#include "types/transforms.h"

namespace qelta::algorithms {

using Mesh = qelta::types::triMeshKernel;
using Vec = OpenMesh::Vec3f;

namespace {

// The settings may carry their own value of pi; zero or less falls back to the constant. Histogram
// sizes and angles both go through this function and the next, so they agree on the range.
double halfTurn(const floorAndBasement& s)
{
    return s.pi > 0.0 ? s.pi : M_PI;
}

double fullTurn(const floorAndBasement& s)
{
    return s.twoPi > 0.0 ? s.twoPi : 2.0 * M_PI;
}

// One bin more than the range needs, because binOf rounds to the nearest bin: range 1 and width
// 0.25 give 5 bins, and the value 1 lands in bin 4, the last.
std::size_t binCount(double range, double width)
{
    const double bins = std::ceil(range / width) + 1.0;
    // Written as a negated comparison so that a NaN, from a zero range over a zero width, is
    // refused too. The upper limit catches a zero width over a real range before the conversion to
    // an integer.
    if (!(bins >= 1.0) || bins > 1e7)
        throw std::runtime_error("floor detection: the histogram bins do not fit the mesh");
    return static_cast<std::size_t>(bins);
}

std::size_t binOf(double value, double width, std::size_t bins)
{
    // Bins are centred on multiples of the width, so index * width gives the value back: 0.4 at
    // width 0.25 is 1.6, goes to bin 2 and stands for 0.5.
    const double b = std::trunc(value / width + 0.5);
    return b <= 0.0 ? 0 : std::min(static_cast<std::size_t>(b), bins - 1);
}

// Index of the largest entry; the lowest among equals.
std::size_t highest(const std::vector<float>& histogram)
{
    return static_cast<std::size_t>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
}

} // namespace

Vec principalAxis(const Mesh& mesh, Vec& centroid)
{
    if (mesh.n_vertices() == 0)
        throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageFloorNeedsFaces, {}));
    Vec c(0.f, 0.f, 0.f);
    for (auto v : mesh.vertices())
        c += mesh.point(v);
    c /= static_cast<float>(mesh.n_vertices());
    float xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
    for (auto v : mesh.vertices()) {
        const Vec d = mesh.point(v) - c;
        xx += d[0] * d[0];
        xy += d[0] * d[1];
        xz += d[0] * d[2];
        yy += d[1] * d[1];
        yz += d[1] * d[2];
        zz += d[2] * d[2];
    }
    Eigen::Matrix3d scatter;
    // The sums are not divided by the vertex count, since scaling the matrix leaves its
    // eigenvectors unchanged.
    scatter << xx, xy, xz, xy, yy, yz, xz, yz, zz;
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
    if (solver.info() != Eigen::Success || !scatter.allFinite())
        throw std::runtime_error("calculation of eigen values failed");
    // The solver sorts eigenvalues in increasing order, so column 2 belongs to the largest. The
    // sign of the axis is arbitrary, and callers must not rely on it.
    const Eigen::Vector3d a = solver.eigenvectors().col(2).normalized();
    centroid = c;
    return Vec(static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]));
}

// Close to the z axis the azimuth is meaningless, so it is left unwritten and the polar angle
// snaps to 0 or a half turn.
bool normalToAngles(const floorAndBasement& s, const Vec& n, double& polar, double& azimuth)
{
    const double nearAxis = std::cos(s.angleBin / 2.0);
    if (std::abs(n[2]) > nearAxis) {
        polar = n[2] > 0.f ? 0.0 : halfTurn(s);
        return false;
    }
    // Normals near the x axis take their exact azimuth and the polar angle of the general rule.
    polar = std::acos(std::clamp(static_cast<double>(n[2]), -1.0, 1.0));
    if (std::abs(n[0]) > nearAxis) {
        azimuth = n[0] > 0.f ? 0.0 : halfTurn(s);
        return true;
    }
    // atan2 returns values from -pi to pi; a full turn is added for negative y to match the
    // histogram, which starts at 0. The normal (0, -1, 0) goes from -pi / 2 to 3 pi / 2.
    azimuth = std::atan2(n[1], n[0]);
    if (n[1] < 0.f)
        azimuth += fullTurn(s);
    return true;
}

// Writes the voted plane to `point` and `normal` first and replaces it only when the RANSAC fit
// succeeds, so the estimate stands if the fit returns false. Failures are thrown, and the return
// value is true either way.
bool detectFloor(const floorAndBasement& s, qelta::types::triMesh& mesh, float point[3], float normal[3])
{
    auto& k = mesh.kernel();
    if (k.n_faces() == 0)
        throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageFloorNeedsFaces, {}));
    std::vector<float> polarVotes(binCount(halfTurn(s), s.angleBin), 0.f);
    std::vector<float> azimuthVotes(binCount(fullTurn(s), s.angleBin), 0.f);
    Vec c;
    const Vec axis = principalAxis(k, c);
    k.request_face_normals();
    k.update_face_normals();

    const double cone = std::cos(s.axisCone);
    const auto nearAxis = static_cast<float>(std::cos(s.angleBin / 2.0));
    std::vector<float> weight;
    std::vector<Vec> centre, faceNormal;
    for (auto f : k.faces()) {
        auto h = k.halfedge_handle(f);
        const Vec p0 = k.point(k.from_vertex_handle(h));
        const Vec p1 = k.point(k.to_vertex_handle(h));
        const Vec p2 = k.point(k.to_vertex_handle(k.next_halfedge_handle(h)));
        const float w = ((p1 - p0) % (p2 - p0)).norm();
        const Vec n = k.normal(f);
        // Weight, centre and normal are stored for every face, before the cone test, because the
        // height vote below goes over all faces by the same index. The weight is twice the face's
        // area, so large faces count for more than many tiny ones.
        weight.push_back(w);
        centre.push_back((p0 + p1 + p2) * 0.33333334f);
        faceNormal.push_back(n);
        // The absolute value accepts normals along either direction of the axis; the negated test
        // also drops normals that are NaN.
        if (!(std::abs(axis | n) >= cone))
            continue;
        double polar = 0.0, azimuth = 0.0;
        const bool hasAzimuth = normalToAngles(s, n, polar, azimuth);
        polarVotes[binOf(polar, s.angleBin, polarVotes.size())] += w;
        if (hasAzimuth)
            azimuthVotes[binOf(azimuth, s.angleBin, azimuthVotes.size())] += w;
    }
    const double theta = static_cast<double>(highest(polarVotes)) * s.angleBin;
    const double phi = static_cast<double>(highest(azimuthVotes)) * s.angleBin;
    // The two peaks are turned back into a unit vector. If no face voted, both peaks are bin 0 and
    // the direction is (0, 0, 1).
    Vec d(static_cast<float>(std::sin(theta) * std::cos(phi)), static_cast<float>(std::sin(theta) * std::sin(phi)),
          static_cast<float>(std::cos(theta)));

    float lo = std::numeric_limits<float>::max(), hi = -std::numeric_limits<float>::max();
    std::vector<float> height(centre.size());
    for (std::size_t i = 0; i < centre.size(); ++i) {
        height[i] = d | centre[i];
        lo = std::min(lo, height[i]);
        hi = std::max(hi, height[i]);
    }
    std::vector<float> heightVotes(binCount(static_cast<double>(hi) - lo, s.heightBin), 0.f);
    // No absolute value here: only faces that look the same way as d may vote, which leaves out
    // those facing the opposite way.
    for (std::size_t i = 0; i < centre.size(); ++i)
        if ((faceNormal[i] | d) > nearAxis)
            heightVotes[binOf(height[i] - lo, s.heightBin, heightVotes.size())] += weight[i];
    const float H = static_cast<float>(static_cast<double>(highest(heightVotes)) * s.heightBin + lo);
    scanner::PointNormalPlane plane;
    // Slides the centroid along d to height H: d = (0, 0, 1), c = (1, 2, 5) and H = 0.5 give (1,
    // 2, 0.5).
    plane.point = c - d * (d | c) + d * H;
    plane.normal = d;
    std::copy_n(plane.point.data(), 3, point);
    std::copy_n(plane.normal.data(), 3, normal);

    std::vector<Vec> band;
    for (auto v : k.vertices())
        if (std::abs(d | (k.point(v) - plane.point)) < s.band)
            band.push_back(k.point(v));
    if (band.size() < 3)
        throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageFloorTooFewVertices, {}));
    if (scanner::ransac(band, plane, s.outlierLimit, static_cast<float>(s.inlierDistance))) {
        // A fitted plane may come back with either sign; the flip keeps the voted direction, on
        // which the meaning of "below" depends.
        if ((plane.normal | d) < 0.f)
            plane.normal = -plane.normal;
        std::copy_n(plane.point.data(), 3, point);
        std::copy_n(plane.normal.data(), 3, normal);
    }
    return true;
}

void cutBelowFloor(const floorAndBasement& s, qelta::types::triMesh& mesh, const float point[3], const float normal[3])
{
    auto& k = mesh.kernel();
    const Vec n(normal[0], normal[1], normal[2]);
    const Vec q = Vec(point[0], point[1], point[2]) + n * s.shift;
    requestStatus(k);
    std::vector<char> below(k.n_vertices(), 0);
    // A vertex exactly on the plane counts as above and is kept.
    for (auto v : k.vertices())
        below[static_cast<std::size_t>(v.idx())] = (n | (k.point(v) - q)) < 0.f;
    // Collected before any split, because splitting adds edges to the range being walked.
    std::vector<Mesh::EdgeHandle> crossing;
    for (auto e : k.edges()) {
        const auto h = k.halfedge_handle(e, 0);
        if (below[static_cast<std::size_t>(k.from_vertex_handle(h).idx())] !=
            below[static_cast<std::size_t>(k.to_vertex_handle(h).idx())])
            crossing.push_back(e);
    }
    for (auto e : crossing) {
        const auto h = k.halfedge_handle(e, 0);
        const Vec A = k.point(k.from_vertex_handle(h)), B = k.point(k.to_vertex_handle(h));
        const float sa = n | (A - q), sb = n | (B - q);
        // The two distances lie on different sides, so their difference is not zero. With sa = 3
        // and sb = -1 the new vertex sits 3 / 4 of the way from A to B.
        const auto v = k.add_vertex(A + (B - A) * (sa / (sa - sb)));
        k.split(e, v);
        // Keeps the flags in step with the vertex indices. The new vertex is set to "not below"
        // instead of being measured, as rounding could put it slightly under the plane.
        below.push_back(0);
    }
    // After the splits no edge joins the two sides, so deleting the lower vertices takes away only
    // faces below the plane. Deletion merely marks elements, and garbage_collection removes them,
    // so the status must be held until then.
    for (auto v : k.vertices())
        if (below[static_cast<std::size_t>(v.idx())])
            k.delete_vertex(v, true);
    k.garbage_collection();
    releaseStatus(k);
}

// The helper axis r switches from z to y when the normal is close to z, where the cross product
// would shrink towards zero. The 0.9 limit assumes a unit normal. For (0, 0, 1) the rows are (-1,
// 0, 0), (0, -1, 0) and (0, 0, 1).
std::array<std::array<double, 3>, 3> planeFrame(const float normal[3])
{
    OpenMesh::Vec3d n(normal[0], normal[1], normal[2]);
    const OpenMesh::Vec3d r = std::abs(n[2]) <= 0.9 ? OpenMesh::Vec3d(0, 0, 1) : OpenMesh::Vec3d(0, 1, 0);
    OpenMesh::Vec3d u = n % r;
    OpenMesh::Vec3d w = n % u;
    n.normalize();
    u.normalize();
    w.normalize();
    return {{{u[0], u[1], u[2]}, {w[0], w[1], w[2]}, {n[0], n[1], n[2]}}};
}

void alignMeshToPlane(qelta::types::triMesh& mesh, const float point[3], const float normal[3])
{
    const auto R = planeFrame(normal);
    double m[16] = {0};
    for (int r = 0; r < 3; ++r) {
        double t = 0.0;
        for (int c = 0; c < 3; ++c) {
            m[4 * r + c] = R[r][c];
            t += R[r][c] * point[c];
        }
        // The translation is the negated rotated point, which sends the point to the origin:
        // normal (0, 0, 1) and point (0, 0, 5) take z = 7 to z = 2.
        m[4 * r + 3] = -t;
    }
    m[15] = 1.0;
    qelta::types::transformMeshInPlace(mesh, m);
}

} // namespace qelta::algorithms
