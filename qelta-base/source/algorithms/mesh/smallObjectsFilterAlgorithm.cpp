/*
 * Takes frames one by one until none is left or the run is cancelled, filtering a copy of each.
 */
#include "algorithms/mesh/smallObjectsFilterAlgorithm.h"

#include "algorithms/mesh/smallComponents.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

int smallObjectsFilterAlgorithm::run(int)
{
    for (int index = 0; takeNextItem(index);) {
        const auto item = workItems[static_cast<std::size_t>(index)];
        auto mesh = copyFrameKernel(item);
        removeSmallComponents(*mesh, settings_);
        storeFrame(item, std::move(mesh));
        reportItemDone();
        // Tested once the frame is stored and reported, so none is abandoned halfway.
        if (cancelled())
            return resultCancelled;
    }
    return resultSuccess;
}

} // namespace qelta::algorithms
