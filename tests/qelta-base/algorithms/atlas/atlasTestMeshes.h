// Small meshes and chart layouts for the atlas tests, built in code.
#pragma once

#include <algorithm>
#include <cmath>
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
                             int format = INDEX_FORMAT_32)
{
    HRESULT hr = out.mesh.Load(m.positions.data(), m.VertexCount(), 12, m.FaceCount(),
                               INDEX_FORMAT_32, m.indices.data(), nullptr, adjacency,
                               nullptr);
    if (FAILED(hr))
        return hr;
    out.chart = Charting::CChartMesh::Create(&out.mesh, nullptr, nullptr);
    return out.mesh.BuildRootChart(m.indices.data(), format, *out.chart, true);
}

} // namespace atlastest

namespace atlastest {

// Subdivided icosahedron on the unit sphere, counter-clockwise seen from outside.
inline Mesh Icosphere(int subdivisions)
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    Mesh m;
    m.positions = {-1, t, 0, 1, t, 0, -1, -t, 0, 1, -t, 0, 0, -1, t, 0, 1, t,
                   0, -1, -t, 0, 1, -t, t, 0, -1, t, 0, 1, -t, 0, -1, -t, 0, 1};
    m.indices = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8,
                 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    auto normalize = [&](std::uint32_t v) {
        float* p = &m.positions[3 * v];
        const float l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        p[0] /= l;
        p[1] /= l;
        p[2] /= l;
    };
    for (std::uint32_t v = 0; v < 12; ++v)
        normalize(v);
    for (int s = 0; s < subdivisions; ++s) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mid;
        auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = mid.find(key);
            if (it != mid.end())
                return it->second;
            const std::uint32_t v = static_cast<std::uint32_t>(m.VertexCount());
            for (int k = 0; k < 3; ++k)
                m.positions.push_back((m.positions[3 * a + k] + m.positions[3 * b + k]) / 2);
            normalize(v);
            mid[key] = v;
            return v;
        };
        std::vector<std::uint32_t> next;
        for (std::size_t f = 0; f < m.FaceCount(); ++f) {
            const std::uint32_t a = m.indices[3 * f], b = m.indices[3 * f + 1], c = m.indices[3 * f + 2];
            const std::uint32_t ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
        }
        m.indices.swap(next);
    }
    return m;
}

// Torus of nu x nv quads around the z axis.
inline Mesh Torus(int nu, int nv, float major, float minor)
{
    Mesh m;
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const float a = 6.2831853f * i / nu, b = 6.2831853f * j / nv;
            const float r = major + minor * std::cos(b);
            m.positions.insert(m.positions.end(),
                               {r * std::cos(a), r * std::sin(a), minor * std::sin(b)});
        }
    auto id = [&](int i, int j) { return static_cast<std::uint32_t>((i % nu) * nv + (j % nv)); };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            m.indices.insert(m.indices.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.indices.insert(m.indices.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

// Open cylinder (no caps) of `around` x `along` quads.
inline Mesh Cylinder(int around, int along, float radius, float length)
{
    Mesh m;
    for (int j = 0; j <= along; ++j)
        for (int i = 0; i < around; ++i) {
            const float a = 6.2831853f * i / around;
            m.positions.insert(m.positions.end(), {radius * std::cos(a), radius * std::sin(a),
                                                   length * j / along});
        }
    auto id = [&](int i, int j) { return static_cast<std::uint32_t>(j * around + (i % around)); };
    for (int j = 0; j < along; ++j)
        for (int i = 0; i < around; ++i) {
            m.indices.insert(m.indices.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.indices.insert(m.indices.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return m;
}

// Every face with vertices of its own: the connectivity lives only in equal positions.
inline Mesh Soup(const Mesh& in)
{
    Mesh m;
    for (std::uint32_t c : in.indices) {
        m.indices.push_back(static_cast<std::uint32_t>(m.VertexCount()));
        m.positions.insert(m.positions.end(), &in.positions[3 * c], &in.positions[3 * c] + 3);
    }
    return m;
}

// b moved by (dx, dy, dz) appended to a.
inline Mesh Append(Mesh a, const Mesh& b, float dx, float dy, float dz)
{
    const std::uint32_t base = static_cast<std::uint32_t>(a.VertexCount());
    for (std::size_t v = 0; v < b.VertexCount(); ++v)
        a.positions.insert(a.positions.end(), {b.positions[3 * v] + dx, b.positions[3 * v + 1] + dy,
                                               b.positions[3 * v + 2] + dz});
    for (std::uint32_t i : b.indices)
        a.indices.push_back(base + i);
    return a;
}

} // namespace atlastest
