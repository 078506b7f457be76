/*
 * Writes small grid meshes as binary STL and inspects the result three ways: byte by byte, through
 * Assimp, and through readStl. The remaining tests feed readStl damaged or unseekable input and
 * expect a refusal, with a reason where one is asked for. Failures come in two kinds: malformed
 * data makes readStl return false, while a stream already in a bad state or an output path that
 * cannot be opened throws. Expected sizes follow from the layout, an 84-byte header plus 50 bytes
 * per triangle, and from two triangles per grid cell.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support/assimpInfo.h"
#include "support/meshFixtures.h"
#include "support/testSupport.h"
#include "types/stlFile.h"
#include "types/triMesh.h"

using namespace qelta::types;
using testsupport::GridTexture;
using testsupport::makeGrid;
using testsupport::wide;

namespace {

// Triangle record i of a binary STL: normal then three corners, 12 floats.
std::array<float, 12> record(const std::string& stl, std::size_t i)
{
    std::array<float, 12> r;
    // Copies 48 of the record's 50 bytes, leaving out the two attribute bytes at its end. Record 1
    // starts at 84 + 50 = 134, which is not a multiple of four, so the floats are copied rather
    // than read through a cast pointer. The caller must pass an index inside the file.
    std::memcpy(r.data(), stl.data() + 84 + 50 * i, sizeof r);
    return r;
}

// The count sits right after the 80-byte header text. It is copied in host byte order, which
// matches STL's little-endian field on little-endian machines.
std::uint32_t countOf(const std::string& stl)
{
    std::uint32_t n;
    std::memcpy(&n, stl.data() + 80, 4);
    return n;
}

// Hands out its bytes in small pieces and cannot seek, like a pipe.
class PipeBuffer : public std::streambuf {
public:
    // Owns its bytes, because the get area set in underflow points straight into them.
    explicit PipeBuffer(std::string bytes) : bytes_(std::move(bytes)) {}

protected:
    // Seeking fails because the seek functions are not overridden and the std::streambuf defaults
    // report failure.
    int_type underflow() override
    {
        if (at_ >= bytes_.size())
            return traits_type::eof();
        // Seven bytes is less than any field group the reader needs, so the header and each
        // 50-byte record span several refills.
        const std::size_t n = std::min<std::size_t>(7, bytes_.size() - at_);
        char* p = &bytes_[at_];
        setg(p, p, p + n);
        at_ += n;
        // The conversion keeps a 0xFF byte distinct from end of file; returning the plain char
        // could turn it into -1.
        return traits_type::to_int_type(*p);
    }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

} // namespace

TEST(StlFile, StreamsThatCannotSeekAreCheckedToo)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(writeStl(wide(dir.file("m.stl")), *makeGrid(2, 1, GridTexture::none)));
    const std::string good = testsupport::readFileBytes(dir.file("m.stl"));
    triMesh mesh;
    PipeBuffer whole(good);
    std::istream pipe(&whole);
    ASSERT_TRUE(readStl(pipe, mesh));
    // Two cells of two triangles each.
    EXPECT_EQ(mesh.kernel().n_faces(), 4u);

    std::string huge = good;
    // Sets the count to 4,294,967,295. Without seeking, the stream's length cannot be looked up in
    // advance, yet the read must still end in a refusal.
    std::memset(&huge[80], 0xFF, 4);
    PipeBuffer damaged(huge);
    std::istream damagedPipe(&damaged);
    EXPECT_FALSE(readStl(damagedPipe, mesh));
}

TEST(StlFile, WrittenFileIsReadByAssimpAndBack)
{
    testsupport::TempDir dir;
    // Four by three cells of 0.25 give an extent of 1 by 0.75, and 4 x 3 x 2 = 24 triangles; 1.5
    // is the greatest height.
    auto mesh = makeGrid(4, 3, GridTexture::none, 0.25f, 1.5f);
    ASSERT_TRUE(writeStl(wide(dir.file("m.stl")), *mesh));
    const std::string bytes = testsupport::readFileBytes(dir.file("m.stl"));
    ASSERT_EQ(bytes.size(), 84u + 50u * 24u);
    EXPECT_EQ(countOf(bytes), 24u);

    const auto raw = testsupport::assimpInfo(dir.file("m.stl"), true);
    ASSERT_TRUE(raw.ok) << raw.output;
    EXPECT_EQ(raw.faces, 24);
    EXPECT_EQ(raw.vertices, 72);  // STL keeps three corners per record
    EXPECT_NEAR(raw.minimum[0], 0, 1e-6);
    EXPECT_NEAR(raw.maximum[0], 1, 1e-6);
    EXPECT_NEAR(raw.maximum[1], 0.75, 1e-6);
    EXPECT_NEAR(raw.maximum[2], 1.5, 1e-6);

    // a flat grid has one normal, so joining corners gives back the mesh's vertices
    ASSERT_TRUE(writeStl(wide(dir.file("flat.stl")), *makeGrid(5, 2, GridTexture::none)));
    const auto joined = testsupport::assimpInfo(dir.file("flat.stl"));
    ASSERT_TRUE(joined.ok) << joined.output;
    // Five by two cells have 6 x 3 = 18 corners, against 60 separate ones in the file.
    EXPECT_EQ(joined.vertices, 18);
    EXPECT_EQ(joined.faces, 20);

    std::ifstream in(dir.file("m.stl"), std::ios::binary);
    triMesh back;
    // A stray vertex that must be gone after reading; if it stayed, the vertex count below would
    // be one too high.
    back.kernel().add_vertex(point3f(9, 9, 9));  // emptied first
    ASSERT_TRUE(readStl(in, back));
    EXPECT_EQ(back.kernel().n_faces(), 24u);
    // The reader has to merge the 72 stored corners back into shared vertices for this to hold.
    EXPECT_EQ(back.kernel().n_vertices(), mesh->kernel().n_vertices());
    EXPECT_EQ(back.triangleIndices().count, 24);
}

TEST(StlFile, FaceNormalsOfTheKernelAreWritten)
{
    testsupport::TempDir dir;
    auto mesh = makeGrid(1, 1, GridTexture::none);
    ASSERT_TRUE(writeStl(wide(dir.file("computed.stl")), *mesh));
    // Float 2 of a record is the z component of its normal; a flat grid faces straight up.
    EXPECT_FLOAT_EQ(record(testsupport::readFileBytes(dir.file("computed.stl")), 0)[2], 1.f);

    // normals carried by the kernel are written as they are, not recomputed
    mesh->kernel().request_face_normals();
    // Deliberately wrong normals for a flat grid, so a recomputed one would show up as (0, 0, 1).
    for (auto fh : mesh->kernel().faces())
        mesh->kernel().set_normal(fh, point3f(1, 0, 0));
    ASSERT_TRUE(writeStl(wide(dir.file("own.stl")), *mesh));
    const auto r = record(testsupport::readFileBytes(dir.file("own.stl")), 1);
    EXPECT_FLOAT_EQ(r[0], 1.f);
    EXPECT_FLOAT_EQ(r[2], 0.f);
}

TEST(StlFile, DeletedFacesAreNotWritten)
{
    testsupport::TempDir dir;
    auto mesh = makeGrid(2, 1, GridTexture::none);
    triMeshKernel& k = mesh->kernel();
    // OpenMesh marks deletions in these status properties, so they must be requested before
    // delete_face.
    k.request_vertex_status();
    k.request_edge_status();
    k.request_face_status();
    k.delete_face(triMeshKernel::FaceHandle(0), true);
    ASSERT_TRUE(writeStl(wide(dir.file("d.stl")), *mesh));
    EXPECT_EQ(countOf(testsupport::readFileBytes(dir.file("d.stl"))), 3u);
    // n_faces() counts marked faces too until garbage collection, so 4 here beside 3 in the file
    // shows that writing left the mesh as it was.
    EXPECT_EQ(k.n_faces(), 4u);  // the stored mesh is not collected
}

TEST(StlFile, BadStreamsAndDamagedCounts)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(writeStl(wide(dir.file("m.stl")), *makeGrid(2, 2, GridTexture::none)));
    const std::string good = testsupport::readFileBytes(dir.file("m.stl"));
    triMesh mesh;

    std::istringstream atEnd(good);
    atEnd.seekg(0, std::ios::end);
    // Seeking to the end alone leaves the stream good; reading past it sets the fail bit that
    // readStl must notice.
    atEnd.get();
    try {
        readStl(atEnd, mesh);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bad input stream");
    }

    std::string huge = good;
    std::memset(&huge[80], 0xFF, 4);  // four thousand million triangles announced
    const struct {
        const char* name;
        std::string bytes;
    } refused[] = {
        {"truncated", good.substr(0, good.size() - 10)},
        {"huge count", huge},
        {"short header", good.substr(0, 40)},
        {"text", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
                 "endfacet\nendsolid x\n"},
    };
    // The cases fail at different points: a last record cut short, a count beyond the data, a
    // header of only 40 bytes, and ASCII STL. The ASCII text is 105 bytes, longer than a binary
    // header, so its length alone does not give it away.
    for (const auto& c : refused) {
        std::istringstream in(c.bytes);
        EXPECT_FALSE(readStl(in, mesh)) << c.name;
    }
    // the refusal says what the reader found
    const std::size_t body = good.size() - 84;
    // The byte figure is 4,294,967,295 x 50, which overflows 32 bits and so needs 64-bit
    // arithmetic. For the 2 by 2 grid, 8 x 50 = 400 bytes really follow the header.
    const struct {
        std::string bytes;
        std::string reason;
    } reasons[] = {
        {huge, "the STL header counts 4,294,967,295 triangles (214,748,364,750 bytes), but only " +
                   qelta::types::groupedDigits(static_cast<std::int64_t>(body)) + " bytes follow it"},
        {good.substr(0, 40), "the STL data is shorter than its 84-byte header: 40 bytes"},
    };
    for (const auto& c : reasons) {
        std::istringstream in(c.bytes);
        qelta::types::refusal reason;
        EXPECT_FALSE(readStl(in, mesh, &reason));
        EXPECT_EQ(reason.text(), c.reason);
    }
    // The parent folder does not exist, and the writer reports that by throwing rather than by
    // returning false.
    EXPECT_THROW(writeStl(wide(dir.file("no/such/folder/m.stl")), mesh), std::runtime_error);
}
