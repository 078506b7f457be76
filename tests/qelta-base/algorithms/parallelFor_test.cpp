#include <gtest/gtest.h>

#include "algorithms/parallelFor.h"
#include "algorithms/taskGraph.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using namespace qelta::algorithms;

void spinMicroseconds(int us)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// The message of the check when `run` breaks the slot rule, tried again for up to a minute (the
// scheduler decides whether a waiting thread picks up a body of the outer loop; on an idle machine
// it does so within a few tries, on a busy one the threads seldom run side by side and it takes
// many). Empty when it never fired.
template <class Run>
std::string slotCheckMessage(Run run)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        try {
            run();
        } catch (const std::logic_error& e) {
            return e.what();
        }
    }
    return {};
}

constexpr int Threads = 4;

// A waiting thread takes its own newest tasks first and steals the oldest of others: with two
// threads the outer bodies left to pick up are always older than the inner ones, so a nested wait
// meets its own loop only with three threads or more.
bool enoughProcessorsToMeetTheLoopAgain()
{
    return processorCount() >= 3;
}

TEST(ParallelFor, TheSlotCheckStopsABodyStartedOnItsOwnBusySlot)
{
    // What a waiting thread that picks up another body of its loop does, on one thread.
    const char loop = 0, other = 0;
    const qelta::algorithms::detail::SlotGuard outer(&loop, 2);
    EXPECT_NO_THROW(qelta::algorithms::detail::SlotGuard(&other, 2)); // a nested loop of its own
    try {
        const qelta::algorithms::detail::SlotGuard again(&loop, 2);
        ADD_FAILURE() << "the check did not fire";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("slot 2 entered while a body of the same loop still runs on it"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_NO_THROW(qelta::algorithms::detail::SlotGuard(&other, 2)); // the failed entry left nothing behind
}

// The work of outer body `index`: a short spin, and in every eighth a nested loop of the same
// arena, during whose wait the thread may run another outer body on its busy slot.
void outerBody(long long index, bool isolated)
{
    spinMicroseconds(20);
    if (index % 8 != 0)
        return;
    auto inner = [](int, long long) { spinMicroseconds(20); };
    if (isolated)
        parallelForIsolated(Threads, 0, 64, inner, 1);
    else
        parallelForWithExceptions(Threads, 0, 64, inner, 1);
}

void nestedLoops(bool isolated)
{
    parallelBlocks(Threads, 0, 256, 1, [&](int, long long from, long long) { outerBody(from, isolated); });
}

TEST(ParallelFor, ABodyWaitingWithoutIsolationStopsTheLoopWhenItsSlotIsEnteredAgain)
{
    if (!enoughProcessorsToMeetTheLoopAgain())
        GTEST_SKIP() << "fewer than three processors";
    const std::string message = slotCheckMessage([] { nestedLoops(false); });
    ASSERT_FALSE(message.empty()) << "the check never fired";
    EXPECT_NE(message.find("entered while a body of the same loop still runs on it"), std::string::npos) << message;
    EXPECT_NE(message.find("without isolation"), std::string::npos) << message;

    // Isolated, the same nesting never meets its own loop.
    for (int attempt = 0; attempt < 10; ++attempt)
        EXPECT_NO_THROW(nestedLoops(true));
}

TEST(ParallelFor, ATaskGraphTaskWaitingWithoutIsolationStopsTheGraph)
{
    if (!enoughProcessorsToMeetTheLoopAgain())
        GTEST_SKIP() << "fewer than three processors";
    // 64 independent tasks.
    auto graph = [](bool isolated) {
        runTaskGraph(
            Threads, 64, [](int) { return 0; }, [](int, auto) {}, [&](int, int t) { outerBody(t, isolated); });
    };
    const std::string message = slotCheckMessage([&] { graph(false); });
    ASSERT_FALSE(message.empty()) << "the check never fired";
    EXPECT_NE(message.find("without isolation"), std::string::npos) << message;
    for (int attempt = 0; attempt < 10; ++attempt)
        EXPECT_NO_THROW(graph(true));
}

} // namespace
