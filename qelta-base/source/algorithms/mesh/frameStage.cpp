/*
 * Prepares and hands out the frames of several scans as one flat list of work, so that threads can
 * share it. init must finish before items are taken, because it resets the counters and creates
 * the output slots. A thread then takes an index, copies that frame's kernel, stores its result in
 * the matching slot and counts the item as done.
 */
#include "algorithms/mesh/frameStage.h"

#include <stdexcept>

#include "types/scan.h"
#include "types/refusal.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

int frameStage::init(algorithmData* record)
{
    if (algorithmBase::init(record) != resultSuccess)
        return resultInvalidCall;
    if (data->input.empty())
        throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageInputDataEmpty, {}));
    nextItem = 0;
    doneItems = 0;
    workItems.clear();
    data->output.assign(data->input.size(), nullptr);
    for (std::size_t i = 0; i < data->input.size(); ++i) {
        const auto& in = data->input[i];
        if (!in)
            throw qelta::types::refusedInput(qelta::types::refusal(qelta::types::refusalKind::stageInputScanMissing, {}));
        auto out = qelta::types::scan::create(in->getId());
        out->setTransform(in->getTransform());
        out->setCameraMatrix(in->getCameraMatrix());
        for (int k = 0; k < in->frameCount(); ++k) {
            workItems.push_back({static_cast<std::int64_t>(i), k});
            // A null frame reserves the slot, so storeFrame can later replace it by index without
            // growing the list.
            out->addFrame(nullptr, in->getFrameTransform(k));
        }
        data->output[i] = std::move(out);
    }
    return resultSuccess;
}

bool frameStage::takeNextItem(int& index)
{
    std::lock_guard<std::mutex> lock(stageLock);
    if (nextItem >= static_cast<std::int32_t>(workItems.size()))
        return false;
    // Read and advanced under the lock, so no two threads receive the same index.
    index = nextItem++;
    return true;
}

void frameStage::reportItemDone()
{
    // Without a progress hook the item is not counted either; a stage that needs the count calls
    // countItemDone.
    if (!progress)
        return;
    std::lock_guard<std::mutex> lock(stageLock);
    ++doneItems;
    // The share is cut to a whole number: 1 of 3 items reports 33.
    progress->progress(static_cast<int>(static_cast<float>(doneItems) * 100.0f /
                                        static_cast<float>(workItems.size())));
}

int frameStage::countItemDone()
{
    std::lock_guard<std::mutex> lock(stageLock);
    return ++doneItems;
}

std::shared_ptr<qelta::types::triMesh> frameStage::copyFrameKernel(const stageWorkItem& item) const
{
    auto mesh = std::make_shared<qelta::types::triMesh>();
    const auto& frame = data->input[static_cast<std::size_t>(item.scanIndex)]->frameAt(item.frameIndex);
    // a resting frame stays at rest: its kernel is made for the copy alone
    if (frame)
        frame->copyKernel(mesh->kernel());
    return mesh;
}

void frameStage::storeFrame(const stageWorkItem& item, std::shared_ptr<qelta::types::triMesh> mesh, bool withMarkers)
{
    const auto& frame = data->input[static_cast<std::size_t>(item.scanIndex)]->frameAt(item.frameIndex);
    // Markers come from the input frame because copyFrameKernel does not bring them along.
    if (frame && withMarkers)
        mesh->setMarkers(frame->getMarkers());
    auto& out = data->output[static_cast<std::size_t>(item.scanIndex)];
    if (item.frameIndex < 0 || item.frameIndex >= out->frameCount())
        throw std::invalid_argument("array index out of range");
    out->setFrame(item.frameIndex, std::move(mesh));
}

} // namespace qelta::algorithms
