/*
 * Feeds PLY files, built mostly in memory, to OpenMesh::IO::PLYReaderMod and checks the resulting
 * mesh, the option bits handed back and the text of the messages. Most tests go through readInto,
 * which prepares the mesh attributes, puts an importer between reader and mesh, captures the
 * standard streams during the read and returns success, options and messages together. The bodies
 * are written byte by byte or as text, so that the expected values follow from the header and the
 * numbers beside it. Valid layouts, damaged files and the agreement of little-endian and
 * big-endian reads are covered in turn. The last but one test uses the reader's path-based calls
 * on a real file instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "scanner/clouds/PLYReaderMod.h"
#include "support/testSupport.h"

#include <OpenMesh/Core/IO/importer/ImporterT.hh>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;
using OpenMesh::IO::Options;

// Collects what the reader writes to standard error and to OpenMesh's error and log streams
// (both end up on the standard streams).
class CapturedMessages {
public:
    // The stream buffers are swapped here and the former ones kept, so capture starts with
    // construction. Captures may nest: an inner one remembers the outer one's buffer and gives it
    // back.
    CapturedMessages() : oldErr_(std::cerr.rdbuf(text_.rdbuf())), oldLog_(std::clog.rdbuf(text_.rdbuf())) {}
    // Puts the former buffers back before text_ is destroyed. Without this std::cerr and std::clog
    // would keep pointing at a dead buffer, and the next message would write into freed memory.
    ~CapturedMessages()
    {
        std::cerr.rdbuf(oldErr_);
        std::clog.rdbuf(oldLog_);
    }
    std::string text() const { return text_.str(); }

private:
    // Must stay declared before the two pointers: members are initialised in declaration order,
    // and the constructor hands out the buffer of text_ while it initialises them.
    std::ostringstream text_;
    std::streambuf* oldErr_;
    std::streambuf* oldLog_;
};

// What one read left behind. The options serve both ways: readInto stores the request in them, and
// the reader overwrites them with what it found.
struct ReadResult {
    bool ok = false;
    Options options;
    std::string messages;
};

// Reads the bytes into the caller's mesh, which is filled in place and can be inspected even after
// a failed read. The request is passed as plain bits, so a test can combine flags freely,
// including ones that do not fit the file.
ReadResult readInto(Mesh& mesh, const std::string& bytes, Options::value_type requested)
{
    // The importer stores normals, colours and texture coordinates only in a mesh that has these
    // attributes, so they are requested before the read. What the reader delivers is then governed
    // by the option bits alone.
    mesh.request_vertex_normals();
    mesh.request_vertex_colors();
    mesh.request_vertex_texcoords2D();
    OpenMesh::IO::ImporterT<Mesh> importer(mesh);
    // The stream takes the string with its length, so zero bytes in a binary body do not end it
    // early.
    std::istringstream in(bytes);
    ReadResult r;
    r.options = requested;
    // Starts only after the mesh and the importer are set up and lasts until the return, so the
    // messages belong to the read.
    CapturedMessages captured;
    OpenMesh::IO::PLYReaderMod reader;
    r.ok = reader.read(in, importer, r.options);
    std::cerr.flush();
    r.messages = captured.text();
    return r;
}

// Five vertices with normals, colours and custom properties; a quad and a triangle, the faces
// with a custom flag. Written by Python's struct module in the form named by the first argument.
const char* const customFileScript = R"PY(
import struct, sys
def write(fmt, path):
  V = [(0,0,0), (1,0,0), (1,1,0), (0,1,0), (2,0.5,0)]
  colours = [(255,0,0), (0,255,0), (0,0,255), (10,20,30), (200,100,50)]
  quality = [0.5, 1.5, 2.5, 3.5, 4.5]
  tags = [[], [1], [2,3], [4,5,6], [7]]
  faces = [([0,1,2,3], 7), ([1,4,2], 9)]
  head = "ply\nformat %s 1.0\ncomment test file\nelement vertex 5\n" % fmt
  head += "".join("property float %s\n" % n for n in ("x","y","z","nx","ny","nz"))
  head += "property uchar red\nproperty uchar green\nproperty uchar blue\n"
  head += "property float quality\nproperty list uchar int tags\n"
  head += "element face 2\nproperty list uchar int vertex_indices\nproperty uchar flag\nend_header\n"
  if fmt == "ascii":
      b = ""
      for i in range(5):
          b += "%g %g %g 0 0 1 %d %d %d %g %d %s\n" % (V[i] + colours[i] + (quality[i], len(tags[i]), " ".join(map(str, tags[i]))))
      for f, flag in faces:
          b += "%d %s %d\n" % (len(f), " ".join(map(str, f)), flag)
      data = head.encode() + b.encode()
  else:
      e = "<" if fmt == "binary_little_endian" else ">"
      b = b""
      for i in range(5):
          b += struct.pack(e + "ffffffBBBf", *(V[i] + (0,0,1) + colours[i] + (quality[i],)))
          b += struct.pack(e + "B" + "i" * len(tags[i]), len(tags[i]), *tags[i])
      for f, flag in faces:
          b += struct.pack(e + "B" + "i" * len(f) + "B", len(f), *(f + [flag]))
      data = head.encode() + b
  open(path, "wb").write(data)
for fmt in ("ascii", "binary_little_endian", "binary_big_endian"):
  write(fmt, "%s/%s.ply" % (sys.argv[1], fmt))
)PY";

// Reads the same five vertices and two faces from three files that differ only in their encoding.
// The geometry has to agree in all of them, while the custom properties and the returned options
// depend on the form.
TEST(PLYReaderMod, ReadsCustomPropertyFilesInAllThreeForms)
{
    testsupport::TempDir dir;
    const float expected[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0.5f, 0}};
    // The script takes the directory as its first argument and names each file after its format,
    // which is how the loop below finds them.
    ASSERT_EQ(testsupport::runPython(customFileScript, "'" + dir.path() + "'"), 0);
    for (const std::string format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file(format + ".ply");
        Mesh mesh;
        // Binary and Custom are requested for all three forms, although neither form can give back
        // both.
        const ReadResult r = readInto(mesh, testsupport::readFileBytes(path),
                                      Options::Binary | Options::VertexNormal | Options::VertexColor | Options::Custom);
        ASSERT_TRUE(r.ok) << r.messages;
        const bool binary = format != "ascii";
        // The reader drops the request bit that does not apply: an ASCII file loses Binary and
        // keeps Custom, a binary file keeps Binary and loses Custom.
        EXPECT_EQ(Options::value_type(r.options),
                  Options::VertexNormal | Options::VertexColor | (binary ? Options::Binary : Options::Custom));
        ASSERT_EQ(mesh.n_vertices(), 5u);
        // The tags lists differ in length, so these points also prove that the lists are stepped
        // over exactly. In the binary files the list takes 1 byte for vertex 0 and 1 + 3 * 4 = 13
        // bytes for vertex 3; one wrong step would shift the vertices after it.
        for (int i = 0; i < 5; ++i) {
            const auto vh = mesh.vertex_handle(i);
            EXPECT_EQ(mesh.point(vh), Mesh::Point(expected[i][0], expected[i][1], expected[i][2])) << i;
            EXPECT_EQ(mesh.normal(vh), Mesh::Normal(0, 0, 1));
        }
        EXPECT_EQ(mesh.color(mesh.vertex_handle(3)), Mesh::Color(10, 20, 30));
        // the quad is split into two triangles
        EXPECT_EQ(mesh.n_faces(), 3u);

        // The handle types mirror the header: a float scalar, a list of int held as a vector, and
        // an uchar on the faces. A lookup by name with another type would not match the property.
        OpenMesh::VPropHandleT<float> quality;
        OpenMesh::VPropHandleT<std::vector<int>> tags;
        OpenMesh::FPropHandleT<unsigned char> flag;
        // custom properties are kept from ASCII bodies only; binary bodies step over them
        ASSERT_EQ(mesh.get_property_handle(quality, "quality"), !binary);
        ASSERT_EQ(mesh.get_property_handle(tags, "tags"), !binary);
        ASSERT_EQ(mesh.get_property_handle(flag, "flag"), !binary);
        if (!binary) {
            EXPECT_FLOAT_EQ(mesh.property(quality, mesh.vertex_handle(4)), 4.5f);
            EXPECT_EQ(mesh.property(tags, mesh.vertex_handle(3)), (std::vector<int>{4, 5, 6}));
            // Vertex 0 has a list count of 0, which must give an empty vector and not the values
            // of a neighbour.
            EXPECT_TRUE(mesh.property(tags, mesh.vertex_handle(0)).empty());
            // Faces 0 and 1 are the halves of the quad, so the file's second face, with flag 9,
            // has handle 2.
            EXPECT_EQ(mesh.property(flag, mesh.face_handle(2)), 9);
            // without the request, as the loaders read, the custom values are stepped over
            Mesh plain;
            // A fresh mesh is needed, since the first one already has the custom properties and
            // the lookup at the end could not tell where they came from.
            const ReadResult p = readInto(plain, testsupport::readFileBytes(path), Options::VertexNormal);
            ASSERT_TRUE(p.ok) << p.messages;
            // The file has colours too, but they were not requested, so their bit stays out of the
            // result.
            EXPECT_EQ(Options::value_type(p.options), Options::VertexNormal);
            EXPECT_EQ(plain.n_faces(), 3u);
            EXPECT_EQ(plain.point(plain.vertex_handle(4)), Mesh::Point(2, 0.5f, 0));
            EXPECT_FALSE(plain.get_property_handle(quality, "quality"));
        } else {
            // Dropping custom data is not an error: the read succeeds and only the messages tell
            // the caller what was left out.
            EXPECT_NE(r.messages.find("Custom Properties not supported in binary files. Skipping"), std::string::npos);
            EXPECT_NE(r.messages.find("property tags belongs to unsupported element vertex"), std::string::npos);
        }
    }
}

// The returned options are the meeting of request and content: an attribute bit comes back only if
// it was asked for and the file has it. The blocks vary one side at a time, then go on to header
// spelling, missing coordinates and unsupported types.
TEST(PLYReaderMod, ReturnsWhatTheFileHasAndTheCallerAsked)
{
    // One vertex at (1, 2, 3) with normal (0, 1, 0) and float colours (0.5, 1, 0), shared by the
    // first two blocks so that only the request differs.
    const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                              "property float z\nproperty float nx\nproperty float ny\nproperty float nz\n"
                              "property float red\nproperty float green\nproperty float blue\nend_header\n"
                              "1 2 3 0 1 0 0.5 1 0\n";
    {
        Mesh mesh;
        const ReadResult r = readInto(mesh, ascii, Options::Binary | Options::VertexNormal);
        // ColorFloat describes how the file stores colours and is reported even when VertexColor
        // is not.
        ASSERT_TRUE(r.ok);
        // no binary bit for an ASCII file, whatever the caller passed; colours were not asked for
        EXPECT_EQ(Options::value_type(r.options), Options::VertexNormal | Options::ColorFloat);
        EXPECT_EQ(mesh.normal(mesh.vertex_handle(0)), Mesh::Normal(0, 1, 0));
    }
    {
        Mesh mesh;
        // The reverse request: the normals in the file are now stepped over and their bit is
        // absent.
        const ReadResult r = readInto(mesh, ascii, Options::VertexColor);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(Options::value_type(r.options), Options::VertexColor | Options::ColorFloat);
        // float colours scale by 255 and truncate; alpha defaults to opaque
        EXPECT_EQ(mesh.color(mesh.vertex_handle(0)), Mesh::Color(127, 255, 0));
    }
    {
        // the type word may follow the name; an integer colour keeps its low eight bits
        Mesh mesh;
        // The magic word is accepted in capitals, with a trailing space and a carriage return.
        // Mixed case is refused, as the first case of BrokenFilesFailWithTheirMessages shows.
        const ReadResult r = readInto(mesh,
                                      "PLY \r\nformat ascii 1.0\nelement vertex 1\nproperty x float\nproperty y float\n"
                                      "property z float\nproperty int red\nend_header\n4 5 6 300\n",
                                      Options::VertexColor);
        ASSERT_TRUE(r.ok) << r.messages;
        EXPECT_EQ(mesh.point(mesh.vertex_handle(0)), Mesh::Point(4, 5, 6));
        // 300 = 256 + 44, so red is 44. Green and blue are not declared and stay 0.
        EXPECT_EQ(mesh.color(mesh.vertex_handle(0)), Mesh::Color(44, 0, 0));
    }
    {
        // a binary file without z reads with z = 0 (only ASCII bodies insist on three coordinates)
        const float xy[2] = {3.f, 4.f};
        Mesh mesh;
        // The body is exactly 8 bytes, two floats, so a reader that expected a third coordinate
        // would run out of data. The floats are copied as they lie in memory, which matches the
        // header on a little-endian machine.
        const ReadResult r = readInto(mesh,
                                      "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
                                      "property float y\nend_header\n" + std::string(reinterpret_cast<const char*>(xy), 8),
                                      Options::VertexNormal);
        ASSERT_TRUE(r.ok) << r.messages;
        EXPECT_EQ(mesh.point(mesh.vertex_handle(0)), Mesh::Point(3, 4, 0));
    }
    {
        // a big-endian file returns only the binary bit; a double coordinate reads as 0 with a
        // message and the following values still come from the right bytes
        std::string body;
        // Appends the bytes of a value from last to first, which turns a little-endian value in
        // memory into big-endian file order. The calls below must follow the order of the
        // properties in the header.
        auto be = [&](const void* p, int n) {
            for (int k = n - 1; k >= 0; --k)
                body += static_cast<const char*>(p)[k];
        };
        const double x = 7.0;
        const float y = 8.0f, z = 9.0f;
        be(&x, 8);
        be(&y, 4);
        be(&z, 4);
        Mesh mesh;
        // MSB is passed in but does not come back, and VertexNormal drops out because the file has
        // no normals.
        const ReadResult r = readInto(mesh,
                                      "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty double x\n"
                                      "property float y\nproperty float z\nend_header\n" + body,
                                      Options::VertexNormal | Options::MSB);
        ASSERT_TRUE(r.ok) << r.messages;
        EXPECT_EQ(Options::value_type(r.options), Options::Binary);
        // The double fills bytes 0 to 7, so y has to come from byte 8 and z from byte 12. Stepping
        // only 4 bytes for x would garble both.
        EXPECT_EQ(mesh.point(mesh.vertex_handle(0)), Mesh::Point(0, 8, 9));
        EXPECT_NE(r.messages.find("unsupported conversion type to float: 16"), std::string::npos);
    }
}

// Each case is one defect in an otherwise small file. The read must return false, and the message
// must name the defect, so that a user can tell a cut file from an unsupported one.
TEST(PLYReaderMod, BrokenFilesFailWithTheirMessages)
{
    // The shared heads stop before end_header, so a case can add further elements, close the
    // header or leave it open.
    const std::string vertexHead = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string asciiHead = "ply\nformat ascii 1.0\n" + vertexHead;
    const std::string leHead = "ply\nformat binary_little_endian 1.0\n" + vertexHead;
    // Some cases hinge on sizes. The binary one declares two vertices of 12 bytes but supplies 20
    // bytes instead of 24. The count of 4000000000 fits an unsigned 32-bit number but not a signed
    // one, and a single row follows it, so the reader must end with the message about missing
    // data. The cut face row promises three indices and holds two.
    struct Case {
        const char* what;
        std::string bytes;
        const char* message; // empty: the read fails without a word
    } cases[] = {
        {"wrong magic", "Ply\nformat ascii 1.0\n" + vertexHead + "end_header\n1 2 3\n4 5 6\n", ""},
        {"format line cut", "ply\nformat", "Defect PLY header detected"},
        {"unknown format", "ply\nformat binary 1.0\n" + vertexHead + "end_header\n", "Unsupported PLY format: binary"},
        {"no end_header", asciiHead, "Error while reading PLY file header"},
        {"no z", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n1 2\n",
         "[PLYReader] : Only vertex dimension 3 is supported."},
        {"ascii body cut short", asciiHead + "end_header\n1 2 3\n4 5", "[PLYReader] : File ends before all declared vertices and faces were read"},
        {"ascii faces missing", asciiHead + "element face 1\nproperty list uchar int vertex_indices\nend_header\n1 2 3\n4 5 6\n",
         "[PLYReader] : File ends before all declared vertices and faces were read"},
        {"ascii face list cut", asciiHead + "element face 1\nproperty list uchar int vertex_indices\nend_header\n1 2 3\n4 5 6\n3 0 1 \n",
         "[PLYReader] : File ends before all declared vertices and faces were read"},
        {"ascii bad number", asciiHead + "end_header\n1 2 3\n4 five 6\n", "[PLYReader] : Bad value in the body of the file"},
        {"binary body cut short", leHead + "end_header\n" + std::string(20, '\0'),
         "[PLYReader] : File ends before all declared vertices and faces were read"},
        {"count far beyond the data", "ply\nformat ascii 1.0\nelement vertex 4000000000\nproperty float x\nproperty float y\n"
                                      "property float z\nend_header\n1 2 3\n",
         "[PLYReader] : File ends before all declared vertices and faces were read"},
        {"face element first", "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n" + vertexHead + "end_header\n",
         "[PLYReader] : element vertex after element face is not supported"},
        {"element before vertices", "ply\nformat ascii 1.0\nelement material 1\nproperty float k\n" + vertexHead + "end_header\n",
         "[PLYReader] : element vertex after element material is not supported"},
        {"list with int count", asciiHead + "element face 1\nproperty list int int vertex_indices\nend_header\n",
         "Unsupported Index type for property list: int"},
        {"binary scalar of unknown type", leHead + "property half q\nend_header\n", "cannot skip property"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh mesh;
        const ReadResult r = readInto(mesh, c.bytes, Options::VertexNormal);
        EXPECT_FALSE(r.ok);
        // An empty message demands complete silence. Otherwise the text only has to occur
        // somewhere in the output, so that further messages around it do no harm.
        if (*c.message == '\0')
            EXPECT_EQ(r.messages, "");
        else
            EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
    }
}

// Damages one small valid file at each of its bytes, first by cutting it there and then by
// overwriting that byte. This reaches the header, the vertex records and the face list without a
// separate case for each.
TEST(PLYReaderMod, CutOrBentBinaryFilesFailCleanly)
{
    std::string body;
    for (int v = 0; v < 3; ++v) {
        // Vertices (0,0,0), (1,0,0) and (0,1,0), each with normal (0,0,1): six floats, 24 bytes.
        const float xyz[6] = {float(v == 1), float(v == 2), 0.f, 0.f, 0.f, 1.f};
        body.append(reinterpret_cast<const char*>(xyz), 24);
    }
    // One face: the count 3 in one byte, then the indices 0, 1 and 2 as 4-byte little-endian
    // integers. The length 13 is given because the literal contains zero bytes, at which a plain C
    // string would end.
    body += std::string("\x03\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 13);
    const std::string file = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                             "property float y\nproperty float z\nproperty float nx\nproperty float ny\n"
                             "property float nz\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n" +
                             body;
    // readInto captures on its own and puts this buffer back each time, so anything written
    // between the reads stays off the console as well.
    CapturedMessages quiet;
    // Tries each proper prefix, from the empty file to the one that lacks only its last byte. None
    // may pass as a complete file.
    for (std::size_t n = 0; n < file.size(); ++n) {
        Mesh mesh;
        EXPECT_FALSE(readInto(mesh, file.substr(0, n), Options::VertexNormal).ok) << n;
    }
    Mesh whole;
    // The control for the loop above: the uncut file reads, so the failures there come from the
    // cuts.
    EXPECT_TRUE(readInto(whole, file, Options::VertexNormal).ok);
    EXPECT_EQ(whole.n_faces(), 1u);
    // a list count or index turned to 0xFF must not read or add beyond the data
    for (std::size_t n = 0; n < file.size(); ++n) {
        // One byte differs from the valid file in each round. At the face's count byte the list
        // would claim 255 indices, or 1020 bytes, where 12 are present.
        std::string bent = file;
        bent[n] = '\xff';
        Mesh mesh;
        // The result is not checked, because some changes, such as one inside a coordinate, still
        // leave a readable file. What must hold is that no more than the three vertices of the
        // file appear.
        readInto(mesh, bent, Options::VertexNormal);
        EXPECT_LE(mesh.n_vertices(), 3u);
    }
}

// Layouts that other writers may produce and that must not fail the read, even where the reader
// ignores part of them or complains.
TEST(PLYReaderMod, UnusualButValidLayoutsRead)
{
    {
        // an extra element after the faces, an unknown keyword, and a second vertex list:
        // only the last vertex list is used
        Mesh mesh;
        // The face row holds both lists: 2 1 0 for the first and 0 1 2 for the second. They have
        // opposite orientation, so the corner order shows which one was used. The 5 on the last
        // line belongs to the edge element.
        const ReadResult r = readInto(mesh,
                                      "ply\nformat ascii 1.0\nobj_info x\nelement vertex 3\nproperty float x\n"
                                      "property float y\nproperty float z\nelement face 1\n"
                                      "property list uchar int vertex_indices\nproperty list uchar int vertex_indices\n"
                                      "element edge 1\nproperty int a\nend_header\n"
                                      "0 0 0\n1 0 0\n0 1 0\n3 2 1 0 3 0 1 2\n5\n",
                                      Options::VertexNormal);
        ASSERT_TRUE(r.ok) << r.messages;
        // The file has no normals and is ASCII, so nothing is left of the request.
        EXPECT_EQ(Options::value_type(r.options), 0);
        ASSERT_EQ(mesh.n_faces(), 1u);
        std::vector<int> corners;
        for (auto v : mesh.fv_range(mesh.face_handle(0)))
            corners.push_back(v.idx());
        // Walking round a face may start at any corner, so the corner 0 is brought to the front.
        // Rotation keeps the orientation: the first list would end up as 0 2 1 and fail the
        // comparison.
        std::rotate(corners.begin(), std::find(corners.begin(), corners.end(), 0), corners.end());
        EXPECT_EQ(corners, (std::vector<int>{0, 1, 2}));
        EXPECT_NE(r.messages.find("Unsupported keyword : obj_info"), std::string::npos);
    }
    {
        // binary faces with uchar counts and uint or ushort indices, 16-bit colours; an
        // out-of-range index is refused by the importer without stopping the read
        for (const char* indexType : {"uint", "ushort"}) {
            SCOPED_TRACE(indexType);
            // Selects 4-byte or 2-byte indices in the body to match the type named in the header.
            const bool wide = std::string(indexType) == "uint";
            std::string body;
            for (int v = 0; v < 3; ++v) {
                // A vertex record is 12 bytes of position and 2 of red, 14 in all, so vertex 2
                // starts at byte 28. Its point and colour are checked below to confirm the stride.
                const float xyz[3] = {float(v == 1), float(v == 2), 0.f};
                body.append(reinterpret_cast<const char*>(xyz), 12);
                const std::uint16_t red = 300;
                body.append(reinterpret_cast<const char*>(&red), 2);
            }
            for (std::uint32_t face : {0u, 1u}) {
                body += '\x03';
                // Face 0 is valid. Face 1 refers to vertex 99 of three.
                const std::uint32_t idx[3] = {0, 1, face == 0 ? 2u : 99u};
                for (std::uint32_t i : idx) {
                    const std::uint16_t i16 = std::uint16_t(i);
                    body.append(wide ? reinterpret_cast<const char*>(&i) : reinterpret_cast<const char*>(&i16), wide ? 4 : 2);
                }
            }
            Mesh mesh;
            const ReadResult r = readInto(mesh,
                                          "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                                          "property float y\nproperty float z\nproperty ushort red\nelement face 2\n"
                                          "property list uchar " + std::string(indexType) + " vertex_indices\nend_header\n" + body,
                                          Options::VertexNormal | Options::VertexColor);
            ASSERT_TRUE(r.ok) << r.messages;
            // The read reports success although one of the two declared faces is absent, so
            // callers cannot take the declared count for the number of faces in the mesh.
            EXPECT_EQ(mesh.n_faces(), 1u);
            EXPECT_EQ(mesh.point(mesh.vertex_handle(2)), Mesh::Point(0, 1, 0));
            EXPECT_EQ(mesh.color(mesh.vertex_handle(2)), Mesh::Color(44, 0, 0));
        }
    }
}

// A binary vertex element without properties has records of no bytes: its vertices are read
// as points at the origin, as the value-by-value loop always did.
TEST(PLYReaderMod, BinaryVerticesWithoutPropertiesSitAtTheOrigin)
{
    // Four records of 0 bytes take no data at all, so the number of vertices has to come from the
    // header. Deriving it from the body size and the record size would mean a division by zero.
    Mesh mesh;
    const ReadResult r = readInto(
        mesh, "ply\nformat binary_little_endian 1.0\nelement vertex 4\nend_header\n" + std::string(4, '\0'), 0);
    ASSERT_TRUE(r.ok) << r.messages;
    ASSERT_EQ(mesh.n_vertices(), 4u);
    EXPECT_EQ(mesh.point(mesh.vertex_handle(3)), Mesh::Point(0, 0, 0));
}

// Float colours outside 0..1, huge ones and NaN become channel values 0..255 (NaN 0) instead of
// an undefined conversion.
TEST(PLYReaderMod, FloatColoursAreClamped)
{
    // Both bodies carry the same colours, since text and binary values have to be clamped alike.
    for (const bool binary : {false, true}) {
        SCOPED_TRACE(binary ? "binary" : "ascii");
        // Vertex 0 goes slightly beyond the range on both sides. In vertex 1, 8.4e6 * 255 =
        // 2.142e9 is just below the largest 32-bit int, while 1e38 * 255 exceeds even the range of
        // a float. Vertex 2 has the two limits and an ordinary value.
        const float values[][3] = {{0.5f, 1.5f, -2.f}, {8.4e6f, std::nanf(""), 1e38f}, {0.f, 1.f, 0.25f}};
        std::string body;
        for (int v = 0; v < 3; ++v) {
            const float xyz[3] = {float(v == 1), float(v == 2), 0.f};
            if (binary) {
                body.append(reinterpret_cast<const char*>(xyz), 12);
                body.append(reinterpret_cast<const char*>(values[v]), 12);
            } else {
                std::ostringstream line;
                line << xyz[0] << ' ' << xyz[1] << ' ' << xyz[2];
                for (float c : values[v])
                    line << ' ' << (std::isnan(c) ? std::string("-1") : std::to_string(c)); // a text "nan" is no number
                body += line.str() + "\n";
            }
        }
        Mesh mesh;
        const ReadResult r =
            readInto(mesh,
                     std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                         " 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                         "property float red\nproperty float green\nproperty float blue\nend_header\n" + body,
                     Options::VertexColor);
        ASSERT_TRUE(r.ok) << r.messages;
        ASSERT_EQ(mesh.n_vertices(), 3u);
        // 0.5 gives 127, 1.5 is cut to 255 and -2 is raised to 0.
        EXPECT_EQ(mesh.color(mesh.vertex_handle(0)), Mesh::Color(127, 255, 0));
        EXPECT_EQ(mesh.color(mesh.vertex_handle(1))[0], 255);
        EXPECT_EQ(mesh.color(mesh.vertex_handle(1))[2], 255);
        // The text form carries -1 in this place, so only the binary file puts NaN to the test.
        if (binary) {
            EXPECT_EQ(mesh.color(mesh.vertex_handle(1))[1], 0); // NaN
        }
        // 0.25 * 255 = 63.75, truncated to 63. The limits 0 and 1 map exactly to 0 and 255.
        EXPECT_EQ(mesh.color(mesh.vertex_handle(2)), Mesh::Color(0, 255, 63));
    }
}

// Covers the calls that take a path: the probe can_u_read, the vertex count and the read itself,
// all on one reader object, so that a probe must not spoil the read that follows.
TEST(PLYReaderMod, FileReadAndFileTest)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("t.ply");
    testsupport::writeFileBytes(path, "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                                      "property float z\nend_header\n1 2 3\n");
    OpenMesh::IO::PLYReaderMod reader;
    EXPECT_EQ(reader.get_description(), "PLY polygon file format");
    EXPECT_TRUE(reader.can_u_read(path));
    // Asked directly after the successful probe and before any read, so the count is already known
    // from the probe.
    EXPECT_EQ(reader.vertexCount(), 1u);
    EXPECT_FALSE(reader.can_u_read(dir.file("t.obj")));
    Mesh mesh;
    OpenMesh::IO::ImporterT<Mesh> importer(mesh);
    Options options;
    // The options are left at their defaults: positions arrive without any attribute being
    // requested.
    EXPECT_TRUE(reader.read(path, importer, options));
    EXPECT_EQ(mesh.point(mesh.vertex_handle(0)), Mesh::Point(1, 2, 3));
    // Capture begins only here, so the text searched below comes from the attempt to open the
    // missing file.
    CapturedMessages captured;
    EXPECT_FALSE(reader.read(dir.file("missing.ply"), importer, options));
    EXPECT_NE(captured.text().find("[PLYReader] : cannot not open file "), std::string::npos);
}

// Little-endian vertex records of scalars are read a block at a time, big-endian ones value by
// value: the same values in both forms, over enough vertices to span several blocks, with colours
// of mixed types, texture coordinates, a property stepped over and faces, must read alike.
TEST(PLYReaderMod, BlockAndValueReadsAgree)
{
    // A record takes 12 + 8 + 12 + 1 + 2 + 4 + 4 + 8 = 51 bytes, so the vertices fill 3,060,000
    // bytes. The odd size and the single uchar at offset 32 also leave many values at unaligned
    // addresses.
    const int n = 60000;
    auto file = [&](bool little) {
        std::string s = std::string("ply\nformat binary_") + (little ? "little" : "big") +
                        "_endian 1.0\nelement vertex " + std::to_string(n) +
                        "\nproperty float x\nproperty float y\nproperty float z\nproperty double skip\n"
                        "property float nx\nproperty float ny\nproperty float nz\nproperty uchar red\n"
                        "property ushort green\nproperty float blue\nproperty int alpha\nproperty float u\n"
                        "property float v\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
        // Writes as many bytes as the argument's type has, so the cast at each call must match the
        // property type in the header. Changing one without the other shifts all later values.
        auto put = [&](auto value) {
            char b[sizeof value];
            std::memcpy(b, &value, sizeof value);
            if (!little)
                std::reverse(b, b + sizeof value);
            s.append(b, sizeof value);
        };
        for (int i = 0; i < n; ++i) {
            // The comma operator evaluates from left to right, which keeps the values in header
            // order. Arguments of a single call would have no such guarantee.
            put(float(i)), put(float(i % 7)), put(0.5f), put(double(i));
            put(0.f), put(0.6f), put(0.8f);
            put(std::uint8_t(i % 251)), put(std::uint16_t(i % 300)), put(float(i % 5) * 0.3f), put(std::int32_t(i % 256));
            put(0.25f), put(float(i % 3));
        }
        // Triangles 0 1 2 and 2 1 3 run along their common edge in opposite directions, so they
        // form a consistently oriented pair that the mesh accepts.
        put(std::uint8_t(3)), put(std::int32_t(0)), put(std::int32_t(1)), put(std::int32_t(2));
        put(std::uint8_t(3)), put(std::int32_t(2)), put(std::int32_t(1)), put(std::int32_t(3));
        return s;
    };
    const Options::value_type asked = Options::VertexNormal | Options::VertexColor | Options::VertexTexCoord;
    Mesh little, big;
    const ReadResult a = readInto(little, file(true), asked), b = readInto(big, file(false), asked);
    ASSERT_TRUE(a.ok) << a.messages;
    ASSERT_TRUE(b.ok) << b.messages;
    EXPECT_EQ(Options::value_type(a.options), Options::value_type(b.options));
    ASSERT_EQ(little.n_vertices(), std::size_t(n));
    ASSERT_EQ(big.n_vertices(), std::size_t(n));
    EXPECT_EQ(little.n_faces(), 2u);
    EXPECT_EQ(big.n_faces(), 2u);
    // Exact comparison is right here, since both files hold the same bits in different byte order.
    // The assertions stop at the first difference instead of reporting thousands of vertices.
    for (int i = 0; i < n; ++i) {
        const auto vh = little.vertex_handle(i);
        ASSERT_EQ(little.point(vh), big.point(vh)) << i;
        ASSERT_EQ(little.normal(vh), big.normal(vh)) << i;
        ASSERT_EQ(little.color(vh), big.color(vh)) << i;
        ASSERT_EQ(little.texcoord2D(vh), big.texcoord2D(vh)) << i;
    }
    // Agreement alone would not notice both reads being wrong in the same way, so two vertices are
    // checked against the formulas. For the last one, 59999 % 7 = 2, which gives (59999, 2, 0.5).
    EXPECT_EQ(little.point(little.vertex_handle(n - 1)), Mesh::Point(float(n - 1), float((n - 1) % 7), 0.5f));
    // For vertex 300 red is 300 % 251 = 49, green 300 % 300 = 0 and blue (300 % 5) * 0.3 = 0.
    // Alpha is in the file, but the mesh colour has three channels.
    EXPECT_EQ(little.color(little.vertex_handle(300)), Mesh::Color(49, 0, 0));
}

} // namespace
