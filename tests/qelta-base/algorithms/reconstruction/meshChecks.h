// Topology and geometry checks of triangle soups produced by the reconstruction tests.
#pragma once

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace reconstructiontest {

struct Soup {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<int, 3>> triangles;
};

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
    std::map<std::pair<int, int>, int> directed;
    for (const auto& f : s.triangles)
        for (int k = 0; k < 3; ++k)
            ++directed[{f[k], f[(k + 1) % 3]}];
    std::set<std::pair<int, int>> undirected;
    for (const auto& [e, n] : directed) {
        undirected.insert({std::min(e.first, e.second), std::max(e.first, e.second)});
        if (n != 1 && t.closedManifold) {
            t.closedManifold = false;
            t.problem = "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " used " +
                        std::to_string(n) + " times in one direction";
        }
        auto rev = directed.find({e.second, e.first});
        if ((rev == directed.end() || rev->second != 1) && t.closedManifold) {
            t.closedManifold = false;
            t.problem = "edge " + std::to_string(e.first) + "-" + std::to_string(e.second) + " has no opposite";
        }
    }
    std::set<int> used;
    for (const auto& f : s.triangles)
        used.insert(f.begin(), f.end());
    t.euler = int(used.size()) - int(undirected.size()) + int(s.triangles.size());
    // Components by union-find over the faces' vertices.
    std::vector<int> parent(s.points.size());
    for (std::size_t i = 0; i < parent.size(); ++i)
        parent[i] = int(i);
    auto find = [&](int x) {
        while (parent[std::size_t(x)] != x)
            x = parent[std::size_t(x)] = parent[std::size_t(parent[std::size_t(x)])];
        return x;
    };
    for (const auto& f : s.triangles) {
        parent[std::size_t(find(f[1]))] = find(f[0]);
        parent[std::size_t(find(f[2]))] = find(f[0]);
    }
    std::set<int> roots;
    for (int v : used)
        roots.insert(find(v));
    t.components = int(roots.size());
    for (const auto& f : s.triangles) {
        const auto& a = s.points[std::size_t(f[0])];
        const auto& b = s.points[std::size_t(f[1])];
        const auto& c = s.points[std::size_t(f[2])];
        t.volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                     a[2] * (b[0] * c[1] - b[1] * c[0])) /
                    6.0;
    }
    return t;
}

} // namespace reconstructiontest
