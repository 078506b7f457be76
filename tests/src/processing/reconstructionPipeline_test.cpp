// Finalizing Mesh through the services the registry makes, with the real reconstruction: the frames
// of a synthetic project, placed at their true poses, become one closed result mesh that is
// exported.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariant>

#include "model/IModelStorage.h"
#include "model/ModelLoad.h"
#include "processing/AlgorithmProcessor.h"
#include "services/GlobalObjects.h"
#include "settings/ISettings.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/assimpInfo.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "tasks/ITaskProcessor.h"

namespace {

QCoreApplication* application()
{
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app;
}

TEST(ReconstructionPipeline, ASyntheticProjectBecomesOneClosedExportedMesh)
{
    application();
    testsupport::SyntheticProjectOptions options;
    options.frames = 8;
    options.subdivisions = 5;
    options.surfaceRasterScale = 3;
    const testsupport::SyntheticProject truth = testsupport::makeSyntheticProject(options);

    std::unique_ptr<IGlobalObjects> globals = createGlobalObjects();
    ASSERT_TRUE(globals);
    IModelStorage* model = globals->GetModelStorage();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    IAlgorithmProcessor* processor = globals->GetAlgorithmProcessor();
    // A closed result: no trimming of the parts the frames did not see.
    ASSERT_TRUE(globals->GetSettings()->SetValue(6, QVariant(0)));

    IModelProjectLoad* load = model->CreateProjectLoad();
    load->GetInfo()->name = "Shape";
    IModelScanLoad* scanLoad = load->AddScan(0, {});
    scanLoad->GetInfo()->name = "Scan";
    const quint64 scanId = scanLoad->GetId();
    for (std::size_t i = 0; i < truth.frames.size(); ++i) {
        IModelFrameLoad* frame = scanLoad->GetOrCreateFrame(int(i), FrameCaptured);
        frame->GetInfo()->surfFileName = QString("f%1.ply").arg(i);
        ASSERT_TRUE(store->insertSurface(scanId, frame->GetId(), int(i), truth.frames[i].mesh,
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
    ASSERT_NE(task, 0u);
    globals->GetTaskProcessor()->Wait(task);
    const std::string log = testing::internal::GetCapturedStdout();
    QCoreApplication::processEvents();

    ModelIdList scans;
    ASSERT_TRUE(model->GetObjectIds(0, scans, ObjectScan, true));
    ASSERT_EQ(scans.size(), 2) << log;
    const quint64 resultId = scans.last();

    testsupport::TempDir dir;
    const std::string obj = dir.file("shape.obj");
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

} // namespace
