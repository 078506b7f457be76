// The records of the object model: what is known about a project, a scan and a frame, and the
// render block kept with every stored frame. Plain values, copied in and out whole; the defaults
// below are the values every new record starts with.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

using Matrix4Rows = std::array<double, 16>; // 4x4, row by row, applied to column vectors

inline Matrix4Rows identityMatrix4()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Object kinds of the object index.
enum ModelObjectKind : int { ObjectProject = 0, ObjectScan = 1, ObjectFrame = 2, ObjectAny = 3 };

struct ModelProjectInfo {
    QString softwareVersion;
    QString firmwareVersion;
    QString name;
    QString serial;
    QByteArray photoTab;
    QString photoTabFileName;
    float camColorGain = -1.f;
    float camColorShutter = -1.f;
    float camColorGainCalib = -1.f;
    float camColorShutterCalib = -1.f;
    std::int32_t kind = 0; // 0 project archive or folder of meshes, 2 project made from one mesh file
    std::int32_t textureRotate = 90;
    std::int32_t deviceType = -1; // 0-4, -1 not recognised
    bool extraFlag = false;
    bool untextured = true;
    float distortionNorm = 0.f;
    std::vector<float> distortionRadial;
    std::vector<float> distortionTangential;
    std::vector<float> distortionCenter; // x then y
};

struct ModelScanInfo {
    std::array<std::int32_t, 7> scanParams{{3, 0, 0, 0, 0, 0, 0}};
    QString text1;
    QString text2;
    QString text3;
    QDateTime dateTime;
    QString text4;
    QString name;
    QString uuid; // braced form, for results
    std::int32_t numFrames = 0;
    QString text5;
    bool flag1 = false;
    std::int32_t value1 = 0;
    Matrix4Rows textureMatrix = identityMatrix4();
    bool isResult = false;
    bool fromStage4 = false;
    bool fromStage5 = false;
    bool fromStage7 = false;
    bool fromStage9 = false;
    bool isCaptured = true;
    bool nonTexturedResult = false;
    bool texturedResult = false;
    bool hidden = false;
};

struct ModelFrameInfo {
    bool isTexture = false;
    Matrix4Rows transform = identityMatrix4();
    float errAlign = -1.f;
    QString name;   // as made when the frame was (frameName gives it in the language of the moment)
    int number = 0; // from 1: the place in its scan of a frame loaded from a file; 0: a result's frame
    QString surfFileName;
    QString textFileName;
};

struct FrameRenderData {
    std::array<float, 3> boxMin{};
    std::array<float, 3> boxMax{};
    std::array<float, 3> center{};
    float radius = 0.f;
    Matrix4Rows transform = identityMatrix4();
    std::array<float, 16> transformF{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    Matrix4Rows normalMatrix = identityMatrix4();
    std::array<float, 16> normalMatrixF{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
};

struct ModelFrameRecord {
    ModelFrameInfo info;
    FrameRenderData render;
    bool fromFile = false;
    bool fromStage4 = false;
    bool fromStage5 = false;
    bool fromStage7 = false; // for a loaded frame: its scan is a non-textured result
    bool fromStage9 = false; // for a loaded frame: its scan is a textured result
};

// One target marker seen in a frame: centre, then its contour.
struct FrameMarker {
    float x = 0.f, y = 0.f, z = 0.f;
    std::vector<float> contour;
};

// One texture keypoint of a frame: position and 32-byte descriptor; a new one is all zeros.
struct FrameKeypoint {
    float x = 0.f, y = 0.f, z = 0.f;
    std::array<std::uint8_t, 32> descriptor{};
};

// The transform without its translation (elements 3, 7 and 11), for normals.
Matrix4Rows normalMatrixOf(const Matrix4Rows& transform);

// What a frame is called, in the language of the moment: a loaded frame after its place in its
// scan ("Frame 3"), the frame of a result made by processing "Result".
QString frameName(const ModelFrameInfo& info);
