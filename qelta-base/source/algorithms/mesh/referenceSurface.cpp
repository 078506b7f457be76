#include "algorithms/mesh/referenceSurface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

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

// The nodes on the path being built, each node's after its parent's, by face slot: the face (its
// number in the mesh), its sides of the node's plane and, per axis, the node's corners sorted by their coordinate on that axis
// with equal coordinates in list order (the order a stable sort of the node's corners leaves
// them), as 4 x face number within the node + corner. Splitting a node keeps the order of each
// list in both children, so the lists are sorted once, at the root. The slots are left
// uninitialised, so that slots the path never reaches are never touched; they only grow, and
// slots above the path keep stale values. Also, for the node being split, what each of its faces
// becomes in the child being made: 4 x its number there, or -1 when it does not go there.
struct ReferenceBSP::BuildStack {
    std::size_t slots = 0;
    std::unique_ptr<int[]> faces;
    std::unique_ptr<std::uint8_t[]> sides;
    std::array<std::unique_ptr<int[]>, 3> byAxis;
    std::vector<int> target;
    StackPool* pool = nullptr; // where the buffers of the tasks' subtrees come from

    // Room for `faceSlots` face slots, keeping what the first `kept` hold.
    void reserveSlots(std::size_t faceSlots, std::size_t kept)
    {
        if (faceSlots <= slots)
            return;
        faceSlots = std::max(faceSlots, 2 * slots);
        grow(faces, 1, faceSlots, kept);
        grow(sides, 1, faceSlots, kept);
        for (auto& list : byAxis)
            grow(list, 3, faceSlots, kept);
        slots = faceSlots;
    }

    // The child on `side` of the node of the `count` faces from slot `first` of `from` (which may
    // be this stack), from slot `at` on: its faces and, with `lists`, its sorted
    // lists. Growing the stack moves the lists; the list entry after the child's is overwritten.
    void takeChild(const BuildStack& from, std::size_t first, std::size_t count, unsigned side, std::size_t at,
                   std::size_t childCount, bool lists)
    {
        reserveSlots(at + childCount + 1, at);
        target.resize(count);
        int next = 0;
        for (std::size_t f = 0; f < count; ++f) {
            if (!(from.sides[first + f] & side)) {
                target[f] = -1;
                continue;
            }
            const std::size_t slot = at + static_cast<std::size_t>(next);
            faces[slot] = from.faces[first + f];
            target[f] = 4 * next++;
        }
        if (!lists)
            return;
        for (std::size_t a = 0; a < 3; ++a) {
            const int* in = from.byAxis[a].get() + 3 * first;
            int* out = byAxis[a].get() + 3 * at;
            for (std::size_t i = 0; i < 3 * count; ++i) {
                const int t = target[static_cast<std::size_t>(in[i] >> 2)];
                *out = t | (in[i] & 3);
                out += t >= 0;
            }
        }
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

// The buffers of the tasks whose subtrees are done, for the tasks still to start: memory that has
// been used before costs no page faults.
struct ReferenceBSP::StackPool {
    std::mutex lock;
    std::vector<std::unique_ptr<BuildStack>> free;

    // The largest buffers there are, or new ones.
    std::unique_ptr<BuildStack> take()
    {
        std::unique_ptr<BuildStack> stack;
        {
            const std::lock_guard<std::mutex> hold(lock);
            auto largest = std::max_element(free.begin(), free.end(),
                                            [](const auto& a, const auto& b) { return a->slots < b->slots; });
            if (largest != free.end()) {
                stack = std::move(*largest);
                free.erase(largest);
            }
        }
        if (!stack) {
            stack = std::make_unique<BuildStack>();
            stack->pool = this;
        }
        return stack;
    }
    void give(std::unique_ptr<BuildStack> stack)
    {
        const std::lock_guard<std::mutex> hold(lock);
        free.push_back(std::move(stack));
    }
};

// A subtree built by one task: the nodes and leaf runs numbered from 0 within it, or, for a node
// whose two subtrees were built by tasks of their own, that node alone and the two pieces.
struct ReferenceBSP::Piece {
    Buffer<FlatNode> nodes;
    Buffer<std::int32_t> leafFaces;
    std::unique_ptr<Piece> left, right;
    // where its nodes and leaf runs go in the whole tree
    std::size_t nodeAt = 0, leafAt = 0;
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

void ReferenceBSP::build(int threads)
{
    // OpenMesh's vectors start uninitialised: the faces left out of the tree get zeros, not garbage
    const OpenMesh::Vec3f zero(0.0f, 0.0f, 0.0f);
    corners_.assign(mesh_.n_faces(), {zero, zero, zero});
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
    threads = std::max(1, threads);
    const std::size_t n = faces_.size();
    nodes_.clear();
    leafFaces_.clear();
    // Tasks of tens of thousands of faces each, a few dozen of them however large the mesh, so
    // that copying the lists into each task's own buffers stays small beside the splitting.
    splitApart_ = threads > 1 ? std::max<std::size_t>(16384, n / 32) : std::numeric_limits<std::size_t>::max();
    StackPool pool;
    BuildStack stack;
    stack.pool = &pool;
    stack.reserveSlots(pathSlots(n), 0);
    Vec lower(FLT_MAX, FLT_MAX, FLT_MAX), upper(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (std::size_t i = 0; i < n; ++i) {
        stack.faces[i] = faces_[i];
        for (const Vec& c : corners_[static_cast<std::size_t>(faces_[i])]) {
            lower.minimize(c);
            upper.maximize(c);
        }
    }
    Piece root;
    auto split = [&] {
        sortCorners(stack, n, threads);
        splitRecursively(stack, 0, n, lower, upper, 100, root);
        if (root.left) {
            placePieces(root, threads);
        } else {
            nodes_ = std::move(root.nodes);
            leafFaces_ = std::move(root.leafFaces);
        }
    };
    // Isolated: this may run inside a body of a loop of the caller's arena, and a thread waiting
    // for the tree's tasks must not start another body of that loop meanwhile.
    if (threads > 1)
        qelta::algorithms::inArena(threads, [&] { oneapi::tbb::this_task_arena::isolate(split); });
    else
        split();
    elements_ = static_cast<int>(nodes_.size());
    std::vector<int>().swap(faces_);
}

// Each axis's list by a stable radix sort of the corners' coordinate keys, the three axes side by
// side.
void ReferenceBSP::sortCorners(BuildStack& stack, std::size_t n, int threads) const
{
    // Entries are 4 x face slot + corner from the start; the passes go through the list itself.
    auto sortAxis = [&](std::size_t a) {
        const std::size_t m = 3 * n;
        std::unique_ptr<std::uint32_t[]> keys(new std::uint32_t[m]);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < 3; ++k)
                keys[3 * i + k] = orderedKey(corners_[static_cast<std::size_t>(stack.faces[i])][k][a]);
        constexpr int digitBits[3] = {11, 11, 10};
        constexpr int shifts[3] = {0, 11, 22};
        std::array<std::vector<std::size_t>, 3> start;
        for (std::size_t d = 0; d < 3; ++d)
            start[d].assign((std::size_t(1) << digitBits[d]) + 1, 0);
        auto digit = [&](std::uint32_t key, std::size_t d) {
            return ((key >> shifts[d]) & ((1u << digitBits[d]) - 1u)) + 1u;
        };
        for (std::size_t e = 0; e < m; ++e)
            for (std::size_t d = 0; d < 3; ++d)
                ++start[d][digit(keys[e], d)];
        for (auto& counts : start)
            for (std::size_t i = 1; i < counts.size(); ++i)
                counts[i] += counts[i - 1];
        std::unique_ptr<int[]> spare(new int[m]);
        int* list = stack.byAxis[a].get();
        for (std::size_t e = 0; e < m; ++e)
            list[start[0][digit(keys[e], 0) - 1]++] = static_cast<int>(4 * (e / 3) + e % 3);
        auto pass = [&](const int* in, int* out, std::size_t d) {
            for (std::size_t i = 0; i < m; ++i) {
                const std::uint32_t key = keys[3 * static_cast<std::size_t>(in[i] >> 2) + (in[i] & 3)];
                out[start[d][digit(key, d) - 1]++] = in[i];
            }
        };
        pass(list, spare.get(), 1);
        pass(spare.get(), list, 2);
    };
    if (threads <= 1 || n < splitApart_) {
        for (std::size_t a = 0; a < 3; ++a)
            sortAxis(a);
        return;
    }
    oneapi::tbb::task_group group;
    group.run([&] { sortAxis(1); });
    group.run([&] { sortAxis(2); });
    sortAxis(0);
    group.wait();
}

// The node of the `count` faces from slot `first` on (its box `lower`, `upper`), and below it,
// into `out`; returns its number there.
std::int32_t ReferenceBSP::splitRecursively(BuildStack& s, std::size_t first, std::size_t count, const Vec& lower,
                                            const Vec& upper, int depth, Piece& out) const
{
    constexpr std::size_t limit = 10;
    if (out.nodes.empty() && count < splitApart_) {
        // about 1.3 nodes and 6 leaf entries a face; room that is not used is not touched
        out.nodes.reserve(2 * count + 1);
        out.leafFaces.reserve(8 * count);
    }
    const auto index = static_cast<std::int32_t>(out.nodes.size());
    out.nodes.push_back(FlatNode{{0.f, 0.f, 0.f, 0.f}, -1, -1, 0, 0});
    auto leaf = [&] {
        FlatNode& node = out.nodes[static_cast<std::size_t>(index)];
        node.first = static_cast<std::int32_t>(out.leafFaces.size());
        node.count = static_cast<std::int32_t>(count);
        out.leafFaces.insert(out.leafFaces.end(), s.faces.get() + first, s.faces.get() + first + count);
        return index;
    };
    if (depth == 0 || count <= limit)
        return leaf();
    auto corner = [&](int entry) -> const Vec& {
        return corners_[static_cast<std::size_t>(s.faces[first + static_cast<std::size_t>(entry >> 2)])]
                       [static_cast<std::size_t>(entry & 3)];
    };

    // The plane through the middle one of the node's corners along the axis, where a corner at the
    // same point as the one before it in the list does not count again.
    const int axis = splitAxis(lower, upper);
    const int* sorted = s.byAxis[static_cast<std::size_t>(axis)].get() + 3 * first;
    auto newPoint = [&](std::size_t i) {
        return i == 0 || !samePoint(corner(sorted[i]), corner(sorted[i - 1]));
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
    float* plane = out.nodes[static_cast<std::size_t>(index)].plane;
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

    Vec leftLower = lower, rightUpper = upper;
    leftLower[axis] = split;
    rightUpper[axis] = split;
    auto lists = [&](std::size_t childCount) { return depth > 1 && childCount > limit; };
    const std::size_t childFirst = first + count;
    if (count >= splitApart_) {
        // The subtrees by two tasks: the left one goes on in these buffers, the right one in
        // buffers of its own, once both children have been taken from this node.
        out.left = std::make_unique<Piece>();
        out.right = std::make_unique<Piece>();
        std::unique_ptr<BuildStack> own = s.pool->take();
        own->reserveSlots(pathSlots(rightCount), 0);
        s.reserveSlots(childFirst + leftCount + 1, childFirst);
        oneapi::tbb::task_group group;
        group.run([&] { own->takeChild(s, first, count, 2u, 0, rightCount, lists(rightCount)); });
        s.takeChild(s, first, count, 1u, childFirst, leftCount, lists(leftCount));
        group.wait();
        group.run([&] {
            splitRecursively(*own, 0, rightCount, lower, rightUpper, depth - 1, *out.right);
            s.pool->give(std::move(own));
        });
        splitRecursively(s, childFirst, leftCount, leftLower, upper, depth - 1, *out.left);
        group.wait();
        return index;
    }
    // Each child in turn: the right one is made only once the left one's subtree is done, so that
    // the path holds one child per level.
    s.takeChild(s, first, count, 1u, childFirst, leftCount, lists(leftCount));
    const std::int32_t left = splitRecursively(s, childFirst, leftCount, leftLower, upper, depth - 1, out);
    s.takeChild(s, first, count, 2u, childFirst, rightCount, lists(rightCount));
    const std::int32_t right = splitRecursively(s, childFirst, rightCount, lower, rightUpper, depth - 1, out);
    out.nodes[static_cast<std::size_t>(index)].left = left;
    out.nodes[static_cast<std::size_t>(index)].right = right;
    return index;
}

// Places the pieces' nodes and leaf runs where one task building the whole tree would have put
// them; the pieces that tasks built are copied side by side.
void ReferenceBSP::placePieces(Piece& root, int threads)
{
    std::vector<Piece*> built;
    std::vector<Piece*> split;
    std::size_t nodes = 0, leaves = 0;
    auto place = [&](auto& self, Piece& piece) -> void {
        piece.nodeAt = nodes;
        piece.leafAt = leaves;
        if (!piece.left) {
            nodes += piece.nodes.size();
            leaves += piece.leafFaces.size();
            built.push_back(&piece);
            return;
        }
        ++nodes;
        split.push_back(&piece);
        self(self, *piece.left);
        self(self, *piece.right);
    };
    place(place, root);
    nodes_.resize(nodes);
    leafFaces_.resize(leaves);
    for (Piece* piece : split) {
        FlatNode node = piece->nodes.front();
        node.left = static_cast<std::int32_t>(piece->left->nodeAt);
        node.right = static_cast<std::int32_t>(piece->right->nodeAt);
        nodes_[piece->nodeAt] = node;
    }
    qelta::algorithms::parallelForWithExceptions(
        threads, 0, static_cast<long long>(built.size()),
        [&](int, long long i) {
            Piece& piece = *built[static_cast<std::size_t>(i)];
            const auto base = static_cast<std::int32_t>(piece.nodeAt);
            const auto leafBase = static_cast<std::int32_t>(piece.leafAt);
            FlatNode* to = nodes_.data() + piece.nodeAt;
            for (FlatNode node : piece.nodes) {
                if (node.left >= 0) {
                    node.left += base;
                    node.right += base;
                } else {
                    node.first += leafBase;
                }
                *to++ = node;
            }
            std::copy(piece.leafFaces.begin(), piece.leafFaces.end(), leafFaces_.data() + piece.leafAt);
            Buffer<FlatNode>().swap(piece.nodes);
            Buffer<std::int32_t>().swap(piece.leafFaces);
        },
        1);
}

bool ReferenceBSP::sameTree(const ReferenceBSP& other) const
{
    auto same = [](const FlatNode& a, const FlatNode& b) {
        return std::memcmp(a.plane, b.plane, sizeof a.plane) == 0 && a.left == b.left && a.right == b.right &&
               a.first == b.first && a.count == b.count;
    };
    return nodes_.size() == other.nodes_.size() && leafFaces_ == other.leafFaces_ &&
           std::equal(nodes_.begin(), nodes_.end(), other.nodes_.begin(), same);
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
