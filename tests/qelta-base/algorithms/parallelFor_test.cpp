#include <gtest/gtest.h>

#include "algorithms/parallelFor.h"
#include "algorithms/taskGraph.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qelta::algorithms;

constexpr int Threads = 4;

void expectSlotBusy(const std::logic_error& e, int slot)
{
    const std::string message = e.what();
    EXPECT_NE(message.find("the state of slot " + std::to_string(slot) + " taken while a body still holds it"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("without isolation"), std::string::npos) << message;
}

TEST(ParallelFor, BlocksCoverTheRangeOnceWithSlotsBelowTheThreadCount)
{
    struct Case {
        int threads;
        long long begin, end, grain;
    };
    // One thread, a range within one grain, a zero grain, an offset range, many blocks.
    for (const Case& c : {Case{1, 0, 1000, 7}, Case{4, 10, 15, 8}, Case{4, -50, 50, 0}, Case{3, 5, 20000, 16},
                          Case{8, 0, 100000, 1}}) {
        const std::size_t size = std::size_t(c.end - c.begin);
        std::vector<std::atomic<int>> seen(size);
        std::atomic<bool> slotsInRange{true};
        // A const body, as callers pass named lambdas.
        const auto body = [&](int slot, long long from, long long to) {
            if (slot < 0 || slot >= std::max(1, c.threads))
                slotsInRange = false;
            for (long long i = from; i < to; ++i)
                ++seen[std::size_t(i - c.begin)];
        };
        parallelBlocks(c.threads, c.begin, c.end, c.grain, body);
        std::size_t once = 0;
        for (const auto& n : seen)
            once += n == 1;
        EXPECT_EQ(once, size) << c.threads << " threads over [" << c.begin << ", " << c.end << ")";
        EXPECT_TRUE(slotsInRange.load());
    }
    // parallelSum adds its fixed blocks in order: integer parts give the exact total.
    EXPECT_EQ(parallelSum<long long>(4, 1, 100001, 64,
                                     [](int, long long from, long long to) {
                                         long long s = 0;
                                         for (long long i = from; i < to; ++i)
                                             s += i;
                                         return s;
                                     }),
              100000LL * 100001 / 2);
}

TEST(ParallelFor, AnExceptionOfABodyIsRethrownOnTheCaller)
{
    auto throwing = [](int, long long i) {
        if (i == 777)
            throw std::runtime_error("body 777");
    };
    for (bool isolated : {false, true}) {
        try {
            if (isolated)
                parallelForIsolated(Threads, 0, 5000, throwing, 16);
            else
                parallelForWithExceptions(Threads, 0, 5000, throwing, 16);
            ADD_FAILURE() << "no exception (isolated " << isolated << ")";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "body 777");
        }
    }
    EXPECT_THROW(inArena(Threads - 1, [] { throw std::runtime_error("in the arena"); }), std::runtime_error);
}

TEST(ParallelFor, ATaskGraphRunsEachTaskOnceAfterEveryTaskItWaitsFor)
{
    // A lattice of rows x columns: task (r, c) waits for (r - 1, c) and (r, c - 1).
    constexpr int Rows = 40, Columns = 50, Count = Rows * Columns;
    std::vector<std::atomic<int>> runs(Count);
    std::atomic<int> late{0};
    runTaskGraph(
        Threads, Count, [&](int t) { return (t / Columns > 0) + (t % Columns > 0); },
        [&](int t, auto done) {
            if (t % Columns + 1 < Columns)
                done(t + 1);
            if (t / Columns + 1 < Rows)
                done(t + Columns);
        },
        [&](int slot, int t) {
            EXPECT_LT(slot, Threads);
            if ((t / Columns > 0 && runs[std::size_t(t - Columns)] != 1) || (t % Columns > 0 && runs[std::size_t(t - 1)] != 1))
                ++late;
            ++runs[std::size_t(t)];
        });
    int once = 0;
    for (const auto& n : runs)
        once += n == 1;
    EXPECT_EQ(once, Count);
    EXPECT_EQ(late.load(), 0);
}

TEST(PerSlot, ASecondHoldOfAHeldSlotThrowsAndLeavesTheFirstHolding)
{
    // What a waiting thread that picks up another body of its loop on its busy slot does.
    PerSlot<int> state(4, 7);
    {
        const auto held = state.hold(2);
        EXPECT_EQ(*held, 7);
        EXPECT_NO_THROW(state.hold(3)); // another slot
        try {
            const auto again = state.hold(2);
            ADD_FAILURE() << "the check did not fire";
        } catch (const std::logic_error& e) {
            expectSlotBusy(e, 2);
        }
        EXPECT_THROW(state.hold(2), std::logic_error); // the first hold still has it
        *held = 9;
    }
    EXPECT_EQ(*state.hold(2), 9); // free again once the first hold ended
    int sum = 0;
    state.forEach([&](int v) { sum += v; });
    EXPECT_EQ(sum, 7 + 7 + 9 + 7);
}

// 16 outer bodies, each holding its slot's state when `outerHolds`; the one of index 0 runs a
// nested loop of 64 bodies that take their own slot's state when `innerHolds`. The calling thread
// of a nested loop always runs part of it itself, on its own slot: when both hold, that part
// takes the state its caller still holds, which is what another body of the outer loop picked up
// by the waiting thread would do. Returns the bodies that ran.
int nestedLoops(PerSlot<int>& state, bool isolated, bool outerHolds, bool innerHolds)
{
    std::atomic<int> bodies{0};
    parallelBlocks(Threads, 0, 16, 1, [&](int slot, long long from, long long) {
        ++bodies;
        std::optional<PerSlot<int>::Held> held;
        if (outerHolds)
            held.emplace(state.hold(slot));
        if (from != 0)
            return;
        auto inner = [&](int innerSlot, long long) {
            ++bodies;
            if (innerHolds)
                ++*state.hold(innerSlot);
        };
        if (isolated)
            parallelForIsolated(Threads, 0, 64, inner, 1);
        else
            parallelForWithExceptions(Threads, 0, 64, inner, 1);
    });
    return bodies.load();
}

TEST(ParallelFor, ABodyTakingTheSlotStateItsCallerStillHoldsStopsTheLoop)
{
    for (bool isolated : {false, true}) {
        PerSlot<int> state(Threads, 0);
        try {
            nestedLoops(state, isolated, true, true);
            ADD_FAILURE() << "the check did not fire (isolated " << isolated << ")";
        } catch (const std::logic_error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("taken while a body still holds it"), std::string::npos) << message;
        }
        // The failed loop left every slot free.
        for (int slot = 0; slot < Threads; ++slot)
            EXPECT_NO_THROW(state.hold(slot));
    }
}

TEST(ParallelFor, LoopsHoldingNoSlotStateNestWithoutACheck)
{
    // Without isolation a waiting thread may run another outer body on its busy slot: harmless
    // when the bodies hold no per-slot state, so nothing refuses it.
    PerSlot<int> state(Threads, 0);
    for (int attempt = 0; attempt < 20; ++attempt)
        EXPECT_EQ(nestedLoops(state, false, false, true), 16 + 64);
    // Isolated, the outer bodies may hold their state around a nested loop that holds none.
    for (int attempt = 0; attempt < 20; ++attempt)
        EXPECT_EQ(nestedLoops(state, true, true, false), 16 + 64);
}

TEST(ParallelFor, ATaskGraphTaskTakingTheSlotStateItsCallerStillHoldsStopsTheGraph)
{
    // 64 independent tasks, each holding its slot's state; task 0 runs a nested loop that takes
    // the state of the slot it runs on.
    PerSlot<int> state(Threads, 0);
    try {
        runTaskGraph(
            Threads, 64, [](int) { return 0; }, [](int, auto) {},
            [&](int slot, int t) {
                const auto held = state.hold(slot);
                if (t == 0)
                    parallelForWithExceptions(Threads, 0, 64, [&](int inner, long long) { ++*state.hold(inner); }, 1);
            });
        ADD_FAILURE() << "the check did not fire";
    } catch (const std::logic_error& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("taken while a body still holds it"), std::string::npos) << message;
    }
}

} // namespace
