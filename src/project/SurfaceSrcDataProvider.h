// A surface source over bytes the caller keeps alive: a mesh file's contents with its suffix as
// type text, or an array buffer ("buff": point count, triangle count, then the float points and
// uint32 triangles, little-endian). A buffer whose length does not match its counts keeps
// counts of 0. Or a mesh file on disk that the store reads as it parses it (GetStream), so that
// the file is never held whole.
#pragma once

#include <QByteArray>
#include <QString>
#include <fstream>
#include <string>

#include "project/ISurfaceSrcDataProvider.h"

class SurfaceSrcDataProvider final : public ISurfaceSrcDataProvider {
public:
    SurfaceSrcDataProvider(const QByteArray& data, std::vector<FrameMarker> markers,
                           std::vector<FrameKeypoint> keypoints, const std::string& typeText, std::int32_t kind);
    // The file at `path`, opened now; not valid when it cannot be opened.
    SurfaceSrcDataProvider(const QString& path, std::vector<FrameMarker> markers, std::vector<FrameKeypoint> keypoints,
                           const std::string& typeText, std::int32_t kind);

    bool GetCount(std::int32_t what, std::int32_t& count) override;
    bool GetData(std::int32_t what, void* destination) override;
    std::int32_t GetType() override;
    std::int32_t GetKind() override { return kind_; }
    std::vector<FrameMarker> GetMarkers() override { return markers_; }
    std::vector<FrameKeypoint> GetKeypoints() override { return keypoints_; }
    const char* GetBytes() override { return valid_ && !file_.is_open() ? data_.constData() : nullptr; }
    std::istream* GetStream(std::uint64_t& length) override;

private:
    bool isArrays() const { return type_ == "buff"; }

    QByteArray data_; // shared with the caller's array, not copied (implicit sharing)
    std::string type_;
    bool valid_;
    std::uint32_t pointCount_ = 0;
    std::uint32_t triangleCount_ = 0;
    std::vector<FrameMarker> markers_;
    std::vector<FrameKeypoint> keypoints_;
    std::int32_t kind_;
    std::ifstream file_;
    std::uint64_t fileLength_ = 0;
};
