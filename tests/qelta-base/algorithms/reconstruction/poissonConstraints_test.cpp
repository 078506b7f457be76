#include <gtest/gtest.h>

#include <cmath>

#include "algorithms/reconstruction/poissonConstraints.h"
#include "femFixtures.h"

using namespace femtest;

namespace {

// One-dimensional integrals of a degree-2 normal function (depth dn, offset n) against a degree-D
// FEM function (depth dc, offset c) or its derivative, for depths up to 6.
template <int D>
class NormalIntegrals {
public:
    explicit NormalIntegrals(bool dirichlet) : dirichlet_(dirichlet), cache_(std::size_t(7 * 7 * 66 * 66 * 2), NAN) {}
    double operator()(int dn, int n, int dc, int c, bool derivative)
    {
        double& v = cache_[std::size_t((((dn * 7 + dc) * 66 + n) * 66 + c) * 2 + derivative)];
        if (std::isnan(v))
            v = integrateProduct<2, D>(dn, n, dirichlet_, false, dc, c, dirichlet_, derivative);
        return v;
    }

private:
    bool dirichlet_;
    std::vector<double> cache_;
};

// Open supports of the two functions (before folding, which keeps them inside) overlap.
bool overlap(int dn, int n, int dc, int c, int degree)
{
    const int s = degree == 3 ? 2 : 1;
    const int d = std::max(dn, dc);
    // scaled by multiplying: the lower ends are negative at the border, and shifting a negative
    // number left is undefined
    const long nScale = 1L << (d - dn), cScale = 1L << (d - dc);
    const long nLo = long(n - 1) * nScale, nHi = long(n + 2) * nScale;
    const long cLo = long(c - s) * cScale, cHi = long(c - s + degree + 1) * cScale;
    return nLo < cHi && cLo < nHi;
}

// b_c = sum over every node n with a normal of N_n . integral of G_n grad F_c, pair by pair.
template <int D, class Real>
void checkAgainstDirectSum(int minDepth, bool dirichlet, unsigned seed, int depth = 5, double chance = 0.3)
{
    FemTree<Real> f;
    f.adaptive(depth, chance, seed, 2);
    f.refineAt(0.45, 0.55, 0.5, depth);
    f.finalize(D, 3, dirichlet, minDepth);
    f.addNormals(0.6, seed + 1);
    const NodeArray<Real> b = SetConstraints<D>(f.tree, f.normals);
    ASSERT_EQ(int(b.size()), f.tree.sNodes.size());
    NormalIntegrals<D> I(dirichlet);
    std::vector<const OctNode*> normalNodes;
    for (const OctNode* n : f.tree.sNodes.treeNodes)
        if ((n->flags & OctNode::InCubeFlag) && n->depth() >= minDepth && f.normals.find(n))
            normalNodes.push_back(n);
    double largest = 0;
    for (Real v : b)
        largest = std::max(largest, std::fabs(double(v)));
    ASSERT_GT(largest, 0);
    int checked = 0;
    for (const OctNode* c : f.tree.sNodes.treeNodes) {
        const double got = double(b[std::size_t(c->nodeIndex)]);
        if (!hasFunction(D, c) || c->depth() < minDepth) {
            ASSERT_EQ(got, 0) << "a node without a function of a solved depth has no constraint";
            continue;
        }
        double expected = 0;
        const int dc = c->depth() - 1;
        for (const OctNode* n : normalNodes) {
            const int dn = n->depth() - 1;
            bool meets = true;
            for (int k = 0; k < 3 && meets; ++k)
                meets = overlap(dn, n->offset(k), dc, c->offset(k), D);
            if (!meets)
                continue;
            const Point3D<Real>& N = *f.normals.find(n);
            double v[3], g[3];
            for (int k = 0; k < 3; ++k) {
                v[k] = I(dn, n->offset(k), dc, c->offset(k), false);
                g[k] = I(dn, n->offset(k), dc, c->offset(k), true);
            }
            expected += double(N[0]) * g[0] * v[1] * v[2] + double(N[1]) * v[0] * g[1] * v[2] +
                        double(N[2]) * v[0] * v[1] * g[2];
        }
        const double tolerance = std::is_same<Real, double>::value ? 1e-9 : 1e-4;
        ASSERT_NEAR(got, expected, tolerance * largest)
            << "node depth " << c->depth() << " offsets " << c->offset(0) << "," << c->offset(1) << ","
            << c->offset(2);
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST(PoissonConstraints, EqualTheDirectSumOverAllNodePairs)
{
    checkAgainstDirectSum<2, double>(1, false, 1, 6, 0.1);
    checkAgainstDirectSum<2, double>(2, true, 2);
    checkAgainstDirectSum<1, double>(1, false, 3);
    checkAgainstDirectSum<1, double>(1, true, 4);
    checkAgainstDirectSum<3, double>(1, false, 5, 6, 0.12);
    checkAgainstDirectSum<3, double>(2, true, 6);
    checkAgainstDirectSum<2, float>(1, false, 7);
}

// The constraints do not depend on how the nodes are split among threads, not even in the last
// bit: every entry adds its terms in one order.
template <int D>
void checkThreadCountInvariance()
{
    NodeArray<double> results[2];
    for (int run = 0; run < 2; ++run) {
        FemTree<double> f;
        f.adaptive(5, 0.3, 11, 2);
        f.finalize(D, run == 0 ? 1 : 4);
        f.addNormals(0.6, 12);
        results[run] = SetConstraints<D>(f.tree, f.normals);
    }
    SCOPED_TRACE(testing::Message() << "degree " << D);
    EXPECT_EQ(results[0], results[1]);
}

TEST(PoissonConstraints, ThreadCountChangesNothing)
{
    checkThreadCountInvariance<1>();
    checkThreadCountInvariance<2>();
    checkThreadCountInvariance<3>();
}

// A cancel request is seen between the passes of the step, not only before it.
TEST(PoissonConstraints, ACancelRequestStopsTheStep)
{
    struct LateCancel : qelta::types::iCancel {
        int calls = 0;
        bool isCancelled() override { return ++calls > 3; }
    } cancel;
    FemTree<double> f;
    f.adaptive(5, 0.3, 13, 2);
    f.finalize(2, 2);
    f.addNormals(0.6, 14);
    f.tree.cancel = &cancel;
    EXPECT_THROW(SetConstraints<2>(f.tree, f.normals), ReconstructionCancelled);
    EXPECT_EQ(cancel.calls, 4);
}

} // namespace
