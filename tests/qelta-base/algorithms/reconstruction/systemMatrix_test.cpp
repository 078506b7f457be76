/*
 * Checks the linear system assembled for one tree depth against sums over pairs of nodes, and the
 * slice-wise assembly against the whole depth. A FemTree is built, finalized and, in most cases,
 * given samples; Inputs then prepares the integrals and splines for one depth, and SetDepthMatrix
 * fills the rows and corrects the constraint array in place. In the brute-force check
 * SetCoarserSampleValues has to run first, because the correction subtracts the values it leaves
 * in the samples. Rows and columns count from the first node of the depth or slice, while
 * constraints and coefficients are indexed by the tree-wide nodeIndex.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

#include "algorithms/reconstruction/systemMatrix.h"
#include "femFixtures.h"

using namespace femtest;

namespace {

template <int D>
struct Inputs {
    Integrator<D> integrator;
    ChildIntegrator<D> child;
    BSplineData<D> splines;
    // The integrators follow the depth being assembled, the splines the deepest depth of the tree.
    // With depths 0 to 4, levels() is 5 and the splines get 3 whatever the depth; depth 4 gives
    // the integrator 3 and the child integrator 2. At depth 1 the child integrator stays unset, as
    // its argument would be -1.
    Inputs(const Octree<double>& tree, int depth)
    {
        integrator.set(depth - 1, tree.dirichlet, tree.dirichlet);
        if (depth >= 2)
            child.set(depth - 2, tree.dirichlet, tree.dirichlet);
        splines.set(tree.sNodes.levels() - 2, tree.dirichlet);
    }
    template <class Samples>
    SystemInputs<D, double> get(const Samples& s) const
    {
        return {s, integrator, child, splines};
    }
};

using Offsets = std::tuple<int, int, int>;
// Offsets identify a node only within one depth, so the list must not mix depths: a later node
// with the same offsets would replace the earlier one.
std::map<Offsets, OctNode*> byOffsets(const std::vector<OctNode*>& nodes)
{
    std::map<Offsets, OctNode*> m;
    for (OctNode* n : nodes)
        m[{n->offset(0), n->offset(1), n->offset(2)}] = n;
    return m;
}

// The nodes of `m` whose offsets lie in [o + lo, o + hi] on every axis.
std::vector<OctNode*> around(const std::map<Offsets, OctNode*>& m, const int o[3], int lo, int hi)
{
    std::vector<OctNode*> r;
    for (int x = lo; x <= hi; ++x)
        for (int y = lo; y <= hi; ++y)
            for (int z = lo; z <= hi; ++z) {
                // Offsets beyond the border, or where an adaptive tree has no node, are not found
                // and are left out, so callers need no bounds checks.
                const auto it = m.find({o[0] + x, o[1] + y, o[2] + z});
                if (it != m.end())
                    r.push_back(it->second);
            }
    return r;
}

// Rows, sample values and corrected constraints of every depth of the tree against the same
// quantities summed pair by pair from the one-dimensional integrals and point values.
template <int D>
void checkAgainstBruteForce(FemTree<double>& f, unsigned seed)
{
    Octree<double>& tree = f.tree;
    const bool dir = tree.dirichlet;
    Integrals<D, D> I(dir);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int d = tree.minDepth; d < tree.sNodes.levels(); ++d) {
        Inputs<D> in(tree, d);
        // Both arrays get random values, so a missing correction or one that overwrites the old
        // constraint cannot pass by chance, as it might with zeros.
        NodeArray<double> coarser(std::size_t(tree.sNodes.size()), 0.0), constraints(coarser.size());
        for (double& v : coarser)
            v = u(rng);
        for (double& v : constraints)
            v = u(rng);
        // SetDepthMatrix changes the constraints in place; the copy gives the starting value for
        // each expected sum and shows that rows without a function are untouched.
        const NodeArray<double> before = constraints;
        if (tree.constrainValues)
            SetCoarserSampleValues<D>(tree, f.samples, d, in.splines, coarser);
        SparseMatrix<double> m;
        SetDepthMatrix<D>(tree, in.get(f.samples), m, constraints, d, coarser, true);

        const std::vector<OctNode*> nodes = f.nodes(d);
        const auto level = byOffsets(nodes);
        // Depth 1 gets an empty parent map, so the sums over parents below add nothing there.
        const auto parents = byOffsets(d > 1 ? f.nodes(d - 1) : std::vector<OctNode*>());
        const int first = tree.sNodes.begin(d);
        ASSERT_EQ(m.rowCount, int(nodes.size()));
        auto sampleOf = [&](const OctNode* n) {
            return (n->flags & OctNode::InCubeFlag) ? f.samples.find(n) : nullptr;
        };
        if (tree.constrainValues && d > tree.minDepth)
            for (OctNode* n : nodes) {
                const ScreeningPoint<double>* sp = sampleOf(n);
                if (!sp)
                    continue;
                // Integer halving gives the parent's offset: a node at 5 has its parent at 2.
                const int po[3] = {n->offset(0) / 2, n->offset(1) / 2, n->offset(2) / 2};
                double v = 0;
                for (OctNode* q : around(parents, po, -D, D))
                    if (hasFunction(D, q))
                        v += coarser[std::size_t(q->nodeIndex)] * functionAt<D>(q, sp->position, dir);
                // The stored value is the coarser solution at the sample minus 0.5, times the
                // weight: with v = 0.7 and weight 2 it is 0.4.
                ASSERT_NEAR(sp->coarserValue, (v - 0.5) * sp->weight, 1e-12) << "depth " << d;
            }
        // Sample couplings of every pair of functions, and every function's coupling with the
        // coarser values, summed sample by sample over the functions that do not vanish there.
        std::map<std::pair<int, int>, double> screen;
        std::map<int, double> coarserSamples;
        for (OctNode* n : nodes) {
            const ScreeningPoint<double>* sp = sampleOf(n);
            if (!sp)
                continue;
            const int no[3] = {n->offset(0), n->offset(1), n->offset(2)};
            std::vector<std::pair<int, double>> values;
            // Only functions up to D nodes away are tried at the sample, and those that are
            // exactly 0 there are dropped, so the pair loop below stays short.
            for (OctNode* g : around(level, no, -D, D))
                if (hasFunction(D, g))
                    if (const double v = functionAt<D>(g, sp->position, dir))
                        values.push_back({g->nodeIndex, v});
            for (const auto& [ga, va] : values) {
                // coarserValue already contains the sample's weight, so it is not multiplied in
                // again here, unlike in the pair products below.
                coarserSamples[ga] += va * sp->coarserValue;
                for (const auto& [gb, vb] : values)
                    screen[{ga, gb}] += sp->weight * va * vb;
            }
        }
        for (int i = 0; i < m.rowCount; ++i) {
            const OctNode* a = nodes[std::size_t(i)];
            // A node without a function still has a row, which keeps row numbers equal to node
            // positions, but the row is empty and its constraint must not change.
            if (!hasFunction(D, a)) {
                ASSERT_EQ(m.rowSizes[i], 0);
                ASSERT_EQ(constraints[std::size_t(a->nodeIndex)], before[std::size_t(a->nodeIndex)]);
                continue;
            }
            std::map<int, double> row;
            ASSERT_EQ(m.rowEntries[i][0].N, i) << "the diagonal comes first";
            for (int k = 0; k < m.rowSizes[i]; ++k)
                row[m.rowEntries[i][k].N] = m.rowEntries[i][k].Value;
            // The map merges equal columns, so a column stored twice would make it smaller than
            // the row.
            ASSERT_EQ(int(row.size()), m.rowSizes[i]) << "no column twice";
            const int ao[3] = {a->offset(0), a->offset(1), a->offset(2)};
            int expectedCount = 0;
            for (const OctNode* b : around(level, ao, -D, D)) {
                if (!hasFunction(D, b))
                    continue;
                // Each function-carrying neighbour needs an entry, even where the coupling happens
                // to be 0. Together with the count check after the loop this fixes the exact set
                // of columns, with none missing and none extra.
                ++expectedCount;
                double value = stiffness(I, b, a);
                const auto coupling = screen.find({a->nodeIndex, b->nodeIndex});
                if (coupling != screen.end())
                    value += coupling->second;
                // nodeIndex counts over the whole tree and columns only over this depth: with
                // first = 9, node 12 is column 3.
                const auto it = row.find(b->nodeIndex - first);
                ASSERT_NE(it, row.end()) << "depth " << d << " row " << i;
                ASSERT_NEAR(it->second, value, 1e-11 * (1 << d)) << "depth " << d << " row " << i;
            }
            ASSERT_EQ(m.rowSizes[i], expectedCount);
            double expected = before[std::size_t(a->nodeIndex)];
            // The coarsest solved depth has nothing below it to correct for, so its constraints
            // are expected to come out unchanged.
            if (d > tree.minDepth) {
                const int po[3] = {ao[0] / 2, ao[1] / 2, ao[2] / 2};
                // The search reaches D + 1 nodes around the parent, one further than for a point
                // value, since here two functions with an extent of their own are paired.
                for (const OctNode* q : around(parents, po, -D - 1, D + 1))
                    if (hasFunction(D, q))
                        expected -= coarser[std::size_t(q->nodeIndex)] * stiffness(I, q, a);
                // A function that no sample touches has no entry yet; the lookup then creates one
                // with the value 0.
                expected -= coarserSamples[a->nodeIndex];
            }
            ASSERT_NEAR(constraints[std::size_t(a->nodeIndex)], expected, 1e-11 * (1 << d)) << "depth " << d;
        }
    }
}

struct TreeCase {
    int degree;
    bool adaptive;
    bool dirichlet;
    bool screening;
};

template <int D>
void runCase(const TreeCase& c)
{
    FemTree<double> f;
    if (c.adaptive)
        f.adaptive(5, 0.25, 3, 3);
    else
        f.complete(4);
    f.finalize(D, 3, c.dirichlet);
    if (c.screening)
        f.addSamples(0.6, 5);
    checkAgainstBruteForce<D>(f, 9);
}

TEST(SystemMatrix, RowsAndCorrectionsEqualABruteForceAssembly)
{
    // Complete trees run with each degree; Dirichlet borders are tried only on adaptive ones. The
    // two cases without screening leave the stiffness alone to be compared.
    const TreeCase cases[] = {
        {1, false, false, true}, {2, false, false, true}, {3, false, false, true}, {2, false, false, false},
        {1, true, true, true},   {2, true, false, true},  {3, true, false, true},  {3, true, true, false},
    };
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "degree " << c.degree << (c.adaptive ? " adaptive" : " complete")
                                        << (c.dirichlet ? " dirichlet" : "") << (c.screening ? " screening" : ""));
        // The degree is a template argument, so the run-time value has to be mapped by hand;
        // whatever is not 1 or 2 runs as degree 3, and a new degree needs its own branch.
        if (c.degree == 1)
            runCase<1>(c);
        else if (c.degree == 2)
            runCase<2>(c);
        else
            runCase<3>(c);
    }
}

// A slice matrix holds the rows of its slice of the depth matrix, its columns taken from the
// slice's first node; the colour lists split the slice into rows that never couple.
template <int D>
void checkSlices(int threads)
{
    FemTree<double> f;
    f.adaptive(5, 0.3, 8, 3);
    f.finalize(D, threads);
    f.addSamples(0.5, 2);
    const Octree<double>& tree = f.tree;
    const int d = tree.sNodes.levels() - 1;
    Inputs<D> in(tree, d);
    // Both constraint arrays start at 1. The slices share bSlices, so after the loop it must equal
    // b, which holds only if each row is corrected exactly once over all slices.
    NodeArray<double> coarser(std::size_t(tree.sNodes.size()), 0.5), b(coarser.size(), 1.0), bSlices = b;
    SparseMatrix<double> whole;
    SetDepthMatrix<D>(tree, in.get(f.samples), whole, b, d, coarser, true);
    const int first = tree.sNodes.begin(d);
    std::vector<std::vector<int>> lists;
    for (int s = 0; s < (1 << d); ++s) {
        SparseMatrix<double> slice;
        SetSliceMatrix<D>(tree, in.get(f.samples), slice, bSlices, d, s, coarser, true);
        const int sliceFirst = tree.sNodes.begin(d, s);
        ASSERT_EQ(slice.rowCount, tree.sNodes.end(d, s) - sliceFirst);
        for (int k = 0; k < slice.rowCount; ++k) {
            // With first = 9 and sliceFirst = 25, row 2 of the slice is row 18 of the depth.
            // Columns shift by the same 16, so a neighbour stored before the slice's first node
            // has a negative column.
            const int row = sliceFirst - first + k;
            ASSERT_EQ(slice.rowSizes[k], whole.rowSizes[row]);
            for (int e = 0; e < slice.rowSizes[k]; ++e) {
                EXPECT_EQ(slice.rowEntries[k][e].N + sliceFirst - first, whole.rowEntries[row][e].N);
                EXPECT_EQ(slice.rowEntries[k][e].Value, whole.rowEntries[row][e].Value);
            }
        }
        ColourSliceNodes<D>(tree, sliceFirst, tree.sNodes.end(d, s), lists);
        // Offsets modulo D + 1 on three axes would give this many colours: 8, 27 or 64 for degrees
        // 1, 2 and 3. The lists are reused from slice to slice, so leftovers of an earlier slice
        // would fail the checks below.
        ASSERT_EQ(int(lists.size()), (D + 1) * (D + 1) * (D + 1));
        std::set<int> seen;
        for (const auto& list : lists) {
            EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
            const std::set<int> members(list.begin(), list.end());
            for (int k : list) {
                EXPECT_TRUE(seen.insert(k).second);
                // Entry 0 is the diagonal, the row itself, which is naturally in its own list; the
                // check starts after it.
                for (int e = 1; e < slice.rowSizes[k]; ++e)
                    EXPECT_EQ(members.count(slice.rowEntries[k][e].N), 0u) << "two rows of one colour couple";
            }
        }
        int carrying = 0;
        for (int k = 0; k < slice.rowCount; ++k)
            carrying += slice.rowSizes[k] > 0;
        // No row appears twice, so equal counts mean that as many rows are coloured as have
        // entries.
        EXPECT_EQ(int(seen.size()), carrying);
    }
    // The comparison is exact, without a tolerance: slices must give the same bits as the whole
    // depth.
    EXPECT_EQ(b, bSlices);
}

TEST(SystemMatrix, SliceMatricesAndColoursMatchTheDepth)
{
    checkSlices<1>(1);
    checkSlices<2>(4);
    checkSlices<3>(2);
}

// Of the eight nodes of depth 1 only the one at offset (0, 0, 0) carries a function for degree 2,
// so its row holds just the diagonal and the other seven are empty.
TEST(SystemMatrix, TheCoarsestDepthOfDegreeTwoHasOneFunction)
{
    FemTree<double> f;
    f.complete(2);
    f.finalize(2, 2);
    Inputs<2> in(f.tree, 1);
    NodeArray<double> coarser(std::size_t(f.tree.sNodes.size())), b(coarser.size(), 1.0);
    SparseMatrix<double> m;
    SetDepthMatrix<2>(f.tree, in.get(f.samples), m, b, 1, coarser, true);
    ASSERT_EQ(m.rowCount, 8);
    for (int i = 0; i < 8; ++i) {
        const OctNode* n = f.tree.sNodes[f.tree.sNodes.begin(1) + i];
        const bool domain = n->offset(0) == 0 && n->offset(1) == 0 && n->offset(2) == 0;
        EXPECT_EQ(m.rowSizes[i], domain ? 1 : 0);
        // the domain's function is the constant 1: its gradient and so its stiffness vanish
        if (domain) {
            EXPECT_NEAR(m.rowEntries[i][0].Value, 0, 1e-15);
        }
    }
}

} // namespace
