/*
 * Grows a selection change to whole connected pieces of the mesh. The buffer is compared with the
 * copy kept from the last call, the differing vertices seed a flood along mesh edges, and the
 * outcome is written to both. That keeps the two equal, so the next call sees only what the view
 * changed since; clear() must therefore go with a clearing of the buffer.
 */
#include "storage/surfaceSelectionHelper.h"

#include <algorithm>

#include "algorithms/render/Drawable.h"
#include "types/triMesh.h"

using qelta::types::triMeshKernel;

surfaceSelectionHelper::surfaceSelectionHelper(std::shared_ptr<qelta::types::triMesh> mesh,
                                               std::shared_ptr<qelta::algorithms::drawableWithSelection> drawable)
    : mesh_(std::move(mesh)), drawable_(std::move(drawable))
{
    vertexCount_ = mesh_->kernel().n_vertices();
    changed_.assign(vertexCount_, 0);
    selected_.assign(vertexCount_, 0);
}

void surfaceSelectionHelper::clear()
{
    std::fill(changed_.begin(), changed_.end(), 0);
    std::fill(selected_.begin(), selected_.end(), 0);
}

bool surfaceSelectionHelper::readSelection(bool deselect)
{
    if (!drawable_)
        return false;
    const qelta::algorithms::selectionView view = drawable_->mapSelection();
    const triMeshKernel& k = mesh_->kernel();
    // The counts must match exactly, since one index serves the buffer, the mesh and both arrays.
    if (!view.flags || view.count != vertexCount_ || k.n_vertices() != vertexCount_) {
        drawable_->unmapSelection();
        return false;
    }
    std::fill(changed_.begin(), changed_.end(), 0);
    std::vector<std::uint64_t> queue;
    // A flag that went from 1 to 0 is a seed as well.
    for (std::uint64_t i = 0; i < vertexCount_; ++i)
        if (view.flags[i] != selected_[i]) {
            changed_[i] = 1;
            queue.push_back(i);
        }
    while (!queue.empty()) {
        const auto vh = triMeshKernel::VertexHandle(static_cast<int>(queue.back()));
        queue.pop_back();
        for (auto vv = k.cvv_iter(vh); vv.is_valid(); ++vv) {
            const auto j = static_cast<std::uint64_t>(vv->idx());
            // Marked before it is queued, so a vertex enters once and the loop ends even on closed
            // surfaces.
            if (j < vertexCount_ && !changed_[j]) {
                changed_[j] = 1;
                queue.push_back(j);
            }
        }
    }
    for (std::uint64_t i = 0; i < vertexCount_; ++i) {
        // One new flag in a piece of five vertices sets all five to 1, or to 0 when deselecting;
        // vertices in unreached pieces keep their value.
        const std::uint32_t value = changed_[i] ? (deselect ? 0u : 1u) : view.flags[i];
        view.flags[i] = value;
        selected_[i] = static_cast<std::uint8_t>(value != 0);
    }
    drawable_->unmapSelection();
    return true;
}
