// The texturing stage end to end, on the GPU of the test machine (Mesa under Xvfb): a sphere whose
// colour is a known function of position, photographed by cameras around it, comes back with an
// atlas and a texture that shows that colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "algorithms/Distortion.h"
#include "algorithms/texture/textureAlgorithm.h"
#include "support/meshMeasures.h"
#include "support/hostileFiles.h"
#include "support/hostilePhotos.h"
#include "support/isolatedRun.h"
#include "support/meshFixtures.h"
#include "support/testSupport.h"
#include "support/recordingHooks.h"
#include "support/shapeMeshes.h"
#include "support/syntheticProject.h"
#include "support/textureMeasures.h"
#include "texturingFixtures.h"
#include "types/photoDecoding.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;

namespace {

// The texturing stage with its default atlas and a square texture `size` texels wide.
textureAlgorithm squareTexture(int size)
{
    textureBlendSettings blend;
    blend.textureWidth = blend.textureHeight = size;
    return textureAlgorithm{textureAtlasSettings{}, blend};
}

// A run of the stage on `input` whose log records what the stage says.
struct loggedRun : algorithmData {
    testsupport::recordingLog said;
    explicit loggedRun(std::vector<std::shared_ptr<qelta::types::scan>> scans)
    {
        input = std::move(scans);
        log = &said;
    }
    loggedRun(const loggedRun&) = delete;
    loggedRun& operator=(const loggedRun&) = delete;
};

// The run said once that the photo of `frame` (of input scan 1) declares more pixels than a photo
// may have, and reports that frame as colourless with that reason, for the window to word.
void expectOneHugePhotoRefused(const loggedRun& d, const textureAlgorithm& algorithm, int frame)
{
    const std::string said = "photo of frame " + std::to_string(frame + 1) +
                             ": 60000 x 60000 pixels is larger than the 16384 x 16384 "
                             "(268,435,456 pixels) a photo may have; the frame gives no colour";
    EXPECT_EQ(std::count(d.said.others.begin(), d.said.others.end(), said), 1)
        << testing::PrintToString(d.said.others);
    ASSERT_EQ(algorithm.colourless().size(), 1u);
    EXPECT_EQ(algorithm.colourless()[0].scan, 1u);
    EXPECT_EQ(algorithm.colourless()[0].frame, frame);
    EXPECT_EQ(algorithm.colourless()[0].why.kind(), qelta::types::refusalKind::photoTooManyPixels);
}

} // namespace

// Two scans of five photos each, of different sizes, both with a lens model (one that leaves the
// photos as they are): every photo gets an undistortion map of its own size.
TEST(TextureAlgorithm, SphereIsTexturedWithTheColoursItsPhotosShow)
{
    const auto sphere = testsupport::makeSphere(8, 50.f);
    const texturetest::PhotoRig small(sphere, 10, 200.0, texturetest::sphereColour, cv::Size(480, 360));
    const texturetest::PhotoRig large(sphere, 10, 200.0, texturetest::sphereColour, cv::Size(640, 480));
    auto first = small.photoScan(1, 0, 5), second = large.photoScan(2, 5, 10);
    first->setDistortion(scanner::Distortion::create(1000.f, 240.f, 180.f, {0.f, 0.f, 0.f}, {0.f, 0.f}));
    second->setDistortion(scanner::Distortion::create(1000.f, 320.f, 240.f, {0.f, 0.f, 0.f}, {0.f, 0.f}));
    loggedRun d{{texturetest::surfaceScan(sphere), first, second}};
    textureAlgorithm algorithm{textureAtlasSettings{}, textureBlendSettings{}};
    ASSERT_EQ(runAlgorithm(algorithm, &d), 0) << testing::PrintToString(d.said.errors);

    ASSERT_EQ(d.output.size(), 1u);
    ASSERT_EQ(d.output[0]->frameCount(), 1);
    const auto& mesh = *d.output[0]->frameAt(0);
    EXPECT_EQ(mesh.kernel().n_faces(), sphere->kernel().n_faces());
    EXPECT_EQ(mesh.kernel().n_vertices(), sphere->kernel().n_vertices());
    const auto& photo = mesh.photo();
    ASSERT_TRUE(photo.hasOwnTexCoords());
    ASSERT_EQ(photo.getTexCoordIndices().count, static_cast<std::int64_t>(sphere->kernel().n_faces()));
    for (const auto& uv : photo.getTexCoords()) {
        ASSERT_GE(uv[0], 0.f);
        ASSERT_LE(uv[0], 1.f);
        ASSERT_GE(uv[1], 0.f);
        ASSERT_LE(uv[1], 1.f);
    }
    const auto image = photo.getImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->cols, 1024);
    EXPECT_EQ(image->rows, 1024);
    EXPECT_EQ(image->type(), CV_8UC3);
    const double psnr = testsupport::centroidPsnr(mesh, [](const point3f corners[3], cv::Vec3f& colour) {
        colour = texturetest::sphereColour((corners[0] + corners[1] + corners[2]) / 3.f);
        return true;
    });
    EXPECT_GE(psnr, 30.0);
}

// A photo whose header declares more pixels than a photo may have is not decoded: its frame gives
// no colour, the log says why, and the other photos texture the sphere.
TEST(TextureAlgorithm, APhotoDeclaringAHugeImageIsPassedOverWithTheReason)
{
    testsupport::coreApplication(); // the toolkit's image handlers read the declared size
    const auto sphere = testsupport::makeSphere(8, 50.f);
    const texturetest::PhotoRig rig(sphere, 6, 200.0, texturetest::sphereColour, cv::Size(320, 240));
    auto photos = rig.photoScan(1, 0, 6);
    qelta::types::framePhoto& hostile = photos->frameAt(2)->photo();
    hostile.set(hostile.projection().data(), testsupport::jpegDeclaring(60000, 60000), 0);
    loggedRun d{{texturetest::surfaceScan(sphere), photos}};
    textureAlgorithm algorithm{textureAtlasSettings{}, textureBlendSettings{}};
    ASSERT_EQ(runAlgorithm(algorithm, &d), 0) << testing::PrintToString(d.said.errors);
    ASSERT_EQ(d.output.size(), 1u);
    expectOneHugePhotoRefused(d, algorithm, 2);
    const auto image = d.output[0]->frameAt(0)->photo().getImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->type(), CV_8UC3);
}

// A photo that decoded when the stage began but does not when it is made again for its upload (its
// bytes are not what they were) gives no colour, as one refused at the start: the run says which
// photo and why, and the other photos texture the sphere.
TEST(TextureAlgorithm, APhotoThatFailsWhenMadeAgainForItsUploadGivesNoColour)
{
    const auto sphere = testsupport::makeSphere(8, 50.f);
    const texturetest::PhotoRig rig(sphere, 6, 200.0, texturetest::sphereColour, cv::Size(320, 240));
    auto photos = rig.photoScan(1, 0, 6);
    loggedRun d{{texturetest::surfaceScan(sphere), photos}};
    d.threads = 4;
    textureAlgorithm algorithm = squareTexture(512);
    // the stage's parts by hand, on this thread, so that the photo changes between its decodings
    ASSERT_EQ(algorithm.init(&d), 0);
    qelta::types::framePhoto& changed = photos->frameAt(4)->photo();
    changed.set(changed.projection().data(), testsupport::jpegDeclaring(60000, 60000), 0);
    EXPECT_EQ(algorithm.run(0), 0) << testing::PrintToString(d.said.errors);
    EXPECT_EQ(algorithm.finish(), 0);
    algorithm.cleanup();
    expectOneHugePhotoRefused(d, algorithm, 4);
    ASSERT_EQ(d.output.size(), 1u);
    const auto& mesh = *d.output[0]->frameAt(0);
    const auto image = mesh.photo().getImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), cv::Size(512, 512));
    // the five other photos still give the sphere its colours
    EXPECT_GE(testsupport::centroidPsnr(mesh,
                                        [](const point3f corners[3], cv::Vec3f& colour) {
                                            colour =
                                                texturetest::sphereColour((corners[0] + corners[1] + corners[2]) / 3.f);
                                            return true;
                                        }),
              25.0);
}

// Photos of every format, small, declaring a huge image and packing one, and the headers that lie
// in other ways, as the frames of a texturing run in a process of 4 GB of address space that may
// create no file: the small ones colour, the others are passed over with the reason.
TEST(TextureAlgorithm, PhotosOfEveryFormatSmallDeclaringOrPackingAHugeImageInFourGigabytes)
{
    std::vector<std::string> watched;
    for (const testsupport::hostilePhoto& p : testsupport::hostilePhotos())
        watched.push_back(testsupport::asString(p.bytes));
    const auto run = testsupport::runIsolated("TextureAlgorithm.DISABLED_EveryFormatInABoundedProcess", {}, watched);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.leftInTmpdir.empty()) << testing::PrintToString(run.leftInTmpdir);
    EXPECT_TRUE(run.copiesInTmp.empty()) << testing::PrintToString(run.copiesInTmp);
}

TEST(TextureAlgorithm, DISABLED_EveryFormatInABoundedProcess)
{
    if (!testsupport::isIsolatedChild())
        GTEST_SKIP() << "run by PhotosOfEveryFormatSmallDeclaringOrPackingAHugeImageInFourGigabytes";
    const auto sphere = testsupport::makeSphere(6, 50.f);
    // Under the sanitizers the child has no bound: the cases refused for the memory a bound leaves
    // would decode in full.
    std::vector<testsupport::hostilePhoto> cases;
    for (const testsupport::hostilePhoto& p : testsupport::hostilePhotos())
        if (testsupport::isolatedAddressSpaceBounded() || !testsupport::needsTheBound(p))
            cases.push_back(p);
    const texturetest::PhotoRig rig(sphere, static_cast<int>(cases.size()), 200.0, texturetest::sphereColour,
                                    cv::Size(64, 48));
    auto photos = rig.photoScan();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        qelta::types::framePhoto& photo = photos->frameAt(static_cast<int>(i))->photo();
        photo.set(photo.projection().data(), cases[i].bytes, 0);
    }
    ASSERT_TRUE(testsupport::forbidFileCreation());
    loggedRun d{{texturetest::surfaceScan(sphere), photos}};
    textureAlgorithm algorithm = squareTexture(256);
    ASSERT_EQ(runAlgorithm(algorithm, &d), 0) << testing::PrintToString(d.said.errors);
    ASSERT_EQ(d.output.size(), 1u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string frame = "photo of frame " + std::to_string(i + 1) + ": ";
        const auto line = std::find_if(d.said.others.begin(), d.said.others.end(),
                                       [&](const std::string& l) { return l.rfind(frame, 0) == 0; });
        const std::string said = line == d.said.others.end() ? std::string() : *line;
        // a photo that decodes may still find no memory to be made ready for its upload
        if (cases[i].outcome != testsupport::photoOutcome::shownOrNoMemory ||
            said.find("there was no memory to undistort and sharpen it") == std::string::npos) {
            EXPECT_EQ(testsupport::unexpectedOutcome(cases[i], said), "");
        }
        const std::string colourless = "; the frame gives no colour";
        if (!said.empty()) {
            EXPECT_EQ(said.substr(said.size() - std::min(said.size(), colourless.size())), colourless);
        }
    }
    EXPECT_EQ(d.output[0]->frameAt(0)->photo().getImage()->size(), cv::Size(256, 256));
}

// Photos of floating-point light (OpenEXR, Radiance HDR, PFM: 0 black, 1 white), as such files hold
// it, colour the texture as the same photos in 8 bits do: neither black nor refused.
TEST(TextureAlgorithm, FloatPhotosColourTheTexture)
{
    const auto sphere = testsupport::makeSphere(8, 50.f);
    const texturetest::PhotoRig rig(sphere, 10, 200.0);
    auto photos = rig.photoScan();
    const char* const formats[] = {".exr", ".hdr", ".pfm"};
    for (int i = 0; i < photos->frameCount(); ++i) {
        cv::Mat light;
        rig.photos[static_cast<std::size_t>(i)].convertTo(light, CV_32FC3, 1.0 / 255.0);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(cv::imencode(formats[i % 3], light, bytes));
        qelta::types::framePhoto& photo = photos->frameAt(i)->photo();
        photo.set(photo.projection().data(), bytes, 0);
    }
    loggedRun d{{texturetest::surfaceScan(sphere), photos}};
    textureAlgorithm algorithm = squareTexture(512);
    ASSERT_EQ(runAlgorithm(algorithm, &d), 0) << testing::PrintToString(d.said.errors);
    EXPECT_TRUE(std::none_of(d.said.others.begin(), d.said.others.end(),
                             [](const std::string& l) { return l.rfind("photo of frame", 0) == 0; }))
        << testing::PrintToString(d.said.others);
    const auto truth = [](const point3f corners[3], cv::Vec3f& colour) {
        colour = texturetest::sphereColour((corners[0] + corners[1] + corners[2]) / 3.f);
        return true;
    };
    const auto& mesh = *d.output[0]->frameAt(0);
    EXPECT_NEAR(testsupport::centroidBrightnessRatio(mesh, truth), 1.0, 0.05);
    EXPECT_GE(testsupport::centroidPsnr(mesh, truth), 28.0);
}

// The largest photo a frame may have in RGBA of 16 bits (2 GiB as it is), as a frame of a texturing
// run in a process of 4 GB of address space: it is made 8-bit colour within what its decoding
// reckons, and the run colours with it or passes it over with the reason, instead of failing.
TEST(TextureAlgorithm, TheLargestSixteenBitPhotoInFourGigabytes)
{
    if (!testsupport::isolatedAddressSpaceBounded())
        GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a bound would leave";
    const auto run = testsupport::runIsolated("TextureAlgorithm.DISABLED_LargestPhotoInABoundedProcess", {}, {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST(TextureAlgorithm, DISABLED_LargestPhotoInABoundedProcess)
{
    if (!testsupport::isIsolatedChild())
        GTEST_SKIP() << "run by TheLargestSixteenBitPhotoInFourGigabytes";
    const auto sphere = testsupport::makeSphere(6, 50.f);
    const texturetest::PhotoRig rig(sphere, 1, 200.0, texturetest::sphereColour, cv::Size(64, 48));
    auto photos = rig.photoScan();
    qelta::types::framePhoto& photo = photos->frameAt(0)->photo();
    photo.set(photo.projection().data(), testsupport::tiffInStrips(16384, 16384, 4, 16, 64), 0);
    // what the allocator takes besides the reckoned buffers
    constexpr double kSlackMiB = 24;
    const double reckonedMiB = static_cast<double>(photo.colourDecodingBytes()) / 1048576.0;
    qelta::types::refusal why;
    std::shared_ptr<cv::Mat> colour;
    const double peakMiB = testsupport::peakMiBOf([&] { colour = photo.getColourImage(&why); });
    EXPECT_LE(peakMiB, reckonedMiB + kSlackMiB);
    EXPECT_LE(peakMiB, 2 * reckonedMiB);
    if (why.empty()) {
        EXPECT_EQ(colour->size(), cv::Size(16384, 16384));
        EXPECT_EQ(colour->type(), CV_8UC3);
    } else {
        EXPECT_TRUE(why.tooLarge()) << why.text();
    }
    colour.reset();

    loggedRun d{{texturetest::surfaceScan(sphere), photos}};
    textureAlgorithm algorithm = squareTexture(256);
    ASSERT_EQ(runAlgorithm(algorithm, &d), 0) << testing::PrintToString(d.said.errors);
    // a frame passed over is passed over for the memory
    for (const std::string& line : d.said.others)
        if (line.rfind("photo of frame", 0) == 0) {
            EXPECT_TRUE(line.find("memory") != std::string::npos || line.find("graphics driver") != std::string::npos)
                << line;
        }
}

// A project whose frames carry no camera gain and shutter values gives its scans the exposure
// factor 0.5; one with them gets the factor its values give (gain 0 dB against 20 dB at
// calibration, shutter 10 against 5: 10 x 0.5 = 5). Either way the texture shows the photos at
// their own brightness.
TEST(TextureAlgorithm, TextureKeepsThePhotosBrightnessWhateverTheScansExposureFactor)
{
    const auto sphere = testsupport::makeSphere(8, 50.f);
    const texturetest::PhotoRig rig(sphere, 10, 200.0);
    const auto truth = [](const point3f corners[3], cv::Vec3f& colour) {
        colour = texturetest::sphereColour((corners[0] + corners[1] + corners[2]) / 3.f);
        return true;
    };
    struct Case {
        const char* project;
        float exposureFactor;
    };
    for (const Case& c : {Case{"without camera values", 0.5f}, Case{"with camera values", 5.f}}) {
        SCOPED_TRACE(c.project);
        auto photos = rig.photoScan();
        photos->setExposureFactor(c.exposureFactor);
        algorithmData d;
        d.input = {texturetest::surfaceScan(sphere), photos};
        textureAlgorithm algorithm = squareTexture(512);
        ASSERT_EQ(runAlgorithm(algorithm, &d), 0);
        const auto& mesh = *d.output[0]->frameAt(0);
        EXPECT_NEAR(testsupport::centroidBrightnessRatio(mesh, truth), 1.0, 0.03);
        EXPECT_GE(testsupport::centroidPsnr(mesh, truth), 30.0);
    }
}

// The runner's thread count reaches every loop of the stage, the atlas's included, and the atlas,
// the texture coordinates and the texture come out the same, bit for bit, on any number of threads.
TEST(TextureAlgorithm, EveryThreadCountGivesTheSameAtlasAndTexture)
{
    const auto sphere = testsupport::makeSphere(8, 50.f);
    const texturetest::PhotoRig rig(sphere, 8, 200.0);
    std::uint64_t first = 0;
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        algorithmData d;
        d.input = {texturetest::surfaceScan(sphere), rig.photoScan()};
        d.threads = threads;
        textureAlgorithm algorithm = squareTexture(512);
        ASSERT_EQ(runAlgorithm(algorithm, &d), 0);
        const auto& photo = d.output[0]->frameAt(0)->photo();
        const auto image = photo.getImage();
        ASSERT_TRUE(image && image->isContinuous());
        const auto uv = photo.getTexCoords();
        const auto corners = photo.getTexCoordIndices();
        std::uint64_t digest = testsupport::addToDigest(testsupport::digestStart, uv.data, uv.count * sizeof uv[0]);
        digest = testsupport::addToDigest(digest, corners.data, corners.count * sizeof corners[0]);
        digest = testsupport::addToDigest(digest, image->data, image->total() * image->elemSize());
        if (threads == 1)
            first = digest;
        EXPECT_EQ(digest, first);
    }
}

// The progress tells what is done: the atlas and the visibility estimation, side by side, take 0
// to 55 together, each moving the bar as it works, and the blending, which starts once the atlas is
// joined, 55 to 100; the blending climbs through its range as it works and reports 100 only when
// the texture is finished.
TEST(TextureAlgorithm, ProgressFollowsTheWorkDone)
{
    const auto sphere = testsupport::makeSphere(8, 50.f);
    const texturetest::PhotoRig rig(sphere, 10, 200.0);
    algorithmData d;
    d.input = {texturetest::surfaceScan(sphere), rig.photoScan()};
    // Reports come on the calling thread; the atlas thread logs too.
    struct hooks : qelta::types::iProgress, testsupport::recordingLog {
        algorithmData* data = nullptr;
        std::vector<int> values, beforeBlending;
        bool blending = false;
        cv::Mat textureAt100;
        void progress(int p) override
        {
            std::lock_guard<std::mutex> l(m);
            values.push_back(p);
            if (!blending)
                beforeBlending.push_back(p);
            if (p == 100) {
                const auto image = data->output[0]->frameAt(0)->photo().getImage();
                if (image)
                    textureAt100 = image->clone();
            }
        }
        void message(const char* t) override
        {
            recordingLog::message(t);
            std::lock_guard<std::mutex> l(m);
            blending = blending || std::string(t) == "blending...";
        }
    } recorder;
    recorder.data = &d;
    d.progress = &recorder;
    d.log = &recorder;
    textureAlgorithm algorithm = squareTexture(512);
    ASSERT_EQ(runAlgorithm(algorithm, &d), 0) << testing::PrintToString(recorder.errors);

    ASSERT_FALSE(recorder.beforeBlending.empty());
    EXPECT_EQ(recorder.beforeBlending.back(), 55) << "atlas and visibility done: their shares";
    EXPECT_GE(recorder.beforeBlending.size(), 10u) << testing::PrintToString(recorder.beforeBlending);
    ASSERT_FALSE(recorder.values.empty());
    EXPECT_EQ(recorder.values.back(), 100);
    EXPECT_TRUE(std::is_sorted(recorder.values.begin(), recorder.values.end()));
    const auto inBlending = std::count_if(recorder.values.begin(), recorder.values.end(), [](int p) { return p > 55 && p < 100; });
    EXPECT_GE(inBlending, 4) << testing::PrintToString(recorder.values);
    const auto texture = d.output[0]->frameAt(0)->photo().getImage();
    ASSERT_TRUE(texture);
    ASSERT_FALSE(recorder.textureAt100.empty()) << "100 came before the texture";
    EXPECT_TRUE(testsupport::sameImage(recorder.textureAt100, *texture)) << "100 came before the texture was finished";
}

TEST(TextureAlgorithm, CancelDuringVisibilityEndsTheRunWithCodeTwo)
{
    const auto sphere = testsupport::makeSphere(3, 50.f);
    texturetest::PhotoRig rig(sphere, 3, 200.0);
    algorithmData d;
    d.input = {texturetest::surfaceScan(sphere), rig.photoScan()};
    testsupport::cancelAfter cancel(2); // the runner's look before init, then the first photo
    d.cancel = &cancel;
    textureAlgorithm algorithm = squareTexture(256);
    EXPECT_EQ(runAlgorithm(algorithm, &d), 2);
    // the result stands in the list with its atlas but without a blended texture
    ASSERT_EQ(d.output.size(), 1u);
    EXPECT_TRUE(d.output[0]->frameAt(0)->photo().hasOwnTexCoords());
    EXPECT_FALSE(d.output[0]->frameAt(0)->photo().getImage());
}

TEST(TextureAlgorithm, SurfaceWithoutFacesFailsWithTheAtlas)
{
    auto points = std::make_shared<qelta::types::triMesh>();
    points->addVertices({{0.f, 0.f, 0.f}, {10.f, 0.f, 0.f}, {0.f, 10.f, 0.f}});
    texturetest::PhotoRig rig(testsupport::makeSphere(2, 50.f), 2, 200.0);
    loggedRun d{{texturetest::surfaceScan(points), rig.photoScan()}};
    textureAlgorithm algorithm = squareTexture(64);
    EXPECT_EQ(runAlgorithm(algorithm, &d), resultStdException);
    EXPECT_EQ(d.said.errors, (std::vector<std::string>{"createAtlas error: GenerateAdjacencyAndPointReps() failed",
                                                 "createAtlas() failed"}));
}

// The atlas is computed from init on: an algorithm that goes after init, without a run (the runner
// stops when init fails or a cancellation comes before the run), waits for its atlas thread
// instead of leaving it running against the mesh.
TEST(TextureAlgorithm, AlgorithmEndedAfterInitWaitsForItsAtlas)
{
    const auto sphere = testsupport::makeSphere(8, 50.f);
    texturetest::PhotoRig rig(sphere, 3, 200.0);
    algorithmData d;
    d.input = {texturetest::surfaceScan(sphere), rig.photoScan()};
    textureBlendSettings blend;
    blend.textureWidth = blend.textureHeight = 64;
    for (const bool cleanedUp : {false, true}) {
        d.output.clear();
        {
            textureAlgorithm algorithm{textureAtlasSettings{}, blend};
            ASSERT_EQ(algorithm.init(&d), 0);
            if (cleanedUp) {
                EXPECT_EQ(algorithm.cleanup(), 0);
            }
        }
        ASSERT_EQ(d.output.size(), 1u);
        EXPECT_TRUE(d.output[0]->frameAt(0)->photo().hasOwnTexCoords());
    }
}
