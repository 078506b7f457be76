#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "algorithms/reconstruction/octreeConstruction.h"

using namespace qelta::algorithms::reconstruction;
using namespace qelta::algorithms::reconstruction::construction;

namespace {

int phaseOf(int cell, int side)
{
    return (cell % side & 1) | (cell / side % side & 1) << 1 | (cell / (side * side) & 1) << 2;
}

bool neighbours(int a, int b, int side)
{
    auto near = [](int u, int v) { return u - v <= 1 && v - u <= 1; };
    return near(a % side, b % side) && near(a / side % side, b / side % side) &&
           near(a / (side * side), b / (side * side));
}

// The cells of a side^3 grid that `keep` takes, in phase order.
template <class Keep>
std::vector<int> cellsInPhaseOrder(int side, Keep keep)
{
    std::vector<int> cells;
    for (int phase = 0; phase < 8; ++phase)
        for (int c = 0; c < side * side * side; ++c)
            if (phaseOf(c, side) == phase && keep(c))
                cells.push_back(c);
    return cells;
}

TEST(BlockGraph, EveryBlockRunsOnceAfterItsEarlierPhaseNeighbours)
{
    // A full grid and one with holes (a block whose earlier neighbours are missing starts early);
    // the graph runs twice, as the tree's finalising does once per depth.
    const int side = 6;
    for (const bool holes : {false, true}) {
        SCOPED_TRACE(holes);
        const std::vector<int> cells = cellsInPhaseOrder(side, [&](int c) { return !holes || c % 5 != 2; });
        BlockGraph graph(side, cells);
        std::vector<AllocatorLane> lanes(4);
        for (int round = 0; round < 2; ++round) {
            std::atomic<int> clock{0};
            std::vector<int> started(cells.size(), -1), ended(cells.size(), -1), runs(cells.size(), 0);
            graph.run(4, lanes, [&](int slot, int b) {
                ASSERT_GE(slot, 0);
                ASSERT_LT(slot, 4);
                started[std::size_t(b)] = clock++;
                volatile double sink = 0;
                for (int i = 0; i < 2000 * (b % 7); ++i)
                    sink = sink + i;
                ++runs[std::size_t(b)];
                ended[std::size_t(b)] = clock++;
            });
            for (std::size_t b = 0; b < cells.size(); ++b) {
                ASSERT_EQ(runs[b], 1) << b;
                for (std::size_t n = 0; n < cells.size(); ++n)
                    if (neighbours(cells[b], cells[n], side) &&
                        phaseOf(cells[n], side) < phaseOf(cells[b], side))
                        ASSERT_LT(ended[n], started[b]) << "block " << b << " before neighbour " << n;
            }
        }
    }
}

TEST(BlockGraph, OneThreadKeepsTheOrderAndAThrowingBlockStopsItsSuccessors)
{
    const int side = 4;
    const std::vector<int> cells = cellsInPhaseOrder(side, [](int) { return true; });
    BlockGraph graph(side, cells);
    std::vector<AllocatorLane> lanes(4);
    std::vector<int> order;
    graph.run(1, lanes, [&](int, int b) { order.push_back(b); });
    ASSERT_EQ(order.size(), cells.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], int(i));

    // Block 0 (phase 0, cell 0) throws: its later neighbours never start, the error reaches the
    // caller.
    for (const int threads : {1, 4}) {
        std::vector<std::atomic<int>> ran(cells.size());
        EXPECT_THROW(graph.run(threads, lanes,
                               [&](int, int b) {
                                   if (b == 0)
                                       throw std::runtime_error("block failed");
                                   ran[std::size_t(b)] = 1;
                               }),
                     std::runtime_error);
        for (std::size_t n = 1; n < cells.size(); ++n)
            if (neighbours(cells[0], cells[n], side))
                EXPECT_EQ(ran[n].load(), 0) << n;
    }
}

} // namespace
