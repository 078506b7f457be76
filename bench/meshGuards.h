// The quality guards of a surface that a stage or a peer library made from an input, for the
// benchmarks that set the simplification stage beside its peers: edges and vertices that are not
// manifold, boundary edges, flat and skinny triangles, how far the result lies from its input
// (deviationReport.h), how many processors the run kept busy and a digest of the result, printed
// as one table a surface. Header-only.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "deviationReport.h"
#include "peerRatio.h"
#include "support/meshMeasures.h"
#include "types/triMesh.h"

namespace peer {

// Counts over the live faces of a mesh. Vertices at one position count as one: the kernel keeps a
// triangle that would make an edge or a vertex non-manifold on copies of its corners (as the mesh
// readers and the peers' conversions add faces), so only the positions still show such places.
struct meshGuards {
    long long faces = 0;
    long long nonManifoldEdges = 0;    // edges of more than two faces
    long long nonManifoldVertices = 0; // vertices whose faces make more than one fan
    long long boundaryEdges = 0;       // edges of one face
    long long flat = 0;                // largest angle above 170 degrees, or two corners at one place
    long long skinny = 0;              // smallest angle below 10 degrees, and not flat
};

inline meshGuards guardsOf(const qelta::types::triMeshKernel& mesh)
{
    using Kernel = qelta::types::triMeshKernel;
    meshGuards g;

    // one number a position
    const std::size_t n = mesh.n_vertices();
    std::vector<int> order(n), welded(n);
    std::iota(order.begin(), order.end(), 0);
    const auto at = [&](int v) { return mesh.point(Kernel::VertexHandle(v)); };
    const auto before = [&](int a, int b) {
        const auto p = at(a), q = at(b);
        return std::tie(p[0], p[1], p[2]) < std::tie(q[0], q[1], q[2]);
    };
    std::sort(order.begin(), order.end(), before);
    int places = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && before(order[i - 1], order[i]))
            ++places;
        welded[static_cast<std::size_t>(order[i])] = places;
    }

    std::vector<std::array<int, 3>> triangles;
    triangles.reserve(mesh.n_faces());
    for (auto f : mesh.faces()) {
        ++g.faces;
        std::array<int, 3> c{};
        int j = 0;
        for (auto v : mesh.fv_range(f))
            c[static_cast<std::size_t>(j++)] = welded[static_cast<std::size_t>(v.idx())];
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
            ++g.flat; // no angles to speak of; its edges are left out of the counts below
            continue;
        }
        triangles.push_back(c);
        const testsupport::cornerAngles angles = testsupport::anglesOf(mesh, f);
        if (angles.flat())
            ++g.flat;
        else if (angles.thin())
            ++g.skinny;
    }

    // edges by their two ends, smaller first: how many faces each has
    std::vector<std::uint64_t> edges;
    edges.reserve(3 * triangles.size());
    const auto key = [](int a, int b) {
        return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | static_cast<std::uint32_t>(std::max(a, b));
    };
    for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k)
            edges.push_back(key(t[static_cast<std::size_t>(k)], t[static_cast<std::size_t>((k + 1) % 3)]));
    std::sort(edges.begin(), edges.end());
    for (std::size_t i = 0; i < edges.size();) {
        std::size_t j = i;
        while (j < edges.size() && edges[j] == edges[i])
            ++j;
        if (j - i == 1)
            ++g.boundaryEdges;
        else if (j - i > 2)
            ++g.nonManifoldEdges;
        i = j;
    }

    // fans: the faces round a vertex, joined where two of them share an edge of it
    std::vector<std::size_t> first(static_cast<std::size_t>(places) + 2, 0);
    for (const auto& t : triangles)
        for (int v : t)
            ++first[static_cast<std::size_t>(v) + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<int> around(first.back());
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t f = 0; f < triangles.size(); ++f)
        for (int v : triangles[f])
            around[fill[static_cast<std::size_t>(v)]++] = static_cast<int>(f);
    std::vector<std::pair<int, int>> ends; // (other end of an edge of the vertex, face in the list)
    std::vector<int> parent;
    const auto root = [&](int i) {
        while (parent[static_cast<std::size_t>(i)] != i)
            i = parent[static_cast<std::size_t>(i)] = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
        return i;
    };
    for (int v = 0; v <= places; ++v) {
        const std::size_t begin = first[static_cast<std::size_t>(v)], count = first[static_cast<std::size_t>(v) + 1] - begin;
        if (count < 2)
            continue;
        ends.clear();
        for (std::size_t i = 0; i < count; ++i)
            for (int w : triangles[static_cast<std::size_t>(around[begin + i])])
                if (w != v)
                    ends.emplace_back(w, static_cast<int>(i));
        std::sort(ends.begin(), ends.end());
        parent.resize(count);
        std::iota(parent.begin(), parent.end(), 0);
        std::size_t fans = count;
        for (std::size_t i = 1; i < ends.size(); ++i)
            if (ends[i].first == ends[i - 1].first) {
                const int a = root(ends[i].second), b = root(ends[i - 1].second);
                if (a != b) {
                    parent[static_cast<std::size_t>(a)] = b;
                    --fans;
                }
            }
        if (fans > 1)
            ++g.nonManifoldVertices;
    }
    return g;
}

// Processor time of the whole process so far (every thread, user and system), in seconds.
inline double processorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Processor and wall time added up over the calls it ran: their ratio is how many processors the
// calls kept busy on average (other work of the process meanwhile counts too).
struct processorUse {
    double processor = 0.0, wall = 0.0;
    void run(const std::function<void()>& f)
    {
        const double start = processorSeconds();
        wall += seconds(f);
        processor += processorSeconds() - start;
    }
    double busy() const { return wall > 0.0 ? processor / wall : 0.0; }
};

// One side of a comparison: how it makes its result from the input, its last result and the time
// its calls took.
struct side {
    side(std::string name, std::function<surfacePtr()> make) : name(std::move(name)), make(std::move(make)) {}
    std::string name;
    std::function<surfacePtr()> make;
    surfacePtr result;
    processorUse use;
};

// The guards of the input and of each side's result, one row each, under `title`.
inline void printGuardTable(const std::string& title, const qelta::types::triMesh& input,
                            const std::vector<const side*>& sides)
{
    const double diagonal = testsupport::boundingDiagonal(input.kernel());
    std::printf("%s: %zu faces, diagonal %.4g; distances as shares of the diagonal\n", title.c_str(),
                input.kernel().n_faces(), diagonal);
    std::printf("  %-20s %8s %9s %9s %9s %9s %9s %6s %6s %8s %7s %7s %5s  %-16s\n", "", "faces", "hausdorff",
                "in>out", "mean", "out>in", "mean", "nm-edg", "nm-vtx", "boundary", "flat", "skinny", "busy",
                "digest");
    const auto row = [](const std::string& name, const qelta::types::triMesh& mesh, const deviationFigures* d,
                        double busy) {
        const meshGuards g = guardsOf(mesh.kernel());
        char distances[64] = "        -         -         -         -         -";
        if (d)
            std::snprintf(distances, sizeof distances, "%9.2e %9.2e %9.2e %9.2e %9.2e", d->hausdorff(),
                          d->toResult.worst / d->diagonal, d->toResult.mean / d->diagonal,
                          d->toInput.worst / d->diagonal, d->toInput.mean / d->diagonal);
        char processors[16] = "    -";
        if (busy > 0.0)
            std::snprintf(processors, sizeof processors, "%5.2f", busy);
        std::printf("  %-20s %8lld %s %6lld %6lld %8lld %7lld %7lld %s  %016llx\n", name.c_str(), g.faces, distances,
                    g.nonManifoldEdges, g.nonManifoldVertices, g.boundaryEdges, g.flat, g.skinny, processors,
                    static_cast<unsigned long long>(testsupport::meshDigest(mesh)));
    };
    row("input", input, nullptr, 0.0);
    for (const side* s : sides) {
        if (!s->result) {
            std::printf("  %-20s failed\n", s->name.c_str());
            continue;
        }
        const deviationFigures d = deviationOf(input, *s->result);
        row(s->name, *s->result, &d, s->use.busy());
    }
    std::fflush(stdout);
}

// Ours against each peer in interleaved pairs (peer::compare: the time of each side and the ratio
// ours / peer), then the guard table of the results.
inline void compareSides(const std::string& what, const qelta::types::triMesh& input, side& ours,
                         std::vector<side>& peers, int pairs)
{
    std::vector<const side*> sides{&ours};
    for (side& p : peers) {
        compare(what, p.name, pairs, [&] { ours.use.run([&] { ours.result = ours.make(); }); },
                [&] { p.use.run([&] { p.result = p.make(); }); });
        sides.push_back(&p);
    }
    printGuardTable(what, input, sides);
}

} // namespace peer
