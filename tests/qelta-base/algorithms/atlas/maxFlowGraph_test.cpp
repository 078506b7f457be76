#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "algorithms/atlas/maxFlowGraph.h"

namespace {

using Charting::CMaxFlowGraph;

struct Arc {
    int from, to;
    float capacity, reverse;
};

struct Problem {
    std::vector<float> source, sink;
    std::vector<Arc> arcs;
};

// Capacity of the cut that puts the nodes of `sourceSide` (a bit mask) with the source.
double cutValue(const Problem& p, unsigned sourceSide)
{
    double cut = 0;
    const int n = int(p.source.size());
    for (int i = 0; i < n; ++i)
        cut += (sourceSide >> i & 1) ? p.sink[i] : p.source[i];
    for (const Arc& a : p.arcs) {
        const bool from = sourceSide >> a.from & 1, to = sourceSide >> a.to & 1;
        if (from && !to)
            cut += a.capacity;
        if (to && !from)
            cut += a.reverse;
    }
    return cut;
}

void build(CMaxFlowGraph& graph, const Problem& p)
{
    graph.Clear();
    ASSERT_TRUE(graph.Reset(int(p.source.size()), 0, 6));
    for (std::size_t i = 0; i < p.source.size(); ++i)
        ASSERT_EQ(graph.AddNode(), int(i));
    for (const Arc& a : p.arcs)
        ASSERT_EQ(graph.AddEdge(a.from, a.to, a.capacity, a.reverse), S_OK);
    for (std::size_t i = 0; i < p.source.size(); ++i)
        graph.SetTerminalWeights(int(i), p.source[i], p.sink[i]);
}

// A random graph of n nodes: a third of them unattached, some tied to a terminal as the
// optimiser ties its fixed faces; capacities in halves and quarters, so sums stay exact.
Problem randomProblem(std::mt19937& rng, int n)
{
    std::uniform_int_distribution<int> small(0, 9);
    Problem p;
    for (int i = 0; i < n; ++i) {
        const int kind = small(rng) % 6;
        p.source.push_back(kind == 0 ? FLT_MAX : kind < 3 ? float(small(rng)) : 0.0f);
        p.sink.push_back(kind == 1 ? FLT_MAX : kind < 3 ? float(small(rng)) : 0.0f);
        if (p.source.back() == FLT_MAX)
            p.sink.back() = 0;
        if (p.sink.back() == FLT_MAX)
            p.source.back() = 0;
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (small(rng) < 4)
                p.arcs.push_back({i, j, small(rng) * 0.5f, small(rng) * 0.25f});
    return p;
}

// Random graphs of up to 9 nodes: the flow equals the brute-force minimum cut, and the source
// side the graph reports is a cut of that value. One graph object serves every problem.
TEST(CMaxFlowGraph, FlowEqualsTheBruteForceMinimumCut)
{
    std::mt19937 rng(11);
    CMaxFlowGraph graph;
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 2 + trial % 8;
        const Problem p = randomProblem(rng, n);
        build(graph, p);
        float flow = -1;
        ASSERT_EQ(graph.ComputeMaxFlow(flow), S_OK);

        double best = INFINITY;
        for (unsigned s = 0; s < (1u << n); ++s)
            best = std::min(best, cutValue(p, s));
        unsigned reported = 0;
        for (int i = 0; i < n; ++i)
            reported |= unsigned(graph.IsSourceSide(i)) << i;
        if (best >= FLT_MAX / 2) {
            EXPECT_GE(flow, FLT_MAX / 2) << trial;
            continue;
        }
        EXPECT_NEAR(flow, best, 1e-4 * (1 + best)) << trial;
        EXPECT_NEAR(cutValue(p, reported), best, 1e-4 * (1 + best)) << trial;
    }
}

// The boundary cuts hand a pair's flow to its next cut: a finished flow given to a fresh graph of
// the same arcs (each arc's flow and each node's residual terminal capacity) finds no path left
// and the same source side. The flow read back must be the one the search ended with.
TEST(CMaxFlowGraph, AFinishedFlowHandedOnFindsNothingMore)
{
    std::mt19937 rng(23);
    CMaxFlowGraph first, second;
    int flowing = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const Problem p = randomProblem(rng, 3 + trial % 7);
        build(first, p);
        float flow = -1;
        ASSERT_EQ(first.ComputeMaxFlow(flow), S_OK);
        build(second, p);
        float throughTerminals = 0; // what SetTerminalWeights counts, in its order
        for (std::size_t i = 0; i < p.source.size(); ++i)
            throughTerminals += std::min(p.source[i], p.sink[i]);
        if (flow > throughTerminals)
            ++flowing;
        for (std::size_t a = 0; a < p.arcs.size(); ++a)
            second.SetFlow(int(2 * a), first.Flow(int(2 * a)));
        for (std::size_t i = 0; i < p.source.size(); ++i)
            second.SetResidualTerminal(int(i), first.ResidualTerminal(int(i)));
        float resumed = -1;
        ASSERT_EQ(second.ComputeMaxFlow(resumed), S_OK);
        EXPECT_EQ(resumed, throughTerminals) << trial;
        for (std::size_t i = 0; i < p.source.size(); ++i)
            EXPECT_EQ(second.IsSourceSide(int(i)), first.IsSourceSide(int(i))) << trial << " node " << i;
    }
    EXPECT_GT(flowing, 50); // most graphs carry flow through their arcs
}

TEST(CMaxFlowGraph, TerminalWeights)
{
    CMaxFlowGraph graph;
    // No terminal capacity anywhere: no flow, everything on the sink side.
    build(graph, Problem{{0, 0, 0}, {0, 0, 0}, {{0, 1, 1, 1}, {1, 2, 1, 1}}});
    float flow = -1;
    graph.ComputeMaxFlow(flow);
    EXPECT_EQ(flow, 0.0f);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(graph.IsSourceSide(i));

    // Setting twice keeps the second difference; both minima count as flow.
    graph.Clear();
    ASSERT_TRUE(graph.Reset(1, 0, 6));
    graph.AddNode();
    graph.SetTerminalWeights(0, 5, 2);
    graph.SetTerminalWeights(0, 1, 4);
    graph.ComputeMaxFlow(flow);
    EXPECT_EQ(flow, 3.0f);
    EXPECT_FALSE(graph.IsSourceSide(0));

    // A node tied to the source by the largest float starts, and stays, in the source tree;
    // its free neighbour behind a zero arc is left free and counted with the sink.
    build(graph, Problem{{FLT_MAX, 0}, {0, 0}, {{0, 1, 0, 0}}});
    graph.ComputeMaxFlow(flow);
    EXPECT_TRUE(graph.IsSourceSide(0));
    EXPECT_FALSE(graph.IsSourceSide(1));
    EXPECT_TRUE(graph.HasTerminalOrigin(0));
    EXPECT_FALSE(graph.HasTerminalOrigin(1));
}

} // namespace
