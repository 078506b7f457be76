/*
 * Serves one surface source either from a byte array in memory or from an open file, never from
 * both. The constructor decides which: the array one leaves file_ closed, and GetCount and GetData
 * answer only then, while the path one opens file_ and GetStream lends it out. valid_ gates the
 * bytes and the stream alike. GetData takes no destination size, so the caller must ask GetCount
 * for the same part first and allocate by it.
 */
#include "project/SurfaceSrcDataProvider.h"

#include <QFile>

#include <cstring>
#include <limits>

SurfaceSrcDataProvider::SurfaceSrcDataProvider(const QByteArray& data, std::vector<FrameMarker> markers,
                                               std::vector<FrameKeypoint> keypoints, const std::string& typeText,
                                               std::int32_t kind)
    : data_(data), type_(typeText), valid_(!typeText.empty() && !data.isEmpty()), markers_(std::move(markers)),
      keypoints_(std::move(keypoints)), kind_(kind)
{
    // The two counts take eight bytes, so a shorter array buffer keeps both at 0 while valid_
    // stays true.
    if (!valid_ || !isArrays() || data.size() <= 7)
        return;
    std::uint32_t p = 0, t = 0;
    std::memcpy(&p, data.constData(), 4);
    std::memcpy(&t, data.constData() + 4, 4);
    // Computed in 64 bits: huge counts must not wrap round to the buffer's length.
    const std::uint64_t expected = 8 + 12 * (static_cast<std::uint64_t>(p) + t);
    // For 3 points and 1 triangle the length must be 8 + 12 * 4 = 56. Taking counts only on an
    // exact match keeps the copies in GetData inside the buffer.
    if (expected == static_cast<std::uint64_t>(data.size())) {
        pointCount_ = p;
        triangleCount_ = t;
    }
}

SurfaceSrcDataProvider::SurfaceSrcDataProvider(const QString& path, std::vector<FrameMarker> markers,
                                               std::vector<FrameKeypoint> keypoints, const std::string& typeText,
                                               std::int32_t kind)
    : type_(typeText), valid_(false), markers_(std::move(markers)), keypoints_(std::move(keypoints)), kind_(kind)
{
    file_.open(QFile::encodeName(path).toStdString(), std::ios::binary);
    if (!file_.is_open())
        return;
    file_.seekg(0, std::ios::end);
    const std::streampos end = file_.tellg();
    file_.seekg(0);
    // Array buffers are refused from disk, because counts are read only from memory. good() comes
    // after the seeks, so a failed seek also makes the source invalid.
    valid_ = !typeText.empty() && !isArrays() && end != std::streampos(-1) && file_.good();
    fileLength_ = valid_ ? static_cast<std::uint64_t>(end) : 0;
}

std::istream* SurfaceSrcDataProvider::GetStream(std::uint64_t& length)
{
    length = fileLength_;
    // This object keeps ownership of the stream. It is not rewound here, so a second reader goes
    // on where the first stopped.
    return valid_ && file_.is_open() ? &file_ : nullptr;
}

std::int32_t SurfaceSrcDataProvider::GetType()
{
    if (type_ == "obj")
        return SourceObj;
    if (type_ == "ply")
        return SourcePly;
    if (type_ == "stl")
        return SourceStl;
    if (type_ == "buff")
        return SourceArrays;
    return SourceUnsupported;
}

bool SurfaceSrcDataProvider::GetCount(std::int32_t what, std::int32_t& count)
{
    if (!valid_ || file_.is_open())
        return false;
    switch (what) {
    case PartPoints:
        if (!isArrays())
            return false;
        count = static_cast<std::int32_t>(pointCount_);
        return true;
    case PartTriangles:
        if (!isArrays())
            return false;
        count = static_cast<std::int32_t>(triangleCount_);
        return true;
    case PartAllBytes:
        count = data_.size();
        return true;
    default:
        return false;
    }
}

bool SurfaceSrcDataProvider::GetData(std::int32_t what, void* destination)
{
    if (!valid_ || !destination || file_.is_open())
        return false;
    switch (what) {
    case PartPoints:
        if (!isArrays())
            return false;
        std::memcpy(destination, data_.constData() + 8, 12 * static_cast<size_t>(pointCount_));
        return true;
    case PartTriangles:
        if (!isArrays())
            return false;
        // Triangles follow the header and the points: after 3 points they start at byte 8 + 36 =
        // 44.
        std::memcpy(destination, data_.constData() + 8 + 12 * static_cast<size_t>(pointCount_),
                    12 * static_cast<size_t>(triangleCount_));
        return true;
    case PartAllBytes:
        std::memcpy(destination, data_.constData(), static_cast<size_t>(data_.size()));
        return true;
    default:
        return false;
    }
}
