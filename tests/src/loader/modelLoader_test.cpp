#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSemaphore>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>

#include <opencv2/imgcodecs.hpp>

#include "platform/freeMemory.h"
#include "support/algorithmProcessorStub.h"
#include "support/hostileFiles.h"
#include "support/hostilePhotos.h"
#include "support/isolatedRun.h"
#include "support/loadServices.h"
#include "support/registryStub.h"
#include "loader/ModelLoadTask.h"
#include "loader/ModelLoader.h"
#include "model/ModelLoad.h"
#include "model/ModelStorage.h"
#include "processing/IAlgorithmProcessor.h"
#include "project/ScanInfoWriter.h"
#include "rendering/DataCalculations.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/meshFixtures.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "tasks/TaskProcessor.h"
#include "types/objFile.h"
#include "types/plyMeshFile.h"
#include "types/stlFile.h"
#include "types/refusal.h"
#include "types/triMesh.h"

namespace {

using testsupport::TempDir;

// What the loader said, collected from whichever thread emitted it.
struct LoaderLog {
    std::mutex m;
    int started = 0, finished = 0, status = 0;
    std::vector<QString> errors;
    std::vector<std::pair<int, int>> progress; // (done, total)
    bool failedSeen = false;
    QSemaphore finishedSignal;

    void watch(ModelLoader& loader)
    {
        QObject::connect(&loader, &ModelLoader::LoadStarted, [this] { std::lock_guard<std::mutex> l(m); ++started; });
        QObject::connect(&loader, &ModelLoader::StatusChanged, [this] { std::lock_guard<std::mutex> l(m); ++status; });
        QObject::connect(&loader, &ModelLoader::Error, [this](const QString& e) {
            std::lock_guard<std::mutex> l(m);
            errors.push_back(e);
        });
        QObject::connect(&loader, &ModelLoader::LoadProgress, [this, &loader] {
            int total = 0, done = 0;
            bool failed = false;
            loader.GetProgress(total, done, failed);
            std::lock_guard<std::mutex> l(m);
            progress.emplace_back(done, total);
            failedSeen = failedSeen || failed;
        });
        QObject::connect(&loader, &ModelLoader::LoadFinished, [this] {
            {
                std::lock_guard<std::mutex> l(m);
                ++finished;
            }
            finishedSignal.release();
        });
    }
};

// Occupies every worker of the pool until released, so that queued loads stay queued.
class PoolBlocker : public ITaskProcessorDataImpl {
public:
    PoolBlocker(QSemaphore& running, QSemaphore& release) : running_(running), release_(release) {}
    void Finished(ITaskProcessorDataInternal*) override { delete this; }
    void Run(ITaskProcessorDataInternal* record, bool* again, int) override
    {
        *again = false;
        running_.release();
        release_.acquire();
        record->SetState(TaskCompleted);
    }

private:
    QSemaphore& running_;
    QSemaphore& release_;
};

// A generated project on the coarsest shape, enough for tests that care about the archive and
// the load's course rather than the geometry; returns its path.
std::string writeCoarseProject(const TempDir& dir, const std::string& name, int frames)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = frames;
    options.subdivisions = 1;
    const std::string path = dir.file(name);
    testsupport::writeSyntheticProject(path, options);
    return path;
}

class ModelLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::coreApplication();
        log.watch(globals.loader);
    }

    // Starts a load and waits for its end; returns the task id (0 when refused at once).
    uint32_t loadAndWait(const QString& path, const QDir& folder = QDir())
    {
        const uint32_t id = globals.loader.Load(path, folder);
        if (id != 0)
            log.finishedSignal.acquire();
        globals.pool.Wait(ITaskProcessor::AllTasks);
        return id;
    }

    void blockPool()
    {
        for (int i = 0; i < globals.pool.workerCount(); ++i)
            globals.pool.AddTask(new PoolBlocker(running, release), 100000, 0, true, nullptr);
        running.acquire(globals.pool.workerCount());
    }
    void unblockPool() { release.release(globals.pool.workerCount()); }

    // Whether the surface store holds any scan or surface with an id up to `last`. It asks by
    // removing, so it is the last check of a test.
    bool storeHoldsAnything(quint64 last = 300)
    {
        bool any = false;
        for (quint64 key = 1; key <= last; ++key)
            any = globals.store.remove(key) || any;
        return any;
    }

    ModelIdList ids(int kind, quint64 parent = 0)
    {
        ModelIdList out;
        globals.model.GetObjectIds(parent, out, kind, true);
        return out;
    }
    LoadServices globals{2, 3};
    LoaderLog log;
    QSemaphore running, release;
};

std::string zipScript()
{
    // argv: source archive, target archive, entry to replace ('' none), replacement bytes file,
    // entry to drop ('' none)
    return "import sys, zipfile\n"
           "src, dst, rep, repfile, drop = sys.argv[1:6]\n"
           "with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:\n"
           "    for item in zin.infolist():\n"
           "        if item.filename == drop: continue\n"
           "        data = open(repfile, 'rb').read() if item.filename == rep else zin.read(item.filename)\n"
           "        zout.writestr(item.filename, data)\n";
}

// A copy of `source` with one entry replaced by `bytes` or dropped.
void rewriteArchive(const std::string& source, const std::string& target, const std::string& replace,
                    const std::string& bytes, const std::string& drop, const TempDir& dir)
{
    const std::string replacement = dir.file("replacement.bin");
    testsupport::writeFileBytes(replacement, bytes);
    const std::string args = "'" + source + "' '" + target + "' '" + replace + "' '" + replacement + "' '" + drop + "'";
    ASSERT_EQ(testsupport::runPython(zipScript(), args), 0);
}

// Description values carry 8 significant digits.
void expectMatrixNear(const double* actual, const double* expected, int count)
{
    for (int i = 0; i < count; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6 * std::max(1.0, std::abs(expected[i]))) << "element " << i;
}

// ---------------------------------------------------------------------------------------------

TEST_F(ModelLoaderTest, SyntheticProjectLoadsWithItsSurfacesPhotosAndMarkers)
{
    TempDir dir;
    testsupport::SyntheticProjectOptions options;
    options.frames = 5;
    options.subdivisions = 2;
    options.photoExtension = "png"; // lossless, so the photo can be compared pixel for pixel
    const std::string path = dir.file("bust.zemko");
    const testsupport::SyntheticProject project = testsupport::writeSyntheticProject(path, options);

    ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    EXPECT_TRUE(log.errors.empty()) << log.errors.front().toStdString();
    EXPECT_EQ(log.started, 1);
    EXPECT_EQ(log.finished, 1);
    EXPECT_FALSE(globals.loader.IsLoading());

    // Progress: one unit per frame, the last report complete and nothing failed.
    constexpr int unit = ModelLoadTask::kPartsOfUnit;
    ASSERT_FALSE(log.progress.empty());
    EXPECT_EQ(log.progress.back(), std::make_pair(5 * unit, 5 * unit));
    EXPECT_FALSE(log.failedSeen);
    int total = -1, done = -1;
    bool failed = true;
    EXPECT_FALSE(globals.loader.GetProgress(total, done, failed)); // no load registered any more
    EXPECT_EQ(total, 0);

    // The object tree: one project, one scan, the frames in order.
    const ModelIdList projects = ids(ObjectProject);
    ASSERT_EQ(projects.size(), 1);
    ModelProjectInfo info;
    ASSERT_TRUE(globals.model.GetProjectInfo(projects[0], info));
    EXPECT_EQ(info.name, QString("bust"));
    EXPECT_EQ(info.serial, QString("SYN.000042"));
    EXPECT_EQ(info.textureRotate, 0);
    EXPECT_EQ(info.photoTab.toStdString(), project.photoTabulation); // base64 entry decoded
    EXPECT_FLOAT_EQ(info.camColorGain, project.camGain);
    EXPECT_FLOAT_EQ(info.distortionNorm, project.distortionNorm);
    ASSERT_EQ(info.distortionRadial.size(), 3u);
    EXPECT_NEAR(info.distortionRadial[0], project.radial[0], 1e-6);

    const ModelIdList scans = ids(ObjectScan, projects[0]);
    ASSERT_EQ(scans.size(), 1);
    ModelScanInfo scan;
    ASSERT_TRUE(globals.model.GetScanInfo(scans[0], scan, nullptr));
    EXPECT_EQ(scan.numFrames, 5);
    expectMatrixNear(scan.textureMatrix.data(), project.textureMatrix.data(), 12);

    const ModelIdList frames = ids(ObjectFrame, scans[0]);
    ASSERT_EQ(frames.size(), 5);
    for (int f = 0; f < frames.size(); ++f) {
        SCOPED_TRACE(f);
        const testsupport::SyntheticFrame& truth = project.frames[static_cast<size_t>(f)];
        ModelFrameRecord record;
        ASSERT_TRUE(globals.model.GetFrameInfo(frames[f], record));
        EXPECT_EQ(record.info.name, QString("Frame %1").arg(f + 1));
        EXPECT_EQ(record.info.surfFileName.toStdString(), truth.meshEntry);
        EXPECT_EQ(record.info.textFileName.toStdString(), truth.photoEntry);
        EXPECT_TRUE(record.info.isTexture);
        expectMatrixNear(record.info.transform.data(), truth.storedPose.data(), 16);

        // The surface: the frame's mesh in frame coordinates, placed by the stored pose.
        const auto mesh = globals.store.getSurfaceMesh(frames[f]);
        ASSERT_TRUE(mesh);
        ASSERT_EQ(mesh->getPointCount(), truth.mesh->getPointCount());
        EXPECT_EQ(mesh->kernel().n_faces(), truth.mesh->kernel().n_faces());
        for (std::size_t v = 0; v < mesh->getPointCount(); v += 17) {
            qelta::types::point3f a, b;
            mesh->getPoint(v, a);
            truth.mesh->getPoint(v, b);
            EXPECT_NEAR(a[0], b[0], 1e-4);
            EXPECT_NEAR(a[1], b[1], 1e-4);
            EXPECT_NEAR(a[2], b[2], 1e-4);
        }
        double pose[16];
        ASSERT_TRUE(globals.store.getSurfaceTransform(frames[f], pose));
        expectMatrixNear(pose, truth.storedPose.data(), 16);

        // The photo: the archive's image, with the texture camera of the scan.
        const auto& photo = mesh->photo();
        EXPECT_EQ(photo.rotation(), 0);
        expectMatrixNear(photo.projection().data(), project.textureMatrix.data(), 12);
        const auto image = photo.getImage();
        ASSERT_TRUE(image && !image->empty());
        ASSERT_EQ(image->size(), truth.photo.size());
        EXPECT_EQ(cv::norm(*image, truth.photo, cv::NORM_INF), 0.0);

        // Markers: the centres the generator saw from this frame.
        std::vector<SdkSurfaceMarker> markers;
        ASSERT_TRUE(globals.store.getSurfaceMarkers(frames[f], markers));
        ASSERT_EQ(markers.size(), truth.markers.size());
        for (std::size_t m = 0; m < markers.size(); ++m) {
            EXPECT_NEAR(markers[m].x, truth.markers[m].centre[0], 1e-3);
            EXPECT_NEAR(markers[m].y, truth.markers[m].centre[1], 1e-3);
            EXPECT_NEAR(markers[m].z, truth.markers[m].centre[2], 1e-3);
            ASSERT_EQ(markers[m].contour.size(), truth.markers[m].contour.size());
            // the store keeps contour points as whole photo pixels
            for (std::size_t k = 0; k < markers[m].contour.size(); ++k)
                EXPECT_EQ(markers[m].contour[k], std::trunc(truth.markers[m].contour[k]));
        }
    }
}

TEST_F(ModelLoaderTest, ProjectWithATexturedResultLoadsThreeScans)
{
    // Two captured frames and a textured result: the result becomes a non-textured and a
    // textured result scan, each one more unit of progress (the captured scan counts its frames).
    TempDir dir;
    const auto grid = testsupport::makeGrid(2, 2, testsupport::GridTexture::none);
    std::ostringstream ply;
    ASSERT_TRUE(qelta::types::writePly(ply, *grid));
    const std::wstring objPath = QString::fromStdString(dir.file("result.obj")).toStdWString();
    ASSERT_TRUE(qelta::types::writeObjFile(objPath, *grid));
    std::vector<uchar> jpg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(0, 90, 200)), jpg));

    ScanInfoDocument doc;
    for (int f = 0; f < 2; ++f) {
        ScanInfoFrame frame;
        frame.surfFileName = QString("frame_%1.ply").arg(f);
        frame.transform[3] = 5.0 * f;
        doc.frames.push_back(frame);
    }
    ScanInfoResult result;
    result.name = "Model";
    result.textured = true;
    doc.result = result;
    const std::string path = dir.file("with_result.zemko");
    {
        ArchFunc archive;
        ASSERT_TRUE(archive.OpenWrite(QString::fromStdString(path)));
        archive.WriteFile("scan_info.xml", writeScanInfo(doc));
        const QByteArray mesh = QByteArray::fromStdString(ply.str());
        archive.WriteFile("frame_0.ply", mesh);
        archive.WriteFile("frame_1.ply", mesh);
        archive.WriteFile("Result.obj", QByteArray::fromStdString(testsupport::readFileBytes(dir.file("result.obj"))));
        archive.WriteFile("Result.jpg", QByteArray(reinterpret_cast<const char*>(jpg.data()), static_cast<int>(jpg.size())));
        archive.Close();
    }

    ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    EXPECT_TRUE(log.errors.empty());
    ASSERT_FALSE(log.progress.empty());
    constexpr int unit = ModelLoadTask::kPartsOfUnit;
    EXPECT_EQ(log.progress.back(), std::make_pair(4 * unit, 4 * unit));
    const ModelIdList scans = ids(ObjectScan);
    ASSERT_EQ(scans.size(), 3);
    const int frameCounts[] = {2, 1, 1};
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        ModelScanInfo scan;
        ASSERT_TRUE(globals.model.GetScanInfo(scans[s], scan, nullptr));
        EXPECT_EQ(scan.isResult, s > 0);
        EXPECT_EQ(scan.nonTexturedResult, s == 1);
        EXPECT_EQ(scan.texturedResult, s == 2);
        if (s > 0) {
            EXPECT_EQ(scan.name, QString("Model"));
        }
        const ModelIdList frames = ids(ObjectFrame, scans[s]);
        ASSERT_EQ(frames.size(), frameCounts[s]);
        for (quint64 id : frames) {
            const auto mesh = globals.store.getSurfaceMesh(id);
            ASSERT_TRUE(mesh);
            EXPECT_EQ(mesh->kernel().n_faces(), grid->kernel().n_faces());
            EXPECT_EQ(mesh->photo().hasImage(), s == 2);
        }
    }
    double pose[16];
    ASSERT_TRUE(globals.store.getSurfaceTransform(ids(ObjectFrame, scans[0])[1], pose));
    EXPECT_EQ(pose[3], 5.0);
}

TEST_F(ModelLoaderTest, ProjectWithAnUnreadableFrameIsDiscardedWithOneError)
{
    TempDir dir;
    const std::string good = writeCoarseProject(dir, "good.zemko", 4);

    struct Case {
        const char* name;
        std::string replace, bytes, drop;
        std::string reason; // what the reader found wrong, after the file's name
    };
    std::string declarations = "ply\nformat binary_little_endian 1.0\nelement vertex 1\n";
    for (int i = 0; i < 4096; ++i)
        declarations += "property float p" + std::to_string(i) + "\n";
    const Case cases[] = {
        {"garbage mesh", "frame_2.ply", "ply\nformat binary_little_endian 1.0\nelement vertex 99\nend_header\n\x01\x02",
         "", "\nPLY: element vertex has no property x"},
        {"more declarations than the reader takes", "frame_2.ply", declarations + "end_header\n", "",
         "\nPLY: the header declares more than 4096 elements and properties"},
        {"missing mesh entry", "", "", "frame_1.ply", "\nthe project archive has no file frame_1.ply"},
        // a photo the description lists is read with its frame: it is named, not its mesh
        {"missing photo entry", "", "", "frame_1.jpg", "\nthe project archive has no file frame_1.jpg"},
        {"empty mesh entry", "frame_3.ply", "", "", "\nthe file is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("broken_") + std::to_string(&c - cases) + ".zemko");
        rewriteArchive(good, path, c.replace, c.bytes, c.drop, dir);
        log.errors.clear();
        const int finishedBefore = log.finished;
        ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
        EXPECT_EQ(log.finished, finishedBefore + 1);
        ASSERT_EQ(log.errors.size(), 1u); // later failures find the flag already set
        const std::string entry = c.replace.empty() ? c.drop : c.replace;
        EXPECT_EQ(log.errors[0].toStdString(), path + "\n\nCould not read " + entry + c.reason);
        EXPECT_TRUE(ids(ObjectAny).isEmpty()); // nothing entered the object model
        EXPECT_FALSE(globals.loader.IsLoading());
    }
    // The frames that had been filed went with their scans.
    EXPECT_FALSE(storeHoldsAnything());
}

TEST_F(ModelLoaderTest, BrokenArchivesFailWithTheFormatMessage)
{
    TempDir dir;
    const std::string good = writeCoarseProject(dir, "good.zemko", 2);
    const std::string bytes = testsupport::readFileBytes(good);

    const std::string notZip = dir.file("not_zip.zemko");
    testsupport::writeFileBytes(notZip, "this is not a zip archive at all");
    const std::string truncated = dir.file("truncated.zemko");
    testsupport::writeFileBytes(truncated, bytes.substr(0, bytes.size() / 2));
    const std::string noDescription = dir.file("no_description.zemko");
    rewriteArchive(good, noDescription, "", "", "scan_info.xml", dir);
    const std::string badXml = dir.file("bad_xml.zemko");
    rewriteArchive(good, badXml, "scan_info.xml", "<Data><Scan><frame_0></Scan>", "", dir);
    const std::string empty = dir.file("empty.zemko");
    testsupport::writeFileBytes(empty, "");

    struct Case {
        std::string path;
        bool xmlError;
    };
    for (const Case& c : {Case{notZip, false}, Case{truncated, false}, Case{noDescription, false},
                          Case{badXml, true}, Case{empty, false}}) {
        SCOPED_TRACE(c.path);
        log.errors.clear();
        const int finishedBefore = log.finished;
        testing::internal::CaptureStdout();
        const uint32_t id = globals.loader.Load(QString::fromStdString(c.path), QDir());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(log.finished, finishedBefore + 1); // the main window reports the failure on it
        EXPECT_EQ(log.started, 0);
        EXPECT_NE(out.find("Error while open project: wrong zemko format\n"), std::string::npos) << out;
        if (c.xmlError) {
            ASSERT_EQ(log.errors.size(), 1u);
            EXPECT_EQ(log.errors[0].left(11), QString("XML error:\n"));
        } else {
            EXPECT_TRUE(log.errors.empty());
        }
        EXPECT_FALSE(globals.loader.IsLoading());
    }
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
    EXPECT_FALSE(storeHoldsAnything()); // not even the scans of a description that broke off
}

// A description that gives the load nothing to read is refused at once with the reason, for the
// window to say, instead of a load that ends with nothing and no word.
TEST_F(ModelLoaderTest, DescriptionsThatGiveTheLoadNothingAreRefusedWithTheReason)
{
    TempDir dir;
    const std::string good = writeCoarseProject(dir, "good.zemko", 1);
    const std::string head = "<?xml version=\"1.0\"?><Data><Device><serial>X.1</serial></Device>";
    std::string unnamed = head + "<Scan><num_frames>1000</num_frames>";
    for (int f = 0; f < 1000; ++f)
        unnamed += "<frame_" + std::to_string(f) + "><err_align>0.1</err_align></frame_" + std::to_string(f) + ">";
    unnamed += "</Scan></Data>";
    const struct {
        const char* name;
        std::string description, refusal;
    } cases[] = {
        {"no scan", head + "</Data>", "scan_info.xml lists no frame: the project holds nothing to load"},
        {"a million frames declared, none listed", head + "<Scan><num_frames>1000000</num_frames></Scan></Data>",
         "scan_info.xml declares 1,000,000 frames but lists none: the project holds nothing to load"},
        {"frames without files", unnamed, "scan_info.xml names no file for frame 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string("nothing_") + std::to_string(&c - cases) + ".zemko");
        rewriteArchive(good, path, "scan_info.xml", c.description, "", dir);
        const int finishedBefore = log.finished;
        EXPECT_EQ(globals.loader.Load(QString::fromStdString(path), QDir()), 0u);
        EXPECT_EQ(log.finished, finishedBefore + 1); // the main window reports the refusal on it
        EXPECT_EQ(globals.loader.LastRefusal().toStdString(), c.refusal);
    }
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
    EXPECT_FALSE(storeHoldsAnything()); // the scans the descriptions made went with them
}

// A description of four million frames, in a process of 4 GB of address space: its records would
// take more memory than is free, and it is refused with that reason before it is parsed.
TEST(ModelLoaderBounded, ADescriptionOfMillionsOfFramesIsRefusedForTheMemoryItsRecordsNeedInFourGigabytes)
{
    if (!testsupport::isolatedAddressSpaceBounded())
        GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a bound would leave";
    const auto run = testsupport::runIsolated("ModelLoaderTest.DISABLED_MillionsOfFramesInABoundedProcess", {}, {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(ModelLoaderTest, DISABLED_MillionsOfFramesInABoundedProcess)
{
    if (!testsupport::isIsolatedChild())
        GTEST_SKIP() << "run by ADescriptionOfMillionsOfFramesIsRefusedForTheMemoryItsRecordsNeedInFourGigabytes";
    TempDir dir;
    std::string description = "<?xml version=\"1.0\"?><Data><Device><serial>X.1</serial></Device><Scan>";
    description.reserve(std::size_t(120) << 20);
    for (int f = 0; f < 4000000; ++f)
        description += "<frame_" + std::to_string(f) + "></frame_" + std::to_string(f) + ">";
    description += "</Scan></Data>";
    const std::string path = dir.file("millions.zemko");
    testsupport::writeZip(path, {{"scan_info.xml", description}});
    description = std::string();
    const double peakMiB = testsupport::peakMiBOf([&] {
        EXPECT_EQ(globals.loader.Load(QString::fromStdString(path), QDir()), 0u);
    });
    const std::string said = globals.loader.LastRefusal().toStdString();
    EXPECT_EQ(said.rfind("scan_info.xml lists 4,000,000 frames, whose records need about ", 0), 0u) << said;
    EXPECT_NE(said.find(" MB of memory, more than the "), std::string::npos) << said;
    EXPECT_LT(peakMiB, 1024) << "the description was parsed";
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
}

TEST_F(ModelLoaderTest, MeshFilesLoadAsResultProjects)
{
    TempDir dir;
    const auto grid = testsupport::makeGrid(3, 2, testsupport::GridTexture::none, 2.f, 1.f);
    const std::size_t faces = grid->kernel().n_faces();
    struct Case {
        std::string file;
        bool photo; // a model.png beside it
        int scans;  // hidden, non-textured, textured
    };
    const Case cases[] = {{"plate.ply", false, 2}, {"plate.stl", false, 2}, {"plate.obj", false, 2},
                          {"textured/model.OBJ", true, 3}};
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("textured"))));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        const std::wstring wide = QString::fromStdString(path).toStdWString();
        const QString suffix = QFileInfo(QString::fromStdString(path)).suffix().toLower();
        if (suffix == "ply")
            ASSERT_TRUE(qelta::types::writePlyFile(wide, *grid));
        else if (suffix == "stl")
            ASSERT_TRUE(qelta::types::writeStl(wide, *grid));
        else
            ASSERT_TRUE(qelta::types::writeObjFile(wide, *grid));
        if (c.photo) {
            // the search prefers png, then jpg: with only a jpg beside the model the jpg is taken
            cv::Mat image(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
            ASSERT_TRUE(cv::imwrite(dir.file("textured/model.jpg"), image));
        }

        const ModelIdList before = ids(ObjectProject);
        ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
        EXPECT_TRUE(log.errors.empty());
        ModelIdList projects = ids(ObjectProject);
        for (quint64 id : before)
            projects.removeAll(id);
        ASSERT_EQ(projects.size(), 1);
        ModelProjectInfo project;
        ASSERT_TRUE(globals.model.GetProjectInfo(projects[0], project));
        EXPECT_EQ(project.name, QFileInfo(QString::fromStdString(path)).fileName());
        EXPECT_EQ(project.kind, 2);

        const ModelIdList scans = ids(ObjectScan, projects[0]);
        ASSERT_EQ(scans.size(), c.scans);
        ModelScanInfo hidden, result;
        ASSERT_TRUE(globals.model.GetScanInfo(scans[0], hidden, nullptr));
        EXPECT_TRUE(hidden.hidden);
        EXPECT_TRUE(ids(ObjectFrame, scans[0]).isEmpty());
        for (int s = 1; s < scans.size(); ++s) {
            ASSERT_TRUE(globals.model.GetScanInfo(scans[s], result, nullptr));
            // the model as the file shows it keeps the file's name; its copy without the texture
            // is told apart from it
            const QString base = QFileInfo(QString::fromStdString(path)).completeBaseName();
            EXPECT_EQ(result.name, c.photo && s == 1 ? base + QStringLiteral(" (without texture)") : base);
            EXPECT_TRUE(result.isResult);
            EXPECT_FALSE(result.isCaptured);
            EXPECT_EQ(result.texturedResult, s == 2);
            EXPECT_EQ(result.nonTexturedResult, s == 1);
            const ModelIdList frames = ids(ObjectFrame, scans[s]);
            ASSERT_EQ(frames.size(), 1);
            ModelFrameRecord frame;
            ASSERT_TRUE(globals.model.GetFrameInfo(frames[0], frame));
            EXPECT_EQ(frame.info.surfFileName.toStdString(), path);
            const auto mesh = globals.store.getSurfaceMesh(frames[0]);
            ASSERT_TRUE(mesh);
            EXPECT_EQ(mesh->kernel().n_faces(), faces);
            if (s == 2) {
                EXPECT_EQ(frame.info.textFileName.toStdString(), dir.file("textured/model.jpg"));
                EXPECT_TRUE(frame.info.isTexture);
                const auto image = mesh->photo().getImage();
                ASSERT_TRUE(image && !image->empty());
                EXPECT_EQ(image->cols, 8);
            }
        }
    }
}

TEST_F(ModelLoaderTest, NoLoadStartsWhileProcessingRuns)
{
    TempDir dir;
    const auto grid = testsupport::makeGrid(1, 1, testsupport::GridTexture::none);
    const std::string path = dir.file("plate.obj");
    ASSERT_TRUE(qelta::types::writeObjFile(QString::fromStdString(path).toStdWString(), *grid));
    AlgorithmProcessorStub busy;
    busy.busy = true;
    globals.algorithmProcessor = &busy;
    EXPECT_EQ(globals.loader.Load(QString::fromStdString(path), QDir()), 0u);
    EXPECT_EQ(log.started + log.finished + log.status, 0); // refused without a word
    EXPECT_TRUE(log.errors.empty());
    globals.algorithmProcessor = nullptr;
    EXPECT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    EXPECT_EQ(ids(ObjectProject).size(), 1);
}

TEST_F(ModelLoaderTest, PathsThatAreNoLoadAreRefusedWithOnlyLoadFinished)
{
    TempDir dir;
    testsupport::writeFileBytes(dir.file("empty.ply"), "");
    testsupport::writeFileBytes(dir.file("notes.txt"), "text");
    for (const std::string& path : {dir.file("empty.ply"), dir.file("missing.obj"), dir.file("notes.txt"), std::string()}) {
        SCOPED_TRACE(path);
        const int finishedBefore = log.finished;
        EXPECT_EQ(globals.loader.Load(QString::fromStdString(path), QDir()), 0u);
        EXPECT_EQ(log.finished, finishedBefore + 1);
    }
    EXPECT_EQ(log.started, 0);
    EXPECT_TRUE(log.errors.empty());
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
}

TEST_F(ModelLoaderTest, VrmlFileIsRefusedByTheStoreAsNotRead)
{
    TempDir dir;
    const std::string path = dir.file("plate.wrl");
    testsupport::writeFileBytes(path, "#VRML V2.0 utf8\nShape {}\n");
    ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].toStdString(),
              path + "\n\nCould not read plate.wrl\nthe program does not read this kind of file");
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
    EXPECT_FALSE(storeHoldsAnything());
}

// Every refusal says what happened and then why, with the line, element or entry where it applies:
// a file that is only too large is "Not loaded", any other could not be read.
TEST_F(ModelLoaderTest, RefusedFilesSayWhatTheReaderFound)
{
    TempDir dir;
    const auto grid = testsupport::makeGrid(2, 2, testsupport::GridTexture::none);
    const std::string stl = dir.file("lying.stl");
    ASSERT_TRUE(qelta::types::writeStl(QString::fromStdString(stl).toStdWString(), *grid));
    std::string bytes = testsupport::readFileBytes(stl);
    const std::size_t body = bytes.size() - 84;
    std::memset(&bytes[80], 0xFF, 4);
    testsupport::writeFileBytes(stl, bytes);
    const std::string obj = dir.file("forward.obj");
    testsupport::writeFileBytes(obj, "v 0 0 0\nf 1 2 3\nv 1 0 0\nv 0 1 0\n");
    // 3.5 GB that take no disk: a PLY file is read whole, so its size alone refuses it; an OBJ
    // file is parsed as it is read, and its second line, of zero bytes, refuses it
    const std::string bigPly = dir.file("big.ply");
    const std::string bigObj = dir.file("big.obj");
    for (const std::string& big : {bigPly, bigObj}) {
        testsupport::writeFileBytes(big, "v 0 0 0\n");
        std::filesystem::resize_file(big, std::uintmax_t(7) << 29);
    }
    // an ASCII PLY emptied after its header, as a file cut short and filled with zeros
    const std::string zeros = dir.file("zeros.ply");
    testsupport::writeFileBytes(zeros, "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                       "property float z\nend_header\n" +
                                           std::string(4096, '\0'));
    // faces that all repeat a corner
    const std::string repeats = dir.file("repeats.ply");
    testsupport::writeFileBytes(repeats, "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                         "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                                         "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 0 1\n4 2 2 2 2\n");
    const std::string repeatsObj = dir.file("repeats.obj");
    testsupport::writeFileBytes(repeatsObj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 1 2\nf 3 3 3\n");

    const struct {
        std::string path, error;
    } cases[] = {
        {stl, std::string("Could not read lying.stl") +
                  "\nthe STL header counts 4,294,967,295 triangles (214,748,364,750 bytes), but only " +
                  qelta::types::groupedDigits(static_cast<std::int64_t>(body)) + " bytes follow it"},
        {obj, "Could not read forward.obj\nline 2: the face names vertex 2; vertices read before it: 1"},
        {bigPly, "Not loaded: big.ply" + std::string() +
                     "\ntoo large to read whole: 3.50 GB (3,758,096,384 bytes), more than the 2.00 GB "
                     "(2,147,483,583 bytes) a file read whole can have"},
        {bigObj, "Could not read big.obj\nline 2 holds zero bytes: the file was emptied or cut short"},
        {zeros, "Could not read zeros.ply" + std::string() +
                    "\nPLY: row 0 of element vertex holds zero bytes where its float property x "
                    "should be: the file was emptied or cut short"},
        {repeats, "Could not read repeats.ply" + std::string() +
                      "\nPLY: all 2 faces of element face repeat a corner (the first is face 0): "
                      "the file holds no triangle"},
        {repeatsObj, "Could not read repeats.obj" + std::string() +
                         "\nall 2 faces repeat a corner (the first on line 4): the file "
                         "holds no triangle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.errors.clear();
        ASSERT_NE(loadAndWait(QString::fromStdString(c.path)), 0u);
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_EQ(log.errors[0].toStdString(), c.path + "\n\n" + c.error);
    }
    EXPECT_TRUE(ids(ObjectAny).isEmpty());

    // Archives refused at once say so: one naming a file outside itself, one without its
    // description, one whose description is a zip bomb of 10 GB.
    const std::string escaping = dir.file("escaping.zemko");
    testsupport::writeZip(escaping, {{"scan_info.xml", "<Data/>"}, {"../evil.ply", "ply"}});
    const std::string undescribed = dir.file("undescribed.zemko");
    testsupport::writeZip(undescribed, {{"frame_0.ply", "ply"}});
    const std::string bomb = dir.file("bomb.zemko");
    testsupport::writeZipWithBomb(bomb, {{"frame_0.ply", "ply"}}, "scan_info.xml", std::uint64_t(10) << 30);
    const struct {
        std::string path;
        QString refusal;
    } refused[] = {
        {escaping, "the archive names a file outside itself: ../evil.ply"},
        {undescribed, "the project archive has no file scan_info.xml"},
        {bomb, "scan_info.xml unpacks to 10,737,418,240 bytes, more than the 2,147,483,583 bytes a file read whole "
               "can have"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(globals.loader.Load(QString::fromStdString(c.path), QDir()), 0u);
        EXPECT_EQ(globals.loader.LastRefusal(), c.refusal);
    }
    EXPECT_NE(loadAndWait(QString::fromStdString(stl)), 0u); // the next load forgets it
    EXPECT_EQ(globals.loader.LastRefusal(), QString());
}

// A file that loads although it holds nothing, or holds more than it declares, loads with a word
// for the user; one of no bytes at all is refused as empty.
TEST_F(ModelLoaderTest, FilesThatHoldNothingOrMoreThanTheyDeclareLoadWithAWord)
{
    TempDir dir;
    const std::string noVertices = dir.file("novertices.ply");
    testsupport::writeFileBytes(noVertices, "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n"
                                            "property float y\nproperty float z\nend_header\n");
    // a mesh in the program's own layout, then 64 MiB of zeros that take no disk
    const std::string padded = dir.file("padded.ply");
    const auto grid = testsupport::makeGrid(2, 2, testsupport::GridTexture::none);
    ASSERT_TRUE(qelta::types::writePlyFile(QString::fromStdString(padded).toStdWString(), *grid));
    const std::uintmax_t meshBytes = std::filesystem::file_size(padded);
    std::filesystem::resize_file(padded, meshBytes + (std::uintmax_t(64) << 20));
    const std::string stl = dir.file("trailing.stl");
    ASSERT_TRUE(qelta::types::writeStl(QString::fromStdString(stl).toStdWString(), *grid));
    testsupport::writeFileBytes(stl, testsupport::readFileBytes(stl) + "written by something else\n");
    const struct {
        std::string path;
        QString remark;
    } cases[] = {
        {noVertices, "novertices.ply: the file holds no vertices"},
        {padded, "padded.ply: the 67,108,864 bytes after its data are not read"},
        {stl, "trailing.stl: the 25 bytes after its data are not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_NE(loadAndWait(QString::fromStdString(c.path)), 0u);
        EXPECT_TRUE(log.errors.empty()) << (log.errors.empty() ? std::string() : log.errors[0].toStdString());
        EXPECT_EQ(globals.loader.TakeRemarks(), QStringList{c.remark});
    }
    EXPECT_EQ(ids(ObjectProject).size(), 3);

    for (const char* name : {"nothing.obj", "nothing.ply"}) {
        const std::string empty = dir.file(name);
        testsupport::writeFileBytes(empty, "");
        EXPECT_EQ(globals.loader.Load(QString::fromStdString(empty), QDir()), 0u);
        EXPECT_EQ(globals.loader.LastRefusal(), QString("the file is empty"));
    }
}

// Zip bombs among a project's frames and photos: an entry whose header declares more than its
// packed bytes can unpack to, one that truly unpacks to more than a file read whole can have, and
// one that unpacks to more than it declares. Each is named with what it declares, the photo too
// (never its frame's mesh, never dropped while the window says the project loaded).
TEST_F(ModelLoaderTest, ZipBombsAmongTheFramesAreRefusedWithWhatTheyDeclare)
{
    TempDir dir;
    const std::string good = writeCoarseProject(dir, "good.zemko", 2);
    struct Case {
        std::string path, error;
    };
    std::vector<Case> cases;
    for (const std::string entry : {"frame_1.ply", "frame_1.jpg"}) {
        std::vector<std::pair<std::string, std::string>> entries = testsupport::readZip(good);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == entry; }),
                      entries.end());
        const std::string real = dir.file("real_" + entry + ".zemko");
        testsupport::writeZipWithBomb(real, entries, entry, std::uint64_t(3) << 30, '\0');
        // the same archive, its central directory claiming 100 MB for the bomb's few packed bytes
        const std::string lying = dir.file("lying_" + entry + ".zemko");
        testsupport::writeZipWithBomb(lying, entries, entry, 1000, '\0');
        std::string archive = testsupport::readFileBytes(lying);
        const std::size_t central = archive.rfind(std::string("\x50\x4b\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        const std::size_t zip64 = central + 46 + entry.size() + 4;
        const std::uint64_t claimed = 100u << 20;
        for (int i = 0; i < 8; ++i)
            archive[zip64 + static_cast<std::size_t>(i)] = static_cast<char>((claimed >> (8 * i)) & 0xFF);
        testsupport::writeFileBytes(lying, archive);
        // and one whose central directory says 1 KB for the 100 KB its packed bytes give
        const std::string longer = dir.file("longer_" + entry + ".zemko");
        testsupport::writeZipWithBomb(longer, entries, entry, 100000, ' ');
        archive = testsupport::readFileBytes(longer);
        const std::size_t longerCentral = archive.rfind(std::string("\x50\x4b\x01\x02", 4));
        for (int i = 0; i < 8; ++i)
            archive[longerCentral + 46 + entry.size() + 4 + static_cast<std::size_t>(i)] =
                static_cast<char>((std::uint64_t(1024) >> (8 * i)) & 0xFF);
        testsupport::writeFileBytes(longer, archive);
        cases.push_back({real, "Not loaded: " + entry + "\n" + entry +
                                   " unpacks to 3,221,225,472 bytes, more than the 2,147,483,583 bytes a file read whole can "
                                   "have"});
        cases.push_back({lying, "Could not read " + entry + "\n" + entry + " declares 104,857,600 bytes unpacked from "});
        cases.push_back({longer, "Could not read " + entry + "\n" + entry + " unpacks to more than the 1,024 bytes it declares"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        log.errors.clear();
        ASSERT_NE(loadAndWait(QString::fromStdString(c.path)), 0u);
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_EQ(log.errors[0].toStdString().rfind(c.path + "\n\n" + c.error, 0), 0u) << log.errors[0].toStdString();
    }
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
}

// A project whose photo is too large to be held twice (as read, and as the frame keeps it), in a
// process of 4 GB of address space of which all but a gigabyte is taken: the load names the photo,
// not its frame's mesh.
TEST(ModelLoaderBounded, APhotoTooLargeForTheMemoryIsNamedInFourGigabytes)
{
    if (!testsupport::isolatedAddressSpaceBounded())
        GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a bound would leave";
    const auto run = testsupport::runIsolated("ModelLoaderTest.DISABLED_LargePhotoInABoundedProcess", {}, {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(ModelLoaderTest, DISABLED_LargePhotoInABoundedProcess)
{
    if (!testsupport::isIsolatedChild())
        GTEST_SKIP() << "run by APhotoTooLargeForTheMemoryIsNamedInFourGigabytes";
    TempDir dir;
    const std::string good = writeCoarseProject(dir, "good.zemko", 2);
    std::vector<std::pair<std::string, std::string>> entries = testsupport::readZip(good);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "frame_1.jpg"; }),
                  entries.end());
    const std::string path = dir.file("large_photo.zemko");
    testsupport::writeZipWithBomb(path, entries, "frame_1.jpg", std::uint64_t(640) << 20, ' ');
    // address space taken, not memory: a gigabyte is left
    const std::uint64_t free = platform::freeMemoryBytes();
    ASSERT_GT(free, std::uint64_t(1) << 30);
    const std::size_t taken = static_cast<std::size_t>(free - (std::uint64_t(1) << 30));
    void* hold = ::mmap(nullptr, taken, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(hold, MAP_FAILED);
    ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    ::munmap(hold, taken);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].toStdString().rfind(path + "\n\nNot loaded: frame_1.jpg\n", 0), 0u)
        << log.errors[0].toStdString();
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
}

// A PLY file of polygons of 255 corners: the reason it cannot be held is the triangles they make,
// not the file's size. In a process of 4 GB of address space, where 64 million triangles do not fit.
TEST(ModelLoaderBounded, APlyOfPolygonsIsRefusedByTheTrianglesTheyMakeInFourGigabytes)
{
    if (!testsupport::isolatedAddressSpaceBounded())
        GTEST_SKIP() << "the sanitizers' shadow memory takes the address space a bound would leave";
    const auto run = testsupport::runIsolated("ModelLoaderTest.DISABLED_PolygonsInABoundedProcess", {}, {});
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(ModelLoaderTest, DISABLED_PolygonsInABoundedProcess)
{
    if (!testsupport::isIsolatedChild())
        GTEST_SKIP() << "run by APlyOfPolygonsIsRefusedByTheTrianglesTheyMakeInFourGigabytes";
    TempDir dir;
    const std::string path = dir.file("polygons.ply");
    const int faces = 253000;
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex 255\nproperty float x\n"
                        "property float y\nproperty float z\nelement face " +
                        std::to_string(faces) + "\nproperty list uchar uchar vertex_indices\nend_header\n";
    for (int v = 0; v < 255; ++v) {
        const float p[3] = {std::cos(v * 0.02f), std::sin(v * 0.02f), 0.f};
        bytes.append(reinterpret_cast<const char*>(p), sizeof p);
    }
    std::string face(1, static_cast<char>(255));
    for (int v = 0; v < 255; ++v)
        face += static_cast<char>(v);
    bytes.reserve(bytes.size() + face.size() * faces);
    for (int f = 0; f < faces; ++f)
        bytes += face;
    testsupport::writeFileBytes(path, bytes);
    bytes = std::string();
    ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    ASSERT_EQ(log.errors.size(), 1u);
    const std::string said = path + "\n\nNot loaded: polygons.ply" +
                             "\nPLY: the 253,000 faces of element face make 64,009,000 triangles, which need about "
                             "8,858 MB of memory, more than the ";
    EXPECT_EQ(log.errors[0].toStdString().rfind(said, 0), 0u) << log.errors[0].toStdString();
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
}

TEST_F(ModelLoaderTest, AProjectWhosePhotoDeclaresAHugeImageLoads)
{
    // the photo is decoded only when it is shown or used, through the guarded decoder
    ASSERT_NE(loadAndWait(QString::fromStdString(testsupport::photo60000Project())), 0u);
    EXPECT_TRUE(log.errors.empty());
    const ModelIdList frames = ids(ObjectFrame);
    ASSERT_EQ(frames.size(), 1);
    SdkSurfaceInfo info;
    ASSERT_TRUE(globals.store.getSurfaceInfo(frames[0], info));
    EXPECT_TRUE(info.imageEncoded);
    EXPECT_GT(info.imageSize, 0u);
}

TEST_F(ModelLoaderTest, FolderOfMeshesLoadsInNaturalOrder)
{
    TempDir dir;
    const auto grid = testsupport::makeGrid(1, 1, testsupport::GridTexture::none);
    for (const char* name : {"f1.obj", "f10.obj", "f2.obj"})
        ASSERT_TRUE(qelta::types::writeObjFile(QString::fromStdString(dir.file(name)).toStdWString(), *grid));
    cv::Mat image(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(cv::imwrite(dir.file("f10.png"), image)); // only f10 is textured
    QDir folder(QString::fromStdString(dir.path()), "*.obj", QDir::Name, QDir::Files);

    ASSERT_NE(loadAndWait("scans of today", folder), 0u);
    EXPECT_TRUE(log.errors.empty());
    const ModelIdList projects = ids(ObjectProject);
    ASSERT_EQ(projects.size(), 1);
    ModelProjectInfo project;
    ASSERT_TRUE(globals.model.GetProjectInfo(projects[0], project));
    EXPECT_EQ(project.name, QString("scans of today"));
    const ModelIdList scans = ids(ObjectScan, projects[0]);
    ASSERT_EQ(scans.size(), 1);
    const ModelIdList frames = ids(ObjectFrame, scans[0]);
    ASSERT_EQ(frames.size(), 3);
    const char* order[] = {"f1.obj", "f2.obj", "f10.obj"};
    for (int i = 0; i < 3; ++i) {
        ModelFrameRecord frame;
        ASSERT_TRUE(globals.model.GetFrameInfo(frames[i], frame));
        EXPECT_EQ(frame.info.surfFileName.toStdString(), dir.file(order[i]));
        EXPECT_EQ(frame.info.isTexture, i == 2);
        EXPECT_TRUE(globals.store.getSurfaceMesh(frames[i]));
    }
}

TEST_F(ModelLoaderTest, SecondLoadIsRefusedAndCancelDiscardsTheLoad)
{
    TempDir dir;
    const std::string path = writeCoarseProject(dir, "queued.zemko", 3);

    blockPool();
    const uint32_t id = globals.loader.Load(QString::fromStdString(path), QDir());
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(globals.loader.IsLoading());
    {
        std::lock_guard<std::mutex> l(log.m);
        EXPECT_EQ(log.started, 1);
        EXPECT_EQ(log.status, 1);
    }
    // One load at a time: refused without any signal.
    EXPECT_EQ(globals.loader.Load(QString::fromStdString(path), QDir()), 0u);
    {
        std::lock_guard<std::mutex> l(log.m);
        EXPECT_EQ(log.started, 1);
        EXPECT_EQ(log.finished, 0);
        EXPECT_EQ(log.status, 1);
    }

    // The first cancel with a message reports it; a second finds the flag set and says nothing.
    globals.loader.CancelAll("stopped by the user");
    globals.loader.CancelAll("stopped again");
    unblockPool();
    log.finishedSignal.acquire();
    globals.pool.Wait(ITaskProcessor::AllTasks);

    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0].toStdString(), path + "\n\nstopped by the user");
    EXPECT_FALSE(globals.loader.IsLoading());
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
    EXPECT_FALSE(storeHoldsAnything());

    // After a cancelled load the loader takes the next one.
    ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    EXPECT_EQ(ids(ObjectFrame).size(), 3);
}

TEST_F(ModelLoaderTest, CancelDuringTheFramesStopsTheRestAndDropsFiledScans)
{
    // The load task queues its frames; the first frame to run cancels everything (as a failing
    // frame does), so the later ones never run and the filed ones are removed again. The bar moves
    // in whole percents, up to two a frame of these 60, and the frames already running when the
    // cancel comes (one a worker) still report theirs: all 60 would give at least 100.
    TempDir dir;
    const std::string path = writeCoarseProject(dir, "many.zemko", 60);

    std::atomic<int> progressCalls{0};
    QObject::connect(&globals.loader, &ModelLoader::LoadProgress, [&] {
        if (progressCalls++ == 0)
            globals.loader.CancelAll(QString()); // the shutdown form: no message
    });
    ASSERT_NE(loadAndWait(QString::fromStdString(path)), 0u);
    EXPECT_TRUE(log.errors.empty());
    EXPECT_LT(progressCalls.load(), 50);
    EXPECT_TRUE(ids(ObjectAny).isEmpty());
    EXPECT_FALSE(storeHoldsAnything());
}

TEST(ModelLoadTaskPhotoSearch, PrefersPngThenJpgAndFallsBackToBmp)
{
    TempDir dir;
    const QString mesh = QString::fromStdString(dir.file("m.obj"));
    EXPECT_EQ(ModelLoadTask::photoPathFor(mesh, nullptr), QString::fromStdString(dir.file("m.bmp")));
    testsupport::writeFileBytes(dir.file("m.jpg"), "x");
    EXPECT_EQ(ModelLoadTask::photoPathFor(mesh, nullptr), QString::fromStdString(dir.file("m.jpg")));
    testsupport::writeFileBytes(dir.file("m.png"), "x");
    EXPECT_EQ(ModelLoadTask::photoPathFor(mesh, nullptr), QString::fromStdString(dir.file("m.png")));
}

} // namespace
