/*
 * Estimates curvature at the vertices of a mesh in a chain of steps. Edge weights and vertex areas
 * come first, the Gauss and mean curvatures divide by those areas, and smoothing averages both
 * curvatures with the edge weights. The steps share their values through mesh properties, and two
 * flags let either curvature step run alone by computing what it still lacks. Curvature is worked
 * out at interior vertices; the others borrow from interior neighbours. Smoothing needs both
 * curvatures, so it runs last, before the larger principal curvature is read.
 */
#include "algorithms/mesh/discreteCurvature.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace qelta::algorithms {

using Mesh = DiffGeoT::Mesh;

DiffGeoT::DiffGeoT(Mesh& mesh) : mesh_(mesh) {}

// A handle becomes valid only once its step has run, so each is checked on its own: an estimator
// used for areas alone has just one property to remove.
DiffGeoT::~DiffGeoT()
{
    if (area_.is_valid())
        mesh_.remove_property(area_);
    if (gauss_.is_valid())
        mesh_.remove_property(gauss_);
    if (mean_.is_valid())
        mesh_.remove_property(mean_);
    if (weight_.is_valid())
        mesh_.remove_property(weight_);
}

bool DiffGeoT::interior(const Mesh& mesh, Mesh::VertexHandle v)
{
    // An isolated vertex has no halfedge and so counts as not interior, which keeps it out of the
    // curvature sums.
    const auto h = mesh.halfedge_handle(v);
    return h.is_valid() && !mesh.is_boundary(h);
}

void DiffGeoT::computeCotanWeights()
{
    if (!weight_.is_valid())
        mesh_.add_property(weight_);
    for (auto e : mesh_.edges()) {
        // h0 ends at p and h1 at q, so the vertex that follows each one is the corner opposite the
        // edge in the face on that side.
        const auto h0 = mesh_.halfedge_handle(e, 0), h1 = mesh_.halfedge_handle(e, 1);
        const auto& p = mesh_.point(mesh_.to_vertex_handle(h0));
        const auto& q = mesh_.point(mesh_.to_vertex_handle(h1));
        const auto& a = mesh_.point(mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h0)));
        const auto& b = mesh_.point(mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h1)));
        const float alpha = std::acos(((p - a).normalized() | (q - a).normalized()));
        const float beta = std::acos(((p - b).normalized() | (q - b).normalized()));
        // Two opposite angles of 60 degrees give 0.577 + 0.577 = 1.155. A boundary edge gets a
        // value too, with the next boundary vertex standing in for the corner, but the curvature
        // and smoothing sums do not read it: they visit edges of interior vertices, which have a
        // face on both sides.
        mesh_.property(weight_, e) = 1.f / std::tan(beta) + 1.f / std::tan(alpha);
    }
    weightsDone_ = true;
}

// Adds up the vertex's share of each surrounding triangle: the Voronoi part when all angles are
// below 90 degrees, a fixed fraction otherwise, because the circumcentre then no longer lies
// inside the triangle. The sum is kept in double and narrowed once at the end.
float DiffGeoT::mixedArea(Mesh::VertexHandle v) const
{
    double area = 0.0;
    const OpenMesh::Vec3d P = OpenMesh::vector_cast<OpenMesh::Vec3d>(mesh_.point(v));
    for (auto h : mesh_.voh_range(v)) {
        if (mesh_.is_boundary(h))
            continue;
        const OpenMesh::Vec3d A = OpenMesh::vector_cast<OpenMesh::Vec3d>(mesh_.point(mesh_.to_vertex_handle(h)));
        const OpenMesh::Vec3d B = OpenMesh::vector_cast<OpenMesh::Vec3d>(
            mesh_.point(mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h))));
        const OpenMesh::Vec3d PA = A - P, AB = B - A, PB = B - P;
        const double lPA = PA.norm(), lAB = AB.norm(), lPB = PB.norm();
        if (lPA <= 1e-12 || lAB <= 1e-12 || lPB <= 1e-12)
            continue;
        // The clamp keeps angles between about 2.6 and 177.4 degrees, so the tangents below stay
        // away from zero for needle-like triangles.
        auto angle = [](double c) { return std::acos(std::clamp(c, -0.999, 0.999)); };
        const double atP = angle((PA | PB) / (lPA * lPB));
        const double atA = angle(-(AB | PA) / (lPA * lAB));
        const double atB = angle((AB | PB) / (lAB * lPB));
        // The cross product's length is twice the triangle's area, hence the factors 0.25 and
        // 0.125 for a half and a quarter of it. With a right angle at P and legs of 1 this is 1,
        // the area is 0.5 and P receives 0.25; each of the other two corners receives 0.125 when
        // its turn comes.
        const double triangle = (PA % PB).norm();
        constexpr double right = 1.5707963267948966;
        if (atP >= right)
            area += triangle * 0.25;
        else if (atA >= right || atB >= right)
            area += triangle * 0.125;
        else
            area += 0.125 * (lPB * lPB / std::tan(atA) + lPA * lPA / std::tan(atB));
    }
    return static_cast<float>(area);
}

void DiffGeoT::computeMixedAreas()
{
    if (!area_.is_valid())
        mesh_.add_property(area_);
    for (auto v : mesh_.vertices())
        mesh_.property(area_, v) = mixedArea(v);
    areasDone_ = true;
}

// Reads interior neighbours and writes only the other vertices, so the visiting order does not
// matter. Neighbours with 0.2 and 0.4 give 0.3; without an interior neighbour the old value stays.
void DiffGeoT::fillBoundaryFromInterior(OpenMesh::VPropHandleT<float> property)
{
    for (auto v : mesh_.vertices()) {
        if (interior(mesh_, v))
            continue;
        float sum = 0.f;
        int count = 0;
        for (auto w : mesh_.vv_range(v))
            if (interior(mesh_, w)) {
                sum += mesh_.property(property, w);
                ++count;
            }
        if (count > 0)
            mesh_.property(property, v) = sum / static_cast<float>(count);
    }
}

void DiffGeoT::computeAngleDeficit()
{
    if (!areasDone_)
        computeMixedAreas();
    // The zeros matter for vertices that are not interior and have no interior neighbour: nothing
    // else writes their value.
    if (!gauss_.is_valid()) {
        mesh_.add_property(gauss_);
        for (auto v : mesh_.vertices())
            mesh_.property(gauss_, v) = 0.f;
    }
    for (auto v : mesh_.vertices()) {
        if (!interior(mesh_, v))
            continue;
        const auto& P = mesh_.point(v);
        double angles = 0.0;
        for (auto h : mesh_.voh_range(v)) {
            // The next outgoing halfedge around v, so e1 and e2 span one face corner and the loop
            // counts each corner once.
            const auto next = mesh_.next_halfedge_handle(mesh_.opposite_halfedge_handle(h));
            const auto e1 = (mesh_.point(mesh_.to_vertex_handle(h)) - P).normalized();
            const auto e2 = (mesh_.point(mesh_.to_vertex_handle(next)) - P).normalized();
            const float c = std::clamp(e1 | e2, -1.f, 1.f);
            angles += std::acos(c);
        }
        // The deficit is a full turn minus the angles: a flat fan gives 0, a cube's corner 2 pi -
        // 3 * pi / 2 = pi / 2, then divided by the vertex area.
        mesh_.property(gauss_, v) = static_cast<float>((6.283185307179586 - angles) / mesh_.property(area_, v));
    }
    fillBoundaryFromInterior(gauss_);
}

void DiffGeoT::computeMeanCurvature()
{
    if (!weightsDone_)
        computeCotanWeights();
    if (!areasDone_)
        computeMixedAreas();
    if (!mean_.is_valid()) {
        mesh_.add_property(mean_);
        for (auto v : mesh_.vertices())
            mesh_.property(mean_, v) = 0.f;
    }
    for (auto v : mesh_.vertices()) {
        if (!interior(mesh_, v))
            continue;
        const auto& P = mesh_.point(v);
        OpenMesh::Vec3f s(0.f, 0.f, 0.f);
        for (auto h : mesh_.voh_range(v))
            s += (P - mesh_.point(mesh_.to_vertex_handle(h))) * mesh_.property(weight_, mesh_.edge_handle(h));
        // The weighted sum has length 4 * area * H, which explains the 0.25. With a length of 0.8
        // and an area of 0.1 the result is 2. Taking the length drops the sign, so bumps and
        // hollows look alike.
        mesh_.property(mean_, v) = 0.25f / mesh_.property(area_, v) * s.norm();
    }
    fillBoundaryFromInterior(mean_);
}

// Replaces each interior value by the weighted mean of its neighbours, without the vertex's own
// value. Boundary vertices feed these means but keep their own values, and they are not refilled
// afterwards. If a step has not run, the curvatures stay as they are.
void DiffGeoT::post_smoothing()
{
    if (!weightsDone_ || !areasDone_ || !mean_.is_valid() || !gauss_.is_valid()) {
        std::cerr << "DiffGeoT::post_smoothing: something is wrong!\n";
        return;
    }
    OpenMesh::VPropHandleT<float> newMean, newGauss;
    mesh_.add_property(newMean);
    mesh_.add_property(newGauss);
    for (auto v : mesh_.vertices())
        mesh_.property(newMean, v) = mesh_.property(newGauss, v) = 0.f;
    for (int sweep = 0; sweep < 2; ++sweep) {
        for (auto v : mesh_.vertices()) {
            if (!interior(mesh_, v))
                continue;
            float W = 0.f, m = 0.f, g = 0.f;
            for (auto h : mesh_.voh_range(v)) {
                const float w = mesh_.property(weight_, mesh_.edge_handle(h));
                const auto j = mesh_.to_vertex_handle(h);
                W += w;
                m += w * mesh_.property(mean_, j);
                g += w * mesh_.property(gauss_, j);
            }
            // Weights 1 and 3 with values 2 and 6 give (2 + 18) / 4 = 5. Cotangent weights can be
            // negative and cancel out, hence the test for zero.
            if (W != 0.f) {
                mesh_.property(newMean, v) = m / W;
                mesh_.property(newGauss, v) = g / W;
            }
        }
        // Copied back only after the whole sweep, so that every mean within a sweep is built from
        // the values before it, whatever the vertex order.
        for (auto v : mesh_.vertices())
            if (interior(mesh_, v)) {
                mesh_.property(mean_, v) = mesh_.property(newMean, v);
                mesh_.property(gauss_, v) = mesh_.property(newGauss, v);
            }
    }
    mesh_.remove_property(newMean);
    mesh_.remove_property(newGauss);
}

void DiffGeoT::computeAll()
{
    computeCotanWeights();
    computeMixedAreas();
    computeAngleDeficit();
    computeMeanCurvature();
    post_smoothing();
}

float DiffGeoT::maxPrincipalCurvature(Mesh::VertexHandle v) const
{
    const float H = meanCurvature(v), K = gaussCurvature(v);
    // H * H - K can fall below zero because H and K are estimated separately; the root is then
    // taken as 0. H = 2 and K = 3 give 3, H = 1 and K = 1.2 give 1.
    return H + std::sqrt(std::max(H * H - K, 0.f));
}

void writeMaxPrincipalCurvature(Mesh& mesh, OpenMesh::VPropHandleT<float> out)
{
    // The estimator's own properties go when it leaves scope, so `out`, which the caller must have
    // added to the mesh, is what remains.
    DiffGeoT geometry(mesh);
    geometry.computeAll();
    for (auto v : mesh.vertices())
        mesh.property(out, v) = geometry.maxPrincipalCurvature(v);
}

} // namespace qelta::algorithms
