/*
 * Hooks that the decimation framework calls around each collapse, and the distance function one of
 * them needs. During ranking the normal rule can veto a candidate; before the collapse the
 * accumulator merges the index sets, and afterwards holes are filled and progress is counted. The
 * modules share nothing but the mesh. The accumulator has to be built before decimation starts,
 * and its mapping is read when decimation is done.
 */
#include "algorithms/mesh/niDecimaterModules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "types/faceAddition.h"

namespace OpenMesh {
namespace Decimater {

// ---- niModNeighbourNormalT ----

template <class MeshT>
niModNeighbourNormalT<MeshT>::niModNeighbourNormalT(MeshT& mesh) : Base(mesh, true), mesh_(&mesh)
{
}

// Caches the cosine so that the test per collapse needs no trigonometry; 120 degrees gives -0.5.
template <class MeshT>
void niModNeighbourNormalT<MeshT>::setMaxAngle(double degrees)
{
    angle_ = degrees * M_PI / 180.0;
    cosine_ = std::cos(angle_);
}

// Compares the stored normal of the face that stays with a normal computed afresh for the face
// that moves. The caller must already have put v0 at its new place, and the stored normals must be
// current.
template <class MeshT>
bool niModNeighbourNormalT<MeshT>::sideAllowed(typename MeshT::HalfedgeHandle keptShape,
                                               typename MeshT::HalfedgeHandle moved)
{
    if (!keptShape.is_valid() || !moved.is_valid())
        return true;
    const auto fk = mesh_->face_handle(keptShape);
    const auto fm = mesh_->face_handle(moved);
    // Beyond one of the edges lies the boundary, so no two faces become neighbours on this side.
    if (!fk.is_valid() || !fm.is_valid())
        return true;
    const auto nk = mesh_->normal(fk);
    const auto nm = mesh_->calc_face_normal(fm);
    const float d = nk[0] * nm[0] + nk[1] * nm[1] + nk[2] * nm[2];
    // The cosine falls as the angle grows. With a limit of 120 degrees, normals at 90 degrees give
    // 0 and pass, while a full fold gives -1 and fails.
    return static_cast<double>(d) >= cosine_; // NaN forbids
}

template <class MeshT>
float niModNeighbourNormalT<MeshT>::collapse_priority(const CollapseInfo& ci)
{
    // The removed vertex is moved onto the kept one for the test and put back afterwards.
    mesh_->set_point(ci.v0, ci.p1);
    // Once the left face is gone, the faces beyond its edges v1-vl and v0-vl meet along one edge;
    // the right side works likewise. Other faces around v0 are not compared.
    bool allowed = sideAllowed(ci.vlv1, ci.v0vl);
    if (allowed)
        allowed = sideAllowed(ci.v1vr, ci.vrv0);
    // Runs for both outcomes; an early return above would leave v0 displaced in the mesh.
    mesh_->set_point(ci.v0, ci.p0);
    return allowed ? float(Base::LEGAL_COLLAPSE) : float(Base::ILLEGAL_COLLAPSE);
}

template <class MeshT>
void niModNeighbourNormalT<MeshT>::set_error_tolerance_factor(double factor)
{
    if (factor >= 0.0 && factor <= 1.0) {
        // Dividing by the previous factor keeps each factor relative to the full limit: 120
        // degrees with 0.5 gives 60, and 0.25 after that gives 60 * 0.25 / 0.5 = 30.
        setMaxAngle(angle_ * 57.29577951308232 * factor / this->error_tolerance_factor_);
        this->error_tolerance_factor_ = factor;
    }
}

// ---- niModTriangleFillerT ----

template <class MeshT>
void niModTriangleFillerT<MeshT>::postprocess_collapse(const CollapseInfo& ci)
{
    MeshT& m = this->mesh();
    const auto v = ci.v1;
    if (m.valence(v) < 3)
        return;
    std::vector<std::array<typename MeshT::VertexHandle, 3>> triangles;
    for (auto h : m.voh_range(v)) {
        // o runs towards v. If it has no face and following the next links returns to it after
        // three steps, the hole has exactly three edges.
        const auto o = m.opposite_halfedge_handle(h);
        if (!m.is_boundary(o))
            continue;
        const auto a = m.next_halfedge_handle(o);
        const auto b = a.is_valid() ? m.next_halfedge_handle(a) : typename MeshT::HalfedgeHandle();
        if (!a.is_valid() || !b.is_valid() || m.next_halfedge_handle(b) != o)
            continue;
        // The corners follow the direction of the hole's loop, so the new face uses the free
        // halfedges and is oriented like its neighbours.
        const std::array<typename MeshT::VertexHandle, 3> t{m.to_vertex_handle(h), m.from_vertex_handle(a),
                                                           m.from_vertex_handle(b)};
        if (t[0].is_valid() && t[1].is_valid() && t[2].is_valid())
            triangles.push_back(t);
    }
    // Added after the walk: a new face changes the links the circulation follows. The new face
    // gets its normal at once: the rules that compare normals read it at the next collapses
    // around it, and a face the kernel appends has none.
    for (const auto& t : triangles) {
        const auto f = qelta::types::addFaceIfPossible(m, t[0], t[1], t[2]);
        if (f.is_valid() && m.has_face_normals())
            m.set_normal(f, m.calc_face_normal(f));
    }
}

// ---- niModProgressT ----

template <class MeshT>
std::uint64_t niModProgressT<MeshT>::configure(qelta::types::iProgress* hook, std::uint64_t targetFaces,
                                               std::uint64_t step)
{
    hook_ = hook;
    // A step of 0 would divide by zero in the modulo below.
    step_ = step == 0 ? 1 : step;
    const std::uint64_t faces = this->mesh().n_faces();
    // The comparison avoids unsigned wrap-around: 100 faces with target 300 leave 0 to remove.
    toRemove_ = faces > targetFaces ? faces - targetFaces : 0;
    return toRemove_;
}

template <class MeshT>
void niModProgressT<MeshT>::postprocess_collapse(const CollapseInfo&)
{
    // Counts two faces for boundary collapses as well, so the share is an estimate and is capped
    // at 1. With 4000 faces to remove and step 1000, the first report comes after 500 collapses
    // and says 25.
    removed_ += 2;
    if (!hook_ || removed_ % step_ != 0)
        return;
    const float share = toRemove_ == 0 ? 1.f : std::min(static_cast<float>(removed_) / static_cast<float>(toRemove_), 1.f);
    hook_->progress(static_cast<int>(share * 100.f));
}

// ---- niModVertexAccumulatorT ----

template <class MeshT>
niModVertexAccumulatorT<MeshT>::niModVertexAccumulatorT(MeshT& mesh) : Base(mesh, true), mesh_(mesh)
{
    mesh_.add_property(sets_);
    mesh_.add_property(inputIndex_);
    inputPositions_.reserve(mesh_.n_vertices());
    for (auto v : mesh_.vertices()) {
        // The vertex index also serves as the index into inputPositions_, so the mesh must hold no
        // deleted vertices at construction.
        mesh_.property(sets_, v) = {v.idx()};
        mesh_.property(inputIndex_, v) = v.idx();
        inputPositions_.push_back(mesh_.point(v));
    }
}

template <class MeshT>
niModVertexAccumulatorT<MeshT>::~niModVertexAccumulatorT() = default;

// Emptying the source keeps each input index in one set only: {4} moved onto {7} leaves {} and {4,
// 7}.
template <class MeshT>
void niModVertexAccumulatorT<MeshT>::moveVertexSet(typename MeshT::VertexHandle from, typename MeshT::VertexHandle to)
{
    auto& source = mesh_.property(sets_, from);
    if (source.empty())
        return;
    mesh_.property(sets_, to).insert(source.begin(), source.end());
    source.clear();
}

template <class MeshT>
void niModVertexAccumulatorT<MeshT>::preprocess_collapse(const CollapseInfo& ci)
{
    moveVertexSet(ci.v0, ci.v1);
}

// Spreads each vertex's set to its direct neighbours, then tests every face against the inputs
// gathered at its corners. Face indices are those the mesh has at the time of the call. A mesh
// without faces leaves both outputs empty.
template <class MeshT>
void niModVertexAccumulatorT<MeshT>::mapToFaces(std::vector<int>& inputIndices, std::vector<int>& nearest) const
{
    inputIndices.clear();
    nearest.clear();
    if (mesh_.n_faces() == 0)
        return;
    for (auto v : mesh_.vertices())
        inputIndices.push_back(mesh_.property(inputIndex_, v));
    std::vector<std::set<int>> around(mesh_.n_vertices());
    for (auto v : mesh_.vertices())
        around[v.idx()] = mesh_.property(sets_, v);
    // Reads the original sets and writes to the copies; merging in place would let indices travel
    // further than one ring.
    for (auto h : mesh_.halfedges()) {
        const auto& s = mesh_.property(sets_, mesh_.from_vertex_handle(h));
        around[mesh_.to_vertex_handle(h).idx()].insert(s.begin(), s.end());
    }
    // An index that is not an input position (a vertex added after construction) is ignored.
    const std::size_t inputs = inputPositions_.size();
    nearest.assign(inputs, -1);
    std::vector<double> best(inputs, std::numeric_limits<double>::max());
    for (auto f : mesh_.faces()) {
        const auto h = mesh_.halfedge_handle(f);
        const auto a = mesh_.to_vertex_handle(h);
        const auto b = mesh_.to_vertex_handle(mesh_.next_halfedge_handle(h));
        const auto c = mesh_.to_vertex_handle(mesh_.next_halfedge_handle(mesh_.next_halfedge_handle(h)));
        // A set, so an input known at several corners is measured once per face.
        std::set<int> candidates = around[a.idx()];
        candidates.insert(around[b.idx()].begin(), around[b.idx()].end());
        candidates.insert(around[c.idx()].begin(), around[c.idx()].end());
        for (int k : candidates) {
            if (k < 0 || static_cast<std::size_t>(k) >= inputs)
                continue;
            unsigned char inside = 0;
            const double d = qelta::algorithms::pointTriangleDistanceSquared(
                inputPositions_[k], mesh_.point(a), mesh_.point(b), mesh_.point(c), inside);
            // The strict comparison keeps the first face on a tie, and a triangle without area,
            // whose distance is the largest double, is never chosen.
            if (d < best[k]) {
                best[k] = d;
                nearest[k] = f.idx();
            }
        }
    }
}

template class niModNeighbourNormalT<qelta::types::triMeshKernel>;
template class niModTriangleFillerT<qelta::types::triMeshKernel>;
template class niModProgressT<qelta::types::triMeshKernel>;
template class niModVertexAccumulatorT<qelta::types::triMeshKernel>;

} // namespace Decimater
} // namespace OpenMesh

namespace qelta::algorithms {

// Finds whether p is nearest to a corner, an edge or the face from the signs of dot products, and
// returns at the first region that fits. The order matters, as the later tests rely on the earlier
// ones having failed.
double pointTriangleDistanceSquared(const OpenMesh::Vec3f& p, const OpenMesh::Vec3f& a, const OpenMesh::Vec3f& b,
                                    const OpenMesh::Vec3f& c, unsigned char& inside)
{
    inside = 0;
    const OpenMesh::Vec3f ab = b - a, ac = c - a;
    // The cross product's squared length is four times the squared area. Stopping here keeps the
    // divisions below away from a zero area.
    if ((ab % ac).sqrnorm() < std::numeric_limits<float>::min())
        return std::numeric_limits<double>::max();
    auto result = [&](const OpenMesh::Vec3f& q) { return static_cast<double>((p - q).sqrnorm()); };
    const OpenMesh::Vec3f ap = p - a;
    const float d1 = ab | ap, d2 = ac | ap;
    if (d1 <= 0.f && d2 <= 0.f)
        return result(a);
    const OpenMesh::Vec3f bp = p - b;
    const float d3 = ab | bp, d4 = ac | bp;
    if (d3 >= 0.f && d4 <= d3)
        return result(b);
    const float vc = d1 * d4 - d3 * d2;
    // vc <= 0 puts p beyond edge ab. For a (0,0,0), b (4,0,0), c (0,4,0) and p (1,-2,0), d1 is 4
    // and d3 is -12, so the nearest point is a + ab * 4/16 = (1,0,0) and the result 4.
    if (vc <= 0.f && d1 >= 0.f && d3 <= 0.f)
        return result(a + ab * (d1 / (d1 - d3)));
    const OpenMesh::Vec3f cp = p - c;
    const float d5 = ab | cp, d6 = ac | cp;
    if (d6 >= 0.f && d5 <= d6)
        return result(c);
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.f && d2 >= 0.f && d6 <= 0.f)
        return result(a + ac * (d2 / (d2 - d6)));
    const float va = d3 * d6 - d5 * d4;
    // The last edge, bc; both differences are non-negative when p projects between its ends.
    if (va <= 0.f && (d4 - d3) >= 0.f && (d5 - d6) >= 0.f)
        return result(b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6))));
    inside = 1;
    // va, vb and vc are unscaled weights of the corners. In the same triangle, p (1,1,2) gives
    // 128, 64 and 64, so the nearest point is (1,1,0) and the result 4.
    const float denom = 1.f / (va + vb + vc);
    return result(a + ab * (vb * denom) + ac * (vc * denom));
}

} // namespace qelta::algorithms
