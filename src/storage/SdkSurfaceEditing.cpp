// The surface store's side of the 3D view's editing tools: cutting marked vertices, marking them
// for the selection transfer, moving points, filling chosen holes, and the smoothing and magic-
// wand objects that work on one surface and its drawable.
#include "storage/SdkSurfaceStorage.h"

#include <algorithm>

#include "algorithms/mesh/holeFilling.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/render/VBOMesh.h"
#include "algorithms/render/VBOPointCloud.h"
#include "storage/surfaceMarkingHelper.h"
#include "storage/surfaceSelectionHelper.h"
#include "types/triMesh.h"

using qelta::types::triMesh;
using qelta::types::triMeshKernel;

namespace {

// Per-face texture-coordinate triples of a photo follow the faces through a garbage collection,
// which moves faces from the end into the gaps.
void collectKeepingFaceData(triMesh& mesh)
{
    triMeshKernel& k = mesh.kernel();
    auto& faceTriples = mesh.photo().texCoordIndices();
    // The triples are indexed by face slot, so their count must match n_faces() before collection,
    // when deleted faces still hold a slot. On a mismatch the triples are left alone and only the
    // collection runs.
    const bool perFace = mesh.photo().hasOwnTexCoords() && faceTriples.size() == k.n_faces();
    std::vector<triMeshKernel::FaceHandle> handles;
    std::vector<triMeshKernel::FaceHandle*> tracked;
    std::vector<std::size_t> oldIndex;
    if (perFace) {
        for (auto f : k.faces())
            if (!k.status(f).deleted()) {
                handles.push_back(f);
                oldIndex.push_back(static_cast<std::size_t>(f.idx()));
            }
        // Pointers are taken only once handles is full, since a push_back that reallocates would
        // leave earlier ones dangling.
        for (auto& h : handles)
            tracked.push_back(&h);
    }
    std::vector<triMeshKernel::VertexHandle*> noVertices;
    std::vector<triMeshKernel::HalfedgeHandle*> noHalfedges;
    // The collection rewrites each tracked handle to the face's new slot. With faces 0 to 3 and
    // face 1 deleted, face 3 moves into slot 1: its handle changes from 3 to 1 while oldIndex
    // still says 3, so below kept[1] takes faceTriples[3].
    k.garbage_collection(noVertices, noHalfedges, tracked);
    if (!perFace)
        return;
    std::vector<qelta::types::triangle> kept(k.n_faces());
    for (std::size_t i = 0; i < handles.size(); ++i)
        if (handles[i].is_valid() && static_cast<std::size_t>(handles[i].idx()) < kept.size())
            kept[static_cast<std::size_t>(handles[i].idx())] = faceTriples[oldIndex[i]];
    faceTriples.swap(kept);
}

} // namespace

// A flag of 1 removes that vertex or cloud point, and a true entry in markerMask removes that
// marker. An unknown key or a surface without a mesh counts as success, as there is nothing to
// cut.
bool SdkSurfaceStorage::deleteMarkedVertices(std::uint64_t surfaceKey, qelta::types::span<std::uint32_t> flags,
                                             const std::vector<bool>& markerMask)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end() || !it->second->mesh)
        return true;
    SdkSurfaceEntry& entry = *it->second;
    // Counted before anything is examined, so a call that removes nothing still raises edits.
    ++entry.edits;
    triMesh& mesh = *entry.mesh;
    if (mesh.getDataType() == triMesh::pointCloud) {
        auto& cloud = mesh.cloud();
        // The shorter of the two lengths rules: points beyond the end of the flags stay, and
        // surplus flags are ignored.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(flags.count), cloud.size());
        bool any = false;
        for (std::size_t i = 0; i < n; ++i)
            if (flags[static_cast<std::int64_t>(i)] == 1) {
                // Points are only marked here and compacted once after the loop, because
                // compacting earlier would shift the indices that the flags refer to.
                cloud.markDeleted(i);
                any = true;
            }
        if (any)
            cloud.compactDeleted();
    } else if (mesh.getDataType() == triMesh::mesh &&
               (!mesh.atRest() ||
                std::any_of(flags.begin(),
                            flags.begin() + std::min<std::int64_t>(flags.count, static_cast<std::int64_t>(mesh.getPointCount())),
                            [](std::uint32_t flag) { return flag == 1; }))) {
        // a resting frame's kernel is made only where something goes
        triMeshKernel& k = mesh.kernel();
        // Deletion in the kernel works through status bits, so their storage must exist before
        // status() or delete_vertex() is called.
        qelta::algorithms::requestStatus(k);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(flags.count), k.n_vertices());
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            const auto vh = triMeshKernel::VertexHandle(static_cast<int>(i));
            // Deleting a vertex takes its faces along and, with the true argument, also neighbours
            // left without a face. A later flagged vertex may therefore be gone already.
            if (flags[static_cast<std::int64_t>(i)] == 1 && !k.status(vh).deleted()) {
                k.delete_vertex(vh, true);
                any = true;
            }
        }
        if (any)
            collectKeepingFaceData(mesh);
    }
    // A mask whose length differs from the marker count is ignored as a whole, since its entries
    // could not be matched to markers.
    if (!markerMask.empty() && markerMask.size() == mesh.markers().size()) {
        std::vector<qelta::types::marker> kept;
        for (std::size_t j = 0; j < markerMask.size(); ++j)
            if (!markerMask[j])
                kept.push_back(mesh.markers()[j]);
        mesh.setMarkers(kept);
    }
    if (mesh.getFaceCount() > 0)
        mesh.updateFaceIndices();
    entry.restFrame();
    entry.updateHoles();
    entry.updatePhoto();
    return true;
}

// Adds to the selection: flags other than 1 leave a vertex as it was, so earlier marks survive.
// Unlike the other edits here, it neither raises edits nor calls restFrame().
bool SdkSurfaceStorage::markVertices(std::uint64_t surfaceKey, qelta::types::span<std::uint32_t> flags)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end() || !it->second->mesh)
        return true;
    triMeshKernel& k = it->second->mesh->kernel();
    // The flags must cover the kernel's vertices exactly. Deleted ones still count until they are
    // collected.
    if (static_cast<std::uint64_t>(flags.count) != k.n_vertices())
        return false;
    k.request_vertex_status();
    for (std::int64_t i = 0; i < flags.count; ++i)
        if (flags[i] == 1)
            k.status(triMeshKernel::VertexHandle(static_cast<int>(i))).set_selected(true);
    return true;
}

// The array carries no length, so the caller must supply three floats for each kernel vertex;
// vertex 2 reads points[6] to points[8].
bool SdkSurfaceStorage::setSurfacePoints(std::uint64_t surfaceKey, const float* points)
{
    if (!points)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end() || !it->second->mesh)
        return false;
    triMeshKernel& k = it->second->mesh->kernel();
    for (std::size_t i = 0; i < k.n_vertices(); ++i)
        k.set_point(triMeshKernel::VertexHandle(static_cast<int>(i)),
                    qelta::types::point3f(points[3 * i], points[3 * i + 1], points[3 * i + 2]));
    // Normals follow the moved points only where the mesh already carries them; none are added
    // here.
    if (k.has_face_normals())
        qelta::algorithms::updatePresentNormals(k);
    ++it->second->edits;
    it->second->restFrame();
    it->second->updateHoles();
    it->second->updatePhoto();
    return true;
}

bool SdkSurfaceStorage::fillSurfaceHoles(std::uint64_t surfaceKey, qelta::types::span<std::uint32_t> holes)
{
    if (holes.empty())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end() || !it->second->mesh)
        return false;
    SdkSurfaceEntry& entry = *it->second;
    ++entry.edits; // holes filled before a bad index stay filled
    triMesh& mesh = *entry.mesh;
    // The caller's indices refer to the holes as listed on entry. The list is renewed by
    // updateHoles() only after all of them are filled.
    const std::vector<qelta::types::holeInfo> list = entry.holes;
    for (std::uint32_t index : holes) {
        if (index >= list.size())
            return false;
        qelta::algorithms::fillSingleHole(mesh, list[index]);
    }
    mesh.updateFaceIndices();
    triMeshKernel& k = mesh.kernel();
    // Filling adds faces, so storage for both kinds of normals is requested before they are
    // computed for the whole mesh.
    k.request_face_normals();
    k.request_vertex_normals();
    if (k.n_faces() > 0)
        qelta::algorithms::updatePresentNormals(k);
    entry.restFrame();
    entry.updateHoles();
    entry.updatePhoto();
    return true;
}

// Counts this surface's vertices whose value is 1 in an array where its values start at offset:
// with offset 100, vertex 3 reads values[103]. Vertices past the end of the array are not counted,
// and a point cloud gives 0.
unsigned SdkSurfaceStorage::countMarkedVertices(std::uint64_t surfaceKey, qelta::types::span<std::int32_t> values,
                                                std::uint64_t offset) const
{
    const std::shared_ptr<const triMesh> mesh = getSurfaceMesh(surfaceKey);
    if (!mesh)
        return 0;
    // a resting mesh has no deleted vertices
    const triMeshKernel* k = mesh->atRest() ? nullptr : &mesh->kernel();
    // Without status storage no vertex can be marked as deleted, so the check below is skipped.
    const bool status = k && k->has_vertex_status();
    const std::size_t vertices = mesh->getDataType() == triMesh::mesh ? mesh->getPointCount() : 0;
    unsigned count = 0;
    for (std::size_t i = 0; i < vertices; ++i) {
        const std::uint64_t at = i + offset;
        if (at >= static_cast<std::uint64_t>(values.count))
            break;
        if ((!status || !k->status(triMeshKernel::VertexHandle(static_cast<int>(i))).deleted()) &&
            values[static_cast<std::int64_t>(at)] == 1)
            ++count;
    }
    return count;
}

// Kind 0 draws points and kind 1 draws faces; another kind, or an unknown surface, gives null.
std::unique_ptr<qelta::algorithms::Drawable> SdkSurfaceStorage::createDrawable(std::uint64_t surfaceKey, int kind) const
{
    const std::shared_ptr<triMesh> mesh = getSurfaceMesh(surfaceKey);
    if (!mesh)
        return nullptr;
    if (kind == 0)
        return std::make_unique<qelta::algorithms::VBOPointCloud>(mesh);
    if (kind == 1)
        return std::make_unique<qelta::algorithms::VBOMesh>(mesh);
    return nullptr;
}

bool SdkSurfaceStorage::createMarkingHelper(std::uint64_t surfaceKey,
                                            std::shared_ptr<qelta::algorithms::VBOMesh> drawable)
{
    const std::shared_ptr<triMesh> mesh = getSurfaceMesh(surfaceKey);
    if (!mesh || mesh->getDataType() != triMesh::mesh || mesh->getFaceCount() == 0 || !drawable)
        return false;
    // Only one marking helper exists at a time. While it does, the call returns true but ignores
    // the new key and drawable, so deleteMarkingHelper() must come first when changing surfaces.
    if (!markingHelper_) {
        markingHelper_ = std::make_unique<surfaceMarkingHelper>(mesh, std::move(drawable));
        markingSurface_ = surfaceKey;
        smoothed_ = false;
    }
    return true;
}

void SdkSurfaceStorage::deleteMarkingHelper(bool keepEdits)
{
    if (!markingHelper_)
        return;
    // Needs the live helper, so it comes before the reset.
    if (!keepEdits)
        markingHelper_->uploadPoints();
    markingHelper_.reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // findSurface() takes no lock itself, hence the one above. It gives null if the surface
        // was removed while the helper existed.
        if (SdkSurfaceEntry* entry = findSurface(markingSurface_)) {
            // A whole smoothing session counts as one edit, and only if a step moved something and
            // the result is kept. AddResults() records this counter for the surface a texture was
            // made from.
            if (keepEdits && smoothed_)
                ++entry->edits;
            entry->restFrame();
        }
    }
    markingSurface_ = 0;
    smoothed_ = false;
}

bool SdkSurfaceStorage::smoothMarkedVertices()
{
    // Runs before smoothed_ is consulted: folded into the || below, the call would be skipped once
    // an earlier step had moved something.
    const bool moved = markingHelper_ ? markingHelper_->collectMarkedVertices() : false;
    smoothed_ = smoothed_ || moved;
    return moved;
}

bool SdkSurfaceStorage::createSelectionHelper(std::uint64_t surfaceKey,
                                              std::shared_ptr<qelta::algorithms::drawableWithSelection> drawable)
{
    const std::shared_ptr<triMesh> mesh = getSurfaceMesh(surfaceKey);
    if (!mesh || mesh->getDataType() != triMesh::mesh || mesh->getFaceCount() == 0 || !drawable)
        return false;
    // As with marking, an existing helper stays tied to its first surface and drawable until
    // deleteSelectionHelper().
    if (!selectionHelper_) {
        selectionHelper_ = std::make_unique<surfaceSelectionHelper>(mesh, std::move(drawable));
        selectionSurface_ = surfaceKey;
    }
    return true;
}

void SdkSurfaceStorage::deleteSelectionHelper()
{
    if (!selectionHelper_)
        return;
    // The helper was given the mesh, so it goes before the frame is put to rest. No edit is
    // counted here; runSelectionCut() notes the cut itself.
    selectionHelper_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (SdkSurfaceEntry* entry = findSurface(selectionSurface_))
        entry->restFrame();
    selectionSurface_ = 0;
}

bool SdkSurfaceStorage::readSelection(bool deselect)
{
    return selectionHelper_ ? selectionHelper_->readSelection(deselect) : false;
}

// Keeps the helper and its surface key for further selecting, unlike deleteSelectionHelper().
void SdkSurfaceStorage::clearSelectionHelper()
{
    if (selectionHelper_)
        selectionHelper_->clear();
}
