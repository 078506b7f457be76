/*
 * Simulates a scanner so that a test knows the truth behind each frame. A shape in scan
 * coordinates is drawn into two cameras per pose: the face numbers the depth camera sees decide
 * which faces become the frame's surface, and the texture camera's picture becomes the photo once
 * lens and shading are applied. The stored pose is the true one with noise, and the project keeps
 * both. One frame loop serves projects held in memory and projects written to an archive frame by
 * frame, through a callback. One random generator runs through that loop, so an extra draw changes
 * the frames that follow.
 */
#include "syntheticProject.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#include <Eigen/Geometry>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithms/Distortion.h"
#include "scanner/clouds/VectorCloud.h"
#include "scanner/keypoints/KeypointDetection.h"
#include "model/ModelLoad.h"
#include "photoTabulation.pb.h"
#include "project/ScanInfoWriter.h"
#include "storage/ArchFunc.h"
#include "types/photoTabulation.h"
#include "types/plyMeshFile.h"

namespace testsupport {

using qelta::types::matrix34d;
using qelta::types::matrix4d;
using qelta::types::point3f;
using Vec3 = Eigen::Vector3d;
using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The texture camera sits beside the depth camera: frame coordinates plus this offset are its own.
const Vec3 kTextureCameraOffset(-15.0, 2.0, 0.0);

// Geometry in scan coordinates around the origin, in double precision. Faces index `vertices`, and
// a face's number here is the one found in the rasterised face pictures and in a frame's
// visibleFaces.
struct Shape {
    std::vector<Vec3> vertices;
    std::vector<std::array<std::uint32_t, 3>> faces;
};

// An icosphere with a smooth bumpy radius, so that every view differs and registration has
// something to hold on to. Closed, manifold, outward-facing triangles.
Shape makeShape(int subdivisions, double radius, double detail = 0.0, double irregular = 0.0)
{
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    Shape s;
    s.vertices = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                  {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    s.faces = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
               {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
               {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    for (auto& v : s.vertices)
        v.normalize();
    for (int level = 0; level < subdivisions; ++level) {
        // A new map for each level, since an edge is gone once it is split. Both faces of an edge
        // must find the same midpoint, so the key is the pair in ascending order. Each level makes
        // four faces of one: 5 levels give 20 * 4^5 = 20,480 faces and 10,242 vertices.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> midpoints;
        auto midpoint = [&](std::uint32_t a, std::uint32_t b) {
            const auto key = std::minmax(a, b);
            auto it = midpoints.find(key);
            if (it != midpoints.end())
                return it->second;
            s.vertices.push_back((s.vertices[a] + s.vertices[b]).normalized());
            const auto id = static_cast<std::uint32_t>(s.vertices.size() - 1);
            midpoints.emplace(key, id);
            return id;
        };
        std::vector<std::array<std::uint32_t, 3>> finer;
        for (const auto& f : s.faces) {
            const auto ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
            finer.push_back({f[0], ab, ca});
            finer.push_back({f[1], bc, ab});
            finer.push_back({f[2], ca, bc});
            finer.push_back({ab, bc, ca});
        }
        s.faces.swap(finer);
    }
    for (auto& v : s.vertices) {
        // The vertices are on the unit sphere here, which the asin relies on, and move only along
        // their radius. The two base waves keep the factor between 0.83 and 1.17. They and the
        // `detail` wave repeat every 120 degrees of longitude, as 3 and 9 are multiples of 3; only
        // the `irregular` wave, in twice the longitude, tells one third of the body from the next.
        const double lon = std::atan2(v.z(), v.x());
        const double lat = std::asin(std::clamp(v.y(), -1.0, 1.0));
        v *= radius * (1.0 + 0.12 * std::sin(3.0 * lon) * std::cos(2.0 * lat) + 0.05 * std::sin(5.0 * lat) +
                       detail * std::sin(9.0 * lon + 1.0) * std::sin(7.0 * lat + 0.5) +
                       irregular * std::sin(2.0 * lon + 0.7) * std::cos(3.0 * lat - 0.3));
    }
    return s;
}

// An exact sphere of `radius`: the icosphere without its bumps.
Shape makeSphereShape(int subdivisions, double radius)
{
    Shape s = makeShape(subdivisions, 1.0);
    // Normalising takes off the base waves, which makeShape applies even with no detail asked;
    // their factor is positive, so the directions are kept.
    for (auto& v : s.vertices)
        v = v.normalized() * radius;
    return s;
}

// An open tube of `radius` round the y axis, from y = -1.5 radius to 1.5 radius, in rings of
// quads split into triangles facing outwards, with about `spacing` between neighbouring vertices.
Shape makeTubeShape(double radius, double spacing)
{
    Shape s;
    // The lower limits keep a coarse tube round and leave at least two rings, without which rings
    // - 1 would be 0 below. With the spacing makeProject passes for 5 subdivisions, 1.05 / 32 of
    // the radius, there are 192 vertices around and 93 rings.
    const int around = std::max(12, static_cast<int>(std::ceil(2.0 * kPi * radius / spacing)));
    const int rings = std::max(2, static_cast<int>(std::ceil(3.0 * radius / spacing)) + 1);
    for (int r = 0; r < rings; ++r) {
        const double y = -1.5 * radius + 3.0 * radius * r / (rings - 1);
        for (int a = 0; a < around; ++a) {
            const double angle = 2.0 * kPi * a / around;
            s.vertices.emplace_back(radius * std::cos(angle), y, radius * std::sin(angle));
        }
    }
    for (int r = 0; r + 1 < rings; ++r) {
        for (int a = 0; a < around; ++a) {
            const auto i = static_cast<std::uint32_t>(r * around + a);
            const auto j = static_cast<std::uint32_t>(r * around + (a + 1) % around);
            const auto k = static_cast<std::uint32_t>((r + 1) * around + a);
            const auto l = static_cast<std::uint32_t>((r + 1) * around + (a + 1) % around);
            // outwards: (j - i) x (k - i) points away from the axis
            s.faces.push_back({i, k, j});
            s.faces.push_back({j, k, l});
        }
    }
    return s;
}

// Checker squares whose colours also change smoothly with longitude and latitude, so no two
// places of the shape look alike.
// Many small blocks of random colour over the checker texture: corners everywhere, as the
// keypoint detector needs.
void addBlocks(cv::Mat& tex, unsigned seed)
{
    cv::RNG rng(seed);
    const int count = tex.cols * tex.rows / 300;
    for (int i = 0; i < count; ++i) {
        const cv::Point corner(rng.uniform(0, tex.cols), rng.uniform(0, tex.rows));
        const cv::Size size(rng.uniform(tex.cols / 100 + 2, tex.cols / 30 + 3), rng.uniform(tex.rows / 50 + 2, tex.rows / 15 + 3));
        cv::rectangle(tex, cv::Rect(corner, size), cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)),
                      cv::FILLED);
    }
}

cv::Mat makeTexture(cv::Size size)
{
    cv::Mat tex(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            // Integer arithmetic gives 8 by 4 squares. In OpenCV's channel order blue is 40 or 210
            // by the square, while green rises with x and red with y, from 30 to 229 at most.
            const int square = (x * 8 / size.width + y * 4 / size.height) % 2;
            tex.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(40 + 170 * square),
                                                static_cast<uchar>(30 + 200 * x / size.width),
                                                static_cast<uchar>(30 + 200 * y / size.height));
        }
    }
    return tex;
}

// The vertices of a frame surface with their normals as a point cloud, with scanner noise and
// outliers as the options ask.
std::shared_ptr<qelta::types::triMesh> toPointCloud(const qelta::types::triMesh& surface,
                                                    const SyntheticProjectOptions& o, std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    auto cloud = std::make_shared<qelta::types::triMesh>();
    const auto& k = surface.kernel();
    for (auto v : k.vertices()) {
        // Points move along the normal, so the surface must have its normals computed. An outlier
        // replaces the noise instead of adding to it and lies 2 to 10% of the radius off, on
        // either side. The generator is the caller's, so the draws made here change the pose noise
        // of the frames after this one.
        const point3f n = k.normal(v);
        double shift = o.pointNoise * noise(random);
        if (unit(random) < o.outlierShare)
            shift = o.radius * (0.02 + 0.08 * unit(random)) * (unit(random) < 0.5 ? -1.0 : 1.0);
        cloud->cloud().addPoint(k.point(v) + n * static_cast<float>(shift), n);
    }
    return cloud;
}

Mat4 toEigen(const matrix4d& m)
{
    return Eigen::Map<const Mat4>(m.data());
}

matrix4d fromEigen(const Mat4& m)
{
    matrix4d out;
    Eigen::Map<Mat4>(out.data()) = m;
    return out;
}

// Scanner pose looking from `eye` at the origin: +z forward, +x right, +y down.
Mat4 lookAtOrigin(const Vec3& eye)
{
    // The columns are the scanner's axes and position in scan coordinates, so the matrix leads
    // from the frame to the scan and its inverse back. The axes are right-handed: from the eye (0,
    // 0, -d), z = (0, 0, 1), x = (-1, 0, 0) and y = (0, -1, 0). The eye must not be the origin,
    // from where there is no direction to look in.
    const Vec3 z = (-eye).normalized();
    // straight from above or below, the photo's right is +x
    const Vec3 x = std::abs(z.y()) > 0.999 ? Vec3(Vec3::UnitX() - z * z.x()).normalized() : Vec3(z.cross(Vec3(0, 1, 0)).normalized());
    const Vec3 y = z.cross(x);
    Mat4 m = Mat4::Identity();
    m.block<3, 1>(0, 0) = x;
    m.block<3, 1>(0, 1) = y;
    m.block<3, 1>(0, 2) = z;
    m.block<3, 1>(0, 3) = eye;
    return m;
}

// A pinhole of `focal` pixels at `offset` from the frame origin, looking along the frame's +z.
struct Camera {
    Mat4 worldToFrame;
    Vec3 offset;
    double focal;
    int width, height;

    // Pixel and depth of a scan-coordinate point.
    Eigen::Vector3d project(const Vec3& p) const
    {
        // There is no test here for points behind the camera; rasterise goes by the returned
        // depth. Focal 1000, width 640 and c = (10, 0, 200) give x = 50 + 320 = 370.
        const Vec3 c = (worldToFrame * p.homogeneous()).head<3>() + offset;
        return {focal * c.x() / c.z() + width / 2.0, focal * c.y() / c.z() + height / 2.0, c.z()};
    }
};

// A camera given by a 3x4 matrix of normalised photo coordinates (see the header).
struct MatrixCamera {
    Mat4 worldToFrame;
    Eigen::Matrix<double, 3, 4, Eigen::RowMajor> P;
    int width, height;

    Eigen::Vector3d project(const Vec3& p) const
    {
        // P leads to a range of -1 to 1 across the photo, which is stretched to 0 to width and 0
        // to height; with the matrix from makeProject the result is that of Camera.
        const Eigen::Vector3d q = P * (worldToFrame * p.homogeneous());
        return {(q.x() / q.z() + 1.0) / 2.0 * width, (q.y() / q.z() + 1.0) / 2.0 * height, q.z()};
    }
};

// Draws the triangles with a depth buffer; `shade` gives the value of a pixel from the face and
// the perspective-correct barycentric weights.
template <class Pixel, class Cam, class Shade>
void rasterise(const Shape& shape, const Cam& cam, cv::Mat& image, Shade shade)
{
    // The image must have the camera's size and hold elements of type Pixel, as at<> does no
    // conversion. Pixels that no face covers keep the value the caller filled in.
    cv::Mat depth(cam.height, cam.width, CV_64F, cv::Scalar(1e30));
    std::vector<Eigen::Vector3d> projected(shape.vertices.size());
    for (std::size_t i = 0; i < shape.vertices.size(); ++i)
        projected[i] = cam.project(shape.vertices[i]);
    for (std::uint32_t f = 0; f < shape.faces.size(); ++f) {
        const auto& a = projected[shape.faces[f][0]];
        const auto& b = projected[shape.faces[f][1]];
        const auto& c = projected[shape.faces[f][2]];
        // There is no clipping: a face with a corner at a depth of 1 unit or less, or behind the
        // camera, is dropped whole, which also keeps the divisions by z away from 0.
        if (a.z() <= 1.0 || b.z() <= 1.0 || c.z() <= 1.0)
            continue;
        const double area = (b.x() - a.x()) * (c.y() - a.y()) - (b.y() - a.y()) * (c.x() - a.x());
        if (std::abs(area) < 1e-12)
            continue;
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x(), b.x(), c.x()}))));
        const int x1 = std::min(cam.width - 1, static_cast<int>(std::ceil(std::max({a.x(), b.x(), c.x()}))));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y(), b.y(), c.y()}))));
        const int y1 = std::min(cam.height - 1, static_cast<int>(std::ceil(std::max({a.y(), b.y(), c.y()}))));
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                // Pixel centres are at +0.5. Dividing by the signed area makes the weights
                // positive inside a face of either winding, so faces seen from behind are drawn as
                // well, such as the inside of the tube.
                const double px = x + 0.5, py = y + 0.5;
                double w0 = ((b.x() - px) * (c.y() - py) - (b.y() - py) * (c.x() - px)) / area;
                double w1 = ((c.x() - px) * (a.y() - py) - (c.y() - py) * (a.x() - px)) / area;
                double w2 = 1.0 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                // Screen-space weights to perspective-correct ones through 1/z.
                const double i0 = w0 / a.z(), i1 = w1 / b.z(), i2 = w2 / c.z();
                // Halfway on the screen between corners at depths 100 and 300, i0 = 0.005 and i1 =
                // 0.00167, so z = 150 and the weights become 0.75 and 0.25: the nearer corner
                // counts for more.
                const double invZ = i0 + i1 + i2;
                const double z = 1.0 / invZ;
                double& d = depth.at<double>(y, x);
                // At equal depth the face drawn first, the one with the lower number, stays.
                if (z >= d)
                    continue;
                d = z;
                image.at<Pixel>(y, x) = shade(f, Vec3(i0 * z, i1 * z, i2 * z));
            }
        }
    }
}

cv::Vec3f sampleBilinear(const cv::Mat& tex, double x, double y)
{
    // After the clamp the cast to int is a floor, and at the last column x1 falls back to x0, so
    // nothing is read outside the texture.
    x = std::clamp(x, 0.0, tex.cols - 1.0);
    y = std::clamp(y, 0.0, tex.rows - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, tex.cols - 1), y1 = std::min(y0 + 1, tex.rows - 1);
    const double fx = x - x0, fy = y - y0;
    cv::Vec3f r;
    for (int k = 0; k < 3; ++k) {
        r[k] = static_cast<float>((1 - fy) * ((1 - fx) * tex.at<cv::Vec3b>(y0, x0)[k] + fx * tex.at<cv::Vec3b>(y0, x1)[k]) +
                                  fy * ((1 - fx) * tex.at<cv::Vec3b>(y1, x0)[k] + fx * tex.at<cv::Vec3b>(y1, x1)[k]));
    }
    return r;
}

cv::Vec3f colourOf(const cv::Mat& texture, const Vec3& p)
{
    // Only the direction of p counts, so a point slightly off the surface has the colour of the
    // point below it. The direction (1, 0, 0) has longitude and latitude 0 and reads the middle of
    // the texture; the longitudes -pi and pi read opposite borders, which makes a seam.
    const double n = p.norm();
    if (n == 0)
        return sampleBilinear(texture, 0, 0);
    const double lon = std::atan2(p.z(), p.x()); // -pi..pi
    const double lat = std::asin(std::clamp(p.y() / n, -1.0, 1.0)); // -pi/2..pi/2
    return sampleBilinear(texture, (lon + kPi) / (2 * kPi) * (texture.cols - 1),
                          (lat + kPi / 2) / kPi * (texture.rows - 1));
}

std::string serialisedTabulation()
{
    // A shading stronger towards the photo's corners, the same at every depth.
    const int cellsX = 8, cellsY = 6;
    photoTabulationPackage::photoTabulation msg;
    msg.set_tabwidth(cellsX);
    msg.set_tabheight(cellsY);
    msg.set_tabdepth(2);
    msg.set_tabpolysize(0);
    // Two layers, at depths 0 and 2000, with equal values, so interpolating between them changes
    // nothing. A corner cell has dx = -0.4375 and dy = -0.4167, thus 1 + 0.6 * 0.365 = 1.219; the
    // four cells round the middle have 1.007.
    for (int layer = 0; layer < 2; ++layer) {
        std::vector<float> values, depths;
        for (int j = 0; j < cellsY; ++j) {
            for (int i = 0; i < cellsX; ++i) {
                const double dx = (i + 0.5) / cellsX - 0.5, dy = (j + 0.5) / cellsY - 0.5;
                values.push_back(static_cast<float>(1.0 + 0.6 * (dx * dx + dy * dy)));
                depths.push_back(layer == 0 ? 0.f : 2000.f);
            }
        }
        msg.add_tab()->set_data(std::string(reinterpret_cast<const char*>(values.data()), values.size() * 4));
        msg.add_zpos()->set_data(std::string(reinterpret_cast<const char*>(depths.data()), depths.size() * 4));
    }
    return msg.SerializeAsString();
}

// The description as the program's own save writes it.
std::string describeProject(const SyntheticProject& p)
{
    ScanInfoDocument doc;
    doc.project.serial = "SYN.000042";
    doc.project.softwareVersion = "synthetic 1.0";
    doc.project.firmwareVersion = "0.0.1";
    doc.project.photoTabFileName = QString::fromStdString(p.photoTabEntry);
    doc.project.camColorGain = p.camGain;
    doc.project.camColorShutter = p.camShutter;
    doc.project.camColorGainCalib = p.camGainCalib;
    doc.project.camColorShutterCalib = p.camShutterCalib;
    doc.project.distortionNorm = p.distortionNorm;
    doc.project.distortionRadial.assign(p.radial.begin(), p.radial.end());
    doc.project.distortionTangential.assign(p.tangential.begin(), p.tangential.end());
    doc.project.distortionCenter.assign(p.distortionCentre.begin(), p.distortionCentre.end());
    std::copy(p.textureMatrix.begin(), p.textureMatrix.end(), doc.textureMatrix.begin());
    // Needs the finished frames with their entry names, stored poses, markers and keypoints. Only
    // the stored pose goes out; the true one stays in the project for the test to compare with.
    for (const auto& f : p.frames) {
        ScanInfoFrame frame;
        frame.transform = f.storedPose;
        frame.surfFileName = QString::fromStdString(f.meshEntry);
        frame.textFileName = QString::fromStdString(f.photoEntry);
        frame.isTexture = true;
        for (const auto& m : f.markers) {
            FrameMarker marker;
            marker.x = m.centre[0];
            marker.y = m.centre[1];
            marker.z = m.centre[2];
            marker.contour = m.contour;
            frame.markers.push_back(marker);
        }
        frame.keypoints = f.keypoints;
        doc.frames.push_back(frame);
    }
    const QByteArray utf8 = writeScanInfo(doc);
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QByteArray bytesOf(const std::string& s)
{
    // The length is passed along because archive content may hold zero bytes. The data is copied,
    // so the string may be a temporary, as it is in writeFrame.
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

std::shared_ptr<qelta::types::triMesh> toTriMesh(const Shape& shape)
{
    auto mesh = std::make_shared<qelta::types::triMesh>();
    std::vector<point3f> points;
    for (const auto& v : shape.vertices)
        points.emplace_back(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
    mesh->addVertices(points);
    std::vector<qelta::types::triangle> faces(shape.faces.begin(), shape.faces.end());
    if (!mesh->addFaces(faces))
        throw std::runtime_error("synthetic project: shape is not a manifold");
    mesh->updateFaceIndices();
    mesh->computeNormals();
    return mesh;
}

// Declared ahead because the functions below call them before their definitions; the unnamed
// namespace reopened further down is the same one.
void writeArchive(const SyntheticProject& p, const SyntheticProjectOptions& o);
void openArchive(ArchFunc& archive, const std::string& archivePath);
void writeFrame(ArchFunc& archive, const SyntheticFrame& frame, const SyntheticProjectOptions& o);
SyntheticProject makeProject(const SyntheticProjectOptions& o, const std::function<void(SyntheticFrame&)>& made);

} // namespace

cv::Vec3f SyntheticProject::colourAt(const point3f& p) const
{
    return colourOf(texture, Vec3(p[0], p[1], p[2]));
}

bool SyntheticProject::idealPixel(int f, const point3f& p, cv::Point2f& pixel) const
{
    // Works from the true pose and without the lens, so the noise in the stored pose has no part
    // in it. A frame number out of range throws through at().
    const Mat4 toFrame = toEigen(frames.at(static_cast<std::size_t>(f)).truePose).inverse();
    const Eigen::Vector4d local = toFrame * Eigen::Vector4d(p[0], p[1], p[2], 1.0);
    const auto& P = textureMatrix;
    const double w = P[8] * local[0] + P[9] * local[1] + P[10] * local[2] + P[11];
    // Behind the camera or level with it, and `pixel` is left as it was. A result of true can
    // still mean a pixel outside the photo or a point hidden by the shape, as neither is tested.
    if (w <= 0)
        return false;
    const double u = (P[0] * local[0] + P[1] * local[1] + P[2] * local[2] + P[3]) / w;
    const double v = (P[4] * local[0] + P[5] * local[1] + P[6] * local[2] + P[7]) / w;
    pixel = cv::Point2f(static_cast<float>((u + 1) / 2 * photoWidth), static_cast<float>((v + 1) / 2 * photoHeight));
    return true;
}

namespace {

// ORB keypoints of the frame's photo, each placed where its viewing ray meets the face the
// texture camera sees there, in frame coordinates; keypoints on faces the frame's surface lacks
// are left out, as the scanner would have no depth for them.
void storeExactKeypoints(SyntheticFrame& frame, const Shape& shape, const Camera& camera,
                         const scanner::Distortion& distortion)
{
    cv::Mat faces(camera.height, camera.width, CV_32S, cv::Scalar(-1));
    rasterise<int>(shape, camera, faces, [](std::uint32_t face, const Vec3&) { return static_cast<int>(face); });
    cv::Mat grey;
    cv::cvtColor(frame.photo, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> found;
    cv::Mat descriptors;
    cv::ORB::create(500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20)->detectAndCompute(grey, cv::noArray(), found,
                                                                                             descriptors);
    const Mat4 toFrame = camera.worldToFrame;
    std::vector<point3f> points;
    cv::Mat kept;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // photo pixel -> ideal pixel index -> the camera's projected coordinate (pixel centres at +0.5)
        float x = found[i].pt.x, y = found[i].pt.y;
        // distort leads from the photo to the ideal picture, the way makeProject uses it for
        // distortMap, so no inverse is needed here.
        distortion.distort(x, y);
        const int px = static_cast<int>(std::lround(x)), py = static_cast<int>(std::lround(y));
        if (px < 0 || py < 0 || px >= camera.width || py >= camera.height)
            continue;
        const int face = faces.at<int>(py, px);
        // The binary search needs visibleFaces in ascending order, which makeProject ensures by
        // adding them in face order.
        if (face < 0 || !std::binary_search(frame.visibleFaces.begin(), frame.visibleFaces.end(),
                                            static_cast<std::uint32_t>(face)))
            continue;
        const Vec3 direction((x + 0.5 - camera.width / 2.0) / camera.focal, (y + 0.5 - camera.height / 2.0) / camera.focal, 1.0);
        const Vec3 origin = -camera.offset; // the texture camera's centre in frame coordinates
        Vec3 corner[3];
        for (int k = 0; k < 3; ++k)
            corner[k] = (toFrame * shape.vertices[shape.faces[static_cast<std::size_t>(face)][static_cast<std::size_t>(k)]].homogeneous()).head<3>();
        // Meets the viewing ray with the plane of the face, on which corner[0] lies; the length of
        // the normal cancels out in the quotient. As the direction has z = 1 and the camera's
        // centre z = 0, `along` is also the depth.
        const Vec3 normal = (corner[1] - corner[0]).cross(corner[2] - corner[0]);
        const double along = normal.dot(corner[0] - origin) / normal.dot(direction);
        const Vec3 hit = origin + along * direction;
        points.emplace_back(static_cast<float>(hit.x()), static_cast<float>(hit.y()), static_cast<float>(hit.z()));
        // Row i of the kept descriptors belongs to point i, so the two are added together or not
        // at all.
        kept.push_back(descriptors.row(static_cast<int>(i)));
    }
    frame.mesh->setKeypoints(points, kept);
}

} // namespace

std::shared_ptr<qelta::types::triMesh> makeSyntheticShape(int subdivisions, float radius)
{
    return toTriMesh(makeShape(subdivisions, radius));
}

std::vector<std::array<double, 3>> icosahedronViews(bool neighbourOrder)
{
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> corners;
    // The corners are (0, +-1, +-g) and its cyclic shifts: 4 pairs of signs times 3 shifts is 12.
    // The directions are not of unit length; makeProject normalises them.
    for (const double a : {-1.0, 1.0})
        for (const double b : {-g, g}) {
            corners.push_back({0, a, b});
            corners.push_back({a, b, 0});
            corners.push_back({b, 0, a});
        }
    if (!neighbourOrder)
        return corners;
    // A path through all twelve along the edges (neighbours have the dot product g, of 1 + g^2),
    // found depth first, trying the corners in the order above.
    const auto neighbours = [&](std::size_t i, std::size_t j) {
        return std::abs(Vec3(corners[i][0], corners[i][1], corners[i][2]).dot(Vec3(corners[j][0], corners[j][1], corners[j][2])) - g) < 1e-9;
    };
    std::vector<std::size_t> path{0};
    std::vector<char> used(corners.size(), 0);
    used[0] = 1;
    // Extends the path by one corner and calls itself, hence the std::function; a dead end takes
    // the corner back and frees it for another try. The result of the outermost call can be
    // ignored, because an icosahedron has such a path from each corner.
    std::function<bool()> extend = [&]() {
        if (path.size() == corners.size())
            return true;
        for (std::size_t j = 0; j < corners.size(); ++j) {
            if (used[j] || !neighbours(path.back(), j))
                continue;
            used[j] = 1;
            path.push_back(j);
            if (extend())
                return true;
            path.pop_back();
            used[j] = 0;
        }
        return false;
    };
    extend();
    std::vector<std::array<double, 3>> ordered;
    for (const std::size_t i : path)
        ordered.push_back(corners[i]);
    return ordered;
}

SyntheticProjectOptions longDetailedScan()
{
    SyntheticProjectOptions o;
    // 40 frames over 720 degrees are 18 degrees apart, so frame 20 is back at the longitude of
    // frame 0, while the latitude has sunk by 1.2 * 20 / 39 = 0.62 radians, about 35 degrees.
    o.frames = 40;
    o.subdivisions = 4;
    o.irregularDetail = 0.05;
    o.radius = 100.f;
    o.cameraDistance = 260.f;
    o.surfaceDetail = 0.1;
    o.sweepDegrees = 720.0;
    o.latitudeSweep = true;
    o.latitudes = {{0.6, -0.6}};
    o.poseNoiseDegrees = 0.0;
    o.poseNoiseShift = 0.0;
    o.markers = 0;
    return o;
}

SyntheticProjectOptions narrowOverlapPatches(bool neighbourOrder)
{
    SyntheticProjectOptions o;
    o.viewDirections = icosahedronViews(neighbourOrder);
    // makeProject refuses a frame count that differs from the number of directions.
    o.frames = static_cast<int>(o.viewDirections.size());
    o.radius = 45.f;
    o.subdivisions = 5;
    o.surfaceDetail = 0.06;
    // 50 units off the surface, the camera sees a patch some 35 degrees round its corner: the
    // neighbours' patches (63.4 degrees away) overlap it in a band of a few degrees
    o.cameraDistance = 95.f;
    o.poseNoiseDegrees = 0.0;
    o.poseNoiseShift = 0.0;
    o.markers = 0;
    return o;
}

matrix4d lookAt(const cv::Vec3d& eye, const cv::Vec3d& target)
{
    const cv::Vec3d z = cv::normalize(target - eye);
    // Within about 26 degrees of the y axis the z axis takes over as up, or the cross product
    // would shrink towards 0. The axes are the same way round as in lookAtOrigin, written row by
    // row with the eye as the last column. Eye and target must differ.
    const cv::Vec3d up = std::abs(z[1]) > 0.9 ? cv::Vec3d(0, 0, 1) : cv::Vec3d(0, 1, 0);
    const cv::Vec3d x = cv::normalize(z.cross(up));
    const cv::Vec3d y = z.cross(x);
    return {x[0], y[0], z[0], eye[0], x[1], y[1], z[1], eye[1], x[2], y[2], z[2], eye[2], 0, 0, 0, 1};
}

cv::Mat renderShapePhoto(const qelta::types::triMesh& shape, const matrix4d& pose, const matrix34d& P, int width,
                         int height, const std::function<cv::Vec3f(const point3f&)>& colour)
{
    Shape s;
    for (const auto v : shape.kernel().vertices()) {
        const point3f& p = shape.kernel().point(v);
        s.vertices.emplace_back(p[0], p[1], p[2]);
    }
    for (const auto& t : shape.triangleIndices())
        s.faces.push_back(t);
    const MatrixCamera camera{toEigen(pose).inverse(), Eigen::Map<const Eigen::Matrix<double, 3, 4, Eigen::RowMajor>>(P.data()),
                              width, height};
    cv::Mat photo(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    rasterise<cv::Vec3b>(s, camera, photo, [&](std::uint32_t face, const Vec3& w) {
        const auto& tri = s.faces[face];
        // Since the weights are perspective-correct, p is the point on the face in scan
        // coordinates, and `colour` is asked there. Its three values are rounded and limited to 0
        // to 255; pixels off the shape stay black.
        const Vec3 p = w[0] * s.vertices[tri[0]] + w[1] * s.vertices[tri[1]] + w[2] * s.vertices[tri[2]];
        const cv::Vec3f c = colour(point3f(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
        return cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]), cv::saturate_cast<uchar>(c[2]));
    });
    return photo;
}

std::shared_ptr<qelta::types::scan> makeSyntheticScan(const SyntheticProject& project, int id, bool withMarkers)
{
    auto s = qelta::types::scan::create(id);
    for (const auto& f : project.frames) {
        auto mesh = f.mesh;
        // Markers are set on a copy, since the project's mesh is shared and would otherwise carry
        // them into later calls without markers. The meshes must still be there:
        // writeSyntheticProject releases them unless keepFrames is set.
        if (withMarkers && mesh && !f.markers.empty()) {
            mesh = std::make_shared<qelta::types::triMesh>(*f.mesh);
            std::vector<qelta::types::marker> markers;
            for (const auto& m : f.markers) {
                qelta::types::marker marker;
                marker.centre = point3f(m.centre[0], m.centre[1], m.centre[2]);
                markers.push_back(marker);
            }
            mesh->setMarkers(markers);
        }
        s->addFrame(mesh, f.storedPose.data());
    }
    return s;
}

SyntheticProject writeSyntheticProject(const std::string& archivePath, const SyntheticProjectOptions& o)
{
    if (o.keepFrames) {
        SyntheticProject p = makeSyntheticProject(o);
        // The path must be in place before writeArchive, which opens the archive by it.
        p.archivePath = archivePath;
        writeArchive(p, o);
        return p;
    }
    // Each frame's entries go out as soon as the frame is made; the description, which lists
    // every frame, comes last.
    ArchFunc archive;
    openArchive(archive, archivePath);
    bool tabulationWritten = false;
    SyntheticProject p = makeProject(o, [&](SyntheticFrame& frame) {
        // Goes out ahead of the first frame. The bytes are made afresh because the project that
        // also holds them has not been returned yet; they are the same each time.
        if (!tabulationWritten && o.photoTabulation)
            archive.WriteFile("phototab.bin", bytesOf(serialisedTabulation()).toBase64());
        tabulationWritten = true;
        writeFrame(archive, frame, o);
        // The mesh and the pictures can go because makeProject does not touch them after this
        // call, and the description needs only what remains of the frame.
        frame.mesh.reset();
        frame.idealPhoto.release();
        frame.photo.release();
    });
    p.archivePath = archivePath;
    archive.WriteFile("scan_info.xml", bytesOf(p.scanInfo));
    archive.Close();
    return p;
}

SyntheticProjectOptions sampleProjectOptions()
{
    SyntheticProjectOptions options;
    options.frames = 8;
    // a vertex every 2 units or so: the reconstruction's 1.2-unit grid finds samples near every cell
    // it keeps, wherever the registration leaves the frames
    options.subdivisions = 5;
    options.surfaceDetail = 0.06; // bumps for the registration to hold on to
    options.detailedTexture = true;
    // half the frames from above and half from below, so that both poles are seen
    options.latitudes = {{0.6, -0.6}};
    return options;
}

SyntheticProject makeSyntheticProject(const SyntheticProjectOptions& o)
{
    // An empty function means that no callback runs, so the frames keep their meshes and photos.
    return makeProject(o, {});
}

namespace {

SyntheticProject makeProject(const SyntheticProjectOptions& o, const std::function<void(SyntheticFrame&)>& made)
{
    // Checked before any division by the photo size or the frame count, and so that viewDirections
    // can be indexed by frame.
    if (o.frames < 1 || o.photoWidth < 8 || o.photoHeight < 8 || o.surfaceRasterScale < 1 ||
        (!o.viewDirections.empty() && o.viewDirections.size() != static_cast<std::size_t>(o.frames)))
        throw std::runtime_error("synthetic project: bad options");
    SyntheticProject p;
    p.photoWidth = o.photoWidth;
    p.photoHeight = o.photoHeight;
    p.texture = makeTexture(o.textureSize);
    if (o.detailedTexture)
        addBlocks(p.texture, o.seed);

    const Shape shape = o.body == SyntheticProjectOptions::Body::sphere ? makeSphereShape(o.subdivisions, o.radius)
                        : o.body == SyntheticProjectOptions::Body::tube
                            // the icosphere's vertex spacing: its edge at 0 subdivisions is 1.05 radii
                            ? makeTubeShape(o.radius, 1.05 * o.radius / std::pow(2.0, o.subdivisions))
                            : makeShape(o.subdivisions, o.radius, o.surfaceDetail, o.irregularDetail);
    p.shape = toTriMesh(shape);

    // Texture camera: normalised coordinates through P, pixels from them as the header says.
    const double a = 2.0 * o.focalPixels / o.photoWidth, b = 2.0 * o.focalPixels / o.photoHeight;
    const Vec3& t = kTextureCameraOffset;
    // The first row gives x' = a * (x + t.x) / z, 0 on the texture camera's axis and +-1 at the
    // photo's sides. The pixel is then (x' + 1) / 2 * width = focal * (x + t.x) / z + width / 2,
    // which is what Camera::project gives.
    p.textureMatrix = {a, 0, 0, a * t.x(), 0, b, 0, b * t.y(), 0, 0, 1, t.z()};
    p.distortionCentre = {o.photoWidth / 2.f + 3.f, o.photoHeight / 2.f - 2.f};
    p.radial = {0.5f, -0.2f, 0.f};
    p.tangential = {0.0005f, -0.0003f};
    p.camGain = 6.f;
    p.camGainCalib = 6.f;
    p.camShutter = 8.f;
    p.camShutterCalib = 8.f;
    // Without the option the name stays empty and no entry is written; the photos below are shaded
    // all the same.
    p.photoTabEntry = o.photoTabulation ? "phototab.bin" : "";
    p.photoTabulation = serialisedTabulation();

    // Photo shading: exactly what correctImage multiplies by, inverted.
    qelta::types::photoTabulation tabulation(qelta::types::imageSize{0, 0}, p.photoTabulation);
    tabulation.build(qelta::types::imageSize{static_cast<std::uint64_t>(o.photoWidth),
                                             static_cast<std::uint64_t>(o.photoHeight)});
    const auto& shading = tabulation.data().values.at(0);
    const auto distortion = scanner::Distortion::create(p.distortionNorm, p.distortionCentre[0], p.distortionCentre[1],
                                                        p.radial, p.tangential);
    // For each photo pixel, the place in the ideal picture its colour comes from. The lens does
    // not change, so one map serves all frames.
    cv::Mat distortMap(o.photoHeight, o.photoWidth, CV_32FC2);
    for (int y = 0; y < o.photoHeight; ++y) {
        for (int x = 0; x < o.photoWidth; ++x) {
            float ix = static_cast<float>(x), iy = static_cast<float>(y);
            distortion->distort(ix, iy);
            distortMap.at<cv::Point2f>(y, x) = cv::Point2f(ix, iy);
        }
    }

    // Six numbers are drawn per frame for the pose whatever the size of the noise, so changing an
    // amount keeps the noise's directions. Point clouds draw more in between.
    std::mt19937 random(o.seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);

    // Markers sit on shape vertices spread over the upper half.
    std::vector<std::uint32_t> markerVertices;
    // Takes the vertex whose direction is closest, so that a marker lies exactly on the surface.
    // On a coarse shape two markers can end on the same vertex.
    for (int m = 0; m < o.markers; ++m) {
        const double lon = 2 * kPi * m / std::max(1, o.markers);
        Vec3 dir(std::cos(lon), -0.3, std::sin(lon));
        std::size_t best = 0;
        for (std::size_t i = 1; i < shape.vertices.size(); ++i) {
            if (shape.vertices[i].normalized().dot(dir.normalized()) > shape.vertices[best].normalized().dot(dir.normalized()))
                best = i;
        }
        const auto& v = shape.vertices[best];
        markerVertices.push_back(static_cast<std::uint32_t>(best));
        p.markerPositions.push_back({static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())});
    }

    for (int f = 0; f < o.frames; ++f) {
        SyntheticFrame frame;
        // The longitude stops one step short of the sweep, so a full turn does not repeat its
        // first view: 8 frames from 0 over 360 degrees end at 315. The latitude sweep does reach
        // both ends, and the max guards the division for a single frame. Without it even and odd
        // frames take the two latitudes in turn.
        const double lon = (o.startDegrees + o.sweepDegrees * f / o.frames) * kPi / 180.0;
        const double lat = o.latitudeSweep
                               ? o.latitudes[0] + (o.latitudes[1] - o.latitudes[0]) * f / std::max(1, o.frames - 1)
                               : o.latitudes[static_cast<std::size_t>(f % 2)];
        Vec3 eye = o.cameraDistance * Vec3(std::cos(lat) * std::cos(lon), -std::sin(lat), std::cos(lat) * std::sin(lon));
        if (!o.viewDirections.empty()) {
            const auto& d = o.viewDirections[static_cast<std::size_t>(f)];
            eye = o.cameraDistance * Vec3(d[0], d[1], d[2]).normalized();
        }
        const Mat4 pose = lookAtOrigin(eye);
        frame.truePose = fromEigen(pose);

        Vec3 axis(unit(random), unit(random), unit(random));
        if (axis.norm() < 1e-6)
            axis = Vec3::UnitZ();
        // The angle is exactly poseNoiseDegrees and only the axis is random; each component of the
        // shift lies within +-poseNoiseShift.
        Mat4 noise = Mat4::Identity();
        noise.block<3, 3>(0, 0) = Eigen::AngleAxisd(o.poseNoiseDegrees * kPi / 180.0, axis.normalized()).toRotationMatrix();
        noise.block<3, 1>(0, 3) = o.poseNoiseShift * Vec3(unit(random), unit(random), unit(random));
        if (std::count(o.displacedFrames.begin(), o.displacedFrames.end(), f))
            noise(0, 3) += 5000.0;
        for (const auto& turn : o.storedTurns) {
            if (!std::count(turn.frames.begin(), turn.frames.end(), f))
                continue;
            Mat4 R = Mat4::Identity();
            R.block<3, 3>(0, 0) =
                Eigen::AngleAxisd(turn.degrees * kPi / 180.0, Vec3(turn.axis[0], turn.axis[1], turn.axis[2]).normalized())
                    .toRotationMatrix();
            // A turn comes after the noise and the displacement and goes about the scan's origin,
            // so it moves these too; several turns apply in list order.
            noise = R * noise;
        }
        // The noise stands on the left and so acts in scan coordinates, about the origin in the
        // middle of the shape. With the scanner 300 units away, one degree moves it by up to 5.2
        // units, but a surface point at radius 45 by at most 0.8.
        frame.storedPose = fromEigen(noise * pose);

        const Mat4 toFrame = pose.inverse();
        const int scale = o.surfaceRasterScale;
        // Focal length and size grow by the same factor, so the field of view is unchanged and
        // only the pixels are finer; small or slanting faces are then less likely to fall between
        // pixel centres and go missing.
        const Camera depthCamera{toFrame, Vec3::Zero(), o.focalPixels * scale, o.photoWidth * scale,
                                 o.photoHeight * scale};
        const Camera textureCamera{toFrame, kTextureCameraOffset, o.focalPixels, o.photoWidth, o.photoHeight};

        // The scanner's surface: the faces its depth camera sees.
        cv::Mat faceIds(depthCamera.height, depthCamera.width, CV_32S, cv::Scalar(-1));
        rasterise<int>(shape, depthCamera, faceIds, [](std::uint32_t face, const Vec3&) { return static_cast<int>(face); });
        std::vector<char> seen(shape.faces.size(), 0);
        for (int y = 0; y < faceIds.rows; ++y)
            for (int x = 0; x < faceIds.cols; ++x)
                if (faceIds.at<int>(y, x) >= 0)
                    seen[static_cast<std::size_t>(faceIds.at<int>(y, x))] = 1;
        std::vector<std::int64_t> newIndex(shape.vertices.size(), -1);
        std::vector<point3f> points;
        std::vector<qelta::types::triangle> triangles;
        // Going through the faces in order keeps visibleFaces ascending. Vertices are numbered on
        // first use, so `points` has none without a face. The frame coordinates come from the true
        // pose: the surface itself carries no pose noise.
        for (std::uint32_t fi = 0; fi < shape.faces.size(); ++fi) {
            if (!seen[fi])
                continue;
            frame.visibleFaces.push_back(fi);
            qelta::types::triangle tri{};
            for (int k = 0; k < 3; ++k) {
                const auto v = shape.faces[fi][static_cast<std::size_t>(k)];
                if (newIndex[v] < 0) {
                    newIndex[v] = static_cast<std::int64_t>(points.size());
                    const Vec3 local = (toFrame * shape.vertices[v].homogeneous()).head<3>();
                    points.emplace_back(static_cast<float>(local.x()), static_cast<float>(local.y()),
                                        static_cast<float>(local.z()));
                }
                tri[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(newIndex[v]);
            }
            triangles.push_back(tri);
        }
        // The scale acts about the frame's origin, the scanner, so the surface also moves towards
        // it or away from it.
        if (std::count(o.misscaledFrames.begin(), o.misscaledFrames.end(), f))
            for (auto& q : points)
                q *= static_cast<float>(o.misscale);
        frame.mesh = std::make_shared<qelta::types::triMesh>();
        frame.mesh->addVertices(points);
        if (!frame.mesh->addFaces(triangles))
            throw std::runtime_error("synthetic project: frame surface is not a manifold");
        frame.mesh->updateFaceIndices();
        frame.mesh->computeNormals();
        if (o.pointClouds)
            frame.mesh = toPointCloud(*frame.mesh, o, random);
        // Only the mesh is emptied: photo, markers, visibleFaces and entry names stay, and the
        // keypoints below still come from `points`.
        if (std::count(o.emptyFrames.begin(), o.emptyFrames.end(), f))
            frame.mesh = std::make_shared<qelta::types::triMesh>();
        // Keypoints on the frame's own vertices, with descriptors that differ per frame and point.
        for (int k = 0; k < o.keypointsPerFrame && k < static_cast<int>(points.size()); ++k) {
            // Spreads the picks evenly: 10 out of 1,000 points are numbers 0, 100 and so on to
            // 900. The product must come first, as k / keypointsPerFrame would be 0. With fewer
            // points than keypoints asked for, a point can be picked twice.
            const auto& v = points[static_cast<std::size_t>(k) * points.size() / static_cast<std::size_t>(o.keypointsPerFrame)];
            FrameKeypoint kp;
            kp.x = v[0];
            kp.y = v[1];
            kp.z = v[2];
            // The sum is cut to 8 bits: f = 8, k = 2, b = 1 gives 248 + 14 + 3 = 265, stored as 9.
            for (std::size_t b = 0; b < kp.descriptor.size(); ++b)
                kp.descriptor[b] = static_cast<std::uint8_t>(31 * f + 7 * k + 3 * static_cast<int>(b));
            frame.keypoints.push_back(kp);
        }

        // The photo: texture through the texture camera, then the lens and the shading.
        frame.idealPhoto = cv::Mat(o.photoHeight, o.photoWidth, CV_8UC3, cv::Scalar(0, 0, 0));
        rasterise<cv::Vec3b>(shape, textureCamera, frame.idealPhoto, [&](std::uint32_t face, const Vec3& w) {
            const auto& tri = shape.faces[face];
            const Vec3 point = w[0] * shape.vertices[tri[0]] + w[1] * shape.vertices[tri[1]] + w[2] * shape.vertices[tri[2]];
            const cv::Vec3f c = colourOf(p.texture, point);
            return cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]), cv::saturate_cast<uchar>(c[2]));
        });
        cv::Mat lensed;
        cv::remap(frame.idealPhoto, lensed, distortMap, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        frame.photo = cv::Mat(lensed.size(), CV_8UC3);
        for (int y = 0; y < lensed.rows; ++y) {
            for (int x = 0; x < lensed.cols; ++x) {
                // Dividing here lets a later multiplication by the same value bring the colour
                // back, up to rounding: 200 at a value of 1.219 is stored as 164. A value of 0 or
                // less leaves the pixel as it is.
                const float s = shading[static_cast<std::size_t>(y) * static_cast<std::size_t>(o.photoWidth) + static_cast<std::size_t>(x)];
                const cv::Vec3b in = lensed.at<cv::Vec3b>(y, x);
                cv::Vec3b out;
                for (int k = 0; k < 3; ++k)
                    out[k] = cv::saturate_cast<uchar>(in[k] / (s > 0 ? s : 1.f));
                frame.photo.at<cv::Vec3b>(y, x) = out;
            }
        }

        // Markers the depth camera sees (their vertex belongs to a visible face facing it).
        for (std::size_t m = 0; m < p.markerPositions.size(); ++m) {
            const Vec3& world = shape.vertices[markerVertices[m]];
            bool visible = false;
            for (auto fi : frame.visibleFaces)
                for (auto v : shape.faces[fi])
                    visible = visible || v == markerVertices[m];
            if (!visible)
                continue;
            const Vec3 local = (toFrame * world.homogeneous()).head<3>();
            SyntheticMarker marker;
            marker.index = static_cast<int>(m);
            marker.centre = {static_cast<float>(local.x()), static_cast<float>(local.y()), static_cast<float>(local.z())};
            // The contour is a ring of 8 points 4 pixels from the centre, stored as x, y pairs, 16
            // numbers in all. It is in ideal pixels: the lens is not applied.
            const Eigen::Vector3d centre = textureCamera.project(world);
            for (int k = 0; k < 8; ++k) {
                marker.contour.push_back(static_cast<float>(centre.x() + 4.0 * std::cos(k * kPi / 4)));
                marker.contour.push_back(static_cast<float>(centre.y() + 4.0 * std::sin(k * kPi / 4)));
            }
            frame.markers.push_back(marker);
        }

        if (o.keypoints == SyntheticProjectOptions::Keypoints::lifted) {
            cv::Mat grey;
            cv::cvtColor(frame.photo, grey, cv::COLOR_BGR2GRAY);
            // Passes the address of grey's pixels, so `grey` must live until the detection is
            // done. cvtColor allocates it without padding, which makes the row length equal to
            // cols.
            const scanner::GreyImage image{grey.data, static_cast<std::size_t>(grey.cols), grey.total()};
            // Uses the noise-free points and not the mesh, which may be a point cloud or empty by
            // now. The normals are mere fillers, one per point.
            const scanner::VectorCloud surface(std::vector<point3f>(points), std::vector<point3f>(points.size()));
            const auto projector = std::make_shared<scanner::MatrixImageProjector>(p.textureMatrix);
            // A seed of its own for each frame, so the detection neither draws from `random` nor
            // depends on the other frames.
            const std::uint32_t keypointSeed = o.seed * 7919u + static_cast<std::uint32_t>(f);
            frame.mesh->setKeypoints(scanner::detectTextureKeypoints(image, 0, surface, projector, distortion.get(),
                                                                     [keypointSeed] { return keypointSeed; }));
        } else if (o.keypoints == SyntheticProjectOptions::Keypoints::stored) {
            storeExactKeypoints(frame, shape, textureCamera, *distortion);
        }

        frame.meshEntry = "frame_" + std::to_string(f) + ".ply";
        frame.photoEntry = "frame_" + std::to_string(f) + "." + o.photoExtension;
        // Must come before the move, which takes the frame's contents away; what the callback
        // releases is missing from the returned project.
        if (made)
            made(frame);
        p.frames.push_back(std::move(frame));
    }

    p.scanInfo = describeProject(p);
    return p;
}

void openArchive(ArchFunc& archive, const std::string& archivePath)
{
    if (!archive.OpenWrite(QString::fromStdString(archivePath))) {
        archive.Close();
        throw std::runtime_error("synthetic project: cannot create " + archivePath);
    }
}

void writeFrame(ArchFunc& archive, const SyntheticFrame& frame, const SyntheticProjectOptions& o)
{
    // The mesh must be present, if only as an empty one, since it is dereferenced without a test.
    std::ostringstream ply;
    qelta::types::writePly(ply, *frame.mesh);
    archive.WriteFile(QString::fromStdString(frame.meshEntry), bytesOf(ply.str()));
    std::vector<uchar> encoded;
    // Quality 95 is passed for the extension "jpg" alone; any other takes the encoder's own
    // defaults.
    const std::vector<int> params = {cv::IMWRITE_JPEG_QUALITY, 95};
    if (!cv::imencode("." + o.photoExtension, frame.photo, encoded, o.photoExtension == "jpg" ? params : std::vector<int>()))
        throw std::runtime_error("synthetic project: cannot encode a photo");
    archive.WriteFile(QString::fromStdString(frame.photoEntry),
                      QByteArray(reinterpret_cast<const char*>(encoded.data()), static_cast<int>(encoded.size())));
}

// Written through the application's own archive service, in the save's entry order.
void writeArchive(const SyntheticProject& p, const SyntheticProjectOptions& o)
{
    ArchFunc archive;
    openArchive(archive, p.archivePath);
    // Description first, then the tabulation if it has a name, then the frames; when
    // writeSyntheticProject streams the frames, the description comes last instead.
    archive.WriteFile("scan_info.xml", bytesOf(p.scanInfo));
    if (!p.photoTabEntry.empty())
        archive.WriteFile(QString::fromStdString(p.photoTabEntry), bytesOf(p.photoTabulation).toBase64());
    for (const auto& frame : p.frames)
        writeFrame(archive, frame, o);
    archive.Close();
}

} // namespace

} // namespace testsupport
