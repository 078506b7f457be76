// The frozen copy of a surface that the remesher projects its vertices back onto: a
// space-partitioning tree of the reference triangles for closest-triangle queries, and the two
// geometric helpers the projection needs. Degenerate reference triangles are skipped by the search.
// `nearest` throws std::runtime_error when the tree has not been built. A built tree is only read
// by `nearest`, so any number of threads may search it at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "types/triMesh.h"

namespace qelta::algorithms {

// Squared distance from q to triangle (a, b, c) and the triangle's point closest to q, in float;
// -1 (and `closest` untouched) for a triangle without area.
float distPointTriangleSquared(const OpenMesh::Vec3f& q, const OpenMesh::Vec3f& a, const OpenMesh::Vec3f& b,
                               const OpenMesh::Vec3f& c, OpenMesh::Vec3f& closest);

// Weights of x with respect to a, b, c (projected along the triangle's dominant normal axis); false
// when the triangle has no area.
bool barycentricWeights(const OpenMesh::Vec3f& x, const OpenMesh::Vec3f& a, const OpenMesh::Vec3f& b,
                        const OpenMesh::Vec3f& c, float weights[3]);

namespace detail {

// An allocator whose `resize` leaves new trivially constructible elements uninitialised, so that
// a buffer filled by several threads is first touched by them and not once more beforehand.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

} // namespace detail

class ReferenceBSP {
public:
    using Mesh = qelta::types::triMeshKernel;

    ReferenceBSP(const Mesh& mesh, float startDistance);
    ~ReferenceBSP();
    ReferenceBSP(const ReferenceBSP&) = delete;
    ReferenceBSP& operator=(const ReferenceBSP&) = delete;

    void reserve(std::size_t count) { faces_.reserve(count); }
    void addFace(Mesh::FaceHandle f);
    // Splits the faces into leaves of at most 10 faces (depth budget 100), on up to `threads`
    // threads; the tree is the same for every thread count.
    void build(int threads = 1);
    // The same over faces 0 .. n-1 of the mesh with the given corners (in the order `corners`
    // returns them), for a caller that makes the mesh meanwhile: the mesh is not read. Faces added
    // before are replaced.
    void build(std::vector<std::array<OpenMesh::Vec3f, 3>> corners, int threads = 1);
    // Closest face to p and its distance; (-1, +inf) without faces.
    std::pair<int, float> nearest(const OpenMesh::Vec3f& p) const;
    int nodeCount() const { return elements_; }

    // Corners of a face in the order target of its halfedge, of the next, of the one after.
    const std::array<OpenMesh::Vec3f, 3>& corners(int face) const { return corners_[static_cast<std::size_t>(face)]; }

    // Whether two trees have the same nodes, planes and leaves, in the same order.
    bool sameTree(const ReferenceBSP& other) const;

private:
    struct BuildStack;
    struct StackPool;
    struct Piece;

    // A built node: the splitting plane (in front when n . p + d > 0) and its two children, or the
    // run of its faces in `leafFaces_`.
    struct FlatNode {
        float plane[4];
        std::int32_t left, right; // -1 at a leaf
        std::int32_t first, count;
    };

    void buildTree(int threads);
    void sortCorners(BuildStack& stack, std::size_t faces, int threads) const;
    std::int32_t splitRecursively(BuildStack& stack, std::size_t first, std::size_t count,
                                  const OpenMesh::Vec3f& lower, const OpenMesh::Vec3f& upper, int depth,
                                  Piece& out) const;
    void placePieces(Piece& root, int threads);
    void nearestInNode(std::int32_t node, const OpenMesh::Vec3f& p, float& best, int& face) const;

    const Mesh& mesh_;
    std::vector<int> faces_;
    int elements_ = 0;
    float startDistance_;
    std::vector<std::array<OpenMesh::Vec3f, 3>> corners_; // by face index
    template <class T>
    using Buffer = std::vector<T, detail::UninitialisedAllocator<T>>;

    Buffer<FlatNode> nodes_; // depth first, the root at 0
    Buffer<std::int32_t> leafFaces_;
    // Nodes with at least this many faces hand their two subtrees to two tasks.
    std::size_t splitApart_ = 0;
};

} // namespace qelta::algorithms
