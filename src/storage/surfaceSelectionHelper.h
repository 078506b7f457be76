// The magic wand on one surface: after the view has flagged vertices in the drawable's selection
// buffer, every connected piece that holds a newly changed vertex is selected as a whole (or
// cleared when deselecting), in the buffer and in the helper's own copy. A buffer that cannot be
// mapped or whose count differs from the mesh's is left alone. GUI thread, the view's context
// current.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qelta::types {
class triMesh;
}
namespace qelta::algorithms {
class drawableWithSelection;
}

class surfaceSelectionHelper {
public:
    surfaceSelectionHelper(std::shared_ptr<qelta::types::triMesh> mesh,
                           std::shared_ptr<qelta::algorithms::drawableWithSelection> drawable);

    // false when the selection could not be read.
    bool readSelection(bool deselect);
    // Forgets the selection kept here (the view cleared its buffer).
    void clear();

private:
    std::shared_ptr<qelta::types::triMesh> mesh_;
    std::shared_ptr<qelta::algorithms::drawableWithSelection> drawable_;
    std::uint64_t vertexCount_ = 0;
    std::vector<std::uint8_t> changed_;
    std::vector<std::uint8_t> selected_;
};
