/*
 * Checks the XML description of a scan project in both directions, the lookup of element names and
 * serials, and the byte buffers a surface source is given. sampleDocument and kSample hold the
 * same data as fields and as text: the writer tests turn the first into the second, and the reader
 * tests start from such text. The reader tests share a fixture whose model takes part in the parse
 * and takes the finished load back through ReleaseProjectLoad. Refused input must give a null load
 * and an error text. The last test joins both halves by writing, reading and writing again.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "model/ModelLoad.h"
#include "model/ModelStorage.h"
#include "project/ScanInfoReader.h"
#include "project/ScanInfoWriter.h"
#include "project/SurfaceSrcDataProvider.h"
#include "support/testSupport.h"

namespace {

// The fields are picked to reach the formatting rules seen in kSample: the serial needs XML
// escaping, 0.000012345 becomes 1.2345e-05 and 1234567 becomes 1.23457e+06, so these floats carry
// six significant digits. A change here needs the same change in kSample, and in the tests that
// read that text back.
ScanInfoDocument sampleDocument()
{
    ScanInfoDocument d;
    d.project.serial = "ZOQI.17 <A&B>";
    d.project.softwareVersion = "1.2";
    d.project.firmwareVersion = "fw";
    d.project.photoTabFileName = "phototab.bin";
    d.project.camColorGain = -1.f;
    d.project.camColorShutter = 12.5f;
    d.project.camColorGainCalib = 0.000012345f;
    d.project.camColorShutterCalib = 1234567.f;
    d.project.distortionNorm = 1000.f;
    d.project.distortionRadial = {0.1f, -0.02f, 0.003f};
    d.project.distortionCenter = {640.f, 480.5f};
    // Matrices are stored row by row, so index 3 ends the first row. Only the first twelve of the
    // sixteen values are written, and with the leading count 0.5 is the fifth item of the text:
    // 12; 1; 0; 0; 0.5.
    d.textureMatrix[3] = 0.5;
    ScanInfoFrame f0;
    f0.transform[3] = 1;
    f0.transform[7] = 2;
    f0.transform[11] = 3;
    f0.errAlign = 0.25f;
    f0.surfFileName = "frame_0.ply";
    f0.textFileName = "frame_0.jpg";
    f0.isTexture = true;
    // One marker has no contour and the other has one of two values, written as 0 and as 2; 1; 2.
    // A list is written with its length first, even when it is empty.
    f0.markers = {FrameMarker{1.5f, 2.f, -3.f, {}}, FrameMarker{0.f, 0.f, 0.f, {1.f, 2.f}}};
    FrameKeypoint k{0.5f, 0.25f, -1.f, {}};
    for (int i = 0; i < 32; ++i)
        k.descriptor[i] = static_cast<std::uint8_t>(i);
    f0.keypoints = {k};
    // The second frame keeps its defaults: an identity transform, an alignment error of -1 and no
    // texture name, for which the text has no text_filename element.
    ScanInfoFrame f1;
    f1.surfFileName = "frame_1.ply";
    d.frames = {f0, f1};
    ScanInfoResult r;
    r.name = "Result (Textured)";
    r.textured = true;
    d.result = r;
    return d;
}

// The mix of line endings and indents is part of the expected bytes: text_matrix and the
// distortion block end their lines with a bare line feed, the other lines with carriage return and
// line feed, and four spaces stand before the tabs of frame_0. Nothing follows the closing Data
// tag. Evening this out breaks the byte comparison. err_align has six fixed decimals, unlike the
// other floats, and is_edited and version appear although sampleDocument sets neither.
const char* const kSample =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<Data>\r\n"
    "\t<is_edited type=\"bool\">1</is_edited>\r\n"
    "\t<Device>\r\n"
    "\t\t<serial type=\"string\">ZOQI.17 &lt;A&amp;B&gt;</serial>\r\n"
    "\t\t<software_version type=\"string\">1.2</software_version>\r\n"
    "\t\t<firmware_version type=\"string\">fw</firmware_version>\r\n"
    "\t\t<version type=\"string\">3.0.36</version>\r\n"
    "\t\t<calib>\r\n"
    "\t\t\t<phototab_filename type=\"string\">phototab.bin</phototab_filename>\r\n"
    "\t\t\t<cam_color_gain type=\"float\">-1</cam_color_gain>\r\n"
    "\t\t\t<cam_color_shutter type=\"float\">12.5</cam_color_shutter>\r\n"
    "\t\t\t<cam_color_gain_calib type=\"float\">1.2345e-05</cam_color_gain_calib>\r\n"
    "\t\t\t<cam_color_shutter_calib type=\"float\">1.23457e+06</cam_color_shutter_calib>\r\n"
    "\t\t\t<texture_rotate type=\"int\">0</texture_rotate>\r\n"
    "\t\t</calib>\r\n"
    "\t</Device>\r\n"
    "\t<Scan>\r\n"
    "\t\t<num_frames type=\"int\">2</num_frames>\r\n"
    "\t\t<text_matrix type=\"array float\">12; 1; 0; 0; 0.5; 0; 1; 0; 0; 0; 0; 1; 0</text_matrix>\n"
    "        <distortion>\n"
    "            <norm type=\"float\">1000</norm>\n"
    "            <radial type=\"array float\">3; 0.1; -0.02; 0.003</radial>\n"
    "            <tangential type=\"array float\">0</tangential>\n"
    "            <center>\n"
    "                <x type=\"float\">640</x>\n"
    "                <y type=\"float\">480.5</y>\n"
    "            </center>\n"
    "        </distortion>\n"
    "    \t\t<frame_0>\r\n"
    "\t\t\t<transf type=\"array float\">16; 1; 0; 0; 1; 0; 1; 0; 2; 0; 0; 1; 3; 0; 0; 0; 1</transf>\r\n"
    "\t\t\t<err_align type=\"float\">0.250000</err_align>\r\n"
    "\t\t\t<surf_filename type=\"string\">frame_0.ply</surf_filename>\r\n"
    "\t\t\t<text_filename type=\"string\">frame_0.jpg</text_filename>\r\n"
    "\t\t\t<is_texture type=\"bool\">1</is_texture>\r\n"
    "\t\t\t<markers>\r\n"
    "\t\t\t\t<num type=\"int\">2</num>\r\n"
    "\t\t\t\t<mrk_0>\r\n"
    "\t\t\t\t\t<cnt type=\"array float\">3; 1.5; 2; -3</cnt>\r\n"
    "\t\t\t\t\t<contour type=\"array float\">0</contour>\r\n"
    "\t\t\t\t</mrk_0>\r\n"
    "\t\t\t\t<mrk_1>\r\n"
    "\t\t\t\t\t<cnt type=\"array float\">3; 0; 0; 0</cnt>\r\n"
    "\t\t\t\t\t<contour type=\"array float\">2; 1; 2</contour>\r\n"
    "\t\t\t\t</mrk_1>\r\n"
    "\t\t\t</markers>\r\n"
    "\t\t\t<keypoints>\r\n"
    "\t\t\t\t<kpt_0>\r\n"
    "\t\t\t\t\t<pt type=\"array float\">3; 0.5; 0.25; -1</pt>\r\n"
    "\t\t\t\t\t<dsc type=\"string\">AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</dsc>\r\n"
    "\t\t\t\t</kpt_0>\r\n"
    "\t\t\t</keypoints>\r\n"
    "\t\t</frame_0>\r\n"
    "\t\t<frame_1>\r\n"
    "\t\t\t<transf type=\"array float\">16; 1; 0; 0; 0; 0; 1; 0; 0; 0; 0; 1; 0; 0; 0; 0; 1</transf>\r\n"
    "\t\t\t<err_align type=\"float\">-1.000000</err_align>\r\n"
    "\t\t\t<surf_filename type=\"string\">frame_1.ply</surf_filename>\r\n"
    "\t\t\t<is_texture type=\"bool\">0</is_texture>\r\n"
    "\t\t</frame_1>\r\n"
    "\t</Scan>\r\n"
    "\t<Result>\r\n"
    "\t\t<transf type=\"array float\">16; 1; 0; 0; 0; 0; 1; 0; 0; 0; 0; 1; 0; 0; 0; 0; 1</transf>\r\n"
    "\t\t<surf_filename type=\"string\">Result.obj</surf_filename>\r\n"
    "\t\t<surf_name type=\"string\">Result (Textured)</surf_name>\r\n"
    "\t\t<text_filename type=\"string\">Result.jpg</text_filename>\r\n"
    "\t\t<text_name type=\"string\">Result (Textured)</text_name>\r\n"
    "\t\t<is_texture type=\"bool\">1</is_texture>\r\n"
    "\t</Result>\r\n"
    "</Data>";

TEST(ScanInfoWriter, WritesTheLayoutByteForByte)
{
    EXPECT_EQ(writeScanInfo(sampleDocument()).toStdString(), std::string(kSample));
}

// Covers what leaves the text when data is missing. Without distortion there is no line break
// after text_matrix, so the closing Scan tag, or the first frame, follows on the same line.
TEST(ScanInfoWriter, LayoutEdgeCases)
{
    ScanInfoDocument d;
    const std::string empty = writeScanInfo(d).toStdString();
    EXPECT_NE(empty.find("<num_frames type=\"int\">0</num_frames>\r\n"
                         "\t\t<text_matrix type=\"array float\">12; 1; 0; 0; 0; 0; 1; 0; 0; 0; 0; 1; 0</text_matrix>"
                         "\t</Scan>\r\n</Data>"),
              std::string::npos)
        << empty;
    EXPECT_EQ(empty.find("<Result>"), std::string::npos);
    EXPECT_EQ(empty.find("distortion"), std::string::npos);

    ScanInfoFrame plain;
    plain.surfFileName = "a.ply";
    d.frames = {plain};
    const std::string one = writeScanInfo(d).toStdString();
    EXPECT_NE(one.find("</text_matrix>\t\t<frame_0>\r\n"), std::string::npos) << "frame continues the line";
    EXPECT_EQ(one.find("text_filename"), std::string::npos);
    EXPECT_EQ(one.find("markers"), std::string::npos);

    // A non-textured result is written as Result.ply, has no texture name elements and puts its
    // markers between surf_name and is_texture; the textured one in kSample is Result.obj.
    ScanInfoResult r;
    r.name = "Result (Non-Textured)";
    r.markers = {FrameMarker{1, 2, 3, {}}};
    d.result = r;
    const std::string res = writeScanInfo(d).toStdString();
    EXPECT_NE(res.find("\t\t<surf_filename type=\"string\">Result.ply</surf_filename>\r\n"
                       "\t\t<surf_name type=\"string\">Result (Non-Textured)</surf_name>\r\n"
                       "\t\t\t<markers>\r\n"),
              std::string::npos)
        << res;
    EXPECT_NE(res.find("\t\t\t</markers>\r\n\t\t<is_texture type=\"bool\">0</is_texture>\r\n\t</Result>\r\n</Data>"),
              std::string::npos);
    EXPECT_EQ(scanInfoFloatList(std::vector<float>{1.f, 2.5f, -0.125f}.data(), 3), "3; 1; 2.5; -0.125");
}

// Checks the text with Python's XML parser instead of the project's own reader. That parser raises
// on malformed XML, which ends the script with a nonzero status before the output is compared, and
// it undoes the escaping of the serial.
TEST(ScanInfoWriter, OutputIsWellFormedForAnIndependentParser)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("scan_info.xml");
    testsupport::writeFileBytes(path, writeScanInfo(sampleDocument()).toStdString());
    std::string out;
    ASSERT_EQ(testsupport::runPython("import sys, xml.etree.ElementTree as E\n"
                                     "r = E.parse(sys.argv[1]).getroot()\n"
                                     "print(r.find('Device/serial').text, len(r.find('Scan').findall('*')))\n",
                                     path, &out),
              0);
    EXPECT_EQ(out, "ZOQI.17 <A&B> 5\n"); // num_frames, text_matrix, distortion, two frames
}

class ScanInfoReaderTest : public ::testing::Test {
protected:
    // The object model without a registry: descriptors attach no scans to a store.
    ModelStorage model;

    // Downcasts the result so that the tests can reach scanAt; a null result stays null through
    // the cast. A load that is not null has to go back to model through ReleaseProjectLoad once
    // its frames, markers and keypoints are no longer read.
    ModelProjectLoad* parse(const std::string& xml, QString* error = nullptr)
    {
        return static_cast<ModelProjectLoad*>(parseScanInfo(&model, QByteArray::fromStdString(xml), error));
    }
    static std::string frameDoc(const std::string& frameBody)
    {
        return "<?xml version=\"1.0\"?>\n<Data>\n <Scan>\n  <frame_0>\n" + frameBody + "\n  </frame_0>\n </Scan>\n</Data>";
    }
};

TEST_F(ScanInfoReaderTest, RoundTripOfTheWritersDocument)
{
    ModelProjectLoad* load = parse(kSample);
    ASSERT_NE(load, nullptr);
    const ModelProjectInfo* p = load->GetInfo();
    EXPECT_EQ(p->serial, "ZOQI.17 <A&B>");
    EXPECT_EQ(p->deviceType, 0);
    EXPECT_EQ(p->softwareVersion, "1.2");
    EXPECT_EQ(p->photoTabFileName, "phototab.bin");
    EXPECT_EQ(p->camColorShutter, 12.5f);
    EXPECT_EQ(p->camColorGain, -1.f);
    EXPECT_EQ(p->textureRotate, 0);
    EXPECT_FALSE(p->untextured);
    EXPECT_EQ(p->distortionNorm, 1000.f);
    EXPECT_EQ(p->distortionRadial, (std::vector<float>{0.1f, -0.02f, 0.003f}));
    EXPECT_TRUE(p->distortionTangential.empty());
    EXPECT_EQ(p->distortionCenter, (std::vector<float>{640.f, 480.5f}));

    ASSERT_EQ(load->GetScanCount(), 3) << "captured scan, non-textured and textured result";
    ModelScanLoad* scan = load->scanAt(0);
    EXPECT_EQ(scan->GetInfo()->numFrames, 2);
    EXPECT_EQ(scan->GetInfo()->textureMatrix[3], 0.5);
    EXPECT_EQ(scan->GetInfo()->textureMatrix[15], 1.0);
    ASSERT_EQ(scan->GetFrameCount(), 2);
    const ModelFrameInfo* f0 = scan->GetFrame(0)->GetInfo();
    EXPECT_EQ(f0->transform[11], 3.0);
    EXPECT_EQ(f0->errAlign, 0.25f);
    EXPECT_EQ(f0->surfFileName, "frame_0.ply");
    EXPECT_EQ(f0->textFileName, "frame_0.jpg");
    EXPECT_TRUE(f0->isTexture);
    const auto* markers = scan->GetFrame(0)->GetMarkers();
    ASSERT_EQ(markers->size(), 2u);
    EXPECT_EQ((*markers)[0].x, 1.5f);
    EXPECT_EQ((*markers)[0].z, -3.f);
    // what the save writes is read back: marker contours and texture keypoints
    EXPECT_EQ((*markers)[1].contour, (std::vector<float>{1.f, 2.f}));
    const auto* keypoints = scan->GetFrame(0)->GetKeypoints();
    ASSERT_EQ(keypoints->size(), 1u);
    EXPECT_EQ((*keypoints)[0].z, -1.f);
    EXPECT_EQ((*keypoints)[0].descriptor[31], 31);
    EXPECT_FALSE(scan->GetFrame(1)->GetInfo()->isTexture);
    EXPECT_EQ(scan->GetFrame(1)->GetInfo()->errAlign, -1.f);

    ModelScanLoad* plain = load->scanAt(1);
    EXPECT_TRUE(plain->GetInfo()->isResult);
    EXPECT_TRUE(plain->GetInfo()->nonTexturedResult);
    EXPECT_FALSE(plain->GetInfo()->isCaptured);
    // The Result block has no text_matrix or num_frames of its own, so the matrix comes from scan
    // 0 and the frame count is 1.
    EXPECT_EQ(plain->GetInfo()->numFrames, 1);
    EXPECT_EQ(plain->GetInfo()->textureMatrix[3], 0.5) << "texture matrix of scan 0";
    EXPECT_EQ(plain->GetFrame(0)->GetKind(), FrameResultMesh);
    EXPECT_EQ(plain->GetFrame(0)->GetInfo()->surfFileName, "Result.obj");
    ModelScanLoad* textured = load->scanAt(2);
    EXPECT_TRUE(textured->GetInfo()->texturedResult);
    EXPECT_FALSE(textured->GetInfo()->nonTexturedResult);
    EXPECT_EQ(textured->GetInfo()->name, "Result (Textured)");
    EXPECT_EQ(textured->GetFrame(0)->GetKind(), FrameTexturedResultMesh);
    EXPECT_EQ(textured->GetFrame(0)->GetInfo()->textFileName, "Result.jpg");
    EXPECT_EQ(textured->GetFrame(0)->GetInfo()->surfFileName, "Result.obj");
    EXPECT_TRUE(textured->GetFrame(0)->GetInfo()->isTexture);
    model.ReleaseProjectLoad(load);
}

// Each case puts one value form into a frame and states the element code the error must name, in
// the numbering of scanInfoElementCode: dsc is 41 in both places. A count beyond what the target
// holds, a matrix with fewer values than it declares, or text where a number belongs ends the
// whole parse, not just the element.
TEST_F(ScanInfoReaderTest, ValuesAndTheirFailures)
{
    struct Case {
        const char* what;
        std::string body;
        int failingSection; // -1: parses
    };
    // The matrix cases fail in three ways: 17 is more than the sixteen places, 4 announces two
    // values more than follow, and x is no number. QUJD is four base64 characters, so three bytes,
    // where a descriptor takes 32.
    const std::vector<Case> cases = {
        {"marker centre", "<markers><num>1</num><mrk_0><cnt>3;1;2;3</cnt></mrk_0></markers>", -1},
        {"short marker centre", "<markers><num>1</num><mrk_0><cnt>2;1;2</cnt></mrk_0></markers>", 25},
        {"empty surface name", "<surf_filename type=\"string\"></surf_filename>", 19},
        {"empty texture name", "<text_filename></text_filename>", 21},
        {"matrix count too large", "<transf>17; 1</transf>", 17},
        {"matrix with too few values", "<transf>4; 1; 2</transf>", 17},
        {"matrix value not a number", "<transf>2; 1; x</transf>", 17},
        {"alignment error", "<err_align>abc</err_align>", 18},
        {"marker count", "<markers><num>-1</num></markers>", 23},
        {"contour part", "<markers><num>1</num><mrk_0><contour>2; 1; z</contour></mrk_0></markers>", 29},
        {"descriptor too short", "<keypoints><kpt_0><dsc>QUJD</dsc></kpt_0></keypoints>", 41},
        {"is_texture word", "<is_texture>yes</is_texture>", 20},
        // Counts no document of this size can hold are refused instead of allocated.
        {"absurd marker count", "<markers><num>4000000000</num></markers>", 23},
        {"absurd contour length", "<markers><num>1</num><mrk_0><contour>4000000000</contour></mrk_0></markers>", 29},
    };
    for (const auto& c : cases) {
        QString error;
        ModelProjectLoad* load = parse(frameDoc(c.body), &error);
        if (c.failingSection < 0) {
            ASSERT_NE(load, nullptr) << c.what << ": " << error.toStdString();
            // This line runs for every case marked -1, so a new accepted case must contain a
            // marker whose second coordinate is 2.
            EXPECT_EQ((*load->scanAt(0)->GetFrame(0)->GetMarkers())[0].y, 2.f);
            model.ReleaseProjectLoad(load);
        } else {
            EXPECT_EQ(load, nullptr) << c.what;
            EXPECT_EQ(error, QString("XML error:\nWrong data in section %1\n").arg(c.failingSection)) << c.what;
        }
    }
    QString error;
    EXPECT_EQ(parse("<Data><Scan></Data>", &error), nullptr);
    EXPECT_TRUE(error.startsWith("XML error:\n"));
    EXPECT_EQ(parse("", &error), nullptr);
}

// A description cut anywhere, or with any count inflated, is refused with the reader's error and
// never read past its values (run under the sanitizer build as well).
TEST_F(ScanInfoReaderTest, CutOrInflatedDescriptionsFailCleanly)
{
    const std::string whole = kSample;
    // Starts with the empty text and ends one character short of the whole, where only the last >
    // is missing; that too must be refused. A line break after the closing Data tag in kSample
    // would make the longest cut a complete document and fail this test.
    for (size_t n = 0; n < whole.size(); ++n) {
        QString error;
        EXPECT_EQ(parse(whole.substr(0, n), &error), nullptr) << n;
        EXPECT_TRUE(error.startsWith("XML error:\n")) << n;
    }
    // Every count of the description replaced by a wrong, huge or garbage one.
    const std::vector<std::pair<std::string, std::string>> swaps = {
        {">2</num_frames>", ">4294967295</num_frames>"}, {">2</num>", ">99999</num>"},
        {">2</num>", ">0</num>"},                         {">16; 1; 0; 0; 1;", ">65536; 1; 0; 0; 1;"},
        {">3; 0.1;", ">4000000000; 0.1;"},               {">2; 1; 2</contour>", ">1e9; 1; 2</contour>"},
        {">3; 1.5; 2; -3</cnt>", ">3; 1.5; nan?; -3</cnt>"}, {">3; 0.5; 0.25; -1</pt>", ">300; 0.5</pt>"},
        {"AAECAwQF", "%%%%"},                             {">12; 1; 0; 0; 0.5;", ">-12; 1; 0; 0; 0.5;"},
    };
    for (const auto& [from, to] : swaps) {
        std::string doc = whole;
        const size_t at = doc.find(from);
        // The swap works on the first match only. The assertion keeps the patterns tied to
        // kSample: without it, one that no longer occurs would make replace throw on the npos
        // position.
        ASSERT_NE(at, std::string::npos) << from;
        doc.replace(at, from.size(), to);
        QString error;
        // Either outcome is accepted. A swap that still parses must not have made more markers
        // than the document has bytes, the bound that keeps a count such as 99999 from being taken
        // at its word.
        if (ModelProjectLoad* load = parse(doc, &error)) {
            for (int s = 0; s < load->GetScanCount(); ++s)
                for (const auto& [index, frame] : load->scanAt(s)->frames())
                    EXPECT_LE(frame->GetMarkers()->size(), doc.size()) << to;
            model.ReleaseProjectLoad(load);
        } else {
            EXPECT_TRUE(error.startsWith("XML error:\n")) << to;
        }
    }
}

// Each count fits the document on its own, but their sum does not: many frames that each declare
// thousands of markers, or many contours of thousands of values, are refused before they add up
// to gigabytes.
TEST_F(ScanInfoReaderTest, CountsShareOneBudgetOfTheDocumentsSize)
{
    // A padding element the reader passes over gives every document the same 20 KB of room.
    auto frames = [](int n, const std::string& body) {
        // Without the padding a one-frame document is under 200 bytes, too small for a contour of
        // 1000 values, so the accepted contour case depends on it. With it, the accepted and
        // refused cases differ only in how often the declared counts add up.
        std::string doc = "<?xml version=\"1.0\"?>\n<Data>\n<padding>" + std::string(20000, 'x') + "</padding>\n <Scan>\n";
        for (int i = 0; i < n; ++i)
            doc += "<frame_" + std::to_string(i) + ">" + body + "</frame_" + std::to_string(i) + ">\n";
        return doc + " </Scan>\n</Data>";
    };
    struct Case {
        std::string doc;
        bool accepted;
    };
    const std::string manyMarkers = "<markers><num>100</num></markers>";
    // The contour declares 1000 values and gives two. Short contours are allowed, the rest
    // becoming zeros, so a small text can ask for much memory and only the shared budget refuses
    // it.
    const std::string manyValues = "<markers><num>1</num><mrk_0><contour>1000;1;2</contour></mrk_0></markers>";
    const std::vector<Case> cases = {
        {frames(1, manyMarkers), true},    // each count alone fits the document
        {frames(400, manyMarkers), false}, // 40,000 markers in a document of about 33 KB
        {frames(1, manyValues), true},
        {frames(100, manyValues), false},  // 100,000 contour values in about 28 KB
    };
    for (const Case& c : cases) {
        QString error;
        ModelProjectLoad* load = parse(c.doc, &error);
        EXPECT_EQ(load != nullptr, c.accepted) << c.doc.size();
        if (load)
            model.ReleaseProjectLoad(load);
        else
            EXPECT_TRUE(error.contains("Wrong data in section")) << error.toStdString();
    }
}

TEST_F(ScanInfoReaderTest, ContextRulesAndValueForms)
{
    // Forty bytes with the values 1 to 40, eight more than a descriptor holds. The reader keeps
    // the first 32, so the last one kept has the value 32.
    QByteArray descriptor(40, '\0');
    for (int i = 0; i < 40; ++i)
        descriptor[i] = static_cast<char>(i + 1);
    // Gathers forms that kSample does not contain: a photo table inline as base64, words before a
    // number, marker coordinates as separate x, y and z elements, frame names with gaps and a
    // second Scan. None of these is an error; the reader either accepts the form or passes over
    // the element.
    const std::string doc =
        "<Data>"
        "<surf_filename>outside.ply</surf_filename>" // no current frame: ignored
        "<Device><serial>qemo.55</serial><phototab>" + QByteArray("tab").toBase64().toStdString() + "</phototab>"
        "<calib><texture_rotate>270</texture_rotate></calib></Device>"
        "<Scan><num_frames>Frames: 7</num_frames>"
        "<text_matrix>12; 2; 0; 0; 0; 0; 2; 0; 0; 0; 0; 2; 0</text_matrix>"
        "<frame_3><surf_filename>a.ply</surf_filename>"
        "<keypoints><kpt_0><pt>3; 1; 2; 3</pt><dsc>" + descriptor.toBase64().toStdString() + "</dsc></kpt_0>"
        "<kpt_1><pt>3; 4; 5; 6</pt></kpt_1></keypoints>"
        "<markers><num>2</num><mrk_0><x>1</x><y>2</y><z>3</z></mrk_0><mrk_1><contour>3; 1; 2</contour></mrk_1>"
        "<mrk_2><x>9</x></mrk_2></markers>"
        "</frame_3><frame_9><surf_filename>b.ply</surf_filename></frame_9></Scan>"
        "<Scan><frame_0><surf_filename>c.ply</surf_filename></frame_0></Scan>"
        "</Data>";
    ModelProjectLoad* load = parse(doc);
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->GetInfo()->deviceType, 2);
    EXPECT_EQ(load->GetInfo()->photoTab, QByteArray("tab"));
    EXPECT_EQ(load->GetInfo()->textureRotate, 270);
    EXPECT_TRUE(load->GetInfo()->untextured);
    ASSERT_EQ(load->GetScanCount(), 1) << "a second Scan adds nothing";
    ModelScanLoad* scan = load->scanAt(0);
    EXPECT_EQ(scan->GetInfo()->numFrames, 7) << "text after a colon";
    const Matrix4Rows expected = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    EXPECT_EQ(scan->GetInfo()->textureMatrix, expected) << "last row from identity";
    // frame_3 and frame_9 take the counter's indexes 0 and 1; the second Scan's frame has index 2.
    ASSERT_EQ(scan->GetFrameCount(), 3);
    EXPECT_EQ(scan->GetFrame(0)->GetInfo()->surfFileName, "a.ply");
    EXPECT_EQ(scan->GetFrame(1)->GetInfo()->surfFileName, "b.ply");
    EXPECT_EQ(scan->GetFrame(2)->GetInfo()->surfFileName, "c.ply");
    const auto& k = *scan->GetFrame(0)->GetKeypoints();
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].z, 3.f);
    EXPECT_EQ(k[0].descriptor[31], 32);
    EXPECT_EQ(k[1].x, 4.f);
    EXPECT_EQ(k[1].descriptor[0], 0);
    const auto& m = *scan->GetFrame(0)->GetMarkers();
    ASSERT_EQ(m.size(), 2u) << "a marker beyond the count has no place";
    EXPECT_EQ(m[0].y, 2.f);
    // A contour may give fewer values than it declares: 3; 1; 2 is filled up with a 0. A transform
    // in the same state is refused, as the case with four declared and two given shows.
    EXPECT_EQ(m[1].contour, (std::vector<float>{1, 2, 0}));
    model.ReleaseProjectLoad(load);
}

// A textured result is read into two copies: the non-textured result and the textured one made
// from it. Each key of the Result block reaches the copy it describes whatever the order of the
// keys: the surface's file, transform and markers both, surf_name the non-textured copy, the
// texture's keys the textured one.
TEST_F(ScanInfoReaderTest, ResultKeysReachTheirCopyInAnyOrder)
{
    const std::map<std::string, std::string> keys = {
        {"transf", "<transf>16; 1; 0; 0; 7; 0; 1; 0; 8; 0; 0; 1; 9; 0; 0; 0; 1</transf>"},
        {"surf_filename", "<surf_filename>Result.obj</surf_filename>"},
        {"surf_name", "<surf_name>Merged</surf_name>"},
        {"markers", "<markers><num>2</num><mrk_0><cnt>3; 1; 2; 3</cnt><contour>2; 4; 5</contour></mrk_0>"
                    "<mrk_1><cnt>3; -1; 0.5; 6</cnt><contour>0</contour></mrk_1></markers>"},
        {"text_filename", "<text_filename>Result.jpg</text_filename>"},
        {"text_name", "<text_name>Textured</text_name>"},
        {"is_texture", "<is_texture>1</is_texture>"},
    };
    // The textured copy is made from the other one, so a key may arrive before or after the
    // copying. The orders put surface keys behind texture keys, markers at the end and is_texture
    // first, so a reader that copies once and then fills only one of the two fails. Each order
    // needs all seven keys, because the checks below expect every value.
    const std::vector<std::vector<std::string>> orders = {
        {"transf", "surf_filename", "surf_name", "markers", "text_filename", "text_name", "is_texture"}, // the save's
        {"transf", "surf_filename", "surf_name", "text_filename", "text_name", "is_texture", "markers"},
        {"text_filename", "text_name", "is_texture", "markers", "transf", "surf_name", "surf_filename"},
        {"is_texture", "text_name", "markers", "surf_filename", "text_filename", "transf", "surf_name"},
    };
    for (const auto& order : orders) {
        std::string block;
        for (const std::string& key : order)
            block += keys.at(key);
        SCOPED_TRACE(block);
        ModelProjectLoad* load =
            parse("<Data><Scan><frame_0><surf_filename>f.ply</surf_filename></frame_0></Scan><Result>" + block +
                  "</Result></Data>");
        ASSERT_NE(load, nullptr);
        ASSERT_EQ(load->GetScanCount(), 3);
        for (int s = 1; s < 3; ++s) {
            const bool textured = s == 2;
            SCOPED_TRACE(textured ? "textured copy" : "non-textured copy");
            const ModelScanInfo* scan = load->scanAt(s)->GetInfo();
            EXPECT_TRUE(scan->isResult);
            EXPECT_FALSE(scan->isCaptured);
            EXPECT_EQ(scan->nonTexturedResult, !textured);
            EXPECT_EQ(scan->texturedResult, textured);
            EXPECT_EQ(scan->numFrames, 1);
            EXPECT_EQ(scan->name, textured ? "Textured" : "Merged");
            ASSERT_EQ(load->scanAt(s)->GetFrameCount(), 1);
            IModelFrameLoad* frame = load->scanAt(s)->GetFrame(0);
            EXPECT_EQ(frame->GetKind(), textured ? FrameTexturedResultMesh : FrameResultMesh);
            const ModelFrameInfo* f = frame->GetInfo();
            EXPECT_EQ(f->surfFileName, "Result.obj");
            EXPECT_EQ(f->textFileName, textured ? "Result.jpg" : "");
            EXPECT_EQ(f->isTexture, textured);
            EXPECT_EQ(f->transform[3], 7.0);
            EXPECT_EQ(f->transform[11], 9.0);
            const std::vector<FrameMarker>& markers = *frame->GetMarkers();
            ASSERT_EQ(markers.size(), 2u);
            EXPECT_EQ(markers[0].z, 3.f);
            EXPECT_EQ(markers[0].contour, (std::vector<float>{4.f, 5.f}));
            EXPECT_EQ(markers[1].x, -1.f);
            EXPECT_TRUE(markers[1].contour.empty());
        }
        model.ReleaseProjectLoad(load);
    }
}

// 42 comes out for names without a code, and that takes in version, although the writer puts it in
// the Device block. Numbered names go by their prefix: frame_7 and frame_ both give 14, but
// Frame_1 gives 42 because case counts.
TEST(ScanInfoVocabulary, ElementCodesAndDeviceTypes)
{
    struct Code {
        const char* name;
        int code;
    };
    for (const Code& c : std::vector<Code>{{"Data", 0}, {"frame_7", 14}, {"frame_", 14}, {"mrk_0", 24},
                                           {"kpt_3", 39}, {"x", 26}, {"dsc", 41}, {"", 42}, {"foo_bar", 42},
                                           {"counter", 29}, {"version", 42}, {"Frame_1", 42}})
        EXPECT_EQ(scanInfoElementCode(c.name), c.code) << c.name;
    // The part before the first dot decides and must match as a whole: qemo.2.3 gives 2, VUXA
    // needs no dot, and ZOQIX.1 gives -1. A serial that starts with a dot has nothing in that part
    // and gives -1 too.
    for (const auto& [serial, type] : std::vector<std::pair<const char*, int>>{
             {"ZOQI.1", 0}, {"zq1.9", 0}, {"VUXA", 1}, {"qemo.2.3", 2}, {"JUXO.x", 3}, {"VXL.7", 4},
             {"", -1}, {"ZOQIX.1", -1}, {".ZOQI", -1}})
        EXPECT_EQ(deviceTypeFromSerial(serial), type) << serial;
}

// Builds the buffer SurfaceSrcDataProvider takes as arrays: a 4-byte point count, a 4-byte
// triangle count, 12 bytes a point for three floats and 12 bytes a triangle for three 32-bit
// indexes. The values merely count up from 0, so a test can tell by a value which position it
// read. For 2 points and 1 triangle this makes 8 + 24 + 12 = 44 bytes.
QByteArray arrayBuffer(std::uint32_t p, std::uint32_t t, int extra = 0)
{
    QByteArray b(8 + 12 * static_cast<int>(p + t) + extra, '\0');
    std::memcpy(b.data(), &p, 4);
    std::memcpy(b.data() + 4, &t, 4);
    for (std::uint32_t i = 0; i < 3 * p; ++i) {
        const float v = static_cast<float>(i);
        std::memcpy(b.data() + 8 + 4 * i, &v, 4);
    }
    for (std::uint32_t i = 0; i < 3 * t; ++i)
        std::memcpy(b.data() + 8 + 12 * p + 4 * i, &i, 4);
    return b;
}

TEST(SurfaceSrcDataProvider, ArrayBuffersAndFileContents)
{
    const QByteArray good = arrayBuffer(2, 1);
    ASSERT_EQ(good.size(), 44);
    SurfaceSrcDataProvider arrays(good, {FrameMarker{1, 2, 3, {}}}, {FrameKeypoint{}}, "buff", 1);
    std::int32_t n = -1;
    ASSERT_TRUE(arrays.GetCount(PartPoints, n));
    EXPECT_EQ(n, 2);
    ASSERT_TRUE(arrays.GetCount(PartTriangles, n));
    EXPECT_EQ(n, 1);
    ASSERT_TRUE(arrays.GetCount(PartAllBytes, n));
    EXPECT_EQ(n, 44);
    EXPECT_FALSE(arrays.GetCount(3, n));
    float points[6];
    ASSERT_TRUE(arrays.GetData(PartPoints, points));
    EXPECT_EQ(points[5], 5.f);
    std::uint32_t tri[3];
    ASSERT_TRUE(arrays.GetData(PartTriangles, tri));
    EXPECT_EQ(tri[2], 2u);
    EXPECT_EQ(arrays.GetType(), SourceArrays);
    EXPECT_EQ(arrays.GetKind(), 1);
    EXPECT_EQ(arrays.GetMarkers().size(), 1u);
    EXPECT_EQ(arrays.GetKeypoints().size(), 1u);

    // One byte less than the counts in the header need. The provider then reports zero points, yet
    // the call succeeds, so a caller cannot tell this from an empty mesh by the return value.
    const QByteArray shortBuffer = good.left(43);
    SurfaceSrcDataProvider bad(shortBuffer, {}, {}, "buff", 0);
    ASSERT_TRUE(bad.GetCount(PartPoints, n));
    EXPECT_EQ(n, 0);
    // Counts whose byte size wraps round in 32 bits do not match a small buffer.
    QByteArray wrapped = arrayBuffer(0, 0);
    // 12 * 357913942 is 4294967304, which is 8 more than 2 to the power of 32. With the 8-byte
    // header a 32-bit sum would come to 16, exactly the size of this buffer after the append
    // below, and the huge count would be believed.
    const std::uint32_t huge = 0x15555556; // 12 * huge wraps to 8 in 32 bits
    std::memcpy(wrapped.data(), &huge, 4);
    wrapped.append(QByteArray(8, '\0'));
    SurfaceSrcDataProvider wrap(wrapped, {}, {}, "buff", 0);
    ASSERT_TRUE(wrap.GetCount(PartPoints, n));
    EXPECT_EQ(n, 0);

    const QByteArray file("solid x\nendsolid x\n");
    // For file contents there is no point count to ask for, and PartAllBytes hands out the bytes
    // unchanged. The target must already have the size of the file.
    SurfaceSrcDataProvider stl(file, {}, {}, "stl", 0);
    EXPECT_EQ(stl.GetType(), SourceStl);
    EXPECT_FALSE(stl.GetCount(PartPoints, n));
    QByteArray copy(file.size(), '\0');
    ASSERT_TRUE(stl.GetData(PartAllBytes, copy.data()));
    EXPECT_EQ(copy, file);
    // The type name is compared with its case, so PLY is not taken as ply and gets 3, the same
    // code as wrl.
    for (auto [type, code] : std::vector<std::pair<const char*, int>>{{"obj", 0}, {"ply", 1}, {"wrl", 3}, {"PLY", 3}})
        EXPECT_EQ(SurfaceSrcDataProvider(file, {}, {}, type, 0).GetType(), code) << type;

    const QByteArray none;
    for (SurfaceSrcDataProvider* p : {new SurfaceSrcDataProvider(none, {}, {}, "ply", 0),
                                      new SurfaceSrcDataProvider(file, {}, {}, "", 0)}) {
        // These are EXPECT and not ASSERT because a fatal failure would return from the test
        // before the delete and leak the providers.
        EXPECT_FALSE(p->GetCount(PartAllBytes, n));
        EXPECT_FALSE(p->GetData(PartAllBytes, copy.data()));
        delete p;
    }
}

} // namespace

// What a save writes, read back and written again from the descriptors, gives the same bytes:
// nothing the description carries is lost on the way through a load.
TEST_F(ScanInfoReaderTest, WriteReadWriteGivesIdenticalBytes)
{
    ScanInfoDocument original = sampleDocument();
    // The sample's result has no markers; these two, one with a contour and one without, send that
    // list through the round trip as well.
    original.result->markers = {FrameMarker{-4.f, 0.5f, 12.f, {3.f, 9.f, -2.f, 1.f}}, FrameMarker{7.f, 8.f, 9.f, {}}};
    const QByteArray first = writeScanInfo(original);
    ModelProjectLoad* load = parse(first.toStdString());
    ASSERT_NE(load, nullptr);

    ScanInfoDocument again;
    again.project = *load->GetInfo();
    ModelScanLoad* scan = load->scanAt(0);
    again.textureMatrix = scan->GetInfo()->textureMatrix;
    for (int i = 0; i < scan->GetFrameCount(); ++i) {
        auto* frame = scan->GetFrame(i);
        ScanInfoFrame f;
        f.transform = frame->GetInfo()->transform;
        f.errAlign = frame->GetInfo()->errAlign;
        f.surfFileName = frame->GetInfo()->surfFileName;
        f.textFileName = frame->GetInfo()->textFileName;
        f.isTexture = frame->GetInfo()->isTexture;
        f.markers = *frame->GetMarkers();
        f.keypoints = *frame->GetKeypoints();
        again.frames.push_back(f);
    }
    // The last scan is the textured copy, which holds the result's name and the textured flag;
    // taking the non-textured copy would make the second write name Result.ply.
    ModelScanLoad* result = load->scanAt(load->GetScanCount() - 1);
    ScanInfoResult r;
    r.transform = result->GetFrame(0)->GetInfo()->transform;
    r.name = result->GetInfo()->name;
    r.textured = result->GetInfo()->texturedResult;
    r.markers = *result->GetFrame(0)->GetMarkers();
    again.result = r;
    model.ReleaseProjectLoad(load);

    // Compares texts, not documents, because the first write rounds: 1234567 is written as
    // 1.23457e+06, comes back as 1234570 and is then written the same way again.
    EXPECT_EQ(writeScanInfo(again).toStdString(), first.toStdString());
}
