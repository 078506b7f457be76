#include "algorithms/mesh/referenceSurface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace qelta::algorithms {

using Vec = OpenMesh::Vec3f;

struct ReferenceBSPNode {
    std::vector<int> faces;
    ReferenceBSPNode* parent = nullptr;
    std::unique_ptr<ReferenceBSPNode> left, right;
    float plane[4] = {0.f, 0.f, 0.f, 0.f}; // normal and offset: in front when n . p + d > 0
    Vec lower, upper;
};

namespace {

// distPointTriangleSquared without the message, for the tree search, which meets degenerate
// triangles often and skips them.
float closestOnTriangle(const Vec& q, const Vec& a, const Vec& b, const Vec& c, Vec& closest)
{
    const Vec ab = b - a, ac = c - a;
    const Vec n = ab % ac;
    if ((n | n) < FLT_MIN)
        return -1.f;
    // Closest point by the Voronoi region of the projection.
    const Vec ap = q - a;
    const float d1 = ab | ap, d2 = ac | ap;
    Vec best;
    if (d1 <= 0.f && d2 <= 0.f) {
        best = a;
    } else {
        const Vec bp = q - b;
        const float d3 = ab | bp, d4 = ac | bp;
        const Vec cp = q - c;
        const float d5 = ab | cp, d6 = ac | cp;
        const float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0.f && d4 <= d3)
            best = b;
        else if (vc <= 0.f && d1 >= 0.f && d3 <= 0.f)
            best = a + ab * (d1 / (d1 - d3));
        else if (d6 >= 0.f && d5 <= d6)
            best = c;
        else if (vb <= 0.f && d2 >= 0.f && d6 <= 0.f)
            best = a + ac * (d2 / (d2 - d6));
        else if (va <= 0.f && (d4 - d3) >= 0.f && (d5 - d6) >= 0.f)
            best = b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
        else {
            const float denom = 1.f / (va + vb + vc);
            best = a + ab * (vb * denom) + ac * (vc * denom);
        }
    }
    closest = best;
    return (q - best).sqrnorm();
}

} // namespace

float distPointTriangleSquared(const Vec& q, const Vec& a, const Vec& b, const Vec& c, Vec& closest)
{
    const float d = closestOnTriangle(q, a, b, c, closest);
    if (d < 0.f)
        std::cerr << "distPointTriangleSquared: Degenerated triangle !\n";
    return d;
}

bool barycentricWeights(const Vec& x, const Vec& a, const Vec& b, const Vec& c, float weights[3])
{
    const Vec n = (b - a) % (c - a);
    const float ax = std::abs(n[0]), ay = std::abs(n[1]), az = std::abs(n[2]);
    const int axis = (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
    const float big = n[axis];
    if (static_cast<double>(std::abs(big)) + 1.0 == 1.0)
        return false;
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // 2-D cross products in the plane that drops `axis`: sub-triangle areas over the whole.
    auto cross2 = [u, v](const Vec& p, const Vec& q, const Vec& r) {
        return (q[u] - p[u]) * (r[v] - p[v]) - (q[v] - p[v]) * (r[u] - p[u]);
    };
    const float wb = cross2(a, x, c) / big;
    const float wc = cross2(a, b, x) / big;
    weights[1] = wb;
    weights[2] = wc;
    weights[0] = 1.f - wb - wc;
    return true;
}

ReferenceBSP::ReferenceBSP(const Mesh& mesh, float startDistance) : mesh_(mesh), startDistance_(startDistance) {}

ReferenceBSP::~ReferenceBSP() = default;

void ReferenceBSP::addFace(Mesh::FaceHandle f)
{
    faces_.push_back(f.idx());
    ++elements_;
}

void ReferenceBSP::build()
{
    corners_.assign(mesh_.n_faces(), {});
    for (int f : faces_) {
        auto h = mesh_.halfedge_handle(Mesh::FaceHandle(f));
        auto& c = corners_[static_cast<std::size_t>(f)];
        for (int i = 0; i < 3; ++i) {
            c[i] = mesh_.point(mesh_.to_vertex_handle(h));
            h = mesh_.next_halfedge_handle(h);
        }
    }
    root_ = std::make_unique<ReferenceBSPNode>();
    root_->faces.swap(faces_);
    elements_ = 1;
    root_->lower = Vec(FLT_MAX, FLT_MAX, FLT_MAX);
    root_->upper = Vec(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int f : root_->faces)
        for (const auto& p : corners_[static_cast<std::size_t>(f)]) {
            root_->lower.minimize(p);
            root_->upper.maximize(p);
        }
    splitRecursively(*root_, 10, 100);
}

void ReferenceBSP::splitRecursively(ReferenceBSPNode& node, std::size_t limit, int depth)
{
    if (depth == 0 || node.faces.size() <= limit)
        return;
    const Vec extent = node.upper - node.lower;
    int axis = 0;
    if (extent[1] > extent[0])
        axis = 1;
    if (extent[2] > std::max(extent[0], extent[1]))
        axis = 2;
    std::vector<Vec> points;
    points.reserve(node.faces.size() * 3);
    for (int f : node.faces)
        for (const auto& p : corners_[static_cast<std::size_t>(f)])
            points.push_back(p);
    std::stable_sort(points.begin(), points.end(), [axis](const Vec& a, const Vec& b) { return a[axis] < b[axis]; });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    const float split = points[points.size() / 2][axis];
    node.plane[0] = node.plane[1] = node.plane[2] = 0.f;
    node.plane[axis] = 1.f;
    node.plane[3] = -split;

    std::vector<int> left, right;
    for (int f : node.faces) {
        bool front = false, back = false;
        for (const auto& p : corners_[static_cast<std::size_t>(f)]) {
            if (p[axis] - split > 0.f)
                front = true;
            else
                back = true;
        }
        if (front)
            left.push_back(f);
        if (back)
            right.push_back(f);
    }
    if (left.size() == node.faces.size() || right.size() == node.faces.size())
        return;
    std::vector<int>().swap(node.faces);
    node.left = std::make_unique<ReferenceBSPNode>();
    node.right = std::make_unique<ReferenceBSPNode>();
    node.left->faces = std::move(left);
    node.right->faces = std::move(right);
    node.left->parent = node.right->parent = &node;
    node.left->lower = node.right->lower = node.lower;
    node.left->upper = node.right->upper = node.upper;
    node.left->lower[axis] = split;
    node.right->upper[axis] = split;
    elements_ += 2;
    splitRecursively(*node.left, limit, depth - 1);
    splitRecursively(*node.right, limit, depth - 1);
}

void ReferenceBSP::nearestInNode(const ReferenceBSPNode& node, const Vec& p, float& best, int& face) const
{
    if (node.left) {
        const float a = node.plane[0] * p[0] + node.plane[1] * p[1] + node.plane[2] * p[2] + node.plane[3];
        const ReferenceBSPNode& nearSide = a > 0.f ? *node.left : *node.right;
        const ReferenceBSPNode& farSide = a > 0.f ? *node.right : *node.left;
        nearestInNode(nearSide, p, best, face);
        if (best <= a * a)
            return;
        nearestInNode(farSide, p, best, face);
        return;
    }
    for (int f : node.faces) {
        const auto& c = corners_[static_cast<std::size_t>(f)];
        Vec closest;
        const float d = closestOnTriangle(p, c[0], c[1], c[2], closest);
        // A triangle without area (-1) has no closest point; it must not win the search.
        if (d >= 0.f && d < best) {
            best = d;
            face = f;
        }
    }
}

std::pair<int, float> ReferenceBSP::nearest(const Vec& p) const
{
    if (!root_)
        throw std::runtime_error("It seems like the BSP hasn't been built, yet. Did you call build(...)?");
    float best = startDistance_;
    int face = -1;
    nearestInNode(*root_, p, best, face);
    return {face, face < 0 ? std::numeric_limits<float>::infinity() : std::sqrt(best)};
}

} // namespace qelta::algorithms
