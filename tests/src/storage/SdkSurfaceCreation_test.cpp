/*
 * Checks how SdkSurfaceStorage turns a source of bytes into a surface: what createSurface accepts,
 * what it refuses, and which state is left behind. Bytes come from gridBuffer, plyOf, stlBytes or
 * literal text and reach the store through TestProvider or the loader's SurfaceSrcDataProvider.
 * Results are read back through the store's own getters and through CreationInspector, which
 * exposes the scan's frame list and the hole setting. The scan has to be added before a surface is
 * created in it, since a source for an absent scan is refused.
 */
#include <gtest/gtest.h>

#include "types/refusal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <new>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "SdkSurfaceStagesInspector.h"
#include "project/ISurfaceSrcDataProvider.h"
#include "project/SurfaceSrcDataProvider.h"
#include "storage/SurfaceArrayBuffer.h"
#include "types/plyMeshFile.h"
#include "types/triMesh.h"

using qelta::types::point3f;
using qelta::types::triMesh;
using CreationInspector = SdkSurfaceStagesInspector;

namespace {

// A frame source over bytes, answering as the loader's provider does; counts of a "buff" source
// come from its header and can be overridden to play a provider that disagrees with its bytes.
class TestProvider final : public ISurfaceSrcDataProvider {
public:
    TestProvider(std::string bytes, int type, int objectType = 0)
        : bytes_(std::move(bytes)), type_(type), objectType_(objectType)
    {
        // Runs after the member initializers, so bytes_ is already filled and the counts set here
        // replace the zeros. For other types, or a header that does not match the length, both
        // counts stay 0.
        std::uint32_t p = 0, t = 0;
        if (type_ == SourceArrays && readSurfaceArrayCounts(bytes_.data(), bytes_.size(), p, t)) {
            points_ = static_cast<int>(p);
            triangles_ = static_cast<int>(t);
        }
    }
    bool GetCount(std::int32_t part, std::int32_t& size) override
    {
        // The byte length is answered for any type, while point and triangle counts exist only for
        // array sources; a PLY, STL or OBJ source answers false to those.
        if (part == PartAllBytes) {
            size = static_cast<int>(bytes_.size());
            return true;
        }
        if (type_ != SourceArrays || (part != PartPoints && part != PartTriangles))
            return false;
        size = part == PartPoints ? points_ : triangles_;
        return true;
    }
    bool GetData(std::int32_t part, void* destination) override
    {
        // Counted before the throw, so a failed read is still a read; tests that expect 0 prove
        // that the store decided from the type and counts alone.
        ++dataCalls;
        if (throwOnData)
            throw std::bad_alloc();
        // No bounds check on either side: the destination has to be sized from GetCount, and
        // overridden counts would make the copy run past bytes_. The layout is two 4-byte counts,
        // then 12 bytes per point, then 12 bytes per triangle, so 6 points put the triangles at 8
        // + 72 = 80.
        if (part == PartAllBytes)
            std::memcpy(destination, bytes_.data(), bytes_.size());
        else if (part == PartPoints)
            std::memcpy(destination, bytes_.data() + 8, 12 * static_cast<std::size_t>(points_));
        else if (part == PartTriangles)
            std::memcpy(destination, bytes_.data() + 8 + 12 * static_cast<std::size_t>(points_),
                        12 * static_cast<std::size_t>(triangles_));
        else
            return false;
        return true;
    }
    std::int32_t GetType() override { return type_; }
    std::int32_t GetKind() override { return objectType_; }
    std::vector<FrameMarker> GetMarkers() override { return markers_; }
    std::vector<FrameKeypoint> GetKeypoints() override { return keypoints_; }

    // Public so that a test can change them after construction and make the counts contradict the
    // bytes.
    int points_ = 0;
    int triangles_ = 0;
    int dataCalls = 0;
    bool throwOnData = false;
    std::vector<FrameMarker> markers_;
    std::vector<FrameKeypoint> keypoints_;

private:
    std::string bytes_;
    int type_;
    int objectType_;
};

std::unique_ptr<SdkSurfaceStorage> makeCreationStore()
{
    return std::make_unique<SdkSurfaceStorage>(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
}

qelta::types::matrix4d creationPose(double x)
{
    auto m = qelta::types::identity4d();
    // Element 3 closes the first row, the x translation of a row-major matrix, so each frame's
    // pose can be recognised by one number.
    m[3] = x;
    return m;
}

// An open w x h grid of unit squares as "buff" bytes; `shift` moves it along x so frames differ.
std::string gridBuffer(int w, int h, float shift = 0.f)
{
    std::vector<float> xyz;
    std::vector<std::uint32_t> idx;
    // Points go row by row, (w + 1) * (h + 1) of them, and the index arithmetic below relies on
    // that order. The first point is (shift, 0, 0), which lets a test tell from point 0 which
    // frame a mesh came from.
    for (int y = 0; y <= h; ++y)
        for (int x = 0; x <= w; ++x)
            xyz.insert(xyz.end(), {x + shift, float(y), 0.f});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Corners a and b lie on the lower row, c and d above them. In a 2 x 1 grid the square
            // at x = 1 has a = 1, b = 2, c = 4, d = 5 and gives the triangles 1 2 5 and 1 5 4,
            // both wound the same way.
            const std::uint32_t a = y * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
            idx.insert(idx.end(), {a, b, d, a, d, c});
        }
    return packSurfaceArrays(xyz, idx);
}

std::string plyOf(const std::string& arrays)
{
    // Gets its PLY text by building the arrays into a surface of a throwaway store and writing
    // that mesh out, so the PLY tests read what the library's own writer produces.
    TestProvider source(arrays, SourceArrays);
    auto store = makeCreationStore();
    store->addScan(1, 1);
    const auto p = creationPose(0);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(store->createSurface(1, 10, 0, &source, p.data()));
    auto mesh = store->getSurfaceMesh(10);
    mesh->updateFaceIndices();
    std::ostringstream out;
    qelta::types::writePly(out, *mesh);
    return out.str();
}

TEST(SurfaceArrayBuffer, CountsMustMatchTheLengthExactly)
{
    const std::string good = gridBuffer(2, 1);  // 6 points, 4 triangles
    // 99 is a marker value: a refused buffer must leave both outputs untouched, which the loop
    // below checks on the point count.
    std::uint32_t p = 99, t = 99;
    ASSERT_TRUE(readSurfaceArrayCounts(good.data(), good.size(), p, t));
    EXPECT_EQ(p, 6u);
    EXPECT_EQ(t, 4u);

    std::string huge = good;
    // 12 * 0x40000000 is 0x300000000, whose low 32 bits are zero, so a size computed in 32 bits
    // would count no point bytes at all.
    const std::uint32_t lie = 0x40000000u;  // 12 x lie overflows 32 bits
    std::memcpy(&huge[0], &lie, 4);
    // The good buffer is 8 + 72 + 48 = 128 bytes. The cases are one byte short, one byte long, too
    // short for the 8-byte header, and the right length with a false point count.
    for (const std::string& bad : {good.substr(0, good.size() - 1), good + "x", good.substr(0, 7), huge}) {
        p = t = 99;
        EXPECT_FALSE(readSurfaceArrayCounts(bad.data(), bad.size(), p, t)) << bad.size();
        EXPECT_EQ(p, 99u);
    }
}

TEST(SdkSurfaceCreation, FramesFinishingOutOfOrderLandInFrameOrder)
{
    auto store = makeCreationStore();
    store->addScan(1, 1);
    // Key, pose and x shift all derive from the frame number, so a mesh or pose stored in the
    // wrong slot shows up: frame 2 arrives first with key 22, pose x 102 and first point x 2.
    for (int frame : {2, 0, 1}) {
        TestProvider source(gridBuffer(2, 2, float(frame)), SourceArrays);
        const auto p = creationPose(100 + frame);
        ASSERT_TRUE(store->createSurface(1, 20 + frame, frame, &source, p.data()));
    }
    CreationInspector::ScanView view;
    ASSERT_TRUE(CreationInspector::scan(*store, 1, view));
    EXPECT_EQ(view.keys, (std::vector<std::uint64_t>{20, 21, 22}));
    EXPECT_EQ(view.indices, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(view.scan->frameCount(), 3);
    for (int k = 0; k < 3; ++k) {
        // Compares pointers: the scan's frame and the store's surface have to be the same mesh
        // object, not equal copies.
        EXPECT_EQ(view.scan->frameAt(k), store->getSurfaceMesh(20 + k));
        EXPECT_EQ(view.scan->getFrameTransform(k)[3], 100 + k);
        double t[16];
        ASSERT_TRUE(store->getSurfaceTransform(20 + k, t));
        EXPECT_EQ(t[3], 100 + k);
        point3f first;
        ASSERT_TRUE(view.scan->frameAt(k)->getPoint(0, first));
        EXPECT_EQ(first[0], float(k));
    }
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(21, info));
    // A 2 x 2 grid has 3 * 3 = 9 points and two triangles for each of its 4 squares.
    EXPECT_EQ(info.vertexCount, 9);
    EXPECT_EQ(info.faceCount, 8);
    ASSERT_NE(info.normals, nullptr);
    EXPECT_NEAR(std::abs(info.normals[2]), 1.f, 1e-5);  // a flat grid faces along z
    EXPECT_EQ(info.holeCount, 0);                       // captured frames keep no hole list
}

// The loader's sub-tasks create the frames of a scan on eight workers in whatever order they finish.
TEST(SdkSurfaceCreation, EightThreadsCreateTheFramesOfOneScanInRandomOrder)
{
    constexpr int frames = 64;
    std::vector<std::string> buffers;
    for (int f = 0; f < frames; ++f)
        buffers.push_back(gridBuffer(1 + f % 3, 2, float(f)));
    // The round number seeds the shuffle, so the creation order differs between rounds yet repeats
    // on the next run; only the thread timing varies.
    for (unsigned round = 0; round < 6; ++round) {
        auto store = makeCreationStore();
        store->addScan(1, 1);
        std::vector<int> order(frames);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(round));
        std::atomic<int> next{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                // The atomic increment hands each position to exactly one thread. A thread stops
                // when it draws 64 or more, so next ends above the frame count.
                for (int n; (n = next++) < frames;) {
                    const int f = order[n];
                    TestProvider source(buffers[f], SourceArrays);
                    const auto p = creationPose(1000 + f);
                    EXPECT_TRUE(store->createSurface(1, 500 + f, static_cast<unsigned>(f), &source, p.data()));
                    SdkSurfaceInfo info;
                    // Reads while other threads are still creating. Position n / 2 has been handed
                    // out already but its surface may not exist yet, so the result is deliberately
                    // left unchecked; the point is to mix lookups with insertions.
                    store->getSurfaceInfo(500 + order[n / 2], info);
                }
            });
        for (auto& th : threads)
            th.join();

        // Inspected only after the joins, when no thread can still be changing the scan.
        CreationInspector::ScanView view;
        ASSERT_TRUE(CreationInspector::scan(*store, 1, view));
        ASSERT_EQ(view.scan->frameCount(), frames) << "round " << round;
        ASSERT_EQ(view.keys.size(), std::size_t(frames));
        for (int f = 0; f < frames; ++f) {
            EXPECT_EQ(view.keys[f], std::uint64_t(500 + f));
            EXPECT_EQ(view.indices[f], f);
            EXPECT_EQ(view.scan->frameAt(f), store->getSurfaceMesh(500 + f));
            EXPECT_EQ(view.scan->getFrameTransform(f)[3], 1000 + f);
            point3f first;
            ASSERT_TRUE(view.scan->frameAt(f)->getPoint(0, first));
            EXPECT_EQ(first[0], float(f));
            SdkSurfaceInfo info;
            ASSERT_TRUE(store->getSurfaceInfo(500 + f, info));
            // The width cycles through 1, 2 and 3 at height 2, two triangles to a square: frame 4
            // has width 2 and so 8 faces.
            EXPECT_EQ(info.faceCount, 2 * 2 * (1 + f % 3));
        }
    }
}

TEST(SdkSurfaceCreation, FirstFrameFarAlongPadsTheScanWithEmptyFrames)
{
    auto store = makeCreationStore();
    store->addScan(1, 1);
    TestProvider source(gridBuffer(1, 1), SourceArrays);
    const auto p = creationPose(7);
    // Frame index 5 in an empty scan gives 6 slots. Slots 0 to 4 hold no mesh and an identity
    // pose, and only index 5 is listed as having a surface.
    ASSERT_TRUE(store->createSurface(1, 30, 5, &source, p.data()));
    CreationInspector::ScanView view;
    ASSERT_TRUE(CreationInspector::scan(*store, 1, view));
    ASSERT_EQ(view.scan->frameCount(), 6);
    const auto identity = qelta::types::identity4d();
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(view.scan->frameAt(k), nullptr);
        EXPECT_TRUE(std::equal(identity.begin(), identity.end(), view.scan->getFrameTransform(k)));
    }
    EXPECT_EQ(view.scan->frameAt(5), store->getSurfaceMesh(30));
    EXPECT_EQ(view.indices, (std::vector<int>{5}));
}

TEST(SdkSurfaceCreation, RefusedSourcesLeaveTheStoreUnchanged)
{
    auto store = makeCreationStore();
    store->addScan(1, 1);
    const auto p = creationPose(0);
    TestProvider first(gridBuffer(1, 1), SourceArrays);
    ASSERT_TRUE(store->createSurface(1, 40, 0, &first, p.data()));
    // Kept to show at the end that the refused second use of key 40 did not replace the mesh
    // already there.
    const auto firstMesh = store->getSurfaceMesh(40);

    struct Case {
        const char* what;
        std::uint64_t scanKey, surfaceKey;
        unsigned frame;
        std::unique_ptr<TestProvider> source;
        // True where the refusal must come before GetData is called; false only leaves the number
        // of reads unchecked.
        bool expectNoReads;
    };
    std::vector<Case> cases;
    auto arrays = [](std::string bytes) {
        return std::make_unique<TestProvider>(std::move(bytes), SourceArrays);
    };
    // Each case is meant to fail for one reason only. Here the scan exists, the frame is free and
    // the bytes are good, so the duplicate key is what refuses it.
    cases.push_back({"surface key taken", 1, 40, 1, arrays(gridBuffer(2, 2)), false});
    cases.push_back({"absent scan", 2, 41, 0, arrays(gridBuffer(2, 2)), false});
    cases.push_back({"no triangles", 1, 42, 1, arrays(packSurfaceArrays({0, 0, 0, 1, 0, 0, 0, 1, 0}, {})), true});
    cases.push_back({"unsupported type", 1, 43, 1,
                     std::make_unique<TestProvider>(gridBuffer(1, 1), SourceUnsupported), true});
    cases.push_back({"frame index beyond any scan", 1, 44, SdkSurfaceStorage::kMaxFrameIndex,
                     arrays(gridBuffer(1, 1)), true});
    // a provider whose counts promise more than its bytes hold is refused before anything is copied
    auto lying = arrays(gridBuffer(1, 1));
    // The bytes hold 2 triangles in 80 bytes; 1000 would need 12000 for the indices alone. The
    // provider does not check its copies, so a read here would run past the end of its string.
    lying->triangles_ = 1000;
    cases.push_back({"counts disagree with the bytes", 1, 45, 1, std::move(lying), true});

    for (auto& c : cases) {
        EXPECT_FALSE(store->createSurface(c.scanKey, c.surfaceKey, c.frame, c.source.get(), p.data())) << c.what;
        if (c.expectNoReads) {
            EXPECT_EQ(c.source->dataCalls, 0) << c.what;
        }
    }
    CreationInspector::ScanView view;
    ASSERT_TRUE(CreationInspector::scan(*store, 1, view));
    // One key and one frame remain: a refusal must not pad the scan either, although several cases
    // asked for frame 1.
    EXPECT_EQ(view.keys, (std::vector<std::uint64_t>{40}));
    EXPECT_EQ(view.scan->frameCount(), 1);
    EXPECT_EQ(store->getSurfaceMesh(40), firstMesh);
    for (std::uint64_t key = 41; key <= 45; ++key)
        EXPECT_FALSE(CreationInspector::hasSurface(*store, key)) << key;
}

TEST(SdkSurfaceCreation, PlySourceCarriesMarkersKeypointsAndResultKind)
{
    const std::string ply = plyOf(gridBuffer(3, 2));
    auto store = makeCreationStore();
    store->addScan(1, 1);
    const auto p = creationPose(0);

    TestProvider frame(ply, SourcePly, 0);
    FrameMarker m;
    m.x = 1.f, m.y = 2.f, m.z = 3.f;
    // Values are taken in x, y pairs and cut towards zero, not rounded down: 12.9, -3.7 becomes
    // the point (12, -3) and 5.5 becomes 5.
    m.contour = {12.9f, -3.7f, 4.f, 5.5f, 99.f};  // the unpaired last value has no point
    frame.markers_ = {m};
    FrameKeypoint k;
    k.x = 0.5f, k.y = 0.25f, k.z = 0.f;
    for (int i = 0; i < 32; ++i)
        k.descriptor[i] = static_cast<std::uint8_t>(i * 7);
    frame.keypoints_ = {k, k};
    frame.keypoints_[1].descriptor[0] = 255;
    ASSERT_TRUE(store->createSurface(1, 50, 0, &frame, p.data()));

    const auto mesh = store->getSurfaceMesh(50);
    ASSERT_EQ(mesh->getMarkers().size(), 1u);
    const auto& contour = mesh->getMarkers()[0].contour;
    ASSERT_EQ(contour.size(), 2u);
    EXPECT_EQ(contour[0], cv::Point(12, -3));
    EXPECT_EQ(contour[1], cv::Point(4, 5));
    EXPECT_EQ(mesh->getMarkerCentres().at(0), point3f(1, 2, 3));
    ASSERT_TRUE(mesh->hasKeypoints());
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(50, info));
    EXPECT_EQ(info.faceCount, 12);
    // The source's kind decides about holes: kind 0 is a captured frame and reports none, although
    // this open grid has a boundary. The same bytes with kind 1 or 17 below report it.
    EXPECT_EQ(info.holeCount, 0);
    EXPECT_FALSE(CreationInspector::computesHoles(*store, 50));

    for (int kind : {1, 17}) {
        TestProvider result(ply, SourcePly, kind);
        // The kind doubles as key offset and frame index, giving surfaces 51 and 67 in frames 1
        // and 17.
        ASSERT_TRUE(store->createSurface(1, 50 + kind, kind, &result, p.data()));
        EXPECT_TRUE(CreationInspector::computesHoles(*store, 50 + kind));
        ASSERT_TRUE(store->getSurfaceInfo(50 + kind, info));
        EXPECT_EQ(info.holeCount, 1);  // the grid's outer boundary
        // The border of a 3 x 2 grid passes through 2 * (3 + 2) = 10 of its 12 points.
        EXPECT_EQ(info.holeVertexTotal, 10);
    }
}

// Binary STL of the given triangles (nine floats each), or with a triangle count that promises more.
std::string stlBytes(const std::vector<std::array<float, 9>>& triangles, std::uint32_t claimed)
{
    // The header is 80 spaces, so it cannot be mistaken for the word "solid" that opens a text
    // STL. The 4-byte count follows, then 50 bytes per triangle: 12 for the normal, 36 for the
    // corners and 2 for the attribute field.
    std::string out(80, ' ');
    out.append(reinterpret_cast<const char*>(&claimed), 4);
    for (const auto& t : triangles) {
        const float normal[3] = {0, 0, 1};
        out.append(reinterpret_cast<const char*>(normal), sizeof normal);
        out.append(reinterpret_cast<const char*>(t.data()), sizeof(float) * 9);
        out.append(2, '\0');
    }
    return out;
}

TEST(SdkSurfaceCreation, ObjTextAndStlSourcesBuildMeshes)
{
    auto store = makeCreationStore();
    store->addScan(1, 1);
    const auto p = creationPose(0);
    // OBJ indices start at 1. The single four-cornered face has to be split, which is why 4
    // vertices give 2 faces.
    TestProvider obj("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", SourceObj);
    ASSERT_TRUE(store->createSurface(1, 80, 0, &obj, p.data()));
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(80, info));
    EXPECT_EQ(info.vertexCount, 4);
    EXPECT_EQ(info.faceCount, 2);

    const std::vector<std::array<float, 9>> triangles = {{0, 0, 0, 1, 0, 0, 1, 1, 0}, {0, 0, 0, 1, 1, 0, 0, 1, 0}};
    TestProvider stl(stlBytes(triangles, 2), SourceStl);
    ASSERT_TRUE(store->createSurface(1, 81, 1, &stl, p.data()));
    ASSERT_TRUE(store->getSurfaceInfo(81, info));
    EXPECT_EQ(info.faceCount, 2);

    // Holds 2 triangles, 184 bytes in all, but claims 1000, which would take 50084. The whole file
    // has to be refused instead of yielding the two triangles that are present.
    TestProvider damaged(stlBytes(triangles, 1000), SourceStl);
    EXPECT_FALSE(store->createSurface(1, 82, 2, &damaged, p.data()));
    EXPECT_FALSE(CreationInspector::hasSurface(*store, 82));
}

// The loader's own provider over a frame's bytes: a well-formed "buff" source builds, one whose
// counts overrun its bytes is refused.
TEST(SdkSurfaceCreation, LoaderProviderSourcesBuildOrAreRefused)
{
    auto store = makeCreationStore();
    store->addScan(1, 1);
    const auto p = creationPose(0);
    const std::string good = gridBuffer(2, 1);
    const QByteArray goodBytes(good.data(), static_cast<int>(good.size()));
    FrameMarker marker;
    marker.contour = {1.5f, 2.5f};
    SurfaceSrcDataProvider arrays(goodBytes, {marker}, {}, "buff", 0);
    ASSERT_TRUE(store->createSurface(1, 90, 0, &arrays, p.data()));
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(90, info));
    EXPECT_EQ(info.faceCount, 4);
    EXPECT_EQ(info.markerCount, 1);

    std::string overrun = good;
    const std::uint32_t tooMany = 1000;
    // Offset 4 is the triangle count. With 6 points and 1000 triangles the buffer would need 12080
    // bytes, and it has 128.
    std::memcpy(&overrun[4], &tooMany, 4);
    const QByteArray overrunBytes(overrun.data(), static_cast<int>(overrun.size()));
    SurfaceSrcDataProvider bad(overrunBytes, {}, {}, "buff", 0);
    EXPECT_FALSE(store->createSurface(1, 91, 1, &bad, p.data()));

    const std::string ply = plyOf(good);
    const QByteArray plyBytes(ply.data(), static_cast<int>(ply.size()));
    SurfaceSrcDataProvider plyFile(plyBytes, {}, {}, "ply", 17);
    ASSERT_TRUE(store->createSurface(1, 92, 1, &plyFile, p.data()));
    EXPECT_TRUE(CreationInspector::computesHoles(*store, 92));
    // The same bytes that just built as "ply" are refused as "wrl": the type name given to the
    // provider decides, not the content.
    SurfaceSrcDataProvider vrml(plyBytes, {}, {}, "wrl", 0);
    EXPECT_FALSE(store->createSurface(1, 93, 2, &vrml, p.data()));
}

TEST(SdkSurfaceCreation, ReaderAndBufferFailuresAreReportedOnStandardOutput)
{
    auto store = makeCreationStore();
    store->addScan(1, 1);
    const auto p = creationPose(0);

    // The header promises 1000 vertices and no data follows, so the failure comes from the PLY
    // reader and not from fetching the bytes.
    TestProvider broken("ply\nformat binary_little_endian 1.0\nelement vertex 1000\nproperty float x\nend_header\n",
                        SourcePly);
    testing::internal::CaptureStdout();
    // EXPECT here and in the later captures matters: an ASSERT that returned early would leave
    // standard output captured, and the next capture would then fail.
    EXPECT_FALSE(store->createSurface(1, 60, 0, &broken, p.data()));
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this means "begins
    // with".
    EXPECT_EQ(out.rfind("Error while create surface. ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');

    // an array source reports its triangle count after the reader's text
    TestProvider arrays(gridBuffer(1, 1), SourceArrays);
    arrays.throwOnData = true;
    testing::internal::CaptureStdout();
    // The optional last argument receives the reason as a value, so a caller need not parse the
    // printed text.
    qelta::types::refusal reason;
    EXPECT_FALSE(store->createSurface(1, 61, 0, &arrays, p.data(), &reason));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Faces: 2\n"), std::string::npos) << out;
    // memory that cannot be had is reported as such, not as the library's "std::bad_alloc"
    EXPECT_EQ(reason.kind(), qelta::types::refusalKind::meshTooLargeForMemory);
    EXPECT_NE(out.find("Error while create surface. too large for the memory"), std::string::npos) << out;

    // plyOf creates a surface of its own, so it runs before the capture starts and cannot add to
    // the exact text compared below.
    TestProvider unreadable(plyOf(gridBuffer(1, 1)), SourcePly);
    unreadable.throwOnData = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(store->createSurface(1, 62, 0, &unreadable, p.data()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error while create buffer for (ply)\n\n");
    for (std::uint64_t key : {60, 61, 62})
        EXPECT_FALSE(CreationInspector::hasSurface(*store, key));
}

TEST(SdkSurfaceCreation, SetSurfacePhotoRefreshesTheViewToTheNewBytes)
{
    auto store = makeCreationStore();
    store->addScan(1, 1);
    const auto p = creationPose(0);
    TestProvider source(gridBuffer(1, 1), SourceArrays);
    ASSERT_TRUE(store->createSurface(1, 70, 0, &source, p.data()));
    // Read as three rows of four, this maps a point (x, y, z) to (x, y), dropping the depth.
    const double projection[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

    std::vector<std::uint8_t> first, second;
    // cv::Mat takes rows first: this image is 6 wide and 4 high, the second 5 wide and 8 high. The
    // differing sizes reveal a view that still describes the old photo.
    cv::imencode(".png", cv::Mat(4, 6, CV_8UC3, cv::Scalar(10, 20, 30)), first);
    cv::imencode(".png", cv::Mat(8, 5, CV_8UC3, cv::Scalar(200, 0, 0)), second);
    SdkSurfacePhotoSource photo{0, first.data(), static_cast<std::uint32_t>(first.size())};
    // Surface 71 does not exist, so the photo is refused; the same call for 70 succeeds.
    EXPECT_FALSE(store->setSurfacePhoto(71, photo, projection));
    ASSERT_TRUE(store->setSurfacePhoto(70, photo, projection));
    first.assign(first.size(), 0);  // the store keeps its own copy

    // with texture coordinates the view also names the decoded size
    auto mesh = store->getSurfaceMesh(70);
    mesh->photo().texCoords() = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // One triple per face, numbered separately from the points: the coordinates run around the
    // square, so coordinate 2 at (1, 1) belongs to point 3 of the buffer's first face 0 1 3.
    mesh->photo().texCoordIndices() = {{{0, 1, 2}}, {{0, 2, 3}}};
    mesh->photo().setOwnTexCoords(true);
    photo = {0, second.data(), static_cast<std::uint32_t>(second.size())};
    ASSERT_TRUE(store->setSurfacePhoto(70, photo, projection));
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(70, info));
    ASSERT_TRUE(info.imageEncoded);
    // The view has to hand back the encoded PNG byte for byte, while width and height are those of
    // the decoded picture.
    ASSERT_EQ(info.imageSize, second.size());
    EXPECT_EQ(std::memcmp(info.imageData, second.data(), second.size()), 0);
    EXPECT_EQ(info.imageWidth, 5u);
    EXPECT_EQ(info.imageHeight, 8u);
    EXPECT_TRUE(info.hasTexCoords);
    EXPECT_EQ(info.texCoordCount, 4u);
}

} // namespace
