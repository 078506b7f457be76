/*
 * Checks what a surface store writes when a stored surface is exported to a file or handed out as
 * bytes. The fixture files one textured grid under a rotating and translating pose. File exports
 * must come out with that pose applied, which is checked by reading them back through assimp or
 * the PLY reader, while the in-memory data and the stored mesh must keep their own coordinates.
 * The last test covers texture images, both through the store and through its static encoder with
 * hand-built views.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>

#include "storage/SdkSurfaceStorage.h"
#include "support/assimpInfo.h"
#include "support/meshFixtures.h"
#include "support/testSupport.h"
#include "types/objFile.h"
#include "types/plyMeshFile.h"
#include "types/triMesh.h"

using namespace qelta::types;
using testsupport::GridTexture;
using testsupport::makeGrid;
using testsupport::wide;
using testsupport::sameImage;

namespace {

// A quarter turn about z followed by a move to (1, 2, 3), row-major.
const matrix4d kPose = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};

struct ExportFixture : ::testing::Test {
    std::unique_ptr<SdkSurfaceStorage> store = std::make_unique<SdkSurfaceStorage>(
        2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Four by three cells give 5 x 4 = 20 vertices and 12 x 2 = 24 triangles, hence 72 triangle
    // corners; the counts expected below rest on these numbers.
    std::shared_ptr<triMesh> mesh = makeGrid(4, 3, GridTexture::perCorner, 0.5f, 2.f);
    testsupport::TempDir dir;
    static constexpr std::uint64_t kSurface = 11;

    void SetUp() override
    {
        // The scan comes first because the surface is filed under its key, 1.
        store->addScan(1, 1);
        ASSERT_TRUE(store->insertSurface(1, kSurface, 0, mesh, kPose.data(), false));
    }

    // Bounding box of the stored vertices placed by the pose.
    void posedBox(std::array<double, 3>& lo, std::array<double, 3>& hi) const
    {
        // The bounds start inverted so that the first vertex replaces both; a mesh without
        // vertices would leave lo above hi.
        lo.fill(1e30);
        hi.fill(-1e30);
        for (auto vh : mesh->kernel().vertices()) {
            const auto& p = mesh->kernel().point(vh);
            for (int r = 0; r < 3; ++r) {
                // Row r of the row-major pose: three rotation terms, then the translation at index
                // 4r + 3. For r = 0 this gives x' = 1 - y.
                const double v = kPose[4 * r] * p[0] + kPose[4 * r + 1] * p[1] + kPose[4 * r + 2] * p[2] + kPose[4 * r + 3];
                lo[r] = std::min(lo[r], v);
                hi[r] = std::max(hi[r], v);
            }
        }
    }

    // The box and the 24 faces must agree in each format, but the vertex count depends on how the
    // format shares corners, so the caller passes it. A failed ASSERT here leaves just this
    // helper, and the calling test goes on.
    void expectPosedCounts(const std::string& file, bool raw, long vertices)
    {
        const auto info = testsupport::assimpInfo(file, raw);
        ASSERT_TRUE(info.ok) << info.output;
        EXPECT_EQ(info.faces, 24) << file;
        EXPECT_EQ(info.vertices, vertices) << file;
        std::array<double, 3> lo, hi;
        posedBox(lo, hi);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(info.minimum[r], lo[r], 1e-5) << file << " axis " << r;
            EXPECT_NEAR(info.maximum[r], hi[r], 1e-5) << file << " axis " << r;
        }
    }
};

} // namespace

TEST_F(ExportFixture, TexturedSurfaceInItsPoseInEveryFormat)
{
    // Taken before the first export, as the reference for the comparison at the end: a pose
    // applied to the stored mesh itself would show up there.
    const triMesh before(*mesh);

    ASSERT_TRUE(store->exportSurface(wide(dir.file("model.obj")), kSurface));
    expectPosedCounts(dir.file("model.obj"), false, 72);  // a coordinate per corner splits every corner
    // The image is written beside the model under the same stem. PNG is lossless, so the pixels
    // can be compared exactly.
    EXPECT_TRUE(sameImage(cv::imread(dir.file("model.png"), cv::IMREAD_UNCHANGED), *mesh->photo().getImage()));
    EXPECT_TRUE(boost::filesystem::exists(dir.file("model.mtl")));

    ASSERT_TRUE(store->exportSurface(wide(dir.file("model.ply")), kSurface));
    // Here the vertices stay shared between triangles, so the grid's 20 points come back.
    expectPosedCounts(dir.file("model.ply"), false, 20);

    ASSERT_TRUE(store->exportSurface(wide(dir.file("model.stl")), kSurface));
    expectPosedCounts(dir.file("model.stl"), true, 72);  // STL keeps three corners per triangle

    ASSERT_TRUE(store->exportSurface(wide(dir.file("scene.wrl")), kSurface));
    // rfind with start position 0 can match at the very beginning and nowhere else, so this tests
    // that the file starts with the header.
    EXPECT_EQ(testsupport::readFileBytes(dir.file("scene.wrl")).rfind("#VRML V2.0 utf8\n", 0), 0u);
    EXPECT_NE(testsupport::readFileBytes(dir.file("scene.wrl")).find("url \"scene.png\""), std::string::npos);
    EXPECT_TRUE(sameImage(cv::imread(dir.file("scene.png"), cv::IMREAD_UNCHANGED), *mesh->photo().getImage()));

    // the stored surface keeps its own coordinates and texture mapping
    ASSERT_EQ(mesh->kernel().n_vertices(), before.kernel().n_vertices());
    for (auto vh : mesh->kernel().vertices())
        EXPECT_EQ(mesh->kernel().point(vh), before.kernel().point(vh));
    EXPECT_TRUE(mesh->photo().hasOwnTexCoords());
}

TEST_F(ExportFixture, ExtensionsAndAbsentSurfaces)
{
    // The last suffix decides: "model.obj.bak" is refused although ".obj" occurs in the name.
    EXPECT_FALSE(store->exportSurface(wide(dir.file("model.obj.bak")), kSurface));
    EXPECT_FALSE(store->exportSurface(wide(dir.file("model")), kSurface));
    EXPECT_FALSE(store->exportSurface(wide(dir.file("model.obj")), 999));
    // Has to come before the successful export below: it shows that the three refused calls left
    // no file behind, not even the one with a valid name and an unknown key.
    EXPECT_TRUE(boost::filesystem::is_empty(dir.path()));
    // A known format and surface with a path that cannot be written is an exception, unlike the
    // plain false for a bad suffix or key.
    EXPECT_THROW(store->exportSurface(wide(dir.file("absent/model.stl")), kSurface), std::runtime_error);
    // the suffix in any letter case names the format (users type "Bust.OBJ")
    EXPECT_TRUE(store->exportSurface(wide(dir.file("model.OBJ")), kSurface));
    // file_size throws if the file does not exist, so this also covers its presence.
    EXPECT_TRUE(boost::filesystem::file_size(dir.file("model.OBJ")) > 0);
}

TEST_F(ExportFixture, TranslationMovesPointsAndKeepsNormals)
{
    auto shifted = makeGrid(2, 2, GridTexture::none, 1.f, 1.f);
    shifted->computeNormals();
    matrix4d move = identity4d();
    // Indices 3, 7 and 11 end the first three rows of the row-major matrix and hold the x, y and z
    // translation.
    move[3] = 1;
    move[7] = 2;
    move[11] = 3;
    ASSERT_TRUE(store->insertSurface(1, 12, 1, shifted, move.data(), false));
    ASSERT_TRUE(store->exportSurface(wide(dir.file("moved.ply")), 12));
    triMesh back;
    ASSERT_TRUE(readPlyFile(wide(dir.file("moved.ply")), back));
    ASSERT_EQ(back.kernel().n_vertices(), shifted->kernel().n_vertices());
    ASSERT_TRUE(back.hasNormals());
    for (auto vh : shifted->kernel().vertices()) {
        // Pairs the vertices by index, which relies on the file keeping their order and on the
        // equal counts asserted above.
        const auto vb = triMeshKernel::VertexHandle(vh.idx());
        EXPECT_EQ(back.kernel().point(vb), shifted->kernel().point(vh) + point3f(1, 2, 3));
        // The pose has no rotation, so the normals must come back exactly equal; adding the
        // translation to them would break this.
        EXPECT_EQ(back.kernel().normal(vb), shifted->kernel().normal(vh));
    }

    // a point cloud is placed through its own buffers
    auto cloud = std::make_shared<triMesh>();
    cloud->cloud().addPoint(point3f(1, 0, 0), point3f(1, 0, 0));
    cloud->cloud().addPoint(point3f(0, 1, 0), point3f(0, 1, 0));
    ASSERT_TRUE(store->insertSurface(1, 13, 2, cloud, kPose.data(), false));
    ASSERT_TRUE(store->exportSurface(wide(dir.file("cloud.ply")), 13));
    triMesh placed;
    ASSERT_TRUE(readPlyFile(wide(dir.file("cloud.ply")), placed));
    ASSERT_EQ(placed.cloud().points.size(), 2u);
    // With kPose, (1, 0, 0) becomes x = 0 + 1, y = 1 + 2, z = 0 + 3. The normal below is turned
    // but not moved, giving (0, 1, 0).
    EXPECT_EQ(placed.cloud().points[0], point3f(1, 3, 3));
    EXPECT_EQ(placed.cloud().normals[0], point3f(0, 1, 0));
    // The placing must not write into the stored cloud.
    EXPECT_EQ(cloud->cloud().points[0], point3f(1, 0, 0));
}

TEST_F(ExportFixture, SurfaceDataIsTheStoredMesh)
{
    std::size_t count = 99;
    // The caller owns the returned array, so a unique_ptr of array type takes it over and releases
    // it with delete[].
    std::unique_ptr<std::uint8_t[]> obj(store->getSurfaceData(kSurface, "obj", count));
    ASSERT_TRUE(obj);
    std::ostringstream expected;
    // The reference is written straight from the mesh with no pose, so equal bytes prove that the
    // pose is left out here, unlike in exportSurface.
    writeObj(expected, *mesh, std::wstring());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(obj.get()), count), expected.str());
    EXPECT_EQ(expected.str().find("mtllib"), std::string::npos);

    std::unique_ptr<std::uint8_t[]> ply(store->getSurfaceData(kSurface, "ply", count));
    std::istringstream in(std::string(reinterpret_cast<char*>(ply.get()), count));
    triMesh back;
    ASSERT_TRUE(readPly(in, back));
    // Vertex 19 is the last of the grid's 20, so the whole vertex list must have been read for it
    // to match.
    EXPECT_EQ(back.kernel().point(triMeshKernel::VertexHandle(19)), mesh->kernel().point(triMeshKernel::VertexHandle(19)));

    std::unique_ptr<std::uint8_t[]> stl(store->getSurfaceData(kSurface, "stl", count));
    EXPECT_TRUE(stl);
    // An unsupported format gives a non-null buffer of size 0, whereas an absent surface gives
    // null; callers can tell the two apart.
    EXPECT_EQ(count, 0u);
    // Set to a non-zero value so that the reset to 0 for the absent surface is visible.
    count = 5;
    EXPECT_EQ(store->getSurfaceData(404, "obj", count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(ExportFixture, TextureImagesOfEveryChannelCount)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(store->getSurfaceTextureImage(404, "jpg", bytes));

    // decoded pixels of 1, 3 and 4 channels come back as images of that size
    for (int channels : {1, 3, 4}) {
        cv::Mat image(48, 64, CV_8UC(channels));
        cv::randu(image, 0, 255);
        mesh->photo().setImage(std::make_shared<cv::Mat>(image));
        // The key is the scan's (1), not the surface's (11). It follows each change of the photo,
        // before the texture is asked for again.
        store->recomputeSurface({1});
        ASSERT_TRUE(store->getSurfaceTextureImage(kSurface, "png", bytes)) << channels;
        EXPECT_TRUE(sameImage(cv::imdecode(bytes, cv::IMREAD_UNCHANGED), image)) << channels;
        ASSERT_TRUE(store->getSurfaceTextureImage(kSurface, "jpg", bytes)) << channels;
        // JPEG is lossy, so the size is compared and not the pixels.
        const cv::Mat jpeg = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(jpeg.cols, 64);
        EXPECT_EQ(jpeg.rows, 48);
    }
    EXPECT_FALSE(store->getSurfaceTextureImage(kSurface, "nosuchformat", bytes));

    // stored bytes are handed out as they are, whatever format is asked for
    std::vector<std::uint8_t> png;
    cv::imencode(".png", cv::Mat(5, 7, CV_8UC3, cv::Scalar(9, 8, 7)), png);
    const double projection[12] = {};
    mesh->photo().set(projection, png, 0);
    store->recomputeSurface({1});
    ASSERT_TRUE(store->getSurfaceTextureImage(kSurface, "jpg", bytes));
    // Asked for "jpg", yet the PNG bytes come back untouched: an image held in encoded form is not
    // encoded again.
    EXPECT_EQ(bytes, png);

    // views that do not describe whole 8-bit pixels are refused
    SdkSurfaceInfo info;
    // 48 bytes. The view below points into this buffer, and the cases differ in how many bytes
    // they claim per row.
    std::vector<std::uint8_t> pixels(6 * 4 * 2);
    info.imageData = pixels.data();
    info.imageWidth = 6;
    info.imageHeight = 4;
    // 12 bytes / 6 pixels = 2 channels. The four rows fit the 48 bytes exactly, so the refusal is
    // due to the channel count.
    info.imageRowBytes = 12;  // two channels
    info.imageSize = static_cast<std::uint32_t>(pixels.size());
    EXPECT_FALSE(SdkSurfaceStorage::encodeSurfaceTexture(info, "png", bytes));
    // 18 / 6 = 3 channels is a valid pixel, but four rows need 72 bytes and 48 are there.
    info.imageRowBytes = 18;
    EXPECT_FALSE(SdkSurfaceStorage::encodeSurfaceTexture(info, "png", bytes));  // more rows than bytes
    // One channel needs 24 of the 48 bytes; a buffer larger than the image is accepted.
    info.imageRowBytes = 6;
    EXPECT_TRUE(SdkSurfaceStorage::encodeSurfaceTexture(info, "png", bytes));
    info.imageData = nullptr;
    EXPECT_FALSE(SdkSurfaceStorage::encodeSurfaceTexture(info, "png", bytes));
}
