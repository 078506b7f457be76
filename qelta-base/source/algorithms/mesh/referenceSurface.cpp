#include "algorithms/mesh/referenceSurface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>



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

// The nodes on the path being built, each node's after its parent's, by face slot: the face (its
// number in the mesh), the point numbers of its corners (equal points, equal numbers), its sides
// of the node's plane and, per axis, the node's corners sorted by their coordinate on that axis
// with equal coordinates in list order (the order a stable sort of the node's corners leaves
// them), as 4 x face number within the node + corner. Splitting a node keeps the order of each
// list in both children, so the lists are sorted once, at the root. The slots are left
// uninitialised, so that slots the path never reaches are never touched; they only grow, and
// slots above the path keep stale values. Also, for the node being split, what each of its faces
// becomes in the child being made: 4 x its number there, or -1 when it does not go there.
struct ReferenceBSP::BuildStack {
    std::size_t slots = 0;
    std::unique_ptr<int[]> faces;
    std::unique_ptr<int[]> points; // three a slot: the corners' point numbers
    std::unique_ptr<std::uint8_t[]> sides;
    std::array<std::unique_ptr<int[]>, 3> byAxis;
    std::vector<int> target;

    // Room for `faceSlots` face slots, keeping what the first `kept` hold.
    void reserveSlots(std::size_t faceSlots, std::size_t kept)
    {
        if (faceSlots <= slots)
            return;
        faceSlots = std::max(faceSlots, 2 * slots);
        grow(faces, 1, faceSlots, kept);
        grow(points, 3, faceSlots, kept);
        grow(sides, 1, faceSlots, kept);
        for (auto& list : byAxis)
            grow(list, 3, faceSlots, kept);
        slots = faceSlots;
    }

private:
    template <class T>
    static void grow(std::unique_ptr<T[]>& array, std::size_t perSlot, std::size_t faceSlots, std::size_t kept)
    {
        std::unique_ptr<T[]> bigger(new T[perSlot * faceSlots]);
        if (array)
            std::copy(array.get(), array.get() + perSlot * kept, bigger.get());
        array = std::move(bigger);
    }
};

namespace {

// A path holds a node and one child of each node above it, each with about three fifths of its
// parent's faces (those the plane cuts go to both).
std::size_t pathSlots(std::size_t faces)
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

bool samePoint(const Vec& a, const Vec& b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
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

void ReferenceBSP::build()
{
    corners_.assign(mesh_.n_faces(), {});
    for (int f : faces_) {
        auto h = mesh_.halfedge_handle(Mesh::FaceHandle(f));
        for (auto& c : corners_[static_cast<std::size_t>(f)]) {
            c = mesh_.point(mesh_.to_vertex_handle(h));
            h = mesh_.next_halfedge_handle(h);
        }
    }
    buildTree();
}

void ReferenceBSP::build(std::vector<std::array<Vec, 3>> corners)
{
    corners_ = std::move(corners);
    faces_.resize(corners_.size());
    for (std::size_t f = 0; f < faces_.size(); ++f)
        faces_[f] = static_cast<int>(f);
    elements_ = static_cast<int>(faces_.size());
    buildTree();
}

void ReferenceBSP::buildTree()
{
    const std::size_t n = faces_.size();
    nodes_.clear();
    leafFaces_.clear();
    BuildStack stack;
    stack.reserveSlots(pathSlots(n), 0);
    Vec lower(FLT_MAX, FLT_MAX, FLT_MAX), upper(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        stack.faces[i] = faces_[i];
        for (const Vec& c : corners_[static_cast<std::size_t>(faces_[i])]) {
            lower.minimize(c);
            upper.maximize(c);
        }
    }
    // Each axis's list by a stable radix sort of the corners' coordinate keys.
    std::vector<std::uint32_t> keys(3 * n);
    std::vector<int> from(3 * n), to(3 * n);
    for (std::size_t a = 0; a < 3; ++a) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < 3; ++k)
                keys[3 * i + k] = orderedKey(corners_[static_cast<std::size_t>(faces_[i])][k][a]);
        for (std::size_t e = 0; e < 3 * n; ++e)
            from[e] = static_cast<int>(e);
        constexpr int digitBits[3] = {11, 11, 10};
        int shift = 0;
        for (int bits : digitBits) {
            std::vector<std::size_t> start((std::size_t(1) << bits) + 1, 0);
            const std::uint32_t mask = (1u << bits) - 1u;
            for (int e : from)
                ++start[((keys[static_cast<std::size_t>(e)] >> shift) & mask) + 1];
            for (std::size_t d = 1; d < start.size(); ++d)
                start[d] += start[d - 1];
            for (int e : from)
                to[start[(keys[static_cast<std::size_t>(e)] >> shift) & mask]++] = e;
            from.swap(to);
            shift += bits;
        }
        for (std::size_t e = 0; e < 3 * n; ++e)
            stack.byAxis[a][e] = 4 * (from[e] / 3) + from[e] % 3;
    }
    std::vector<std::uint32_t>().swap(keys);
    std::vector<int>().swap(from);
    std::vector<int>().swap(to);
    numberPoints(stack, n);
    // about 1.3 nodes and 6 leaf entries a face; room that is not used is not touched
    nodes_.reserve(2 * n + 1);
    leafFaces_.reserve(8 * n);
    splitRecursively(stack, 0, n, lower, upper, 100);
    elements_ = static_cast<int>(nodes_.size());
    std::vector<int>().swap(faces_);
}

// Gives equal points equal numbers (the first corner's of each): equal points lie in one run of
// equal x in the x list, which is sorted by y and z within.
void ReferenceBSP::numberPoints(BuildStack& s, std::size_t n) const
{
    const int* byX = s.byAxis[0].get();
    auto corner = [&](int entry) -> const Vec& {
        return corners_[static_cast<std::size_t>(s.faces[static_cast<std::size_t>(entry >> 2)])]
                       [static_cast<std::size_t>(entry & 3)];
    };
    std::vector<std::pair<std::uint64_t, int>> run;
    for (std::size_t begin = 0, end = 0; begin < 3 * n; begin = end) {
        const std::uint32_t x = orderedKey(corner(byX[begin])[0]);
        for (end = begin + 1; end < 3 * n && orderedKey(corner(byX[end])[0]) == x; ++end) {
        }
        run.clear();
        for (std::size_t i = begin; i < end; ++i) {
            const Vec& c = corner(byX[i]);
            run.emplace_back((std::uint64_t(orderedKey(c[1])) << 32) | orderedKey(c[2]), byX[i]);
        }
        std::sort(run.begin(), run.end());
        int number = -1;
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (i == 0 || !samePoint(corner(run[i].second), corner(run[i - 1].second)))
                number = run[i].second;
            s.points[3 * static_cast<std::size_t>(run[i].second >> 2) + static_cast<std::size_t>(run[i].second & 3)] =
                number;
        }
    }
}

// The node of the `count` faces from slot `first` on (its box `lower`, `upper`), and below it;
// returns its number.
std::int32_t ReferenceBSP::splitRecursively(BuildStack& s, std::size_t first, std::size_t count, const Vec& lower,
                                            const Vec& upper, int depth)
{
    constexpr std::size_t limit = 10;
    const auto index = static_cast<std::int32_t>(nodes_.size());
    nodes_.push_back(FlatNode{{0.f, 0.f, 0.f, 0.f}, -1, -1, 0, 0});
    auto leaf = [&] {
        FlatNode& node = nodes_[static_cast<std::size_t>(index)];
        node.first = static_cast<std::int32_t>(leafFaces_.size());
        node.count = static_cast<std::int32_t>(count);
        leafFaces_.insert(leafFaces_.end(), s.faces.get() + first, s.faces.get() + first + count);
        return index;
    };
    if (depth == 0 || count <= limit)
        return leaf();
    auto corner = [&](int entry) -> const Vec& {
        return corners_[static_cast<std::size_t>(s.faces[first + static_cast<std::size_t>(entry >> 2)])]
                       [static_cast<std::size_t>(entry & 3)];
    };

    // The plane through the middle one of the node's corners along the axis, a run of equal
    // points counting once.
    const int axis = splitAxis(lower, upper);
    const int* sorted = s.byAxis[static_cast<std::size_t>(axis)].get() + 3 * first;
    const int* points = s.points.get() + 3 * first;
    auto newPoint = [&](std::size_t i) {
        return i == 0 || points[3 * (sorted[i] >> 2) + (sorted[i] & 3)] !=
                             points[3 * (sorted[i - 1] >> 2) + (sorted[i - 1] & 3)];
    };
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < 3 * count; ++i)
        distinct += newPoint(i) ? 1 : 0;
    float split = 0.f;
    for (std::size_t i = 0, seen = 0; i < 3 * count; ++i)
        if (newPoint(i) && seen++ == distinct / 2) {
            split = corner(sorted[i])[axis];
            break;
        }
    float* plane = nodes_[static_cast<std::size_t>(index)].plane;
    plane[axis] = 1.f;
    plane[3] = -split;

    // A face goes left (side 1) when a corner is strictly in front of the plane, right (side 2)
    // when a corner is not.
    std::uint8_t* sides = s.sides.get() + first;
    std::size_t leftCount = 0, rightCount = 0;
    for (std::size_t f = 0; f < count; ++f) {
        std::uint8_t side = 0;
        for (const Vec& c : corners_[static_cast<std::size_t>(s.faces[first + f])])
            side |= c[axis] - split > 0.f ? 1 : 2;
        sides[f] = side;
        leftCount += side & 1u;
        rightCount += side >> 1;
    }
    if (leftCount == count || rightCount == count)
        return leaf();

    // The child on `side` above this node: its faces, their points and (when it is split in turn)
    // its sorted lists. Growing the stack moves the lists; the list entry after the child's is
    // overwritten.
    const std::size_t childFirst = first + count;
    auto makeChild = [&](unsigned side, std::size_t childCount) {
        s.reserveSlots(childFirst + childCount + 1, childFirst);
        s.target.resize(count);
        int next = 0;
        for (std::size_t f = 0; f < count; ++f) {
            if (!(s.sides[first + f] & side)) {
                s.target[f] = -1;
                continue;
            }
            const std::size_t slot = childFirst + static_cast<std::size_t>(next);
            s.faces[slot] = s.faces[first + f];
            for (std::size_t k = 0; k < 3; ++k)
                s.points[3 * slot + k] = s.points[3 * (first + f) + k];
            s.target[f] = 4 * next++;
        }
        if (depth == 1 || childCount <= limit)
            return;
        const int* target = s.target.data();
        for (std::size_t a = 0; a < 3; ++a) {
            const int* in = s.byAxis[a].get() + 3 * first;
            int* out = s.byAxis[a].get() + 3 * childFirst;
            for (std::size_t i = 0; i < 3 * count; ++i) {
                const int t = target[in[i] >> 2];
                *out = t | (in[i] & 3);
                out += t >= 0;
            }
        }
    };
    Vec leftLower = lower, rightUpper = upper;
    leftLower[axis] = split;
    rightUpper[axis] = split;
    // Each child in turn: the right one is made only once the left one's subtree is done, so that
    // the path holds one child per level.
    makeChild(1u, leftCount);
    const std::int32_t left = splitRecursively(s, childFirst, leftCount, leftLower, upper, depth - 1);
    makeChild(2u, rightCount);
    const std::int32_t right = splitRecursively(s, childFirst, rightCount, lower, rightUpper, depth - 1);
    nodes_[static_cast<std::size_t>(index)].left = left;
    nodes_[static_cast<std::size_t>(index)].right = right;
    return index;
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
