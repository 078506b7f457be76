#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <QObject>
#include <QVariant>

#include "SdkSurfaceStagesInspector.h"
#include "algorithms/Distortion.h"
#include "photoTabulation.pb.h"
#include "settings/ISettings.h"
#include "types/photoTabulation.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triMesh;
using ScanList = std::vector<std::shared_ptr<qelta::types::scan>>;
using StagesInspector = SdkSurfaceStagesInspector;

namespace {

// Settings by index, with the QVariant types a settings file yields.
class FakeSettings : public ISettings {
public:
    std::map<int, QVariant> values;
    bool Init(IGlobalObjects*) override { return true; }
    SettingsSignals* GetQObject() override { return nullptr; }
    bool GetValue(int index, QVariant& value) override
    {
        // An index that was not set returns false and leaves the caller's value alone, which is
        // how the tests play a missing setting.
        auto it = values.find(index);
        if (it == values.end())
            return false;
        value = it->second;
        return true;
    }
    // The comma operator stores the value first and then yields true.
    bool SetValue(int index, const QVariant& value) override { return values[index] = value, true; }
    bool GetDefaultValue(int, QVariant&) override { return false; }
    void GetFillHolesModes(int, QList<QPair<QVariant, QString>>&) override {}
    const QString* GetKeyNames() override { return nullptr; }
    QString GetPath(int) override { return {}; }
    bool Save(const QString&, int, int) override { return false; }
    bool Load(const QString&, int, int) override { return false; }
};

// One dispatcher call as the store made it.
struct Call {
    int stage;
    ScanList inputs;
    std::vector<std::uint64_t> inputKeys;
    ScanList outputs;
    std::vector<std::uint64_t> targetKeys;
    // Just whether an array was passed is kept, not the pointer, which need not outlive the call.
    bool hadPoses;
    int threads;
};

struct StageFixture {
    FakeSettings settings;
    // The store is given the address of this pointer, so the cell has to live as long as the store
    // does.
    ISettings* settingsCell = &settings;
    std::vector<std::pair<int, int>> progressReports;
    std::vector<std::tuple<int, std::uint64_t, int>> recordRequests;  // kind, parent, stage
    // Incremented before use, so the first id handed out is 1001; tests count on the sequence.
    std::uint64_t nextId = 1000;
    // When set, the record callback answers 0 for kinds other than 0, so a scan record succeeds
    // and the frame record after it fails.
    bool refuseFrameRecord = false;
    std::map<std::uint64_t, TextureInfo> calibration;
    std::vector<std::uint64_t> calibrationAsked;
    std::vector<Call> calls;
    // what the stand-in dispatcher does beyond recording the call
    std::function<bool(const Call&, double* poses, IAlgorithmCallback*, qelta::types::iProgress*,
                       qelta::types::iCancel*)>
        behaviour = [](const Call&, double*, IAlgorithmCallback*, qelta::types::iProgress*, qelta::types::iCancel*) {
            return true;
        };
    // Declared last so that it is destroyed first, while the settings and the members its
    // callbacks use still exist.
    std::unique_ptr<SdkSurfaceStorage> store;

    StageFixture()
    {
        // The callbacks capture this, so a fixture must stay where it was constructed. The 3 is
        // the thread count that the registration test finds again in its call.
        store = std::make_unique<SdkSurfaceStorage>(
            3, &settingsCell,
            [this](int percent, int total, IAlgorithmProcessor*) { progressReports.emplace_back(percent, total); },
            nullptr,
            [this](IModelStorage*, int kind, std::uint64_t parent, int stage) -> std::uint64_t {
                // Recorded before the refusal is decided, so refused requests appear in the list
                // too.
                recordRequests.emplace_back(kind, parent, stage);
                if (kind != 0 && refuseFrameRecord)
                    return 0;
                return ++nextId;
            },
            nullptr, nullptr, nullptr,
            [this](IModelStorage*, std::uint64_t key) -> std::unique_ptr<TextureInfo> {
                calibrationAsked.push_back(key);
                auto it = calibration.find(key);
                // Null stands for a scan without calibration.
                return it == calibration.end() ? nullptr : std::make_unique<TextureInfo>(it->second);
            });
        store->setAlgorithmRunner([this](int stage, const ScanList& inputs, std::vector<std::uint64_t> inputKeys,
                                         const ScanList& outputs, std::vector<std::uint64_t> targetKeys,
                                         double* poses, int threads, IAlgorithmCallback* callback,
                                         qelta::types::iProgress* progress, qelta::types::iCancel* cancel) {
            // The call is recorded before the behaviour runs, so a stage that fails still counts
            // in calls. The behaviour gets a reference into the vector; starting another stage
            // from inside it could move the element.
            calls.push_back({stage, inputs, inputKeys, outputs, targetKeys, poses != nullptr, threads});
            return behaviour(calls.back(), poses, callback, progress, cancel);
        });
    }

    // A scan whose surfaces are small grids, one per listed frame index, with pose x = 0.
    void addScan(std::uint64_t scanKey, std::uint64_t firstSurfaceKey, std::vector<int> frames)
    {
        store->addScan(scanKey, static_cast<int>(scanKey));
        for (int f : frames) {
            auto mesh = gridMesh(2, 2);
            // A surface's key is the first key plus its frame index, so frames {0, 2, 3} from 10
            // become 10, 12 and 13, and a gap in the frames is a gap in the keys.
            const auto pose = qelta::types::identity4d();
            ASSERT_TRUE(store->insertSurface(scanKey, firstSurfaceKey + f, f, mesh, pose.data(), false));
        }
    }

    static std::shared_ptr<triMesh> gridMesh(int w, int h)
    {
        // The result has (w + 1)(h + 1) points, row by row, and 2wh triangles. As an open sheet it
        // has one boundary loop, which the hole counts below include.
        auto m = std::make_shared<triMesh>();
        std::vector<point3f> pts;
        std::vector<qelta::types::triangle> tris;
        for (int y = 0; y <= h; ++y)
            for (int x = 0; x <= w; ++x)
                pts.emplace_back(float(x), float(y), 0.f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Corners of one cell: a and b on row y, c and d on the row above. With w = 2,
                // cell (1, 0) gives a = 1, b = 2, c = 4, d = 5; both triangles run along the
                // diagonal a-d with the same winding.
                const std::uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
                tris.push_back({a, b, d});
                tris.push_back({a, d, c});
            }
        m->addVertices(pts);
        m->addFaces(tris);
        m->updateFaceIndices();
        return m;
    }

    double poseX(std::uint64_t surfaceKey)
    {
        double t[16];
        EXPECT_TRUE(store->getSurfaceTransform(surfaceKey, t));
        // Index 3 is the x translation of the row-major matrix, the one entry the tests vary.
        return t[3];
    }

    bool run(int stage, std::vector<std::uint64_t> keys, unsigned token = 1)
    {
        // The token defaults to 1, so runs in a test share it unless given another. This matters
        // after a cancel, which also holds for later runs with the same token.
        return store->runAlgorithmStage(stage, keys.data(), static_cast<unsigned>(keys.size()), token);
    }
};

// Two layers (value 1 at depth 10, 3 at depth 20) over a 3 x 3 grid, with a linear polynomial.
std::string tabulationBytes()
{
    auto bytes = [](float v) {
        // Nine equal floats, one per cell of the 3 x 3 grid, as raw bytes in the machine's own
        // order. The dimensions set below must agree with this length and with the number of
        // layers added.
        const std::vector<float> values(9, v);
        return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
    };
    photoTabulationPackage::photoTabulation m;
    m.set_tabwidth(3);
    m.set_tabheight(3);
    m.set_tabdepth(2);
    m.add_tab()->set_data(bytes(1.f));
    m.add_zpos()->set_data(bytes(10.f));
    m.add_tab()->set_data(bytes(3.f));
    m.add_zpos()->set_data(bytes(20.f));
    m.set_tabpolysize(2);
    m.add_tabpoly()->set_data(bytes(0.f));
    m.add_tabpoly()->set_data(bytes(1.f));
    std::string out;
    m.SerializeToString(&out);
    return out;
}

TextureInfo validCalibration()
{
    // A complete calibration that passes the checks. Tests copy it and spoil single fields, so a
    // refusal can be put down to the field changed.
    TextureInfo info;
    info.norm = 1000.f;
    info.radial = {0.1f, 0.01f, 0.001f};
    info.tangential = {0.002f, 0.003f};
    info.centre = {640.f, 480.f};
    info.photoTabulation = tabulationBytes();
    // The gain differs by 20 dB, a factor of 10, and the shutter ratio is 5 / 10, so the exposure
    // factor is 10 x 0.5 = 5.
    info.gain = 0.f;
    info.gainCalib = 20.f;
    info.shutter = 10.f;
    info.shutterCalib = 5.f;
    return info;
}

// The stand-in registration writes pose x = 100 x input position + frame index for every frame of
// every input scan, as the dispatcher fills its array.
bool writePoses(const Call& call, double* poses)
{
    // Runs on across scans, 16 doubles per frame. A frame without a surface still takes its slot;
    // skipping it would shift the poses of all frames after it.
    std::size_t at = 0;
    for (std::size_t s = 0; s < call.inputs.size(); ++s)
        for (int k = 0; k < call.inputs[s]->frameCount(); ++k, at += 16) {
            auto m = qelta::types::identity4d();
            m[3] = 100.0 * double(s) + k;
            std::copy(m.begin(), m.end(), poses + at);
        }
    return true;
}

TEST(SdkSurfaceStages, RegistrationStoresPosesByFrameEvenWithMissingSurfaces)
{
    StageFixture f;
    f.addScan(1, 10, {0, 2, 3});  // frame 1 of scan 1 has no surface yet
    f.addScan(2, 20, {0, 1, 2});
    // Key 21 is frame 1 of scan 2. Its scan still counts it as a frame, so the pose array keeps a
    // slot for it.
    StagesInspector::dropSurfaceEntry(*f.store, 21);  // listed by its scan, absent from the surfaces
    f.behaviour = [](const Call& c, double* poses, IAlgorithmCallback*, qelta::types::iProgress*,
                     qelta::types::iCancel*) { return writePoses(c, poses); };

    // Key 99 is not held and is dropped; the other two keep the order asked for, so scan 2 is
    // input 0 and scan 1 is input 1.
    ASSERT_TRUE(f.run(1, {99, 2, 1}));
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].inputKeys, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_TRUE(f.calls[0].hadPoses);
    EXPECT_EQ(f.calls[0].threads, 3);
    EXPECT_EQ(f.poseX(20), 0.0);
    EXPECT_EQ(f.poseX(22), 2.0);  // not shifted onto frame 1's pose by the absent surface
    EXPECT_EQ(f.poseX(10), 100.0);
    // Scan 1 at input position 1, frame 2: 100 x 1 + 2. Frame 1 has no surface but keeps its slot,
    // otherwise this would read 101.
    EXPECT_EQ(f.poseX(12), 102.0);
    EXPECT_EQ(f.poseX(13), 103.0);

    // a failed registration changes no pose
    f.behaviour = [](const Call&, double*, IAlgorithmCallback*, qelta::types::iProgress*, qelta::types::iCancel*) {
        return false;
    };
    EXPECT_FALSE(f.run(0, {1}));
    EXPECT_EQ(f.poseX(13), 103.0);

    // keys of which none is held run nothing
    EXPECT_TRUE(f.run(2, {7, 8}));
    EXPECT_EQ(f.calls.size(), 2u);
}

TEST(SdkSurfaceStages, TheLastRegistrationOfAScanSaysWhatItCouldNotPlace)
{
    // What a registration reports of its scans replaces what an earlier one reported of them, also
    // when it reports nothing. The frames it left far from the rest stay out of the finalizing
    // stage's input (a copy: the scan keeps them) until a registration places them, unless they
    // are all there is.
    StageFixture f;
    f.addScan(1, 10, {0, 1, 2});
    f.addScan(2, 20, {0, 1});
    std::vector<UnplacedFrameReport> reports;
    f.behaviour = [&](const Call& c, double* poses, IAlgorithmCallback* callback, qelta::types::iProgress*,
                      qelta::types::iCancel*) {
        // Stages above 2 are not registrations here: they write no poses and report nothing, so
        // the finalizing runs do not disturb the reports.
        if (c.stage > 2)
            return true;
        writePoses(c, poses);
        // Reports go through the callback while the stage is still running.
        for (const auto& r : reports)
            callback->ReportUnplacedFrames(r);
        return true;
    };
    auto scansFinalized = [&](std::vector<std::uint64_t> keys) {
        EXPECT_TRUE(f.run(4, keys));
        std::vector<int> frames;
        // Counts the frames in each scan handed to the finalizing stage, which is where frames
        // left out become visible.
        for (const auto& scan : f.calls.back().inputs)
            frames.push_back(scan->frameCount());
        return frames;
    };

    // Scan 1 reports frames 0 and 2 but sets aside just frame 2; scan 2 reports frame 1 and sets
    // none aside. Being reported alone does not keep a frame out, hence 2 of 3 and 2 of 2 below.
    reports = {{1, {0, 2}, false, true, {2}, {}}, {2, {1}, false, false, {}, {}}};
    ASSERT_TRUE(f.run(1, {1, 2}));
    EXPECT_EQ(f.store->framesSetAside(1), std::vector<std::int64_t>{2});
    EXPECT_EQ(scansFinalized({1, 2}), (std::vector<int>{2, 2}));
    // The scan passed to the registration still has its three frames after the finalizing run, so
    // the shortened one was a separate scan.
    EXPECT_EQ(f.calls.front().inputs[0]->frameCount(), 3);
    reports = {};
    // Registers scan 1 alone and reports nothing. That clears the earlier report for scan 1 and
    // leaves the one for scan 2, which the registration did not cover.
    ASSERT_TRUE(f.run(2, {1}));
    auto reported = f.store->takeUnplacedFrames();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].scanKey, 2u);
    EXPECT_EQ(reported[0].frames, std::vector<std::int64_t>{1});
    EXPECT_FALSE(reported[0].followsNeighbour);
    // Taking the reports empties the list, so each is delivered once.
    EXPECT_TRUE(f.store->takeUnplacedFrames().empty());
    EXPECT_EQ(scansFinalized({1, 2}), (std::vector<int>{3, 2}));

    reports = {{1, {0, 1, 2}, true, false, {0, 1, 2}, {}}};
    ASSERT_TRUE(f.run(0, {1}));
    // With all frames of the sole scan set aside, leaving them out would leave nothing to
    // finalize, so all three go in.
    EXPECT_EQ(scansFinalized({1}), std::vector<int>{3});
    // Together with scan 2 there are other frames to work on, so scan 1 now goes in with none.
    EXPECT_EQ(scansFinalized({1, 2}), (std::vector<int>{0, 2}));
}

TEST(SdkSurfaceStages, AFrameSetAsideStaysAsideWhenAnEarlierFrameIsDeleted)
{
    // Frame 3 of four set aside, then frame 2 deleted (the scan renumbers: the frame set aside is
    // frame 2 now): the next finalize-only run leaves out that same surface, not what is frame 3.
    StageFixture f;
    f.store->addScan(1, 1);
    for (int frame = 0; frame < 4; ++frame) {
        // each surface told apart by its size: 2 (frame + 2) points
        const auto pose = qelta::types::identity4d();
        // Surfaces 10 to 13 have 4, 6, 8 and 10 points, so the sizes at the end tell which ones
        // were passed.
        ASSERT_TRUE(f.store->insertSurface(1, 10 + frame, frame, StageFixture::gridMesh(frame + 1, 1), pose.data(), false));
    }
    f.behaviour = [&](const Call& c, double* poses, IAlgorithmCallback* callback, qelta::types::iProgress*,
                      qelta::types::iCancel*) {
        if (c.stage <= 2) {
            writePoses(c, poses);
            // The indices count from 0, so this sets aside surface 12, the one with 8 points.
            callback->ReportUnplacedFrames({1, {2}, false, true, {2}, {}});
        }
        return true;
    };
    ASSERT_TRUE(f.run(2, {1}));
    // Deletes frame 1, so surface 12 moves from frame 2 to frame 1 and surface 13 from 3 to 2. The
    // mark must move with surface 12; an index left at 2 would now name surface 13.
    ASSERT_TRUE(f.store->remove(11));
    EXPECT_EQ(f.store->framesSetAside(1), std::vector<std::int64_t>{1});
    EXPECT_TRUE(f.store->surfaceSetAside(12));
    EXPECT_FALSE(f.store->surfaceSetAside(13));
    ASSERT_TRUE(f.run(4, {1}));
    std::vector<std::size_t> sizes;
    for (int frame = 0; frame < f.calls.back().inputs[0]->frameCount(); ++frame)
        sizes.push_back(f.calls.back().inputs[0]->frameAt(frame)->getPointCount());
    // Surface 11 (6 points) is deleted and surface 12 (8 points) set aside, which leaves 10 and
    // 13.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 10}));
}

TEST(SdkSurfaceStages, TexturingAttachesCalibrationToEverySourceScan)
{
    StageFixture f;
    f.addScan(1, 10, {0, 1});
    f.addScan(2, 20, {0});
    f.addScan(3, 30, {0});  // the result to texture
    // Texturing is asked for on scan 3 and takes its photos from the scans linked here.
    StagesInspector::setLinked(*f.store, 3, {1, 2});
    f.calibration[1] = validCalibration();
    TextureInfo partial = validCalibration();
    // Leaves two radial coefficients of three. The tabulation and the shutter of scan 2 are
    // spoiled as well, so each part of its calibration has to be handled on its own.
    partial.radial.pop_back();  // an incomplete lens model is not applied
    partial.photoTabulation = "not a tabulation";
    partial.shutter = -1.f;
    f.calibration[2] = partial;
    StagesInspector::ScanView s1, s2, result;
    ASSERT_TRUE(StagesInspector::scan(*f.store, 1, s1));
    ASSERT_TRUE(StagesInspector::scan(*f.store, 2, s2));
    ASSERT_TRUE(StagesInspector::scan(*f.store, 3, result));
    auto previousTabulation = std::make_shared<qelta::types::photoTabulation>(qelta::types::imageSize{},
                                                                              tabulationBytes());
    // Gives scan 2 a tabulation beforehand, to show that one that fails to load does not displace
    // it.
    s2.scan->setPhotoTabulation(std::shared_ptr<qelta::types::photoTabulation>(previousTabulation));

    // The text is compared whole, so the message has to appear exactly once: for scan 2, and not
    // for scan 1.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(f.run(9, {3}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "photo tabulation loading failed\n");
    ASSERT_EQ(f.calls.size(), 1u);
    const Call& c = f.calls[0];
    EXPECT_EQ(c.stage, 9);
    // The key passed to the stage becomes the target and its linked scans become the inputs,
    // compared by pointer to show that the stored scans themselves are passed.
    EXPECT_EQ(c.inputs, (ScanList{s1.scan, s2.scan}));
    EXPECT_EQ(c.inputKeys, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(c.outputs, (ScanList{result.scan}));
    EXPECT_EQ(c.targetKeys, (std::vector<std::uint64_t>{3}));
    EXPECT_FALSE(c.hadPoses);

    ASSERT_TRUE(s1.scan->getDistortion());
    // k2 is the second radial coefficient and cy the second component of the centre.
    EXPECT_EQ(s1.scan->getDistortion()->k2, 0.01f);
    EXPECT_EQ(s1.scan->getDistortion()->cy, 480.f);
    EXPECT_FLOAT_EQ(s1.scan->getExposureFactor(), 5.f);
    EXPECT_TRUE(s1.scan->getPhotoTabulation());
    EXPECT_FALSE(s2.scan->getDistortion());
    // The shutter of -1 makes the exposure unknown, and 0.5 is the value used then.
    EXPECT_EQ(s2.scan->getExposureFactor(), 0.5f);
    // Compared by pointer, since a tabulation loaded anew could hold the same data.
    EXPECT_EQ(s2.scan->getPhotoTabulation(), previousTabulation);

    // two keys texture nothing; with a source gone there are no photos to texture with, and the
    // stage says so
    EXPECT_TRUE(f.run(9, {3, 1}));
    // Scan 3 still lists scan 2 as a source. The stage then refuses as a whole and does not
    // texture from scan 1 alone, so no second call is recorded.
    f.store->remove(2);
    EXPECT_FALSE(f.run(9, {3}));
    EXPECT_EQ(f.store->takeStageFailure().kind(), qelta::types::refusalKind::stageNoPhotos);
    EXPECT_EQ(f.calls.size(), 1u);
}

TEST(SdkSurfaceStages, ExposureFactorTreatsUnrecordedOrImpossibleValuesAsUnknown)
{
    struct Case {
        float gain, gainCalib, shutter, shutterCalib, expected;
    };
    // A known exposure is 10^((gainCalib - gain) / 20) x shutterCalib / shutter; the first row
    // gives 10 x 0.5 = 5. The rows expecting 0.5 each have a negative gain or shutter value, or a
    // zero shutter that would be divided by.
    const Case cases[] = {
        {0.f, 20.f, 10.f, 5.f, 5.f},     // 10 dB x 2 ... amplitude 10, half the time
        {6.f, 6.f, 4.f, 4.f, 1.f},
        {3.f, 9.f, -1.f, 5.f, 0.5f},     // shutter not recorded
        {3.f, 9.f, 0.f, 5.f, 0.5f},      // would be infinite
        {3.f, 9.f, -2.f, 5.f, 0.5f},     // would be negative
        {-1.f, 20.f, 10.f, 5.f, 0.5f},   // gain not recorded
        {0.f, -1.f, 10.f, 5.f, 0.5f},
        {0.f, 20.f, 10.f, -1.f, 0.5f},
    };
    for (const auto& c : cases) {
        TextureInfo info;
        info.gain = c.gain, info.gainCalib = c.gainCalib, info.shutter = c.shutter, info.shutterCalib = c.shutterCalib;
        const float factor = SdkSurfaceStorage::exposureFactor(info);
        EXPECT_TRUE(std::isfinite(factor));
        EXPECT_NEAR(factor, c.expected, 1e-5) << c.gain << " " << c.gainCalib << " " << c.shutter << " "
                                              << c.shutterCalib;
    }
    TextureInfo info = validCalibration();
    EXPECT_TRUE(SdkSurfaceStorage::distortionIsValid(info));
    // Just below the 1000 that passed a moment ago, with all other fields unchanged, so the norm
    // alone decides.
    info.norm = 999.5f;
    EXPECT_FALSE(SdkSurfaceStorage::distortionIsValid(info));
}

TEST(SdkSurfaceStages, ProgressIsForwardedAndCancelStopsTheRun)
{
    StageFixture f;
    f.addScan(1, 10, {0, 1});
    EXPECT_TRUE(f.store->isCancelled());  // before any run

    // the stand-in reports progress and polls for cancellation; the user cancels at 30 %
    int polled = 0;
    f.behaviour = [&](const Call&, double*, IAlgorithmCallback*, qelta::types::iProgress* progress,
                      qelta::types::iCancel* cancel) {
        for (int p = 10; p <= 100; p += 10) {
            // Polled before each step: the steps at 10, 20 and 30 count, the cancel comes at the
            // end of the third, and the poll before 40 ends the run. That makes polled 3.
            if (cancel->isCancelled())
                return false;
            ++polled;
            progress->progress(p);
            if (p == 30)
                f.store->cancelCurrentRun();
        }
        progress->progress(150);  // out of range: kept, not forwarded
        return true;
    };
    EXPECT_FALSE(f.run(3, {1}, 12));
    EXPECT_EQ(polled, 3);
    EXPECT_EQ(f.progressReports,
              (std::vector<std::pair<int, int>>{{0, 100}, {10, 100}, {20, 100}, {30, 100}}));
    EXPECT_TRUE(f.store->isCancelled());

    f.progressReports.clear();
    polled = 0;
    f.behaviour = [&](const Call&, double*, IAlgorithmCallback*, qelta::types::iProgress* progress,
                      qelta::types::iCancel* cancel) {
        // The cancel was made during the run with token 12, so a run with token 13 must start
        // uncancelled.
        EXPECT_FALSE(cancel->isCancelled());
        progress->progress(100);
        progress->progress(150);
        return true;
    };
    EXPECT_TRUE(f.run(3, {1}, 13));
    EXPECT_EQ(f.progressReports, (std::vector<std::pair<int, int>>{{0, 100}, {100, 100}}));
    f.store->progressRepeat();
    EXPECT_EQ(f.progressReports.back().first, 100);  // 150 was not reported
    f.store->progress(40);
    // One step adds 1 to the last progress value, 40, which gives 41.
    f.store->progressStep();
    EXPECT_EQ(f.progressReports.back().first, 41);
    // a late run with an older token stays cancelled
    f.store->cancelCurrentRun();
    f.behaviour = [](const Call&, double*, IAlgorithmCallback*, qelta::types::iProgress*,
                     qelta::types::iCancel* cancel) { return !cancel->isCancelled(); };
    EXPECT_FALSE(f.run(3, {1}, 13));
    EXPECT_TRUE(f.run(3, {1}, 14));
}

TEST(SdkSurfaceStages, InPlaceStagesAndTheSingleSurfaceSizeFilter)
{
    StageFixture f;
    f.addScan(1, 10, {0, 1});
    f.store->addScan(2, 2);  // no surfaces
    for (int stage : {6, 7, 8})
        EXPECT_FALSE(f.run(stage, {2})) << stage;
    EXPECT_FALSE(f.run(5, {}));
    EXPECT_TRUE(f.calls.empty());

    // One scan with surfaces is enough for the stage to run, and the empty scan 2 is passed along.
    // The scans are changed in place, so they appear as outputs and there are no inputs.
    ASSERT_TRUE(f.run(7, {2, 1}));
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_TRUE(f.calls[0].inputs.empty());
    EXPECT_EQ(f.calls[0].targetKeys, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(f.calls[0].outputs.size(), 2u);

    // a loaded mesh: its surface key is filtered directly with the size settings
    auto mesh = StageFixture::gridMesh(3, 3);
    const auto small = StageFixture::gridMesh(1, 1);
    {
        std::vector<point3f> pts;
        // A second piece of 4 points and 2 triangles, moved 10 units away so that it shares
        // nothing with the 18-triangle grid.
        for (int i = 0; i < 4; ++i)
            pts.push_back(small->kernel().point(small->kernel().vertex_handle(i)) + point3f(10, 10, 0));
        mesh->addVertices(pts);
        // The grid's 16 points hold indices 0 to 15, so the added ones start at 16. The triangles
        // follow the a-b-d, a-d-c pattern of gridMesh.
        mesh->addFaces({{16, 17, 19}, {16, 19, 18}});
    }
    f.store->addScan(5, 5);
    const auto pose = qelta::types::identity4d();
    ASSERT_TRUE(f.store->insertSurface(5, 50, 0, mesh, pose.data(), true));
    StagesInspector::dropSurfaceEntry(*f.store, 11);  // scan 1's surfaces no longer all there
    f.settings.values[10] = QVariant(1);
    // The filter needs both settings, 10 and 11; with one of them absent it fails before touching
    // the mesh, as the two holes counted below show.
    EXPECT_FALSE(f.run(5, {50}));  // the limit is missing
    f.settings.values[11] = QVariant(5);
    SdkSurfaceInfo info;
    ASSERT_TRUE(f.store->getSurfaceInfo(50, info));
    // One boundary loop for each of the two separate pieces.
    EXPECT_EQ(info.holeCount, 2);
    ASSERT_TRUE(f.run(5, {50}));
    ASSERT_TRUE(f.store->getSurfaceInfo(50, info));
    // The small piece is gone with its 4 points, and the grid's 16 remain.
    EXPECT_EQ(info.vertexCount, 16);
    EXPECT_EQ(info.holeCount, 1);  // refreshed after the filter
    EXPECT_TRUE(f.run(5, {51}));   // an absent surface is nothing to filter
    // Still the one call from stage 7: filtering a single surface does not go through the
    // dispatcher.
    EXPECT_EQ(f.calls.size(), 1u);
}

TEST(SdkSurfaceStages, ParametersReadOnlyTheirExactType)
{
    StageFixture f;
    // QVariant itself would convert between many of these types, so the refusals below depend on
    // the store comparing the stored type.
    f.settings.values = {{1, QVariant(7)},          {2, QVariant(7u)}, {3, QVariant(2.5)},
                         {4, QVariant(1.5f)},       {5, QVariant(true)}, {6, QVariant(QString("näme"))}};
    int i = -1;
    EXPECT_TRUE(f.store->GetIntParameter(1, &i));
    EXPECT_EQ(i, 7);
    // Reset so that the check after the three failed reads proves that none of them wrote to the
    // output.
    i = -1;
    EXPECT_FALSE(f.store->GetIntParameter(2, &i));  // unsigned
    EXPECT_FALSE(f.store->GetIntParameter(3, &i));  // double
    EXPECT_FALSE(f.store->GetIntParameter(40, &i));  // missing
    EXPECT_EQ(i, -1);
    double d = 0;
    float fl = 0;
    bool b = false;
    std::string s;
    EXPECT_TRUE(f.store->GetDoubleParameter(3, &d));
    EXPECT_FALSE(f.store->GetDoubleParameter(4, &d));
    EXPECT_TRUE(f.store->GetFloatParameter(4, &fl));
    EXPECT_TRUE(f.store->GetBoolParameter(5, &b));
    EXPECT_TRUE(f.store->GetStringParameter(6, &s));
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(fl, 1.5f);
    EXPECT_TRUE(b);
    // The text is held as a QString and comes back as UTF-8, which the non-ASCII letter makes
    // visible.
    EXPECT_EQ(s, "näme");
}

TEST(SdkSurfaceStages, AddResultsFilesTheFirstResultUnderNewRecords)
{
    StageFixture f;
    f.addScan(7, 70, {0});
    f.addScan(9, 90, {0});
    auto resultScan = qelta::types::scan::create(0);
    const auto pose = qelta::types::identity4d();
    resultScan->addFrame(StageFixture::gridMesh(2, 1), pose.data());
    ScanList results{resultScan};

    // stage 4 as the reconstruction would do it from inside the dispatcher
    f.behaviour = [&](const Call& c, double*, IAlgorithmCallback* callback, qelta::types::iProgress*,
                      qelta::types::iCancel*) { return callback->AddResults(c.inputKeys, 4, &results); };
    ASSERT_TRUE(f.run(4, {7, 9}));
    ASSERT_EQ(f.recordRequests.size(), 2u);
    // The first request is for the scan, under the first input key, 7, and receives id 1001. The
    // second is for its frame, under 1001, and receives 1002.
    EXPECT_EQ(f.recordRequests[0], std::make_tuple(0, std::uint64_t(7), 4));
    EXPECT_EQ(f.recordRequests[1], std::make_tuple(1, std::uint64_t(1001), 4));
    StagesInspector::ScanView view;
    ASSERT_TRUE(StagesInspector::scan(*f.store, 1001, view));
    // Both inputs are linked, although just the first one is the parent of the new record.
    EXPECT_EQ(view.linked, (std::vector<std::uint64_t>{7, 9}));
    EXPECT_EQ(view.keys, (std::vector<std::uint64_t>{1002}));
    // The store keeps the result scan and its mesh by pointer, so later changes to them are seen
    // on both sides.
    EXPECT_EQ(view.scan, resultScan);
    EXPECT_EQ(f.store->getSurfaceMesh(1002), resultScan->frameAt(0));
    EXPECT_EQ(StagesInspector::owner(*f.store, 1002), 1001u);
    SdkSurfaceInfo info;
    ASSERT_TRUE(f.store->getSurfaceInfo(1002, info));
    EXPECT_EQ(info.holeCount, 1);

    // texturing files its result with the textured kind and the sources of the scan it textured
    auto textured = qelta::types::scan::create(0);
    textured->addFrame(StageFixture::gridMesh(1, 1), pose.data());
    ScanList texturedResults{textured};
    ASSERT_TRUE(f.store->AddResults({1001}, 9, &texturedResults));
    // Entry 2 is the new scan's record (id 1003) and entry 3 its frame's, so the textured kind
    // belongs to the frame.
    EXPECT_EQ(std::get<0>(f.recordRequests[3]), 17);
    ASSERT_TRUE(StagesInspector::scan(*f.store, 1003, view));
    // The links are those of scan 1001, not 1001 itself, so the textured result points at the
    // scans with the photos.
    EXPECT_EQ(view.linked, (std::vector<std::uint64_t>{7, 9}));

    f.refuseFrameRecord = true;
    EXPECT_FALSE(f.store->AddResults({7}, 4, &results));
    // 1005 is the id already given to the scan record when the frame's was refused; the half-made
    // scan must not stay in the store.
    EXPECT_FALSE(StagesInspector::scan(*f.store, 1005, view));
}

TEST(SdkSurfaceStages, RefusedMeshReplacementLeavesTheStoreAsItWas)
{
    StageFixture f;
    f.addScan(1, 10, {0, 1});
    StagesInspector::ScanView before;
    ASSERT_TRUE(StagesInspector::scan(*f.store, 1, before));
    const auto pose = qelta::types::identity4d();
    auto oneFrame = qelta::types::scan::create(1);
    oneFrame->addFrame(StageFixture::gridMesh(1, 1), pose.data());
    auto twoFrames = qelta::types::scan::create(1);
    twoFrames->addFrame(StageFixture::gridMesh(1, 1), pose.data());
    twoFrames->addFrame(StageFixture::gridMesh(1, 2), pose.data());

    // Two refusals: no scan has key 2, and scan 1 has two surfaces where the replacement brings
    // one frame.
    EXPECT_FALSE(f.store->ReplaceScanMeshes(2, twoFrames));
    EXPECT_FALSE(f.store->ReplaceScanMeshes(1, oneFrame));
    StagesInspector::ScanView after;
    ASSERT_TRUE(StagesInspector::scan(*f.store, 1, after));
    EXPECT_EQ(after.scan, before.scan);
    EXPECT_EQ(f.store->getSurfaceMesh(10), before.scan->frameAt(0));

    ASSERT_TRUE(f.store->ReplaceScanMeshes(1, twoFrames));
    ASSERT_TRUE(StagesInspector::scan(*f.store, 1, after));
    EXPECT_EQ(after.scan, twoFrames);
    // A replacement changes both the scan and the meshes its surface keys lead to; frame 1 belongs
    // to key 11.
    EXPECT_EQ(f.store->getSurfaceMesh(11), twoFrames->frameAt(1));

    // Scan 1 still lists surface 11. With the entry gone, even a replacement with the right two
    // frames is refused, since one of them would have no surface to go to.
    StagesInspector::dropSurfaceEntry(*f.store, 11);
    EXPECT_FALSE(f.store->ReplaceScanMeshes(1, oneFrame));
    EXPECT_FALSE(f.store->ReplaceScanMeshes(1, [&] {
        auto s = qelta::types::scan::create(1);
        s->addFrame(StageFixture::gridMesh(1, 1), pose.data());
        s->addFrame(StageFixture::gridMesh(1, 1), pose.data());
        return s;
    }()));
    ASSERT_TRUE(StagesInspector::scan(*f.store, 1, after));
    // The scan from the last accepted replacement is still in place after both refusals.
    EXPECT_EQ(after.scan, twoFrames);
}

TEST(SdkSurfaceStages, SelectionCutAndUnknownStages)
{
    StageFixture f;
    f.addScan(1, 10, {0});
    f.addScan(3, 30, {0});
    EXPECT_TRUE(f.run(11, {3}));  // nothing linked
    // Scan 2 is not held. Unlike texturing, this stage carries on with the sources that are left,
    // hence the single input.
    StagesInspector::setLinked(*f.store, 3, {1, 2});
    ASSERT_TRUE(f.run(11, {3}));
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].inputs.size(), 1u);
    EXPECT_EQ(f.calls[0].outputs.size(), 1u);
    // This stage is passed 0, not the 3 threads the store was built with.
    EXPECT_EQ(f.calls[0].threads, 0);
    EXPECT_FALSE(f.run(10, {3}));
    EXPECT_FALSE(f.run(12, {3}));
    // The unknown stages 10 and 12 fail before reaching the dispatcher.
    EXPECT_EQ(f.calls.size(), 1u);
}

} // namespace
