// The surface store's side of the view's editing tools and of the align tool: cutting marked
// vertices (per-face texture data following the faces), marking for the selection transfer, hole
// filling, moving points, rigid fits of picked pairs, ICP onto a base set and committing
// transforms into poses and scans.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include <opencv2/core.hpp>

#include "storage/SdkSurfaceStorage.h"
#include "support/meshFixtures.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::matrix4d;
using qelta::types::point3f;
using qelta::types::span;
using qelta::types::triMesh;
using qelta::types::triMeshKernel;

namespace {

std::unique_ptr<SdkSurfaceStorage> makeEditingStore()
{
    return std::make_unique<SdkSurfaceStorage>(2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr);
}

struct EditStore : ::testing::Test {
    std::unique_ptr<SdkSurfaceStorage> store = makeEditingStore();
    const matrix4d identity = qelta::types::identity4d();
    void SetUp() override { store->addScan(1, 0); }
    std::shared_ptr<triMesh> add(std::uint64_t key, std::shared_ptr<triMesh> mesh, bool holes = false)
    {
        static int frame = 0;
        EXPECT_TRUE(store->insertSurface(1, key, frame++, mesh, identity.data(), holes));
        return mesh;
    }
};

std::vector<std::uint32_t> flagsFor(std::size_t count, std::initializer_list<std::size_t> marked)
{
    std::vector<std::uint32_t> flags(count, 0u);
    for (std::size_t i : marked)
        flags[i] = 1u;
    return flags;
}

span<std::uint32_t> view(const std::vector<std::uint32_t>& v)
{
    return span<std::uint32_t>(v);
}

TEST_F(EditStore, CutRemovesTheMarkedVerticesWithTheirFacesAndMarkers)
{
    // A 3 x 3 grid: vertex 5 (interior) touches 6 of the 18 faces.
    auto mesh = add(10, testsupport::makeGrid(3, 3, testsupport::GridTexture::perCorner));
    std::vector<qelta::types::marker> markers(3);
    for (int j = 0; j < 3; ++j)
        markers[j].centre = point3f(static_cast<float>(j), 0.f, 0.f);
    mesh->setMarkers(markers);
    // Remember each face's texture triple by the face's corner positions.
    std::map<std::vector<float>, std::array<point3f, 3>> uvOfFace;
    {
        const auto& k = mesh->kernel();
        const auto coords = mesh->photo().getTexCoords();
        const auto triples = mesh->photo().getTexCoordIndices();
        for (auto f : k.faces()) {
            std::vector<float> key;
            for (auto v : k.fv_range(f))
                for (int a = 0; a < 3; ++a)
                    key.push_back(k.point(v)[a]);
            const auto& t = triples[f.idx()];
            uvOfFace[key] = {point3f(coords[t[0]][0], coords[t[0]][1], 0), point3f(coords[t[1]][0], coords[t[1]][1], 0),
                             point3f(coords[t[2]][0], coords[t[2]][1], 0)};
        }
    }
    // A marker mask of the wrong size keeps the markers; a flag beyond 1 marks nothing.
    std::vector<std::uint32_t> flags = flagsFor(16, {5});
    flags[6] = 2;
    EXPECT_TRUE(store->deleteMarkedVertices(10, view(flags), {true, false}));
    // Corner vertex 0 lost both its faces and goes as an isolated vertex.
    EXPECT_EQ(mesh->kernel().n_vertices(), 14u);
    EXPECT_EQ(mesh->kernel().n_faces(), 12u);
    EXPECT_EQ(mesh->triangleIndices().count, 12);
    EXPECT_EQ(mesh->getMarkers().size(), 3u);
    // Every remaining face kept its own texture triple through the collection.
    const auto& k = mesh->kernel();
    const auto coords = mesh->photo().getTexCoords();
    const auto triples = mesh->photo().getTexCoordIndices();
    ASSERT_EQ(triples.count, 12);
    for (auto f : k.faces()) {
        std::vector<float> key;
        for (auto v : k.fv_range(f))
            for (int a = 0; a < 3; ++a)
                key.push_back(k.point(v)[a]);
        ASSERT_TRUE(uvOfFace.count(key));
        const auto& t = triples[f.idx()];
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(coords[t[c]][0], uvOfFace[key][c][0]);
            EXPECT_EQ(coords[t[c]][1], uvOfFace[key][c][1]);
        }
    }

    // A mask shorter than the vertex count reaches only the first vertices; the marker bit drops one.
    EXPECT_TRUE(store->deleteMarkedVertices(10, view(flagsFor(1, {0})), {false, true, false}));
    EXPECT_EQ(mesh->kernel().n_vertices(), 13u);
    ASSERT_EQ(mesh->getMarkerCentres().size(), 2u);
    EXPECT_EQ(mesh->getMarkerCentres()[1][0], 2.f);
    EXPECT_TRUE(store->deleteMarkedVertices(999, view(flags), {})) << "an absent surface is left alone";
}

// A captured frame rests (as the loader leaves it) between edits: a cut that marks nothing does not
// make its kernel, a cut that removes vertices makes it for the cut and lets it go again, and what
// the view reads tells the cut. A result keeps its kernel for the tools that edit it.
TEST_F(EditStore, ACapturedFrameRestsAgainAfterACutAndAResultStaysAwake)
{
    auto frame = add(30, testsupport::makeGrid(4, 4, testsupport::GridTexture::none));
    ASSERT_TRUE(frame->rest());
    auto result = add(31, testsupport::makeGrid(4, 4, testsupport::GridTexture::none), true);
    const std::size_t faces = frame->getFaceCount();
    EXPECT_TRUE(store->deleteMarkedVertices(30, view(flagsFor(25, {})), {}));
    EXPECT_TRUE(frame->atRest());
    EXPECT_TRUE(store->deleteMarkedVertices(30, view(flagsFor(25, {12})), {}));
    EXPECT_TRUE(frame->atRest());
    EXPECT_EQ(frame->getPointCount(), 24u);
    EXPECT_EQ(frame->getFaceCount(), faces - 6);
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(30, info));
    EXPECT_EQ(info.vertexCount, 24);
    EXPECT_EQ(info.faceCount, static_cast<std::int32_t>(faces - 6));
    EXPECT_TRUE(store->deleteMarkedVertices(31, view(flagsFor(25, {12})), {}));
    EXPECT_FALSE(result->atRest());
}

TEST_F(EditStore, CutOfACloudDropsThePointsAndTheirBytes)
{
    auto cloud = std::make_shared<triMesh>();
    for (int i = 0; i < 6; ++i) {
        cloud->cloud().addPoint(point3f(static_cast<float>(i), 0, 0), point3f(0, 0, 1));
        cloud->cloud().perPointBytes.push_back(static_cast<std::uint8_t>(i));
    }
    add(20, cloud);
    EXPECT_TRUE(store->deleteMarkedVertices(20, view(flagsFor(6, {1, 4})), {}));
    ASSERT_EQ(cloud->cloud().size(), 4u);
    EXPECT_EQ(cloud->cloud().perPointBytes, (std::vector<std::uint8_t>{0, 2, 3, 5}));
    EXPECT_EQ(cloud->cloud().points[1][0], 2.f);
}

TEST_F(EditStore, MarkVerticesNeedsOneFlagPerVertex)
{
    auto mesh = add(10, testsupport::makeGrid(2, 2, testsupport::GridTexture::none));
    EXPECT_FALSE(store->markVertices(10, view(flagsFor(8, {0}))));
    EXPECT_FALSE(mesh->kernel().has_vertex_status() && mesh->kernel().status(triMeshKernel::VertexHandle(0)).selected());
    std::vector<std::uint32_t> flags = flagsFor(9, {4});
    flags[1] = 2;
    flags[2] = 0xFFFFFFFFu;
    EXPECT_TRUE(store->markVertices(10, view(flags)));
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(mesh->kernel().status(triMeshKernel::VertexHandle(i)).selected(), i == 4) << i;
    EXPECT_TRUE(store->markVertices(999, view(flags)));
}

TEST_F(EditStore, FillHolesClosesTheListedHolesAndStopsAtABadIndex)
{
    auto mesh = add(10, testsupport::makeGrid(4, 4, testsupport::GridTexture::none), true);
    ASSERT_TRUE(store->deleteMarkedVertices(10, view(flagsFor(25, {12})), {}));
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(10, info));
    ASSERT_EQ(info.holeCount, 2) << "the outer border and the cut hole, longest first";
    const auto faces = mesh->kernel().n_faces();
    const std::vector<std::uint32_t> badList = {1, 7};
    EXPECT_FALSE(store->fillSurfaceHoles(10, view(badList)));
    EXPECT_GT(mesh->kernel().n_faces(), faces) << "the hole before the bad index is filled";
    EXPECT_FALSE(store->fillSurfaceHoles(10, span<std::uint32_t>()));

    auto other = add(11, testsupport::makeGrid(4, 4, testsupport::GridTexture::none), true);
    ASSERT_TRUE(store->deleteMarkedVertices(11, view(flagsFor(25, {12})), {}));
    const std::vector<std::uint32_t> inner = {1};
    EXPECT_TRUE(store->fillSurfaceHoles(11, view(inner)));
    ASSERT_TRUE(store->getSurfaceInfo(11, info));
    EXPECT_EQ(info.holeCount, 1) << "only the outer border is left";
    EXPECT_EQ(other->triangleIndices().count, static_cast<std::int64_t>(other->kernel().n_faces()));
    EXPECT_TRUE(other->kernel().has_vertex_normals());
}

TEST_F(EditStore, SetSurfacePointsMovesVerticesAndNormals)
{
    auto mesh = add(10, testsupport::makeGrid(1, 1, testsupport::GridTexture::none));
    mesh->computeNormals();
    EXPECT_FALSE(store->setSurfacePoints(10, nullptr));
    // Tilt the square into the x-z plane: its normal turns from z to y.
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1};
    ASSERT_TRUE(store->setSurfacePoints(10, points));
    const auto n = mesh->kernel().normal(triMeshKernel::VertexHandle(0));
    EXPECT_NEAR(std::fabs(n[1]), 1.f, 1e-6);
    EXPECT_FALSE(store->setSurfacePoints(999, points));
}

TEST_F(EditStore, TexturePixelsAreReplacedWithinTheImageOnly)
{
    auto mesh = add(10, testsupport::makeGrid(1, 1, testsupport::GridTexture::perVertex));
    const std::vector<std::uint8_t> bytes(24 * 16 * 3, 7);
    store->replaceSurfaceImagePixels(10, span<std::uint8_t>(bytes));
    SdkSurfaceInfo info;
    ASSERT_TRUE(store->getSurfaceInfo(10, info));
    EXPECT_FALSE(info.imageEncoded);
    EXPECT_EQ(mesh->photo().getImage()->at<cv::Vec3b>(15, 23), cv::Vec3b(7, 7, 7));
    // A range longer than the image would write past it: refused.
    const std::vector<std::uint8_t> tooLong(24 * 16 * 3 + 1, 9);
    store->replaceSurfaceImagePixels(10, span<std::uint8_t>(tooLong));
    EXPECT_EQ(mesh->photo().getImage()->at<cv::Vec3b>(0, 0), cv::Vec3b(7, 7, 7));

    // Four-channel pixels become the three-channel texture; a record shorter than its rows is refused.
    std::vector<std::uint8_t> rgba(4 * 2 * 3, 0);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = 200, rgba[i + 1] = 100, rgba[i + 2] = 50, rgba[i + 3] = 255;
    SdkSurfacePixels pixels;
    pixels.pixels = rgba.data();
    pixels.width = 3;
    pixels.height = 2;
    pixels.rowBytes = 12;
    pixels.byteCount = static_cast<std::uint32_t>(rgba.size() - 1);
    EXPECT_FALSE(store->setSurfaceImage(10, pixels));
    pixels.byteCount = static_cast<std::uint32_t>(rgba.size());
    ASSERT_TRUE(store->setSurfaceImage(10, pixels));
    ASSERT_EQ(mesh->photo().getImage()->size(), cv::Size(3, 2));
    EXPECT_EQ(mesh->photo().getImage()->at<cv::Vec3b>(1, 2), cv::Vec3b(200, 100, 50));
    EXPECT_FALSE(store->setSurfaceImage(999, pixels));
    std::string text = "x";
    EXPECT_TRUE(store->getSurfaceImage(999, text));
    EXPECT_TRUE(text.empty());
}

matrix4d rotationZ(double degrees, double tx, double ty, double tz)
{
    const double a = degrees * M_PI / 180.0;
    return {std::cos(a), -std::sin(a), 0, tx, std::sin(a), std::cos(a), 0, ty, 0, 0, 1, tz, 0, 0, 0, 1};
}

point3f movePoint(const matrix4d& m, const point3f& p)
{
    point3f q;
    for (int r = 0; r < 3; ++r)
        q[r] = static_cast<float>(m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3]);
    return q;
}

TEST(SurfaceAlignment, PickedPairsGiveTheRigidFitOrNothing)
{
    const matrix4d move = rotationZ(30, 1, -2, 0.5);
    std::vector<point3f> base = {point3f(1, 1, 1), point3f(4, 0, 0), point3f(0, 3, 1), point3f(2, 2, 2),
                                 point3f(1, 5, -1)};
    std::vector<point3f> aligned;
    for (const auto& p : base)
        aligned.push_back(movePoint(move, p));
    aligned.resize(3);  // 5 base points, 3 align points: the first 3 pairs count
    double out[16];
    ASSERT_TRUE(SdkSurfaceStorage::alignByPickedPairs(base, aligned, out));
    matrix4d m;
    std::copy(out, out + 16, m.begin());
    for (int i = 0; i < 3; ++i) {
        const point3f back = movePoint(m, aligned[i]);
        EXPECT_NEAR((back - base[i]).norm(), 0.f, 1e-4);
    }
    aligned[1] = point3f(0, 0, 0);  // an unpicked slot
    EXPECT_FALSE(SdkSurfaceStorage::alignByPickedPairs(base, aligned, out));
    const matrix4d identity = qelta::types::identity4d();
    EXPECT_EQ(std::vector<double>(out, out + 16), std::vector<double>(identity.begin(), identity.end()));
}

TEST_F(EditStore, AlignToBaseBringsAMovedCopyBackByIcp)
{
    // A bumpy 100 x 100 patch: its bumps pin every direction of motion.
    auto base = testsupport::makeGrid(40, 40, testsupport::GridTexture::none, 2.5f);
    for (auto v : base->kernel().vertices()) {
        point3f p = base->kernel().point(v);
        p[2] = 6.f * std::sin(p[0] / 9.f) * std::cos(p[1] / 7.f) + 0.02f * p[0] * p[1] / 10.f;
        base->kernel().set_point(v, p);
    }
    add(10, base);
    // The copy is turned by 5 degrees and shifted; ICP has to take it back onto the base.
    const matrix4d move = rotationZ(5, 1.0, -0.5, 0.3);
    auto copy = std::make_shared<triMesh>(*base);
    for (auto v : copy->kernel().vertices())
        copy->kernel().set_point(v, movePoint(move, copy->kernel().point(v)));
    add(11, copy);
    double out[16];
    ASSERT_TRUE(store->alignToBase({10}, {11}, {}, out));
    matrix4d m;
    std::copy(out, out + 16, m.begin());
    float worst = 0.f;
    for (auto v : base->kernel().vertices()) {
        const point3f back = movePoint(m, copy->kernel().point(v));
        worst = std::max(worst, (back - base->kernel().point(v)).norm());
    }
    EXPECT_LT(worst, 0.01f);
    EXPECT_FALSE(store->alignToBase({10}, {999}, {}, out)) << "an absent key is refused";
}

TEST(SurfaceAlignment, TransformScanFramesMovesPosesAndLinkedScans)
{
    auto store = makeEditingStore();
    const matrix4d identity = qelta::types::identity4d();
    store->addScan(3, 0);
    store->addScan(5, 1);
    store->addScan(10, 2, {3, 5});   // a result of scans 3 and 5
    store->addScan(11, 3, {3});      // made from scan 3 alone
    store->addScan(12, 4, {5});      // from scan 5 alone
    store->addScan(13, 5, {3, 5});   // from both: not related by a single link
    std::uint64_t key = 100;
    for (std::uint64_t scan : {3, 5, 10, 11, 12, 13})
        store->insertSurface(scan, key++, 0, testsupport::makeGrid(1, 1, testsupport::GridTexture::none),
                             identity.data(), false);
    const matrix4d shift = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::uint64_t> scans;
    store->transformScanFrames(102, shift.data(), scans, false);
    store->transformScanFrames(102, shift.data(), scans, false);
    EXPECT_TRUE(scans.empty());
    double pose[16];
    ASSERT_TRUE(store->getSurfaceTransform(102, pose));
    EXPECT_EQ(pose[3], 2.0);

    store->transformScanFrames(102, shift.data(), scans, true);
    EXPECT_EQ(std::set<std::uint64_t>(scans.begin(), scans.end()), (std::set<std::uint64_t>{3, 5, 11, 12}));
    for (std::uint64_t surface : {100, 101, 103, 104}) {
        ASSERT_TRUE(store->getSurfaceTransform(surface, pose));
        EXPECT_EQ(pose[3], 1.0) << surface;
    }
    ASSERT_TRUE(store->getSurfaceTransform(105, pose));
    EXPECT_EQ(pose[3], 0.0);
    ASSERT_TRUE(store->getSurfaceTransform(102, pose));
    EXPECT_EQ(pose[3], 2.0) << "the surface's own scan is not in the list";
}

} // namespace
