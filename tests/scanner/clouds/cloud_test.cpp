/*
 * Builds small point clouds of several kinds and checks what they hold, what they refuse and which
 * bytes they write. Saves go to an in-memory folder that records the writes, so a test can compare
 * a file byte by byte or show that nothing was written. PLY output is checked twice: against a
 * header spelled out by hand, and by a Python script that decodes the records independently of the
 * C++ code. The bucketed cloud and the keypoints wrap an inner cloud, and the tests follow how
 * saving and the owner pointer pass between wrapper and inner cloud.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "scanner/clouds/BucketedCloud.h"
#include "scanner/clouds/TriangulatedVectorCloud.h"
#include "scanner/clouds/VectorCloud.h"
#include "scanner/keypoints/TextureKeypoints.h"
#include "support/testSupport.h"
#include "types/Filesystem.h"
#include "types/plyDocument.h"

namespace {

using namespace scanner;
using P = CloudPoint;

// Records every write instead of keeping it, so that "nothing written" can be seen.
struct RecordingDir : OutputDir {
    // Name and content of the writes in call order. Writing the same name twice gives two entries,
    // so a repeated write shows up in the size.
    std::vector<std::pair<std::string, std::string>> files;
    void writeFile(const FilePath& name, ConstByteSpan data) override
    {
        // The size is passed along because binary PLY data contains zero bytes, which would end a
        // plain C string early.
        files.emplace_back(name.string(), std::string(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    void clear() override { files.clear(); }
};

// Saves into a fresh folder and returns the bytes of the one expected write. If nothing was
// written, the expectation fails but the test goes on, so the empty string is returned instead of
// calling back() on an empty vector.
std::string saved(const Cloud& cloud, const std::string& name)
{
    RecordingDir dir;
    cloud.save(dir, name);
    EXPECT_EQ(dir.files.size(), 1u);
    return dir.files.empty() ? std::string() : dir.files.back().second;
}

// The coordinates, such as 1.5 and 6.25, are exact in binary floating point, so the tests can
// compare them for equality and match their printed text.
std::shared_ptr<VectorCloud> twoPoints()
{
    return makeVectorCloud(std::vector<P>{P(1.5f, -2, 3), P(4, 5, 6.25f)}, std::vector<P>{P(0, 0, 1), P(1, 0, 0)});
}

// Header for two points. The face element is declared with a count of 0, so no face bytes follow
// the vertex records.
const char kHeaderA[] = "ply\nformat binary_little_endian 1.0\nelement vertex 2\n"
                        "property float x\nproperty float y\nproperty float z\n"
                        "property float nx\nproperty float ny\nproperty float nz\n"
                        "element face 0\nproperty list uchar int vertex_indices\nend_header\n";

// Reads a cloud PLY file with Python's struct module: the header lines, then every record as
// floats and, where the file has them, two signed bytes.
std::string pythonRecords(const std::string& bytes)
{
    testsupport::TempDir tmp;
    testsupport::writeFileBytes(tmp.file("c.ply"), bytes);
    // The '<' in the format turns padding off, so a record takes 24 bytes for six floats, or 26
    // with the two signed bytes. The script's assertion compares the file length with header plus
    // records, which catches missing as well as surplus bytes.
    const char* script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
end = data.index(b'end_header\n') + len(b'end_header\n')
header = data[:end].decode().split('\n')[:-1]
n = int([l for l in header if l.startswith('element vertex ')][0].split()[2])
buckets = any(l == 'property char bucket_i' for l in header)
fmt = '<6fbb' if buckets else '<6f'
size = struct.calcsize(fmt)
assert len(data) == end + n * size, (len(data), end, n, size)
for k in range(n):
    print(' '.join('%g' % v for v in struct.unpack_from(fmt, data, end + k * size)))
)";
    std::string out;
    EXPECT_EQ(testsupport::runPython(script, tmp.file("c.ply"), &out), 0);
    return out;
}

TEST(VectorCloud, SavesItsOwnPlyLayoutThatReadsBack)
{
    const auto cloud = twoPoints();
    const std::string bytes = saved(*cloud, "dir/a.ply");
    const std::string header = kHeaderA;
    // Two points of six 4-byte floats make 48 bytes. This stops the test on a wrong size, because
    // the copy below reads at an offset behind the header.
    ASSERT_EQ(bytes.size(), header.size() + 48);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    float first;
    // Copied rather than read through a float pointer, since the header's length does not
    // guarantee alignment for a float.
    std::memcpy(&first, bytes.data() + header.size(), 4);
    EXPECT_EQ(first, 1.5f);
    EXPECT_EQ(pythonRecords(bytes), "1.5 -2 3 0 0 1\n4 5 6.25 1 0 0\n");

    const auto doc = qelta::types::plyDocument::read(bytes.data(), bytes.size());
    EXPECT_EQ(doc.element("vertex").getProperty<float>("nz"), (std::vector<float>{1, 0}));
    EXPECT_EQ(doc.element("face").count(), 0u);

    // an empty cloud is the header alone, with the count 0
    const std::string empty = saved(VectorCloud({}, {}), "a.ply");
    std::string emptyHeader = header;
    // Both texts have 8 characters, so only the digit of the count changes.
    emptyHeader.replace(emptyHeader.find("vertex 2"), 8, "vertex 0");
    EXPECT_EQ(empty, emptyHeader);
}

TEST(VectorCloud, OtherExtensionsGoToTheMeshLibrary)
{
    const auto cloud = twoPoints();
    const std::string obj = saved(*cloud, "a.obj");
    EXPECT_NE(obj.find("v 1.5 -2 3"), std::string::npos) << obj;
    EXPECT_NE(obj.find("vn 0 0 1"), std::string::npos) << obj;

    struct Case {
        const char* name;
        const char* message;
    };
    // A name without an extension, one with an unknown extension, and one whose last part is just
    // a dot. The message repeats the name exactly as it was passed in.
    for (const Case& c : {Case{"a", "Cannot write mesh to: a"}, Case{"a.nosuchformat", "Cannot write mesh to: a.nosuchformat"},
                          Case{"dir/.", "Cannot write mesh to: dir/."}}) {
        RecordingDir out;
        try {
            cloud->save(out, c.name);
            ADD_FAILURE() << c.name << " saved";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // The refusal has to leave no partial file behind, so no write may come before the
        // exception.
        EXPECT_TRUE(out.files.empty()) << c.name;
    }
}

TEST(VectorCloud, RefusesANormalCountOtherThanThePointCount)
{
    // One point with no normal, then one point with two normals: too few and too many are both
    // refused. Two empty lists agree in count and are accepted.
    EXPECT_THROW(VectorCloud({P(0, 0, 0)}, {}), std::runtime_error);
    EXPECT_THROW(TriangulatedVectorCloud({P(0, 0, 0)}, {P(0, 0, 1), P(0, 0, 1)}, {}), std::runtime_error);
    EXPECT_NO_THROW(VectorCloud({}, {}));
}

TEST(BucketedCloud, IndexesItsPointsAndSavesTheBucketLayout)
{
    const auto inner = makeVectorCloud(std::vector<P>{P(1, 2, 3), P(4, 5, 6), P(7, 8, 9)},
                                       std::vector<P>{P(0, 0, 1), P(0, 1, 0), P(1, 0, 0)});
    // The pairs run parallel to the points: points 0 and 1 share bucket (0, 0) and point 2 lies in
    // (127, 1). A lookup returns point indices, not coordinates.
    BucketedCloud cloud(inner, {{0, 0}, {0, 0}, {127, 1}});
    const auto cell0 = cloud.pointsInBucket({0, 0});
    ASSERT_EQ(cell0.count, 2);
    EXPECT_EQ(cell0[0], 0);
    EXPECT_EQ(cell0[1], 1);
    const auto last = cloud.pointsInBucket({127, 1});
    ASSERT_EQ(last.count, 1);
    EXPECT_EQ(last[0], 2);
    // A bucket without points gives an empty range rather than an error.
    EXPECT_EQ(cloud.pointsInBucket({5, 5}).count, 0);
    EXPECT_EQ(cloud.bucketOf(2).i, 127);

    const std::string bytes = saved(cloud, "b.ply");
    const std::string header = std::string("ply\nformat binary_little_endian 1.0\ncomment ") + kBucketedCloudComment +
                               "\nelement vertex 3\n"
                               "property float x\nproperty float y\nproperty float z\n"
                               "property float nx\nproperty float ny\nproperty float nz\n"
                               "property char bucket_i\nproperty char bucket_j\nend_header\n";
    // A record is 26 bytes here: 24 for the six floats and one for each bucket index.
    ASSERT_EQ(bytes.size(), header.size() + 3 * 26);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    const char tails[3][2] = {{0, 0}, {0, 0}, {0x7F, 0x01}};
    // The bucket bytes follow the floats of their record. For k = 2 they start 26 * 2 + 24 = 76
    // bytes after the header.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(bytes.substr(header.size() + 26 * k + 24, 2), std::string(tails[k], 2)) << k;
    EXPECT_EQ(pythonRecords(bytes), "1 2 3 0 0 1 0 0\n4 5 6 0 1 0 0 0\n7 8 9 1 0 0 127 1\n");

    // any other name saves the inner cloud alone
    EXPECT_EQ(saved(cloud, "b.obj"), saved(*inner, "b.obj"));

    // the owner pointer lives in the shared inner cloud
    int owner = 0;
    cloud.setUserData(&owner);
    EXPECT_EQ(inner->getUserData(), &owner);
}

TEST(BucketedCloud, RefusesPairsOutsideTheGridOrOfAnotherCount)
{
    const auto inner = makeVectorCloud(std::vector<P>{P(1, 2, 3)}, std::vector<P>{P(0, 0, 1)});
    // In order: a negative first index, a negative second index, no pair for the one point, and
    // two pairs for it.
    const std::vector<BucketPair> bad[] = {{{-1, 0}}, {{0, -128}}, {}, {{0, 0}, {0, 0}}};
    for (const auto& pairs : bad)
        EXPECT_THROW(BucketedCloud(inner, pairs), std::runtime_error) << pairs.size();
    EXPECT_THROW(BucketedCloud(nullptr, {}), std::runtime_error);
    // 127 is the highest index accepted. A lookup outside the grid, unlike construction, does not
    // throw but finds nothing.
    const BucketedCloud ok(inner, {{127, 127}});
    EXPECT_EQ(ok.pointsInBucket({127, 127}).count, 1);
    EXPECT_EQ(ok.pointsInBucket({-3, 0}).count, 0);
}

TEST(Clouds, EmptyAndTriangulatedCloudsWriteNothing)
{
    RecordingDir dir;
    // The empty cloud ignores the name, so even an empty one raises no error.
    EXPECT_NO_THROW(sharedEmptyCloud()->save(dir, ""));
    EXPECT_NO_THROW(sharedEmptyCloud()->save(dir, "a.ply"));
    const TriangulatedVectorCloud tri({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)}, {P(0, 0, 1), P(0, 0, 1), P(0, 0, 1)},
                                      {{0, 1, 2}});
    for (const char* name : {"t.ply", "t.obj"}) {
        try {
            tri.save(dir, name);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not implemented");
        }
    }
    // The folder served the empty cloud and the triangulated one, so this covers all four saves
    // above.
    EXPECT_TRUE(dir.files.empty());
    EXPECT_TRUE(tri.isTriangulated());
    EXPECT_EQ(tri.getTriangles().count, 1);

    // Repeated calls return the same object, and makeCloud hands out that object too when it gets
    // no points, so callers can compare pointers.
    EXPECT_EQ(sharedEmptyCloud(), sharedEmptyCloud());
    EXPECT_EQ(sharedEmptyCloud()->getPoints().data, nullptr);
    EXPECT_EQ(makeCloud(std::make_pair(std::vector<P>{}, std::vector<P>{})), sharedEmptyCloud());
    const auto made = makeCloud(std::make_pair(std::vector<P>{P(1, 1, 1)}, std::vector<P>{P(0, 0, 1)}));
    EXPECT_EQ(made->getPoints().count, 1);
    const VectorCloud copy(*made);
    EXPECT_EQ(copy.getNormals()[0], P(0, 0, 1));
    EXPECT_EQ(copy.getUserData(), nullptr);
}

TEST(Clouds, TextureKeypointsAreACloud)
{
    // Descriptors hold one row of 32 bytes per point, hence a single row here.
    const auto keypoints = TextureKeypoints::create({P(1, 2, 3)}, cv::Mat(1, 32, CV_8UC1, cv::Scalar(1)));
    const Cloud& cloud = *keypoints;
    int owner = 0;
    keypoints->setUserData(&owner);
    EXPECT_EQ(keypoints->cloud()->getUserData(), &owner);
    // No normals were given, so the keypoints supply a zero normal for the point.
    EXPECT_EQ(cloud.getNormals()[0], P(0, 0, 0));
    // The keypoints object saves nothing itself: its cloud is the part that holds the points.
    EXPECT_EQ(pythonRecords(saved(*keypoints->cloud(), "k.ply")), "1 2 3 0 0 0\n");
    RecordingDir dir;
    cloud.save(dir, "k.ply");
    EXPECT_TRUE(dir.files.empty());
}

} // namespace
