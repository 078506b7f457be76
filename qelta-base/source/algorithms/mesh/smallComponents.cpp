/*
 * Splits the mesh into edge-connected parts by flood fill, picks the parts to drop by the chosen
 * rule, then deletes their faces in one go. The parts are face indices, so they hold only until
 * garbage collection renumbers the mesh.
 */
#include "algorithms/mesh/smallComponents.h"

#include <vector>

#include "algorithms/mesh/meshStatus.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

namespace {

using Kernel = qelta::types::triMeshKernel;

// Faces of each part, parts in the order of their lowest face index.
std::vector<std::vector<int>> faceComponents(const Kernel& k)
{
    std::vector<std::vector<int>> components;
    std::vector<char> visited(k.n_faces(), 0);
    std::vector<Kernel::FaceHandle> stack;
    for (auto seed : k.faces()) {
        if (visited[seed.idx()])
            continue;
        std::vector<int> part{seed.idx()};
        // Marked when pushed, not when popped, so a face reached over several edges is listed
        // once.
        visited[seed.idx()] = 1;
        stack.push_back(seed);
        while (!stack.empty()) {
            const auto f = stack.back();
            stack.pop_back();
            for (auto h : k.fh_range(f)) {
                const auto other = k.opposite_face_handle(h);
                // A boundary edge has no face on its other side.
                if (other.is_valid() && !visited[other.idx()] && !(k.has_face_status() && k.status(other).deleted())) {
                    visited[other.idx()] = 1;
                    stack.push_back(other);
                    part.push_back(other.idx());
                }
            }
        }
        components.push_back(std::move(part));
    }
    return components;
}

} // namespace

void removeSmallComponents(qelta::types::triMesh& mesh, const smallObjectsFilterSettings& settings)
{
    auto& k = mesh.kernel();
    if (k.n_faces() == 0)
        return;
    const auto components = faceComponents(k);

    std::vector<const std::vector<int>*> doomed;
    // A lone part stays, even below the size bound.
    if (components.size() >= 2) {
        if (settings.filteringBySizeType == 0) {
            // On a tie the earliest part wins: sizes 5, 9, 9 keep index 1.
            std::size_t largest = 0;
            for (std::size_t i = 1; i < components.size(); ++i)
                if (components[i].size() > components[largest].size())
                    largest = i;
            for (std::size_t i = 0; i < components.size(); ++i)
                if (i != largest)
                    doomed.push_back(&components[i]);
        } else if (settings.filteringBySizeType == 1) {
            // With a bound of 10, 9 faces go and 10 stay; every part may go.
            for (const auto& c : components)
                if (static_cast<long long>(c.size()) < settings.removePartsSmallerThan)
                    doomed.push_back(&c);
        }
    }

    // Deletion only flags elements, which needs the status properties and keeps the collected
    // indices valid throughout the loop.
    requestStatus(k);
    for (const auto* part : doomed)
        for (int f : *part)
            k.delete_face(Kernel::FaceHandle(f), true);
    k.garbage_collection();
    releaseStatus(k);
    mesh.updateFaceIndices();

    computeNormals(k);
}

} // namespace qelta::algorithms
