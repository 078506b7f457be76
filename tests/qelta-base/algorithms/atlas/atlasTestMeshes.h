// Small meshes and chart layouts for the atlas tests, built in code.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <tuple>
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

// A chart's boundary loops as CollectBoundaryLoops lists them, with the edge lengths that the
// searches between loops read worked out first.
struct BoundaryLoops {
    std::uint32_t count = 0;
    std::vector<std::uint32_t> vertices, starts, labels;
};

inline HRESULT CollectLoops(Charting::CChartMesh& c, BoundaryLoops& out)
{
    c.ComputeEdgeLengths();
    return c.CollectBoundaryLoops(&out.count, out.vertices, out.starts, out.labels);
}

// A square grid with single cells left out: one hole per entry of `holes` (column, row).
inline Mesh GridWithHoles(int n, const std::vector<std::pair<int, int>>& holes)
{
    Mesh m = Grid(n, n, 1.0f);
    std::vector<std::uint32_t> kept;
    for (std::size_t f = 0; f < m.FaceCount(); ++f) {
        const std::pair<int, int> cell(static_cast<int>(f / 2) % n, static_cast<int>(f / 2) / n);
        if (std::find(holes.begin(), holes.end(), cell) == holes.end())
            kept.insert(kept.end(), &m.indices[3 * f], &m.indices[3 * f] + 3);
    }
    m.indices = kept;
    return m;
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

// The icosphere with low bumps: a smooth closed body, which the atlas lays out in a few large
// charts.
inline Mesh BumpySphere(int subdivisions)
{
    Mesh m = Icosphere(subdivisions);
    for (std::size_t v = 0; v < m.VertexCount(); ++v) {
        float* p = &m.positions[3 * v];
        const float r = 1.0f + 0.02f * std::sin(5 * p[0]) * std::sin(4 * p[1]) * std::sin(3 * p[2]) +
                        0.01f * std::cos(3 * p[0] + 2 * p[2]);
        for (int k = 0; k < 3; ++k)
            p[k] *= r;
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


// A cube subdivided n x n per side and pushed onto the sphere, each point (x, y, z) on the unit
// sphere moved to radius(x, y, z) and scaled per axis: 12 n^2 faces. The sides' border vertices
// are duplicated: adjacency from positions joins them.
template <class Radius>
Mesh CubeSphere(int n, const float (&scale)[3], const Radius& radius)
{
    Mesh m;
    std::vector<std::uint32_t> grid((n + 1) * (n + 1));
    static const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
    for (int side = 0; side < 6; ++side) {
        const float sign = side % 2 ? -1.0f : 1.0f;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                float c[3];
                c[axes[side][0]] = (2.0f * i / n - 1.0f) * sign;
                c[axes[side][1]] = 2.0f * j / n - 1.0f;
                c[axes[side][2]] = sign;
                const float l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
                const float x = c[0] / l, y = c[1] / l, z = c[2] / l;
                const float r = radius(x, y, z);
                grid[j * (n + 1) + i] = static_cast<std::uint32_t>(m.positions.size() / 3);
                m.positions.insert(m.positions.end(), {x * r * scale[0], y * r * scale[1], z * r * scale[2]});
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const std::uint32_t a = grid[j * (n + 1) + i], b = grid[j * (n + 1) + i + 1];
                const std::uint32_t c = grid[(j + 1) * (n + 1) + i + 1], d = grid[(j + 1) * (n + 1) + i];
                m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
            }
    }
    return m;
}

// A closed surface shaped like a scanned object: the cube sphere displaced by a few bumps and
// ridges of several frequencies.
inline Mesh ScanLike(int n)
{
    return CubeSphere(n, {1.3f, 1.0f, 0.8f}, [](float x, float y, float z) {
        return 1.0f + 0.12f * std::sin(3 * x) * std::cos(2 * y) + 0.05f * std::sin(7 * y + 2 * z) +
               0.02f * std::cos(13 * x * z) +
               0.25f * std::exp(-8 * ((x - 0.5f) * (x - 0.5f) + (y - 0.6f) * (y - 0.6f)));
    });
}

// The mesh with `count` small holes cut in it, as a scan has them before hole filling: around
// centre vertices drawn from a fixed sequence, every face within one or two rings of the centre
// is removed. Vertices are taken as one where their positions are equal, so holes may straddle
// duplicated seams. Each hole keeps a vertex of untouched surface from every other, so the
// result stays manifold; vertices left without faces are dropped. Fewer holes are cut when the
// surface has no room for more.
inline Mesh CutHoles(const Mesh& in, int count, std::uint32_t seed)
{
    // one id per distinct position
    std::map<std::tuple<float, float, float>, std::uint32_t> ids;
    std::vector<std::uint32_t> point(in.VertexCount());
    for (std::size_t v = 0; v < in.VertexCount(); ++v) {
        const auto key = std::make_tuple(in.positions[3 * v], in.positions[3 * v + 1],
                                         in.positions[3 * v + 2]);
        point[v] = ids.emplace(key, static_cast<std::uint32_t>(ids.size())).first->second;
    }
    std::vector<std::set<std::uint32_t>> ring(ids.size());
    for (std::size_t f = 0; f < in.FaceCount(); ++f)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = point[in.indices[3 * f + k]];
            const std::uint32_t b = point[in.indices[3 * f + (k + 1) % 3]];
            ring[a].insert(b);
            ring[b].insert(a);
        }
    // the points within `depth` rings of a centre
    auto ball = [&](std::uint32_t centre, int depth) {
        std::vector<std::uint32_t> found{centre};
        std::set<std::uint32_t> seen{centre};
        for (std::size_t begin = 0, d = 0; d < static_cast<std::size_t>(depth); ++d) {
            const std::size_t end = found.size();
            for (std::size_t i = begin; i < end; ++i)
                for (std::uint32_t w : ring[found[i]])
                    if (seen.insert(w).second)
                        found.push_back(w);
            begin = end;
        }
        return found;
    };
    std::vector<char> taken(ids.size(), 0), removed(ids.size(), 0);
    std::uint32_t state = seed;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int cut = 0;
    for (std::size_t attempt = 0; cut < count && attempt < 100 * ids.size(); ++attempt) {
        const std::uint32_t centre = next() % static_cast<std::uint32_t>(ids.size());
        const int radius = 1 + static_cast<int>(next() % 2);
        // the hole's faces reach `radius` rings out; one more ring keeps it apart from the others
        const std::vector<std::uint32_t> zone = ball(centre, radius + 1);
        if (std::any_of(zone.begin(), zone.end(), [&](std::uint32_t p) { return taken[p] != 0; }))
            continue;
        for (std::uint32_t p : ball(centre, radius))
            taken[p] = 1;
        for (std::uint32_t p : ball(centre, radius - 1))
            removed[p] = 1;
        ++cut;
    }
    Mesh m;
    std::vector<std::uint32_t> renumber(in.VertexCount(), Charting::kNoIndex);
    for (std::size_t f = 0; f < in.FaceCount(); ++f) {
        const std::uint32_t* c = &in.indices[3 * f];
        if (removed[point[c[0]]] || removed[point[c[1]]] || removed[point[c[2]]])
            continue;
        for (int k = 0; k < 3; ++k) {
            if (renumber[c[k]] == Charting::kNoIndex) {
                renumber[c[k]] = static_cast<std::uint32_t>(m.VertexCount());
                m.positions.insert(m.positions.end(), &in.positions[3 * c[k]], &in.positions[3 * c[k]] + 3);
            }
            m.indices.push_back(renumber[c[k]]);
        }
    }
    return m;
}

} // namespace atlastest
