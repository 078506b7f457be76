// Stage runs of the surface store: gathering the scans a stage works on (shared, not copied),
// attaching calibration for texturing, handing them to the stage dispatcher and storing what it
// produced. Stage runs read the maps without the lock: only one processing task runs at a time
// and nothing removes its scans meanwhile; the results go in under the lock.
#include "storage/SdkSurfaceStorage.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <utility>

#include <boost/any.hpp>

#include "algorithms/Distortion.h"
#include "algorithms/mesh/smallComponents.h"
#include "model/IModelStorage.h"
#include "processing/runSdkAlgorithm.h"
#include "settings/ISettings.h"
#include "settings/SettingsBridge.h"
#include "types/photoTabulation.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::scan;
using ScanList = std::vector<std::shared_ptr<scan>>;

namespace {

template <class T>
bool readSetting(ISettings** cell, int index, T* value)
{
    if (!cell || !*cell || !value || index < 0)
        return false;
    const boost::any v = settingToAny(*cell, static_cast<unsigned>(index));
    const T* typed = boost::any_cast<T>(&v);
    if (!typed)
        return false;
    *value = *typed;
    return true;
}

} // namespace

SdkSurfaceStorage::AlgorithmRunner SdkSurfaceStorage::defaultAlgorithmRunner()
{
    return runSdkAlgorithm;
}

SdkSurfaceStorage::SmallPartsFilter SdkSurfaceStorage::defaultSmallPartsFilter()
{
    return [](qelta::types::triMesh& mesh, int type, int limit) {
        qelta::algorithms::removeSmallComponents(mesh, {type, limit});
    };
}

void SdkSurfaceStorage::setAlgorithmRunner(AlgorithmRunner runner)
{
    algorithmRunner_ = std::move(runner);
}

void SdkSurfaceStorage::setSmallPartsFilter(SmallPartsFilter filter)
{
    smallPartsFilter_ = std::move(filter);
}

SdkScanEntry* SdkSurfaceStorage::findScan(std::uint64_t key) const
{
    auto it = scans_.find(key);
    return it == scans_.end() ? nullptr : it->second.get();
}

SdkSurfaceEntry* SdkSurfaceStorage::findSurface(std::uint64_t key) const
{
    auto it = surfaces_.find(key);
    return it == surfaces_.end() ? nullptr : it->second.get();
}

bool SdkSurfaceStorage::runAlgorithmStage(int stage, const std::uint64_t* keys, unsigned count, unsigned runToken)
{
    {
        std::lock_guard<std::mutex> lock(reportsLock_);
        stageFailure_ = qelta::types::refusal();
    }
    const bool ok = runStage(stage, keys, count, runToken);
    // Whatever a stage made the kernel of, a captured frame rests again once it is done.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& surface : surfaces_)
        surface.second->restFrame();
    return ok;
}

bool SdkSurfaceStorage::runStage(int stage, const std::uint64_t* keys, unsigned count, unsigned runToken)
{
    runToken_ = runToken;
    progress(0);
    if (count > 0 && !keys)
        return false;
    switch (stage) {
    case 0:
    case 1:
    case 2:
        return runRegistration(stage, keys, count);
    case 3: {
        ScanList inputs;
        for (unsigned i = 0; i < count; ++i) {
            const SdkScanEntry* e = findScan(keys[i]);
            if (e && e->scan && !e->surfaceKeys.empty())
                inputs.push_back(e->scan);
        }
        if (inputs.empty())
            return true;
        return algorithmRunner_(stage, inputs, {}, {}, {}, nullptr, threadCount_, this, this, this);
    }
    case 4: {
        const StageScans in = gatherStageScans(keys, count);
        if (in.surfaceTotal == 0)
            return true;
        return algorithmRunner_(stage, withoutFramesSetAside(in), in.keys, {}, {}, nullptr, threadCount_, this, this,
                                this);
    }
    case 5:
    case 6:
    case 7:
    case 8:
        return runInPlaceStage(stage, keys, count);
    case 9:
        return runTexturing(keys, count);
    case 11:
        return runSelectionCut(keys, count);
    default:
        return false;
    }
}

void SdkSurfaceStorage::ReportStageFailure(const qelta::types::refusal& why)
{
    std::lock_guard<std::mutex> lock(reportsLock_);
    stageFailure_ = why;
}

void SdkSurfaceStorage::ReportStageNote(const qelta::types::refusal& note)
{
    std::lock_guard<std::mutex> lock(reportsLock_);
    stageNotes_.push_back(note);
}

qelta::types::refusal SdkSurfaceStorage::takeStageFailure()
{
    std::lock_guard<std::mutex> lock(reportsLock_);
    return std::exchange(stageFailure_, {});
}

std::vector<qelta::types::refusal> SdkSurfaceStorage::takeStageNotes()
{
    std::lock_guard<std::mutex> lock(reportsLock_);
    return std::exchange(stageNotes_, {});
}

void SdkSurfaceStorage::ReportUnplacedFrames(const UnplacedFrameReport& report)
{
    // The frames set aside are kept by their surfaces: deleting a frame renumbers the scan, and the
    // next finalizing run must still leave out the same surfaces.
    std::vector<std::uint64_t> surfaces;
    // The frames left out of the surface: those far from everything placed, and every other
    // unplaced frame with points.
    std::vector<std::int64_t> aside(report.apart);
    aside.insert(aside.end(), report.leftOut.begin(), report.leftOut.end());
    std::lock_guard<std::mutex> lock(mutex_);
    if (const SdkScanEntry* e = findScan(report.scanKey)) {
        for (const std::int64_t f : aside)
            for (std::size_t p = 0; p < e->frameIndices.size() && p < e->surfaceKeys.size(); ++p)
                if (e->frameIndices[p] == f)
                    surfaces.push_back(e->surfaceKeys[p]);
    }
    std::lock_guard<std::mutex> setAside(unplacedLock_);
    unplaced_.push_back(report);
    if (!surfaces.empty())
        setAside_[report.scanKey].insert(surfaces.begin(), surfaces.end());
}

std::vector<SdkSurfaceStorage::UnplacedFrames> SdkSurfaceStorage::takeUnplacedFrames()
{
    std::lock_guard<std::mutex> lock(unplacedLock_);
    return std::exchange(unplaced_, {});
}

std::vector<std::int64_t> SdkSurfaceStorage::framesSetAside(std::uint64_t scanKey) const
{
    std::vector<std::int64_t> frames;
    std::lock_guard<std::mutex> lock(mutex_);
    std::lock_guard<std::mutex> setAside(unplacedLock_);
    const auto found = setAside_.find(scanKey);
    const SdkScanEntry* e = findScan(scanKey);
    if (found == setAside_.end() || !e)
        return frames;
    for (std::size_t p = 0; p < e->surfaceKeys.size() && p < e->frameIndices.size(); ++p)
        if (found->second.count(e->surfaceKeys[p]))
            frames.push_back(e->frameIndices[p]);
    std::sort(frames.begin(), frames.end());
    return frames;
}

bool SdkSurfaceStorage::surfaceSetAside(std::uint64_t surfaceKey) const
{
    std::lock_guard<std::mutex> lock(unplacedLock_);
    for (const auto& [scan, surfaces] : setAside_)
        if (surfaces.count(surfaceKey))
            return true;
    return false;
}

void SdkSurfaceStorage::forgetUnplaced(const std::vector<std::uint64_t>& scanKeys)
{
    std::lock_guard<std::mutex> lock(unplacedLock_);
    const auto registered = [&](std::uint64_t key) {
        return std::find(scanKeys.begin(), scanKeys.end(), key) != scanKeys.end();
    };
    unplaced_.erase(std::remove_if(unplaced_.begin(), unplaced_.end(),
                                   [&](const UnplacedFrames& e) { return registered(e.scanKey); }),
                    unplaced_.end());
    for (const std::uint64_t key : scanKeys)
        setAside_.erase(key);
}

SdkSurfaceStorage::StageScans SdkSurfaceStorage::gatherStageScans(const std::uint64_t* keys, unsigned count) const
{
    StageScans in;
    for (unsigned i = 0; i < count; ++i) {
        const SdkScanEntry* e = findScan(keys[i]);
        if (!e)
            continue;
        in.surfaceTotal += e->surfaceKeys.size();
        in.entries.push_back(e);
        in.scans.push_back(e->scan);
        in.keys.push_back(keys[i]);
    }
    return in;
}

ScanList SdkSurfaceStorage::withoutFramesSetAside(const StageScans& in) const
{
    ScanList scans;
    int kept = 0;
    for (std::size_t i = 0; i < in.scans.size(); ++i) {
        std::shared_ptr<qelta::types::scan> scan = in.scans[i];
        const std::vector<std::int64_t> aside = scan ? framesSetAside(in.keys[i]) : std::vector<std::int64_t>();
        if (!aside.empty()) {
            // a copy: the scan itself keeps every frame, for the view, the save and the next run
            scan = std::make_shared<qelta::types::scan>(*scan);
            for (auto f = aside.rbegin(); f != aside.rend(); ++f)
                if (*f >= 0 && *f < scan->frameCount())
                    scan->removeFrame(static_cast<int>(*f));
        }
        kept += scan ? scan->frameCount() : 0;
        scans.push_back(std::move(scan));
    }
    // Nothing left to make a surface of: the frames set aside are all there is.
    return kept > 0 ? scans : in.scans;
}

bool SdkSurfaceStorage::runRegistration(int stage, const std::uint64_t* keys, unsigned count)
{
    const StageScans in = gatherStageScans(keys, count);
    if (in.surfaceTotal == 0)
        return true;
    // This registration says anew what it could not place of these scans.
    forgetUnplaced(in.keys);
    std::size_t frameTotal = 0;
    for (const SdkScanEntry* e : in.entries)
        frameTotal += e->scan ? static_cast<std::size_t>(e->scan->frameCount()) : 0;
    // The dispatcher writes one pose per frame of its input scans, so the array has room for every
    // frame and is read back frame by frame: a frame without a surface skips its pose instead of
    // handing it to the next surface.
    const auto identity = qelta::types::identity4d();
    std::vector<double> poses;
    poses.reserve(16 * std::max<std::size_t>(frameTotal, 1));
    for (std::size_t f = 0; f < std::max<std::size_t>(frameTotal, 1); ++f)
        poses.insert(poses.end(), identity.begin(), identity.end());
    if (!algorithmRunner_(stage, in.scans, in.keys, {}, {}, poses.data(), threadCount_, this, this, this))
        return false;
    std::size_t at = 0;
    for (const SdkScanEntry* e : in.entries) {
        const int frames = e->scan ? e->scan->frameCount() : 0;
        // surfaces are matched to frames by their frame index, which also holds while a scan
        // still has frames without a surface
        std::vector<std::uint64_t> surfaceOfFrame(static_cast<std::size_t>(std::max(frames, 0)), 0);
        for (std::size_t p = 0; p < e->surfaceKeys.size() && p < e->frameIndices.size(); ++p)
            if (e->frameIndices[p] >= 0 && e->frameIndices[p] < frames)
                surfaceOfFrame[static_cast<std::size_t>(e->frameIndices[p])] = e->surfaceKeys[p];
        for (int k = 0; k < frames; ++k, at += 16) {
            SdkSurfaceEntry* s = surfaceOfFrame[k] ? findSurface(surfaceOfFrame[k]) : nullptr;
            if (s)
                std::copy(poses.begin() + at, poses.begin() + at + 16, s->transform.begin());
        }
    }
    return true;
}

bool SdkSurfaceStorage::runInPlaceStage(int stage, const std::uint64_t* keys, unsigned count)
{
    const StageScans in = gatherStageScans(keys, count);
    if (in.surfaceTotal != 0) {
        const bool ok = algorithmRunner_(stage, {}, {}, in.scans, in.keys, nullptr, threadCount_, this, this, this);
        if (ok) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                noteScansEdited(in.keys, true);
            }
            recomputeSurface(in.keys);
        }
        return ok;
    }
    if (stage != 5 || count == 0)
        return false;

    // filtering by size on a single surface (a loaded mesh file has no scan of its own to filter)
    SdkSurfaceEntry* surface = findSurface(keys[0]);
    if (!surface)
        return true;
    int type = 0;
    int limit = 0;
    if (!GetIntParameter(SettingFilteringBySizeType, &type))
        return false;
    if (type == 1 && !GetIntParameter(SettingRemovePartsSmallerThan, &limit))
        return false;
    if (surface->mesh && smallPartsFilter_)
        smallPartsFilter_(*surface->mesh, type, limit);
    std::lock_guard<std::mutex> lock(mutex_);
    surface->countStageEdit();
    surface->updateHoles();
    surface->updatePhoto();
    return true;
}

float SdkSurfaceStorage::exposureFactor(const TextureInfo& info)
{
    // -1 marks a value the project does not record; a non-positive exposure time is no exposure
    // at all, and would give an infinite or negative factor
    if (info.shutter <= 0.f || info.shutterCalib <= 0.f || info.gain == -1.f || info.gainCalib == -1.f)
        return 0.5f;
    return std::pow(10.f, (info.gainCalib - info.gain) * 0.05f) * (info.shutterCalib / info.shutter);
}

bool SdkSurfaceStorage::distortionIsValid(const TextureInfo& info)
{
    return info.norm == 1000.f && info.radial.size() == 3 && info.tangential.size() == 2 && info.centre.size() == 2;
}

void SdkSurfaceStorage::attachCalibration(std::uint64_t sourceKey, scan& source)
{
    // an unset callback throws std::bad_function_call out of the stage run on purpose
    std::unique_ptr<TextureInfo> info = textureInfoCallback_(modelStorage_, sourceKey);
    if (!info)
        return;
    if (distortionIsValid(*info))
        source.setDistortion(scanner::Distortion::create(info->norm, info->centre[0], info->centre[1],
                                                         {info->radial[0], info->radial[1], info->radial[2]},
                                                         {info->tangential[0], info->tangential[1]}));
    source.setExposureFactor(exposureFactor(*info));
    try {
        source.setPhotoTabulation(
            std::make_shared<qelta::types::photoTabulation>(qelta::types::imageSize{}, info->photoTabulation));
    } catch (const std::exception&) {
        std::cout << "photo tabulation loading failed" << std::endl;
    }
}

bool SdkSurfaceStorage::runTexturing(const std::uint64_t* keys, unsigned count)
{
    if (count != 1)
        return true;
    const SdkScanEntry* result = findScan(keys[0]);
    if (!result || result->surfaceKeys.empty())
        return true;
    ScanList inputs;
    for (auto linked : result->linkedScans) {
        const SdkScanEntry* source = findScan(linked);
        if (!source)
            continue;
        if (source->scan)
            attachCalibration(linked, *source->scan);
        inputs.push_back(source->scan);
    }
    // A model read from a mesh file, or whose scans were deleted since, has no photos to take its
    // colours from: a run that made nothing says why.
    if (inputs.empty() || inputs.size() != result->linkedScans.size()) {
        ReportStageFailure(qelta::types::refusal(qelta::types::refusalKind::stageNoPhotos, {}));
        return false;
    }
    return algorithmRunner_(9, inputs, result->linkedScans, {result->scan}, {keys[0]}, nullptr, threadCount_, this,
                            this, this);
}

bool SdkSurfaceStorage::runSelectionCut(const std::uint64_t* keys, unsigned count)
{
    if (count != 1)
        return true;
    const SdkScanEntry* target = findScan(keys[0]);
    if (!target || target->surfaceKeys.empty() || target->linkedScans.empty())
        return true;
    ScanList inputs;
    for (auto linked : target->linkedScans)
        if (const SdkScanEntry* source = findScan(linked))
            inputs.push_back(source->scan);
    const bool ok = algorithmRunner_(11, inputs, {}, {target->scan}, {}, nullptr, 0, this, this, this);
    if (ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        // the cut of a selection the user made is an edit by hand
        noteScansEdited(target->linkedScans, false);
        noteScansEdited({keys[0]}, false);
    }
    return ok;
}

bool SdkSurfaceStorage::AddResults(std::vector<std::uint64_t> sourceKeys, int stage, ScanList* results)
{
    // without a first result frame there is nothing to file, so no records are asked for
    if (sourceKeys.empty() || !results || results->empty() || !results->front() ||
        results->front()->frameCount() == 0)
        return false;
    const std::shared_ptr<scan> result = results->front();
    const std::uint64_t scanId = createResultObjectCallback_(modelStorage_, SdkResultScan, sourceKeys.front(), stage);
    if (scanId == 0)
        return false;
    const std::uint64_t frameId = createResultObjectCallback_(
        modelStorage_, stage == 9 ? SdkResultFrame | SdkTexturedFlag : SdkResultFrame, scanId, stage);
    if (frameId == 0)
        return false;

    auto surfaceEntry = std::make_unique<SdkSurfaceEntry>();
    surfaceEntry->computeHoles = true;
    surfaceEntry->mesh = result->frameAt(0);
    auto scanEntry = std::make_unique<SdkScanEntry>();
    scanEntry->scan = result;

    std::lock_guard<std::mutex> lock(mutex_);
    scanEntry->frameIndices = {0};
    scanEntry->surfaceKeys = {frameId};
    if (stage == 9) {
        if (const SdkScanEntry* source = findScan(sourceKeys.front())) {
            scanEntry->linkedScans = source->linkedScans;
            if (!source->surfaceKeys.empty())
                if (const SdkSurfaceEntry* from = findSurface(source->surfaceKeys.front())) {
                    surfaceEntry->texturedFrom = source->surfaceKeys.front();
                    surfaceEntry->texturedFromEdits = from->edits;
                }
        }
    } else if (stage == 4) {
        scanEntry->linkedScans = sourceKeys;
    }
    surfaceEntry->ownerScan = scanId;
    surfaceEntry->indexInScan = 0;
    surfaceEntry->updateHoles();
    surfaceEntry->updatePhoto();
    surfaces_[frameId] = std::move(surfaceEntry);
    scans_[scanId] = std::move(scanEntry);
    return true;
}

bool SdkSurfaceStorage::ReplaceScanMeshes(std::uint64_t scanKey, std::shared_ptr<scan> replacement)
{
    std::lock_guard<std::mutex> lock(mutex_);
    SdkScanEntry* entry = findScan(scanKey);
    if (!entry || !replacement)
        return false;
    // every check comes before the first change: a refused replacement keeps scan and surfaces paired
    if (entry->surfaceKeys.size() != static_cast<std::size_t>(replacement->frameCount()))
        return false;
    std::vector<SdkSurfaceEntry*> targets;
    for (auto key : entry->surfaceKeys) {
        SdkSurfaceEntry* s = findSurface(key);
        if (!s)
            return false;
        targets.push_back(s);
    }
    entry->scan = std::move(replacement);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        targets[i]->mesh = entry->scan->frameAt(static_cast<int>(i));
        targets[i]->countStageEdit();
        targets[i]->restFrame();
    }
    return true;
}

bool SdkSurfaceStorage::GetDoubleParameter(int index, double* value)
{
    return readSetting(settingsSource_, index, value);
}

bool SdkSurfaceStorage::GetFloatParameter(int index, float* value)
{
    return readSetting(settingsSource_, index, value);
}

bool SdkSurfaceStorage::GetIntParameter(int index, int* value)
{
    return readSetting(settingsSource_, index, value);
}

bool SdkSurfaceStorage::GetStringParameter(int index, std::string* value)
{
    return readSetting(settingsSource_, index, value);
}

bool SdkSurfaceStorage::GetBoolParameter(int index, bool* value)
{
    return readSetting(settingsSource_, index, value);
}

void SdkSurfaceStorage::progressStep()
{
    progress(progressPercent_.load() + 1);
}

void SdkSurfaceStorage::progressRepeat()
{
    progress(progressPercent_.load());
}
