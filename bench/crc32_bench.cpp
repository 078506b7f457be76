// Throughput of the CRC-32 forms over a 1 MiB buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "types/crc32.h"

namespace {

const std::string& buffer()
{
    static const std::string b = [] {
        std::string s(1 << 20, '\0');
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>(i * 2654435761u >> 24);
        return s;
    }();
    return b;
}

template <uint32_t (*F)(const void*, uint64_t, uint32_t)>
void chained(benchmark::State& state)
{
    const std::string& b = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(F(b.data(), b.size(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

void slice16(benchmark::State& state)
{
    const std::string& b = buffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(qelta::types::crc32(b.data(), b.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.size()));
}

uint32_t prefetch256(const void* d, uint64_t n, uint32_t prev)
{
    return qelta::types::crc32Slice16Prefetch(d, n, prev, 256);
}

} // namespace

BENCHMARK(slice16);
BENCHMARK_TEMPLATE(chained, prefetch256);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Slice8x4);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Slice8);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Slice4);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32OneByte);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32HalfByte);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Bitwise);
BENCHMARK_MAIN();
