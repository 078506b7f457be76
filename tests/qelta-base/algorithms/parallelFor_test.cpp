#include <gtest/gtest.h>

#include "algorithms/parallelFor.h"
#include "algorithms/taskGraph.h"

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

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
