/*
 * Checks that BlockGraph runs blocks of a cubic grid on several threads without two neighbouring
 * blocks ever overlapping in time. Cells are sorted into eight phases by the parity of their
 * coordinates, and a block's number is its position in that list, so the tests go back through
 * `cells` to find its place in the grid. Start and end ticks drawn from one atomic counter show
 * the order in which blocks really ran. A second test covers the single-threaded order and a block
 * that throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "algorithms/reconstruction/octreeConstruction.h"

using namespace qelta::algorithms::reconstruction;
using namespace qelta::algorithms::reconstruction::construction;

namespace {

// The parities of x, y and z become bits 0, 1 and 2. With side 4, cell 7 is (3, 1, 0), phase 3.
// Two different cells of one phase are at least two apart on some axis, so they are never
// neighbours and may run together.
int phaseOf(int cell, int side)
{
    return (cell % side & 1) | (cell / side % side & 1) << 1 | (cell / (side * side) & 1) << 2;
}

// Cells touching by face, edge or corner count, and so does a cell with itself.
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
    // Ascending within a phase: for the full grid of side 4 the list starts 0, 2, 8, 10, 32, 34,
    // 40, 42.
    std::vector<int> cells;
    for (int phase = 0; phase < 8; ++phase)
        for (int c = 0; c < side * side * side; ++c)
            if (phaseOf(c, side) == phase && keep(c))
                cells.push_back(c);
    return cells;
}

TEST(BlockGraph, EveryBlockRunsOnceAfterItsEarlierPhaseNeighboursAndTheirEarlierRounds)
{
    // A full grid and one with holes (a block whose earlier neighbours are missing starts early),
    // in one round and in three; the graph runs twice, as it may.
    const int side = 6;
    for (const bool holes : {false, true})
        for (const int rounds : {1, 3}) {
            SCOPED_TRACE(std::to_string(holes) + " " + std::to_string(rounds));
            const std::vector<int> cells = cellsInPhaseOrder(side, [&](int c) { return !holes || c % 5 != 2; });
            const std::size_t count = cells.size();
            BlockGraph graph(side, cells);
            qelta::algorithms::PerSlot<AllocatorLane> lanes(4);
            for (int again = 0; again < 2; ++again) {
                // Each increment yields a distinct tick. The vectors have their full size up
                // front, with one element per round and block, so parallel blocks write to
                // different elements.
                std::atomic<int> clock{0};
                std::vector<int> started(count * rounds, -1), ended(count * rounds, -1), runs(count * rounds, 0);
                graph.run(4, rounds, lanes, [&](int slot, int round, int b) {
                    // Inside the lambda a failing ASSERT leaves only this call; runs[at] then
                    // stays 0 and the check below fails too.
                    ASSERT_GE(slot, 0);
                    ASSERT_LT(slot, 4);
                    const std::size_t at = std::size_t(round) * count + std::size_t(b);
                    started[at] = clock++;
                    // Uneven work, from 0 to 12000 steps by block number, makes blocks finish out
                    // of order. The volatile keeps the loop from being optimised away.
                    volatile double sink = 0;
                    for (int i = 0; i < 2000 * (b % 7); ++i)
                        sink = sink + i;
                    ++runs[at];
                    ended[at] = clock++;
                });
                for (int r = 0; r < rounds; ++r)
                    for (std::size_t b = 0; b < count; ++b) {
                        const std::size_t at = std::size_t(r) * count + b;
                        ASSERT_EQ(runs[at], 1) << r << " " << b;
                        for (std::size_t n = 0; n < count; ++n) {
                            if (!neighbours(cells[b], cells[n], side))
                                continue;
                            // Cell 1 has phase 1, so it may start only after its neighbour cell 0
                            // of phase 0 has ended.
                            if (phaseOf(cells[n], side) < phaseOf(cells[b], side)) {
                                ASSERT_LT(ended[std::size_t(r) * count + n], started[at]) << r << " " << b << " " << n;
                            }
                            // From the previous round every neighbour must be done whatever its
                            // phase, and the block itself as well.
                            if (r > 0) {
                                ASSERT_LT(ended[std::size_t(r - 1) * count + n], started[at]) << r << " " << b << " " << n;
                            }
                        }
                    }
            }
        }
}

TEST(BlockGraph, OneThreadKeepsTheOrderAndAThrowingBlockStopsItsSuccessors)
{
    const int side = 4;
    const std::vector<int> cells = cellsInPhaseOrder(side, [](int) { return true; });
    BlockGraph graph(side, cells);
    qelta::algorithms::PerSlot<AllocatorLane> lanes(4);
    std::vector<int> order;
    // The body without a round number. With one thread a plain push_back needs no lock.
    graph.run(1, lanes, [&](int, int b) { order.push_back(b); });
    ASSERT_EQ(order.size(), cells.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(order[i], int(i));

    // Block 0 (phase 0, cell 0) throws: its later neighbours never start, the error reaches the
    // caller.
    for (const int threads : {1, 4}) {
        // A fresh set for each thread count; atomic because blocks on several threads write their
        // marks.
        std::vector<std::atomic<int>> ran(cells.size());
        EXPECT_THROW(graph.run(threads, lanes,
                               [&](int, int b) {
                                   if (b == 0)
                                       throw std::runtime_error("block failed");
                                   ran[std::size_t(b)] = 1;
                               }),
                     std::runtime_error);
        // In the full grid these are the seven other cells with coordinates 0 or 1, all of later
        // phases. Nothing is asserted about blocks further away.
        for (std::size_t n = 1; n < cells.size(); ++n)
            if (neighbours(cells[0], cells[n], side)) {
                EXPECT_EQ(ran[n].load(), 0) << n;
            }
    }
}

} // namespace
