/*
 * Moves mesh vertices according to flags read from the drawable. A step copies the flags out,
 * averages the chosen vertices, refreshes normals around them, then clears the selection and hands
 * the mesh to the drawable. The flags of the last finished step are kept, since they decide which
 * vertices the next one may move. Cancelling writes back the positions copied in the constructor.
 */
#include "storage/surfaceMarkingHelper.h"

#include <algorithm>

#include "algorithms/mesh/meshStatus.h"
#include "algorithms/render/VBOMesh.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triMeshKernel;

// The mesh must not be null, as its kernel is read at once; the later calls check for a null
// drawable themselves.
surfaceMarkingHelper::surfaceMarkingHelper(std::shared_ptr<qelta::types::triMesh> mesh,
                                           std::shared_ptr<qelta::algorithms::VBOMesh> drawable)
    : mesh_(std::move(mesh)), drawable_(std::move(drawable))
{
    const triMeshKernel& k = mesh_->kernel();
    vertexCount_ = k.n_vertices();
    faceCount_ = k.n_faces();
    savedPoints_.assign(k.points(), k.points() + k.n_vertices());
    markedNow_.assign(vertexCount_, 0);
    flaggedNow_.assign(vertexCount_, 0);
    flaggedBefore_.assign(vertexCount_, 0);
    faceDone_.assign(faceCount_, 0);
}

// Compares counts only, so moved vertices still pass; equal counts keep vertex indices inside the
// arrays sized in the constructor.
bool surfaceMarkingHelper::meshUnchanged() const
{
    return mesh_->kernel().n_vertices() == vertexCount_ && mesh_->kernel().n_faces() == faceCount_;
}

// Requesting the kernel's normals here inlines OpenMesh's property growth (a T() copied into
// each new element: its vectors start uninitialised by design), which GCC 12 reports as maybe
// uninitialised inside OpenMesh's BaseKernel; cmake/openMeshProperty.h says more.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool surfaceMarkingHelper::collectMarkedVertices()
{
    if (!drawable_ || !meshUnchanged())
        return false;
    triMeshKernel& k = mesh_->kernel();
    const qelta::algorithms::selectionView view = drawable_->mapSelection();
    if (!view.flags) {
        drawable_->unmapSelection();
        return false;
    }
    // The buffer's count may differ from the mesh's; only the range both have is read.
    const std::uint64_t count = std::min<std::uint64_t>(view.count, vertexCount_);
    std::fill(flaggedNow_.begin(), flaggedNow_.end(), 0);
    std::fill(markedNow_.begin(), markedNow_.end(), 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (view.flags[i] == 0)
            continue;
        const auto vh = triMeshKernel::VertexHandle(static_cast<int>(i));
        // OpenMesh gives a border vertex an outgoing halfedge that lies on the border, so testing
        // this one for a face is enough.
        const auto out = k.halfedge_handle(vh);
        // Isolated vertices and vertices on the border stay where they are.
        if (!out.is_valid() || !k.face_handle(out).is_valid())
            continue;
        flaggedNow_[i] = 1;
        // A vertex flagged in three steps running moves only in the first: flaggedBefore_ is 1 in
        // the other two. It must go one finished step unflagged before it can move again.
        markedNow_[i] = flaggedBefore_[i] ? 0 : 1;
    }
    drawable_->unmapSelection();

    // Means from the positions before this step, written back together.
    std::vector<std::pair<std::uint64_t, point3f>> moved;
    for (std::uint64_t i = 0; i < vertexCount_; ++i) {
        if (!markedNow_[i])
            continue;
        const auto vh = triMeshKernel::VertexHandle(static_cast<int>(i));
        // The vertex counts in its own mean, so six neighbours give a sum of seven points divided
        // by 7, and n is never zero.
        point3f sum = k.point(vh);
        int n = 1;
        for (auto vv = k.cvv_iter(vh); vv.is_valid(); ++vv) {
            sum += k.point(*vv);
            ++n;
        }
        moved.emplace_back(i, sum / static_cast<float>(n));
    }
    for (const auto& [i, p] : moved)
        k.set_point(triMeshKernel::VertexHandle(static_cast<int>(i)), p);

    // OpenMesh counts requests for a property, so asking only when it is absent keeps repeated
    // steps from raising that count.
    if (!k.has_face_normals())
        k.request_face_normals();
    if (!k.has_vertex_normals())
        k.request_vertex_normals();
    std::fill(faceDone_.begin(), faceDone_.end(), 0);
    for (const auto& [i, p] : moved) {
        const auto vh = triMeshKernel::VertexHandle(static_cast<int>(i));
        for (auto vf = k.vf_iter(vh); vf.is_valid(); ++vf) {
            const auto f = static_cast<std::size_t>(vf->idx());
            // Neighbouring moved vertices share faces; the mark has each face computed once per
            // step.
            if (f < faceDone_.size() && !faceDone_[f]) {
                k.set_normal(*vf, k.calc_face_normal(*vf));
                faceDone_[f] = 1;
            }
        }
    }
    // Vertex normals are built from face normals, so this loop has to follow the one above.
    for (const auto& [i, p] : moved) {
        const auto vh = triMeshKernel::VertexHandle(static_cast<int>(i));
        k.set_normal(vh, k.calc_vertex_normal(vh));
    }
    flaggedBefore_ = flaggedNow_;

    drawable_->clearSelection();
    drawable_->updateGeometry(mesh_);
    return true;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void surfaceMarkingHelper::uploadPoints()
{
    if (!meshUnchanged())
        return;
    triMeshKernel& k = mesh_->kernel();
    // savedPoints_ holds one point per vertex counted in the constructor, so the check above makes
    // each index valid.
    for (std::size_t i = 0; i < savedPoints_.size(); ++i)
        k.set_point(triMeshKernel::VertexHandle(static_cast<int>(i)), savedPoints_[i]);
    qelta::algorithms::updatePresentNormals(k);
    if (drawable_)
        drawable_->updateGeometry(mesh_);
}
