/*
 * Hands hole records to a HoleFiller and leaves the result of each fill unread, so a hole that
 * cannot be closed does not stop the rest. The list version shares one filler and aims at edges
 * ten times the surrounding length, which keeps patches coarse.
 */
#include "algorithms/mesh/holeFilling.h"

#include <iostream>
#include <string>

#include "algorithms/mesh/holeFiller.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

void fillHoles(qelta::types::triMesh& mesh, const std::vector<qelta::types::holeInfo>& holes,
               qelta::types::iProgress* progress)
{
    if (holes.empty())
        return;
    HoleFiller filler(mesh.kernel(), 10.f);
    const std::size_t n = holes.size();
    for (std::size_t i = 1; i <= n; ++i) {
        const auto& hole = holes[i - 1];
        if (!hole.selected || hole.edge == -1)
            continue;
        std::cout << ("\rfilling hole: " + std::to_string(i) + "/" + std::to_string(n)) << std::flush;
        filler.fillHole(hole.edge, 2);
        // Rounded percentage by list position: record 2 of 3 reports 67. Skipped records report
        // nothing.
        if (progress)
            progress->progress(static_cast<int>(static_cast<float>(i) * 100.f / static_cast<float>(n) + 0.5f));
    }
}

void fillSingleHole(qelta::types::triMesh& mesh, const qelta::types::holeInfo& hole)
{
    if (hole.edge == -1)
        return;
    HoleFiller filler(mesh.kernel(), 1.f);
    filler.fillHole(hole.edge, 3);
    filler.smoothFillings();
}

} // namespace qelta::algorithms
