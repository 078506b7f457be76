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
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>

#include "support/processMemory.h"
#include "support/registryStub.h"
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

constexpr int kFrames = 100;
constexpr int kColumns = 250, kRows = 200; // 50,000 points
const int kWorkers = TaskProcessor::workerCountFor(std::thread::hardware_concurrency());

QByteArray bytesOf(const std::string& s)
{
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

QByteArray frameMesh(int frame)
{
    std::vector<qelta::types::point3f> points;
    points.reserve(kColumns * kRows);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kColumns; ++x) {
            const float fx = 0.4f * x, fy = 0.4f * y;
            points.emplace_back(fx, fy, 5.f * std::sin(0.05f * fx + 0.1f * frame) * std::cos(0.04f * fy));
        }
    std::vector<qelta::types::triangle> faces;
    faces.reserve(2 * (kColumns - 1) * (kRows - 1));
    for (int y = 0; y + 1 < kRows; ++y)
        for (int x = 0; x + 1 < kColumns; ++x) {
            const std::uint32_t a = y * kColumns + x, b = a + 1, c = a + kColumns, d = c + 1;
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

QByteArray framePhoto(int frame)
{
    cv::Mat image(480, 640, CV_8UC3);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x + frame), static_cast<uchar>(y), 128);
    std::vector<uchar> encoded;
    cv::imencode(".jpg", image, encoded);
    return QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<int>(encoded.size()));
}

// Generated once per run; removed at exit.
const std::string& projectPath()
{
    static const std::string path = [] {
        const std::string p = (boost::filesystem::temp_directory_path() / "tessik_projectLoad_bench.zemko").string();
        ScanInfoDocument doc;
        doc.project.serial = "VXL.000001";
        doc.project.textureRotate = 0;
        doc.textureMatrix = {1.2, 0, 0, 3, 0, 1.6, 0, 4, 0, 0, 1, 50, 0, 0, 0, 1};
        for (int f = 0; f < kFrames; ++f) {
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
        for (int f = 0; f < kFrames; ++f) {
            archive.WriteFile(doc.frames[f].surfFileName, frameMesh(f));
            archive.WriteFile(doc.frames[f].textFileName, framePhoto(f));
        }
        archive.Close();
        std::atexit([] { std::remove(projectPath().c_str()); });
        return p;
    }();
    return path;
}

QStringList entryNames()
{
    QStringList names;
    for (int f = 0; f < kFrames; ++f)
        names << QString("frame_%1.ply").arg(f) << QString("frame_%1.jpg").arg(f);
    return names;
}

using testsupport::resetPeak;
using testsupport::statusMiB;

class Services : public RegistryStub {
public:
    Services() : store(kWorkers, nullptr, {}, nullptr, {}, nullptr, {}, nullptr, {}), pool(kWorkers)
    {
        modelStorage = &model;
        modelLoader = &loader;
        taskProcessor = &pool;
        dataCalculations = &calc;
        surfaceStorage = &store;
        model.Init(this);
        loader.Init(this);
        pool.Start(this);
        QObject::connect(&loader, &ModelLoader::LoadFinished, [this] { finished.release(); });
    }
    ~Services() override { pool.Wait(ITaskProcessor::AllTasks); }

    DataCalculations calc;
    SdkSurfaceStorage store;
    ModelStorage model;
    ModelLoader loader;
    TaskProcessor pool;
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
    if (surfaces != kFrames)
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

} // namespace

BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_UnzipEntries)->Arg(1)->Arg(kWorkers)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "generating %d frames of %d points...\n", kFrames, kColumns * kRows);
    projectPath();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
