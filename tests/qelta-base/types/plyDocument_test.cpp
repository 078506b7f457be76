/*
 * Checks the PLY reader and writer against each other and against files from a separate Python
 * writer. Documents are built column by column, written to a string and parsed back, and the
 * results are compared both as typed values and as bytes. Damaged input has to end in
 * std::runtime_error, mostly with an exact message, so rewording an error in the reader means
 * updating the table here. The shared sample document feeds several tests, and its element names,
 * row counts and column order are built into their expectations.
 */
#include <gtest/gtest.h>

#include "support/testSupport.h"
#include "types/plyDocument.h"

#include <cstring>
#include <sstream>

using qelta::types::plyDocument;
using qelta::types::plyType;

namespace {

std::string written(const plyDocument& doc)
{
    std::ostringstream out;
    doc.write(out);
    return out.str();
}

// Callers pass temporary strings and go on using the document afterwards, so the document has to
// own its values and not point into these bytes.
plyDocument parse(const std::string& bytes)
{
    return plyDocument::read(bytes.data(), bytes.size());
}

// Input that is wrongly accepted yields "(no error)", which then fails the comparison with the
// expected message. Only std::runtime_error is caught; an exception of an unrelated type escapes
// and fails the test.
std::string plyErrorOf(const std::string& bytes)
{
    try {
        parse(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

plyDocument sampleDocument()
{
    plyDocument doc;
    // The vertex columns are all added before the next addElement call, so nothing here depends on
    // this reference staying valid once the document grows.
    auto& v = doc.addElement("vertex", 3);
    // Each column needs exactly three values, one per row. The integer columns include the limits
    // of their types, so a wrong width or signedness shows up after a round trip.
    v.addProperty<float>("x", {1.5f, -2.25f, 3e-7f});
    v.addProperty<double>("w", {1e300, -0.0, 0.125});
    v.addProperty<std::uint8_t>("red", {0, 128, 255});
    v.addProperty<std::int8_t>("bucket_i", {-128, 0, 127});
    v.addProperty<std::int16_t>("s", {-32768, 7, 32767});
    v.addProperty<std::uint16_t>("us", {0, 1, 65535});
    // The minimum is written as a difference because 2147483648 does not fit in a 32-bit int, so
    // negating that literal would not give an int.
    v.addProperty<std::int32_t>("i", {-2147483647 - 1, 0, 2147483647});
    v.addProperty<std::uint32_t>("u", {0, 1, 4294967295u});
    auto& f = doc.addElement("face", 2);
    // The entries are stored flat and split by the fixed length 3, giving the rows 0 1 2 and 2 1
    // 0.
    f.addListProperty<std::int32_t>("vertex_indices", {0, 1, 2, 2, 1, 0}, 3);
    doc.addComment("made by a test");
    return doc;
}

TEST(PlyDocument, WrittenFileHasLittleEndianHeaderAndReadsBackExactly)
{
    const std::string bytes = written(sampleDocument());
    // The comment was added last but is expected ahead of the elements, while elements and
    // properties keep the order in which they were added.
    const std::string header = "ply\nformat binary_little_endian 1.0\ncomment made by a test\n"
                               "element vertex 3\nproperty float x\nproperty double w\nproperty uchar red\n"
                               "property char bucket_i\nproperty short s\nproperty ushort us\nproperty int i\n"
                               "property uint u\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
    // Stops the test on a mismatch, since the offsets into the body below rely on the header
    // having this exact length.
    ASSERT_EQ(bytes.substr(0, header.size()), header);
    // Rows are packed without padding, so a vertex takes 26 bytes. A face takes 13: one length
    // byte and three 4-byte indices. The body is therefore 3 * 26 + 2 * 13 = 104 bytes.
    const std::size_t row = 4 + 8 + 1 + 1 + 2 + 2 + 4 + 4;
    ASSERT_EQ(bytes.size(), header.size() + 3 * row + 2 * 13);
    // first value of the body: 1.5f little-endian
    EXPECT_EQ(bytes.substr(header.size(), 4), std::string("\x00\x00\xc0\x3f", 4));

    const plyDocument back = parse(bytes);
    ASSERT_EQ(back.comments(), std::vector<std::string>{"made by a test"});
    const auto& v = back.element("vertex");
    EXPECT_EQ(v.count(), 3u);
    EXPECT_EQ(v.getProperty<float>("x"), (std::vector<float>{1.5f, -2.25f, 3e-7f}));
    // Equality treats -0.0 and 0.0 as the same, so this line cannot notice a lost sign; the byte
    // comparison at the end of the test does.
    EXPECT_EQ(v.getProperty<double>("w"), (std::vector<double>{1e300, -0.0, 0.125}));
    EXPECT_EQ(v.getProperty<std::uint8_t>("red"), (std::vector<std::uint8_t>{0, 128, 255}));
    EXPECT_EQ(v.getProperty<std::int8_t>("bucket_i"), (std::vector<std::int8_t>{-128, 0, 127}));
    EXPECT_EQ(v.getProperty<std::int16_t>("s"), (std::vector<std::int16_t>{-32768, 7, 32767}));
    EXPECT_EQ(v.getProperty<std::uint16_t>("us"), (std::vector<std::uint16_t>{0, 1, 65535}));
    EXPECT_EQ(v.getProperty<std::int32_t>("i"), (std::vector<std::int32_t>{-2147483647 - 1, 0, 2147483647}));
    EXPECT_EQ(v.getProperty<std::uint32_t>("u"), (std::vector<std::uint32_t>{0, 1, 4294967295u}));
    std::vector<std::int32_t> entries;
    std::vector<std::uint64_t> rows;
    // The second output holds offsets into the entries, one more than there are rows: row i runs
    // from rows[i] up to but not including rows[i + 1].
    back.element("face").getListAsInt32("vertex_indices", entries, rows);
    EXPECT_EQ(entries, (std::vector<std::int32_t>{0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(rows, (std::vector<std::uint64_t>{0, 3, 6}));
    // what was read writes the same bytes again
    EXPECT_EQ(written(back), bytes);
}

TEST(PlyDocument, ReadsFilesOfAnIndependentWriterInAllThreeForms)
{
    // Python's struct module writes the same content as ASCII, little- and big-endian bodies;
    // the lists vary in length and entry type, an extra element and obj_info line are ignored.
    const char* script = R"PY(
import struct, sys
def write(fmt, path):
  verts = [(0.5, -1.25, 3.0, 10, -5), (1e-3, 2.0, -7.5, 255, 127)]
  faces = [[0, 1, 1], [1, 0, 1, 0]]
  head = "ply\r\nformat %s 1.0\r\ncomment from python\r\nobj_info anything\r\n" % fmt
  head += "element vertex 2\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\n"
  head += "property uchar red\r\nproperty char bucket_i\r\n"
  head += "element face 2\r\nproperty list uchar ushort vertex_index\r\nelement extra 1\r\nproperty int q\r\nend_header\n"
  if fmt == "ascii":
      body = "".join("%r %r %r %d %d\n" % v for v in verts)
      body += "".join("%d %s\n" % (len(f), " ".join(map(str, f))) for f in faces)
      body += "  -9  \n"
      data = head.encode() + body.encode()
  else:
      e = "<" if fmt == "binary_little_endian" else ">"
      body = b"".join(struct.pack(e + "fffBb", *v) for v in verts)
      body += b"".join(struct.pack(e + "B" + "H" * len(f), len(f), *f) for f in faces)
      body += struct.pack(e + "i", -9)
      data = head.encode() + body
  open(path, "wb").write(data)
for fmt in ("ascii", "binary_little_endian", "binary_big_endian"):
  write(fmt, "%s/%s.ply" % (sys.argv[1], fmt))
)PY";
    testsupport::TempDir dir;
    // The script writes one file per format into this directory, and without them the loop below
    // has nothing to read, so a failed run ends the test here.
    ASSERT_EQ(testsupport::runPython(script, "'" + dir.path() + "'"), 0);
    for (const char* format : {"ascii", "binary_little_endian", "binary_big_endian"}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file(std::string(format) + ".ply");
        // The script ends its header lines with CR LF but end_header with LF alone. The reader
        // must drop the carriage returns and begin the body right after that last line feed.
        const plyDocument doc = parse(testsupport::readFileBytes(path));
        EXPECT_EQ(doc.comments(), std::vector<std::string>{"from python"});
        const auto& v = doc.element("vertex");
        EXPECT_EQ(v.getProperty<float>("x"), (std::vector<float>{0.5f, 1e-3f}));
        EXPECT_EQ(v.getProperty<float>("y"), (std::vector<float>{-1.25f, 2.0f}));
        EXPECT_EQ(v.getProperty<float>("z"), (std::vector<float>{3.0f, -7.5f}));
        EXPECT_EQ(v.getProperty<std::uint8_t>("red"), (std::vector<std::uint8_t>{10, 255}));
        EXPECT_EQ(v.getProperty<std::int8_t>("bucket_i"), (std::vector<std::int8_t>{-5, 127}));
        std::vector<std::int32_t> entries;
        std::vector<std::uint64_t> rows;
        // The file stores these indices as ushort, and they are widened to 32 bits here. The faces
        // have 3 and 4 entries, hence the offsets 0, 3 and 7.
        doc.element("face").getListAsInt32("vertex_index", entries, rows);
        EXPECT_EQ(entries, (std::vector<std::int32_t>{0, 1, 1, 1, 0, 1, 0}));
        EXPECT_EQ(rows, (std::vector<std::uint64_t>{0, 3, 7}));
        // This element follows the variable-length lists, so reading -9 shows that the face rows
        // were consumed to the exact byte, or to the exact token in ASCII.
        EXPECT_EQ(doc.element("extra").getProperty<std::int32_t>("q"), std::vector<std::int32_t>{-9});
    }
}

TEST(PlyDocument, TypedAccessNamesPropertyRequestedAndStoredType)
{
    const plyDocument doc = parse(written(sampleDocument()));
    const auto& v = doc.element("vertex");
    try {
        // Access is strict about type: a float column is not converted to double, even though that
        // would lose nothing.
        v.getProperty<double>("x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "PLY: property x of element vertex requested as double but stored as float");
    }
    // The two types have the same size but differ in sign, which is enough to be refused.
    EXPECT_THROW(v.getProperty<std::uint8_t>("bucket_i"), std::runtime_error);
    EXPECT_THROW(v.getProperty<float>("nx"), std::runtime_error);
    EXPECT_THROW(doc.element("edge"), std::runtime_error);
    // Lists and scalars have separate accessors. Asking for a list as a scalar column throws, and
    // so does the reverse at the end of this test.
    EXPECT_THROW(doc.element("face").getProperty<std::int32_t>("vertex_indices"), std::runtime_error);
    std::vector<std::int32_t> entries;
    std::vector<std::uint64_t> rows;
    EXPECT_THROW(v.getListAsInt32("x", entries, rows), std::runtime_error);
}

TEST(PlyDocument, ColumnsOfTheWrongLengthAreRefused)
{
    plyDocument doc;
    auto& v = doc.addElement("vertex", 2);
    EXPECT_THROW(v.addProperty<float>("x", {1.0f}), std::runtime_error);
    // Two rows of two entries need four values, and only three are given.
    EXPECT_THROW(v.addListProperty<std::int32_t>("l", {1, 2, 3}, 2), std::runtime_error);
    // The 512 values do match two rows of 256. The refusal is about the row length, because the
    // length is written as a uchar, which ends at 255.
    EXPECT_THROW(v.addListProperty<std::int32_t>("l", std::vector<std::int32_t>(2 * 256), 256), std::runtime_error);
    // This succeeds although "x" was refused above, so a rejected column must not leave its name
    // behind. Only the repeat on the next line is a duplicate.
    v.addProperty<float>("x", {1.0f, 2.0f});
    EXPECT_THROW(v.addProperty<float>("x", {1.0f, 2.0f}), std::runtime_error);
    EXPECT_THROW(doc.addElement("vertex", 1), std::runtime_error);
}

TEST(PlyDocument, MalformedAndTruncatedInputGivesClearErrors)
{
    // The cases are put together from these pieces. Those holding end_header finish the header, so
    // whatever a case appends after them is body.
    const std::string le = "ply\nformat binary_little_endian 1.0\n";
    const std::string asc = "ply\nformat ascii 1.0\n";
    const std::string vtx = "element vertex 2\nproperty float x\nend_header\n";
    const std::string list = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // Row counts are checked against the bytes left before any row is read: two float rows need 8
    // bytes, so 6 are refused at once. Cases meant to fail inside a row must pass that check
    // first. In "binary row cut short" the smallest row is 1 + 4 = 5 bytes and 7 are present, but
    // the one-entry list uses 5 and leaves 2 for a 4-byte float.
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"empty input", "", "PLY: not a PLY file: the first line is not \"ply\""},
        {"wrong magic", "Ply\n" + vtx, "PLY: not a PLY file: the first line is not \"ply\""},
        {"no end_header", asc + "element vertex 1\nproperty float x\n", "PLY: the header has no end_header line"},
        {"no format", "ply\n" + vtx + "1 2", "PLY: the header has no format line"},
        {"bad format", "ply\nformat binary 1.0\n" + vtx, "PLY: unsupported format binary"},
        {"bad version", "ply\nformat ascii 2.0\n" + vtx, "PLY: unsupported version 2.0"},
        {"unknown keyword", asc + "elements vertex 2\n" + vtx, "PLY: unknown header line: elements vertex 2"},
        {"property first", asc + "property float x\n" + vtx, "PLY: property before any element: property float x"},
        {"unknown type", asc + "element vertex 1\nproperty half x\nend_header\n1\n",
         "PLY: unknown type half in: property half x"},
        {"float list length", asc + "element face 1\nproperty list float int v\nend_header\n",
         "PLY: bad list length type float in: property list float int v"},
        {"negative count", asc + "element vertex -1\nend_header\n", "PLY: bad element count in: element vertex -1"},
        {"count with exponent", asc + "element vertex 1e3\nend_header\n",
         "PLY: bad element count in: element vertex 1e3"},
        {"property twice", asc + "element vertex 1\nproperty float x\nproperty int x\nend_header\n1 1\n",
         "PLY: property x declared twice in element vertex"},
        {"count beyond the data",
         le + "element vertex 4000000000\nproperty float x\nend_header\n" + std::string(16, '\0'),
         "PLY: element vertex declares 4,000,000,000 rows, more than the 16 bytes left in the file can hold"},
        {"ascii count beyond the data",
         asc + "element vertex 3\nproperty float x\nproperty float y\nend_header\n1 2\n3 4\n",
         "PLY: element vertex declares 3 rows, more than the 8 bytes left in the file can hold"},
        {"binary body cut short", le + vtx + std::string(6, '\0'),
         "PLY: element vertex declares 2 rows, more than the 6 bytes left in the file can hold"},
        {"binary row cut short",
         le + "element face 1\nproperty list uchar int l\nproperty float y\nend_header\n" +
             std::string("\x01\x07\x00\x00\x00\x00\x00", 7),
         "PLY: the body ends in row 0 of element face (1 rows declared)"},
        {"ascii body cut short", asc + vtx + "1.5    ",
         "PLY: the body ends in row 1 of element vertex (2 rows declared)"},
        {"ascii not a number", asc + vtx + "1.5 abc\n",
         "PLY: bad value \"abc\" for float property x in row 1 of element vertex"},
        {"ascii out of range", asc + "element vertex 1\nproperty uchar red\nend_header\n300\n",
         "PLY: bad value \"300\" for uchar property red in row 0 of element vertex"},
        {"list past the end", le + list + std::string("\xff\x01\x00\x00\x00", 5),
         "PLY: list of 255 entries in row 0 of element face runs past the end of the file"},
        {"negative list length", asc + "element face 1\nproperty list char int v\nend_header\n-3 1 2 3\n",
         "PLY: negative list length in row 0 of property v of element face"},
        // a file of zeros after its header (emptied, or cut and filled up) says so, and bytes
        // that cannot be shown are shown escaped
        {"ascii body of zero bytes", asc + vtx + std::string(64, '\0'),
         "PLY: row 0 of element vertex holds zero bytes where its float property x should be: the file was emptied or "
         "cut short"},
        {"ascii control bytes", asc + vtx + "1\x01\x02 2\n",
         "PLY: bad value \"1\\x01\\x02\" for float property x in row 0 of element vertex"},
        {"list cut short", le + list + std::string("\x03\x01\x00\x00\x00\x02\x00\x00\x00", 9),
         "PLY: list of 3 entries in row 0 of element face runs past the end of the file"},
        {"endless declarations",
         [&] {
             // With zero rows there is no body to run out of, so the only thing left to refuse is
             // the number of declarations, far above the limit of 4096.
             std::string header = asc + "element vertex 0\n";
             for (int i = 0; i < 160000; ++i)
                 header += "property float p" + std::to_string(i) + "\n";
             return header + "end_header\n";
         }(),
         "PLY: the header declares more than 4096 elements and properties"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The full message is compared, so the row numbers, the type names and the thousands
        // separators in large counts are all part of what the reader must keep.
        EXPECT_EQ(plyErrorOf(c.bytes), c.error);
    }
}

TEST(PlyDocument, CutOrBentFilesAreEitherReadOrRefused)
{
    // Cutting a valid file anywhere must give an error, never a crash or a hang; only the whole
    // file reads.
    const std::string bytes = written(sampleDocument());
    // The cuts run from empty input to one byte short of the whole file, so they fall inside
    // header words, right after the header and within the last face index.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_THROW(parse(bytes.substr(0, n)), std::runtime_error) << n;
    EXPECT_NO_THROW(parse(bytes));
    // Any single byte turned to 0xFF (a list length of 255, a broken header word) either still
    // reads or is refused with an error.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // A fresh copy each time keeps the damage to a single byte.
        std::string bent = bytes;
        bent[n] = '\xff';
        // Reading without an error is also accepted, so the handler is empty. Other exceptions,
        // such as a failed allocation from a bent row count, are not caught and would fail the
        // test.
        try {
            parse(bent);
        } catch (const std::runtime_error&) {
        }
    }
}

TEST(PlyDocument, ReadsFromAStreamAndToleratesTrailingBytes)
{
    // The extra text follows the last declared face row. Reading stops once the declared rows are
    // complete, so leftover bytes are not an error.
    std::istringstream in(written(sampleDocument()) + "trailing garbage");
    const plyDocument doc = plyDocument::read(in);
    EXPECT_EQ(doc.element("vertex").count(), 3u);
    // The document remembers the format named in the header it was read from.
    EXPECT_EQ(doc.sourceFormat(), qelta::types::plyFormat::binaryLittleEndian);
}

} // namespace
