/*
 * Keeps scans and their surfaces in two maps under 64-bit keys and answers queries about them with
 * counts, copies and borrowed pointers. A scan entry lists its surface keys and frame numbers in
 * two parallel vectors, while the surface entries sit in their own map and share their meshes with
 * the scan's frames. insertSurface needs a scan made by addScan, fills both sides and derives the
 * hole list and photo view, which recomputeSurface derives again on request. One mutex guards both
 * maps. Counters on each surface record edits, stage edits and saves, and cancellation compares an
 * atomic counter with the current run token without taking the mutex.
 */
#include "storage/SdkSurfaceStorage.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>

#include "platform/largeBlocks.h"
#include "storage/surfaceMarkingHelper.h"
#include "storage/surfaceSelectionHelper.h"
#include "types/photoHeader.h"
#include "types/saturating.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::triMesh;

// Rebuilds the hole list from the mesh, ordered by descending length, the order in which
// getSurfaceHoles later returns it. With computeHoles off the list is left empty and the mesh is
// not searched.
void SdkSurfaceEntry::updateHoles()
{
    holes.clear();
    if (!computeHoles)
        return;
    if (mesh)
        triMesh::findHoles(*mesh, holes);
    std::sort(holes.begin(), holes.end(),
              [](const qelta::types::holeInfo& a, const qelta::types::holeInfo& b) { return a.length > b.length; });
    holeVertexTotal = 0;
    for (const auto& h : holes)
        holeVertexTotal += static_cast<int>(h.vertices.size());
}

// Counts an edit made by a processing stage without hiding earlier manual edits. With edits and
// processedEdits both 2, both become 3; with edits 3 and processedEdits 2, only edits moves, to 4,
// so surfaceEditedByHand stays true.
void SdkSurfaceEntry::countStageEdit()
{
    // Must be read before edits is incremented, since afterwards the two counters could no longer
    // be equal.
    const bool asProcessed = processedEdits == edits;
    ++edits;
    if (asProcessed)
        processedEdits = edits;
}

// Surfaces that compute holes are left alone here; noteScansEdited calls this after it has counted
// the edit.
void SdkSurfaceEntry::restFrame()
{
    if (!computeHoles && mesh)
        mesh->rest();
}

namespace {

void clearPhotoView(SdkSurfaceEntry& e)
{
    e.imageData = nullptr;
    e.imageWidth = e.imageHeight = e.imageSize = e.imageRowBytes = 0;
    e.imageEncoded = false;
}

// A view's sizes are 32-bit: a product that does not fit is held at the largest value, which no
// photo within the program's limits reaches.
std::uint32_t viewSize(std::uint64_t value)
{
    // For example 70000 x 70000 x 3 gives 14,700,000,000, which is held at 4,294,967,295 instead
    // of wrapping to a small size that looks plausible.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
}

void describeDecoded(SdkSurfaceEntry& e, const cv::Mat& image)
{
    e.imageWidth = static_cast<std::uint32_t>(image.cols);
    e.imageHeight = static_cast<std::uint32_t>(image.rows);
    // The factors are widened to 64 bits before they are multiplied. An image 4000 columns wide
    // with 3 channels gives 12000.
    e.imageRowBytes = viewSize(qelta::types::saturatingMul(static_cast<std::uint64_t>(image.cols),
                                                           static_cast<std::uint64_t>(image.channels())));
}

} // namespace

// Points the entry at photo and texture data owned by the mesh, without copying it. The view
// therefore holds only while the mesh keeps that data, and has to be rebuilt when the photo or the
// texture coordinates are replaced.
void SdkSurfaceEntry::updatePhoto()
{
    // nothing of the previous view may survive: it could point into a replaced photo
    hasTexCoords = false;
    texCoords = nullptr;
    texCoordIndices = nullptr;
    texCoordCount = 0;
    if (!mesh || !mesh->photo().hasImage()) {
        clearPhotoView(*this);
        return;
    }
    const auto& photo = mesh->photo();
    const auto encoded = photo.getEncoded();
    if (!encoded.empty()) {
        // Clearing first sets width, height and row bytes to zero, and they stay zero for an
        // encoded photo unless its header is read further down.
        clearPhotoView(*this);
        imageData = encoded.data;
        // For an encoded photo this is the length of the encoded data, while for a decoded one it
        // is rows x columns x channels, so imageEncoded must be checked before the size is
        // interpreted.
        imageSize = static_cast<std::uint32_t>(encoded.count);
        imageEncoded = true;
    } else {
        // without encoded bytes getImage hands out the photo's own image, which outlives this view
        const auto image = photo.getImage();
        if (image && !image->empty()) {
            imageData = image->data;
            describeDecoded(*this, *image);
            imageSize = viewSize(qelta::types::saturatingMul(static_cast<std::uint64_t>(image->rows),
                                                             static_cast<std::uint64_t>(image->cols),
                                                             static_cast<std::uint64_t>(image->channels())));
            imageEncoded = false;
        } else {
            clearPhotoView(*this);
        }
    }
    if (photo.hasOwnTexCoords()) {
        const auto coords = photo.getTexCoords();
        const auto indices = photo.getTexCoordIndices();
        // Empty lists give null pointers, yet hasTexCoords is still set below, so a reader has to
        // check the pointers and the count as well as the flag.
        texCoords = coords.empty() ? nullptr : coords.data->data();
        texCoordIndices = indices.empty() ? nullptr : indices.data->data();
        texCoordCount = static_cast<std::uint32_t>(coords.count);
        hasTexCoords = true;
        if (imageEncoded) {
            // the size its header declares, without decoding the photo under the store's lock (the
            // values are outside input: their product is held, never wrapped)
            int width = 0, height = 0;
            qelta::types::photoHeader header;
            // Both reads must succeed before anything is written; otherwise the dimensions keep
            // the zeros from clearPhotoView.
            if (photo.imageSize(width, height) &&
                qelta::types::readPhotoHeader(encoded.data, static_cast<std::size_t>(encoded.count), header)) {
                imageWidth = static_cast<std::uint32_t>(width);
                imageHeight = static_cast<std::uint32_t>(height);
                // At most 4 channels count towards a row: a width of 1000 with 3 channels gives
                // 3000, and a header declaring more than 4 still gives 4000.
                imageRowBytes = viewSize(qelta::types::saturatingMul(
                    static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(std::min(header.channels, 4))));
            }
        }
    }
}

SdkSurfaceStorage::SdkSurfaceStorage(int threadCount, ISettings** settingsSource, ProgressCallback progressCallback,
                                     IAlgorithmProcessor* algorithmProcessor,
                                     CreateResultObjectCallback createResultObjectCallback, IModelStorage* modelStorage,
                                     ScanTransformCallback scanTransformCallback, IModelStorage* secondModelStorage,
                                     TextureInfoCallback textureInfoCallback)
    : settingsSource_(settingsSource),
      progressCallback_(std::move(progressCallback)),
      algorithmProcessor_(algorithmProcessor),
      createResultObjectCallback_(std::move(createResultObjectCallback)),
      modelStorage_(modelStorage),
      scanTransformCallback_(std::move(scanTransformCallback)),
      secondModelStorage_(secondModelStorage),
      textureInfoCallback_(std::move(textureInfoCallback)),
      threadCount_(threadCount)
{
}

SdkSurfaceStorage::~SdkSurfaceStorage()
{
    // surface entries hold views into meshes the scans share, so they go first
    surfaces_.clear();
    scans_.clear();
    // Comes last because only memory already freed by the two clears can be handed back.
    platform::releaseFreeHeapPages();
}

// Adding a key that is already present replaces the scan: its surfaces are dropped with it and the
// new entry starts without any.
bool SdkSurfaceStorage::addScan(std::uint64_t scanKey, int scanId, const std::vector<std::uint64_t>& linkedScans)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = scans_.find(scanKey);
    if (it != scans_.end()) {
        // The surfaces go before the scan entry, because the list of their keys lives in that
        // entry.
        for (auto key : it->second->surfaceKeys)
            surfaces_.erase(key);
        scans_.erase(it);
    }
    auto entry = std::make_unique<SdkScanEntry>();
    entry->scan = qelta::types::scan::create(scanId);
    entry->linkedScans = linkedScans;
    scans_.emplace(scanKey, std::move(entry));
    return true;
}

// Closes gaps so that a surface's frame number equals its position in the list: numbers 0, 1, 3
// become 0, 1, 2. The two vectors must have equal length, and the caller must hold the mutex
// because surface entries are changed too.
void SdkSurfaceStorage::renumber(SdkScanEntry& scanEntry,
                                 std::map<std::uint64_t, std::unique_ptr<SdkSurfaceEntry>>& surfaces)
{
    for (std::size_t j = 0; j < scanEntry.surfaceKeys.size(); ++j) {
        scanEntry.frameIndices[j] = static_cast<int>(j);
        auto s = surfaces.find(scanEntry.surfaceKeys[j]);
        if (s != surfaces.end())
            s->second->indexInScan = static_cast<int>(j);
    }
}

// Moves one surface from its scan to the end of another, keeping its key, mesh and pose. All
// lookups come before the first change, so an unknown key or a surface the source does not list
// returns false with both scans untouched.
bool SdkSurfaceStorage::splitProject(std::uint64_t sourceScanKey, std::uint64_t targetScanKey, std::uint64_t surfaceKey)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // moving within one scan would remove and re-add the same frame at a wrong position
    if (sourceScanKey == targetScanKey)
        return false;
    auto src = scans_.find(sourceScanKey);
    auto tgt = scans_.find(targetScanKey);
    auto surface = surfaces_.find(surfaceKey);
    if (src == scans_.end() || tgt == scans_.end() || surface == surfaces_.end())
        return false;
    SdkScanEntry& source = *src->second;
    SdkScanEntry& target = *tgt->second;
    auto pos = std::find(source.surfaceKeys.begin(), source.surfaceKeys.end(), surfaceKey);
    if (pos == source.surfaceKeys.end())
        return false;
    const int i = static_cast<int>(pos - source.surfaceKeys.begin());

    // read the frame's placement before anything changes: a scan without that frame throws here
    qelta::types::matrix4d pose;
    const double* frameTransform = source.scan->getFrameTransform(i);
    // The matrix is copied because the pointer refers to the source scan's own frame, which is
    // removed on the next line.
    std::copy(frameTransform, frameTransform + 16, pose.begin());
    source.scan->removeFrame(i);
    source.surfaceKeys.erase(source.surfaceKeys.begin() + i);
    source.frameIndices.erase(source.frameIndices.begin() + i);

    // The new number follows the target's highest one, not its count: numbers 0, 2, 5 give 6, and
    // an empty target gives 0. This relies on frameIndices being in ascending order.
    const int n = (target.frameIndices.empty() ? -1 : target.frameIndices.back()) + 1;
    target.surfaceKeys.push_back(surfaceKey);
    target.frameIndices.push_back(n);
    surface->second->indexInScan = n;
    surface->second->ownerScan = targetScanKey;

    const auto identity = qelta::types::identity4d();
    // Pads the scan with empty frames at the identity pose until frame n exists; for n = 6 that
    // means at least 7 frames.
    while (target.scan->frameCount() <= n)
        target.scan->addFrame(nullptr, identity.data());
    target.scan->setFrame(n, surface->second->mesh);
    target.scan->setFrameTransform(n, pose.data());

    // Only the source is renumbered, since removing a frame shifted the later ones; the target was
    // merely appended to and keeps its gaps.
    renumber(source, surfaces_);
    return true;
}

// Accepts a scan key or a surface key and tries the scan first. Removing a scan also removes its
// surfaces, while removing a surface takes it out of every scan that lists it. Returns false when
// the key is neither.
bool SdkSurfaceStorage::remove(std::uint64_t key)
{
    // A scan's frames are let go after the lock, and what they held goes back to the system: a
    // closed project of thousands of frames would otherwise stay resident in the heap, for the
    // heap to hand out again, and the next project would come on top of it.
    std::vector<std::unique_ptr<SdkSurfaceEntry>> surfacesGone;
    std::unique_ptr<SdkScanEntry> scanGone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto scanIt = scans_.find(key);
        if (scanIt != scans_.end()) {
            for (auto surfaceKey : scanIt->second->surfaceKeys)
                if (auto s = surfaces_.find(surfaceKey); s != surfaces_.end()) {
                    // Ownership moves to the local vector, so erasing the map node under the lock
                    // does not destroy the surface there.
                    surfacesGone.push_back(std::move(s->second));
                    surfaces_.erase(s);
                }
            scanGone = std::move(scanIt->second);
            scans_.erase(scanIt);
        }
    }
    if (scanGone) {
        // Surfaces go before the scan, in the same order as in the destructor, and the pages are
        // released once both are freed.
        surfacesGone.clear();
        scanGone.reset();
        platform::releaseFreeHeapPages();
        return true;
    }
    // The lock was released above, so the surface lookup starts afresh under a new one.
    std::lock_guard<std::mutex> lock(mutex_);
    auto surfaceIt = surfaces_.find(key);
    if (surfaceIt == surfaces_.end())
        return false;
    for (auto& [scanKey, entry] : scans_) {
        bool changed = false;
        // Runs backwards so that erasing position i does not shift the positions still to be
        // visited.
        for (int i = static_cast<int>(entry->surfaceKeys.size()) - 1; i >= 0; --i) {
            if (entry->surfaceKeys[i] != key)
                continue;
            if (i < entry->scan->frameCount())
                entry->scan->removeFrame(i);
            // the key goes from the list even without a frame, so no scan lists an erased surface
            entry->surfaceKeys.erase(entry->surfaceKeys.begin() + i);
            entry->frameIndices.erase(entry->frameIndices.begin() + i);
            changed = true;
        }
        // scans the removal did not touch keep their numbering (a scan still being loaded may
        // have gaps that renumbering would misplace)
        if (changed)
            renumber(*entry, surfaces_);
    }
    surfaces_.erase(key);
    return true;
}

// Refreshes holes and photo views for the listed scans, skipping unknown keys. It replaces the
// pointers that getSurfaceInfo copies out, so callers should fetch the info again afterwards.
void SdkSurfaceStorage::recomputeSurface(const std::vector<std::uint64_t>& scanKeys)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto scanKey : scanKeys) {
        auto it = scans_.find(scanKey);
        if (it == scans_.end() || !it->second)
            continue;
        for (auto surfaceKey : it->second->surfaceKeys) {
            auto s = surfaces_.find(surfaceKey);
            if (s == surfaces_.end())
                continue;
            s->second->updateHoles();
            s->second->updatePhoto();
        }
    }
}

// Fills info with counts and with pointers into the mesh and its photo. The mutex covers only the
// copying, so a caller that goes on using the pointers must keep the mesh alive, for instance
// through getSurfaceMesh.
bool SdkSurfaceStorage::getSurfaceInfo(std::uint64_t surfaceKey, SdkSurfaceInfo& info) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end())
        return false;
    const SdkSurfaceEntry& e = *it->second;
    info.holeCount = static_cast<std::int32_t>(e.holes.size());
    info.holeVertexTotal = e.holeVertexTotal;
    info.texCoords = e.texCoords;
    info.texCoordIndices = e.texCoordIndices;
    info.hasTexCoords = e.hasTexCoords;
    info.texCoordCount = e.texCoordCount;
    info.imageData = e.imageData;
    info.imageWidth = e.imageWidth;
    info.imageHeight = e.imageHeight;
    info.imageSize = e.imageSize;
    info.imageRowBytes = e.imageRowBytes;
    info.imageEncoded = e.imageEncoded;
    // A surface without a mesh still counts as found: geometry counts are zero, pointers are null
    // and the result is true.
    if (!e.mesh) {
        info.vertexCount = info.faceCount = info.markerCount = 0;
        info.points = info.normals = nullptr;
        info.triangles = nullptr;
        return true;
    }
    const triMesh& m = *e.mesh;
    const bool cloud = m.getDataType() == triMesh::pointCloud;
    info.vertexCount = static_cast<std::int32_t>(cloud ? m.cloud().points.size() : m.getPointCount());
    // The live triangles, as the index buffer holds them: after an edit deletes faces, the kernel
    // still counts them until its garbage is collected.
    info.faceCount = static_cast<std::int32_t>(m.triangleIndices().count);
    info.points = m.getPoints();
    info.normals = m.getNormals();
    info.triangles = m.getTriangleIndices();
    const auto& centres = m.getMarkerCentres();
    if (!centres.empty()) {
        // Counts single coordinates, three per centre, so 4 centres give 12.
        info.markerCentreValueCount = static_cast<std::int64_t>(centres.size()) * 3;
        info.markerCentres = centres[0].data();
    }
    info.markerCount = static_cast<std::int32_t>(m.getMarkers().size());
    return true;
}

bool SdkSurfaceStorage::getSurfaceTransform(std::uint64_t surfaceKey, double* matrix16) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end())
        return false;
    std::copy(it->second->transform.begin(), it->second->transform.end(), matrix16);
    return true;
}

// Replaces the caller's list with copies, so the result stays valid after the surface changes or
// goes. True with an empty list means the surface exists but has no mesh or no markers.
bool SdkSurfaceStorage::getSurfaceMarkers(std::uint64_t surfaceKey, std::vector<SdkSurfaceMarker>& markers) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end())
        return false;
    markers.clear();
    if (!it->second->mesh)
        return true;
    const auto& source = it->second->mesh->getMarkers();
    markers.reserve(source.size());
    for (const auto& m : source) {
        SdkSurfaceMarker item;
        item.x = m.centre[0];
        item.y = m.centre[1];
        item.z = m.centre[2];
        // The contour is stored flat as x, y, x, y, so 10 points take 20 floats.
        item.contour.reserve(m.contour.size() * 2);
        for (const auto& p : m.contour) {
            item.contour.push_back(static_cast<float>(p.x));
            item.contour.push_back(static_cast<float>(p.y));
        }
        markers.push_back(std::move(item));
    }
    return true;
}

// Loops are appended to what the caller's list already holds, by descending length as updateHoles
// sorted them.
bool SdkSurfaceStorage::getSurfaceHoles(std::uint64_t surfaceKey, std::vector<SdkHoleLoop>& holes) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end())
        return false;
    for (const auto& h : it->second->holes)
        holes.emplace_back(h.vertices.begin(), h.vertices.end());
    return true;
}

std::shared_ptr<triMesh> SdkSurfaceStorage::getSurfaceMesh(std::uint64_t surfaceKey) const
{
    // The map may be changed by a loader thread at the same moment, so even this lookup is locked.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    // The returned shared pointer keeps the mesh alive even if the surface is removed later. Null
    // stands for an unknown key as well as for a surface without a mesh.
    return it == surfaces_.end() ? nullptr : it->second->mesh;
}

// Adds a surface to an existing scan at a given frame number, which may leave gaps and may arrive
// out of order. An unknown scan or a surface key already in use is refused. The pose must point to
// 16 doubles.
bool SdkSurfaceStorage::insertSurface(std::uint64_t scanKey, std::uint64_t surfaceKey, int frameIndex,
                                      std::shared_ptr<triMesh> mesh, const double* pose, bool computeHoles)
{
    if (frameIndex < 0)
        return false;
    auto entry = std::make_unique<SdkSurfaceEntry>();
    entry->computeHoles = computeHoles;
    entry->mesh = std::move(mesh);

    std::lock_guard<std::mutex> lock(mutex_);
    auto scanIt = scans_.find(scanKey);
    if (scanIt == scans_.end() || surfaces_.count(surfaceKey) != 0)
        return false;
    SdkScanEntry& scanEntry = *scanIt->second;

    // Keeps frameIndices ascending and puts the key at the same offset in surfaceKeys: inserting 3
    // into 0, 2, 5 gives offset 2 and 0, 2, 3, 5.
    auto at = std::upper_bound(scanEntry.frameIndices.begin(), scanEntry.frameIndices.end(), frameIndex);
    const auto offset = at - scanEntry.frameIndices.begin();
    scanEntry.frameIndices.insert(at, frameIndex);
    scanEntry.surfaceKeys.insert(scanEntry.surfaceKeys.begin() + offset, surfaceKey);

    std::copy(pose, pose + 16, entry->transform.begin());
    entry->ownerScan = scanKey;
    entry->indexInScan = frameIndex;

    const auto identity = qelta::types::identity4d();
    // Frames may arrive in any order, so missing ones before this number are created empty and
    // filled when their surfaces come.
    while (scanEntry.scan->frameCount() <= frameIndex)
        scanEntry.scan->addFrame(nullptr, identity.data());
    scanEntry.scan->setFrame(frameIndex, entry->mesh);
    scanEntry.scan->setFrameTransform(frameIndex, pose);

    entry->updateHoles();
    entry->updatePhoto();
    surfaces_.emplace(surfaceKey, std::move(entry));
    return true;
}

// Gives the count to pass to noteSurfaceSaved once a save is done. The -1 for an unknown surface
// is ignored there.
std::int64_t SdkSurfaceStorage::surfaceEdits(std::uint64_t surfaceKey) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const SdkSurfaceEntry* entry = findSurface(surfaceKey);
    return entry ? entry->edits : -1;
}

void SdkSurfaceStorage::noteSurfaceSaved(std::uint64_t surfaceKey, std::int64_t edits)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Records the state that was written, not the current one: if a save began at 3 edits and a
    // fourth followed, savedEdits becomes 3 and surfaceSaved stays false. The maximum keeps an
    // older save that finishes late from lowering the mark.
    if (SdkSurfaceEntry* entry = findSurface(surfaceKey); entry && edits >= 0 && edits <= entry->edits)
        entry->savedEdits = std::max(entry->savedEdits, edits);
}

bool SdkSurfaceStorage::surfaceSaved(std::uint64_t surfaceKey) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const SdkSurfaceEntry* entry = findSurface(surfaceKey);
    return entry && entry->savedEdits == entry->edits;
}

bool SdkSurfaceStorage::surfaceEdited(std::uint64_t surfaceKey) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const SdkSurfaceEntry* entry = findSurface(surfaceKey);
    return entry && entry->edits > 0;
}

bool SdkSurfaceStorage::surfaceEditedByHand(std::uint64_t surfaceKey) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const SdkSurfaceEntry* entry = findSurface(surfaceKey);
    // Stage edits raise both counters together while they are equal, so a gap appears only once an
    // edit was counted outside a stage.
    return entry && entry->edits > entry->processedEdits;
}

std::int64_t SdkSurfaceStorage::texturedFromEdits(std::uint64_t texturedKey, std::uint64_t sourceKey) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const SdkSurfaceEntry* entry = findSurface(texturedKey);
    // The test for 0 keeps an entry whose texturedFrom is 0 from matching a query without a
    // source.
    return entry && sourceKey != 0 && entry->texturedFrom == sourceKey ? entry->texturedFromEdits : -1;
}

// Counts one edit on each surface the scans list, skipping unknown keys; a scan key given twice
// counts twice. Holes and photo views are not refreshed here, which is the task of
// recomputeSurface.
void SdkSurfaceStorage::noteScansEdited(const std::vector<std::uint64_t>& scanKeys, bool byStage)
{
    for (std::uint64_t key : scanKeys)
        if (const SdkScanEntry* scan = findScan(key))
            for (std::uint64_t surface : scan->surfaceKeys)
                if (SdkSurfaceEntry* entry = findSurface(surface)) {
                    if (byStage)
                        entry->countStageEdit();
                    else
                        ++entry->edits;
                    entry->restFrame();
                }
}

void SdkSurfaceStorage::progress(int percent)
{
    // The value is stored even outside 0 to 100, but only values within that range reach the
    // callback.
    progressPercent_ = percent;
    if (percent >= 0 && percent <= 100 && progressCallback_)
        progressCallback_(percent, 100, algorithmProcessor_);
}

bool SdkSurfaceStorage::isCancelled()
{
    // A run counts as cancelled once the counter has reached its token, so a later run with a
    // higher token starts uncancelled.
    return cancelCounter_.load() >= runToken_.load();
}

void SdkSurfaceStorage::cancelCurrentRun()
{
    cancelCounter_ = runToken_.load();
}

// Cancels the given run and those with lower tokens, but not a newer one: with run 5 current,
// cancelRun(4) lifts the counter to 4 at most and run 5 goes on.
void SdkSurfaceStorage::cancelRun(std::uint32_t runToken)
{
    std::uint32_t counter = cancelCounter_.load();
    // A failed exchange reloads counter, so the loop ends as soon as another thread has stored an
    // equal or higher token, and this call never lowers the value.
    while (counter < runToken && !cancelCounter_.compare_exchange_weak(counter, runToken)) {
    }
}
