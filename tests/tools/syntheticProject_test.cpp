#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <cmath>
#include <sstream>

#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>

#include "algorithms/Distortion.h"
#include "algorithms/ImageUndistortion.h"
#include "model/ModelLoad.h"
#include "model/ModelStorage.h"
#include "project/ScanInfoReader.h"
#include "storage/ArchFunc.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "types/photoTabulation.h"
#include "types/plyMeshFile.h"

using namespace testsupport;
using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

namespace {

Mat4 toEigen(const qelta::types::matrix4d& m)
{
    return Eigen::Map<const Mat4>(m.data());
}

Eigen::Vector3d toScan(const qelta::types::matrix4d& m, const qelta::types::point3f& p)
{
    return (toEigen(m) * Eigen::Vector4d(p[0], p[1], p[2], 1.0)).head<3>();
}

class SyntheticProjectTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        SyntheticProjectOptions options;
        options.frames = 5;
        project = new SyntheticProject(writeSyntheticProject(dir->file("bust.zemko"), options));
    }
    static void TearDownTestSuite()
    {
        delete project;
        delete dir;
    }
    static TempDir* dir;
    static SyntheticProject* project;
};
TempDir* SyntheticProjectTest::dir = nullptr;
SyntheticProject* SyntheticProjectTest::project = nullptr;

} // namespace

// An outside reader sees a zip whose description parses and names every entry it lists.
TEST_F(SyntheticProjectTest, ArchiveAndDescriptionReadWithPython)
{
    const std::string script = R"PY(
import sys, zipfile, base64, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
names = z.namelist()
assert names[0] == 'scan_info.xml', names
text = z.read('scan_info.xml')
assert text.startswith(b'<?xml version="1.0" encoding="utf-8"?>\r\n<Data>\r\n'), text[:60]
assert text.endswith(b'</Data>')
root = ET.fromstring(text)
calib = root.find('Device/calib')
tab = z.read(calib.find('phototab_filename').text)
assert len(base64.b64decode(tab)) > 0
scan = root.find('Scan')
frames = [e for e in scan if e.tag.startswith('frame_')]
assert int(scan.find('num_frames').text) == len(frames)
m = scan.find('text_matrix').text.split('; ')
assert m[0] == '12' and len(m) == 13
d = scan.find('distortion')
assert d.find('norm').text == '1000'
assert d.find('radial').text.split('; ')[0] == '3'
out = []
for i, f in enumerate(frames):
    assert f.tag == 'frame_%d' % i
    t = f.find('transf').text.split('; ')
    assert t[0] == '16' and len(t) == 17
    assert f.find('err_align').text == '-1.000000'
    assert f.find('is_texture').text == '1'
    ply = z.read(f.find('surf_filename').text)
    assert ply.startswith(b'ply\n'), ply[:20]
    photo = z.read(f.find('text_filename').text)
    assert photo[:2] == b'\xff\xd8'
    mk = f.find('markers')
    n = 0 if mk is None else int(mk.find('num').text)
    if mk is not None:
        assert len([e for e in mk if e.tag.startswith('mrk_')]) == n
        for e in mk:
            if e.tag.startswith('mrk_'):
                assert e.find('cnt').text.startswith('3; ')
                assert e.find('contour').text.startswith('16; ')
    out.append('%s %d %s' % (t[4], n, f.find('surf_filename').text))
print('\n'.join(out))
)PY";
    std::string output;
    ASSERT_EQ(runPython(script, "'" + project->archivePath + "'", &output), 0) << output;

    std::ostringstream expected;
    for (const auto& f : project->frames)
        expected << QString::number(f.storedPose[3], 'g', 8).toStdString() << ' ' << f.markers.size() << ' '
                 << f.meshEntry << '\n';
    EXPECT_EQ(output, expected.str());
}

// The program's own reader takes the description back with the poses, markers and calibration.
TEST_F(SyntheticProjectTest, DescriptionReadsBackThroughTheProjectReader)
{
    ModelStorage storage;
    QString error;
    IModelProjectLoad* load =
        parseScanInfo(&storage, QByteArray(project->scanInfo.data(), static_cast<int>(project->scanInfo.size())), &error);
    ASSERT_NE(load, nullptr) << error.toStdString();
    const ModelProjectInfo& info = *load->GetInfo();
    EXPECT_EQ(info.photoTabFileName.toStdString(), project->photoTabEntry);
    EXPECT_EQ(info.distortionNorm, 1000.f);
    EXPECT_EQ(info.distortionRadial, std::vector<float>(project->radial.begin(), project->radial.end()));
    EXPECT_EQ(info.distortionCenter, std::vector<float>(project->distortionCentre.begin(), project->distortionCentre.end()));
    ASSERT_EQ(load->GetScanCount(), 1);
    IModelScanLoad* scan = load->GetScan(0);
    ASSERT_EQ(scan->GetFrameCount(), static_cast<int>(project->frames.size()));
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(scan->GetInfo()->textureMatrix[static_cast<std::size_t>(i)], project->textureMatrix[static_cast<std::size_t>(i)],
                    1e-6 * std::abs(project->textureMatrix[static_cast<std::size_t>(i)]) + 1e-12);
    for (std::size_t f = 0; f < project->frames.size(); ++f) {
        IModelFrameLoad* frame = scan->GetFrame(static_cast<quint32>(f));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->GetInfo()->surfFileName.toStdString(), project->frames[f].meshEntry);
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(frame->GetInfo()->transform[static_cast<std::size_t>(k)], project->frames[f].storedPose[static_cast<std::size_t>(k)], 1e-4);
        ASSERT_EQ(frame->GetMarkers()->size(), project->frames[f].markers.size());
        for (std::size_t m = 0; m < project->frames[f].markers.size(); ++m)
            EXPECT_NEAR((*frame->GetMarkers())[m].x, project->frames[f].markers[m].centre[0], 1e-3);
    }
    storage.ReleaseProjectLoad(load);
}

// The stored frames are the shape as seen from the true poses; the stored poses are near them.
TEST_F(SyntheticProjectTest, FramesAreVisiblePartsOfTheShapeAtTheTruePoses)
{
    const auto& shape = *project->shape;
    std::size_t markersSeen = 0;
    for (const auto& f : project->frames) {
        ASSERT_GT(f.visibleFaces.size(), 50u);
        EXPECT_LT(f.visibleFaces.size(), shape.kernel().n_faces()); // partial surfaces only
        const auto& k = f.mesh->kernel();
        for (auto v : k.vertices()) {
            const Eigen::Vector3d world = toScan(f.truePose, k.point(v));
            double best = 1e30;
            for (auto sv : shape.kernel().vertices()) {
                const auto& q = shape.kernel().point(sv);
                best = std::min(best, (world - Eigen::Vector3d(q[0], q[1], q[2])).norm());
            }
            ASSERT_LT(best, 1e-3);
        }
        const Mat4 delta = toEigen(f.storedPose) * toEigen(f.truePose).inverse();
        const double angle = Eigen::AngleAxisd(Eigen::Matrix3d(delta.block<3, 3>(0, 0))).angle() * 180.0 / M_PI;
        EXPECT_NEAR(angle, 1.5, 1e-6);
        const double shift = delta.block<3, 1>(0, 3).cwiseAbs().maxCoeff();
        EXPECT_LE(shift, 1.0 + 1e-9);
        for (const auto& m : f.markers) {
            const Eigen::Vector3d world = toScan(f.truePose, qelta::types::point3f(m.centre[0], m.centre[1], m.centre[2]));
            const auto& truth = project->markerPositions[static_cast<std::size_t>(m.index)];
            EXPECT_LT((world - Eigen::Vector3d(truth[0], truth[1], truth[2])).norm(), 1e-3);
        }
        markersSeen += f.markers.size();
    }
    EXPECT_GT(markersSeen, 0u);

    // What was written reads back as the same surface.
    ArchFunc archive;
    ASSERT_TRUE(archive.OpenRead(QString::fromStdString(project->archivePath)));
    QByteArray bytes;
    archive.ReadFile(QString::fromStdString(project->frames[2].meshEntry), bytes, false);
    archive.Close();
    std::istringstream in(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    qelta::types::triMesh read;
    ASSERT_TRUE(qelta::types::readPly(in, read));
    EXPECT_EQ(read.kernel().n_faces(), project->frames[2].visibleFaces.size());
    EXPECT_EQ(read.kernel().n_vertices(), project->frames[2].mesh->kernel().n_vertices());
}

// The photos show the texture where the texture matrix says, and the program's own shading
// correction and undistortion turn a photo back into the ideal picture.
TEST_F(SyntheticProjectTest, PhotosFollowTheCameraConventions)
{
    const auto& f = project->frames[1];
    const auto& shape = *project->shape;
    double error = 0;
    int samples = 0;
    for (auto face : f.visibleFaces) {
        const auto fh = shape.kernel().face_handle(static_cast<int>(face));
        qelta::types::point3f centre(0.f, 0.f, 0.f);
        for (auto v : shape.kernel().fv_range(fh))
            centre += shape.kernel().point(v) / 3.f;
        cv::Point2f px;
        ASSERT_TRUE(project->idealPixel(1, centre, px));
        const int x = static_cast<int>(px.x), y = static_cast<int>(px.y);
        if (x < 2 || y < 2 || x >= project->photoWidth - 2 || y >= project->photoHeight - 2)
            continue;
        const cv::Vec3b seen = f.idealPhoto.at<cv::Vec3b>(y, x);
        const cv::Vec3f expected = project->colourAt(centre);
        for (int c = 0; c < 3; ++c)
            error += std::abs(seen[c] - expected[c]);
        samples += 3;
    }
    ASSERT_GT(samples, 100);
    // Face centres seen edge-on or beside a checker border may differ; the mean stays small.
    EXPECT_LT(error / samples, 12.0);

    qelta::types::photoTabulation tab(qelta::types::imageSize{0, 0}, project->photoTabulation);
    tab.build(qelta::types::imageSize{static_cast<std::uint64_t>(project->photoWidth),
                                      static_cast<std::uint64_t>(project->photoHeight)});
    ArchFunc archive;
    ASSERT_TRUE(archive.OpenRead(QString::fromStdString(project->archivePath)));
    QByteArray bytes;
    archive.ReadFile(QString::fromStdString(f.photoEntry), bytes, false);
    archive.Close();
    cv::Mat photo = cv::imdecode(cv::Mat(1, bytes.size(), CV_8U, bytes.data()), cv::IMREAD_COLOR);
    ASSERT_EQ(photo.size(), f.photo.size());
    std::vector<cv::Mat> channels;
    cv::split(photo, channels);
    for (auto& c : channels)
        tab.correctImage({c.data, c.cols, static_cast<std::int64_t>(c.total())});
    cv::merge(channels, photo);
    const auto lens = scanner::Distortion::create(project->distortionNorm, project->distortionCentre[0],
                                                  project->distortionCentre[1], project->radial, project->tangential);
    cv::Mat undistorted;
    qelta::algorithms::ImageUndistortion(*lens, project->photoWidth, project->photoHeight).undistort(photo, undistorted);
    const cv::Rect inner(20, 20, project->photoWidth - 40, project->photoHeight - 40);
    cv::Mat diff;
    cv::absdiff(undistorted(inner), f.idealPhoto(inner), diff);
    const cv::Scalar mean = cv::mean(diff);
    EXPECT_LT((mean[0] + mean[1] + mean[2]) / 3.0, 6.0);
}
