// Trees and sample streams shared by the reconstruction tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "algorithms/reconstruction/octNode.h"
#include "algorithms/reconstruction/pointStream.h"

namespace reconstructiontest {

using qelta::algorithms::OrientedPoint;
using qelta::algorithms::OrientedPointStream;
using qelta::algorithms::reconstruction::OctNode;

// Splits random leaves of the whole root cube down to tree depth `maxDepth`, always splitting the
// first `fullDepth` levels, so the tree is adaptive with leaves at many depths.
inline void growRandomTree(OctNode& root, int maxDepth, double splitChance, unsigned seed, int fullDepth = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<OctNode*> stack{&root};
    while (!stack.empty()) {
        OctNode* n = stack.back();
        stack.pop_back();
        if (n->depth() >= maxDepth)
            continue;
        if (n->depth() < fullDepth || u(rng) < splitChance) {
            n->initChildren();
            for (int c = 0; c < 8; ++c)
                stack.push_back(n->children + c);
        }
    }
}

// Every node of the tree by (depth, x, y, z).
using NodeMap = std::map<std::tuple<int, int, int, int>, OctNode*>;
inline NodeMap mapTree(OctNode& root)
{
    NodeMap m;
    for (OctNode* n = &root; n; n = qelta::algorithms::reconstruction::octNodeNextNode(&root, n))
        m[{n->depth(), n->offset(0), n->offset(1), n->offset(2)}] = n;
    return m;
}

inline OctNode* find(const NodeMap& m, int d, int x, int y, int z)
{
    auto it = m.find({d, x, y, z});
    return it == m.end() ? nullptr : it->second;
}

// A stream over samples held in memory.
class VectorStream : public OrientedPointStream<float> {
public:
    std::vector<OrientedPoint<float>> samples;
    void reset() override { cursor = 0; }
    bool nextPoint(OrientedPoint<float>& p) override
    {
        if (cursor >= samples.size())
            return false;
        p = samples[cursor++];
        return true;
    }
    void add(double x, double y, double z, double nx, double ny, double nz)
    {
        samples.push_back({{float(x), float(y), float(z)}, {float(nx), float(ny), float(nz)}});
    }

private:
    std::size_t cursor = 0;
};

// n samples spread evenly (Fibonacci spiral) over a sphere, with outward unit normals.
inline void addSphere(VectorStream& s, int n, double radius, double cx, double cy, double cz)
{
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1 - (i + 0.5) * 2.0 / n;
        const double r = std::sqrt(1 - z * z);
        const double phi = golden * i;
        const double x = r * std::cos(phi), y = r * std::sin(phi);
        s.add(cx + radius * x, cy + radius * y, cz + radius * z, x, y, z);
    }
}

} // namespace reconstructiontest
