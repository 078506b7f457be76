// Throughput of the CRC-32 forms over a 1 MiB buffer, and every form beside zlib's crc32 over
// 256 MiB (interleaved, repeated; `crc32_bench peers` runs only that comparison).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "peerRatio.h"
#include "types/crc32.h"

namespace {

// The string is built on the first call and kept for the whole run, so all the throughput
// benchmarks read the same 1 MiB.
const std::string& buffer()
{
    static const std::string b = [] {
        std::string s(1 << 20, '\0');
        // Keeps bits 24 to 31 of the product, a cheap repeatable byte pattern: i = 1 gives 0x9E, i
        // = 2 gives 0x3C.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = static_cast<char>(i * 2654435761u >> 24);
        return s;
    }();
    return b;
}

// The form is a template argument, so F must have exactly this three-parameter signature. Each
// iteration starts again from a previous value of 0, so it repeats the same computation rather
// than continuing the last one.
template <uint32_t (*F)(const void*, uint64_t, uint32_t)>
void chained(benchmark::State& state)
{
    // Fetched before the loop, so that filling the buffer on first use is not timed.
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

// Fixes the fourth argument at 256 so that the function fits the signature chained takes.
uint32_t prefetch256(const void* d, uint64_t n, uint32_t prev)
{
    return qelta::types::crc32Slice16Prefetch(d, n, prev, 256);
}

} // namespace

// Every form against zlib over the same 256 MiB; the values must agree too.
static void comparePeers()
{
    std::string big(std::size_t(256) << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 2654435761u >> 24);
    const auto* bytes = reinterpret_cast<const Bytef*>(big.data());
    // Written by zlibSide and read after each comparison, so zlibSide must have run before the
    // values are checked.
    uint32_t zlibValue = 0;
    auto zlibSide = [&] {
        // zlib takes a 32-bit length: feed it in pieces of 1 GiB at most
        uLong c = crc32(0L, Z_NULL, 0);
        // Passing c back in continues the checksum across pieces; at 256 MiB the loop runs once.
        for (std::size_t at = 0; at < big.size(); at += std::size_t(1) << 30)
            c = crc32(c, bytes + at, uInt(std::min<std::size_t>(big.size() - at, std::size_t(1) << 30)));
        zlibValue = uint32_t(c);
    };
    struct form {
        const char* name;
        uint32_t (*f)(const void*, uint64_t, uint32_t);
        int repeats;
    };
    // Lambdas without captures convert to the plain function pointer in form. The first one drops
    // the previous value, which holds only because the comparison passes 0.
    const form forms[] = {
        {"crc32 (slicing-by-16)", [](const void* d, uint64_t n, uint32_t) { return qelta::types::crc32(d, n); }, 11},
        {"crc32Slice16Prefetch", [](const void* d, uint64_t n, uint32_t p) {
             return qelta::types::crc32Slice16Prefetch(d, n, p, 256); }, 11},
        {"crc32Slice8x4", qelta::types::crc32Slice8x4, 11},
        {"crc32TableStreams (no clmul)", qelta::types::crc32TableStreams, 11},
        {"crc32Slice8", qelta::types::crc32Slice8, 11},
        {"crc32Slice4", qelta::types::crc32Slice4, 11},
        {"crc32OneByte", qelta::types::crc32OneByte, 11},
        {"crc32HalfByte", qelta::types::crc32HalfByte, 11},
        {"crc32Bitwise", qelta::types::crc32Bitwise, 11},
    };
    std::printf("CRC-32 of 256 MiB, against zlib's crc32\n");
    for (const form& f : forms) {
        uint32_t ours = 0;
        peer::compare(f.name, "zlib crc32", f.repeats, [&] { ours = f.f(big.data(), big.size(), 0); }, zlibSide);
        // A mismatch is only printed; the remaining forms still run.
        if (ours != zlibValue)
            std::printf("  MISMATCH: %08x against zlib's %08x\n", ours, zlibValue);
    }
}

// A new form needs an entry here and one in the forms table; crc32TableStreams is timed only in
// the table.
BENCHMARK(slice16);
BENCHMARK_TEMPLATE(chained, prefetch256);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Slice8x4);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Slice8);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Slice4);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32OneByte);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32HalfByte);
BENCHMARK_TEMPLATE(chained, qelta::types::crc32Bitwise);
int main(int argc, char** argv)
{
    return peer::benchmarkMain(argc, argv, comparePeers);
}
