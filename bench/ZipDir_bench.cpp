// Throughput of the project archive: writing frame-sized entries, and reading them back through
// the shared reader and through a private reader per read (what parallel loading does).
#include <benchmark/benchmark.h>

#include <random>

#include <boost/filesystem/operations.hpp>

#include "algorithms/ZipDir.h"
#include "storage/ArchFunc.h"

namespace {

// Mesh-like content: small integers and repeated patterns, as compressible as real frames.
QByteArray frameBytes(int size, unsigned seed)
{
    // The fixed seed makes the bytes the same on every run, so timings compare like with like.
    std::mt19937 gen(seed);
    QByteArray b(size, '\0');
    // Of every 12 bytes the first 4 are random values 0 to 15 and the other 8 the low byte of the
    // index: i = 260 has remainder 8 and gives 4.
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i % 12 < 4) ? gen() & 0x0F : i & 0xFF);
    return b;
}

std::string scratchPath(const char* name)
{
    return (boost::filesystem::temp_directory_path() / name).string();
}

void writeArchive(const QString& path, int entries, const QByteArray& frame)
{
    ArchFunc arch;
    arch.OpenWrite(path);
    // BM_ReadArchive asks for entries by this same name pattern, so change both together.
    for (int i = 0; i < entries; ++i)
        arch.WriteFile(QString("scan_0/frame_%1.ply").arg(i), frame);
    arch.Close();
}

void BM_WriteArchive(benchmark::State& state)
{
    const QByteArray frame = frameBytes(static_cast<int>(state.range(0)), 1);
    const QString path = QString::fromStdString(scratchPath("tessik-bench-write.zemko"));
    for (auto _ : state)
        writeArchive(path, 16, frame);
    // Counts bytes before compression; the 16 must match the entry count passed above.
    state.SetBytesProcessed(state.iterations() * 16 * frame.size());
    boost::filesystem::remove(path.toStdString());
}
// Frames of 1 MiB and 8 MiB, so 16 MiB and 128 MiB per iteration.
BENCHMARK(BM_WriteArchive)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_ReadArchive(benchmark::State& state)
{
    const QByteArray frame = frameBytes(1 << 20, 2);
    const QString path = QString::fromStdString(scratchPath("tessik-bench-read.zemko"));
    const int entries = 64;
    // Written and closed before the timed loop, so only reads are measured.
    writeArchive(path, entries, frame);
    // Argument 0 reads through the shared reader, 1 through a private one.
    const bool reopen = state.range(0) != 0;
    ArchFunc arch;
    arch.OpenRead(path);
    QByteArray data;
    for (auto _ : state)
        for (int i = 0; i < entries; ++i)
            arch.ReadFile(QString("scan_0/frame_%1.ply").arg(i), data, reopen);
    state.SetBytesProcessed(state.iterations() * entries * frame.size());
    // Closed before the file beneath it is removed.
    arch.Close();
    boost::filesystem::remove(path.toStdString());
}
BENCHMARK(BM_ReadArchive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
