/*
 * Tests the tree of projects, scans and frames that the model keeps, and the boxes computed for
 * the frames. The fixture joins a real surface store and bounds computation to a fresh model
 * through a small registry, so clouds of one or two points give boxes that can be worked out by
 * hand. Objects reach the tree directly, through a load descriptor that is filled, applied and
 * then released, or as planned results moved in later. A surface is filed under its frame's id
 * before the load is applied, because the frame's box is taken from it then. Signal counters show
 * how often listeners are told of a change.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "support/registryStub.h"
#include "support/testSupport.h"
#include "model/ModelLoad.h"
#include "model/ModelStorage.h"
#include "project/ScanInfoReader.h"
#include "rendering/DataCalculations.h"
#include "services/GlobalTables.h"
#include "services/IGlobalObjects.h"
#include "storage/SdkSurfaceStorage.h"
#include "types/triMesh.h"

namespace {

// The registry as far as the object model uses it: the surface store, the bounds computation and
// the text table.
class FakeGlobals : public RegistryStub {
public:
    FakeGlobals() : store(2, nullptr, {}, nullptr, {}, nullptr, {}, nullptr, {})
    {
        // The registry's pointers lead to members of this same object, so whatever is initialised
        // with it must not use them after it is gone.
        dataCalculations = &calc;
        surfaceStorage = &store;
    }

    DataCalculations calc;
    SdkSurfaceStorage store;
};

// A cloud frame with the given points, filed in the store under `frameId` of scan `scanId`.
void storeCloud(SdkSurfaceStorage& store, quint64 scanId, quint64 frameId, int index,
                const std::vector<qelta::types::point3f>& points, const double* pose = nullptr)
{
    auto mesh = std::make_shared<qelta::types::triMesh>();
    for (const auto& p : points)
        mesh->cloud().addPoint(p, qelta::types::point3f(0, 0, 1));
    // Row by row, with the translation at indices 3, 7 and 11. Without a pose the points stay
    // where they were given.
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // ASSERT needs a function returning void, and on failure it leaves only this helper: the
    // calling test runs on.
    ASSERT_TRUE(store.insertSurface(scanId, frameId, index, mesh, pose ? pose : identity, false));
}

// Counts the model's signals. The connections name no receiver, so each lambda runs at once in the
// thread that emits. Loads and selections made while preparing a test count too, so a test sets
// the counters back to zero before the step it measures.
struct Counter {
    int content = 0, selection = 0;
    std::vector<quint64> created;
    void watch(ModelStorage& m)
    {
        QObject::connect(&m, &ModelStorage::ContentChanged, [this] { ++content; });
        QObject::connect(&m, &ModelStorage::SelectionChanged, [this] { ++selection; });
        QObject::connect(&m, &ModelStorage::ScanIdCreated, [this](quint64 id) { created.push_back(id); });
    }
};

class ModelStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before events can be processed, so it comes before the
        // model is initialised.
        testsupport::coreApplication();
        model.Init(&globals);
        // Connected after Init, so the counters hold only what the test itself sets off.
        counter.watch(model);
    }
    // A project with `scans` scans of `frames` frames each, through a load descriptor.
    quint64 loadProject(int scans, int frames, std::vector<quint64>* scanIds = nullptr,
                        std::vector<std::vector<quint64>>* frameIds = nullptr)
    {
        IModelProjectLoad* load = model.CreateProjectLoad();
        for (int s = 0; s < scans; ++s) {
            IModelScanLoad* scan = load->AddScan(0, {});
            if (scanIds)
                scanIds->push_back(scan->GetId());
            // Frame ids are gathered scan by scan, so frameIds[s][f] is frame f of scan s.
            std::vector<quint64> ids;
            for (int f = 0; f < frames; ++f)
                ids.push_back(scan->GetOrCreateFrame(f, FrameCaptured)->GetId());
            if (frameIds)
                frameIds->push_back(ids);
        }
        // The id is read while the descriptor still exists; after the release below it must not be
        // touched.
        const quint64 id = load->GetId();
        model.ApplyProjectLoad(load);
        model.ReleaseProjectLoad(load);
        return id;
    }

    // Declared before the model and so destroyed after it: the model is handed a pointer to it in
    // SetUp.
    FakeGlobals globals;
    ModelStorage model;
    Counter counter;
};

TEST(ModelRecords, DefaultsAndNormalMatrix)
{
    ModelProjectInfo p;
    EXPECT_EQ(p.camColorGain, -1.f);
    EXPECT_EQ(p.camColorShutterCalib, -1.f);
    EXPECT_EQ(p.textureRotate, 90);
    EXPECT_EQ(p.deviceType, -1);
    EXPECT_TRUE(p.untextured);
    EXPECT_TRUE(p.distortionRadial.empty());
    ModelScanInfo s;
    EXPECT_EQ(s.scanParams, (std::array<std::int32_t, 7>{3, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(s.textureMatrix, identityMatrix4());
    EXPECT_TRUE(s.isCaptured);
    EXPECT_FALSE(s.isResult || s.hidden || s.texturedResult || s.nonTexturedResult || s.fromStage4);
    ModelFrameInfo f;
    EXPECT_EQ(f.transform, identityMatrix4());
    EXPECT_EQ(f.errAlign, -1.f);
    EXPECT_FALSE(f.isTexture);

    // A quarter turn about z with a translation of (5, 6, 7). The inverse transpose of a pure
    // rotation is the rotation itself, so the expected normal matrix differs only in its cleared
    // translation.
    Matrix4Rows t = {0, -1, 0, 5, 1, 0, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    Matrix4Rows n = t;
    n[3] = n[7] = n[11] = 0;
    EXPECT_EQ(normalMatrixOf(t), n);
}

TEST(DataCalculations, BoundsOfTransformedPoints)
{
    DataCalculations calc;
    FrameRenderData block;
    block.transform = {0, -1, 0, 10, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // 90 degrees about z, then +10 x
    // The transform takes (x, y, z) to (10 - y, x, z): the first point lands on (10, 0, 0), the
    // second on (9, 2, 3). The smallest x thus comes from the second point, which a box that is
    // turned only by its corners' order would miss.
    const float pts[] = {0, 0, 0, 2, 1, 3};
    ASSERT_TRUE(calc.ComputeBounds(pts, 2, &block, true));
    EXPECT_EQ(block.boxMin, (std::array<float, 3>{9, 0, 0}));
    EXPECT_EQ(block.boxMax, (std::array<float, 3>{10, 2, 3}));
    EXPECT_EQ(block.center, (std::array<float, 3>{9.5f, 1, 1.5f}));
    // The radius is half the diagonal of the box, whose sides are 1, 2 and 3.
    EXPECT_FLOAT_EQ(block.radius, 0.5f * std::sqrt(1.f + 4.f + 9.f));
    EXPECT_EQ(block.normalMatrix[3], 0.0);
    EXPECT_EQ(block.transformF[3], 10.f);
    // No points is reported as failure, and the radius left from the call before is cleared, so a
    // reused block keeps no stale extent.
    EXPECT_FALSE(calc.ComputeBounds(nullptr, 0, &block, false));
    EXPECT_EQ(block.radius, 0.f);
    const FrameRenderData* c = calc.GetConstantBlock();
    EXPECT_EQ(c->radius, 0.f);
    EXPECT_EQ(c->normalMatrix, identityMatrix4());
}

TEST_F(ModelStorageTest, IdsAreUniqueAcrossThreadsAndResults)
{
    // Ids start at 1, which leaves 0 free to mean "no object".
    EXPECT_EQ(model.NewId(), 1u);
    std::vector<std::vector<quint64>> got(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Odd threads draw plain ids, even ones create result frames, so both ways must share
            // one source of ids. No object has id 1 in the tree, yet the frames get their ids: a
            // frame's parent is not checked at this point.
            for (int i = 0; i < 1000; ++i)
                got[t].push_back(t % 2 ? model.NewId() : model.CreateResultObject(SdkResultFrame, 1, 0));
        });
    for (auto& t : threads)
        t.join();
    std::set<quint64> all{1};
    for (const auto& v : got)
        all.insert(v.begin(), v.end());
    // Four threads with 1000 ids each, and the id 1 drawn first. A duplicate, or a 0 returned more
    // than once, would collapse in the set and make it smaller.
    EXPECT_EQ(all.size(), 4001u);
}

TEST_F(ModelStorageTest, InsertionRulesAndQueries)
{
    ModelProjectInfo info;
    info.name = "P";
    EXPECT_FALSE(model.AddProject(0, info));
    ASSERT_TRUE(model.AddProject(10, info));
    EXPECT_FALSE(model.AddProject(10, info)) << "duplicate id";
    ASSERT_TRUE(model.AddProject(11, info));
    EXPECT_FALSE(model.AddScan(20, 99, ModelScanInfo())) << "parent not indexed";
    EXPECT_FALSE(model.AddScan(20, 0, ModelScanInfo())) << "a scan needs a parent";
    ASSERT_TRUE(model.AddScan(20, 10, ModelScanInfo()));
    ASSERT_TRUE(model.AddScan(21, 10, ModelScanInfo()));

    ModelIdList ids;
    // 4 is no kind of object, which is an error, while a known kind with no matches below succeeds
    // with an empty list.
    EXPECT_FALSE(model.GetObjectIds(0, ids, 4, false));
    ASSERT_TRUE(model.GetObjectIds(0, ids, ObjectProject, true));
    EXPECT_EQ(ids, (ModelIdList{10, 11}));
    ASSERT_TRUE(model.GetObjectIds(10, ids, ObjectScan, false));
    // Asked for without the last flag, the order is not relied on, so the ids are compared as a
    // set.
    EXPECT_EQ(QSet<quint64>(ids.begin(), ids.end()), (QSet<quint64>{20, 21}));
    ASSERT_TRUE(model.GetObjectIds(11, ids, ObjectScan, false));
    // The list still held 20 and 21 from the query before, so this also shows that a query
    // replaces what the list held.
    EXPECT_TRUE(ids.isEmpty());
    // Projects 10 and 11 with scans 20 and 21; the refused insertions left nothing behind.
    EXPECT_EQ(model.GetObjectCount(ObjectAny), 4);
    EXPECT_EQ(model.GetObjectCount(7), 0);

    quint64 parent = 0;
    EXPECT_FALSE(model.GetParentId(10, parent));
    ASSERT_TRUE(model.GetParentId(20, parent));
    EXPECT_EQ(parent, 10u);
    EXPECT_FALSE(model.SetParent(10, 11)) << "projects have no parent entry";
    // Moves scan 21 from project 10 to project 11, and the query by parent must follow.
    ASSERT_TRUE(model.SetParent(21, 11));
    ASSERT_TRUE(model.GetObjectIds(11, ids, ObjectScan, false));
    EXPECT_EQ(ids, ModelIdList{21});

    ModelScanInfo scan;
    scan.name = "renamed";
    model.SetScanInfo(20, scan);
    // Setting the record of an unknown id is ignored and must not create one, as the failing read
    // further down shows.
    model.SetScanInfo(999, scan);
    ModelScanInfo back;
    // Starts at a value that is not expected back, so the 0 checked below must have been written
    // by the call.
    quint64 source = 7;
    ASSERT_TRUE(model.GetScanInfo(20, back, &source));
    EXPECT_EQ(back.name, "renamed");
    EXPECT_EQ(source, 0u);
    EXPECT_FALSE(model.GetScanInfo(999, back, nullptr));
    ModelProjectInfo p;
    ASSERT_TRUE(model.GetProjectInfo(10, p));
    EXPECT_EQ(p.name, "P");
    info.name = "Q";
    model.SetProjectInfo(10, info);
    model.SetProjectInfo(20, info);
    ASSERT_TRUE(model.GetProjectInfo(10, p));
    EXPECT_EQ(p.name, "Q");
    EXPECT_FALSE(model.GetProjectInfo(20, p)) << "a scan id gets no project record";
    ModelFrameRecord r;
    EXPECT_FALSE(model.GetFrameInfo(20, r));
}

TEST_F(ModelStorageTest, UserSetsKeepOnlyExistingIds)
{
    model.AddProject(10, ModelProjectInfo());
    model.AddScan(20, 10, ModelScanInfo());
    // 77 does not exist and is dropped without failing the call; the two others are kept, and the
    // signal comes once for the whole set.
    model.SetSelectedObjects({10, 20, 77});
    EXPECT_EQ(model.GetSelectedObjects(), (ModelIdSet{10, 20}));
    EXPECT_EQ(counter.selection, 1);
    // Project 10 exists but is no scan, so it is dropped here along with the unknown 77, although
    // it may be selected or expanded.
    model.SetCheckedScans({10, 20, 77});
    EXPECT_EQ(model.GetCheckedScans(), ModelIdSet{20});
    model.SetExpandedObjects({10, 77});
    model.AddExpandedObject(20);
    // Adding a single id follows the same rule as setting the whole set: 78 does not exist and is
    // left out.
    model.AddExpandedObject(78);
    EXPECT_EQ(model.GetExpandedObjects(), (ModelIdSet{10, 20}));
    model.RemoveExpandedObject(10);
    EXPECT_EQ(model.GetExpandedObjects(), ModelIdSet{20});
}

TEST_F(ModelStorageTest, LoadDescriptorsStageScansAndFrames)
{
    IModelProjectLoad* load = model.CreateProjectLoad();
    EXPECT_EQ(load->GetIndex(), -1);
    // Scans are numbered from 0 in the order they are added, whatever the first argument is.
    IModelScanLoad* a = load->AddScan(2, {});
    IModelScanLoad* b = load->AddScan(-1, {a->GetId()});
    EXPECT_EQ(a->GetIndex(), 0u);
    EXPECT_EQ(b->GetIndex(), 1u);
    EXPECT_NE(a->GetId(), b->GetId());
    EXPECT_EQ(load->GetScanCount(), 2);
    EXPECT_EQ(load->GetScan(2), nullptr);
    EXPECT_EQ(load->GetScan(1), b);
    EXPECT_EQ(a->GetModelStorage(), &model);

    // The store has both scans before any frame: a surface can be filed under each.
    storeCloud(globals.store, a->GetId(), 1000, 0, {{0, 0, 0}});
    storeCloud(globals.store, b->GetId(), 1001, 0, {{0, 0, 0}});

    IModelFrameLoad* f0 = a->GetOrCreateFrame(0, FrameCaptured);
    // Draws an id between the two requests for frame 0. If the second request used up an id of its
    // own, the next one drawn would be next + 2.
    const quint64 next = model.NewId();
    EXPECT_EQ(a->GetOrCreateFrame(0, FrameTexturedResultMesh), f0);
    EXPECT_EQ(f0->GetKind(), FrameCaptured) << "an existing frame keeps its kind";
    EXPECT_EQ(model.NewId(), next + 1) << "no new id for an existing frame";
    a->GetOrCreateFrame(1, FrameCaptured);
    // Frame indices may have gaps: the count is 3, not 6, and asking for index 2 gives null rather
    // than a neighbour.
    a->GetOrCreateFrame(5, FrameCaptured);
    EXPECT_EQ(a->GetFrameCount(), 3);
    EXPECT_EQ(a->GetFrame(2), nullptr);
    EXPECT_EQ(a->GetFrame(5)->GetIndex(), 5u);
    const double m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    a->SetTextureMatrix(m);
    EXPECT_EQ(a->GetInfo()->textureMatrix[0], 2.0);
    // A descriptor may be released without having been applied, and releasing null is allowed.
    model.ReleaseProjectLoad(load);
    model.ReleaseProjectLoad(nullptr);
}

TEST_F(ModelStorageTest, ApplyingALoadBuildsTheTreeWithRenderData)
{
    IModelProjectLoad* load = model.CreateProjectLoad();
    load->GetInfo()->name = "Loaded";
    IModelScanLoad* captured = load->AddScan(0, {});
    IModelScanLoad* result = load->AddScan(-1, {});
    result->GetInfo()->nonTexturedResult = true;
    std::vector<quint64> frames;
    for (quint32 i : {0u, 1u, 5u}) {
        IModelFrameLoad* f = captured->GetOrCreateFrame(i, FrameCaptured);
        f->GetInfo()->name = QString("F%1").arg(i);
        frames.push_back(f->GetId());
    }
    const quint64 resultFrame = result->GetOrCreateFrame(0, FrameResultMesh)->GetId();
    const double pose[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    // Filed before the load is applied, which reads the cloud to compute the box. Moved by (1, 2,
    // 3), the points (0, 0, 0) and (1, 2, 2) become (1, 2, 3) and (2, 4, 5), the corners expected
    // below.
    storeCloud(globals.store, captured->GetId(), frames[0], 0, {{0, 0, 0}, {1, 2, 2}}, pose);

    model.ApplyProjectLoad(load);
    EXPECT_EQ(counter.content, 1);
    const quint64 project = load->GetId();
    ModelIdList ids;
    ASSERT_TRUE(model.GetObjectIds(project, ids, ObjectScan, true));
    EXPECT_EQ(ids, (ModelIdList{captured->GetId(), result->GetId()}));
    // Indices 0, 1 and 5 were staged, so code that counts up to the number of frames would ask for
    // index 2 and lose the last one.
    ASSERT_TRUE(model.GetObjectIds(captured->GetId(), ids, ObjectFrame, true));
    EXPECT_EQ(ids, (ModelIdList{frames[0], frames[1], frames[2]})) << "every frame, also after a gap";

    ModelFrameRecord r;
    ASSERT_TRUE(model.GetFrameInfo(frames[0], r));
    EXPECT_TRUE(r.fromFile);
    EXPECT_FALSE(r.fromStage7);
    EXPECT_EQ(r.info.name, "F0");
    EXPECT_EQ(r.render.transform[3], 1.0);
    EXPECT_EQ(r.render.boxMin, (std::array<float, 3>{1, 2, 3}));
    EXPECT_EQ(r.render.boxMax, (std::array<float, 3>{2, 4, 5}));
    ASSERT_TRUE(model.GetFrameInfo(resultFrame, r));
    EXPECT_TRUE(r.fromStage7) << "frame of a non-textured result in a multi-scan project";
    model.ReleaseProjectLoad(load);

    // Applying the same ids again inserts nothing.
    IModelProjectLoad* again = model.CreateProjectLoad();
    // This descriptor is new and has no scans, yet its project is inserted under its own id, which
    // takes the count from one to two.
    model.ApplyProjectLoad(again);
    EXPECT_EQ(model.GetObjectCount(ObjectProject), 2);
    model.ReleaseProjectLoad(again);
}

TEST_F(ModelStorageTest, SelectedProjectShowsASampleOfItsFrames)
{
    struct Case {
        int frames, textured;
        size_t shown;
        int step; // every step-th frame (of the textured ones when there are any)
    };
    // The count shown is the number of candidates divided by the step, rounded up: 170 textured
    // frames at step 2 give 85, and 250 plain ones at step 3 give 84, since frame 249 still falls
    // on the step. With 50 textured frames out of 250, only those 50 are candidates.
    const std::vector<Case> cases = {
        {80, 0, 80, 1}, {250, 120, 120, 1}, {250, 170, 85, 2}, {250, 0, 84, 3}, {250, 50, 50, 1},
    };
    for (const auto& c : cases) {
        // A fresh model for each case, so that no project of an earlier case is left in the tree.
        ModelStorage m;
        m.Init(&globals);
        IModelProjectLoad* load = m.CreateProjectLoad();
        IModelScanLoad* scan = load->AddScan(0, {});
        std::vector<quint64> all, textured;
        for (int i = 0; i < c.frames; ++i) {
            IModelFrameLoad* f = scan->GetOrCreateFrame(i, FrameCaptured);
            // The textured frames are the first ones, so "every k-th" is easy to state.
            f->GetInfo()->isTexture = i < c.textured;
            all.push_back(f->GetId());
            if (i < c.textured)
                textured.push_back(f->GetId());
        }
        m.ApplyProjectLoad(load);
        m.SetSelectedObjects({load->GetId()});
        ModelIdSet shown;
        m.GetSelectionWithChildren(shown);
        EXPECT_EQ(shown.size(), static_cast<int>(c.shown)) << c.frames << "/" << c.textured;
        const auto& pool = textured.empty() ? all : textured;
        // With the size already checked, finding every step-th candidate in the set leaves no room
        // for any other frame.
        for (size_t i = 0; i < pool.size(); i += c.step)
            EXPECT_TRUE(shown.contains(pool[i])) << i;
        m.ReleaseProjectLoad(load);
    }
}

TEST_F(ModelStorageTest, SelectionWithResultScanAndSelectedScans)
{
    std::vector<quint64> scans;
    std::vector<std::vector<quint64>> frames;
    // Two scans of three frames. With more than one scan the sampling of the test above does not
    // apply, and the project is represented by its last scan.
    const quint64 project = loadProject(2, 3, &scans, &frames);
    model.SetSelectedObjects({project});
    ModelIdSet shown;
    model.GetSelectionWithChildren(shown);
    EXPECT_EQ(shown, ModelIdSet{frames[1].back()}) << "only the last frame of the last scan";

    // A selected scan stands for all its frames and a selected frame for itself, so the other two
    // frames of the second scan stay out.
    model.SetSelectedObjects({scans[0], frames[1][0]});
    model.GetSelectionWithChildren(shown);
    EXPECT_EQ(shown, (ModelIdSet{frames[0][0], frames[0][1], frames[0][2], frames[1][0]}));
    model.SetSelectedObjects({});
    // The set still holds four frames from the call before, so an empty result shows that the call
    // clears it first.
    model.GetSelectionWithChildren(shown);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(ModelStorageTest, DeletingChildrenTakesEmptiedParentsAlong)
{
    std::vector<quint64> scans;
    std::vector<std::vector<quint64>> frames;
    const quint64 project = loadProject(2, 2, &scans, &frames);
    // Only the first frame gets a surface; the second is deleted without one, which must work as
    // well.
    storeCloud(globals.store, scans[0], frames[0][0], 0, {{0, 0, 0}});
    model.SetExpandedObjects({project, scans[0]});
    model.SetCheckedScans({scans[0], scans[1]});

    // Without Init there is no registry to reach a store through, and an empty selection must
    // return before one is needed.
    ModelStorage uninitialised;
    uninitialised.SetSelectedObjects({});
    EXPECT_FALSE(uninitialised.deleteSelection());

    // Every frame of scan 0: the scan goes too, the project stays.
    model.SetSelectedObjects({frames[0][0], frames[0][1]});
    // Loading and selecting have raised the counters already; from here they count the deletion
    // alone.
    counter.content = counter.selection = 0;
    model.DeleteSelectedObjects();
    // Two frames and their scan disappear, but listeners are told once.
    EXPECT_EQ(counter.content, 1);
    EXPECT_EQ(counter.selection, 1);
    ModelScanInfo s;
    EXPECT_FALSE(model.GetScanInfo(scans[0], s, nullptr));
    EXPECT_TRUE(model.GetScanInfo(scans[1], s, nullptr));
    // Ids of deleted objects also leave the checked, expanded and selected sets, which otherwise
    // would name objects that are gone.
    EXPECT_EQ(model.GetCheckedScans(), ModelIdSet{scans[1]});
    EXPECT_EQ(model.GetExpandedObjects(), ModelIdSet{project});
    EXPECT_TRUE(model.GetSelectedObjects().isEmpty());
    SdkSurfaceInfo info;
    EXPECT_FALSE(globals.store.getSurfaceInfo(frames[0][0], info)) << "surface removed from the store";

    // The last scan: the project goes too.
    model.SetSelectedObjects({scans[1]});
    model.DeleteSelectedObjects();
    EXPECT_EQ(model.GetObjectCount(ObjectAny), 0);

    // Nothing selected: nothing deleted, no signal.
    counter.content = 0;
    model.DeleteSelectedObjects();
    EXPECT_EQ(counter.content, 0);
}

TEST_F(ModelStorageTest, ResultObjectsArePlannedAndMovedInOnTheStorageThread)
{
    std::vector<quint64> scans;
    std::vector<std::vector<quint64>> frames;
    const quint64 project = loadProject(1, 2, &scans, &frames);

    // A result scan needs an existing scan as its source. A project, an unknown id and an unknown
    // kind all give 0, and no creation signal is sent for them.
    EXPECT_EQ(model.CreateResultObject(SdkResultScan, project, 4), 0u) << "a project is no source scan";
    EXPECT_EQ(model.CreateResultObject(SdkResultScan, 4242, 4), 0u);
    EXPECT_EQ(model.CreateResultObject(2, scans[0], 4), 0u);
    EXPECT_TRUE(counter.created.empty());

    const quint64 result = model.CreateResultObject(SdkResultScan, scans[0], 4);
    ASSERT_NE(result, 0u);
    EXPECT_EQ(counter.created, std::vector<quint64>{result});
    // Its parent is the result scan that is itself only planned, so scan and frame must be moved
    // in together, with the scan there for the frame to hang on.
    const quint64 resultFrame = model.CreateResultObject(SdkResultFrame | SdkTexturedFlag, result, 9);
    // The unknown parent is accepted here, and the frame is dropped only when the planned objects
    // are moved in.
    const quint64 orphan = model.CreateResultObject(SdkResultFrame, 5555, 4);
    storeCloud(globals.store, scans[0], resultFrame, 2, {{1, 1, 1}});
    ModelScanInfo info;
    EXPECT_FALSE(model.GetScanInfo(result, info, nullptr)) << "planned objects are invisible";

    counter.content = 0;
    model.AddPlannedObject({});
    // Runs whatever the call has queued for this thread, so the tree and the counter are read
    // after the planned objects have been moved in.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.content, 1);
    quint64 source = 0;
    ASSERT_TRUE(model.GetScanInfo(result, info, &source));
    EXPECT_EQ(source, scans[0]);
    EXPECT_EQ(info.name, "Result (Non-Textured)");
    EXPECT_TRUE(info.isResult && info.fromStage4 && info.nonTexturedResult);
    EXPECT_FALSE(info.isCaptured);
    // 36 characters of a UUID with its hyphens, and the two braces around it.
    EXPECT_EQ(info.uuid.size(), 38);
    EXPECT_EQ(info.numFrames, 1);
    ModelIdList ids;
    model.GetObjectIds(project, ids, ObjectScan, true);
    EXPECT_EQ(ids, (ModelIdList{scans[0], result})) << "results follow the existing siblings";
    ModelFrameRecord r;
    ASSERT_TRUE(model.GetFrameInfo(resultFrame, r));
    EXPECT_TRUE(r.info.isTexture);
    EXPECT_TRUE(r.fromStage9);
    EXPECT_FALSE(r.fromFile);
    EXPECT_EQ(r.info.name, "Result");
    EXPECT_EQ(r.render.boxMin, (std::array<float, 3>{1, 1, 1}));
    EXPECT_FALSE(model.GetFrameInfo(orphan, r)) << "a frame whose parent is gone is dropped";

    // A refresh recomputes the render data of the frames under the given ids.
    storeCloud(globals.store, scans[0], frames[0][1], 1, {{4, 5, 6}});
    ASSERT_TRUE(model.GetFrameInfo(frames[0][1], r));
    // Filing a surface does not touch the model: the frame keeps the empty box it was loaded with
    // until a refresh is asked for.
    EXPECT_EQ(r.render.boxMin, (std::array<float, 3>{0, 0, 0}));
    counter.content = 0;
    // Nothing is planned now, so the signal comes from the refresh alone. Naming the scan is
    // enough to reach its frames.
    model.AddPlannedObject({scans[0]});
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.content, 1);
    ASSERT_TRUE(model.GetFrameInfo(frames[0][1], r));
    EXPECT_EQ(r.render.boxMin, (std::array<float, 3>{4, 5, 6}));
    counter.content = 0;
    model.AddPlannedObject({});
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.content, 0) << "nothing to do";
}

// A description as a person would write it, read and applied the way a project load does: the
// tree, the poses of the frames and the selection follow it, and deleting the project takes
// everything below it along.
TEST_F(ModelStorageTest, HandWrittenDescriptionBuildsTheTreeAndDeletesWithIt)
{
    // Each pose begins with its number of values, 16, followed by the matrix row by row, so the
    // translation sits in the fourth value of each of the first three rows.
    const char* const xml = R"(<?xml version="1.0" encoding="utf-8"?>
<Data>
  <Device><serial type="string">VUXA.77</serial></Device>
  <Scan>
    <num_frames type="int">2</num_frames>
    <frame_0>
      <transf type="array float">16; 1; 0; 0; 10; 0; 1; 0; 0; 0; 0; 1; 0; 0; 0; 0; 1</transf>
      <surf_filename type="string">frame_0.ply</surf_filename>
    </frame_0>
    <frame_1>
      <transf type="array float">16; 0; -1; 0; 0; 1; 0; 0; 0; 0; 0; 1; 5; 0; 0; 0; 1</transf>
      <surf_filename type="string">frame_1.ply</surf_filename>
    </frame_1>
  </Scan>
  <Result>
    <surf_filename type="string">Result.obj</surf_filename>
  </Result>
</Data>)";
    QString error;
    // Cast to the concrete descriptor for scanAt() and frames(), which the test uses to walk the
    // staged objects.
    auto* load = static_cast<ModelProjectLoad*>(parseScanInfo(&model, QByteArray(xml), &error));
    ASSERT_NE(load, nullptr) << error.toStdString();
    // The captured scan and the result, which becomes a scan of its own behind it.
    ASSERT_EQ(load->GetScanCount(), 2);
    ModelScanLoad* captured = load->scanAt(0);
    ModelScanLoad* result = load->scanAt(1);
    ASSERT_EQ(captured->GetFrameCount(), 2);
    // As the loader does: every frame's surface goes into the store under the pose it was saved with.
    std::vector<quint64> frames;
    for (const auto& [index, frame] : captured->frames()) {
        storeCloud(globals.store, captured->GetId(), frame->GetId(), static_cast<int>(index), {{1, 2, 3}},
                   frame->GetInfo()->transform.data());
        // the loader's threads give the applying their frames' bounds; a frame without them gets
        // them there
        if (index == 1)
            frame->PrepareRenderData();
        frames.push_back(frame->GetId());
    }
    const quint64 resultFrame = result->GetFrame(0)->GetId();
    // All ids are copied out before the release, since the descriptors are not to be used after
    // it.
    const quint64 project = load->GetId(), capturedId = captured->GetId(), resultId = result->GetId();
    model.ApplyProjectLoad(load);
    model.ReleaseProjectLoad(load);

    ModelProjectInfo p;
    ASSERT_TRUE(model.GetProjectInfo(project, p));
    // The default is -1 and the serial is all the description says about the device, so the type
    // is derived from it.
    EXPECT_EQ(p.deviceType, 1);
    ModelIdList ids;
    ASSERT_TRUE(model.GetObjectIds(project, ids, ObjectScan, true));
    EXPECT_EQ(ids, (ModelIdList{capturedId, resultId}));
    ASSERT_TRUE(model.GetObjectIds(capturedId, ids, ObjectFrame, true));
    EXPECT_EQ(ids, (ModelIdList{frames[0], frames[1]}));
    ModelScanInfo s;
    ASSERT_TRUE(model.GetScanInfo(resultId, s, nullptr));
    EXPECT_TRUE(s.isResult && s.nonTexturedResult);

    // (1, 2, 3) moved by 10 along x, and turned a quarter about z then lifted by 5.
    struct Pose {
        quint64 id;
        double translation[3];
        std::array<float, 3> point;
    };
    // The second pose takes (x, y, z) to (-y, x, z + 5), so (1, 2, 3) lands on (-2, 1, 8). With a
    // single point both corners of the box are that point. One frame had its bounds prepared
    // beforehand and the other gets them while applying, and both ways must agree.
    for (const Pose& e : {Pose{frames[0], {10, 0, 0}, {11, 2, 3}}, Pose{frames[1], {0, 0, 5}, {-2, 1, 8}}}) {
        ModelFrameRecord r;
        ASSERT_TRUE(model.GetFrameInfo(e.id, r));
        EXPECT_EQ(r.info.transform[3], e.translation[0]);
        EXPECT_EQ(r.info.transform[7], e.translation[1]);
        EXPECT_EQ(r.info.transform[11], e.translation[2]);
        EXPECT_EQ(r.render.transform, r.info.transform);
        EXPECT_EQ(r.render.boxMin, e.point);
        EXPECT_EQ(r.render.boxMax, e.point);
    }

    ModelIdSet shown;
    model.SetSelectedObjects({capturedId});
    model.GetSelectionWithChildren(shown);
    EXPECT_EQ(shown, (ModelIdSet{frames[0], frames[1]}));
    model.SetSelectedObjects({project});
    model.GetSelectionWithChildren(shown);
    EXPECT_EQ(shown, ModelIdSet{resultFrame}) << "a project with a result shows the result";

    // Only the project is selected; its scans, their frames and the frames' surfaces in the store
    // must go with it.
    model.DeleteSelectedObjects();
    EXPECT_EQ(model.GetObjectCount(ObjectAny), 0);
    SdkSurfaceInfo info;
    for (quint64 id : frames)
        EXPECT_FALSE(globals.store.getSurfaceInfo(id, info)) << "surface removed from the store";
}

// Loads applied on a worker thread while the GUI thread reads: every listed object has its record.
TEST_F(ModelStorageTest, LoadsAppliedOnAWorkerNeverShowHalfInsertedObjects)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int p = 0; p < 40; ++p) {
            IModelProjectLoad* load = model.CreateProjectLoad();
            for (int s = 0; s < 2; ++s) {
                IModelScanLoad* scan = load->AddScan(0, {});
                for (int f = 0; f < 25; ++f)
                    scan->GetOrCreateFrame(f, FrameCaptured);
            }
            model.ApplyProjectLoad(load);
            model.ReleaseProjectLoad(load);
        }
        done = true;
    });
    int rounds = 0;
    // The worker may finish before the first look at the flag; the second condition still makes
    // one full round of checks.
    while (!done || rounds == 0) {
        ++rounds;
        ModelIdList frames;
        // The list is a snapshot taken while loads go on. An id that became visible before its
        // record, its parent entry or its scan would fail one of the lookups below.
        ASSERT_TRUE(model.GetObjectIds(0, frames, ObjectFrame, true));
        for (quint64 f : frames) {
            ModelFrameRecord r;
            ASSERT_TRUE(model.GetFrameInfo(f, r));
            quint64 parent = 0;
            ASSERT_TRUE(model.GetParentId(f, parent));
            ModelScanInfo s;
            ASSERT_TRUE(model.GetScanInfo(parent, s, nullptr));
        }
        model.SetSelectedObjects(QSet<quint64>(frames.begin(), frames.end()));
        ModelIdSet shown;
        model.GetSelectionWithChildren(shown);
        // Nothing is deleted meanwhile, so each frame listed must still exist when it is selected
        // and shown; a smaller set would mean one was taken for unknown.
        EXPECT_EQ(shown.size(), frames.size());
    }
    // The worker uses the flag and the model by reference, so it must have ended before the final
    // count, 2000 frames, is read and before either goes out of scope.
    worker.join();
    EXPECT_EQ(model.GetObjectCount(ObjectFrame), 40 * 2 * 25);
}

} // namespace
