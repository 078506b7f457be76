// Small meshes and chart layouts for the atlas tests, built in code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "algorithms/atlas/atlasTypes.h"
#include "algorithms/atlas/charting.h"

namespace atlastest {

struct Mesh {
    std::vector<float> positions; // xyz per vertex
    std::vector<std::uint32_t> indices;
    std::size_t VertexCount() const { return positions.size() / 3; }
    std::size_t FaceCount() const { return indices.size() / 3; }
};

// nx x ny quads of the given size in the plane z = 0, two counter-clockwise faces per quad.
inline Mesh Grid(int nx, int ny, float size)
{
    Mesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            m.positions.push_back(static_cast<float>(i) * size);
            m.positions.push_back(static_cast<float>(j) * size);
            m.positions.push_back(0.0f);
        }
    auto id = [&](int i, int j) { return static_cast<std::uint32_t>(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            m.indices.insert(m.indices.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.indices.insert(m.indices.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

// Face adjacency of an indexed mesh by shared index pairs (entry 3f + k: across corner k..k+1).
inline std::vector<std::uint32_t> Adjacency(const std::vector<std::uint32_t>& indices)
{
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> edges;
    std::vector<std::uint32_t> adj(indices.size(), Charting::kNoIndex);
    for (std::uint32_t f = 0; f < indices.size() / 3; ++f)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = indices[3 * f + k], b = indices[3 * f + (k + 1) % 3];
            auto it = edges.find({b, a});
            if (it != edges.end()) {
                const std::uint32_t g = it->second;
                adj[3 * f + k] = g;
                for (int l = 0; l < 3; ++l)
                    if (indices[3 * g + l] == b && indices[3 * g + (l + 1) % 3] == a)
                        adj[3 * g + l] = f;
            } else {
                edges[{a, b}] = f;
            }
        }
    return adj;
}

// An input mesh record with its root chart.
struct LoadedChart {
    Charting::CInputMesh mesh;
    std::unique_ptr<Charting::CChartMesh> chart;
};

inline HRESULT LoadRootChart(const Mesh& m, LoadedChart& out, const std::uint32_t* adjacency = nullptr,
                             int format = DXGI_FORMAT_R32_UINT)
{
    HRESULT hr = out.mesh.Load(m.positions.data(), m.VertexCount(), 12, m.FaceCount(),
                               DXGI_FORMAT_R32_UINT, m.indices.data(), nullptr, adjacency,
                               nullptr);
    if (FAILED(hr))
        return hr;
    out.chart = Charting::CChartMesh::Create(&out.mesh, nullptr, nullptr);
    return out.mesh.BuildRootChart(m.indices.data(), format, *out.chart, true);
}

} // namespace atlastest
