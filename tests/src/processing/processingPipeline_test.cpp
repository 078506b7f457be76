// Processing and saving through the services the registry makes: a plan of Finalizing Mesh and a
// Remeshing run that depends on it reaches the surface store's stage entry, the result object
// made inside the first stage becomes the second run's target, and the result is then exported
// and saved with its project. Finalizing Mesh also runs for real on the frames of a synthetic
// project and yields one closed exported mesh.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariant>
#include <mutex>

#include <algorithm>

#include "model/IModelStorage.h"
#include "processing/runSdkAlgorithm.h"
#include "model/ModelLoad.h"
#include "processing/AlgorithmProcessor.h"
#include "services/GlobalObjects.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/assimpInfo.h"
#include "support/meshFixtures.h"
#include "support/meshMeasures.h"
#include "support/pinnedDigests.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "tasks/ITaskProcessor.h"
#include "types/scan.h"

namespace {

TEST(ProcessingPipeline, ResultOfOneStageFeedsTheNextAndIsSaved)
{
    testsupport::coreApplication();
    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects();
    ASSERT_TRUE(globals);
    IModelStorage* model = globals->GetModelStorage();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();

    IModelProjectLoad* load = model->CreateProjectLoad();
    load->GetInfo()->name = "Bust";
    IModelScanLoad* scanLoad = load->AddScan(0, {});
    scanLoad->GetInfo()->name = "Scan";
    const quint64 scanId = scanLoad->GetId();
    const auto identity = qelta::types::identity4d();
    for (int i = 0; i < 2; ++i) {
        IModelFrameLoad* frame = scanLoad->GetOrCreateFrame(i, FrameCaptured);
        frame->GetInfo()->surfFileName = QString("f%1.ply").arg(i);
        ASSERT_TRUE(store->insertSurface(scanId, frame->GetId(), i, testsupport::makeGrid(2, 2, testsupport::GridTexture::none),
                                         identity.data(), false));
    }
    model->ApplyProjectLoad(load);
    model->ReleaseProjectLoad(load);

    std::mutex m;
    std::vector<std::pair<int, std::vector<std::uint64_t>>> calls; // stage, ids the stage got
    store->setAlgorithmRunner([&](int stage, const SdkScanList&, std::vector<std::uint64_t> idsA, const SdkScanList&,
                                  std::vector<std::uint64_t> idsB, double*, int, IAlgorithmCallback* callback,
                                  qelta::types::iProgress* progress, qelta::types::iCancel*) {
        {
            std::lock_guard<std::mutex> l(m);
            calls.emplace_back(stage, stage == SdkFinalizingMesh ? idsA : idsB);
        }
        if (stage != SdkFinalizingMesh)
            return true;
        progress->progress(50);
        auto merged = qelta::types::scan::create(0);
        merged->addFrame(testsupport::makeGrid(4, 3, testsupport::GridTexture::none), identity.data());
        SdkScanList results{merged};
        return callback->AddResults(idsA, SdkFinalizingMesh, &results);
    });
    auto* front = dynamic_cast<AlgorithmProcessor*>(processor);
    std::vector<std::pair<int, int>> progress;
    QObject::connect(front, &AlgorithmProcessor::Progress, [&](int c, int t) {
        std::lock_guard<std::mutex> l(m);
        progress.emplace_back(c, t);
    });

    StageRun finalizing;
    finalizing.stage = SdkFinalizingMesh;
    finalizing.inputs = {scanId};
    processor->AddStageRun(finalizing);
    StageRun remeshing;
    remeshing.stage = SdkRemeshing;
    remeshing.dependsOn = finalizing.runId;
    processor->AddStageRun(remeshing);
    const uint32_t task = processor->RunAlgorithms();
    ASSERT_NE(task, 0u);
    globals->GetTaskProcessor()->Wait(task);
    QCoreApplication::processEvents(); // planned objects enter the model on this thread

    ModelIdList scans;
    ASSERT_TRUE(model->GetObjectIds(0, scans, ObjectScan, true));
    ASSERT_EQ(scans.size(), 2);
    const quint64 resultId = scans.last();
    ModelScanInfo result;
    ASSERT_TRUE(model->GetScanInfo(resultId, result, nullptr));
    EXPECT_TRUE(result.isResult && result.nonTexturedResult);
    {
        std::lock_guard<std::mutex> l(m);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].second, std::vector<std::uint64_t>({scanId}));
        EXPECT_EQ(calls[1].first, SdkRemeshing);
        EXPECT_EQ(calls[1].second, std::vector<std::uint64_t>({resultId}));
        // The store's percentage reaches the front end through the registry's callback.
        // (the finalizing run is weighted 8, the remeshing run 4: half of the first is 400 of 1200)
        EXPECT_NE(std::find(progress.begin(), progress.end(), std::make_pair(400, 1200)), progress.end());
        EXPECT_EQ(progress.back(), std::make_pair(1200, 1200));
    }

    testsupport::TempDir dir;
    const std::string obj = dir.file("merged.obj");
    uint32_t save = processor->SaveObjectAs(QString::fromStdString(obj), resultId);
    ASSERT_NE(save, 0u);
    globals->GetTaskProcessor()->Wait(save);
    const testsupport::AssimpInfo info = testsupport::assimpInfo(obj);
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.vertices, 20);
    EXPECT_EQ(info.faces, 24);

    save = processor->SaveProjects(QString::fromStdString(dir.path()), {scanId}, 0);
    ASSERT_NE(save, 0u);
    globals->GetTaskProcessor()->Wait(save);
    std::string out;
    const int status = testsupport::runPython(R"PY(
import sys, zipfile
import xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
r = ET.fromstring(z.read("scan_info.xml")).find("Result")
print(",".join(z.namelist()) + "|" + r.find("surf_filename").text + "|" + r.find("surf_name").text)
)PY",
                                              "'" + dir.file("[0] Bust_Scan.zemko") + "'", &out);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(out, "scan_info.xml,f0.ply,f1.ply,Result.ply|Result.ply|Result (Non-Textured)\n");
}

// Finalizing Mesh through the processing front end on the frames of a synthetic project: the
// frames enter the model and the surface store as a loaded project's would, the plan runs on the
// task pool, and the result scan's id comes back (0 when there is none; `log` holds the stages'
// output).
quint64 finalizeFrames(IGlobalObjects& globals, const testsupport::SyntheticProject& truth, std::string& log)
{
    IModelStorage* model = globals.GetModelStorage();
    SdkSurfaceStorage* store = globals.GetSurfaceStorage();
    IAlgorithmProcessor* processor = globals.GetAlgorithmProcessor();
    // A closed result: no trimming of the parts the frames did not see.
    EXPECT_TRUE(globals.GetSettings()->SetValue(SettingFillHoles, QVariant(0)));

    IModelProjectLoad* load = model->CreateProjectLoad();
    load->GetInfo()->name = "Shape";
    IModelScanLoad* scanLoad = load->AddScan(0, {});
    scanLoad->GetInfo()->name = "Scan";
    const quint64 scanId = scanLoad->GetId();
    for (std::size_t i = 0; i < truth.frames.size(); ++i) {
        IModelFrameLoad* frame = scanLoad->GetOrCreateFrame(int(i), FrameCaptured);
        frame->GetInfo()->surfFileName = QString("f%1.ply").arg(i);
        EXPECT_TRUE(store->insertSurface(scanId, frame->GetId(), int(i), truth.frames[i].mesh,
                                         truth.frames[i].truePose.data(), false));
    }
    model->ApplyProjectLoad(load);
    model->ReleaseProjectLoad(load);

    StageRun finalizing;
    finalizing.stage = SdkFinalizingMesh;
    finalizing.inputs = {scanId};
    processor->AddStageRun(finalizing);
    testing::internal::CaptureStdout();
    const uint32_t task = processor->RunAlgorithms();
    if (task != 0)
        globals.GetTaskProcessor()->Wait(task);
    log = testing::internal::GetCapturedStdout();
    QCoreApplication::processEvents();

    ModelIdList scans;
    if (task == 0 || !model->GetObjectIds(0, scans, ObjectScan, true) || scans.size() != 2)
        return 0;
    return scans.last();
}

testsupport::SyntheticProjectOptions smallProject(int frames, int subdivisions)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = frames;
    options.subdivisions = subdivisions;
    options.surfaceRasterScale = 3;
    return options;
}

TEST(ReconstructionPipeline, ASyntheticProjectBecomesOneClosedExportedMesh)
{
    testsupport::coreApplication();
    const testsupport::SyntheticProjectOptions options = smallProject(8, 5);
    const testsupport::SyntheticProject truth = testsupport::makeSyntheticProject(options);

    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects();
    ASSERT_TRUE(globals);
    std::string log;
    const quint64 resultId = finalizeFrames(*globals, truth, log);
    ASSERT_NE(resultId, 0u) << log;

    testsupport::TempDir dir;
    const std::string obj = dir.file("shape.obj");
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    const uint32_t save = processor->SaveObjectAs(QString::fromStdString(obj), resultId);
    ASSERT_NE(save, 0u);
    globals->GetTaskProcessor()->Wait(save);
    const testsupport::AssimpInfo info = testsupport::assimpInfo(obj);
    ASSERT_TRUE(info.ok) << info.output;
    // A closed triangle surface of genus 0 has V - F / 2 = 2.
    EXPECT_GT(info.faces, 1000);
    EXPECT_EQ(info.vertices - info.faces / 2, 2);
    // The bumpy shape of mean radius 60 about the origin, as far as the frames saw it.
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(info.maximum[std::size_t(a)], options.radius, 0.2 * options.radius);
        EXPECT_NEAR(info.minimum[std::size_t(a)], -options.radius, 0.2 * options.radius);
    }
}

// The reconstruction of a small synthetic project by a program whose processing has a thread
// count (the registry's: the surface store hands it to every stage, at least two): its digest.
std::uint64_t programReconstructionDigest(int threads)
{
    testsupport::coreApplication();
    const testsupport::SyntheticProject truth = testsupport::makeSyntheticProject(smallProject(6, 4));
    std::uint64_t digest = 0;
    [&] {
        GlobalObjectsFactories factories;
        factories.idealThreadCount = threads;
        std::unique_ptr<IGlobalObjects> globals = createGlobalObjects(factories);
        ASSERT_TRUE(globals);
        std::string log;
        const quint64 resultId = finalizeFrames(*globals, truth, log);
        ASSERT_NE(resultId, 0u) << log;
        ModelIdList frames;
        ASSERT_TRUE(globals->GetModelStorage()->GetObjectIds(resultId, frames, ObjectFrame, true));
        ASSERT_EQ(frames.size(), 1);
        const auto mesh = globals->GetSurfaceStorage()->getSurfaceMesh(frames[0]);
        ASSERT_TRUE(mesh);
        digest = testsupport::meshDigest(*mesh);
    }();
    return digest;
}

// The thread count the program gives its processing does not change the reconstruction, bit for bit.
TEST(ReconstructionPipeline, EveryThreadCountOfTheProgramGivesOneMesh)
{
    testsupport::sameDigestOnEveryThreadCount({2, 4, 8}, programReconstructionDigest);
}

// The result is pinned, so that work on the reconstruction's speed or memory shows any change of it.
TEST(ReconstructionPipeline, ReferenceToolchainGivesThePinnedMesh)
{
    SKIP_UNLESS_REFERENCE_TOOLCHAIN();
    EXPECT_PINNED_DIGEST(programReconstructionDigest(2), 0xb767abc92cc70f60u);
}

} // namespace
