// Topology and geometry checks of triangle soups produced by the reconstruction tests.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "types/triMesh.h"

namespace reconstructiontest {

struct Soup {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<int, 3>> triangles;
};

// The edge test comes first in meaning: euler, components and volume are filled in for a broken
// mesh too, but the usual reading of volume needs closedManifold to be true. problem describes the
// first failing edge in the order of the directed map and stays empty otherwise.
struct Topology {
    bool closedManifold = true; // every edge in exactly two faces, used once in each direction
    std::string problem;
    int euler = 0;              // V - E + F over the vertices the faces use
    int components = 0;
    double volume = 0;          // signed, from the face orientation
};

inline Topology topology(const Soup& s)
{
    Topology t;
    // A face (a, b, c) adds a->b, b->c and c->a. In a closed mesh with consistent orientation the
    // neighbour across an edge runs it the other way, so both directions end with a count of one.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& f : s.triangles)
        for (int k = 0; k < 3; ++k)
            ++directed[{f[k], f[(k + 1) % 3]}];
    // Both directions collapse to (min, max), so an edge shared by two faces counts once in E.
    std::set<std::pair<int, int>> undirected;
    for (const auto& [e, n] : directed) {
        undirected.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
        if (n != 1 && t.closedManifold) {
            t.closedManifold = false;
            t.problem = "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " used " +
                        std::to_string(n) + " times in one direction";
        }
        // A border edge has no entry for the reversed pair. Two neighbours of opposite orientation
        // fail the count test above instead, because they run the shared edge the same way.
        auto rev = directed.find({e.second, e.first});
        if ((rev == directed.end() || rev->second != 1) && t.closedManifold) {
            t.closedManifold = false;
            t.problem = "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " has no opposite";
        }
    }
    std::set<int> used;
    for (const auto& f : s.triangles)
        used.insert(f.begin(), f.end());
    // A tetrahedron gives 4 - 6 + 4 = 2.
    t.euler = int(used.size()) - int(undirected.size()) + int(s.triangles.size());
    // Components by union-find over the faces' vertices.
    std::vector<int> parent(s.points.size());
    for (std::size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    // Each step also hangs x below its grandparent, which shortens the path for later searches.
    auto find = [&](int x) {
        while (parent[std::size_t(x)] != x)
            x = parent[std::size_t(x)] = parent[std::size_t(parent[std::size_t(x)])];
        return x;
    };
    for (const auto& f : s.triangles) {
        parent[std::size_t(find(f[1]))] = find(f[0]);
        parent[std::size_t(find(f[2]))] = find(f[0]);
    }
    // Roots are taken over used vertices only; a point without faces is its own root and would
    // otherwise count as a component.
    std::set<int> roots;
    for (int v : used)
        roots.insert(find(v));
    t.components = int(roots.size());
    for (const auto& f : s.triangles) {
        const auto& a = s.points[std::size_t(f[0])];
        const auto& b = s.points[std::size_t(f[1])];
        const auto& c = s.points[std::size_t(f[2])];
        // Signed volume of the tetrahedron from the origin to the face, a . (b x c) / 6. Over a
        // closed mesh the parts outside cancel, and counterclockwise faces seen from outside give
        // a positive sum.
        t.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0])) /
                    6.0;
    }
    return t;
}

// The mesh's live faces as a soup.
inline Soup soupOf(const qelta::types::triMesh& m)
{
    Soup s;
    const auto& k = m.kernel();
    // Points are pushed for all_vertices, not just for those in faces, because the triangles below
    // store v.idx() as a position in this list.
    for (auto v : k.all_vertices()) {
        const auto& p = k.point(v);
        s.points.push_back({p[0], p[1], p[2]});
    }
    for (auto f : k.faces()) {
        // Three slots, so the faces must be triangles.
        std::array<int, 3> t{};
        int i = 0;
        for (auto v : k.fv_range(f))
            t[std::size_t(i++)] = v.idx();
        s.triangles.push_back(t);
    }
    return s;
}

// A closed latitude-longitude sphere of radius r about the origin.
inline qelta::types::triMesh uvSphere(float r, int rings, int segments)
{
    using qelta::types::point3f;
    qelta::types::triMesh m;
    // Vertex 0 is the north pole, then come rings - 1 circles of `segments` points, and the south
    // pole is last: 4 rings and 8 segments give 1 + 3 * 8 + 1 = 26 points.
    std::vector<point3f> p{{0, 0, r}};
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            const double t = M_PI * i / rings, f = 2 * M_PI * j / segments;
            p.emplace_back(float(r * std::sin(t) * std::cos(f)), float(r * std::sin(t) * std::sin(f)),
                           float(r * std::cos(t)));
        }
    p.emplace_back(0.f, 0.f, -r);
    std::vector<qelta::types::triangle> tris;
    // The modulo closes the seam: with 8 segments, at(1, 8) is at(1, 0), vertex 1.
    auto at = [&](int ring, int j) { return std::uint32_t(1 + (ring - 1) * segments + (j % segments)); };
    const std::uint32_t south = std::uint32_t(p.size() - 1);
    for (int j = 0; j < segments; ++j) {
        tris.push_back({0, at(1, j), at(1, j + 1)});
        for (int i = 1; i + 1 < rings; ++i) {
            tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
        tris.push_back({at(rings - 1, j), south, at(rings - 1, j + 1)});
    }
    m.addVertices(p);
    m.addFaces(tris);
    return m;
}

} // namespace reconstructiontest
