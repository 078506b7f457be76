/*
 * Builds the staging tree of a load, from project to scans to frames, while several threads may be
 * filling it. Each node takes its id from the object model as it is constructed, and the scans use
 * the mutex handed to the project by pointer, so that mutex must outlive the tree. Nodes are held
 * by unique_ptr, so pointers handed out stay valid while the containers grow.
 */
#include "model/ModelLoad.h"

#include <algorithm>

#include "model/IModelStorage.h"
#include "model/ModelStorage.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"

namespace {

quint64 newId(IModelStorage* owner)
{
    return owner ? owner->NewId() : 0;
}

} // namespace

ModelFrameLoad::ModelFrameLoad(IModelStorage* owner, quint64 index, int kind)
    : id_(newId(owner)), index_(index), kind_(kind), owner_(owner)
{
}

void ModelFrameLoad::PrepareRenderData()
{
    auto* storage = dynamic_cast<ModelStorage*>(owner_);
    if (!storage)
        return;
    // Starts from the defaults, so nothing of an earlier call remains in fields the computation
    // leaves untouched.
    render_ = FrameRenderData();
    storage->computeRenderData(id_, render_);
    renderPrepared_ = true;
}

bool ModelFrameLoad::preparedRenderData(FrameRenderData& render) const
{
    if (!renderPrepared_)
        return false;
    render = render_;
    return true;
}

ModelScanLoad::ModelScanLoad(IModelStorage* owner, std::mutex* lock, quint64 index)
    : owner_(owner), lock_(lock), id_(newId(owner)), index_(index)
{
}

IModelFrameLoad* ModelScanLoad::GetOrCreateFrame(quint32 index, int kind)
{
    std::lock_guard<std::mutex> locker(*lock_);
    auto& slot = frames_[index];
    // The kind counts only for a new frame; an index already present returns its frame with the
    // kind it has.
    if (!slot)
        slot = std::make_unique<ModelFrameLoad>(owner_, index, kind);
    return slot.get();
}

void ModelScanLoad::SetTextureMatrix(const double* matrix16)
{
    std::lock_guard<std::mutex> locker(*lock_);
    std::copy(matrix16, matrix16 + 16, textureMatrix.begin());
}

int ModelScanLoad::GetFrameCount()
{
    std::lock_guard<std::mutex> locker(*lock_);
    return static_cast<int>(frames_.size());
}

IModelFrameLoad* ModelScanLoad::GetFrame(quint32 index)
{
    std::lock_guard<std::mutex> locker(*lock_);
    auto it = frames_.find(index);
    return it == frames_.end() ? nullptr : it->second.get();
}

ModelProjectLoad::ModelProjectLoad(IModelStorage* owner, std::mutex* lock) : owner_(owner), lock_(lock), id_(newId(owner))
{
}

IModelScanLoad* ModelProjectLoad::AddScan(int deviceType, const std::vector<quint64>& sources)
{
    ModelScanLoad* scan = nullptr;
    {
        std::lock_guard<std::mutex> locker(*lock_);
        // The size before the push becomes the index, so the third scan gets 2.
        scans_.push_back(std::make_unique<ModelScanLoad>(owner_, lock_, scans_.size()));
        scan = scans_.back().get();
    }
    IGlobalObjects* globals = owner_ ? owner_->GetGlobalObjects() : nullptr;
    if (SdkSurfaceStorage* store = globals ? globals->GetSurfaceStorage() : nullptr) {
        // quint64 and std::uint64_t can be distinct types of equal width, so the ids are copied
        // one by one.
        const std::vector<std::uint64_t> linked(sources.begin(), sources.end());
        store->addScan(scan->GetId(), deviceType, linked);
    }
    return scan;
}

int ModelProjectLoad::GetScanCount()
{
    std::lock_guard<std::mutex> locker(*lock_);
    return static_cast<int>(scans_.size());
}

IModelScanLoad* ModelProjectLoad::GetScan(int index)
{
    return scanAt(index);
}

ModelScanLoad* ModelProjectLoad::scanAt(int index)
{
    std::lock_guard<std::mutex> locker(*lock_);
    // Negatives are refused before the cast to size_t, where -1 would become a huge index.
    if (index < 0 || index >= static_cast<int>(scans_.size()))
        return nullptr;
    return scans_[static_cast<size_t>(index)].get();
}
