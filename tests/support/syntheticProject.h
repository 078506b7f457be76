// A realistic ".zemko" project made from a known closed shape, for checking the pipeline against
// ground truth. One scan of N frames: each frame is the part of the shape a scanner at a known
// pose sees (visible triangles only, in the frame's own coordinates), stored with a slightly
// perturbed pose, a photo rendered in software from a known texture through the texture camera
// (lens distortion and the photo tabulation's shading applied), the texture camera matrix,
// distortion, tabulation and exposure entries, and the target markers the frame sees.
//
// Conventions of the generated data:
// - Poses are 4x4 row-major, applied to column vectors, frame coordinates -> scan coordinates.
//   A scanner frame looks along its +z axis, +x to the photo's right, +y down the photo.
// - The texture matrix P (3x4, row-major) maps frame coordinates to normalised photo
//   coordinates: u = P0.X / P2.X, v = P1.X / P2.X in -1..1; the ideal (undistorted) pixel is
//   ((u + 1) / 2 * width, (v + 1) / 2 * height), rows counted from the top.
// - The photo pixel q shows the ideal pixel distortion.distort(q), darkened by the tabulation:
//   multiplying a photo by the tabulation's first resampled layer (correctImage) restores it.
// - The exposure entries are chosen so that their exposure factor is exactly 1.
// Throws std::runtime_error (or the archive's scanner::VerifyError) when it cannot write.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "types/geometry.h"
#include "model/ModelRecords.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace testsupport {

struct SyntheticProjectOptions {
    // The body scanned: the bumpy icosphere below, an exact sphere of `radius`, or an open tube of
    // that radius round the y axis, three radii long, its surface a grid of about the sphere's
    // vertex spacing at `subdivisions`. The sphere and the tube look alike wherever they are turned
    // about their axes (the tube also slid along it): only the scanner's motion can place them.
    enum class Body { bumpy, sphere, tube };
    Body body = Body::bumpy;
    int frames = 6;
    int subdivisions = 3;         // of the icosahedron the shape is made from (1280 faces at 3)
    float radius = 60.f;          // mean radius of the shape, scan units (millimetres)
    double surfaceDetail = 0.0;   // height of finer bumps, a share of the radius (registration needs them)
    // The bumpy body looks the same turned by a third of a turn about its upright axis; bumps of
    // this height (a share of the radius) that repeat nowhere make it look like no turned copy of
    // itself.
    double irregularDetail = 0.0;
    float cameraDistance = 220.f; // from the shape's centre
    int photoWidth = 320;
    int photoHeight = 240;
    float focalPixels = 300.f;
    cv::Size textureSize = cv::Size(256, 128);
    double poseNoiseDegrees = 1.5; // rotation of each stored pose about a random axis
    double poseNoiseShift = 1.0;   // translation of each stored pose, scan units, per axis at most
    int markers = 4;
    unsigned seed = 1;
    std::string photoExtension = "jpg"; // "png" gives lossless photos
    int keypointsPerFrame = 0;          // texture keypoints in the description: vertices of the frame
    bool photoTabulation = true;        // false: an empty phototab_filename and no tabulation entry
    // Frame f looks from longitude startDegrees + sweepDegrees * f / frames.
    double startDegrees = 0.0;
    double sweepDegrees = 360.0;
    // Latitudes of the even and the odd frames' viewpoints, radians.
    std::array<double, 2> latitudes{{0.25, -0.15}};
    // The viewpoints go from latitudes[0] at the first frame to latitudes[1] at the last instead:
    // with a sweep of several turns, a spiral over the shape, each frame next to the one before.
    bool latitudeSweep = false;
    // Frame f looks at the centre from viewDirections[f] (any length) instead, at cameraDistance;
    // when given, there is one a frame.
    std::vector<std::array<double, 3>> viewDirections;
    // Frames as point clouds (the seen vertices with their normals) instead of meshes, this share
    // of the points moved off the surface along the normal by 2 to 10 % of the radius (scanner
    // outliers), the rest by a normal-distributed noise of this many units.
    bool pointClouds = false;
    double outlierShare = 0.0;
    double pointNoise = 0.0;
    // The depth camera's raster is this many times finer than the photo, so that the small faces
    // of a finely subdivided shape are seen.
    int surfaceRasterScale = 1;
    // Texture keypoints of each frame, found by ORB in its photo. `stored`: placed exactly where
    // the keypoint's viewing ray meets the shape, as the scanner stores them with a frame (zero
    // normals); `lifted`: lifted onto the frame surface by the program's own detection.
    enum class Keypoints { none, stored, lifted };
    Keypoints keypoints = Keypoints::none;
    // Small random blocks over the texture, so the photos have corners to detect.
    bool detailedTexture = false;
    // Frames whose stored pose lies 5000 units off along x: they overlap no other frame, so no
    // registration can place them.
    std::vector<int> displacedFrames;
    // Stored poses turned together round the shape's centre, as a hand-held scanner that lost track
    // leaves them: each entry turns its frames by `degrees` about `axis` (applied after the noise).
    struct StoredTurn {
        std::vector<int> frames;
        double degrees = 0.0;
        std::array<double, 3> axis{{0.0, 1.0, 0.0}}; // y: the shape's upright axis
    };
    std::vector<StoredTurn> storedTurns;
    // Frames stored with a surface without any point (their photo and pose as the others').
    std::vector<int> emptyFrames;
    // Frames whose surface a scanner with a faulty calibration recorded `misscale` times too large
    // (about its own position): their surfaces fit no placement on the body.
    std::vector<int> misscaledFrames;
    double misscale = 1.2;
    // false: writeSyntheticProject puts each frame into the archive as soon as it is made and
    // keeps only its description (poses, entry names, markers, keypoints): no mesh or photo stays
    // in the returned project, so projects of a thousand full-size frames fit in memory.
    bool keepFrames = true;
};

struct SyntheticMarker {
    std::array<float, 3> centre; // frame coordinates
    std::vector<float> contour;  // x, y photo pixel pairs around the marker
    int index;                   // into SyntheticProject::markerPositions
};

struct SyntheticFrame {
    qelta::types::matrix4d truePose;
    qelta::types::matrix4d storedPose; // written to the project
    std::vector<std::uint32_t> visibleFaces; // faces of the shape this frame holds, ascending
    std::shared_ptr<qelta::types::triMesh> mesh; // as written, frame coordinates
    cv::Mat idealPhoto; // BGR, before distortion and shading
    cv::Mat photo;      // BGR, as encoded into the archive
    std::string meshEntry;
    std::string photoEntry;
    std::vector<SyntheticMarker> markers;
    std::vector<FrameKeypoint> keypoints; // as written to the description
};

struct SyntheticProject {
    std::string archivePath;
    std::shared_ptr<qelta::types::triMesh> shape; // the closed shape, scan coordinates
    cv::Mat texture;                              // BGR, longitude across, latitude down
    qelta::types::matrix34d textureMatrix;
    int photoWidth = 0, photoHeight = 0;
    float distortionNorm = 1000.f;
    std::array<float, 2> distortionCentre{};
    std::array<float, 3> radial{};
    std::array<float, 2> tangential{};
    std::string photoTabulation; // serialised tabulation message
    std::string photoTabEntry;   // holds its base64 text
    float camGain = 0.f, camShutter = 0.f, camGainCalib = 0.f, camShutterCalib = 0.f;
    std::vector<std::array<float, 3>> markerPositions; // scan coordinates
    std::vector<SyntheticFrame> frames;
    std::string scanInfo; // the "scan_info.xml" text as written

    // The shape's colour at a point of scan coordinates (bilinear in the texture), BGR.
    cv::Vec3f colourAt(const qelta::types::point3f& p) const;
    // Ideal pixel of a scan-coordinate point in frame f's photo; false behind the camera.
    bool idealPixel(int f, const qelta::types::point3f& p, cv::Point2f& pixel) const;
};

// The layout of the sample project that `make run` opens: eight frames round a bumpy body 120
// units across, half from above and half from below, with a detailed texture.
SyntheticProjectOptions sampleProjectOptions();

SyntheticProject writeSyntheticProject(const std::string& archivePath, const SyntheticProjectOptions& options = {});
// The same project in memory only: nothing is encoded or written, `archivePath` stays empty.
SyntheticProject makeSyntheticProject(const SyntheticProjectOptions& options = {});

// The twelve corners of an icosahedron round the centre, as view directions: in the order they are
// made, where a corner may lie opposite the one before, or in an order where each is a neighbour
// of the one before (63.4 degrees apart).
std::vector<std::array<double, 3>> icosahedronViews(bool neighbourOrder);

// Twelve frames of a bumpy body 90 units across, each a patch seen from one icosahedron corner,
// next to its neighbours' patches by a narrow band only; stored at their true poses, without
// markers or keypoints.
SyntheticProjectOptions narrowOverlapPatches(bool neighbourOrder);
// Forty frames spiralling twice round a detailed body of radius 100 whose bumps repeat nowhere,
// every frame stored exactly and no markers: a long hand-held scan.
SyntheticProjectOptions longDetailedScan();

// The closed bumpy shape of the projects (an icosphere), with vertex normals.
std::shared_ptr<qelta::types::triMesh> makeSyntheticShape(int subdivisions, float radius);

// A photo of `shape` (scan coordinates) taken by a texture camera placed by `pose` (frame -> scan
// coordinates) with matrix P (frame -> normalised photo coordinates, as above): each pixel shows
// colour(p) (BGR) of the nearest surface point p it sees, black where it sees none. No lens, no
// shading.
cv::Mat renderShapePhoto(const qelta::types::triMesh& shape, const qelta::types::matrix4d& pose,
                         const qelta::types::matrix34d& P, int width, int height,
                         const std::function<cv::Vec3f(const qelta::types::point3f&)>& colour);

// A camera at `eye` looking at `target`: frame -> scan placement (+z forward, +y down the photo).
qelta::types::matrix4d lookAt(const cv::Vec3d& eye, const cv::Vec3d& target);

// The frames of a project as a processing scan with the stored poses; the frame meshes are
// shared, not copied. `withMarkers`: each frame a copy of its mesh carrying the target markers it
// sees, as a loaded project's frames carry them.
std::shared_ptr<qelta::types::scan> makeSyntheticScan(const SyntheticProject& project, int id = 0, bool withMarkers = false);

} // namespace testsupport
