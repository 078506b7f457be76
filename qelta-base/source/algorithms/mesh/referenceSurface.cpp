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
    std::vector<std::int32_t> leaves;
    std::vector<std::unique_ptr<Part>> parts;
};

// The nodes on the path being built, each node's after its parent's, by face slot: the faces
// (places in the tree's face list, ascending within a node), their corners (three per face, in
// list order) and, per axis, the node's corners sorted by their coordinate on that axis with
// equal coordinates in list order (the order a stable sort of the node's corners leaves them),
// as 4 x face number within the node + corner. Splitting a node keeps the order of each list in
// both children, so the lists are sorted once, at the root. Also, for the node being split, its
// distinct corners in sorted order, and per face what it becomes in the child being made: 4 x
// its number there, or -1 when it does not go there. The lists only grow: slots above the path
// keep stale values.
struct ReferenceBSP::PartScratch {
    // An array that leaves its elements uninitialised, so that slots never used are never
    // touched.
    template <class T>
    struct Slots {
        std::unique_ptr<T[]> data;
        T& operator[](std::size_t i) { return data[i]; }
        const T& operator[](std::size_t i) const { return data[i]; }
    };
    std::size_t slots = 0;
    Slots<int> faces;
    Slots<Vec> corners;
    std::array<Slots<int>, 3> byAxis;
    std::vector<int> target;
    std::vector<const Vec*> distinct;

    // Room for `faceSlots` face slots, keeping what the first `kept` hold.
    void reserveSlots(std::size_t faceSlots, std::size_t kept)
    {
        if (faceSlots <= slots)
            return;
        faceSlots = std::max(faceSlots, 2 * slots);
        grow(faces, 1, faceSlots, kept);
        grow(corners, 3, faceSlots, kept);
        for (auto& list : byAxis)
            grow(list, 3, faceSlots, kept);
        slots = faceSlots;
    }

private:
    template <class T>
    static void grow(Slots<T>& array, std::size_t perSlot, std::size_t faceSlots, std::size_t kept)
    {
        std::unique_ptr<T[]> bigger(new T[perSlot * faceSlots]);
        if (array.data)
            std::copy(array.data.get(), array.data.get() + perSlot * kept, bigger.get());
        array.data = std::move(bigger);
    }
};

namespace {

// Nodes of at least this many faces hand one half to another thread, as long as the build has not
// made enough parts for its threads.
constexpr std::size_t parallelNodeFaces = 4096;

// Slots a path below a node of `faces` faces needs: each child holds about three fifths of its
// parent's faces (those the plane cuts go to both).
std::size_t stackSlots(std::size_t faces)
{
    return faces + 3 * faces / 2 + 64;
}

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
    corners_.assign(mesh_.n_faces(), {});
    for (int f : faces_) {
        auto h = mesh_.halfedge_handle(Mesh::FaceHandle(f));
        for (auto& c : corners_[static_cast<std::size_t>(f)]) {
            c = mesh_.point(mesh_.to_vertex_handle(h));
            h = mesh_.next_halfedge_handle(h);
        }
    }
    buildTree(threads);
}

void ReferenceBSP::build(std::vector<std::array<Vec, 3>> corners, int threads)
{
    corners_ = std::move(corners);
    faces_.resize(corners_.size());
    for (std::size_t f = 0; f < faces_.size(); ++f)
        faces_[f] = static_cast<int>(f);
    elements_ = static_cast<int>(faces_.size());
    buildTree(threads);
}

void ReferenceBSP::buildTree(int threads)
{
    nodes_.clear();
    leafFaces_.clear();
    const std::size_t n = faces_.size();
    PartScratch scratch;
    scratch.reserveSlots(stackSlots(n), 0);
    Vec lower(FLT_MAX, FLT_MAX, FLT_MAX), upper(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        scratch.faces[i] = static_cast<int>(i);
        const auto& c = corners_[static_cast<std::size_t>(faces_[i])];
        for (std::size_t k = 0; k < 3; ++k) {
            scratch.corners[3 * i + k] = c[k];
            lower.minimize(c[k]);
            upper.maximize(c[k]);
        }
    }
    parallelBlocks(threads, 0, 3, 1, [&](int, long long from, long long to) {
        for (long long a = from; a < to; ++a)
            sortByAxis(scratch.corners.data.get(), 3 * n, static_cast<int>(a), scratch.byAxis[std::size_t(a)].data.get());
    });
    Part root;
    // Up to about eight parts a thread, so that threads that finish early find work.
    int spawns = 3;
    while ((1 << (spawns - 3)) < threads)
        ++spawns;
    splitRecursively(root, scratch, 0, n, lower, upper, 100, spawns, threads);
    if (root.parts.empty()) {
        nodes_.swap(root.nodes);
        leafFaces_.swap(root.leaves);
    } else {
        std::size_t nodeCount = 0, leafCount = 0;
        countBuilt(root, nodeCount, leafCount);
        nodes_.reserve(nodeCount);
        leafFaces_.reserve(leafCount);
        flatten(root);
    }
    elements_ = static_cast<int>(nodes_.size());
    std::vector<int>().swap(faces_);
}

// The node of the `count` faces from slot `first` on in the scratch lists (its box `lower`,
// `upper`), and below it; returns its number in `part`.
std::int32_t ReferenceBSP::splitRecursively(Part& part, PartScratch& s, std::size_t first, std::size_t count,
                                            const Vec& lower, const Vec& upper, int depth, int spawns, int threads)
{
    constexpr std::size_t limit = 10;
    const auto index = static_cast<std::int32_t>(part.nodes.size());
    part.nodes.push_back(FlatNode{{0.f, 0.f, 0.f, 0.f}, -1, -1, 0, 0});
    auto leaf = [&] {
        FlatNode& node = part.nodes[static_cast<std::size_t>(index)];
        node.first = static_cast<std::int32_t>(part.leaves.size());
        node.count = static_cast<std::int32_t>(count);
        for (std::size_t f = first; f < first + count; ++f)
            part.leaves.push_back(faces_[static_cast<std::size_t>(s.faces[f])]);
        return index;
    };
    if (depth == 0 || count <= limit)
        return leaf();

    // The plane through the middle one of the node's corners along the axis, a run of equal
    // points counting once.
    const int axis = splitAxis(lower, upper);
    {
        const Vec* corners = s.corners.data.get() + 3 * first;
        const int* sorted = s.byAxis[static_cast<std::size_t>(axis)].data.get() + 3 * first;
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
    }
    const float split = -part.nodes[static_cast<std::size_t>(index)].plane[3];

    // A face goes left (side 1) when a corner is strictly in front of the plane, right (side 2)
    // when a corner is not.
    auto sidesOf = [&](std::size_t f) {
        unsigned sides = 0;
        for (std::size_t k = 0; k < 3; ++k)
            sides |= s.corners[3 * (first + f) + k][axis] - split > 0.f ? 1u : 2u;
        return sides;
    };
    std::size_t leftCount = 0, rightCount = 0;
    for (std::size_t f = 0; f < count; ++f) {
        const unsigned sides = sidesOf(f);
        leftCount += sides & 1u;
        rightCount += sides >> 1;
    }
    if (leftCount == count || rightCount == count)
        return leaf();

    // The faces, corners and (when it is split in turn) sorted lists of the child on `side`, from
    // slot `to` on in `into`, which may be `s` itself above this node (growing it moves its lists).
    auto makeChild = [&](PartScratch& into, std::size_t to, unsigned side, std::size_t childCount) {
        into.reserveSlots(to + childCount + 1, to); // the list entry after the child's is overwritten
        s.target.resize(count);
        int next = 0;
        for (std::size_t f = 0; f < count; ++f) {
            if (!(sidesOf(f) & side)) {
                s.target[f] = -1;
                continue;
            }
            const std::size_t slot = to + static_cast<std::size_t>(next);
            into.faces[slot] = s.faces[first + f];
            for (std::size_t k = 0; k < 3; ++k)
                into.corners[3 * slot + k] = s.corners[3 * (first + f) + k];
            s.target[f] = 4 * next++;
        }
        if (depth == 1 || childCount <= limit)
            return;
        const int* target = s.target.data();
        for (std::size_t a = 0; a < 3; ++a) {
            const int* from = s.byAxis[a].data.get() + 3 * first;
            int* out = into.byAxis[a].data.get() + 3 * to;
            for (std::size_t i = 0; i < 3 * count; ++i) {
                const int t = target[from[i] >> 2];
                *out = t | (from[i] & 3);
                out += t >= 0;
            }
        }
    };
    Vec leftLower = lower, rightUpper = upper;
    leftLower[axis] = split;
    rightUpper[axis] = split;
    if (threads > 1 && spawns > 0 && count >= parallelNodeFaces) {
        // The right half on another thread, in a part of its own; the left one goes on here.
        const auto k = static_cast<std::int32_t>(part.parts.size());
        part.parts.push_back(std::make_unique<Part>());
        Part& rightPart = *part.parts.back();
        PartScratch rightScratch;
        rightScratch.reserveSlots(stackSlots(rightCount), 0);
        makeChild(rightScratch, 0, 2u, rightCount);
        makeChild(s, first + count, 1u, leftCount);
        part.nodes[static_cast<std::size_t>(index)].right = -2 - k;
        std::int32_t left = -1;
        parallelBlocks(threads, 0, 2, 1, [&](int, long long from, long long to) {
            for (long long c = from; c < to; ++c) {
                if (c == 0)
                    left = splitRecursively(part, s, first + count, leftCount, leftLower, upper, depth - 1, spawns - 1,
                                            threads);
                else
                    splitRecursively(rightPart, rightScratch, 0, rightCount, lower, rightUpper, depth - 1, spawns - 1,
                                     threads);
            }
        });
        part.nodes[static_cast<std::size_t>(index)].left = left;
        return index;
    }
    // Each child above this node in turn: the right one is made only once the left one's subtree
    // is done, so that the path holds one child per level.
    makeChild(s, first + count, 1u, leftCount);
    const std::int32_t left =
        splitRecursively(part, s, first + count, leftCount, leftLower, upper, depth - 1, spawns, threads);
    makeChild(s, first + count, 2u, rightCount);
    const std::int32_t right =
        splitRecursively(part, s, first + count, rightCount, lower, rightUpper, depth - 1, spawns, threads);
    part.nodes[static_cast<std::size_t>(index)].left = left;
    part.nodes[static_cast<std::size_t>(index)].right = right;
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
    std::vector<std::int32_t>().swap(part.leaves);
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
    const std::int32_t* leaf = leafFaces_.data() + node.first;
    for (std::int32_t i = 0; i < node.count; ++i) {
        const auto& c = corners_[static_cast<std::size_t>(leaf[i])];
        Vec closest;
        const float d = closestOnTriangle(p, c[0], c[1], c[2], closest);
        // A triangle without area (-1) has no closest point; it must not win the search.
        if (d >= 0.f && d < best) {
            best = d;
            face = leaf[i];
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
