// Finalised trees with random screening samples and normals for the finite-element tests, and
// brute-force references built straight from the one-dimensional integrals and point values.
#pragma once

#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "algorithms/reconstruction/bsplineBasis.h"
#include "algorithms/reconstruction/bsplineIntegrals.h"
#include "algorithms/reconstruction/octree.h"
#include "treeFixtures.h"

namespace femtest {

using namespace qelta::algorithms::reconstruction;

template <class Real>
struct FemTree {
    ReconstructionSession session;
    Octree<Real> tree;
    NodeValueArray<ScreeningPoint<Real>> samples;
    NodeValueArray<Point3D<Real>> normals;

    FemTree() { OctNode::setAllocator(4096); }

    // Every node down to tree depth `depth`.
    void complete(int depth) { tree.root.setFullDepth(depth); }
    // Random leaves down to `depth`, complete down to `full`.
    void adaptive(int depth, double chance, unsigned seed, int full = 2)
    {
        reconstructiontest::growRandomTree(tree.root, depth, chance, seed, full);
    }
    // Splits the nodes containing the point of the unit cube down to tree depth `depth`, so that
    // deep nodes far from the faces (the stencil paths) exist.
    void refineAt(double x, double y, double z, int depth)
    {
        OctNode* n = &tree.root;
        const double p[3] = {x, y, z};
        while (n->depth() < depth) {
            if (!n->children)
                n->initChildren();
            double start[3], width;
            octNodeStartAndWidth(n, start, width);
            int c = 0;
            for (int a = 0; a < 3; ++a)
                if (p[a] >= start[a] + width / 2)
                    c |= 1 << a;
            n = n->children + c;
        }
    }
    // Completes the neighbourhoods for the degree (degree 1 takes the degree-2 width, as the
    // reconstruction driver does) and sets the solver's fields.
    void finalize(int degree, int threads, bool dirichlet = false, int minDepth = 1)
    {
        tree.dirichlet = dirichlet;
        platform::LargeVector<int> map;
        if (degree == 3)
            tree.template FinalizeTree<3>(map);
        else
            tree.template FinalizeTree<2>(map);
        tree.minDepth = minDepth;
        tree.threadCount = threads;
    }
    std::vector<OctNode*> nodes(int depth) const
    {
        std::vector<OctNode*> r;
        for (int i = tree.sNodes.begin(depth); i < tree.sNodes.end(depth); ++i)
            r.push_back(tree.sNodes[i]);
        return r;
    }
    // A sample at a random point of the cell of a `fraction` of the in-cube nodes.
    void addSamples(double fraction, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0, 1);
        tree.constrainValues = true;
        for (OctNode* n : tree.sNodes.treeNodes) {
            if (!(n->flags & OctNode::InCubeFlag) || u(rng) >= fraction)
                continue;
            double start[3], width;
            octNodeStartAndWidth(n, start, width);
            ScreeningPoint<Real>& sp = samples.obtain(n);
            for (int a = 0; a < 3; ++a)
                sp.position[a] = Real(start[a] + width * (0.05 + 0.9 * u(rng)));
            sp.weight = Real(0.5 + 1.5 * u(rng));
        }
    }
    // A random normal on a `fraction` of the in-cube nodes (some of them the zero vector).
    void addNormals(double fraction, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        for (OctNode* n : tree.sNodes.treeNodes) {
            if (!(n->flags & OctNode::InCubeFlag) || u(rng) * 0.5 + 0.5 >= fraction)
                continue;
            const bool zero = u(rng) > 0.9;
            normals.obtain(n) = zero ? Point3D<Real>() : Point3D<Real>(Real(u(rng)), Real(u(rng)), Real(u(rng)));
        }
    }
};

inline bool hasFunction(int degree, const OctNode* n)
{
    return n && (n->flags & (degree == 2 ? OctNode::InCubeFlag : OctNode::FemFlag));
}

// One-dimensional integrals of functions of any two depths, cached.
template <int D1, int D2>
class Integrals {
public:
    explicit Integrals(bool dirichlet) : dirichlet_(dirichlet) {}
    double operator()(int depth1, int o1, bool d1, int depth2, int o2, bool d2)
    {
        const auto key = std::make_tuple(depth1, o1, d1, depth2, o2, d2);
        auto it = cache_.find(key);
        if (it != cache_.end())
            return it->second;
        const double v = integrateProduct<D1, D2>(depth1, o1, dirichlet_, d1, depth2, o2, dirichlet_, d2);
        cache_[key] = v;
        return v;
    }

private:
    bool dirichlet_;
    std::map<std::tuple<int, int, bool, int, int, bool>, double> cache_;
};

// Stiffness integral of the gradients of the functions of two nodes (any depths).
template <int D>
double stiffness(Integrals<D, D>& I, const OctNode* a, const OctNode* b)
{
    double vv[3], dd[3];
    for (int k = 0; k < 3; ++k) {
        vv[k] = I(a->depth() - 1, a->offset(k), false, b->depth() - 1, b->offset(k), false);
        dd[k] = I(a->depth() - 1, a->offset(k), true, b->depth() - 1, b->offset(k), true);
    }
    return dd[0] * vv[1] * vv[2] + vv[0] * dd[1] * vv[2] + vv[0] * vv[1] * dd[2];
}

// Value of a node's function at a point of the unit cube.
template <int D, class Real>
double functionAt(const OctNode* n, const Point3D<Real>& p, bool dirichlet)
{
    double v = 1;
    for (int k = 0; k < 3; ++k)
        v *= functionValue<D>(n->depth() - 1, n->offset(k), double(p[k]), dirichlet, false);
    return v;
}

} // namespace femtest
