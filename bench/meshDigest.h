// A digest of a mesh for the benchmarks that must show a change left the result alone: FNV-1a over
// the vertex positions and the faces' vertex indices, in mesh order. Equal digests mean the same
// mesh in the same order. Header-only.
#pragma once

#include <cstdint>

#include "types/triMesh.h"

namespace peer {

inline std::uint64_t meshDigest(const qelta::types::triMesh& mesh)
{
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&](const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
    };
    const auto& k = mesh.kernel();
    for (auto vh : k.all_vertices()) {
        const auto p = k.point(vh);
        const float xyz[3] = {float(p[0]), float(p[1]), float(p[2])};
        add(xyz, sizeof xyz);
    }
    for (auto fh : k.all_faces())
        for (auto vh : k.fv_range(fh)) {
            const int i = vh.idx();
            add(&i, sizeof i);
        }
    return h;
}

} // namespace peer
