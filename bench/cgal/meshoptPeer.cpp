/*
 * Flattens the mesh into position and index arrays, lets meshoptimizer shorten the index list and
 * builds a new mesh from the vertices still referenced. TESSIK_MESHOPTIMIZER chooses at compile
 * time between this and stubs with the same signatures, so callers link either way and can ask
 * meshoptimizerBuiltIn first.
 */
#include "cgal/meshoptPeer.h"

#include <cstdint>
#include <vector>

#ifdef TESSIK_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace peer {

#ifdef TESSIK_MESHOPTIMIZER

bool meshoptimizerBuiltIn()
{
    return true;
}

std::shared_ptr<qelta::types::triMesh> meshoptSimplify(const qelta::types::triMesh& input, std::size_t targetFaces)
{
    const auto& k = input.kernel();
    std::vector<float> positions;
    positions.reserve(3 * k.n_vertices());
    // Goes by index so that vertex v starts at positions[3 * v], which the index list and the copy
    // below both rely on.
    for (std::size_t v = 0; v < k.n_vertices(); ++v) {
        const auto& p = k.point(qelta::types::triMeshKernel::VertexHandle(static_cast<int>(v)));
        positions.insert(positions.end(), {p[0], p[1], p[2]});
    }
    std::vector<unsigned> indices;
    indices.reserve(3 * k.n_faces());
    for (auto f : k.faces())
        for (auto v : k.fv_range(f))
            indices.push_back(static_cast<unsigned>(v.idx()));

    // the error is relative to the mesh's extent: 1 lets it go on until the count or the topology
    // stops it
    std::vector<unsigned> kept(indices.size());
    // Sizes here are in indices, so 1000 faces are asked for as 3000. The buffer starts at the
    // input's full length, the most the simplifier may write, and is then cut to the length
    // returned.
    kept.resize(meshopt_simplify(kept.data(), indices.data(), indices.size(), positions.data(), k.n_vertices(),
                                 3 * sizeof(float), 3 * targetFaces, 1.f, 0, nullptr));

    auto result = std::make_shared<qelta::types::triMesh>();
    std::vector<char> isUsed(k.n_vertices(), 0);
    for (unsigned v : kept)
        isUsed[v] = 1;
    std::vector<std::uint32_t> renumbered(k.n_vertices(), 0);
    std::vector<qelta::types::point3f> used;
    for (std::size_t v = 0; v < isUsed.size(); ++v)
        if (isUsed[v]) {
            // The next free slot becomes the new number: if vertices 0, 2 and 5 are used, they
            // become 0, 1 and 2.
            renumbered[v] = static_cast<std::uint32_t>(used.size());
            used.emplace_back(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
        }
    result->addVertices(used);
    for (std::size_t i = 0; i + 2 < kept.size(); i += 3) {
        const std::uint32_t a = renumbered[kept[i]], b = renumbered[kept[i + 1]], c = renumbered[kept[i + 2]];
        if (a != b && b != c && a != c)
            result->addFaceKeepingIt(a, b, c);
    }
    result->updateFaceIndices();
    return result;
}

#else

bool meshoptimizerBuiltIn()
{
    return false;
}

std::shared_ptr<qelta::types::triMesh> meshoptSimplify(const qelta::types::triMesh&, std::size_t)
{
    return nullptr;
}

#endif

} // namespace peer
