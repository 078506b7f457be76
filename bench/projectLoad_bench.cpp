// Loading a large project through the loader (archive, description, one task per frame on the
// worker pool, meshes built in the surface store, photos attached, object model filled), beside
// merely unzipping the same entries into memory, once on one thread and once on as many threads
// as the pool has workers. The project is generated once: 100 frames of 50,000 points (a gently
// curved grid, about 99,000 triangles each) as binary PLY with a JPEG photo per frame.
//
// Each benchmark resets the process's peak resident size before it starts (/proc/self/clear_refs)
// and reports the peak seen during its iterations (peak_MiB, from VmHWM) next to the resident
// size it started from (start_MiB). Peaks are comparable only between separate runs of the
// program (--benchmark_filter): memory freed by one benchmark stays resident for the next.
//
// Before those (or alone, with the argument `peers`) the load runs beside a bound of what any
// loader must do, interleaved and repeated on the pool's number of threads: unzip both entries of
// every frame with minizip, parse the PLY body and build the same OpenMesh kernel with its normals
// computed, keeping meshes and photo bytes. Its peak memory is set against what the loaded
// project keeps. `registration [frames] [file]` runs that comparison on frames of scanner size,
// the project the registration benchmark generates (1,000 frames of about 48,000 points with
// 640 x 480 photos by default), written to `file` and kept there when one is named (an existing
// file is taken as it is). Each pair's processor time (all threads of the process) is compared as
// well.
//
// `long [frames] [file]` opens such a project of frames of scanner size (2,400 by default: a
// two-minute scan) alone, without the bound (which holds far more than the project), twice: the
// peak and what the loaded project keeps, a point and in all, against the memory free before; and
// the resident size after each close, which shows whether a closed project's memory went back.
//
// `write frames file` only writes such a project (unless the file is there), for the runs above
// and the one-click benchmark's (poissonCgal_bench run --mesh-frames --project=file).
//
// `obj [MiB]` opens OBJ files of that size through the loader and prints its peak memory beside
// the file's size.
//
// `scaling [frames]` opens projects of 1,000, 2,000, 4,000 ... small frames (a 10 x 10 grid and a
// 32 x 24 photo each) up to the given count (20,000 by default) through the loader and prints
// the median time of five opens of each against the one of half as many frames: a load whose time grows in step with
// the frames shows a ratio near 2. The 4,000-frame project is opened once more beside a
// background load that keeps every processor busy.
#include <benchmark/benchmark.h>

#include <minizip/unzip.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>

#include "peerRatio.h"
#include "platform/freeMemory.h"
#include "scannerSizeProject.h"
#include "support/processMemory.h"
#include "support/loadServices.h"
#include "support/registryStub.h"
#include "support/testSupport.h"
#include "loader/ModelLoader.h"
#include "model/ModelStorage.h"
#include "project/ScanInfoWriter.h"
#include "rendering/DataCalculations.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "tasks/TaskProcessor.h"
#include "types/plyMeshFile.h"
#include "types/triMesh.h"

namespace {

constexpr int kDefaultFrames = 100;
constexpr int kColumns = 250, kRows = 200; // 50,000 points
constexpr int kSmallColumns = 10, kSmallRows = 10;
const int kWorkers = TaskProcessor::workerCountFor(std::thread::hardware_concurrency());

QByteArray bytesOf(const std::string& s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

QByteArray frameMesh(int frame, int columns = kColumns, int rows = kRows)
{
    std::vector<qelta::types::point3f> points;
    points.reserve(columns * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const float fx = 0.4f * x, fy = 0.4f * y;
            points.emplace_back(fx, fy, 5.f * std::sin(0.05f * fx + 0.1f * frame) * std::cos(0.04f * fy));
        }
    std::vector<qelta::types::triangle> faces;
    faces.reserve(2 * (columns - 1) * (rows - 1));
    for (int y = 0; y + 1 < rows; ++y)
        for (int x = 0; x + 1 < columns; ++x) {
            const std::uint32_t a = y * columns + x, b = a + 1, c = a + columns, d = c + 1;
            faces.push_back({a, b, d});
            faces.push_back({a, d, c});
        }
    qelta::types::triMesh mesh;
    mesh.addVertices(points);
    mesh.addFaces(faces);
    mesh.updateFaceIndices();
    mesh.computeNormals();
    std::ostringstream out;
    qelta::types::writePly(out, mesh);
    return bytesOf(out.str());
}

QByteArray framePhoto(int frame, int width = 640, int height = 480)
{
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x + frame), static_cast<uchar>(y), 128);
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<int>(encoded.size()));
}

// The project the benchmarks open: generated once per run, removed at exit.
struct benchProject {
    std::string path;
    int frames = 0;
};
benchProject& project()
{
    static benchProject p;
    return p;
}

void removeProjectAtExit()
{
    static bool registered = false;
    if (!registered)
        std::atexit([] {
            if (!project().path.empty())
                std::remove(project().path.c_str());
        });
    registered = true;
}

// Frames of `columns` x `rows` points with photos of width x height, as the program's writer
// stores them.
void writeGridProject(int frames, int columns, int rows, int width, int height)
{
    const std::string p = (boost::filesystem::temp_directory_path() / "tessik_projectLoad_bench.zemko").string();
    ScanInfoDocument doc;
    doc.project.serial = "VXL.000001";
    doc.project.textureRotate = 0;
    doc.textureMatrix = {1.2, 0, 0, 3, 0, 1.6, 0, 4, 0, 0, 1, 50, 0, 0, 0, 1};
    for (int f = 0; f < frames; ++f) {
        ScanInfoFrame frame;
        frame.transform = identityMatrix4();
        frame.transform[3] = 10.0 * f;
        frame.surfFileName = QString("frame_%1.ply").arg(f);
        frame.textFileName = QString("frame_%1.jpg").arg(f);
        frame.isTexture = true;
        doc.frames.push_back(frame);
    }
    ArchFunc archive;
    if (!archive.OpenWrite(QString::fromStdString(p)))
        throw std::runtime_error("cannot write " + p);
    archive.WriteFile("scan_info.xml", writeScanInfo(doc));
    for (int f = 0; f < frames; ++f) {
        archive.WriteFile(doc.frames[f].surfFileName, frameMesh(f, columns, rows));
        archive.WriteFile(doc.frames[f].textFileName, framePhoto(f, width, height));
    }
    archive.Close();
    project() = {p, frames};
    removeProjectAtExit();
}

const std::string& projectPath()
{
    if (project().path.empty())
        writeGridProject(kDefaultFrames, kColumns, kRows, 640, 480);
    return project().path;
}

int frameCount()
{
    projectPath();
    return project().frames;
}

QStringList entryNames()
{
    QStringList names;
    for (int f = 0; f < frameCount(); ++f)
        names << QString("frame_%1.ply").arg(f) << QString("frame_%1.jpg").arg(f);
    return names;
}

using testsupport::resetPeak;
using testsupport::statusMiB;

class Services : public LoadServices {
public:
    Services() : LoadServices(kWorkers, kWorkers)
    {
        QObject::connect(&loader, &ModelLoader::LoadFinished, [this] { finished.release(); });
    }
    // The tasks end before `finished`, which the loader's last signal releases, is gone.
    ~Services() override { pool.Wait(ITaskProcessor::AllTasks); }

    QSemaphore finished;
};

std::int64_t entryBytes()
{
    static const std::int64_t total = [] {
        ArchFunc archive;
        archive.OpenRead(QString::fromStdString(projectPath()));
        std::int64_t sum = 0;
        QByteArray data;
        for (const QString& name : entryNames()) {
            archive.ReadFile(name, data, false);
            sum += data.size();
        }
        return sum;
    }();
    return total;
}

void reportMemory(benchmark::State& state, double startMiB, std::int64_t bytes)
{
    state.counters["start_MiB"] = startMiB;
    state.counters["peak_MiB"] = statusMiB("VmHWM");
    state.counters["entries_MiB"] = static_cast<double>(entryBytes()) / (1024.0 * 1024.0);
    state.SetBytesProcessed(bytes);
}

void BM_LoadProject(benchmark::State& state)
{
    const QString path = QString::fromStdString(projectPath());
    const std::int64_t bytes = entryBytes();
    resetPeak();
    const double start = statusMiB("VmRSS");
    std::size_t surfaces = 0;
    double held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto services = std::make_unique<Services>();
        state.ResumeTiming();
        if (services->loader.Load(path, QDir()) == 0) {
            state.SkipWithError("load refused");
            break;
        }
        services->finished.acquire();
        state.PauseTiming();
        surfaces = static_cast<std::size_t>(services->model.GetObjectCount(ObjectFrame));
        held = statusMiB("VmRSS");
        services.reset();
        state.ResumeTiming();
    }
    if (static_cast<int>(surfaces) != frameCount())
        state.SkipWithError("not every frame was loaded");
    reportMemory(state, start, bytes * static_cast<std::int64_t>(state.iterations()));
    state.counters["loaded_MiB"] = held; // resident with the project loaded
}

void BM_UnzipEntries(benchmark::State& state)
{
    const QString path = QString::fromStdString(projectPath());
    const QStringList names = entryNames();
    const int threads = static_cast<int>(state.range(0));
    const std::int64_t bytes = entryBytes();
    resetPeak();
    const double start = statusMiB("VmRSS");
    for (auto _ : state) {
        // Every entry held in memory at the end, as the loaded project holds its data.
        std::vector<QByteArray> data(static_cast<std::size_t>(names.size()));
        ArchFunc archive;
        archive.OpenRead(path);
        std::atomic<int> next{0};
        auto work = [&] {
            for (int i = next++; i < names.size(); i = next++)
                archive.ReadFile(names[i], data[static_cast<std::size_t>(i)], threads > 1);
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
        for (auto& t : pool)
            t.join();
        benchmark::DoNotOptimize(data.data());
    }
    reportMemory(state, start, bytes * static_cast<std::int64_t>(state.iterations()));
}

// ---------------------------------------------------------------------------------------------
// against the bound

// One frame's entries through minizip, with the handle of the calling thread.
bool unzipEntry(unzFile zip, const char* name, std::vector<char>& out)
{
    unz_file_info64 info;
    if (unzLocateFile(zip, name, 0) != UNZ_OK || unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    out.resize(info.uncompressed_size);
    const int got = unzReadCurrentFile(zip, out.data(), static_cast<unsigned>(out.size()));
    unzCloseCurrentFile(zip);
    return got == static_cast<int>(out.size());
}

// The layout the generator writes: x y z nx ny nz, then triangles of int indices.
std::unique_ptr<qelta::types::triMeshKernel> buildMesh(const std::vector<char>& ply)
{
    using K = qelta::types::triMeshKernel;
    const std::string head(ply.data(), std::min<std::size_t>(ply.size(), 1024));
    const std::size_t bodyAt = head.find("end_header\n") + 11;
    const std::size_t n = std::stoul(head.substr(head.find("element vertex ") + 15));
    const std::size_t f = std::stoul(head.substr(head.find("element face ") + 13));
    if (ply.size() - bodyAt != 24 * n + 13 * f)
        throw std::runtime_error("the bound reads only vertices of position and normal and triangles of int indices");
    auto k = std::make_unique<K>();
    k->request_vertex_normals();
    k->request_face_normals();
    k->reserve(n, 3 * f, f);
    const char* p = ply.data() + bodyAt;
    for (std::size_t i = 0; i < n; ++i, p += 24) {
        float v[6];
        std::memcpy(v, p, 24);
        k->set_normal(k->add_vertex(K::Point(v[0], v[1], v[2])), K::Normal(v[3], v[4], v[5]));
    }
    for (std::size_t i = 0; i < f; ++i, p += 13) {
        std::int32_t t[3];
        std::memcpy(t, p + 1, 12);
        k->add_face(K::VertexHandle(t[0]), K::VertexHandle(t[1]), K::VertexHandle(t[2]));
    }
    k->update_face_normals();
    k->update_vertex_normals();
    return k;
}

struct boundResult {
    std::vector<std::unique_ptr<qelta::types::triMeshKernel>> meshes;
    std::vector<std::vector<char>> photos;
};

void loadBound(boundResult& r, int threads)
{
    r.meshes.clear();
    const int frames = frameCount();
    r.meshes.resize(static_cast<std::size_t>(frames));
    r.photos.assign(static_cast<std::size_t>(frames), {});
    std::atomic<int> next{0};
    auto work = [&] {
        unzFile zip = unzOpen64(projectPath().c_str());
        std::vector<char> ply;
        for (int i = next++; i < frames; i = next++) {
            unzipEntry(zip, ("frame_" + std::to_string(i) + ".ply").c_str(), ply);
            r.meshes[std::size_t(i)] = buildMesh(ply);
            unzipEntry(zip, ("frame_" + std::to_string(i) + ".jpg").c_str(), r.photos[std::size_t(i)]);
        }
        unzClose(zip);
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
}

// Processor seconds of the whole process so far (every thread, user and system).
double processorSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// The points of every frame the store holds.
std::size_t loadedPoints(Services& services)
{
    ModelIdList frames;
    services.model.GetObjectIds(0, frames, ObjectFrame, true);
    std::size_t points = 0;
    for (const quint64 id : frames)
        if (const auto mesh = services.store.getSurfaceMesh(id))
            points += mesh->getPointCount();
    return points;
}

std::size_t boundPoints(const boundResult& bound)
{
    std::size_t points = 0;
    for (const auto& k : bound.meshes)
        points += k ? k->n_vertices() : 0;
    return points;
}

void comparePeers(int repeats = 7)
{
    const QString path = QString::fromStdString(projectPath());
    std::printf("project load, %d frames with photos, %d threads, against minizip + parse + OpenMesh building "
                "(load average %s)\n", frameCount(), kWorkers, peer::loadAverage().c_str());
    std::unique_ptr<Services> services;
    boundResult bound;
    // the processor time of each call beside its time: the work done, which other processes on
    // the machine change less than the time it takes
    std::vector<double> loadWork, boundWork;
    peer::compare(
        "load the project", "unzip+parse+build", repeats,
        [&] {
            const double before = processorSeconds();
            services->loader.Load(path, QDir());
            services->finished.acquire();
            loadWork.push_back(processorSeconds() - before);
        },
        [&] {
            const double before = processorSeconds();
            loadBound(bound, kWorkers);
            boundWork.push_back(processorSeconds() - before);
        },
        [&] {
            // what the previous round loaded goes before the next round starts, untimed
            services.reset();
            bound = boundResult();
            services = std::make_unique<Services>();
        });
    services.reset();
    bound = boundResult();
    std::vector<double> workRatios;
    for (std::size_t i = 0; i < loadWork.size() && i < boundWork.size(); ++i)
        workRatios.push_back(loadWork[i] / boundWork[i]);
    if (!workRatios.empty())
        std::printf("%-44s ours %9.3f s   %-22s %9.3f s   ratio %.2f (%.2f-%.2f)\n", "processor time of the load", peer::median(loadWork),
                    "unzip+parse+build", peer::median(boundWork), peer::median(workRatios),
                    *std::min_element(workRatios.begin(), workRatios.end()),
                    *std::max_element(workRatios.begin(), workRatios.end()));

    // peak against what stays: the load (with its services) and the bound, each from nothing
    for (int side = 0; side < 2; ++side) {
        malloc_trim(0);
        testsupport::resetPeak();
        const double before = statusMiB("VmRSS");
        if (side == 0) {
            services = std::make_unique<Services>();
            services->loader.Load(path, QDir());
            services->finished.acquire();
        } else {
            loadBound(bound, kWorkers);
        }
        const double kept = statusMiB("VmRSS") - before, peak = statusMiB("VmHWM") - before;
        const std::size_t points = side == 0 ? loadedPoints(*services) : boundPoints(bound);
        std::printf("%-44s peak %8.1f MiB, kept %8.1f MiB, peak / kept %.2f, %.1f bytes a point kept\n",
                    side == 0 ? "load the project" : "unzip+parse+build", peak, kept, peak / kept,
                    points ? kept * 1048576.0 / static_cast<double>(points) : 0.0);
        services.reset();
        bound = boundResult();
    }
}

// ---------------------------------------------------------------------------------------------
// growth with the frame count

// Seconds from Load to LoadFinished, on fresh services; the loaded project goes untimed.
double timedLoad(int expectedFrames)
{
    auto services = std::make_unique<Services>();
    const QString path = QString::fromStdString(projectPath());
    const auto t0 = std::chrono::steady_clock::now();
    if (services->loader.Load(path, QDir()) == 0)
        throw std::runtime_error("load refused");
    services->finished.acquire();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (services->model.GetObjectCount(ObjectFrame) != expectedFrames)
        throw std::runtime_error("not every frame was loaded");
    return seconds;
}

// Every processor kept busy by spinning threads of plain arithmetic while it lives.
class BackgroundLoad {
public:
    BackgroundLoad()
    {
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            threads_.emplace_back([this] {
                volatile double x = 1.0;
                while (!stop_)
                    for (int i = 0; i < 100000; ++i)
                        x = x * 1.0000001 + 1e-9;
            });
    }
    ~BackgroundLoad()
    {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void scaling(int most)
{
    std::printf("project load of small frames (%d x %d points and a 32 x 24 photo each), %d threads, load average %s\n",
                kSmallColumns, kSmallRows, kWorkers, peer::loadAverage().c_str());
    std::printf("%8s %10s %12s %14s\n", "frames", "seconds", "ms a frame", "against half");
    std::vector<int> counts;
    for (int n = 1000; n < most; n *= 2)
        counts.push_back(n);
    counts.push_back(most);
    double previous = 0;
    int previousCount = 0;
    for (int n : counts) {
        writeGridProject(n, kSmallColumns, kSmallRows, 32, 24);
        std::vector<double> runs;
        for (int r = 0; r < 5; ++r)
            runs.push_back(timedLoad(n));
        const double t = peer::median(runs);
        std::printf("%8d %10.3f %12.4f", n, t, 1000.0 * t / n);
        if (previous > 0)
            std::printf("   %.2f for %.2f times the frames", t / previous, double(n) / previousCount);
        std::printf("   (load average %s)\n", peer::loadAverage().c_str());
        std::fflush(stdout);
        if (n == 4000) {
            BackgroundLoad busy;
            std::printf("%8d %10.3f %12s   beside a background load on every processor\n", n, timedLoad(n), "");
        }
        previous = t;
        previousCount = n;
    }
}

// `obj [MiB]`: OBJ files of about that many MiB (1,700 by default) opened through the loader, the
// process's peak resident size beside the file's size: one whose faces all name a vertex never
// read (refused at its first face), and one of a grid (its mesh held). The files are parsed as
// they are read, so neither peak holds the file.
void objPeaks(int mib)
{
    const std::string path = (boost::filesystem::temp_directory_path() / "tessik_projectLoad_bench.obj").string();
    const auto peakOf = [&](const char* what) {
        const double file = static_cast<double>(boost::filesystem::file_size(path)) / (1024.0 * 1024.0);
        auto services = std::make_unique<Services>();
        resetPeak();
        const double start = statusMiB("VmRSS");
        const auto t0 = std::chrono::steady_clock::now();
        if (services->loader.Load(QString::fromStdString(path), QDir()) != 0)
            services->finished.acquire();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%-34s file %8.0f MiB   peak %8.0f MiB (from %.0f)   %.1f s   %lld frames   (load average %s)\n",
                    what, file, statusMiB("VmHWM"), start, seconds,
                    static_cast<long long>(services->model.GetObjectCount(ObjectFrame)), peer::loadAverage().c_str());
        std::fflush(stdout);
    };
    const std::uint64_t bytes = static_cast<std::uint64_t>(mib) << 20;
    {
        std::ofstream out(path, std::ios::binary);
        out << "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
        const std::string faces = [] {
            std::string block;
            for (int i = 0; i < 1 << 17; ++i)
                block += "f 1 2 9\n";
            return block;
        }();
        for (std::uint64_t written = 0; written < bytes; written += faces.size())
            out << faces;
    }
    peakOf("faces naming a vertex never read");
    {
        // a grid of n x n squares: about 100 bytes of text a square
        const int n = static_cast<int>(std::sqrt(static_cast<double>(bytes) / 100.0));
        std::ofstream out(path, std::ios::binary);
        char line[96];
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x) {
                std::snprintf(line, sizeof line, "v %.4f %.4f %.4f\n", x * 0.01, y * 0.01,
                              0.001 * ((x * 7 + y * 3) % 11));
                out << line;
            }
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const long a = static_cast<long>(y) * (n + 1) + x + 1;
                std::snprintf(line, sizeof line, "f %ld %ld %ld\nf %ld %ld %ld\n", a, a + 1, a + n + 2, a, a + n + 2,
                              a + n + 1);
                out << line;
            }
    }
    peakOf("a grid");
    boost::filesystem::remove(path);
}

// Frames of scanner size (scannerSizeProject.h), in `file` when one is named (and kept there),
// else in the temporary folder for this run.
void useScannerSizeProject(int frames, const std::string& file)
{
    const bool named = !file.empty();
    const std::string p =
        named ? file : (boost::filesystem::temp_directory_path() / "tessik_projectLoad_bench.zemko").string();
    ::writeScannerSizeProject(p, frames, named);
    project() = {p, frames};
    if (!named)
        removeProjectAtExit();
}

// `long`: the project opened alone, twice, each time closed again.
void longScan()
{
    const QString path = QString::fromStdString(projectPath());
    std::printf("long scan: %d frames of scanner size with 640 x 480 photos, %d threads (load average %s)\n",
                frameCount(), kWorkers, peer::loadAverage().c_str());
    for (int round = 1; round <= 2; ++round) {
        resetPeak();
        const double before = statusMiB("VmRSS");
        const double free = static_cast<double>(platform::freeMemoryBytes()) / (1024.0 * 1024.0);
        auto services = std::make_unique<Services>();
        const auto t0 = std::chrono::steady_clock::now();
        if (services->loader.Load(path, QDir()) == 0)
            throw std::runtime_error("the loader refused to start");
        services->finished.acquire();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long long frames = services->model.GetObjectCount(ObjectFrame);
        const std::size_t points = loadedPoints(*services);
        const double kept = statusMiB("VmRSS") - before, peak = statusMiB("VmHWM") - before;
        if (frames == 0)
            std::printf("  open %d: refused (%.1f s) with %.0f MiB free; peak %.0f MiB\n", round, seconds, free, peak);
        else
            std::printf("  open %d: %lld frames, %zu points in %.1f s; peak %.0f MiB (%.2f GiB), kept %.0f MiB "
                        "(%.2f GiB), %.1f bytes a point; %.0f MiB were free (load average %s)\n",
                        round, frames, points, seconds, peak, peak / 1024.0, kept, kept / 1024.0,
                        points ? kept * 1048576.0 / static_cast<double>(points) : 0.0, free,
                        peer::loadAverage().c_str());
        services.reset();
        std::printf("  closed: resident %.0f MiB, %.0f MiB above what it was before the open\n", statusMiB("VmRSS"),
                    statusMiB("VmRSS") - before);
        std::fflush(stdout);
    }
}

} // namespace

BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnzipEntries)->Arg(1)->Arg(kWorkers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// No arguments: the comparison with the bound, then the Google benchmarks; "peers": only the
// comparison; Google benchmark flags: only the benchmarks they select.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // the OBJ files of the peak measurements are written with printf
    testsupport::useProgramNumberFormat();
    if (argc > 1 && std::strcmp(argv[1], "scaling") == 0) {
        scaling(argc > 2 ? std::atoi(argv[2]) : 20000);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "obj") == 0) {
        objPeaks(argc > 2 ? std::atoi(argv[2]) : 1700);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "registration") == 0) {
        // three pairs: a pair of the 1,000-frame project takes over a minute
        useScannerSizeProject(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? argv[3] : "");
        comparePeers(3);
        return 0;
    }
    if (argc > 3 && std::strcmp(argv[1], "write") == 0) {
        // only the project, for runs of this or the one-click benchmark that take it as it is
        ::writeScannerSizeProject(argv[3], std::atoi(argv[2]), true);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "long") == 0) {
        useScannerSizeProject(argc > 2 ? std::atoi(argv[2]) : 2400, argc > 3 ? argv[3] : "");
        longScan();
        return 0;
    }
    const bool peersOnly = argc > 1 && std::strcmp(argv[1], "peers") == 0;
    const bool runPeers = argc == 1 || peersOnly;
    if (!peersOnly)
        benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "generating %d frames of %d points...\n", kDefaultFrames, kColumns * kRows);
    projectPath();
    if (runPeers)
        comparePeers();
    if (peersOnly)
        return 0;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
