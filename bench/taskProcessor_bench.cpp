// Throughput of the worker pool: many empty tasks, and the same work split into groups whose
// owners sleep until their members have finished. Before the Google benchmarks (or alone, with
// the argument `peers`) the same loads run beside oneTBB's task_group, interleaved and repeated:
// 100,000 empty tasks, 1000 groups of 100, and 10,000 tasks that each sum 100 KB on 1 to 8
// workers (the scaling is the time on one worker over the time on n), then the 100 KB tasks on
// every processor again beside 4 busy processes that the benchmark starts and stops itself. The
// machine's load average is printed before each part.
// oneTBB first: it names a function after Qt's `emit` macro.
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include <benchmark/benchmark.h>

#include <QThread>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "peerRatio.h"

#include "tasks/TaskProcessor.h"

namespace {

// Run only sets the completed state, so a run of these measures what the pool itself costs per
// task. Finished deletes the object: each must come from new, and nobody may keep the pointer
// after AddTask.
struct EmptyTask : ITaskProcessorDataImpl {
    void Run(ITaskProcessorDataInternal* r, bool*, int) override { r->SetState(TaskCompleted); }
    void Finished(ITaskProcessorDataInternal*) override { delete this; }
};

// Run queues the members under the owner's own id and cancel flag, then gives the worker back in
// the waiting state instead of blocking on them. With a single worker a blocking owner would hold
// the only thread its members could run on, and the group would never end.
struct GroupOwner : ITaskProcessorDataImpl {
    ITaskProcessor* pool;
    int members;
    GroupOwner(ITaskProcessor* pool, int members) : pool(pool), members(members) {}
    void Run(ITaskProcessorDataInternal* r, bool*, int) override
    {
        for (int i = 0; i < members; ++i)
            pool->AddTask(new EmptyTask, 4000, r->GetId(), true, r->GetCancelFlag());
        // Set only after the loop, when the whole group has been queued.
        r->SetState(TaskWaiting);
    }
    bool Resume(ITaskProcessorDataInternal* r) override
    {
        r->SetStateFromFlags(TaskPending);
        return true;
    }
    void Finished(ITaskProcessorDataInternal*) override { delete this; }
};

// The pool is built and started outside the timed loop, so starting threads isn't measured. Wait
// is inside it, so an iteration lasts until its last task is done and none spill into the next.
void BM_EmptyTasks(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    TaskProcessor pool(static_cast<int>(state.range(1)));
    pool.Start(nullptr);
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            pool.AddTask(new EmptyTask, 4000, 0, true, nullptr);
        pool.Wait(ITaskProcessor::AllTasks);
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Asked of the pool, because the argument may be 0, which is not the number of threads that
    // ran.
    state.counters["workers"] = pool.workerCount();
}

void BM_GroupedTasks(benchmark::State& state)
{
    const int owners = static_cast<int>(state.range(0));
    const int members = static_cast<int>(state.range(1));
    TaskProcessor pool(static_cast<int>(state.range(2)));
    pool.Start(nullptr);
    for (auto _ : state) {
        for (int i = 0; i < owners; ++i)
            pool.AddTask(new GroupOwner(&pool, members), 3000, 0, true, nullptr);
        pool.Wait(ITaskProcessor::AllTasks);
    }
    // The owner counts as a task too: 1000 owners of 100 members make 101,000 items an iteration.
    state.SetItemsProcessed(state.iterations() * owners * (members + 1));
    state.counters["workers"] = pool.workerCount();
}

// ---------------------------------------------------------------------------------------------
// against oneTBB

constexpr std::size_t kSliceBytes = 100 * 1024;
// 64 slices of 102,400 bytes make a buffer of 6,553,600 bytes, which the tasks go through in turn.
constexpr int kSlices = 64;

const std::vector<unsigned char>& sliceData()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kSliceBytes * kSlices);
        // Keeps bits 24 to 31 of the product, a cheap repeatable pattern: i = 1 gives 0x9E, i = 2
        // gives 0x3C.
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
        return d;
    }();
    return data;
}

// Gives the sums a visible destination, so that the compiler can't drop the loops that compute
// them. Nothing is ordered by it, hence the relaxed adds.
std::atomic<std::uint64_t> sink{0};

void sumSlice(int i)
{
    // The index wraps round the buffer: task 70 reads slice 6, from byte 614,400. It must not be
    // negative.
    const unsigned char* p = sliceData().data() + std::size_t(i % kSlices) * kSliceBytes;
    std::uint64_t s = 0;
    for (std::size_t k = 0; k < kSliceBytes; ++k)
        s += p[k];
    // One atomic add a slice, not one a byte, keeps the threads from contending for the counter.
    sink.fetch_add(s, std::memory_order_relaxed);
}

struct SumTask : ITaskProcessorDataImpl {
    int index;
    explicit SumTask(int index) : index(index) {}
    void Run(ITaskProcessorDataInternal* r, bool*, int) override
    {
        sumSlice(index);
        r->SetState(TaskCompleted);
    }
    void Finished(ITaskProcessorDataInternal*) override { delete this; }
};

void comparePeers()
{
    const int hw = static_cast<int>(std::thread::hardware_concurrency());
    const int workers = TaskProcessor::workerCountFor(hw);
    // The pool's workers run the tasks while the caller queues and waits; oneTBB's caller joins
    // in, so its arena gets one thread more.
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(hw) + 1);
    std::printf("worker pool (%d workers) against oneTBB task_group (arena of %d), load average %s\n", workers,
                workers + 1, peer::loadAverage().c_str());
    {
        // This pool lives only in the inner block, so its workers are gone before the summing
        // pools start.
        TaskProcessor pool(workers);
        pool.Start(nullptr);
        tbb::task_arena arena(workers + 1);
        peer::compare("100,000 empty tasks", "tbb task_group", 15,
                      [&] {
                          for (int i = 0; i < 100000; ++i)
                              pool.AddTask(new EmptyTask, 4000, 0, true, nullptr);
                          pool.Wait(ITaskProcessor::AllTasks);
                      },
                      [&] {
                          // Run inside the arena, the calling thread takes one of its slots and
                          // helps with the tasks while it waits.
                          arena.execute([] {
                              tbb::task_group g;
                              for (int i = 0; i < 100000; ++i)
                                  g.run([] {});
                              g.wait();
                          });
                      });
        peer::compare("1000 groups of 100 empty tasks", "tbb task_group", 15,
                      [&] {
                          for (int i = 0; i < 1000; ++i)
                              pool.AddTask(new GroupOwner(&pool, 100), 3000, 0, true, nullptr);
                          pool.Wait(ITaskProcessor::AllTasks);
                      },
                      [&] {
                          arena.execute([] {
                              tbb::task_group g;
                              for (int i = 0; i < 1000; ++i)
                                  g.run([] {
                                      // The counterpart of GroupOwner: a nested group whose wait
                                      // lets the thread run other tasks meanwhile.
                                      tbb::task_group members;
                                      for (int k = 0; k < 100; ++k)
                                          members.run([] {});
                                      members.wait();
                                  });
                              g.wait();
                          });
                      });
    }
    // Builds the buffer now. Otherwise the first timed task would pay for filling it while the
    // others waited for the static to be initialised.
    sliceData();
    double oursOne = 0, theirsOne = 0;
    // Times one load on a fresh pool and a fresh arena, both of size n. The arena isn't given an
    // extra thread here: its caller sums as one of the n, while the pool's caller only queues and
    // waits.
    auto sums = [&](int n, const std::string& beside) {
        TaskProcessor pool(n);
        pool.Start(nullptr);
        tbb::task_arena arena(n);
        return peer::compare(
            "10,000 tasks of 100 KB, " + std::to_string(n) + " workers" + beside, "tbb task_group", 9,
            [&] {
                for (int i = 0; i < 10000; ++i)
                    pool.AddTask(new SumTask(i), 4000, 0, true, nullptr);
                pool.Wait(ITaskProcessor::AllTasks);
            },
            [&] {
                arena.execute([] {
                    tbb::task_group g;
                    for (int i = 0; i < 10000; ++i)
                        g.run([i] { sumSlice(i); });
                    g.wait();
                });
            });
    };
    std::printf("load average %s\n", peer::loadAverage().c_str());
    // One worker has to come first, since its times are the base of the later ratios: 800 ms on
    // one and 200 ms on four would print 4.00x.
    for (int n : {1, 2, 4, 8}) {
        const peer::ratioResult r = sums(n, "");
        if (n == 1) {
            oursOne = r.ours;
            theirsOne = r.theirs;
        } else {
            std::printf("  scaling from 1 to %d workers: ours %.2fx, oneTBB %.2fx\n", n, oursOne / r.ours,
                        theirsOne / r.theirs);
        }
    }
    // The processes run until stopBusy gets this list, so no return may come between the two
    // calls.
    const std::vector<pid_t> busy = peer::startBusy(4);
    std::printf("load average %s, 4 busy processes started\n", peer::loadAverage().c_str());
    sums(hw, ", beside 4 busy");
    peer::stopBusy(busy);
}

} // namespace

// Worker count 0 is the pool's own choice (ideal thread count minus one).
BENCHMARK(BM_EmptyTasks)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
// Arguments are owners, members and workers. The first two rows queue the same 100,000 members but
// differ tenfold in owners, which shows the cost of a group; the last makes owners and members
// share one worker.
BENCHMARK(BM_GroupedTasks)
    ->Args({1000, 100, 0})
    ->Args({100, 1000, 0})
    ->Args({1000, 100, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv)
{
    return peer::benchmarkMain(argc, argv, comparePeers);
}
