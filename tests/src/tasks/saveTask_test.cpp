#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <mutex>
#include <vector>

#include "model/IModelStorage.h"
#include "model/ModelLoad.h"
#include "processing/AlgorithmProcessor.h"
#include "services/GlobalObjects.h"
#include "loader/ModelLoader.h"
#include "storage/ArchFunc.h"
#include "storage/SdkSurfaceStorage.h"
#include "support/assimpInfo.h"
#include "support/meshFixtures.h"
#include "support/syntheticProject.h"
#include "algorithms/ZipDir.h"
#include "support/testSupport.h"
#include "tasks/SaveCompositeMeshTask.h"
#include "tasks/SaveFrameMeshTask.h"
#include "tasks/TaskProcessor.h"

using testsupport::GridTexture;
using testsupport::makeGrid;

namespace {

// Records how each save ended; the processor's own bookkeeping is kept as it is.
struct RecordingProcessor : AlgorithmProcessor {
    std::mutex m;
    std::vector<bool> failures;
    void AddSaveProgress(int first, int second, bool failed) override
    {
        {
            std::lock_guard<std::mutex> l(m);
            failures.push_back(failed);
        }
        AlgorithmProcessor::AddSaveProgress(first, second, failed);
    }
};

struct BusyLoader : ModelLoader {
    bool loading = false;
    bool IsLoading() override { return loading; }
};

// A pose with a quarter turn about z and a move that depends on `k`, row by row.
Matrix4Rows poseFor(int k)
{
    return {0, -1, 0, 1.0 + k, 1, 0, 0, 2.0 * k, 0, 0, 1, 0.5, 0, 0, 0, 1};
}

struct Project {
    quint64 id = 0;
    quint64 scan = 0;
    quint64 merged = 0;
    quint64 textured = 0;
    std::vector<quint64> frames;
};

struct SaveFixture : ::testing::Test {
    RecordingProcessor* processor = nullptr;
    BusyLoader* loader = nullptr;
    std::unique_ptr<IGlobalObjects> globals;
    testsupport::TempDir dir;
    std::mutex progressLock;
    std::vector<int> poolProgress;
    std::vector<std::pair<int, int>> saveProgress;
    QStringList signalOrder;
    QStringList saveErrors;

    void SetUp() override
    {
        GlobalObjectsFactories f;
        f.algorithmProcessor = [this] { return processor = new RecordingProcessor; };
        f.modelLoader = [this] { return loader = new BusyLoader; };
        globals = createGlobalObjects(f);
        ASSERT_TRUE(globals);
        // Lambdas without a context object run directly on the emitting worker.
        auto* pool = dynamic_cast<TaskProcessor*>(globals->GetTaskProcessor());
        QObject::connect(pool, &TaskProcessor::UpdateProgress, [this](int current, int) {
            std::lock_guard<std::mutex> l(progressLock);
            poolProgress.push_back(current);
        });
        QObject::connect(processor, &AlgorithmProcessor::Progress, [this](int c, int t) {
            std::lock_guard<std::mutex> l(progressLock);
            saveProgress.emplace_back(c, t);
        });
        QObject::connect(processor, &AlgorithmProcessor::BeginSaving, [this] { logSignal("BeginSaving"); });
        QObject::connect(processor, &AlgorithmProcessor::EndSaving, [this] { logSignal("EndSaving"); });
        QObject::connect(processor, &AlgorithmProcessor::SaveFailed, [this](const QString& reason) {
            logSignal("SaveFailed");
            std::lock_guard<std::mutex> l(progressLock);
            saveErrors << reason;
        });
        QObject::connect(processor, &AlgorithmProcessor::StatusChanged, [this] { logSignal("StatusChanged"); });
    }

    void logSignal(const QString& name)
    {
        std::lock_guard<std::mutex> l(progressLock);
        signalOrder << name;
    }

    enum class Results { none, plain, plainAndTextured };

    // A project "Bust.zemko": scan "Scan<tab>2" with `frames` frames (the first textured, one
    // surface file name that tries to leave the archive), then a non-textured result "Merged" and
    // a textured result "Textured" made from it, each with the scanner targets a reconstruction
    // carries over.
    Project addProject(int frames, Results results = Results::plainAndTextured,
                       GridTexture firstPhoto = GridTexture::perVertex)
    {
        IModelStorage* model = globals->GetModelStorage();
        SdkSurfaceStorage* store = globals->GetSurfaceStorage();
        IModelProjectLoad* load = model->CreateProjectLoad();
        ModelProjectInfo* info = load->GetInfo();
        info->name = "Bust.zemko";
        info->serial = "ZOQI.1234";
        info->photoTabFileName = "calib\\phototab.pb";
        info->photoTab = QByteArray("\x01\x02tab", 5);
        Project p;
        p.id = load->GetId();
        IModelScanLoad* scan = load->AddScan(0, {});
        scan->GetInfo()->name = "Scan\t2";
        p.scan = scan->GetId();
        for (int i = 0; i < frames; ++i) {
            IModelFrameLoad* frame = scan->GetOrCreateFrame(i, FrameCaptured);
            ModelFrameInfo* fi = frame->GetInfo();
            fi->surfFileName = i == 1 ? "../../evil.ply.old" : QString("frame_%1.ply").arg(i);
            fi->isTexture = i == 0;
            fi->textFileName = QString("photo_%1.bmp").arg(i);
            fi->errAlign = 0.25f;
            const Matrix4Rows pose = poseFor(i);
            EXPECT_TRUE(store->insertSurface(p.scan, frame->GetId(), i,
                                             makeGrid(3, 2, i == 0 ? firstPhoto : GridTexture::none),
                                             pose.data(), false));
            p.frames.push_back(frame->GetId());
        }
        if (results != Results::none)
            p.merged = addResult(load, "Merged", false, 10);
        if (results == Results::plainAndTextured)
            p.textured = addResult(load, "Textured", true, 11);
        model->ApplyProjectLoad(load);
        model->ReleaseProjectLoad(load);
        return p;
    }

    quint64 addResult(IModelProjectLoad* load, const QString& name, bool textured, int poseIndex)
    {
        IModelScanLoad* scan = load->AddScan(0, {});
        ModelScanInfo* si = scan->GetInfo();
        si->name = name;
        si->isResult = true;
        si->nonTexturedResult = !textured;
        si->texturedResult = textured;
        IModelFrameLoad* frame = scan->GetOrCreateFrame(0, textured ? FrameTexturedResultMesh : FrameResultMesh);
        const Matrix4Rows pose = poseFor(poseIndex);
        auto mesh = makeGrid(4, 3, textured ? GridTexture::perVertex : GridTexture::none);
        qelta::types::marker outlined, bare;
        outlined.centre = {1.5f, -2.25f, 3.f + poseIndex};
        outlined.contour = {cv::Point(4, 5), cv::Point(-6, 7), cv::Point(8, 9)};
        bare.centre = {-0.125f, 40.f, 0.5f};
        mesh->setMarkers({outlined, bare});
        EXPECT_TRUE(globals->GetSurfaceStorage()->insertSurface(scan->GetId(), frame->GetId(), 0, mesh, pose.data(),
                                                                false));
        return scan->GetId();
    }

    void wait(uint32_t id) { globals->GetTaskProcessor()->Wait(id); }

    bool lastSaveFailed()
    {
        std::lock_guard<std::mutex> l(processor->m);
        return !processor->failures.empty() && processor->failures.back();
    }

};

} // namespace


namespace {

// Python's zipfile and ElementTree read the archive and its description.
const char* const kArchiveScript = R"PY(
import sys, zipfile, json, base64
import xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
out = {"bad": z.testzip(), "names": z.namelist()}
root = ET.fromstring(z.read("scan_info.xml"))
scan = root.find("Scan")
out["num_frames"] = int(scan.find("num_frames").text)
out["frames"] = []
for f in scan:
    if f.tag.startswith("frame_"):
        t = [float(v) for v in f.find("transf").text.split(";")[1:]]
        out["frames"].append({"transf": t, "surf": f.find("surf_filename").text,
                              "text": (f.find("text_filename").text if f.find("text_filename") is not None else "")})
r = root.find("Result")
if r is not None:
    out["result"] = {k: r.find(k).text for k in ("surf_filename", "surf_name", "text_filename", "text_name")
                     if r.find(k) is not None}
out["phototab_name"] = root.find("Device/calib/phototab_filename").text
out["phototab"] = base64.b64decode(z.read("phototab.pb")).hex() if "phototab.pb" in z.namelist() else ""
print(json.dumps(out))
)PY";

QJsonObject readArchive(const std::string& path)
{
    std::string output;
    const int status = testsupport::runPython(kArchiveScript, "'" + path + "'", &output);
    EXPECT_EQ(status, 0) << output;
    return QJsonDocument::fromJson(QByteArray::fromStdString(output)).object();
}

void expectTransform(const QJsonValue& values, const Matrix4Rows& expected)
{
    const QJsonArray a = values.toArray();
    ASSERT_EQ(a.size(), 16);
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(a.at(k).toDouble(), expected[k], 1e-6) << "element " << k;
}

} // namespace

// A set save writes each scan as a project archive and each result as OBJ files; outside readers
// accept both, and the description matches the store and the records.
TEST_F(SaveFixture, SaveProjectsWritesArchivesAndResultExports)
{
    const Project p = addProject(4);
    const QString folder = QString::fromStdString(dir.path());
    const uint32_t id = processor->SaveProjects(folder, {p.scan, p.merged}, 0);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(processor->IsBusy());
    wait(id);
    EXPECT_FALSE(processor->IsBusy());
    EXPECT_FALSE(lastSaveFailed());

    // The scan has the lower id, so it is member 0; the tab in its name became a blank.
    const std::string archive = dir.file("[0] Bust_Scan 2.zemko");
    const QJsonObject zip = readArchive(archive);
    EXPECT_TRUE(zip["bad"].isNull());
    QStringList names;
    for (const QJsonValue& v : zip["names"].toArray())
        names << v.toString();
    EXPECT_EQ(names, QStringList({"scan_info.xml", "phototab.pb", "frame_0.ply", "photo_0.jpg", "evil.ply.ply",
                                  "frame_2.ply", "frame_3.ply", "Result.obj", "Result.jpg"}));
    EXPECT_EQ(zip["phototab"].toString(), "0102746162");
    EXPECT_EQ(zip["phototab_name"].toString(), "phototab.pb");
    EXPECT_EQ(zip["num_frames"].toInt(), 4);
    const QJsonArray frames = zip["frames"].toArray();
    ASSERT_EQ(frames.size(), 4);
    for (int i = 0; i < 4; ++i)
        expectTransform(frames.at(i).toObject()["transf"], poseFor(i));
    EXPECT_EQ(frames.at(0).toObject()["text"].toString(), "photo_0.jpg");
    // A textured result after a non-textured one: the mesh is named after the predecessor.
    const QJsonObject result = zip["result"].toObject();
    EXPECT_EQ(result["surf_filename"].toString(), "Result.obj");
    EXPECT_EQ(result["surf_name"].toString(), "Merged");
    EXPECT_EQ(result["text_filename"].toString(), "Result.jpg");
    EXPECT_EQ(result["text_name"].toString(), "Textured");

    // The loader takes the archive back: the new project's scan has the same frames, surfaces and
    // poses, and the result block comes back as result scans.
    IModelStorage* model = globals->GetModelStorage();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    const uint32_t load = globals->GetModelLoader()->Load(QString::fromStdString(archive), QDir());
    ASSERT_NE(load, 0u);
    globals->GetTaskProcessor()->Wait(ITaskProcessor::AllTasks);
    ModelIdList projects, scans, loadedFrames;
    ASSERT_TRUE(model->GetObjectIds(0, projects, ObjectProject, true));
    ASSERT_EQ(projects.size(), 2);
    ASSERT_TRUE(model->GetObjectIds(projects.last(), scans, ObjectScan, true));
    // A textured result comes back as its non-textured predecessor followed by itself.
    ASSERT_EQ(scans.size(), 3);
    ModelScanInfo loadedMerged, loadedTextured;
    ASSERT_TRUE(model->GetScanInfo(scans.at(1), loadedMerged, nullptr));
    ASSERT_TRUE(model->GetScanInfo(scans.at(2), loadedTextured, nullptr));
    EXPECT_TRUE(loadedMerged.isResult && loadedMerged.nonTexturedResult);
    EXPECT_TRUE(loadedTextured.isResult && loadedTextured.texturedResult);
    ASSERT_TRUE(model->GetObjectIds(scans.first(), loadedFrames, ObjectFrame, true));
    ASSERT_EQ(loadedFrames.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SdkSurfaceInfo loaded, original;
        ASSERT_TRUE(store->getSurfaceInfo(loadedFrames.at(i), loaded));
        ASSERT_TRUE(store->getSurfaceInfo(p.frames[i], original));
        EXPECT_EQ(loaded.vertexCount, original.vertexCount);
        EXPECT_EQ(loaded.faceCount, original.faceCount);
        Matrix4Rows pose;
        ASSERT_TRUE(store->getSurfaceTransform(loadedFrames.at(i), pose.data()));
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(pose[k], poseFor(i)[k], 1e-6);
    }
    ModelFrameRecord textured;
    ASSERT_TRUE(model->GetFrameInfo(loadedFrames.first(), textured));
    EXPECT_TRUE(textured.info.isTexture);

    // The result's surface as OBJ, read by assimp: 5 x 4 grid vertices, 24 faces.
    const testsupport::AssimpInfo obj = testsupport::assimpInfo(dir.file("[1] Bust.zemko_Merged[0].obj"));
    ASSERT_TRUE(obj.ok) << obj.output;
    EXPECT_EQ(obj.vertices, 20);
    EXPECT_EQ(obj.faces, 24);

    // Serialising reports 0, 13 (12.5), 25, 38 of 100, then the written entries up to 100.
    std::lock_guard<std::mutex> l(progressLock);
    ASSERT_GE(poolProgress.size(), 4u);
    EXPECT_EQ(std::vector<int>(poolProgress.begin(), poolProgress.begin() + 4), std::vector<int>({0, 13, 25, 38}));
    EXPECT_EQ(poolProgress.back(), 100);
    EXPECT_EQ(saveProgress, (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
    EXPECT_EQ(signalOrder, QStringList({"BeginSaving", "StatusChanged", "EndSaving", "StatusChanged"}));
}

TEST_F(SaveFixture, SaveObjectAsExportsResultsByExtensionAndScansAsArchives)
{
    const Project p = addProject(2);
    const QString obj = QString::fromStdString(dir.file("merged.obj"));
    uint32_t id = processor->SaveObjectAs(obj, p.merged);
    ASSERT_NE(id, 0u);
    wait(id);
    EXPECT_FALSE(lastSaveFailed());
    const testsupport::AssimpInfo info = testsupport::assimpInfo(obj.toStdString());
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.vertices, 20);
    // Exported in its pose: the grid starts at the origin, so the box is moved by (11, 20, 0.5)
    // after the quarter turn.
    EXPECT_NEAR(info.maximum[0], 11.0, 1e-4);
    EXPECT_NEAR(info.minimum[1], 20.0, 1e-4);

    const std::string archive = dir.file("scan.zemko");
    id = processor->SaveObjectAs(QString::fromStdString(archive), p.scan);
    ASSERT_NE(id, 0u);
    wait(id);
    EXPECT_FALSE(lastSaveFailed());
    const QJsonObject zip = readArchive(archive);
    EXPECT_TRUE(zip["bad"].isNull());
    EXPECT_EQ(zip["num_frames"].toInt(), 2);
}

// Failures end as failures, write nothing and leave the file a save would replace as it was.
TEST_F(SaveFixture, FailedSavesAreReportedAndKeepExistingFiles)
{
    const Project p = addProject(2, Results::none);
    const QString folder = QString::fromStdString(dir.path());

    // An id without a record fails the whole set before anything is written.
    uint32_t id = processor->SaveProjects(folder, {p.scan, 987654}, 0);
    ASSERT_NE(id, 0u);
    wait(id);
    EXPECT_TRUE(lastSaveFailed());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    // An extension no writer takes.
    id = processor->SaveObjectAs(QString::fromStdString(dir.file("mesh.xyz")), p.frames[0]);
    wait(id);
    EXPECT_TRUE(lastSaveFailed());

    // A frame whose surface has gone from the store: the archive at the target stays as it was.
    const std::string target = dir.file("kept.zemko");
    testsupport::writeFileBytes(target, "old archive");
    globals->GetSurfaceStorage()->remove(p.frames[1]);
    id = processor->SaveObjectAs(QString::fromStdString(target), p.scan);
    wait(id);
    EXPECT_TRUE(lastSaveFailed());
    EXPECT_EQ(testsupport::readFileBytes(target), "old archive");

    // The same in a set save: the member fails, so the save does too, and says why.
    id = processor->SaveProjects(folder, {p.scan}, 0);
    wait(id);
    EXPECT_TRUE(lastSaveFailed());
    EXPECT_FALSE(QFile::exists(folder + "/[0] Bust_Scan 2.zemko"));
    std::lock_guard<std::mutex> l(progressLock);
    ASSERT_EQ(saveErrors.size(), 4);
    EXPECT_EQ(saveErrors[0], "The projects could not be saved to \"" + folder + "\".");
    EXPECT_TRUE(saveErrors[1].startsWith("\"" + QString::fromStdString(dir.file("mesh.xyz")) + "\" could not be written"))
        << saveErrors[1].toStdString();
    EXPECT_EQ(saveErrors[2], "The surface of frame 1 of \"Scan\t2\" is not there any more.");
    EXPECT_EQ(saveErrors[3], saveErrors[2]);
    // Each reason reaches the window before the save's end.
    EXPECT_LT(signalOrder.indexOf("SaveFailed"), signalOrder.indexOf("EndSaving"));
}

// A project whose scan holds no frame (the project a run over several projects makes, with the
// run's result after it) saves what it holds: its result; with no result it holds nothing, and the
// save is refused with the reason instead of writing an empty archive and calling it saved.
TEST_F(SaveFixture, AProjectOfAnEmptyScanSavesItsResultOrIsRefused)
{
    const Project merged = addProject(0, Results::plain);
    const std::string saved = dir.file("merged.zemko");
    uint32_t id = processor->SaveObjectAs(QString::fromStdString(saved), merged.scan);
    ASSERT_NE(id, 0u);
    wait(id);
    EXPECT_FALSE(lastSaveFailed());
    const QJsonObject archive = readArchive(saved);
    EXPECT_EQ(archive["num_frames"].toInt(), 0);
    EXPECT_EQ(archive["result"].toObject()["surf_filename"].toString(), "Result.ply");
    EXPECT_TRUE(archive["names"].toArray().contains(QJsonValue("Result.ply")));

    const Project empty = addProject(0, Results::none);
    const std::string refused = dir.file("empty.zemko");
    id = processor->SaveObjectAs(QString::fromStdString(refused), empty.scan);
    ASSERT_NE(id, 0u);
    wait(id);
    EXPECT_TRUE(lastSaveFailed());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(refused)));
    std::lock_guard<std::mutex> l(progressLock);
    ASSERT_FALSE(saveErrors.isEmpty());
    EXPECT_EQ(saveErrors.last(), "\"Bust.zemko\" holds no frames and no result: there is nothing to save.");
}

// A textured frame whose photo entry was missing when it was loaded still saves: its photo entry
// is written empty, as the loaded archive had none to give.
TEST_F(SaveFixture, TexturedFrameWithoutPhotoSavesWithAnEmptyPhotoEntry)
{
    const Project photoless = addProject(1, Results::none, GridTexture::none);
    const std::string noPhoto = dir.file("photoless.zemko");
    const uint32_t id = processor->SaveObjectAs(QString::fromStdString(noPhoto), photoless.scan);
    wait(id);
    EXPECT_FALSE(lastSaveFailed());
    ArchFunc archive;
    ASSERT_TRUE(archive.OpenRead(QString::fromStdString(noPhoto)));
    QByteArray photo("x");
    EXPECT_TRUE(archive.ReadFile("photo_0.jpg", photo, false));
    EXPECT_TRUE(photo.isEmpty());
    archive.Close();
}

// What loading put into a project comes out of the real save again: texture keypoints, and an
// empty tabulation name stays empty with no entry for it. Saving the reloaded copy writes the
// same description and the same entries.
TEST_F(SaveFixture, LoadedProjectSavesBackWithItsKeypointsAndNothingMore)
{
    testsupport::SyntheticProjectOptions options;
    options.frames = 2;
    options.subdivisions = 2;
    options.markers = 0;
    options.keypointsPerFrame = 5;
    options.photoTabulation = false;
    const testsupport::SyntheticProject source = testsupport::writeSyntheticProject(dir.file("source.zemko"), options);

    IModelStorage* model = globals->GetModelStorage();
    auto loadAndSave = [&](const std::string& from, const std::string& to) {
        ModelIdList before;
        model->GetObjectIds(0, before, ObjectScan, true);
        const uint32_t load = globals->GetModelLoader()->Load(QString::fromStdString(from), QDir());
        EXPECT_NE(load, 0u);
        globals->GetTaskProcessor()->Wait(ITaskProcessor::AllTasks);
        ModelIdList after;
        model->GetObjectIds(0, after, ObjectScan, true);
        EXPECT_EQ(after.size(), before.size() + 1);
        const uint32_t id = processor->SaveObjectAs(QString::fromStdString(to), after.last());
        EXPECT_NE(id, 0u);
        wait(id);
        EXPECT_FALSE(lastSaveFailed());
    };
    loadAndSave(source.archivePath, dir.file("first.zemko"));
    loadAndSave(dir.file("first.zemko"), dir.file("second.zemko"));

    auto entries = [](const std::string& path) {
        scanner::ZipInputDir zip(path);
        std::vector<std::string> names;
        for (const auto& name : zip.listFiles())
            names.push_back(name.generic_string());
        return names;
    };
    auto description = [](const std::string& path) {
        ArchFunc archive;
        QByteArray data;
        EXPECT_TRUE(archive.OpenRead(QString::fromStdString(path)));
        EXPECT_TRUE(archive.ReadFile("scan_info.xml", data, false));
        archive.Close();
        return data;
    };
    const std::vector<std::string> names = entries(dir.file("first.zemko"));
    EXPECT_EQ(names, entries(dir.file("second.zemko")));
    EXPECT_EQ(std::count(names.begin(), names.end(), "_"), 0);
    EXPECT_EQ(names.size(), 1u + 2u * 2u); // the description, then a mesh and a photo per frame
    const QByteArray first = description(dir.file("first.zemko"));
    EXPECT_EQ(first, description(dir.file("second.zemko")));
    EXPECT_TRUE(first.contains("<phototab_filename type=\"string\"></phototab_filename>")) << first.left(600).toStdString();
    // Every keypoint of the source is in the saved description, position and descriptor.
    EXPECT_EQ(first.count("<kpt_"), 10);
    ArchFunc archive;
    QByteArray original;
    ASSERT_TRUE(archive.OpenRead(QString::fromStdString(source.archivePath)));
    ASSERT_TRUE(archive.ReadFile("scan_info.xml", original, false));
    archive.Close();
    const int start = original.indexOf("<keypoints>");
    ASSERT_GE(start, 0);
    const QByteArray block = original.mid(start, original.indexOf("</keypoints>") - start);
    EXPECT_TRUE(first.contains(block));
}

namespace {

// Every entry of an archive by name, as the archive holds it.
std::map<std::string, QByteArray> archiveEntries(const std::string& path)
{
    std::map<std::string, QByteArray> entries;
    scanner::ZipInputDir zip(path);
    ArchFunc archive;
    EXPECT_TRUE(archive.OpenRead(QString::fromStdString(path)));
    for (const auto& name : zip.listFiles())
        EXPECT_TRUE(archive.ReadFile(QString::fromStdString(name.generic_string()), entries[name.generic_string()], false));
    archive.Close();
    return entries;
}

// A surface's markers as the store gives them: centre, then the contour's values.
std::vector<std::vector<float>> storedMarkers(SdkSurfaceStorage* store, quint64 surface)
{
    std::vector<SdkSurfaceMarker> found;
    EXPECT_TRUE(store->getSurfaceMarkers(surface, found));
    std::vector<std::vector<float>> out;
    for (const SdkSurfaceMarker& m : found) {
        out.push_back({m.x, m.y, m.z});
        out.back().insert(out.back().end(), m.contour.begin(), m.contour.end());
    }
    return out;
}

} // namespace

// A project with a result, saved, opened again and saved once more, writes the same archive: the
// result's markers with their contours, its transform, names, mesh and texture all come through
// the load. A textured result is read back as two copies (its non-textured predecessor and
// itself); both carry the result's markers and transform, and the textured one, which the save
// writes, keeps them.
TEST_F(SaveFixture, ReopenedProjectSavesItsResultsUnchanged)
{
    IModelStorage* model = globals->GetModelStorage();
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    auto save = [&](quint64 scan, const std::string& path) {
        const uint32_t id = processor->SaveObjectAs(QString::fromStdString(path), scan);
        ASSERT_NE(id, 0u);
        wait(id);
        EXPECT_FALSE(lastSaveFailed());
    };
    auto onlyFrame = [&](quint64 scan) {
        ModelIdList frames;
        EXPECT_TRUE(model->GetObjectIds(scan, frames, ObjectFrame, true));
        EXPECT_EQ(frames.size(), 1);
        return frames.value(0);
    };
    for (const Results results : {Results::plain, Results::plainAndTextured}) {
        const bool textured = results == Results::plainAndTextured;
        SCOPED_TRACE(textured ? "textured result" : "non-textured result");
        const Project p = addProject(2, results);
        // Surfaces have their normals once loaded or processed; the grids get them here.
        std::vector<quint64> surfaces = p.frames;
        for (quint64 result : {p.merged, p.textured})
            if (result != 0)
                surfaces.push_back(onlyFrame(result));
        for (quint64 surface : surfaces) {
            auto& kernel = store->getSurfaceMesh(surface)->kernel();
            kernel.request_face_normals();
            kernel.request_vertex_normals();
            kernel.update_normals();
        }
        const quint64 saved = onlyFrame(textured ? p.textured : p.merged);
        const std::vector<std::vector<float>> markers = storedMarkers(store, saved);
        ASSERT_EQ(markers.size(), 2u);
        const std::string first = dir.file(textured ? "textured1.zemko" : "plain1.zemko");
        const std::string second = dir.file(textured ? "textured2.zemko" : "plain2.zemko");
        save(p.scan, first);

        ASSERT_NE(globals->GetModelLoader()->Load(QString::fromStdString(first), QDir()), 0u);
        globals->GetTaskProcessor()->Wait(ITaskProcessor::AllTasks);
        ModelIdList projects, scans;
        ASSERT_TRUE(model->GetObjectIds(0, projects, ObjectProject, true));
        ASSERT_TRUE(model->GetObjectIds(projects.last(), scans, ObjectScan, true));
        ASSERT_EQ(scans.size(), textured ? 3 : 2);
        const QStringList names = {"Scan\t2", "Merged", "Textured"};
        for (int s = 1; s < scans.size(); ++s) {
            SCOPED_TRACE(s);
            ModelScanInfo info;
            ASSERT_TRUE(model->GetScanInfo(scans.at(s), info, nullptr));
            EXPECT_EQ(info.name, names.at(s));
            const quint64 surface = onlyFrame(scans.at(s));
            EXPECT_EQ(storedMarkers(store, surface), markers);
            Matrix4Rows pose;
            ASSERT_TRUE(store->getSurfaceTransform(surface, pose.data()));
            for (int k = 0; k < 16; ++k)
                EXPECT_NEAR(pose[k], poseFor(textured ? 11 : 10)[k], 1e-6) << "element " << k;
        }
        save(scans.first(), second);

        const std::map<std::string, QByteArray> before = archiveEntries(first), after = archiveEntries(second);
        ASSERT_EQ(before.count("scan_info.xml"), 1u);
        EXPECT_TRUE(before.at("scan_info.xml").contains("<mrk_1>"));
        EXPECT_EQ(before.count("Result.jpg"), textured ? 1u : 0u);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [name, bytes] : before) {
            ASSERT_EQ(after.count(name), 1u) << name;
            EXPECT_EQ(after.at(name).toStdString(), bytes.toStdString()) << name;
        }
    }
}

// Faces deleted by an edit and not yet collected are neither counted nor packed.
TEST_F(SaveFixture, DeletedFacesAreNeitherCountedNorPacked)
{
    const Project p = addProject(1, Results::none);
    SdkSurfaceStorage* store = globals->GetSurfaceStorage();
    std::shared_ptr<qelta::types::triMesh> mesh = store->getSurfaceMesh(p.frames[0]);
    ASSERT_TRUE(mesh);
    auto& kernel = mesh->kernel();
    const std::size_t faces = kernel.n_faces(), vertices = kernel.n_vertices();
    kernel.request_face_status();
    kernel.request_edge_status();
    kernel.request_vertex_status();
    kernel.delete_face(qelta::types::triMeshKernel::FaceHandle(0), false);
    kernel.delete_face(qelta::types::triMeshKernel::FaceHandle(3), false);
    mesh->updateFaceIndices();
    ASSERT_EQ(kernel.n_faces(), faces); // not collected yet

    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(p.frames[0], info));
    EXPECT_EQ(info.faceCount, static_cast<int>(faces - 2));
    const QByteArray packed = SaveFrameMeshTask::packSurface(globals.get(), p.frames[0]);
    ASSERT_EQ(packed.size(), static_cast<int>(8 + 12 * vertices + 12 * (faces - 2)));
    std::uint32_t counts[2];
    std::memcpy(counts, packed.constData(), 8);
    EXPECT_EQ(counts[1], faces - 2);
    EXPECT_EQ(std::memcmp(packed.constData() + 8 + 12 * vertices, mesh->getTriangleIndices(), 12 * (faces - 2)), 0);
}

TEST_F(SaveFixture, SavesAreRefusedWhileALoadRuns)
{
    const Project p = addProject(1, Results::none);
    loader->loading = true;
    EXPECT_EQ(processor->SaveProjects(QString::fromStdString(dir.path()), {p.scan}, 0), 0u);
    EXPECT_EQ(processor->SaveObjectAs(QString::fromStdString(dir.file("a.zemko")), p.scan), 0u);
    EXPECT_TRUE(signalOrder.isEmpty());
    loader->loading = false;
    EXPECT_EQ(processor->SaveProjects(QString::fromStdString(dir.path()), {}, 0), 0u);
}

TEST(SaveNames, ArchiveAndExportNamesAreSafe)
{
    struct Case {
        int index;
        QString project, scan, expected;
    };
    const Case cases[] = {
        {2, "Bust.zemko", "Scan\t2", "[2] Bust_Scan 2.zemko"},
        {0, "Bust.ZEMKO", "S", "[0] Bust_S.zemko"},
        {0, "Bust", "S", "[0] Bust_S.zemko"},
        {1, "../up", "a/b\\c", "[1] .._up_a_b_c.zemko"},
        {1, "P", "x\x01y", "[1] P_x_y.zemko"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaveFrameMeshTask::archiveName(c.index, c.project, c.scan), c.expected) << c.expected.toStdString();
    EXPECT_EQ(SaveCompositeMeshTask::surfaceFileName(0, "Bust", "Merged", 1), "[0] Bust_Merged[1].obj");
    EXPECT_EQ(SaveCompositeMeshTask::surfaceFileName(3, "../P", "M\tx", 0), "[3] .._P_M x[0].obj");
    EXPECT_EQ(safeFileName(".."), "_");
    EXPECT_EQ(safeFileName("."), "_");
    EXPECT_EQ(safeFileName("a..b"), "a..b");
}

// Members run on several workers at once; each writes an archive of its own.
TEST_F(SaveFixture, ParallelMembersWriteSeparateArchives)
{
    QSet<quint64> scans;
    for (int k = 0; k < 4; ++k)
        scans.insert(addProject(3, Results::none).scan);
    const QString folder = QString::fromStdString(dir.path());
    const uint32_t id = processor->SaveProjects(folder, scans, 0);
    ASSERT_NE(id, 0u);
    wait(id);
    EXPECT_FALSE(lastSaveFailed());
    for (int k = 0; k < 4; ++k) {
        const QJsonObject zip = readArchive(dir.file("[" + std::to_string(k) + "] Bust_Scan 2.zemko"));
        EXPECT_TRUE(zip["bad"].isNull());
        EXPECT_EQ(zip["num_frames"].toInt(), 3);
        EXPECT_EQ(zip["names"].toArray().size(), 6);
    }
    std::lock_guard<std::mutex> l(progressLock);
    ASSERT_EQ(saveProgress.size(), 4u);
    EXPECT_EQ(saveProgress.back(), std::make_pair(4, 4));
}
