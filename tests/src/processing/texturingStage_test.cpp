// The whole road of a scan project to a textured model through the services the registry makes:
// the synthetic project is loaded, registered (precise registration), reconstructed (Finalizing
// Mesh) and textured (stage 9), and the texture of the result shows the generator's true texture.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>

#include <cmath>


#include "loader/IModelLoader.h"
#include "loader/ModelLoader.h"
#include "model/IModelStorage.h"
#include "processing/AlgorithmProcessor.h"
#include "services/GlobalObjects.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "support/textureMeasures.h"
#include "tasks/ITaskProcessor.h"
#include "types/triMesh.h"


TEST(TexturingStage, SyntheticProjectIsRegisteredReconstructedAndTextured)
{
    testsupport::coreApplication();
    testsupport::TempDir dir;
    testsupport::SyntheticProjectOptions o;
    o.frames = 20;
    o.subdivisions = 5;
    o.radius = 200.f;
    o.cameraDistance = 420.f;
    o.surfaceDetail = 0.06;
    o.sweepDegrees = 100.0; // 5 degrees a frame: neighbours overlap enough to register
    o.poseNoiseDegrees = 2.0;
    o.poseNoiseShift = 2.0;
    o.photoWidth = 640;
    o.photoHeight = 480;
    o.focalPixels = 600;
    o.textureSize = cv::Size(1024, 512);
    o.markers = 0; // frames with markers count as placed by the scanner and are not registered
    const auto truth = testsupport::writeSyntheticProject(dir.file("bust.zemko"), o);

    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects();
    ASSERT_TRUE(globals);
    globals->GetSettings()->SetValue(12, 0); // a 1024 x 1024 texture
    QSemaphore loaded;
    QObject::connect(dynamic_cast<ModelLoader*>(globals->GetModelLoader()), &ModelLoader::LoadFinished,
                     [&] { loaded.release(); });
    ASSERT_NE(globals->GetModelLoader()->Load(QString::fromStdString(truth.archivePath), QDir()), 0u);
    ASSERT_TRUE(loaded.tryAcquire(1, 120000));
    globals->GetTaskProcessor()->Wait(ITaskProcessor::AllTasks);
    QCoreApplication::processEvents();
    IModelStorage* model = globals->GetModelStorage();
    ModelIdList scans;
    ASSERT_TRUE(model->GetObjectIds(0, scans, ObjectScan, true));
    ASSERT_EQ(scans.size(), 1);
    const quint64 scanId = scans[0];

    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    globals->GetSettings()->SetValue(5, 12.0f); // a coarse surface: a few thousand faces to texture

    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    StageRun registration;
    registration.stage = SdkPreciseRegistration;
    registration.inputs = {scanId};
    processor->AddStageRun(registration);
    StageRun finalizing;
    finalizing.stage = SdkFinalizingMesh;
    finalizing.inputs = {scanId};
    processor->AddStageRun(finalizing);
    StageRun texturing;
    texturing.stage = SdkTexturing;
    texturing.dependsOn = finalizing.runId;
    processor->AddStageRun(texturing);
    // The event loop runs meanwhile, as in the program: a result enters the model on this thread
    // before a later stage can build on it.
    QSemaphore finished;
    QObject::connect(dynamic_cast<AlgorithmProcessor*>(processor), &AlgorithmProcessor::AlgorithmFinished,
                     [&] { finished.release(); });
    testing::internal::CaptureStdout();
    const uint32_t task = processor->RunAlgorithms();
    ASSERT_NE(task, 0u);
    while (!finished.tryAcquire(1, 20))
        QCoreApplication::processEvents();
    globals->GetTaskProcessor()->Wait(task);
    const std::string log = testing::internal::GetCapturedStdout();
    QCoreApplication::processEvents();

    ASSERT_TRUE(model->GetObjectIds(0, scans, ObjectScan, true));
    ASSERT_EQ(scans.size(), 3) << log; // the project's scan, the surface, the textured result
    ModelScanInfo info;
    ASSERT_TRUE(model->GetScanInfo(scans.last(), info, nullptr));
    EXPECT_TRUE(info.isResult && info.texturedResult) << log;
    ModelIdList frames;
    ASSERT_TRUE(model->GetObjectIds(scans.last(), frames, ObjectFrame, true));
    ASSERT_EQ(frames.size(), 1);
    const auto mesh = store->getSurfaceMesh(frames[0]);
    ASSERT_TRUE(mesh);
    const auto image = mesh->photo().getImage();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), cv::Size(1024, 1024));
    ASSERT_EQ(image->type(), CV_8UC3);

    // The texture at the face centroids against the true colour there (psnrAgainstProjectTruth
    // says over which faces).
    for (const auto& uv : mesh->photo().getTexCoords())
        ASSERT_TRUE(uv[0] >= 0.f && uv[0] <= 1.f && uv[1] >= 0.f && uv[1] <= 1.f);
    std::size_t counted = 0;
    const double psnr = testsupport::psnrAgainstProjectTruth(*mesh, truth, &counted);
    ASSERT_GT(counted, mesh->kernel().n_faces() / 5); // a fifth of the shape at least
    EXPECT_GE(psnr, 30.0);
}
