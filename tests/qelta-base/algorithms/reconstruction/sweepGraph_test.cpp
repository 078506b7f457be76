#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "algorithms/reconstruction/sweepGraph.h"

using qelta::algorithms::reconstruction::SweepGraph;

namespace {

struct Shape {
    int slices, sweeps, reach, steps, bands, slotCount;
};

// Every task of the graph with the set of tasks that must have run before it.
struct Closure {
    std::vector<int> order;                       // an order the graph allows
    std::vector<std::vector<std::uint64_t>> before; // bit u of before[t]: u always runs before t
    bool has(int t, int u) const { return (before[std::size_t(t)][std::size_t(u) / 64] >> (u % 64)) & 1; }
};

Closure closure(const SweepGraph& g)
{
    const int count = g.count();
    Closure c;
    c.before.assign(std::size_t(count), std::vector<std::uint64_t>(std::size_t(count + 63) / 64, 0));
    std::vector<int> pending(static_cast<std::size_t>(count)), released(static_cast<std::size_t>(count), 0);
    for (int t = 0; t < count; ++t) {
        pending[std::size_t(t)] = g.waits(t);
        if (pending[std::size_t(t)] == 0)
            c.order.push_back(t);
    }
    for (std::size_t h = 0; h < c.order.size(); ++h) {
        const int t = c.order[h];
        g.successors(t, [&](int u) {
            ++released[std::size_t(u)];
            auto& into = c.before[std::size_t(u)];
            const auto& from = c.before[std::size_t(t)];
            for (std::size_t w = 0; w < into.size(); ++w)
                into[w] |= from[w];
            into[std::size_t(t) / 64] |= std::uint64_t(1) << (t % 64);
            if (--pending[std::size_t(u)] == 0)
                c.order.push_back(u);
        });
    }
    for (int t = 0; t < count; ++t)
        EXPECT_EQ(released[std::size_t(t)], g.waits(t)) << "task " << t;
    return c;
}

} // namespace

// For every shape: the graph runs to the end (no cycle, the waits match the releases); every two
// pieces whose rows couple (slices within the reach, bands next to each other) or that write the
// same rows run in the order of plain passes from the last slice to the first, step by step; a
// slice's set-up runs before its pieces and after every piece of the slice that held its slot.
TEST(SweepGraph, OrdersEveryCouplingPairAsPlainPassesAndRecyclesSlotsSafely)
{
    const Shape shapes[] = {
        {6, 3, 1, 2, 3, 3},  // fewest slots that can work: W = D (n - 1) + 1
        {8, 3, 2, 3, 4, 5},
        {9, 2, 3, 2, 2, 9},  // a slot per slice: no set-up waits
        {5, 1, 2, 3, 1, 3},  // one sweep, one band
        {1, 3, 2, 2, 3, 1},  // a single slice
        {7, 4, 2, 2, 3, 7},
    };
    for (const Shape& sh : shapes) {
        SCOPED_TRACE(testing::Message() << "S " << sh.slices << " n " << sh.sweeps << " D " << sh.reach << " C "
                                        << sh.steps << " B " << sh.bands << " W " << sh.slotCount);
        const SweepGraph g(sh.slices, sh.sweeps, sh.reach, sh.steps, sh.bands, sh.slotCount);
        ASSERT_EQ(g.count(), sh.slices * (1 + sh.sweeps * sh.steps * sh.bands));
        const Closure c = closure(g);
        ASSERT_EQ(int(c.order.size()), g.count());

        std::vector<int> pieces, setUp(std::size_t(sh.slices), -1);
        for (int t = 0; t < g.count(); ++t) {
            if (g.isSetUp(t))
                setUp[std::size_t(g.setUpSlice(t))] = t;
            else
                pieces.push_back(t);
        }
        for (int j = 0; j < sh.slices; ++j)
            ASSERT_GE(setUp[std::size_t(j)], 0);
        // Position in plain passes: sweep, then slices from the last, then steps.
        auto serial = [&](const SweepGraph::Piece& p) { return std::make_tuple(p.m, sh.slices - 1 - p.s, p.q); };
        int unordered = 0;
        for (int x : pieces) {
            const SweepGraph::Piece p = g.piece(x);
            EXPECT_TRUE(c.has(x, setUp[std::size_t(p.s)]));
            if (p.s - sh.slotCount >= 0) {
                EXPECT_TRUE(c.has(setUp[std::size_t(p.s - sh.slotCount)], x));
            }
            for (int y : pieces) {
                const SweepGraph::Piece o = g.piece(y);
                const bool sameRows = o.s == p.s && o.q == p.q && o.b == p.b;
                const bool couple = std::abs(o.s - p.s) <= sh.reach && std::abs(o.b - p.b) <= 1 &&
                                    !(o.s == p.s && o.q == p.q && !sameRows);
                if (!couple || serial(p) >= serial(o))
                    continue;
                if (!c.has(y, x))
                    ++unordered;
            }
        }
        EXPECT_EQ(unordered, 0);
    }
}
