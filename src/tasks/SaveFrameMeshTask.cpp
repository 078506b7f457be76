/*
 * Collects a scan's meshes, photos and description together with the project's result in memory,
 * then writes them as one archive. save drives this: gather fills entries_ and surfaces_,
 * writeArchive puts the entries into the file, and afterwards the store is told which edit counts
 * were saved. Run wraps save for the pool, while SaveTask also calls save directly on an object it
 * never queues. Reasons for a failure pass through fail into error_, where the caller finds them.
 * Gathering moves the progress from 0 towards 50, writing from there to 100.
 */
#include "tasks/SaveFrameMeshTask.h"

#include <QFileInfo>
#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "model/IModelStorage.h"
#include "project/ScanInfoWriter.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceCalls.h"
#include "storage/SdkSurfaceStorage.h"
#include "scanner/keypoints/TextureKeypoints.h"
#include "types/Filesystem.h"
#include "types/triMesh.h"
#include "tasks/SaveTask.h"

namespace {

// The share of `part` in `whole` scaled to `scale`, to the nearest integer with halves going up.
int roundedShare(long long part, long long whole, long long scale)
{
    // Adding half of the divisor before the integer division does the rounding: 1 of 4 on a scale
    // of 50 is 12.5 and gives (100 + 4) / 8 = 13. A whole of 0 gives 0 instead of a division by
    // zero.
    return whole > 0 ? static_cast<int>((2 * part * scale + whole) / (2 * whole)) : 0;
}

Matrix4Rows surfaceTransform(SdkSurfaceStorage* store, quint64 id)
{
    // The call's result is not tested; a matrix the store leaves untouched stays the identity.
    Matrix4Rows m = identityMatrix4();
    store->getSurfaceTransform(id, m.data());
    return m;
}

std::vector<FrameMarker> surfaceMarkers(SdkSurfaceStorage* store, quint64 id)
{
    std::vector<SdkSurfaceMarker> found;
    store->getSurfaceMarkers(id, found);
    std::vector<FrameMarker> markers;
    for (const SdkSurfaceMarker& m : found)
        markers.push_back(FrameMarker{m.x, m.y, m.z, m.contour});
    return markers;
}

// The store's serialisation of a surface; empty when the surface is absent.
QByteArray surfaceData(SdkSurfaceStorage* store, quint64 id, const char* format)
{
    std::size_t count = 0;
    // The array belongs to this function once returned; the byte array below takes its own copy,
    // so the buffer can be freed on return.
    std::unique_ptr<std::uint8_t[]> data(store->getSurfaceData(id, format, count));
    if (!data || count == 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(data.get()), static_cast<int>(count));
}

// The frame's photo as JPEG; empty when the photo cannot be encoded (a frame whose photo entry
// was missing when it was loaded), so the frame still saves, as an empty entry.
QByteArray surfacePhoto(SdkSurfaceStorage* store, quint64 id)
{
    std::vector<std::uint8_t> bytes;
    if (!sdkSurface::getSurfaceTextureImage(store, id, "jpg", bytes) || bytes.empty())
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The texture keypoints that loading put into the frame's mesh, in the description's form.
std::vector<FrameKeypoint> surfaceKeypoints(SdkSurfaceStorage* store, quint64 id)
{
    std::vector<FrameKeypoint> keypoints;
    const std::shared_ptr<qelta::types::triMesh> mesh = store->getSurfaceMesh(id);
    // The cast gives null when the mesh carries another kind of keypoints, and the frame is then
    // saved without any.
    const auto texture = mesh ? std::dynamic_pointer_cast<scanner::TextureKeypoints>(mesh->keypoints()) : nullptr;
    if (!texture || !texture->descriptors())
        return keypoints;
    const scanner::CloudPoints points = texture->getPoints();
    const cv::Mat& descriptors = *texture->descriptors();
    // Points and descriptor rows are paired by index, so the shorter list decides: 100 points with
    // 98 rows give 98 keypoints.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(points.count), static_cast<std::size_t>(descriptors.rows));
    keypoints.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        keypoints[i].x = points[i][0];
        keypoints[i].y = points[i][1];
        keypoints[i].z = points[i][2];
        // The copy is limited by both sides, the fixed descriptor field and the bytes in one
        // matrix row, so it neither reads past the row nor writes past the field.
        const int width = std::min(static_cast<int>(keypoints[i].descriptor.size()),
                                   descriptors.cols * static_cast<int>(descriptors.elemSize()));
        std::memcpy(keypoints[i].descriptor.data(), descriptors.ptr(static_cast<int>(i)), width);
    }
    return keypoints;
}

QString withoutTabs(QString name)
{
    return name.replace(QChar('\t'), QChar(' '));
}

// The last element of a name from a description, made safe. Descriptions may carry either
// separator; only the last element names the entry, so a name cannot leave the archive. An empty
// name stays empty (no entry is written for it).
QString entryFileName(const QString& name)
{
    if (name.isEmpty())
        return name;
    // lastIndexOf gives -1 for a separator that does not occur, so a plain name is taken whole
    // from position 0. "a/b\c.ply" gives "c.ply", and "a/" leaves an empty rest, which
    // safeFileName turns into "_".
    const int slash = std::max(name.lastIndexOf(QChar('/')), name.lastIndexOf(QChar('\\')));
    return safeFileName(name.mid(slash + 1));
}

// The same without its last suffix.
QString entryBaseName(const QString& name)
{
    QString base = entryFileName(name);
    const int dot = base.lastIndexOf(QChar('.'));
    // A dot in first place is part of the name, not the start of a suffix: ".ply" stays, while
    // "a.b.ply" becomes "a.b".
    if (dot > 0)
        base.truncate(dot);
    return base;
}

} // namespace

QString safeFileName(const QString& name)
{
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name) {
        const ushort u = c.unicode();
        safe += (c == QChar('/') || c == QChar('\\') || u < 0x20 || u == 0x7F) ? QChar('_') : c;
    }
    // Starts as true, so an empty name also ends up as "_". Names such as "." and ".." would
    // otherwise mean a folder.
    bool onlyDots = true;
    for (QChar c : safe)
        onlyDots = onlyDots && c == QChar('.');
    return onlyDots ? QString("_") : safe;
}

SaveFrameMeshTask::SaveFrameMeshTask(IGlobalObjects* globals, SaveTask* parent, const QString& folder, quint64 scanId,
                                     int index)
    : globals_(globals), parent_(parent), folder_(folder), scanId_(scanId), index_(index)
{
}

void SaveFrameMeshTask::Finished(ITaskProcessorDataInternal*)
{
    // The pool's last call to a queued task, so nothing may touch the object afterwards. A
    // SaveFrameMeshTask on the stack must never get here.
    delete this;
}

void SaveFrameMeshTask::Run(ITaskProcessorDataInternal* record, bool* again, int)
{
    if (again)
        *again = false;
    TaskCancelFlag* cancel = record->GetCancelFlag();
    const bool cancelled = cancel && cancel->load();
    const bool saved = !cancelled && save(QString(), cancel);
    // A write stopped by the cancel flag leaves error_ empty and so adds no message. A reason has
    // to reach the parent before memberDone counts this member as ended.
    if (parent_ && !saved && !error_.isEmpty())
        parent_->memberFailed(error_);
    if (parent_)
        parent_->memberDone();
    // The flag is read again because a cancel may have come during the save; an archive that was
    // completed all the same still counts as completed.
    record->SetState(saved ? TaskCompleted : (cancel && cancel->load()) ? TaskCancelled : TaskFailed);
}

QString SaveFrameMeshTask::archiveName(int index, const QString& projectName, const QString& scanName)
{
    const QString suffix = QStringLiteral(".zemko");
    QString project = projectName;
    // The suffix is dropped in any letter case so that it does not appear twice: index 0, project
    // "Part.ZEMKO" and scan "Scan 1" give "[0] Part_Scan 1.zemko".
    if (project.right(suffix.size()).compare(suffix, Qt::CaseInsensitive) == 0)
        project.chop(suffix.size());
    return QString("[%1] ").arg(index) + safeFileName(project + "_" + withoutTabs(scanName)) + suffix;
}

void SaveFrameMeshTask::progress(int current)
{
    // globals_ is not tested here; gather has already refused a null one before the first progress
    // call.
    if (ITaskProcessor* pool = globals_->GetTaskProcessor())
        pool->EmitUpdateProgress(current, 100);
}

bool SaveFrameMeshTask::save(const QString& target, TaskCancelFlag* cancel)
{
    // Clears what an earlier call left behind, so entries and reasons of two saves cannot mix.
    entries_.clear();
    surfaces_.clear();
    error_.clear();
    QString path = target;
    try {
        if (!gather(path))
            return false;
        if (writeArchive(path, cancel)) {
            // The surfaces are marked as saved after the archive has been closed without an
            // exception; done earlier, a failed write would leave unsaved edits looking saved.
            if (SdkSurfaceStorage* store = globals_->GetSurfaceStorage())
                for (const auto& [surface, edits] : surfaces_)
                    store->noteSurfaceSaved(surface, edits);
            return true;
        }
        // writeArchive returns false both for a cancel and for a file that did not open, and just
        // the second deserves a message.
        if (!(cancel && cancel->load()) && error_.isEmpty())
            fail(tr("\"%1\" could not be opened for writing.").arg(path));
    } catch (const scanner::DiskFullError& e) {
        // Handlers are tried in order, so this one stands before the general one to give a full
        // disk its own text. By now writeArchive has abandoned its archive.
        std::cout << ("disk full: " + std::string(e.what()) + "\n") << std::flush;
        fail(SaveTask::projectNotSavedDiskFull(path));
    } catch (const std::exception& e) {
        fail(SaveTask::notWritten(path, QString::fromUtf8(e.what())));
    } catch (...) {
        fail(SaveTask::notWritten(path));
    }
    return false;
}

bool SaveFrameMeshTask::fail(const QString& reason)
{
    // Returns false so that callers can record the reason and leave in one statement.
    error_ = reason;
    std::cout << ("save failed: " + reason.toStdString() + "\n") << std::flush;
    return false;
}

bool SaveFrameMeshTask::gather(QString& target)
{
    IModelStorage* model = globals_ ? globals_->GetModelStorage() : nullptr;
    SdkSurfaceStorage* store = globals_ ? globals_->GetSurfaceStorage() : nullptr;
    if (scanId_ == 0 || !model || !store)
        return fail(tr("The scan to save is not there any more."));
    quint64 projectId = 0;
    ModelScanInfo scan;
    ModelIdList frames;
    ModelProjectInfo project;
    if (!model->GetParentId(scanId_, projectId) || !model->GetScanInfo(scanId_, scan, nullptr) ||
        !model->GetObjectIds(scanId_, frames, ObjectFrame, true) || !model->GetProjectInfo(projectId, project))
        return fail(tr("The scan to save is not there any more."));

    // The description takes the first place in the archive, but its text depends on all frames and
    // the result, so an empty entry holds the place until the end of this method.
    entries_.append({QByteArray(), globals_->GetName(globalTables::NameScanInfo)});
    if (!project.photoTabFileName.isEmpty())
        entries_.append({project.photoTab.toBase64(), entryFileName(project.photoTabFileName)});

    ScanInfoDocument doc;
    doc.project = project;
    // The description must carry the same cleaned name as the entry, or a reader would look for an
    // entry that does not exist.
    doc.project.photoTabFileName = entryFileName(project.photoTabFileName);
    doc.textureMatrix = scan.textureMatrix;
    const int n = frames.size();
    for (int i = 0; i < n; ++i) {
        const quint64 frameId = frames.at(i);
        ModelFrameRecord record;
        if (!model->GetFrameInfo(frameId, record))
            return fail(tr("Frame %1 of \"%2\" is not there any more.").arg(i).arg(scan.name));
        ScanInfoFrame frame;
        frame.surfFileName = entryBaseName(record.info.surfFileName) + "." + globals_->GetName(globalTables::NamePly);
        // counted before the data is taken: an edit in between leaves the surface unsaved
        surfaces_.append({frameId, store->surfaceEdits(frameId)});
        const QByteArray mesh = surfaceData(store, frameId, "ply");
        if (mesh.isEmpty())
            return fail(tr("The surface of frame %1 of \"%2\" is not there any more.").arg(i).arg(scan.name));
        entries_.append({mesh, frame.surfFileName});
        // Uses i, not i + 1, so gathering stays within the first half: four frames report 0, 13,
        // 25 and 38.
        progress(roundedShare(i, n, 50));
        frame.isTexture = record.info.isTexture;
        if (frame.isTexture) {
            frame.textFileName = entryBaseName(record.info.textFileName) + "." + globals_->GetName(globalTables::NameJpg);
            entries_.append({surfacePhoto(store, frameId), frame.textFileName});
        }
        frame.errAlign = record.info.errAlign;
        frame.transform = surfaceTransform(store, frameId);
        frame.markers = surfaceMarkers(store, frameId);
        frame.keypoints = surfaceKeypoints(store, frameId);
        doc.frames.push_back(frame);
    }

    // The project's result: the last frame of its last scan, when that scan is a result and the
    // project has at least one scan besides it.
    ModelIdList scans;
    ModelScanInfo last;
    ModelIdList resultFrames;
    if (model->GetObjectIds(projectId, scans, ObjectScan, true) && scans.size() >= 2 &&
        model->GetScanInfo(scans.last(), last, nullptr) &&
        model->GetObjectIds(scans.last(), resultFrames, ObjectFrame, true) && !resultFrames.isEmpty() &&
        (last.nonTexturedResult || last.texturedResult)) {
        // The object ids lead from the project to its last scan and on to that scan's last frame,
        // whose id is also the surface id the store knows.
        const quint64 surface = resultFrames.last();
        ScanInfoResult result;
        result.textured = last.texturedResult;
        QString baseName;
        ModelScanInfo before;
        // A textured result takes its name from the scan just before it when that one is an
        // untextured result. With "Fusion" followed by "Texture", name is "Fusion" and textName
        // "Texture"; without such a predecessor or with an empty name there, both are "Texture".
        if (result.textured && model->GetScanInfo(scans.at(scans.size() - 2), before, nullptr) &&
            before.nonTexturedResult)
            baseName = before.name;
        result.name = baseName.isEmpty() ? last.name : baseName;
        if (result.textured)
            result.textName = last.name;
        result.transform = surfaceTransform(store, surface);
        result.markers = surfaceMarkers(store, surface);
        const int format = result.textured ? globalTables::NameObj : globalTables::NamePly;
        // As with the frames, the edit count is read before the mesh data.
        surfaces_.append({surface, store->surfaceEdits(surface)});
        // The project is read again with both results made from the one it keeps: the result the
        // textured one was made from is saved with it, as it was then.
        ModelIdList beforeFrames;
        if (result.textured && before.nonTexturedResult &&
            model->GetObjectIds(scans.at(scans.size() - 2), beforeFrames, ObjectFrame, true) &&
            !beforeFrames.isEmpty()) {
            const qint64 edits = store->texturedFromEdits(surface, beforeFrames.first());
            // The count noted is that of the moment the textured result was made, not today's, so
            // later edits of the untextured surface still count as unsaved. A negative answer
            // means there is nothing to note.
            if (edits >= 0)
                surfaces_.append({beforeFrames.first(), edits});
        }
        const QByteArray mesh = surfaceData(store, surface, result.textured ? "obj" : "ply");
        if (mesh.isEmpty())
            return fail(tr("The result surface of \"%1\" is not there any more.").arg(last.name));
        entries_.append({mesh, "Result." + globals_->GetName(format)});
        if (result.textured)
            entries_.append({surfacePhoto(store, surface), "Result." + globals_->GetName(globalTables::NameJpg)});
        doc.result = result;
    }
    // An archive of nothing (a merged project whose run made no surface) is not reported as a
    // save of the project.
    if (doc.frames.empty() && !doc.result)
        return fail(tr("\"%1\" holds no frames and no result: there is nothing to save.").arg(project.name));
    // Now that doc is complete, the place kept at the front gets its data. Nothing may be put
    // before entry 0 in the meantime.
    entries_[0].first = writeScanInfo(doc);

    // A path given by the caller is kept; otherwise the name is built here, and save sees it
    // through the reference for its messages.
    if (target.isEmpty())
        target = folder_ + "/" + archiveName(index_, project.name, scan.name);
    return true;
}

bool SaveFrameMeshTask::writeArchive(const QString& target, TaskCancelFlag* cancel)
{
    // An archive object of our own: members of a set save write their archives in parallel.
    auto archive = std::make_unique<ArchFunc>();
    if (!archive->OpenWrite(target)) {
        archive->Close();
        return false;
    }
    const int m = entries_.size();
    try {
        for (int k = 0; k < m; ++k) {
            // Tested before each entry, so a cancel takes effect between two entries; one that
            // comes during the last entry no longer stops the save.
            if (cancel && cancel->load()) {
                archive->Abandon();
                return false;
            }
            archive->WriteFile(entries_.at(k).second, entries_.at(k).first);
            // Counts the entry just written, so the last one reaches 100: four entries report 63,
            // 75, 88 and 100.
            progress(50 + roundedShare(k + 1, m, 50));
        }
        // Closing stands inside the try block because an exception from it must also abandon the
        // archive.
        archive->Close();
    } catch (...) {
        archive->Abandon();
        // Passed on to save, which turns it into a message for the user.
        throw;
    }
    return true;
}

QByteArray SaveFrameMeshTask::packSurface(IGlobalObjects* globals, quint64 surfaceId)
{
    SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr;
    SdkSurfaceInfo info;
    // Negative counts are refused before the casts below, where -1 would become 4294967295.
    if (!store || !store->getSurfaceInfo(surfaceId, info) || info.vertexCount < 0 || info.faceCount < 0)
        return QByteArray();
    const std::uint32_t vertices = static_cast<std::uint32_t>(info.vertexCount);
    // Without an index array the face count is written as 0, so the header always matches the data
    // that follows.
    const std::uint32_t faces = info.triangles ? static_cast<std::uint32_t>(info.faceCount) : 0;
    // Computed in 64 bits, so large counts cannot wrap before the limit is tested. 3 vertices and
    // 1 face need 8 + 36 + 12 = 56 bytes, with the faces starting at byte 44.
    const unsigned long long size = 8 + 12ull * vertices + 12ull * faces;
    if (size > static_cast<unsigned long long>(INT_MAX - 64))
        return QByteArray(); // more than one byte array can hold
    QByteArray packed(static_cast<int>(size), '\0');
    char* out = packed.data();
    std::memcpy(out, &vertices, 4);
    std::memcpy(out + 4, &faces, 4);
    // An empty part is skipped, since memcpy must not be given a null pointer even for 0 bytes.
    if (vertices)
        std::memcpy(out + 8, info.points, 12ull * vertices);
    if (faces)
        std::memcpy(out + 8 + 12ull * vertices, info.triangles, 12ull * faces);
    return packed;
}
