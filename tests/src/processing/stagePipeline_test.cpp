#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <sstream>

#include "processing/sdkAlgorithms.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "types/plyMeshFile.h"
#include "types/scan.h"

using namespace qelta::algorithms;
using qelta::types::scan;

namespace {

// Stands in for a registration that finds the true poses exactly.
class OracleRegistration : public algorithmBase {
public:
    // Both arguments are kept as references, so the project truth and the pose list have to
    // outlive the algorithm. The list belongs to the test, which reads it after the stage has
    // returned.
    OracleRegistration(const testsupport::SyntheticProject& truth, std::vector<std::vector<double>>& seenPoses)
        : seenPoses(seenPoses), truth_(truth)
    {
    }
    const char* name() override { return "oracle registration"; }
    int threadCount() override { return 1; }
    int run(int) override { return 0; }
    int finish() override
    {
        for (const auto& input : data->input) {
            auto out = scan::create(input->getId());
            for (int j = 0; j < input->frameCount(); ++j) {
                // Frames are matched to the truth by index alone, so the surfaces must reach the
                // store in the order of truth.frames. The vector copies the sixteen doubles, and
                // at() throws if a scan has more frames than the truth.
                seenPoses.emplace_back(input->getFrameTransform(j), input->getFrameTransform(j) + 16);
                out->addFrame(input->frameAt(j), truth_.frames.at(static_cast<std::size_t>(j)).truePose.data());
            }
            data->output.push_back(out);
        }
        return 0;
    }
    std::vector<std::vector<double>>& seenPoses; // the poses the registration was given

private:
    const testsupport::SyntheticProject& truth_;
};

} // namespace

// A project's frames in the surface store go through the store's stage entry and the dispatcher
// to the registration and come back as the store's surface poses.
TEST(StagePipeline, RegisteredPosesOfAProjectReachTheStore)
{
    testsupport::TempDir dir;
    const auto truth = testsupport::writeSyntheticProject(dir.file("p.zemko"));

    SdkSurfaceStorage store(2, nullptr, {}, nullptr, {}, nullptr, {}, nullptr, {});
    store.addScan(5, 0);
    ArchFunc archive;
    ASSERT_TRUE(archive.OpenRead(QString::fromStdString(truth.archivePath)));
    for (std::size_t i = 0; i < truth.frames.size(); ++i) {
        QByteArray bytes;
        archive.ReadFile(QString::fromStdString(truth.frames[i].meshEntry), bytes, true);
        std::istringstream in(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        auto mesh = std::make_shared<qelta::types::triMesh>();
        ASSERT_TRUE(qelta::types::readPly(in, *mesh));
        ASSERT_TRUE(store.insertSurface(5, 100 + i, static_cast<int>(i), mesh, truth.frames[i].storedPose.data(), false));
    }
    archive.Close();

    std::vector<std::vector<double>> seen;
    StageAlgorithmFactory algorithms;
    algorithms.registration = [&](int mode) -> AlgorithmPtr {
        EXPECT_EQ(mode, 1);
        return std::make_unique<OracleRegistration>(truth, seen);
    };
    store.setAlgorithmRunner([&](int stage, const SdkScanList& a, std::vector<std::uint64_t> idsA, const SdkScanList& b,
                                 std::vector<std::uint64_t> idsB, double* poses, int threads, IAlgorithmCallback* cb,
                                 qelta::types::iProgress* progress, qelta::types::iCancel* cancel) {
        return runSdkAlgorithmWith(algorithms, stage, a, idsA, b, idsB, poses, threads, cb, progress, cancel);
    });

    const std::uint64_t keys[] = {5};
    ASSERT_TRUE(store.runAlgorithmStage(1, keys, 1, 7));
    // The size is checked first because seen[i] is indexed below; a registration that ran twice
    // would already show here as double the count.
    ASSERT_EQ(seen.size(), truth.frames.size());
    for (std::size_t i = 0; i < truth.frames.size(); ++i) {
        // Exact equality of doubles: no step of the path may round or reorder the sixteen values.
        EXPECT_EQ(seen[i], std::vector<double>(truth.frames[i].storedPose.begin(), truth.frames[i].storedPose.end()));
        double pose[16];
        ASSERT_TRUE(store.getSurfaceTransform(100 + i, pose));
        EXPECT_EQ(std::vector<double>(pose, pose + 16),
                  std::vector<double>(truth.frames[i].truePose.begin(), truth.frames[i].truePose.end()));
    }
}
