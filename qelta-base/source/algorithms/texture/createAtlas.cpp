/*
 * Copies a mesh into flat arrays, has a UV atlas generated from them, and writes the result into
 * the mesh's photo record. Data passes from positions and indices through the face adjacency to
 * the atlas, and the record is touched only after both library calls have succeeded.
 */
#include "algorithms/texture/createAtlas.h"

#include <cstring>
#include <vector>

#include "algorithms/atlas/atlas.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

int createAtlas(std::shared_ptr<qelta::types::triMesh> mesh, textureAtlasSettings settings, qelta::types::iLog* log,
                const std::function<void(float)>& progress)
{
    const bool cloud = mesh->getDataType() == qelta::types::triMesh::pointCloud;
    const std::size_t V = mesh->getPointCount();
    const std::size_t F = cloud ? 0 : mesh->getFaceCount();

    std::vector<float> positions(3 * V);
    if (V > 0)
        std::memcpy(positions.data(), mesh->getPoints(), positions.size() * sizeof(float));
    std::vector<std::uint32_t> indices(3 * F);
    for (std::size_t f = 0; f < F; ++f)
        mesh->getFaceVertices(f, &indices[3 * f]);
    std::vector<std::uint32_t> adjacency(3 * F);
    // Gives both failure paths the same result code, with or without a log.
    auto error = [log](const char* text) {
        if (log)
            log->error(text);
        return 3;
    };
    // With a tolerance of 0, only vertices at exactly equal positions are treated as one point, so
    // faces can be neighbours even if their vertex indices differ.
    if (FAILED(GenerateAdjacencyAndPointReps(indices.data(), F, positions.data(), V, 0.0f, nullptr,
                                             adjacency.data())))
        return error("createAtlas error: GenerateAdjacencyAndPointReps() failed");

    std::vector<AtlasVertex> vertices;
    std::vector<std::uint8_t> indexBuffer;
    std::vector<std::uint32_t> remap;
    // The status callback passes the share done on and lets the generation go on.
    const AtlasProgressCallback status = [&progress](float done) -> HRESULT {
        if (progress)
            progress(done);
        return 1;
    };
    // The size check protects the later memcpy: the indices arrive as raw bytes, and 2 faces must
    // give 2 * 3 * 4 = 24 of them.
    if (FAILED(AtlasCreate(positions.data(), V, indices.data(), INDEX_FORMAT_32, F, 0, settings.maxStretch,
                           settings.width, settings.height, settings.gutter, adjacency.data(), nullptr, nullptr,
                           status, 0.0001f, ATLAS_GEODESIC_FAST, &vertices, &indexBuffer, nullptr, &remap,
                           nullptr, nullptr, settings.statistics)) ||
        indexBuffer.size() != 3 * F * sizeof(std::uint32_t))
        return error("createAtlas error: AtlasCreate() failed");
    if (log)
        log->message("atlas generated\nremapping started");

    auto& photo = mesh->photo();
    auto& uvs = photo.texCoords();
    // The atlas may split vertices along chart borders, so this count can exceed the mesh's vertex
    // count.
    uvs.resize(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i)
        uvs[i] = qelta::types::point2f(vertices[i].u, vertices[i].v);
    auto& triples = photo.texCoordIndices();
    triples.resize(F);
    if (F > 0)
        std::memcpy(triples.data(), indexBuffer.data(), indexBuffer.size());
    photo.setOwnTexCoords(true);
    if (progress)
        progress(1.0f);
    return 0;
}

} // namespace qelta::algorithms
