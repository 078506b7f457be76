// Writes the project description "scan_info.xml" of one scan, byte for byte in the layout other
// readers of project archives expect (tabs, CR LF, the distortion block's own spacing, value
// formats). Pure text building: nothing here fails.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "model/ModelRecords.h"

struct ScanInfoFrame {
    Matrix4Rows transform = identityMatrix4(); // the store's current transform
    float errAlign = -1.f;
    QString surfFileName; // as the save names the entry
    QString textFileName; // written only for a textured frame
    bool isTexture = false;
    std::vector<FrameMarker> markers;
    std::vector<FrameKeypoint> keypoints;
};

struct ScanInfoResult {
    Matrix4Rows transform = identityMatrix4();
    QString name;     // surf_name
    QString textName; // text_name of a textured result; empty: the same as name
    bool textured = false;
    std::vector<FrameMarker> markers;
};

struct ScanInfoDocument {
    ModelProjectInfo project;
    Matrix4Rows textureMatrix = identityMatrix4();
    std::vector<ScanInfoFrame> frames; // in the order of the ordered frame listing
    std::optional<ScanInfoResult> result;
    QString version = QStringLiteral("3.0.36");
};

QByteArray writeScanInfo(const ScanInfoDocument& document);

// Value texts of the format, shared with tests: "N; v1; v2..." with 8 significant digits.
QString scanInfoFloatList(const float* values, size_t count);
QString scanInfoFloatList(const double* values, size_t count);
