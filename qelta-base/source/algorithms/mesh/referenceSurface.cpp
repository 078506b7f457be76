#include "algorithms/mesh/referenceSurface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

using Vec = OpenMesh::Vec3f;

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

// A subtree built on one thread, depth first from its root at 0. A child number of 0 or more is a
// node of the part; -2 - k is the root of `parts[k]`, built on a thread of its own; leaf runs
// count from the part's own first leaf face.
struct ReferenceBSP::Part {
    std::vector<FlatNode> nodes;
    std::vector<LeafFace> leaves;
    std::vector<std::unique_ptr<Part>> parts;
};

// The nodes on the path being built, each node's after its parent's, by face slot: the faces
// (places in the tree's face list, ascending within a node), their corners (three per face, in
// list order) and, per axis, the node's corners sorted by their coordinate on that axis with
// equal coordinates in list order (the order a stable sort of the node's corners leaves them),
// as 4 x face number within the node + corner. Splitting a node keeps the order of each list in
// both children, so the lists are sorted once, at the root. Also, for the node being split, its
// distinct corners in sorted order, and per face what it becomes in each child: 4 x its number
// there, or -1 when it does not go there.
// The lists only grow: slots above the path keep stale values.
struct ReferenceBSP::PartScratch {
    std::vector<int> faces;
    std::vector<Vec> corners;
    std::array<std::vector<int>, 3> byAxis;
    std::vector<int> toLeft, toRight;
    std::vector<const Vec*> distinct;

    void reserveSlots(std::size_t faceSlots)
    {
        if (faceSlots <= faces.size())
            return;
        faceSlots = std::max(faceSlots, 2 * faces.size());
        faces.resize(faceSlots);
        corners.resize(3 * faceSlots);
        for (auto& list : byAxis)
            list.resize(3 * faceSlots);
    }
};

namespace {

// Nodes of at least this many faces hand their halves to two threads.
constexpr std::size_t parallelNodeFaces = 4096;

// The order of floats as unsigned integers; -0 counts as +0, as it does for the comparison.
std::uint32_t orderedKey(float x)
{
    x += 0.f;
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// The corners 0..n-1 of `points` (three per face), sorted by their coordinate on `axis`, equal
// ones in index order (a stable radix sort of the coordinates' keys), into `order` as
// 4 x face + corner.
void sortByAxis(const Vec* points, std::size_t n, int axis, int* order)
{
    std::vector<std::uint32_t> keys(n);
    for (std::size_t i = 0; i < n; ++i)
        keys[i] = orderedKey(points[i][axis]);
    std::vector<int> from(n), to(n);
    for (std::size_t i = 0; i < n; ++i)
        from[i] = static_cast<int>(i);
    constexpr int digitBits[3] = {11, 11, 10};
    int shift = 0;
    for (int bits : digitBits) {
        std::vector<std::size_t> start((std::size_t(1) << bits) + 1, 0);
        const std::uint32_t mask = (1u << bits) - 1u;
        for (int i : from)
            ++start[((keys[static_cast<std::size_t>(i)] >> shift) & mask) + 1];
        for (std::size_t d = 1; d < start.size(); ++d)
            start[d] += start[d - 1];
        for (int i : from)
            to[start[(keys[static_cast<std::size_t>(i)] >> shift) & mask]++] = i;
        from.swap(to);
        shift += bits;
    }
    for (std::size_t i = 0; i < n; ++i)
        order[i] = 4 * (from[i] / 3) + from[i] % 3;
}

// The axis of the box's largest extent, x before y before z.
int splitAxis(const Vec& lower, const Vec& upper)
{
    const Vec extent = upper - lower;
    int axis = 0;
    if (extent[1] > extent[0])
        axis = 1;
    if (extent[2] > std::max(extent[0], extent[1]))
        axis = 2;
    return axis;
}

} // namespace

ReferenceBSP::ReferenceBSP(const Mesh& mesh, float startDistance) : mesh_(mesh), startDistance_(startDistance) {}

ReferenceBSP::~ReferenceBSP() = default;

void ReferenceBSP::addFace(Mesh::FaceHandle f)
{
    faces_.push_back(f.idx());
    ++elements_;
}

void ReferenceBSP::build(int threads)
{
    nodes_.clear();
    leafFaces_.clear();
    corners_.assign(mesh_.n_faces(), {});
    const std::size_t n = faces_.size();
    PartScratch scratch;
    scratch.reserveSlots(n);
    Vec lower(FLT_MAX, FLT_MAX, FLT_MAX), upper(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        scratch.faces[i] = static_cast<int>(i);
        auto h = mesh_.halfedge_handle(Mesh::FaceHandle(faces_[i]));
        auto& c = corners_[static_cast<std::size_t>(faces_[i])];
        for (std::size_t k = 0; k < 3; ++k) {
            c[k] = mesh_.point(mesh_.to_vertex_handle(h));
            scratch.corners[3 * i + k] = c[k];
            lower.minimize(c[k]);
            upper.maximize(c[k]);
            h = mesh_.next_halfedge_handle(h);
        }
    }
    parallelBlocks(threads, 0, 3, 1, [&](int, long long from, long long to) {
        for (long long a = from; a < to; ++a)
            sortByAxis(scratch.corners.data(), 3 * n, static_cast<int>(a), scratch.byAxis[std::size_t(a)].data());
    });
    Part root;
    splitRecursively(root, scratch, 0, n, lower, upper, 100, threads);
    std::size_t nodeCount = 0, leafCount = 0;
    countBuilt(root, nodeCount, leafCount);
    nodes_.reserve(nodeCount);
    leafFaces_.reserve(leafCount);
    flatten(root);
    elements_ = static_cast<int>(nodes_.size());
    std::vector<int>().swap(faces_);
}

// The node of the `count` faces from slot `first` on in the scratch lists (its box `lower`,
// `upper`), and below it; returns its number in `part`.
std::int32_t ReferenceBSP::splitRecursively(Part& part, PartScratch& s, std::size_t first, std::size_t count,
                                            const Vec& lower, const Vec& upper, int depth, int threads)
{
    constexpr std::size_t limit = 10;
    const auto index = static_cast<std::int32_t>(part.nodes.size());
    part.nodes.push_back(FlatNode{{0.f, 0.f, 0.f, 0.f}, -1, -1, 0, 0});
    auto leaf = [&] {
        FlatNode& node = part.nodes[static_cast<std::size_t>(index)];
        node.first = static_cast<std::int32_t>(part.leaves.size());
        node.count = static_cast<std::int32_t>(count);
        for (std::size_t f = first; f < first + count; ++f)
            part.leaves.push_back(LeafFace{s.corners[3 * f], s.corners[3 * f + 1], s.corners[3 * f + 2],
                                           faces_[static_cast<std::size_t>(s.faces[f])]});
        return index;
    };
    if (depth == 0 || count <= limit)
        return leaf();

    // The plane through the middle one of the node's corners along the axis, a run of equal
    // points counting once.
    const int axis = splitAxis(lower, upper);
    const Vec* corners = s.corners.data() + 3 * first;
    const int* sorted = s.byAxis[static_cast<std::size_t>(axis)].data() + 3 * first;
    s.distinct.resize(3 * count);
    std::size_t distinct = 0;
    const Vec* previous = nullptr;
    for (std::size_t i = 0; i < 3 * count; ++i) {
        const Vec* c = &corners[3 * (sorted[i] >> 2) + (sorted[i] & 3)];
        if (!previous || (*c)[0] != (*previous)[0] || (*c)[1] != (*previous)[1] || (*c)[2] != (*previous)[2])
            s.distinct[distinct++] = c;
        previous = c;
    }
    const float split = (*s.distinct[distinct / 2])[axis];
    float* plane = part.nodes[static_cast<std::size_t>(index)].plane;
    plane[axis] = 1.f;
    plane[3] = -split;

    // A face goes left when a corner is strictly in front of the plane, right when a corner is
    // not.
    s.toLeft.resize(count);
    s.toRight.resize(count);
    std::size_t leftCount = 0, rightCount = 0;
    for (std::size_t f = 0; f < count; ++f) {
        bool front = false, back = false;
        for (std::size_t k = 0; k < 3; ++k) {
            if (corners[3 * f + k][axis] - split > 0.f)
                front = true;
            else
                back = true;
        }
        s.toLeft[f] = front ? static_cast<int>(4 * leftCount++) : -1;
        s.toRight[f] = back ? static_cast<int>(4 * rightCount++) : -1;
    }
    if (leftCount == count || rightCount == count)
        return leaf();

    Vec leftLower = lower, rightUpper = upper;
    leftLower[axis] = split;
    rightUpper[axis] = split;
    // The children's faces, corners and (when one is split in turn) sorted lists: the left one's
    // from slot `leftTo` on in `leftInto`, the right one's from `rightTo` on in `rightInto`; both
    // may be `s` itself (growing it moves its lists). The list entry just after each child's
    // lists is overwritten: the slot after each child must be free.
    auto copyChildren = [&](PartScratch& leftInto, std::size_t leftTo, PartScratch& rightInto, std::size_t rightTo) {
        leftInto.reserveSlots(leftTo + leftCount + 1);
        rightInto.reserveSlots(rightTo + rightCount + 1);
        for (std::size_t f = 0; f < count; ++f) {
            const std::size_t from = first + f;
            if (s.toLeft[f] >= 0) {
                const std::size_t to = leftTo + static_cast<std::size_t>(s.toLeft[f] >> 2);
                leftInto.faces[to] = s.faces[from];
                for (std::size_t k = 0; k < 3; ++k)
                    leftInto.corners[3 * to + k] = s.corners[3 * from + k];
            }
            if (s.toRight[f] >= 0) {
                const std::size_t to = rightTo + static_cast<std::size_t>(s.toRight[f] >> 2);
                rightInto.faces[to] = s.faces[from];
                for (std::size_t k = 0; k < 3; ++k)
                    rightInto.corners[3 * to + k] = s.corners[3 * from + k];
            }
        }
        if (depth == 1 || (leftCount <= limit && rightCount <= limit))
            return;
        const int* toLeft = s.toLeft.data();
        const int* toRight = s.toRight.data();
        for (std::size_t a = 0; a < 3; ++a) {
            const int* from = s.byAxis[a].data() + 3 * first;
            int* left = leftInto.byAxis[a].data() + 3 * leftTo;
            int* right = rightInto.byAxis[a].data() + 3 * rightTo;
            for (std::size_t i = 0; i < 3 * count; ++i) {
                const int c = from[i];
                const int l = toLeft[c >> 2], r = toRight[c >> 2];
                *left = l | (c & 3);
                left += l >= 0;
                *right = r | (c & 3);
                right += r >= 0;
            }
        }
    };
    FlatNode* node = &part.nodes[static_cast<std::size_t>(index)];
    if (threads > 1 && count >= parallelNodeFaces) {
        // Each half on a thread of its own, in a part of its own.
        const auto k = static_cast<std::int32_t>(part.parts.size());
        for (int c = 0; c < 2; ++c)
            part.parts.push_back(std::make_unique<Part>());
        PartScratch halves[2];
        copyChildren(halves[0], 0, halves[1], 0);
        node->left = -2 - k;
        node->right = -3 - k;
        if (first == 0)
            s = PartScratch(); // nothing of this part's path is needed any more
        const Vec boxes[2][2] = {{leftLower, upper}, {lower, rightUpper}};
        Part* parts[2] = {part.parts[std::size_t(k)].get(), part.parts[std::size_t(k) + 1].get()};
        parallelBlocks(threads, 0, 2, 1, [&](int, long long from, long long to) {
            for (long long c = from; c < to; ++c)
                splitRecursively(*parts[c], halves[c], 0, c == 0 ? leftCount : rightCount, boxes[c][0], boxes[c][1],
                                 depth - 1, threads);
        });
        return index;
    }
    // The right child's lists, then the left child's, above this node's.
    const std::size_t rightFirst = first + count, leftFirst = rightFirst + rightCount + 1;
    s.reserveSlots(leftFirst + leftCount + 1);
    copyChildren(s, leftFirst, s, rightFirst);
    const std::int32_t left = splitRecursively(part, s, leftFirst, leftCount, leftLower, upper, depth - 1, threads);
    const std::int32_t right = splitRecursively(part, s, rightFirst, rightCount, lower, rightUpper, depth - 1, threads);
    node = &part.nodes[static_cast<std::size_t>(index)];
    node->left = left;
    node->right = right;
    return index;
}

void ReferenceBSP::countBuilt(const Part& part, std::size_t& nodes, std::size_t& leaves) const
{
    nodes += part.nodes.size();
    leaves += part.leaves.size();
    for (const auto& p : part.parts)
        countBuilt(*p, nodes, leaves);
}

// Appends the part and the parts below it to the tree's arrays, freeing them on the way; returns
// the number of its root.
std::int32_t ReferenceBSP::flatten(Part& part)
{
    const auto base = static_cast<std::int32_t>(nodes_.size());
    const auto leafBase = static_cast<std::int32_t>(leafFaces_.size());
    for (FlatNode n : part.nodes) {
        if (n.left >= 0) {
            n.left += base;
            n.right += base;
        } else if (n.left == -1) {
            n.first += leafBase;
        }
        nodes_.push_back(n);
    }
    leafFaces_.insert(leafFaces_.end(), part.leaves.begin(), part.leaves.end());
    std::vector<LeafFace>().swap(part.leaves);
    for (std::size_t i = 0; i < part.nodes.size(); ++i) {
        const FlatNode n = part.nodes[i];
        if (n.left <= -2)
            nodes_[static_cast<std::size_t>(base) + i].left = flatten(*part.parts[static_cast<std::size_t>(-2 - n.left)]);
        if (n.right <= -2)
            nodes_[static_cast<std::size_t>(base) + i].right = flatten(*part.parts[static_cast<std::size_t>(-2 - n.right)]);
    }
    return base;
}

void ReferenceBSP::nearestInNode(std::int32_t index, const Vec& p, float& best, int& face) const
{
    const FlatNode& node = nodes_[static_cast<std::size_t>(index)];
    if (node.left >= 0) {
        const float a = node.plane[0] * p[0] + node.plane[1] * p[1] + node.plane[2] * p[2] + node.plane[3];
        const std::int32_t nearSide = a > 0.f ? node.left : node.right;
        const std::int32_t farSide = a > 0.f ? node.right : node.left;
        nearestInNode(nearSide, p, best, face);
        if (best <= a * a)
            return;
        nearestInNode(farSide, p, best, face);
        return;
    }
    const LeafFace* leaf = leafFaces_.data() + node.first;
    for (std::int32_t i = 0; i < node.count; ++i) {
        Vec closest;
        const float d = closestOnTriangle(p, leaf[i].a, leaf[i].b, leaf[i].c, closest);
        // A triangle without area (-1) has no closest point; it must not win the search.
        if (d >= 0.f && d < best) {
            best = d;
            face = leaf[i].face;
        }
    }
}

std::pair<int, float> ReferenceBSP::nearest(const Vec& p) const
{
    if (nodes_.empty())
        throw std::runtime_error("It seems like the BSP hasn't been built, yet. Did you call build(...)?");
    float best = startDistance_;
    int face = -1;
    nearestInNode(0, p, best, face);
    return {face, face < 0 ? std::numeric_limits<float>::infinity() : std::sqrt(best)};
}

} // namespace qelta::algorithms
