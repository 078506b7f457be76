// The whole one-click run (see oneClickRun.h). The project: one scan of 130 frames that spiral
// five times round a closed bumpy body of radius 360 (about 850 units across, so the default
// resolution of 1.2 reconstructs it at octree depth 10), each frame a point cloud of the vertices
// its depth camera sees of an icosphere of 7 subdivisions from 350 units away (about 8,000
// points, 1 % of them outliers off the surface, the rest with a little noise), a 640 x 480 JPEG
// photo and the scanner's calibration; stored poses off by 1.5 degrees and 1 unit, as a scanner
// leaves them.
//
// The stages are the ones the main window plans (mirvan3dProcessing.cpp): F5 runs stages 2 to 8 in
// order, each whose "Use" setting is on (by default complete registration, statistical filtering,
// reconstruction, filtering by size and simplification); F6 then filters the result by size again,
// simplifies it once more when it has more than 400,000 faces (the question the window asks then,
// answered with its default button, Yes) and textures it (stage 9). They run through the store's
// stage entry; each stage's time is the stage dispatcher's, the store's and the model's own work
// between them is shown apart.
//
// Beside each mesh stage, after the run, on the input that stage had (kept in files meanwhile, so
// that they do not count in the run's memory), the closest peers in interleaved pairs with the
// stage run again on the same input through the dispatcher: statistical filtering against CGAL's
// remove_outliers (6 neighbours, on as many threads as CGAL takes, removing as many points as the
// stage flagged), simplification against CGAL's edge_collapse and meshoptimizer's simplifier to
// the same face count, with the guards of every result (meshGuards.h), and remeshing, which F5
// leaves out by default (setting "UseRemeshing"), on the filtered reconstruction at the default
// "RemeshLength" against isotropic_remeshing. Registration, reconstruction and texturing have no
// CGAL peer here (CGAL's Poisson reconstruction takes minutes on a million points; see
// `poissonCgal_bench` without arguments). Digests of the stage results (testsupport::meshDigest) show
// whether a change left them alone.
//
// With --mesh-frames the project is a long hand-held scan instead: frames of scanner size (about
// 48,000 points and 94,000 triangles each, round a bumpy body of radius 200, 2.5 degrees apart)
// with 640 x 480 photos (scannerSizeProject.h); --frames=2400 is a two-minute scan.
// --project=FILE writes the project to FILE and keeps it, or takes the one an earlier run wrote
// there, as thousands of frames take long to generate.
//
// Usage: poissonCgal_bench run [--frames=N (130)] [--subdivisions=S (7)] [--radius=R (360)]
//                              [--pairs=P (1)] [--no-peers] [--keep-inputs=DIR]
//                              [--mesh-frames] [--project=FILE]
// --keep-inputs writes the inputs of the simplification and texturing runs to DIR as PLY files
// ("F5-7.ply" is the filtered reconstruction, remeshing's input; "F6-9.ply" the mesh the texture
// is laid out on), for simplify_bench, remesh_bench, atlas_bench and the like.
// (a smaller radius makes a smaller reconstruction, for trying the benchmark out quickly).
// The texturing stage draws with OpenGL: run it with a display (or under xvfb-run).
#include "cgal/oneClickRun.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSemaphore>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Dense>

#include "atlasQuality.h"
#include "cgal/cgalPeers.h"
#include "cgal/defaultSettings.h"
#include "cgal/meshoptPeer.h"
#include "cgal/scanPlacement.h"
#include "loader/IModelLoader.h"
#include "loader/ModelLoader.h"
#include "meshGuards.h"
#include "support/meshMeasures.h"
#include "model/IModelStorage.h"
#include "peerRatio.h"
#include "processing/AlgorithmProcessor.h"
#include "processing/runSdkAlgorithm.h"
#include "scannerSizeProject.h"
#include "services/GlobalObjects.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceInfo.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/processMemory.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/textureMeasures.h"
#include "tasks/ITaskProcessor.h"
#include "textureSteps.h"
#include "types/plyMeshFile.h"
#include "types/projectionCamera.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace {

using Clock = std::chrono::steady_clock;
using qelta::types::point3f;
using qelta::types::triMesh;

double since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Options {
    int frames = 130;
    int subdivisions = 7;
    int radius = 360;
    int pairs = 1;
    bool peers = true;
    std::string keepInputs; // folder for the mesh stages' inputs as PLY files
    bool meshFrames = false; // frames of scanner size instead of the point clouds
    std::string project;     // the project's file, kept (and taken when it is there)
};

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) { return a.rfind(key, 0) == 0 ? std::atoi(a.c_str() + std::strlen(key)) : -1; };
        if (value("--frames=") > 0)
            o.frames = value("--frames=");
        else if (value("--subdivisions=") > 0)
            o.subdivisions = value("--subdivisions=");
        else if (value("--radius=") > 0)
            o.radius = value("--radius=");
        else if (value("--pairs=") > 0)
            o.pairs = value("--pairs=");
        else if (a == "--no-peers")
            o.peers = false;
        else if (a.rfind("--keep-inputs=", 0) == 0)
            o.keepInputs = a.substr(std::strlen("--keep-inputs="));
        else if (a == "--mesh-frames")
            o.meshFrames = true;
        else if (a.rfind("--project=", 0) == 0)
            o.project = a.substr(std::strlen("--project="));
        else
            throw std::invalid_argument("unknown option " + a);
    }
    return o;
}

// ---- stage inputs kept for the peers, in files ----

void writeBytes(std::ofstream& out, const void* data, std::size_t bytes)
{
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

void readBytes(std::ifstream& in, void* data, std::size_t bytes)
{
    if (!in.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes)))
        throw std::runtime_error("a kept stage input could not be read back");
}

// Positions and faces in mesh order; read back into a mesh of the same vertices and faces.
void keepMesh(const std::string& file, const triMesh& mesh)
{
    const auto& k = mesh.kernel();
    std::ofstream out(file, std::ios::binary);
    const std::uint64_t counts[2] = {k.n_vertices(), k.n_faces()};
    writeBytes(out, counts, sizeof counts);
    for (auto v : k.vertices())
        writeBytes(out, k.point(v).data(), 3 * sizeof(float));
    for (auto f : k.faces())
        for (auto v : k.fv_range(f)) {
            const auto i = static_cast<std::uint32_t>(v.idx());
            writeBytes(out, &i, sizeof i);
        }
}

std::shared_ptr<triMesh> keptMesh(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::uint64_t counts[2];
    readBytes(in, counts, sizeof counts);
    std::vector<point3f> points(counts[0]);
    std::vector<qelta::types::triangle> faces(counts[1]);
    readBytes(in, points.data(), points.size() * sizeof(point3f));
    readBytes(in, faces.data(), faces.size() * sizeof(qelta::types::triangle));
    auto mesh = std::make_shared<triMesh>();
    mesh->addVertices(points);
    mesh->addFaces(faces);
    mesh->updateFaceIndices();
    return mesh;
}

// The cloud points (or mesh vertices) of every frame, in world coordinates.
std::vector<point3f> pointsInWorld(const qelta::types::scan& s)
{
    std::vector<point3f> out;
    for (int j = 0; j < s.frameCount(); ++j) {
        const auto& frame = s.frameAt(j);
        if (!frame)
            continue;
        const qelta::types::matrix4d M = peer::frameToWorld(s, j);
        const float* p = frame->getPoints();
        for (std::size_t i = 0; p && i < frame->getPointCount(); ++i, p += 3) {
            point3f w;
            for (int r = 0; r < 3; ++r)
                w[r] = static_cast<float>(M[4 * r] * p[0] + M[4 * r + 1] * p[1] + M[4 * r + 2] * p[2] + M[4 * r + 3]);
            out.push_back(w);
        }
    }
    return out;
}

std::size_t flaggedPoints(const qelta::types::scan& s)
{
    std::size_t flagged = 0;
    for (int j = 0; j < s.frameCount(); ++j)
        if (const auto& frame = s.frameAt(j))
            for (auto b : frame->cloud().perPointBytes)
                flagged += b == 0 ? 1 : 0;
    return flagged;
}

std::size_t facesOf(const std::vector<std::shared_ptr<qelta::types::scan>>& scans)
{
    if (scans.empty() || !scans[0] || scans[0]->frameCount() == 0 || !scans[0]->frameAt(0))
        return 0;
    return scans[0]->frameAt(0)->kernel().n_faces();
}

// ---- the run ----

// The stage's log lines (written to standard output) while it lives: each goes on to standard
// output as before and, without its "message: " or "verbose: ", to the texturing steps' clock.
class stageLogTap {
public:
    explicit stageLogTap(bench::textureSteps& steps) : steps_(steps)
    {
        std::fflush(stdout);
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("no pipe for the stage's log");
        console_ = dup(1);
        dup2(ends[1], 1);
        close(ends[1]);
        reader_ = std::thread([this, in = ends[0]] {
            std::string pending;
            char buffer[4096];
            ssize_t got;
            while ((got = read(in, buffer, sizeof buffer)) > 0) {
                if (write(console_, buffer, static_cast<std::size_t>(got)) < 0) {
                    // the console is gone; the steps are still wanted
                }
                pending.append(buffer, static_cast<std::size_t>(got));
                std::size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    std::string line = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    for (const char* prefix : {"message: ", "verbose: "})
                        if (line.rfind(prefix, 0) == 0)
                            line.erase(0, std::strlen(prefix));
                    steps_.line(line);
                }
            }
            close(in);
        });
    }
    ~stageLogTap()
    {
        std::fflush(stdout);
        dup2(console_, 1); // the pipe's last writer closes: the reader sees its end
        reader_.join();
        close(console_);
    }
    stageLogTap(const stageLogTap&) = delete;
    stageLogTap& operator=(const stageLogTap&) = delete;

private:
    bench::textureSteps& steps_;
    int console_ = -1;
    std::thread reader_;
};

struct stageRecord {
    std::string phase;
    int stage = 0;
    std::string name;
    std::string input;
    double seconds = 0.0;
    double peakMiB = 0.0;
    bool ok = false;
    std::string keptFile; // the input kept for the peer, when the stage has one
    std::string texturingFile; // the texturing stage's input, kept for --keep-inputs
    std::size_t flagged = 0, points = 0;
};

class runRecorder {
public:
    // `keep`: the inputs of the stages with a peer are kept in files (for the peers, or --keep-inputs).
    runRecorder(SdkSurfaceStorage* store, IAlgorithmProcessor* processor, const std::string& folder, bool keep)
        : processor_(processor), folder_(folder), keep_(keep)
    {
        store->setAlgorithmRunner([this](int stage, const SdkScanList& a, std::vector<std::uint64_t> ia,
                                         const SdkScanList& b, std::vector<std::uint64_t> ib, double* poses,
                                         int threads, IAlgorithmCallback* callback, qelta::types::iProgress* progress,
                                         qelta::types::iCancel* cancel) {
            return run(stage, a, std::move(ia), b, std::move(ib), poses, threads, callback, progress, cancel);
        });
    }

    std::string phase;
    bool keepTexturingInput = false; // for --keep-inputs only: no peer reads it
    std::vector<stageRecord> records;
    double runPeakMiB = 0.0;
    std::unique_ptr<bench::textureSteps> texturing; // the last texturing run's steps

private:
    bool run(int stage, const SdkScanList& a, std::vector<std::uint64_t> ia, const SdkScanList& b,
             std::vector<std::uint64_t> ib, double* poses, int threads, IAlgorithmCallback* callback,
             qelta::types::iProgress* progress, qelta::types::iCancel* cancel)
    {
        stageRecord r;
        r.phase = phase;
        r.stage = stage;
        const StageInfo* info = processor_->GetStage(stage);
        r.name = info ? info->name.toStdString() : std::to_string(stage);
        // what was there before this stage (the store's and the model's work) counts for the run
        runPeakMiB = std::max(runPeakMiB, testsupport::statusMiB("VmHWM"));
        const std::string file = folder_ + "/input" + std::to_string(records.size());
        if (stage == 2 || stage == 3 || stage == 4) {
            std::size_t points = 0;
            for (const auto& s : a)
                for (int j = 0; s && j < s->frameCount(); ++j)
                    points += s->frameAt(j) ? s->frameAt(j)->getPointCount() : 0;
            r.points = points;
            r.input = std::to_string(a.empty() || !a[0] ? 0 : a[0]->frameCount()) + " frames, " +
                      std::to_string(points) + " points";
        } else {
            r.input = std::to_string(facesOf(b)) + " faces";
        }
        if (!keep_) {
        } else if (stage == 3 && !a.empty() && a[0]) {
            const std::vector<point3f> points = pointsInWorld(*a[0]);
            std::ofstream out(file, std::ios::binary);
            const std::uint64_t count = points.size();
            writeBytes(out, &count, sizeof count);
            writeBytes(out, points.data(), points.size() * sizeof(point3f));
            r.keptFile = file;
        } else if (stage == 7 && facesOf(b) > 0) {
            keepMesh(file, *b[0]->frameAt(0));
            r.keptFile = file;
        } else if (stage == SdkTexturing && keepTexturingInput && facesOf(b) > 0) {
            keepMesh(file, *b[0]->frameAt(0));
            r.texturingFile = file;
        }
        std::fflush(stdout);
        testsupport::resetPeak();
        const auto t0 = Clock::now();
        std::unique_ptr<bench::textureSteps> steps;
        if (stage == SdkTexturing) {
            steps = std::make_unique<bench::textureSteps>();
            stageLogTap tap(*steps);
            r.ok = runSdkAlgorithm(stage, a, std::move(ia), b, std::move(ib), poses, threads, callback, progress,
                                   cancel);
        } else {
            r.ok = runSdkAlgorithm(stage, a, std::move(ia), b, std::move(ib), poses, threads, callback, progress,
                                   cancel);
        }
        r.seconds = since(t0);
        if (steps) {
            steps->finish(); // resets the peak: the steps keep theirs
            texturing = std::move(steps);
        }
        r.peakMiB = testsupport::statusMiB("VmHWM");
        if (stage == SdkTexturing && texturing)
            r.peakMiB = std::max(r.peakMiB, texturing->peakMiB());
        runPeakMiB = std::max(runPeakMiB, r.peakMiB);
        if (stage == 3 && !a.empty() && a[0])
            r.flagged = flaggedPoints(*a[0]);
        testsupport::resetPeak();
        std::lock_guard<std::mutex> lock(mutex_);
        records.push_back(r);
        return r.ok;
    }

    IAlgorithmProcessor* processor_;
    std::string folder_;
    bool keep_;
    std::mutex mutex_;
};

// Runs the planned stage runs to the end with the event loop going, as in the program: a result
// enters the model on this thread before a later stage builds on it. Returns the wall time.
double runPlanned(IGlobalObjects* globals)
{
    auto* processor = dynamic_cast<AlgorithmProcessor*>(globals->GetAlgorithmProcessor());
    QSemaphore finished;
    const auto connection =
        QObject::connect(processor, &AlgorithmProcessor::AlgorithmFinished, [&] { finished.release(); });
    const auto t0 = Clock::now();
    const std::uint32_t task = processor->RunAlgorithms();
    if (task == 0)
        throw std::runtime_error("the processing front end refused the run");
    while (!finished.tryAcquire(1, 20))
        QCoreApplication::processEvents();
    globals->GetTaskProcessor()->Wait(task);
    const double seconds = since(t0);
    QCoreApplication::processEvents();
    QObject::disconnect(connection);
    return seconds;
}

bool useStage(IGlobalObjects* globals, int stage)
{
    QVariant value;
    return globals->GetSettings()->GetValue(SettingUseFirstStage + stage, value) && value.toBool();
}

// The stage runs F5 plans for one project with one scan (mirvan3d::planOneClickRuns, type 1).
void planF5(IGlobalObjects* globals, quint64 scan)
{
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    processor->ClearStageRuns();
    std::uint64_t previous = 0;
    for (int s = SdkCompleteRegistration; s <= SdkFloorDetection; ++s) {
        if (!useStage(globals, s))
            continue;
        const StageInfo* e = processor->GetStage(s);
        std::vector<std::uint64_t> inputs;
        if (e->takesScans)
            inputs = {scan};
        previous = planStageRun(*processor, s, std::move(inputs), {}, e->takesResults ? previous : 0);
    }
}

// The stage runs F6 plans when the project has a surface without texture (type 2).
void planF6(IGlobalObjects* globals, quint64 scan, quint64 mesh)
{
    constexpr int texturingFaceLimit = 400000; // above it the window offers to simplify first
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    processor->ClearStageRuns();
    std::uint64_t previous = planStageRun(*processor, SdkFilteringBySize, {}, {mesh}, 0);
    ModelIdList frames;
    globals->GetModelStorage()->GetObjectIds(mesh, frames, ObjectFrame, false);
    SdkSurfaceInfo surface;
    if (!frames.isEmpty() && globals->GetSurfaceStorage()->getSurfaceInfo(frames.first(), surface) &&
        surface.faceCount > texturingFaceLimit)
        previous = planStageRun(*processor, SdkSimplification, {}, {mesh}, 0);
    planStageRun(*processor, SdkTexturing, {scan}, {}, previous);
}

// The last result of the project without texture, 0 when there is none.
quint64 untexturedResult(IModelStorage* model, quint64 project)
{
    ModelIdList scans;
    model->GetObjectIds(project, scans, ObjectScan, true);
    for (int j = scans.size() - 1; j > 0; --j) {
        ModelScanInfo info;
        if (model->GetScanInfo(scans[j], info, nullptr) && info.nonTexturedResult)
            return scans[j];
    }
    return 0;
}

// FNV-1a over the texture's texels and the texture coordinates with their index triples of a
// result's mesh (0 without texture): equal before and after a change of the texturing's speed.
std::uint64_t textureDigest(IGlobalObjects* globals, quint64 result)
{
    ModelIdList frames;
    globals->GetModelStorage()->GetObjectIds(result, frames, ObjectFrame, false);
    const auto mesh = frames.isEmpty() ? nullptr : globals->GetSurfaceStorage()->getSurfaceMesh(frames.first());
    const auto texture = mesh ? mesh->photo().getImage() : nullptr;
    if (!texture || texture->empty())
        return 0;
    std::uint64_t digest = 14695981039346656037ull;
    auto add = [&](const void* data, std::size_t bytes) {
        for (std::size_t b = 0; b < bytes; ++b)
            digest = (digest ^ static_cast<const std::uint8_t*>(data)[b]) * 1099511628211ull;
    };
    for (int r = 0; r < texture->rows; ++r)
        add(texture->ptr(r), texture->cols * texture->elemSize());
    const auto uvs = mesh->photo().getTexCoords();
    const auto triples = mesh->photo().getTexCoordIndices();
    if (uvs.count > 0)
        add(uvs.data, static_cast<std::size_t>(uvs.count) * sizeof(uvs.data[0]));
    if (triples.count > 0)
        add(triples.data, static_cast<std::size_t>(triples.count) * sizeof(triples.data[0]));
    return digest;
}

std::uint64_t resultDigest(IGlobalObjects* globals, quint64 result, std::size_t* faces)
{
    ModelIdList frames;
    globals->GetModelStorage()->GetObjectIds(result, frames, ObjectFrame, false);
    const auto mesh = frames.isEmpty() ? nullptr : globals->GetSurfaceStorage()->getSurfaceMesh(frames.first());
    *faces = mesh ? mesh->kernel().n_faces() : 0;
    return mesh ? testsupport::meshDigest(*mesh) : 0;
}

// The textured result against the project's truth, as the texturing stage's test measures it
// (psnrAgainstProjectTruth), and the atlas's own quality (atlasQuality.h).
void printTexturedQuality(IGlobalObjects* globals, quint64 result, const testsupport::SyntheticProject& truth)
{
    ModelIdList frames;
    globals->GetModelStorage()->GetObjectIds(result, frames, ObjectFrame, false);
    const auto mesh = frames.isEmpty() ? nullptr : globals->GetSurfaceStorage()->getSurfaceMesh(frames.first());
    if (truth.frames.empty() || !mesh || !mesh->photo().getImage() || mesh->photo().getImage()->empty())
        return; // a project of mesh frames, or one taken from a file, has no truth to measure against
    std::size_t counted = 0;
    const double psnr = testsupport::psnrAgainstProjectTruth(*mesh, truth, &counted);
    std::printf("texture against the photos' truth: PSNR %.2f dB at %zu of %zu face centroids\n", psnr, counted,
                static_cast<std::size_t>(mesh->kernel().n_faces()));
    bench::measureAtlas(*mesh, 1024)
        .print("the textured result's atlas");
}

// ---- the peers ----

// A scan of one frame at the origin holding `mesh`.
std::shared_ptr<qelta::types::scan> scanOf(const std::shared_ptr<triMesh>& mesh)
{
    auto s = qelta::types::scan::create(1);
    const auto identity = qelta::types::identity4d();
    s->addFrame(mesh, identity.data());
    return s;
}

// The stage through the dispatcher with the default settings on a scan holding `mesh` as a result
// object's surface; the mesh it hands back.
std::shared_ptr<triMesh> stageOnMesh(int stage, const std::shared_ptr<triMesh>& mesh)
{
    peer::DefaultSettings callback;
    std::streambuf* console = std::cout.rdbuf(nullptr); // the stages' progress lines
    const bool ok = runSdkAlgorithm(stage, {}, {}, {scanOf(mesh)}, {1}, nullptr, 0, &callback, nullptr, nullptr);
    std::cout.rdbuf(console);
    if (!ok || !callback.result || callback.result->frameCount() == 0)
        return nullptr;
    return callback.result->frameAt(0);
}

float defaultFloat(int index)
{
    peer::DefaultSettings settings;
    float value = 0.f;
    settings.GetFloatParameter(index, &value);
    return value;
}

void comparePeers(const std::vector<stageRecord>& records, const Options& o)
{
    std::printf("\npeers on the same inputs, %d interleaved pair(s) each (ours run again through the dispatcher); "
                "load average %s\n",
                o.pairs, peer::loadAverage().c_str());
    bool remeshed = false;
    for (const stageRecord& r : records) {
        if (r.keptFile.empty())
            continue;
        const std::string what = r.phase + " " + std::to_string(r.stage) + " " + r.name;
        if (r.stage == 3) {
            std::ifstream in(r.keptFile, std::ios::binary);
            std::uint64_t count = 0;
            readBytes(in, &count, sizeof count);
            std::vector<point3f> points(count);
            readBytes(in, points.data(), points.size() * sizeof(point3f));
            const double share = points.empty() ? 0.0 : double(r.flagged) / double(points.size());
            std::shared_ptr<qelta::types::scan> scan;
            std::size_t kept = 0;
            peer::compare(
                what, "CGAL remove_outliers", o.pairs,
                [&] {
                    peer::DefaultSettings callback;
                    std::streambuf* console = std::cout.rdbuf(nullptr);
                    runSdkAlgorithm(3, {scan}, {}, {}, {}, nullptr, 0, &callback, nullptr, nullptr);
                    std::cout.rdbuf(console);
                },
                [&] { kept = peer::cgalRemoveOutliers(points, 6, share); },
                [&] {
                    auto cloud = std::make_shared<triMesh>();
                    for (const auto& p : points)
                        cloud->cloud().addPoint(p, point3f(0.f, 0.f, 1.f));
                    scan = scanOf(cloud);
                });
            std::printf("  ours flagged %zu of %zu points (%.2f %%), CGAL removed %zu\n", r.flagged, points.size(),
                        100.0 * share, points.size() - kept);
            continue;
        }
        // simplification; the first one's input is also the filtered reconstruction that remeshing
        // gets when it is switched on
        const auto input = keptMesh(r.keptFile);
        const std::size_t faces = input->kernel().n_faces();
        const int target = std::max(10, static_cast<int>(static_cast<float>(faces) / defaultFloat(8)));
        {
            peer::side ours{"ours", [&] { return stageOnMesh(7, input); }};
            std::vector<peer::side> peers{
                {"CGAL edge_collapse", [&] { return peer::cgalEdgeCollapse(*input, static_cast<std::size_t>(target)); }}};
            if (peer::meshoptimizerBuiltIn())
                peers.push_back(
                    {"meshopt_simplify", [&] { return peer::meshoptSimplify(*input, static_cast<std::size_t>(target)); }});
            peer::compareSides(what + ", " + std::to_string(faces) + " faces to " + std::to_string(target), *input, ours,
                               peers, o.pairs);
        }
        std::shared_ptr<triMesh> ours, theirs;
        if (!remeshed) {
            remeshed = true;
            const float length = defaultFloat(20);
            peer::compare("remeshing (off by default), " + std::to_string(faces) + " faces", "CGAL isotropic_remeshing",
                          o.pairs, [&] { ours = stageOnMesh(6, input); },
                          [&] { theirs = peer::cgalIsotropicRemeshing(*input, length, 1); });
            std::printf("  at %.2f: ours %zu faces (digest %016llx), CGAL %zu faces\n", length,
                        ours ? ours->kernel().n_faces() : 0,
                        ours ? static_cast<unsigned long long>(testsupport::meshDigest(*ours)) : 0ull,
                        theirs ? theirs->kernel().n_faces() : 0);
        }
    }
}

} // namespace

int oneClickRun(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    testsupport::coreApplication();
    testsupport::TempDir dir;
    testsupport::SyntheticProject truth; // kept without its frames' surfaces and photos
    const std::string archive = o.project.empty() ? dir.file("large.zemko") : o.project;
    if (o.meshFrames) {
        writeScannerSizeProject(archive, o.frames, !o.project.empty());
    } else if (!o.project.empty() && QFileInfo::exists(QString::fromStdString(archive))) {
        std::printf("the project in %s is taken as it is\n", archive.c_str());
    } else {
        const auto t0 = Clock::now();
        testsupport::SyntheticProjectOptions p;
        p.frames = o.frames;
        p.subdivisions = o.subdivisions;
        p.radius = static_cast<float>(o.radius);
        p.surfaceDetail = 0.06;
        p.cameraDistance = static_cast<float>(o.radius) + 350.f;
        p.photoWidth = 640;
        p.photoHeight = 480;
        p.focalPixels = 657.f;
        p.textureSize = cv::Size(2048, 1024);
        p.latitudes = {{1.3, -1.3}};
        p.latitudeSweep = true;
        p.sweepDegrees = 5 * 360.0;
        p.markers = 0; // frames with markers count as placed by the scanner
        p.pointClouds = true;
        p.outlierShare = 0.01;
        p.pointNoise = 0.1;
        truth = testsupport::writeSyntheticProject(archive, p);
        truth.shape.reset();
        for (testsupport::SyntheticFrame& frame : truth.frames) {
            frame.mesh.reset();
            frame.idealPhoto.release();
            frame.photo.release();
        }
        std::printf("project of %d frames written in %.1f s\n", o.frames, since(t0));
    }

    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects();
    if (!globals)
        throw std::runtime_error("the program's services could not be made");
    IModelStorage* model = globals->GetModelStorage();
    {
        QSemaphore loaded;
        QObject::connect(dynamic_cast<ModelLoader*>(globals->GetModelLoader()), &ModelLoader::LoadFinished,
                         [&] { loaded.release(); });
        const auto t0 = Clock::now();
        testsupport::resetPeak();
        const double before = testsupport::statusMiB("VmRSS");
        if (globals->GetModelLoader()->Load(QString::fromStdString(archive), QDir()) == 0)
            throw std::runtime_error("the loader refused the project");
        while (!loaded.tryAcquire(1, 20))
            QCoreApplication::processEvents();
        globals->GetTaskProcessor()->Wait(ITaskProcessor::AllTasks);
        QCoreApplication::processEvents();
        ModelIdList frames;
        model->GetObjectIds(0, frames, ObjectFrame, false);
        std::size_t points = 0;
        for (const quint64 id : frames)
            if (const auto mesh = globals->GetSurfaceStorage()->getSurfaceMesh(id))
                points += mesh->getPointCount();
        const double kept = testsupport::statusMiB("VmRSS") - before;
        std::printf("project of %d frames, %zu points loaded in %.1f s; resident %.0f MiB, %.0f MiB (%.1f bytes a point) "
                    "of it the project's, peak %.0f MiB\n",
                    frames.size(), points, since(t0), testsupport::statusMiB("VmRSS"), kept,
                    points ? kept * 1048576.0 / static_cast<double>(points) : 0.0, testsupport::statusMiB("VmHWM"));
    }
    ModelIdList projects, scans;
    model->GetObjectIds(0, projects, ObjectProject, true);
    if (projects.size() != 1 || !model->GetObjectIds(projects[0], scans, ObjectScan, true) || scans.isEmpty())
        throw std::runtime_error("the loaded project has no scan");
    const quint64 project = projects[0], scan = scans[0];

    runRecorder recorder(globals->GetSurfaceStorage(), globals->GetAlgorithmProcessor(), dir.path(),
                         o.peers || !o.keepInputs.empty());
    recorder.keepTexturingInput = !o.keepInputs.empty();
    std::printf("load average before the run: %s\n", peer::loadAverage().c_str());
    std::fflush(stdout);
    std::streambuf* console = std::cout.rdbuf(nullptr); // the stages' progress lines
    testsupport::resetPeak();
    recorder.phase = "F5";
    planF5(globals.get(), scan);
    const double f5 = runPlanned(globals.get());
    const quint64 mesh = untexturedResult(model, project);
    std::size_t f5Faces = 0;
    const std::uint64_t f5Digest = mesh ? resultDigest(globals.get(), mesh, &f5Faces) : 0;
    double f6 = 0.0;
    recorder.phase = "F6";
    if (mesh) {
        planF6(globals.get(), scan, mesh);
        f6 = runPlanned(globals.get());
    }
    recorder.runPeakMiB = std::max(recorder.runPeakMiB, testsupport::statusMiB("VmHWM"));
    std::cout.rdbuf(console);
    std::printf("load average after the run: %s\n\n", peer::loadAverage().c_str());

    const double total = f5 + f6;
    double stages = 0.0, reconstructionPeak = 0.0;
    std::printf("%-5s %-32s %-30s %9s %7s %10s\n", "", "stage", "input", "time s", "share", "peak MiB");
    for (const stageRecord& r : recorder.records) {
        std::printf("%-5s %-32s %-30s %9.2f %6.1f%% %10.0f%s\n", r.phase.c_str(),
                    (std::to_string(r.stage) + " " + r.name).c_str(), r.input.c_str(), r.seconds,
                    100.0 * r.seconds / total, r.peakMiB, r.ok ? "" : "  FAILED");
        stages += r.seconds;
        if (r.stage == 4)
            reconstructionPeak = std::max(reconstructionPeak, r.peakMiB);
    }
    std::printf("%-5s %-32s %-30s %9.2f %6.1f%%\n", "", "store and model between stages", "", total - stages,
                100.0 * (total - stages) / total);
    std::printf("%-5s %-32s %-30s %9.2f  (F5 %.2f s, F6 %.2f s)\n", "", "whole run", "", total, f5, f6);
    std::printf("peak memory of the run %.0f MiB; the reconstruction's own %.0f MiB (%.2fx)\n", recorder.runPeakMiB,
                reconstructionPeak, reconstructionPeak > 0 ? recorder.runPeakMiB / reconstructionPeak : 0.0);
    std::size_t textured = 0;
    ModelIdList after;
    model->GetObjectIds(project, after, ObjectScan, true);
    const std::uint64_t texturedDigest = after.size() > 2 ? resultDigest(globals.get(), after.last(), &textured) : 0;
    std::printf("F5 result: %zu faces, digest %016llx; textured result: %zu faces, digest %016llx\n", f5Faces,
                static_cast<unsigned long long>(f5Digest), textured, static_cast<unsigned long long>(texturedDigest));
    if (after.size() > 2) {
        std::printf("texture and texture coordinates digest %016llx\n",
                    static_cast<unsigned long long>(textureDigest(globals.get(), after.last())));
        printTexturedQuality(globals.get(), after.last(), truth);
    }
    if (recorder.texturing) {
        std::printf("\nthe texturing's steps (peak: since the step before)\n");
        recorder.texturing->print();
        std::printf("  texturing peak %.2fx the reconstruction's own\n",
                    reconstructionPeak > 0 ? recorder.texturing->peakMiB() / reconstructionPeak : 0.0);
    }
    std::fflush(stdout);

    const std::vector<stageRecord> records = recorder.records;
    globals.reset(); // the loaded project is not needed by the peers
    if (!o.keepInputs.empty() && !QDir().mkpath(QString::fromStdString(o.keepInputs)))
        std::printf("could not make the folder %s\n", o.keepInputs.c_str());
    for (const stageRecord& r : records)
        if (!o.keepInputs.empty() && r.stage == 7 && !r.keptFile.empty()) {
            const std::string file = o.keepInputs + "/" + r.phase + "-7.ply";
            std::ofstream out(file, std::ios::binary);
            if (!out || !qelta::types::writePly(out, *keptMesh(r.keptFile)))
                std::printf("could not write %s\n", file.c_str());
        } else if (!o.keepInputs.empty() && !r.texturingFile.empty()) {
            const std::string file = o.keepInputs + "/" + r.phase + "-" + std::to_string(r.stage) + ".ply";
            std::ofstream out(file, std::ios::binary);
            if (!out || !qelta::types::writePly(out, *keptMesh(r.texturingFile)))
                std::printf("could not write %s\n", file.c_str());
        }
    if (o.peers)
        comparePeers(records, o);
    std::printf("load average at the end: %s\n", peer::loadAverage().c_str());
    return 0;
}
