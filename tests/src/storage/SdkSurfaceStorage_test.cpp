/*
 * Exercises a keyed store of scans and surfaces through its public calls and through an inspector
 * that reads the private maps. The usual path is to build a store with makeStore, add scans,
 * insert surfaces whose poses carry their own key as x translation, change something, then compare
 * the scan's lists, its frames and the surface map with one another. Because the key travels in
 * the pose, a placement that ends up with the wrong mesh shows as a wrong number. Further tests
 * cover thread contention, the pointers handed out in the info struct, photo data, progress and
 * cancelling.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <zlib.h>

#include "storage/SdkSurfaceCalls.h"
#include "storage/SdkSurfaceStorage.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;

// Copies the store's bookkeeping out under its lock, so tests can check it as a whole.
class SdkSurfaceStorageInspector {
public:
    // Snapshot of one scan. keys and indices run parallel to each other, while frames and frameX
    // are read from the scan object and can be longer when the numbering has gaps. The meshes and
    // the scan are shared, not cloned, so a live snapshot also keeps them alive.
    struct Scan {
        std::vector<std::uint64_t> keys;
        std::vector<int> indices;
        std::vector<std::shared_ptr<triMesh>> frames;
        std::vector<double> frameX;  // x translation of each frame placement
        std::shared_ptr<qelta::types::scan> scan;
    };
    // The mesh here is a share too, which matters to tests that count owners or expect a mesh to
    // be freed.
    struct Surface {
        std::uint64_t owner;
        int index;
        std::shared_ptr<triMesh> mesh;
    };
    // Appends to out.frames and out.frameX without clearing them, so pass a fresh Scan. An unknown
    // key gives false and leaves out untouched.
    static bool scan(const SdkSurfaceStorage& s, std::uint64_t key, Scan& out)
    {
        // Held over the whole copy, so that the key list and the frames come from the same moment.
        std::lock_guard<std::mutex> lock(s.mutex_);
        auto it = s.scans_.find(key);
        if (it == s.scans_.end())
            return false;
        out.keys = it->second->surfaceKeys;
        out.indices = it->second->frameIndices;
        out.scan = it->second->scan;
        for (int i = 0; i < out.scan->frameCount(); ++i) {
            out.frames.push_back(out.scan->frameAt(i));
            // Element 3 of the transform is the x translation, the same slot that pose() writes.
            out.frameX.push_back(out.scan->getFrameTransform(i)[3]);
        }
        return true;
    }
    // Returned by value: a caller can search or subscript the result after the lock is gone
    // without touching the store.
    static std::map<std::uint64_t, Surface> surfaces(const SdkSurfaceStorage& s)
    {
        std::lock_guard<std::mutex> lock(s.mutex_);
        std::map<std::uint64_t, Surface> out;
        for (const auto& [k, e] : s.surfaces_)
            out[k] = {e->ownerScan, e->indexInScan, e->mesh};
        return out;
    }
};

namespace {

using Inspector = SdkSurfaceStorageInspector;

// Only the progress callback can be chosen; an empty one is allowed and means nobody listens.
std::unique_ptr<SdkSurfaceStorage> makeStore(SdkSurfaceStorage::ProgressCallback progress = {})
{
    return std::make_unique<SdkSurfaceStorage>(2, nullptr, std::move(progress), nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr);
}

// Identity apart from the x translation, so a placement can be recognised by one number, normally
// the surface key.
qelta::types::matrix4d pose(double x)
{
    auto m = qelta::types::identity4d();
    m[3] = x;
    return m;
}

// Flat grid of w by h vertices with two triangles per cell. Cells are counted row by row, w - 1 to
// a row, and skipCell leaves one open: in a 5 by 5 grid cell 6 is x = 2, y = 1, which lies inside
// and so makes a hole of its own. The default -1 matches no cell.
std::shared_ptr<triMesh> gridMesh(int w, int h, int skipCell = -1)
{
    auto m = std::make_shared<triMesh>();
    std::vector<point3f> pts;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pts.emplace_back(float(x), float(y), 0.f);
    m->addVertices(pts);
    std::vector<triangle> tris;
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            if (y * (w - 1) + x == skipCell)
                continue;
            // a and b are neighbours in one row, c and d lie above them in the next. For w = 3, x
            // = 1, y = 1 they are 4, 5, 7 and 8. Both triangles share the diagonal a-d and turn
            // the same way, so the grid is evenly oriented.
            const std::uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
            tris.push_back({a, b, d});
            tris.push_back({a, d, c});
        }
    m->addFaces(tris);
    m->updateFaceIndices();
    return m;
}

// Every scan lists its surfaces in frame order numbered 0, 1, 2, ...; frame i of the scan is the
// mesh of surface i, which names the scan as owner and i as its index; no surface is listed twice
// or left without a scan.
void expectConsistent(const SdkSurfaceStorage& store, const std::vector<std::uint64_t>& scanKeys)
{
    // The surface map and each scan are copied under separate locks, so call this only while no
    // thread is changing the store; concurrent readers do no harm.
    const auto surfaces = Inspector::surfaces(store);
    std::size_t listed = 0;
    for (auto scanKey : scanKeys) {
        Inspector::Scan s;
        ASSERT_TRUE(Inspector::scan(store, scanKey, s));
        ASSERT_EQ(s.keys.size(), s.indices.size());
        // Must stop here on a mismatch, since the loop below indexes frames and frameX by position
        // in keys.
        ASSERT_EQ(static_cast<std::size_t>(s.scan->frameCount()), s.keys.size()) << "scan " << scanKey;
        for (std::size_t i = 0; i < s.keys.size(); ++i) {
            EXPECT_EQ(s.indices[i], static_cast<int>(i));
            auto it = surfaces.find(s.keys[i]);
            ASSERT_NE(it, surfaces.end());
            // Together with the index check this rules out double listing: a key listed in two
            // scans fails the owner test for one of them, and a key listed twice in one scan fails
            // the index test.
            EXPECT_EQ(it->second.owner, scanKey);
            EXPECT_EQ(it->second.index, static_cast<int>(i));
            EXPECT_EQ(s.frames[i], it->second.mesh);
            // Holds only if the surface was inserted with pose(key).
            EXPECT_EQ(s.frameX[i], double(s.keys[i]));  // each surface keeps its own placement
        }
        listed += s.keys.size();
    }
    // Each listed key was found above, so equal totals mean that no surface is left over. scanKeys
    // must therefore name every scan that still has surfaces.
    EXPECT_EQ(listed, surfaces.size());
}

// Reads meshes the way the 3D view does while the workers change the maps.
struct Viewer {
    // Declared before thread because members are initialised in this order: the new thread reads
    // done at once.
    std::atomic<bool> done{false};
    std::thread thread;
    Viewer(const SdkSurfaceStorage& store, int keys)
        : thread([this, &store, keys] {
              // Jumps about the keys instead of walking them in order. With 96 keys n = 1, 2, 3
              // gives 147, 194, 145, and as 7919 and 96 share no factor, 96 steps in a row reach
              // each key once.
              for (unsigned n = 0; !done; ++n)
                  store.getSurfaceMesh(100 + (n * 7919u) % keys);
          })
    {
    }
    // The flag has to be set before the join, or the loop would not end. The thread holds a
    // reference to the store, so a Viewer must be destroyed before the store is.
    ~Viewer()
    {
        done = true;
        thread.join();
    }
};

// Phase one inserts all frames in shuffled order, phase two moves and removes them, both from
// eight threads with a viewer reading throughout. The end state is fixed although the interleaving
// is not, so it can be checked exactly.
TEST(SdkSurfaceStorage, EightThreadsAddSplitAndRemoveSurfacesOfOneScan)
{
    // A multiple of four, so that the quarters and halves counted at the end come out whole: 24
    // removed, 48 moved, 24 left.
    constexpr int frames = 96;
    for (unsigned round = 0; round < 12; ++round) {
        auto store = makeStore();
        store->addScan(1, 0);
        store->addScan(2, 1);
        std::vector<int> order(frames);
        std::iota(order.begin(), order.end(), 0);
        // Seeding with the round number gives each round its own insertion order and the same one
        // on every run for a given library.
        std::mt19937 rng(round);
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<std::shared_ptr<triMesh>> meshes;
        for (int f = 0; f < frames; ++f)
            meshes.push_back(std::make_shared<triMesh>());

        // surface key of frame f is 100 + f; its pose carries the key as x translation
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        auto viewer = std::make_unique<Viewer>(*store, frames);
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // The atomic increment hands each position to exactly one thread, so no key is
                // inserted twice and every insert is expected to succeed.
                for (int n; (n = next++) < frames;) {
                    const int f = order[n];
                    EXPECT_TRUE(store->insertSurface(1, 100 + f, f, meshes[f], pose(100 + f).data(), false));
                    SdkSurfaceInfo info;
                    // Positions n / 2 and n / 3 were claimed earlier or just now, but another
                    // thread may not have finished inserting them. Either answer is valid, so the
                    // results are not checked; the point is to read during writes.
                    store->getSurfaceInfo(100 + order[n / 2], info);
                    store->getSurfaceMesh(100 + order[n / 3]);
                }
            });
        for (auto& th : threads)
            th.join();
        // The joined threads must go before the vector is filled again, because the second join
        // loop runs over all its elements and a thread cannot be joined twice.
        threads.clear();

        Inspector::Scan s;
        ASSERT_TRUE(Inspector::scan(*store, 1, s));
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(s.keys[f], std::uint64_t(100 + f));
            EXPECT_EQ(s.frames[f], meshes[f]);
        }
        expectConsistent(*store, {1, 2});

        // odd frames move to scan 2, every fourth frame is removed, concurrently
        std::vector<std::uint64_t> work;
        for (int f = 0; f < frames; ++f)
            work.push_back(100 + order[f]);
        // The counter stands at 104 after the first phase, 96 claims plus one failed claim by each
        // of the eight threads, and has to start over.
        next = 0;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int n; (n = next++) < frames;) {
                    const std::uint64_t key = work[n];
                    const int f = static_cast<int>(key - 100);
                    // Frame 8 is removed, 9 moves and 10 stays, and likewise for each group of
                    // four. Every key belongs to one thread only, so neither call can lose its
                    // surface to another thread and both must return true.
                    if (f % 4 == 0) {
                        EXPECT_TRUE(store->remove(key));
                    } else if (f % 2 == 1) {
                        EXPECT_TRUE(store->splitProject(1, 2, key));
                    }
                    SdkSurfaceInfo info;
                    store->getSurfaceInfo(work[n / 2], info);
                    std::vector<SdkHoleLoop> holes;
                    store->getSurfaceHoles(work[n / 3], holes);
                }
            });
        for (auto& th : threads)
            th.join();
        // Ends the viewer while the store still exists. It has run through both phases by now.
        viewer.reset();

        expectConsistent(*store, {1, 2});
        Inspector::Scan left, moved;
        ASSERT_TRUE(Inspector::scan(*store, 1, left));
        ASSERT_TRUE(Inspector::scan(*store, 2, moved));
        EXPECT_EQ(left.keys.size(), std::size_t(frames / 4));
        EXPECT_EQ(moved.keys.size(), std::size_t(frames / 2));
        // Only the source is checked for order. Surfaces reach scan 2 in whatever order the
        // threads deliver them, so there just the numbering is fixed.
        EXPECT_TRUE(std::is_sorted(left.keys.begin(), left.keys.end()));  // the rest keeps frame order
        for (auto key : left.keys)
            EXPECT_EQ((key - 100) % 4, 2u);
        for (auto key : moved.keys)
            EXPECT_EQ((key - 100) % 2, 1u);
    }
}

TEST(SdkSurfaceStorage, SurfacesInsertedOutOfOrderLandInFrameOrder)
{
    auto store = makeStore();
    store->addScan(1, 0);
    auto m5 = std::make_shared<triMesh>();
    ASSERT_TRUE(store->insertSurface(1, 15, 5, m5, pose(15).data(), false));
    Inspector::Scan s;
    ASSERT_TRUE(Inspector::scan(*store, 1, s));
    ASSERT_EQ(s.frames.size(), 6u);  // five empty frames before it
    // Padding frames have no mesh and no x translation until their surface arrives.
    EXPECT_EQ(s.frames[0], nullptr);
    EXPECT_EQ(s.frameX[0], 0.0);
    EXPECT_EQ(s.frames[5], m5);
    EXPECT_EQ(s.frameX[5], 15.0);

    // Fills the gaps out of order. Keys 10 to 15 then match frames 0 to 5, so the full consistency
    // check can apply.
    for (int f : {2, 0, 1, 4, 3})
        ASSERT_TRUE(store->insertSurface(1, 10 + f, f, std::make_shared<triMesh>(), pose(10 + f).data(), false));
    // Frame 7 is free, so the refusal can only come from the key. Had either of these two inserts
    // got through, the totals compared below would differ.
    EXPECT_FALSE(store->insertSurface(1, 12, 7, std::make_shared<triMesh>(), pose(0).data(), false));  // key taken
    EXPECT_FALSE(store->insertSurface(9, 30, 0, std::make_shared<triMesh>(), pose(0).data(), false));  // no scan
    expectConsistent(*store, {1});
}

// meshes keeps a share of each mesh made by addScanWith, in insertion order across scans, so tests
// can compare pointers; a test that expects a mesh to be freed has to clear it first.
struct Fixture : ::testing::Test {
    std::unique_ptr<SdkSurfaceStorage> store = makeStore();
    std::vector<std::shared_ptr<triMesh>> meshes;

    // scan `key` with surfaces key*10 + 0 .. key*10 + n-1 whose poses carry the surface key
    void addScanWith(std::uint64_t key, int n)
    {
        // Keys are key * 10 + f, so scan 2 frame 1 is 21. Keep n at 10 or less, or the keys run
        // into those of the next scan.
        store->addScan(key, static_cast<int>(key));
        for (int f = 0; f < n; ++f) {
            meshes.push_back(std::make_shared<triMesh>());
            const std::uint64_t sk = key * 10 + f;
            ASSERT_TRUE(store->insertSurface(key, sk, f, meshes.back(), pose(double(sk)).data(), false));
        }
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. For an unknown
    // key the result is empty and its scan pointer is null.
    Inspector::Scan scanOf(std::uint64_t key)
    {
        Inspector::Scan s;
        EXPECT_TRUE(Inspector::scan(*store, key, s));
        return s;
    }
};

TEST_F(Fixture, AddScanOnAnExistingKeyStartsAfresh)
{
    addScanWith(1, 3);
    // Holding the old scan keeps its address in use, so the comparison below cannot pass or fail
    // through a reused address.
    auto before = scanOf(1).scan;
    ASSERT_TRUE(store->addScan(1, 7, {4, 5}));
    const auto s = scanOf(1);
    EXPECT_NE(s.scan, before);
    EXPECT_EQ(s.scan->getId(), 7);
    EXPECT_TRUE(s.keys.empty());
    EXPECT_TRUE(Inspector::surfaces(*store).empty());
    EXPECT_EQ(store->getSurfaceMesh(10), nullptr);
}

TEST_F(Fixture, SplitProjectMovesFrameAndPlacement)
{
    addScanWith(1, 3);
    addScanWith(2, 0);
    ASSERT_TRUE(store->splitProject(1, 2, 11));
    EXPECT_EQ(scanOf(2).keys, (std::vector<std::uint64_t>{11}));
    EXPECT_EQ(scanOf(2).indices, (std::vector<int>{0}));
    // Surface 12 closes the gap: its index drops from 2 to 1, which the consistency check
    // confirms.
    EXPECT_EQ(scanOf(1).keys, (std::vector<std::uint64_t>{10, 12}));
    expectConsistent(*store, {1, 2});

    // a target whose last frame index is 4 gets index 5 and is padded up to it
    store->addScan(3, 3);
    ASSERT_TRUE(store->insertSurface(3, 34, 4, std::make_shared<triMesh>(), pose(34).data(), false));
    ASSERT_TRUE(store->splitProject(1, 3, 12));
    // The new index follows the last index, 4 + 1 = 5, not the number of surfaces, which would
    // give 1.
    auto t = scanOf(3);
    EXPECT_EQ(t.indices, (std::vector<int>{4, 5}));
    ASSERT_EQ(t.frames.size(), 6u);
    EXPECT_EQ(t.frames[5], meshes[2]);
    EXPECT_EQ(t.frameX[5], 12.0);

    // moving the only surface leaves an empty source
    ASSERT_TRUE(store->splitProject(1, 2, 10));
    EXPECT_TRUE(scanOf(1).keys.empty());
    EXPECT_EQ(scanOf(1).scan->frameCount(), 0);
    // remove takes scan keys as well as surface keys. The scan's surfaces 34 and 12 go with it,
    // otherwise the totals below would not match.
    ASSERT_TRUE(store->remove(3));  // its numbering has a gap by construction
    expectConsistent(*store, {1, 2});
    // Order of arrival, not of key: 11 was moved first and 10 was appended after it.
    EXPECT_EQ(scanOf(2).keys, (std::vector<std::uint64_t>{11, 10}));
}

TEST_F(Fixture, SplitProjectRefusesWhatItCannotMove)
{
    addScanWith(1, 2);
    addScanWith(2, 1);
    struct Case {
        std::uint64_t src, tgt, surface;
    };
    // In turn: a surface that belongs to the target, an unknown source, an unknown target, an
    // unknown surface, and a source that is also the target.
    for (const Case c : {Case{1, 2, 20}, Case{9, 2, 10}, Case{1, 9, 10}, Case{1, 2, 99}, Case{1, 1, 10}}) {
        EXPECT_FALSE(store->splitProject(c.src, c.tgt, c.surface)) << c.src << " " << c.tgt << " " << c.surface;
    }
    EXPECT_EQ(scanOf(1).keys, (std::vector<std::uint64_t>{10, 11}));
    EXPECT_EQ(scanOf(2).keys, (std::vector<std::uint64_t>{20}));
    expectConsistent(*store, {1, 2});
}

TEST_F(Fixture, RemoveRenumbersAndKeepsSharedMeshesAlive)
{
    addScanWith(1, 4);
    addScanWith(2, 2);
    ASSERT_TRUE(store->remove(11));
    EXPECT_EQ(scanOf(1).keys, (std::vector<std::uint64_t>{10, 12, 13}));
    expectConsistent(*store, {1, 2});

    // a scan still being loaded (only frame 5 so far) is not renumbered by another scan's removal
    store->addScan(3, 3);
    auto late = std::make_shared<triMesh>();
    ASSERT_TRUE(store->insertSurface(3, 35, 5, late, pose(35).data(), false));
    ASSERT_TRUE(store->remove(12));
    EXPECT_EQ(scanOf(3).indices, (std::vector<int>{5}));
    EXPECT_EQ(scanOf(3).frames[5], late);
    EXPECT_EQ(Inspector::surfaces(*store)[35].index, 5);
    EXPECT_EQ(scanOf(1).keys, (std::vector<std::uint64_t>{10, 13}));
    ASSERT_TRUE(store->remove(3));
    expectConsistent(*store, {1, 2});

    // Scan 1 took meshes 0 to 3, so meshes[4] is surface 20 and the held mesh is surface 21.
    // Clearing the fixture's list leaves the store as sole owner of 20 and as co-owner of 21.
    std::weak_ptr<triMesh> gone = meshes[4];
    auto held = store->getSurfaceMesh(21);
    meshes.clear();
    ASSERT_TRUE(store->remove(2));
    EXPECT_EQ(store->getSurfaceMesh(21), nullptr);
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(held.use_count(), 1);  // the caller's share survives the store's
    // A second removal finds nothing, for a scan key as for a surface key.
    EXPECT_FALSE(store->remove(2));
    EXPECT_FALSE(store->remove(11));
}

TEST_F(Fixture, AbsentKeysChangeNothing)
{
    addScanWith(1, 1);
    SdkSurfaceInfo info;
    // The outputs are filled with recognisable values first, so that a failed call which cleared
    // or overwrote them would be noticed.
    info.vertexCount = 42;
    double m[16] = {};
    m[0] = 5;
    std::vector<SdkSurfaceMarker> markers(2);
    std::vector<SdkHoleLoop> holes(1);
    EXPECT_FALSE(store->getSurfaceInfo(99, info));
    EXPECT_FALSE(store->getSurfaceTransform(99, m));
    EXPECT_FALSE(store->getSurfaceMarkers(99, markers));
    EXPECT_FALSE(store->getSurfaceHoles(99, holes));
    EXPECT_EQ(store->getSurfaceMesh(99), nullptr);
    EXPECT_EQ(info.vertexCount, 42);
    EXPECT_EQ(m[0], 5.0);
    EXPECT_EQ(markers.size(), 2u);
    EXPECT_EQ(holes.size(), 1u);
    // One unknown key beside a real scan key; neither may disturb the bookkeeping.
    store->recomputeSurface({99, 1});
    expectConsistent(*store, {1});

    ASSERT_TRUE(store->getSurfaceTransform(10, m));
    EXPECT_EQ(m[3], 10.0);
}

// The flat calls reach the store's members; without a store they answer false and do nothing.
TEST_F(Fixture, FlatCallsForwardToTheStore)
{
    ASSERT_TRUE(sdkSurface::addScan(store.get(), 1, 1));
    meshes.push_back(std::make_shared<triMesh>());
    ASSERT_TRUE(store->insertSurface(1, 10, 0, meshes.back(), pose(10.0).data(), false));
    double m[16] = {};
    EXPECT_TRUE(sdkSurface::getSurfaceTransform(store.get(), 10, m));
    EXPECT_EQ(m[3], 10.0);
    SdkSurfaceInfo info;
    EXPECT_TRUE(sdkSurface::getSurfaceInfo(store.get(), 10, info));
    EXPECT_FALSE(sdkSurface::getSurfaceInfo(store.get(), 99, info));
    EXPECT_TRUE(sdkSurface::remove(store.get(), 10));
    EXPECT_FALSE(sdkSurface::getSurfaceTransform(store.get(), 10, m));

    std::vector<std::uint8_t> bytes;
    // Starts at 7 so that the zero expected below proves the call wrote it even without a store.
    std::size_t count = 7;
    EXPECT_FALSE(sdkSurface::addScan(nullptr, 2, 2));
    EXPECT_FALSE(sdkSurface::remove(nullptr, 1));
    EXPECT_FALSE(sdkSurface::getSurfaceInfo(nullptr, 1, info));
    EXPECT_FALSE(sdkSurface::getSurfaceTextureImage(nullptr, 1, "jpg", bytes));
    EXPECT_EQ(sdkSurface::getSurfaceData(nullptr, 1, "ply", count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(sdkSurface::isCancelled(nullptr));
    // Returns nothing to compare; the test is that the call comes back.
    sdkSurface::cancelCurrentRun(nullptr);
}

TEST_F(Fixture, InfoOfCloudsMeshesAndMarkers)
{
    store->addScan(1, 0);
    auto cloud = std::make_shared<triMesh>();
    cloud->cloud().points = {point3f(0, 0, 0), point3f(1, 0, 0), point3f(0, 1, 0)};
    // The values do not matter, only that there is one normal per point; the surface without
    // normals must report null instead.
    cloud->cloud().normals = cloud->cloud().points;
    auto bare = std::make_shared<triMesh>();
    bare->addVertices({point3f(0, 0, 0), point3f(1, 1, 1)});
    auto grid = gridMesh(3, 3);
    grid->computeNormals();
    qelta::types::marker mk;
    mk.centre = point3f(1, 2, 3);
    mk.contour = {cv::Point(12, -3), cv::Point(4, 5)};
    grid->setMarkers({mk});
    store->insertSurface(1, 10, 0, cloud, pose(0).data(), false);
    store->insertSurface(1, 11, 1, bare, pose(0).data(), false);
    store->insertSurface(1, 12, 2, grid, pose(0).data(), false);

    SdkSurfaceInfo c;
    ASSERT_TRUE(store->getSurfaceInfo(10, c));
    EXPECT_EQ(c.vertexCount, 3);
    EXPECT_EQ(c.faceCount, 0);
    EXPECT_EQ(c.triangles, nullptr);
    // Addresses are compared, not values: the info points into the mesh's own arrays, so it is
    // usable only as long as the mesh lives and those arrays are not reallocated.
    EXPECT_EQ(c.points, cloud->cloud().points[0].data());
    EXPECT_EQ(c.normals, cloud->cloud().normals[0].data());
    EXPECT_EQ(c.markerCentres, nullptr);
    EXPECT_EQ(c.markerCentreValueCount, 0);
    EXPECT_EQ(c.imageData, nullptr);
    EXPECT_FALSE(c.hasTexCoords);

    SdkSurfaceInfo b;
    ASSERT_TRUE(store->getSurfaceInfo(11, b));
    EXPECT_EQ(b.vertexCount, 2);
    EXPECT_EQ(b.triangles, nullptr);
    EXPECT_EQ(b.normals, nullptr);

    SdkSurfaceInfo g;
    ASSERT_TRUE(store->getSurfaceInfo(12, g));
    EXPECT_EQ(g.vertexCount, 9);
    EXPECT_EQ(g.faceCount, 8);
    ASSERT_NE(g.triangles, nullptr);
    // The indices form one flat list, three to a triangle: 7 * 3 + 2 = 23 is the last corner of
    // the eighth and last triangle of the four cells.
    EXPECT_EQ(g.triangles[23], grid->triangleIndices()[7][2]);
    EXPECT_NE(g.normals, nullptr);
    EXPECT_EQ(g.markerCount, 1);
    EXPECT_EQ(g.markerCentreValueCount, 3);
    EXPECT_EQ(g.markerCentres[2], 3.f);
    EXPECT_EQ(g.holeCount, 0);  // a captured frame keeps no hole list

    // Sized 5 beforehand to show that markers are replaced, unlike holes, which are appended.
    std::vector<SdkSurfaceMarker> markers(5);
    ASSERT_TRUE(store->getSurfaceMarkers(12, markers));
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].z, 3.f);
    // Contour points come out flattened as x, y pairs, with negative values kept.
    EXPECT_EQ(markers[0].contour, (std::vector<float>{12, -3, 4, 5}));
}

TEST_F(Fixture, ResultSurfacesListTheirHolesLongestFirst)
{
    store->addScan(1, 0);
    auto holed = gridMesh(5, 5, 6);  // inner hole of 4 edges inside an outer loop of 16
    // The last argument is what differs between these two surfaces: with true the hole loops are
    // listed, with false the same shape reports none.
    ASSERT_TRUE(store->insertSurface(1, 10, 0, holed, pose(0).data(), true));
    ASSERT_TRUE(store->insertSurface(1, 11, 1, gridMesh(5, 5, 6), pose(0).data(), false));

    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(10, info));
    EXPECT_EQ(info.holeCount, 2);
    // 16 vertices of the outer loop plus 4 of the inner one. The outer border counts as a hole as
    // well.
    EXPECT_EQ(info.holeVertexTotal, 20);
    std::vector<SdkHoleLoop> holes(1);  // appended to, not cleared
    ASSERT_TRUE(store->getSurfaceHoles(10, holes));
    ASSERT_EQ(holes.size(), 3u);
    EXPECT_EQ(holes[1].size(), 16u);
    EXPECT_EQ(holes[2].size(), 4u);
    for (auto v : holes[2])
        EXPECT_TRUE(holed->isBoundaryVertex(v));

    ASSERT_TRUE(store->getSurfaceInfo(11, info));
    EXPECT_EQ(info.holeCount, 0);
    EXPECT_EQ(info.holeVertexTotal, 0);
}

TEST_F(Fixture, PhotoViewFollowsThePhoto)
{
    store->addScan(1, 0);
    auto m = gridMesh(2, 2);
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg));
    const double P[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    m->photo().set(P, jpeg, 0);
    m->photo().texCoords() = {{0.f, 0.f}, {1.f, 0.f}, {0.f, 1.f}, {1.f, 1.f}};
    // The same corner order as the two triangles of gridMesh(2, 2), so each vertex gets the
    // coordinate with its own number.
    m->photo().texCoordIndices() = {{0, 1, 3}, {0, 3, 2}};
    m->photo().setOwnTexCoords(true);
    ASSERT_TRUE(store->insertSurface(1, 10, 0, m, pose(0).data(), false));
    ASSERT_TRUE(store->insertSurface(1, 11, 1, gridMesh(2, 2), pose(0).data(), false));

    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(10, info));
    EXPECT_TRUE(info.imageEncoded);
    EXPECT_EQ(info.imageSize, jpeg.size());
    EXPECT_EQ(info.imageData, m->photo().getEncoded().data);
    EXPECT_EQ(info.imageWidth, 40u);
    EXPECT_EQ(info.imageHeight, 30u);
    // 40 pixels of three channels. The data itself stays encoded, so this describes a decoded row
    // and not the bytes in imageData.
    EXPECT_EQ(info.imageRowBytes, 120u);
    EXPECT_TRUE(info.hasTexCoords);
    EXPECT_EQ(info.texCoordCount, 4u);
    EXPECT_EQ(info.texCoordIndices[5], 2u);

    // decoded pixels only, mapped by the photo's own coordinates
    auto image = std::make_shared<cv::Mat>(8, 6, CV_8UC4, cv::Scalar(9, 9, 9, 9));
    m->photo().setImage(image);
    // The photo was changed through the test's own share of the mesh, so the store has to refresh
    // the surface before the view is read. The key given is the scan's.
    store->recomputeSurface({1});
    ASSERT_TRUE(store->getSurfaceInfo(10, info));
    EXPECT_FALSE(info.imageEncoded);
    EXPECT_EQ(info.imageData, image->data);
    // Eight rows of six pixels with four channels: 192 bytes, 24 to a row.
    EXPECT_EQ(info.imageSize, 8u * 6u * 4u);
    EXPECT_EQ(info.imageRowBytes, 24u);

    // encoded again, without own coordinates: nothing of the decoded view is left over
    m->photo().set(P, jpeg, 0);
    m->photo().setOwnTexCoords(false);
    store->recomputeSurface({1});
    ASSERT_TRUE(store->getSurfaceInfo(10, info));
    EXPECT_TRUE(info.imageEncoded);
    // The same picture gave 40 before; without own coordinates the encoded bytes are still offered
    // but no dimensions are.
    EXPECT_EQ(info.imageWidth, 0u);
    EXPECT_EQ(info.imageRowBytes, 0u);
    EXPECT_FALSE(info.hasTexCoords);
    EXPECT_EQ(info.texCoordIndices, nullptr);

    // a texture whose header declares 600,000,000 x 1 pixels of four channels: its row is longer
    // than an int counts, and the view holds its length as it is (the sizes are outside input)
    std::vector<std::uint8_t> wide;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(1, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4)), wide));
    // In a PNG the width sits at bytes 16 to 19, highest byte first. 600,000,000 is 0x23C34600, so
    // the bytes written are 23, C3, 46 and 00.
    for (int i = 0; i < 4; ++i)
        wide[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(600000000u >> (24 - 8 * i));
    // The header's checksum covers its four type bytes and 13 data bytes, 17 from offset 12, and
    // is stored at 29 to 32. It must match the changed width, or a reader that verifies it would
    // reject the header.
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), &wide[12], 17);
    for (int i = 0; i < 4; ++i)
        wide[29 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    m->photo().set(P, wide, 0);
    m->photo().setOwnTexCoords(true);
    store->recomputeSurface({1});
    ASSERT_TRUE(store->getSurfaceInfo(10, info));
    EXPECT_EQ(info.imageWidth, 600000000u);
    // 600,000,000 * 4 = 2,400,000,000, above the 2,147,483,647 a 32-bit int can hold. The pixels
    // were never there, so the size comes from the header and not from decoding.
    EXPECT_EQ(info.imageRowBytes, 2400000000u);

    SdkSurfaceInfo none;
    // A surface without a photo gives an empty view.
    ASSERT_TRUE(store->getSurfaceInfo(11, none));
    EXPECT_EQ(none.imageData, nullptr);
    EXPECT_EQ(none.imageSize, 0u);
    EXPECT_FALSE(none.hasTexCoords);
}

TEST(SdkSurfaceStorageRun, ProgressIsForwardedAndCancelFollowsTheToken)
{
    std::vector<std::pair<int, int>> seen;
    // The callback writes to seen by reference, so seen is declared before the store and outlives
    // it.
    auto store = makeStore([&](int p, int total, IAlgorithmProcessor*) { seen.emplace_back(p, total); });
    for (int p : {0, 50, 100, 101, -1})
        store->progress(p);
    // Both ends of the range 0 to 100 are passed on with a total of 100; 101 and -1 are dropped.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 100}, {50, 100}, {100, 100}}));
    EXPECT_TRUE(store->isCancelled());  // no run has started yet
    store->cancelCurrentRun();
    EXPECT_TRUE(store->isCancelled());
    makeStore()->progress(10);  // no callback: nothing to call
}

// A cancel pressed after a task started but before its first stage set its token still stops
// that task (a cancel of the current run would stop only the run before it); later runs go on.
TEST(SdkSurfaceStorageRun, ACancelOfARunBeforeItsFirstStageIsKept)
{
    auto store = makeStore();
    const int noStage = 99; // refused at once, after taking the token
    // The last argument is the run's number. The stage fails, yet the token is now that of run 4,
    // which nobody cancelled, so isCancelled turns false.
    EXPECT_FALSE(store->runAlgorithmStage(noStage, nullptr, 0, 4));
    EXPECT_FALSE(store->isCancelled());
    store->cancelRun(7);
    EXPECT_FALSE(store->runAlgorithmStage(noStage, nullptr, 0, 7));
    EXPECT_TRUE(store->isCancelled()) << "the run the cancel was meant for";
    store->cancelRun(6); // never lowers the counter
    // Run 8 is newer than either cancelled number, so it gets a token that is not cancelled, and
    // the state left by run 7 is gone.
    EXPECT_FALSE(store->runAlgorithmStage(noStage, nullptr, 0, 8));
    EXPECT_FALSE(store->isCancelled()) << "a later run";
}

} // namespace
