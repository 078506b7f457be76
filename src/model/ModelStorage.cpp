/*
 * Keeps a tree of projects, scans and frames in id-keyed tables, with the user's selected,
 * expanded and ticked sets beside them. Objects arrive in bulk in two ways: ApplyProjectLoad
 * copies a finished load in at once, while CreateResultObject parks results in planned tables
 * until AddPlannedObject queues their move by OnAddPlannedObjects. Both ways end in the same
 * insert primitives and in renumberLocked, which turns sibling positions back into 0, 1, 2.
 * Separate plain mutexes guard the tables, the planned results and the loads; no method holds two
 * of them at once, so there is no lock order to keep.
 */
#include "model/ModelStorage.h"

#include <QUuid>
#include <algorithm>
#include <cmath>
#include <vector>

#include "rendering/IDataCalculations.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceInfo.h"
#include "storage/SdkSurfaceStorage.h"

namespace {

// Stands in for a negative position, so such an object sorts behind its siblings until the next
// renumbering.
constexpr std::int64_t kLastPosition = INT64_MAX;
// Planned results are inserted after every existing sibling, in the order they were planned.
constexpr std::int64_t kPlannedBase = INT64_MAX - 1;

// Every k-th element of `ids` (positions 0, k, 2k, ...), k = count / 100 rounded half up.
void takeEveryKth(const ModelIdList& ids, ModelIdSet& out)
{
    // With 340 ids, 3.4 + 0.5 floors to k = 3 and positions 0, 3, ... 339 give 114 ids, so the
    // result may exceed 100. The lower bound of 1 matters below 50 ids, where k would be 0 and the
    // loop would not advance.
    const int k = std::max(1, static_cast<int>(std::floor(static_cast<float>(ids.size()) * 0.01f + 0.5f)));
    for (int i = 0; i < ids.size(); i += k)
        out.insert(ids[i]);
}

// The ids of `ids` that `table` knows: the user's sets never hold objects that are gone.
template <class Table>
ModelIdSet knownIds(const ModelIdSet& ids, const Table& table)
{
    // The table passed in decides what counts as known: the index accepts objects of every kind,
    // the scans table only scans.
    ModelIdSet kept;
    for (quint64 id : ids)
        if (table.contains(id))
            kept.insert(id);
    return kept;
}

} // namespace

IModelStorage* createModelStorage()
{
    return new ModelStorage();
}

// The queued slot needs an event loop on the thread this object lives in; until that loop runs,
// results stay in the planned tables.
ModelStorage::ModelStorage(QObject* parent) : ModelStorageSignals(parent)
{
    // Planned objects always enter the tables on the storage's own thread.
    connect(this, &ModelStorage::AddPlannedObjects, this, &ModelStorage::OnAddPlannedObjects, Qt::QueuedConnection);
}

ModelStorage::~ModelStorage()
{
    std::lock_guard<std::mutex> locker(loadsLock_);
    for (std::mutex* m : loads_)
        delete m;
}

bool ModelStorage::Init(IGlobalObjects* globals)
{
    // globals_ is written and read without a lock, so Init has to finish before other threads use
    // the storage.
    globals_ = globals;
    std::lock_guard<std::mutex> locker(tablesLock_);
    data_.globals = globals;
    return true;
}

// Null until Init has supplied the globals, so callers test the result and carry on without a
// store.
SdkSurfaceStorage* ModelStorage::surfaceStore() const
{
    return globals_ ? globals_->GetSurfaceStorage() : nullptr;
}

IDataCalculations* ModelStorage::dataCalculations() const
{
    return globals_ ? globals_->GetDataCalculations() : nullptr;
}

quint64 ModelStorage::NewId()
{
    // The counter is raised before it is returned, so the first id is 1 and 0 stays free to mean
    // "no object" or "no parent". It is atomic, so it can be called with or without a lock held.
    return ++idCounter_;
}

// ---------------------------------------------------------------------------------------------
// Table primitives (tables lock held)

bool ModelStorage::insertIndexEntry(quint64 id, std::int64_t position, quint64 parent, int kind)
{
    // All checks come before the first write, so a refused entry leaves the tables as they were.
    // Id 0, a duplicate id, a parent that is not indexed and a scan or frame without a parent are
    // refused.
    if (id == 0 || data_.index.contains(id))
        return false;
    if (parent != 0 && !data_.index.contains(parent))
        return false;
    if (parent == 0 && kind != ObjectProject)
        return false;
    data_.index.insert(id, {kind, position < 0 ? kLastPosition : position, false});
    if (parent != 0) {
        data_.parents.insert(id, parent);
        data_.children[parent].insert(id);
    }
    return true;
}

// Unlinks the id from its parent and from the index only. Its record, its own child set and its
// place in the user's sets are left for the caller to remove, as deleteSelection does.
void ModelStorage::dropIndexEntry(quint64 id)
{
    auto p = data_.parents.find(id);
    if (p != data_.parents.end()) {
        auto c = data_.children.find(p.value());
        if (c != data_.children.end())
            c->remove(id);
        data_.parents.erase(p);
    }
    data_.index.remove(id);
}

bool ModelStorage::addProjectLocked(quint64 id, const ModelProjectInfo& info)
{
    if (!insertIndexEntry(id, data_.projects.size(), 0, ObjectProject))
        return false;
    data_.projects.insert(id, info);
    return true;
}

bool ModelStorage::insertScanLocked(quint64 id, std::int64_t position, quint64 parent, const ModelScanInfo& info,
                                    quint64 source)
{
    // The index entry goes in first because its checks decide whether the scan is accepted; a
    // record stored before a refusal would have no entry.
    if (!insertIndexEntry(id, position, parent, ObjectScan))
        return false;
    data_.scans.insert(id, {info, source});
    return true;
}

bool ModelStorage::insertFrameLocked(quint64 id, std::int64_t position, quint64 parent, const ModelFrameRecord& record)
{
    if (!insertIndexEntry(id, position, parent, ObjectFrame))
        return false;
    data_.frames.insert(id, record);
    return true;
}

ModelIdList ModelStorage::orderedLocked(const ModelIdList& ids) const
{
    // Positions are copied next to the ids once, so the sort needs no hash lookups. An id without
    // an index entry sorts as position 0, and ids with equal positions keep the order they came
    // in.
    std::vector<std::pair<std::int64_t, quint64>> keyed;
    keyed.reserve(static_cast<size_t>(ids.size()));
    for (quint64 id : ids) {
        auto it = data_.index.find(id);
        keyed.emplace_back(it == data_.index.end() ? 0 : it->position, id);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ModelIdList out;
    out.reserve(ids.size());
    for (const auto& k : keyed)
        out.append(k.second);
    return out;
}

// Closes gaps in each group of siblings: positions 5, 9 and INT64_MAX - 2 become 0, 1 and 2.
// Planned results rely on this. A lone planned scan enters at INT64_MAX - 2; were it left there, a
// following batch of two would start at INT64_MAX - 3 and sort ahead of it.
void ModelStorage::renumberLocked()
{
    auto renumber = [this](const ModelIdList& ids) {
        const ModelIdList sorted = orderedLocked(ids);
        std::int64_t next = 0;
        for (quint64 id : sorted)
            data_.index[id].position = next++;
    };
    // Projects have no parent and so appear in no child set; they are numbered as a group of their
    // own.
    renumber(data_.projects.keys());
    for (auto it = data_.children.cbegin(); it != data_.children.cend(); ++it)
        if (!it->isEmpty())
            renumber(it->values());
}

// Looks at direct children only and returns them sorted by position, so callers may take first()
// and last() as the ends of the sibling order. An unknown parent gives an empty list.
ModelIdList ModelStorage::childrenOfKindLocked(quint64 parent, int kind) const
{
    ModelIdList ids;
    auto c = data_.children.find(parent);
    if (c == data_.children.end())
        return ids;
    for (quint64 id : *c) {
        auto e = data_.index.find(id);
        if (e != data_.index.end() && e->kind == kind)
            ids.append(id);
    }
    return orderedLocked(ids);
}

// Reads the surface store: never called with the tables lock held.
void ModelStorage::computeRenderData(quint64 id, FrameRenderData& render)
{
    // Without a store or a surface, the bounds are computed from a null pointer and a count of 0.
    // The transform is fetched before ComputeBounds because that call is handed the whole of
    // `render`.
    SdkSurfaceInfo info;
    const float* points = nullptr;
    std::int64_t count = 0;
    if (SdkSurfaceStorage* store = surfaceStore()) {
        if (store->getSurfaceInfo(id, info)) {
            points = info.points;
            count = info.vertexCount;
        }
        store->getSurfaceTransform(id, render.transform.data());
    }
    if (IDataCalculations* calc = dataCalculations())
        calc->ComputeBounds(points, count, &render, true);
}

// ---------------------------------------------------------------------------------------------
// Queries

bool ModelStorage::GetObjectIds(quint64 parent, ModelIdList& ids, int kind, bool ordered)
{
    // Parent 0 means no filter; any other value matches direct children only, so asking for frames
    // with a project's id does not reach the frames below its scans. Positions count within one
    // parent, so an ordered list across several parents interleaves their children. An unknown
    // kind returns false and leaves `ids` untouched.
    std::lock_guard<std::mutex> locker(tablesLock_);
    ModelIdList found;
    switch (kind) {
    case ObjectProject: found = data_.projects.keys(); break;
    case ObjectScan: found = data_.scans.keys(); break;
    case ObjectFrame: found = data_.frames.keys(); break;
    case ObjectAny: found = data_.index.keys(); break;
    default: return false;
    }
    if (parent != 0) {
        ModelIdList kept;
        for (quint64 id : found)
            if (data_.parents.value(id, 0) == parent)
                kept.append(id);
        found = kept;
    }
    ids = ordered ? orderedLocked(found) : found;
    return true;
}

int ModelStorage::GetObjectCount(int kind)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    switch (kind) {
    case ObjectProject: return data_.projects.size();
    case ObjectScan: return data_.scans.size();
    case ObjectFrame: return data_.frames.size();
    case ObjectAny: return data_.index.size();
    default: return 0;
    }
}

bool ModelStorage::GetParentId(quint64 id, quint64& parent)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    // Projects have no entry in `parents`, so they give false just as unknown ids do, and `parent`
    // keeps its old value.
    auto it = data_.parents.find(id);
    if (it == data_.parents.end() || !data_.index.contains(id))
        return false;
    parent = it.value();
    return true;
}

bool ModelStorage::SetParent(quint64 id, quint64 newParent)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    auto p = data_.parents.find(id);
    if (p == data_.parents.end())
        return false;
    auto oldSet = data_.children.find(p.value());
    if (oldSet == data_.children.end() || !oldSet->contains(id))
        return false;
    // The removal has to precede the insertion. The [] below may add a set and rehash, which would
    // invalidate `oldSet`, and when the old and new parent are the same, removing last would lose
    // the child.
    oldSet->remove(id);
    p.value() = newParent;
    data_.children[newParent].insert(id);
    return true;
}

void ModelStorage::SetProjectInfo(quint64 id, const ModelProjectInfo& info)
{
    // Only an existing project: a record without an index entry would be a project nobody lists.
    std::lock_guard<std::mutex> locker(tablesLock_);
    auto it = data_.projects.find(id);
    if (it != data_.projects.end())
        *it = info;
}

void ModelStorage::SetScanInfo(quint64 id, const ModelScanInfo& info)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    // Replaces the info but keeps the source id. The replaced info includes numFrames, which
    // OnAddPlannedObjects counts up, so a caller changing one field should start from what
    // GetScanInfo returns.
    auto it = data_.scans.find(id);
    if (it != data_.scans.end())
        it->info = info;
}

bool ModelStorage::GetProjectInfo(quint64 id, ModelProjectInfo& info)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    auto it = data_.projects.find(id);
    if (it == data_.projects.end())
        return false;
    info = *it;
    return true;
}

bool ModelStorage::GetScanInfo(quint64 id, ModelScanInfo& info, quint64* sourceId)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    auto it = data_.scans.find(id);
    if (it == data_.scans.end())
        return false;
    // Copied out under the lock, so the caller can go on using it after the scan is changed or
    // deleted. The source id is 0 for scans that were not made from another scan.
    info = it->info;
    if (sourceId)
        *sourceId = it->sourceId;
    return true;
}

bool ModelStorage::GetFrameInfo(quint64 id, ModelFrameRecord& record)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    auto it = data_.frames.find(id);
    if (it == data_.frames.end())
        return false;
    record = *it;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Result objects

quint64 ModelStorage::CreateResultObject(int type, quint64 id, int stage)
{
    // The low four bits of `type` select frame or scan, and flags such as SdkTexturedFlag are
    // tested separately. For a frame, `id` is the scan it will belong to; for a scan, `id` is the
    // source scan, and the result goes under the same project. Anything else returns 0.
    const int kind = type & 0xF;
    if (kind == SdkResultFrame) {
        // The parent is not looked up here, because it may itself be a scan that is still planned.
        // OnAddPlannedObjects drops the frame if the parent is missing by then.
        ModelFrameRecord record;
        if (IDataCalculations* calc = dataCalculations())
            record.render = *calc->GetConstantBlock();
        record.info.isTexture = (type & SdkTexturedFlag) != 0;
        record.info.name = frameName(record.info);
        record.fromFile = false;
        record.fromStage4 = stage == 4;
        record.fromStage5 = stage == 5;
        record.fromStage7 = stage == 7;
        record.fromStage9 = stage == 9;
        std::lock_guard<std::mutex> locker(storageMutex_);
        const quint64 newId = NewId();
        // The position is the number of frames already planned: 0 for the first, 1 for the next.
        // The hash does not keep insertion order, so this number is what preserves it.
        plannedFrames_.insert(newId, {id, static_cast<std::int64_t>(plannedFrames_.size()), record});
        return newId;
    }
    if (kind != SdkResultScan)
        return 0;

    quint64 project = 0;
    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        auto p = data_.parents.find(id);
        // The source must already be in the tables: a project, a frame or a scan that is still
        // only planned yields 0.
        if (p == data_.parents.end() || !data_.scans.contains(id))
            return 0;
        project = p.value();
    }
    ModelScanInfo info;
    info.uuid = QUuid::createUuid().toString(QUuid::WithBraces);
    info.isResult = true;
    info.fromStage4 = stage == 4;
    info.fromStage5 = stage == 5;
    info.fromStage7 = stage == 7;
    info.fromStage9 = stage == 9;
    info.isCaptured = false;
    // ApplyProjectLoad reads these two flags from loaded scans to set the stage flags of their
    // frames.
    info.nonTexturedResult = stage == 4;
    info.texturedResult = stage == 9;
    if (stage == 4)
        info.name = globals_ ? globals_->GetText(globalTables::TextResultNonTextured)
                             : globalTables::text(globalTables::TextResultNonTextured);
    else if (stage == 9)
        info.name = globals_ ? globals_->GetText(globalTables::TextResultTextured)
                             : globalTables::text(globalTables::TextResultTextured);
    quint64 newId = 0;
    {
        std::lock_guard<std::mutex> locker(storageMutex_);
        newId = NewId();
        plannedScans_.insert(newId, {project, static_cast<std::int64_t>(plannedScans_.size()), info});
        plannedSources_.insert(newId, id);
    }
    // Emitted after the mutex is released: a direct receiver may call back into the storage.
    emit ScanIdCreated(newId);
    return newId;
}

void ModelStorage::AddPlannedObject(const ModelIdSet& refresh)
{
    {
        // The refresh set is stored before the signal goes out, so the queued slot is sure to see
        // it. One slot run may serve several calls; the later runs then find nothing and return
        // without a signal.
        std::lock_guard<std::mutex> locker(storageMutex_);
        refresh_.unite(refresh);
    }
    emit AddPlannedObjects();
}

void ModelStorage::OnAddPlannedObjects()
{
    QHash<quint64, PlannedScan> scans;
    QHash<quint64, quint64> sources;
    QHash<quint64, PlannedFrame> frames;
    QSet<quint64> refresh;
    {
        // All four containers are taken in one locked step, so a planned scan is never separated
        // from its source id. The swap leaves the members empty, and the positions of the next
        // batch start at 0 again.
        std::lock_guard<std::mutex> locker(storageMutex_);
        scans.swap(plannedScans_);
        sources.swap(plannedSources_);
        frames.swap(plannedFrames_);
        refresh.swap(refresh_);
    }
    const bool anything = !scans.isEmpty() || !frames.isEmpty() || !refresh.isEmpty();
    const bool adding = !scans.isEmpty() || !frames.isEmpty();
    if (!anything)
        return;

    // Render data comes from the surface store, read before the tables are locked.
    for (auto it = frames.begin(); it != frames.end(); ++it)
        computeRenderData(it.key(), it->record.render);
    // `refresh` holds parent ids. Their frames are listed before the new ones are inserted, so
    // frames of this batch, whose data was computed just above, are not computed twice.
    ModelIdList refreshFrames;
    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        for (quint64 parent : refresh)
            refreshFrames += childrenOfKindLocked(parent, ObjectFrame);
    }
    QHash<quint64, FrameRenderData> refreshed;
    for (quint64 f : refreshFrames) {
        // Works on a copy so that the tables lock is free during the store read. A frame deleted
        // meanwhile is skipped, here or when the results are written back.
        FrameRenderData render;
        {
            std::lock_guard<std::mutex> locker(tablesLock_);
            auto it = data_.frames.find(f);
            if (it == data_.frames.end())
                continue;
            render = it->render;
        }
        computeRenderData(f, render);
        refreshed.insert(f, render);
    }

    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        // For three scans the offset is INT64_MAX - 4, giving positions INT64_MAX - 4 to INT64_MAX
        // - 2 in planned order, whatever order the hash yields. Scans go in before frames because
        // a frame may belong to a scan of the same batch and would otherwise be refused for lack
        // of a parent.
        const std::int64_t scanOffset = kPlannedBase - scans.size();
        for (auto it = scans.cbegin(); it != scans.cend(); ++it)
            insertScanLocked(it.key(), it->position + scanOffset, it->parent, it->info, sources.value(it.key(), 0));
        const std::int64_t frameOffset = kPlannedBase - frames.size();
        for (auto it = frames.cbegin(); it != frames.cend(); ++it) {
            if (!insertFrameLocked(it.key(), it->position + frameOffset, it->parent, it->record))
                continue; // its parent has gone
            // Only frames that were really inserted are counted, which is why this follows the
            // check above.
            auto scan = data_.scans.find(it->parent);
            if (scan != data_.scans.end())
                ++scan->info.numFrames;
        }
        for (auto it = refreshed.cbegin(); it != refreshed.cend(); ++it) {
            auto f = data_.frames.find(it.key());
            if (f != data_.frames.end())
                f->render = it.value();
        }
        // A pure refresh changes no positions, so only a batch that adds objects needs
        // renumbering.
        if (adding)
            renumberLocked();
    }
    emit ContentChanged();
}

void ModelStorage::UpdateFrameRenderData(quint64 id)
{
    FrameRenderData render;
    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        auto it = data_.frames.find(id);
        if (it == data_.frames.end())
            return;
        render = it->render;
    }
    computeRenderData(id, render);
    // The frame is looked up again because it may have been deleted while the lock was released
    // for the store read; the earlier iterator must not be reused.
    std::lock_guard<std::mutex> locker(tablesLock_);
    auto it = data_.frames.find(id);
    if (it != data_.frames.end())
        it->render = render;
}

// ---------------------------------------------------------------------------------------------
// Selection, expanded and ticked sets

void ModelStorage::SetSelectedObjects(const ModelIdSet& ids)
{
    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        data_.selected = knownIds(ids, data_.index);
    }
    // Sent even when the set has not changed, so a receiver that sets the selection again on this
    // signal would loop.
    emit SelectionChanged();
}

ModelIdSet ModelStorage::GetSelectedObjects()
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    return data_.selected;
}

// Turns the selection into frame ids. A selected scan contributes all its frames, but a selected
// project is first replaced by a reduced choice of frames, collected in `chosen`.
void ModelStorage::GetSelectionWithChildren(ModelIdSet& result)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    result = data_.selected;
    if (result.isEmpty())
        return;

    ModelIdSet chosen;
    bool projectSelected = false;
    for (quint64 project : orderedLocked(data_.projects.keys())) {
        if (!result.contains(project))
            continue;
        projectSelected = true;
        // The project is taken out so that the growth loop below does not pull in all its scans.
        result.remove(project);
        const ModelIdList scans = childrenOfKindLocked(project, ObjectScan);
        // With two or more scans, the last frame of the last scan stands for the whole project: if
        // that scan has 12 frames, only the twelfth is chosen. If it has no frames, the first scan
        // is used as for a single-scan project.
        if (scans.size() >= 2) {
            const ModelIdList lastFrames = childrenOfKindLocked(scans.last(), ObjectFrame);
            if (!lastFrames.isEmpty()) {
                chosen.insert(lastFrames.last());
                continue;
            }
        }
        if (scans.isEmpty())
            continue;
        const ModelIdList frames = childrenOfKindLocked(scans.first(), ObjectFrame);
        if (frames.size() <= 100) {
            for (quint64 f : frames)
                chosen.insert(f);
            continue;
        }
        // Above 100 frames, textured ones that do not come from stage 9 are preferred. Of 240
        // frames with 30 such, those 30 are taken; with more than 100 such they are thinned, and
        // with none the whole list is thinned instead.
        ModelIdList textured;
        for (quint64 f : frames) {
            const ModelFrameRecord& r = data_.frames[f];
            if (r.info.isTexture && !r.fromStage9)
                textured.append(f);
        }
        if (textured.size() > 100)
            takeEveryKth(textured, chosen);
        else if (!textured.isEmpty())
            for (quint64 f : textured)
                chosen.insert(f);
        else
            takeEveryKth(frames, chosen);
    }

    for (bool grew = true; grew;) {
        grew = false;
        // Iterates over a copy because inserting into `result` during the walk would invalidate
        // the iterators. The loop ends with the first round that adds nothing.
        const ModelIdSet current = result;
        for (quint64 id : current) {
            auto c = data_.children.find(id);
            if (c == data_.children.end())
                continue;
            for (quint64 child : *c)
                if (!result.contains(child)) {
                    result.insert(child);
                    grew = true;
                }
        }
    }
    if (projectSelected)
        result.unite(chosen);
    // Scans served only to reach their frames and are dropped here, together with ids that have no
    // index entry.
    for (auto it = result.begin(); it != result.end();) {
        auto e = data_.index.find(*it);
        if (e == data_.index.end() || e->kind != ObjectFrame)
            it = result.erase(it);
        else
            ++it;
    }
}

// Works in three steps under one lock: extend the selection down to all descendants, extend it up
// to parents losing all their children, then remove the lot. Store entries follow once the lock is
// released.
bool ModelStorage::deleteSelection()
{
    if (!globals_)
        return false;
    std::vector<quint64> deletedFrames, deletedScans;
    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        ModelIdSet doomed = data_.selected;
        for (bool grew = true; grew;) {
            grew = false;
            const ModelIdSet current = doomed;
            for (quint64 id : current) {
                auto c = data_.children.find(id);
                if (c == data_.children.end())
                    continue;
                for (quint64 child : *c)
                    if (!doomed.contains(child)) {
                        doomed.insert(child);
                        grew = true;
                    }
            }
        }
        // A parent left without children goes too (projects whose scans all go, scans whose
        // frames all go).
        for (bool grew = true; grew;) {
            // Each round dooms at most one parent and starts over, so the loss climbs in whatever
            // order the hash yields: selecting the only frame of a project's only scan dooms the
            // scan, then the project.
            grew = false;
            for (auto it = data_.children.cbegin(); it != data_.children.cend(); ++it) {
                if (doomed.contains(it.key()))
                    continue;
                bool all = true;
                for (quint64 child : *it)
                    if (!doomed.contains(child)) {
                        all = false;
                        break;
                    }
                if (all) {
                    doomed.insert(it.key());
                    grew = true;
                    break;
                }
            }
        }
        // Holds the ids actually removed, as opposed to those merely doomed, and so decides
        // whether anything was deleted.
        ModelIdSet deleted;
        for (quint64 id : doomed) {
            auto e = data_.index.find(id);
            if (e == data_.index.end())
                continue;
            switch (e->kind) {
            case ObjectProject: data_.projects.remove(id); break;
            case ObjectScan:
                data_.scans.remove(id);
                deletedScans.push_back(id);
                break;
            case ObjectFrame:
                data_.frames.remove(id);
                deletedFrames.push_back(id);
                break;
            default: continue;
            }
            // `e` must not be used after this call, which erases the entry it points to.
            dropIndexEntry(id);
            data_.children.remove(id);
            data_.expanded.remove(id);
            data_.ticked.remove(id);
            deleted.insert(id);
        }
        if (deleted.isEmpty())
            return false;
        data_.selected.subtract(deleted);
    }
    if (SdkSurfaceStorage* store = surfaceStore()) {
        for (quint64 f : deletedFrames)
            store->remove(f);
        for (quint64 s : deletedScans)
            store->remove(s);
    }
    return true;
}

void ModelStorage::DeleteSelectedObjects()
{
    if (!deleteSelection())
        return;
    // Both signals are needed, because the deleted ids have also left the selection.
    emit ContentChanged();
    emit SelectionChanged();
}

void ModelStorage::SetExpandedObjects(const ModelIdSet& ids)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    data_.expanded = knownIds(ids, data_.index);
}

ModelIdSet ModelStorage::GetExpandedObjects()
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    return data_.expanded;
}

void ModelStorage::RemoveExpandedObject(quint64 id)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    if (data_.index.contains(id))
        data_.expanded.remove(id);
}

void ModelStorage::AddExpandedObject(quint64 id)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    // Keeps ids without an object out of the expanded set.
    if (data_.index.contains(id))
        data_.expanded.insert(id);
}

void ModelStorage::SetCheckedScans(const ModelIdSet& ids)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    // Checked against the scans table, not the index, so project and frame ids are dropped too.
    data_.ticked = knownIds(ids, data_.scans);
}

ModelIdSet ModelStorage::GetCheckedScans()
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    return data_.ticked;
}

// ---------------------------------------------------------------------------------------------
// Loads

IModelProjectLoad* ModelStorage::CreateProjectLoad()
{
    // The storage keeps ownership of the mutex and the load only borrows it; loads_ pairs the two
    // so that ReleaseProjectLoad can free both.
    auto* lock = new std::mutex;
    auto* load = new ModelProjectLoad(this, lock);
    std::lock_guard<std::mutex> locker(loadsLock_);
    loads_.insert(load, lock);
    return load;
}

void ModelStorage::ReleaseProjectLoad(IModelProjectLoad* load)
{
    if (!load)
        return;
    std::mutex* lock = nullptr;
    {
        std::lock_guard<std::mutex> locker(loadsLock_);
        lock = loads_.take(load);
    }
    // The load goes first because it holds a pointer to the mutex. The pair has already left
    // loads_, so the destructor will not delete the mutex a second time.
    delete load;
    delete lock;
}

bool ModelStorage::AddProject(quint64 id, const ModelProjectInfo& info)
{
    // Returns false for id 0 or an id already in use. No ContentChanged is sent from here.
    std::lock_guard<std::mutex> locker(tablesLock_);
    return addProjectLocked(id, info);
}

bool ModelStorage::AddScan(quint64 id, quint64 parent, const ModelScanInfo& info)
{
    std::lock_guard<std::mutex> locker(tablesLock_);
    // The scan enters at position 0 with no source scan; false means the id or the parent was
    // refused.
    return insertScanLocked(id, 0, parent, info, 0);
}

// Creates a project with a single hidden scan and returns both ids through the reference
// parameters. The scan is announced to the surface store only after the tables lock is released.
void ModelStorage::AddScanFromLoad(const ModelProjectInfo& info, quint64& projectId, quint64& scanId)
{
    projectId = NewId();
    scanId = NewId();
    ModelScanInfo scan;
    scan.hidden = true;
    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        addProjectLocked(projectId, info);
        insertScanLocked(scanId, 0, projectId, scan, 0);
    }
    if (SdkSurfaceStorage* store = surfaceStore())
        store->addScan(scanId, info.deviceType, {});
}

void ModelStorage::ApplyProjectLoad(IModelProjectLoad* load)
{
    // A null load or one of another class is ignored. The load is only read and stays with the
    // caller, who still has to pass it to ReleaseProjectLoad.
    auto* project = dynamic_cast<ModelProjectLoad*>(load);
    if (!project)
        return;
    struct Frame {
        quint64 id;
        std::int64_t index;
        ModelFrameRecord record;
    };
    struct Scan {
        quint64 id;
        std::int64_t index;
        ModelScanInfo info;
        std::vector<Frame> frames;
    };
    // Records are built (with render data from the surface store) before the tables are locked.
    const int scanCount = project->GetScanCount();
    std::vector<Scan> scans;
    for (int s = 0; s < scanCount; ++s) {
        ModelScanLoad* scan = project->scanAt(s);
        Scan out{scan->GetId(), static_cast<std::int64_t>(scan->GetIndex()), *scan->GetInfo(), {}};
        // Every frame of the scan, also when its indexes have gaps.
        for (const auto& [index, frame] : scan->frames()) {
            Frame f{frame->GetId(), static_cast<std::int64_t>(index), {}};
            f.record.info = *frame->GetInfo();
            f.record.render = FrameRenderData();
            f.record.fromFile = true;
            // The frame's stage flags are derived from its scan, and only when the load has more
            // than one scan. In a load of two scans where the second has texturedResult set, the
            // second's frames get fromStage9; a lone scan's frames get neither flag.
            f.record.fromStage7 = scanCount > 1 && out.info.nonTexturedResult;
            f.record.fromStage9 = scanCount > 1 && out.info.texturedResult;
            // computed by the loader thread that built the frame, where it could
            if (!frame->preparedRenderData(f.record.render))
                computeRenderData(f.id, f.record.render);
            out.frames.push_back(std::move(f));
        }
        scans.push_back(std::move(out));
    }
    {
        std::lock_guard<std::mutex> locker(tablesLock_);
        // If the project id is refused, nothing of the load is added and no signal is sent.
        if (!addProjectLocked(project->GetId(), *project->GetInfo()))
            return;
        for (const Scan& s : scans) {
            // A refused scan takes its frames with it, since they would have no parent to hang
            // under.
            if (!insertScanLocked(s.id, s.index, project->GetId(), s.info, 0))
                continue;
            for (const Frame& f : s.frames)
                insertFrameLocked(f.id, f.index, s.id, f.record);
        }
        // Indexes from the load may have gaps: 0, 4 and 7 become 0, 1 and 2.
        renumberLocked();
    }
    emit ContentChanged();
}
