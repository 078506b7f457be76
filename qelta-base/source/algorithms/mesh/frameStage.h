// What the per-frame mesh stages share: init builds one output scan per input scan (same id, scan
// transform, camera matrix and frame transforms, null meshes) and one work item per frame; run
// threads take items under the stage lock and report progress per finished item. Derived stages
// write only the output frame of the item they took.
// init returns 1 for a null record and throws types::refusedInput "input data is empty" for an
// empty input list; storing into a frame outside the output scan throws std::invalid_argument
// "array index out of range".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "algorithms/algorithmBase.h"

namespace qelta::types {
class triMesh;
}

namespace qelta::algorithms {

struct stageWorkItem {
    std::int64_t scanIndex = 0; // position of the scan in the record's input list
    std::int32_t frameIndex = 0;
};

class frameStage : public algorithmBase {
public:
    int threadCount() override { return 0; }
    int init(algorithmData* record) override;
    int finish() override { return resultSuccess; }

protected:
    // Hands out the next item; false when the list is exhausted.
    bool takeNextItem(int& index);
    // Counts a finished item and reports doneItems * 100 / items when there is a progress hook;
    // the report is made under the lock so the values passed on never decrease.
    void reportItemDone();
    // Counts a finished item without reporting; returns the new count.
    int countItemDone();

    // A new mesh holding a copy of the frame's mesh kernel only (no cloud, photo, markers or
    // transform). A null frame gives an empty mesh.
    std::shared_ptr<qelta::types::triMesh> copyFrameKernel(const stageWorkItem& item) const;
    // Stores `mesh` as the item's output frame, with the input frame's markers unless told not to.
    void storeFrame(const stageWorkItem& item, std::shared_ptr<qelta::types::triMesh> mesh, bool withMarkers = true);
    bool cancelled() const { return cancel && cancel->isCancelled(); }

    std::int32_t nextItem = 0;
    std::int32_t doneItems = 0;
    std::vector<stageWorkItem> workItems;
    std::mutex stageLock;
};

} // namespace qelta::algorithms
