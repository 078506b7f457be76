/*
 * Holds a photo as encoded image-file bytes, as decoded pixels or both, and maps surface points
 * onto it through a 3x4 projection. While encoded bytes are present, image and size requests work
 * from them and ignore the held pixels; each image request decodes afresh. The stored rotation is
 * applied in that decoding, so held pixels are never turned. The owning mesh is a plain pointer
 * that must stay valid while it is set.
 */
#include "types/framePhoto.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>

#include "types/photoDecoding.h"
#include "types/triMesh.h"

namespace qelta::types {

framePhoto::framePhoto(triMesh* owner) : owner_(owner) {}

framePhoto::framePhoto(const framePhoto& other)
    : owner_(nullptr), projection_(other.projection_), encoded_(other.encoded_), rotation_(other.rotation_)
{
    // Copying a cv::Mat shares its pixels; clone keeps the two photos independent.
    if (other.image_)
        image_ = std::make_shared<cv::Mat>(other.image_->clone());
}

framePhoto& framePhoto::operator=(const framePhoto& other)
{
    if (this == &other)
        return *this;
    projection_ = other.projection_;
    image_ = other.image_ ? std::make_shared<cv::Mat>(other.image_->clone()) : nullptr;
    // A photo that is still encoded (the usual state of a loaded frame) keeps its bytes and its
    // texture coordinates in the copy as well; only the decoded pixels are optional.
    texCoords_ = other.texCoords_;
    texCoordIndices_ = other.texCoordIndices_;
    encoded_ = other.encoded_;
    rotation_ = other.rotation_;
    if (other.owner_)
        owner_ = other.owner_;
    if (other.image_) {
        if (owner_ && !owner_->hasVertexTexCoords())
            ownTexCoords_ = true;
    } else {
        ownTexCoords_ = other.ownTexCoords_;
    }
    return *this;
}

void framePhoto::set(const double* projection, const std::uint8_t* bytes, std::size_t byteCount, int rotation)
{
    std::copy(projection, projection + 12, projection_.begin());
    // The range must not lie in encoded_ itself, as a span from getEncoded does: vector::assign
    // forbids it.
    encoded_.assign(bytes, bytes + byteCount);
    rotation_ = rotation;
}

void framePhoto::set(const double* projection, const std::vector<std::uint8_t>& bytes, int rotation)
{
    set(projection, bytes.data(), bytes.size(), rotation);
}

void framePhoto::setImage(std::shared_ptr<cv::Mat> image)
{
    image_ = std::move(image);
    // The swap gives the memory back, which clear() need not do, and makes getImage turn to
    // image_.
    std::vector<std::uint8_t>().swap(encoded_);
}

namespace {

constexpr int kColourFlags = cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION;

} // namespace

std::shared_ptr<cv::Mat> framePhoto::getImage(refusal* why) const
{
    // This path hands out the held pointer itself and leaves `why` untouched.
    if (encoded_.empty())
        return image_;
    return decoded(cv::IMREAD_UNCHANGED, why);
}

std::shared_ptr<cv::Mat> framePhoto::getColourImage(refusal* why) const
{
    if (why)
        *why = refusal();
    if (!encoded_.empty())
        return decoded(kColourFlags, why);
    auto colour = std::make_shared<cv::Mat>();
    if (image_ && !image_->empty()) {
        *colour = photoAsEightBitColour(*image_);
        // Equal data pointers mean the conversion shares the held pixels, so they are copied.
        if (colour->data == image_->data)
            *colour = colour->clone();
    }
    return colour;
}

std::uint64_t framePhoto::colourDecodingBytes() const
{
    return encoded_.empty() ? 0 : photoDecodingBytes(encoded_.data(), encoded_.size(), kColourFlags);
}

std::shared_ptr<cv::Mat> framePhoto::decoded(int flags, refusal* why) const
{
    photoDecoding decoding = decodePhoto(encoded_.data(), encoded_.size(), flags);
    if (why)
        *why = decoding.why;
    auto decoded = std::make_shared<cv::Mat>(std::move(decoding.image));
    // Transposing and then mirroring the columns is a clockwise quarter turn: in a photo 4 wide
    // and 3 high, the pixel at row 0, column 1 moves to row 1, column 0, then to row 1, column 2.
    if (rotation_ == 90 && !decoded->empty()) {
        try {
            cv::Mat turned;
            cv::transpose(*decoded, turned);
            cv::flip(turned, *decoded, 1);
        } catch (...) {
            // the turned copy needs the photo's memory once more
            if (why)
                *why = refusal(refusalKind::photoNotTurned,
                               {refusalValue::number(decoded->cols), refusalValue::number(decoded->rows)});
            // An unturned image would contradict the size imageSize reports, so the result is
            // emptied instead.
            decoded->release();
        }
    }
    return decoded;
}

bool framePhoto::imageSize(int& width, int& height) const
{
    width = height = 0;
    if (encoded_.empty()) {
        if (!image_ || image_->empty())
            return false;
        width = image_->cols;
        height = image_->rows;
        return true;
    }
    if (!declaredPhotoSize(encoded_.data(), encoded_.size(), width, height))
        return false;
    // The header gives the size before turning: 4000 x 3000 is reported as 3000 x 4000.
    if (rotation_ == 90)
        std::swap(width, height);
    return true;
}

bool framePhoto::hasImage() const
{
    if (!encoded_.empty())
        return true;
    if (!image_ || !image_->data || image_->total() == 0)
        return false;
    // a detached copy has no owner and so no per-vertex coordinates to map with
    return ownTexCoords_ || (owner_ && owner_->hasVertexTexCoords());
}

void framePhoto::computeTexCoords(std::shared_ptr<cv::Mat> image, const double* projection)
{
    image_ = image;
    std::copy(projection, projection + 12, projection_.begin());
    if (!owner_)
        return;
    triMeshKernel& k = owner_->kernel();
    k.request_vertex_texcoords2D();
    const bool hasStatus = k.has_vertex_status();
    // all_vertices also visits deleted vertices, hence the status test in the loop.
    for (auto v : k.all_vertices()) {
        if (hasStatus && k.status(v).deleted())
            continue;
        const point2f uv = project(projection_.data(), k.point(v));
        // Maps -1..1 to 0..1 without clamping: 0 gives 0.5, and 3, outside the picture, gives 2.
        k.set_texcoord2D(v, point2f((uv[0] + 1.f) * 0.5f, (uv[1] + 1.f) * 0.5f));
    }
    // per-vertex coordinates now describe the mapping; drop one reference of the corner ones
    if (k.has_halfedge_texcoords2D())
        k.release_halfedge_texcoords2D();
}

point2f framePhoto::project(const double* P, const point3f& X)
{
    const double x = X[0], y = X[1], z = X[2];
    // The sums are taken in double and narrowed afterwards. A zero divisor raises no error but
    // yields infinite or NaN coordinates, and a negative one is not singled out: 1 / 2 and -1 / -2
    // both give 0.5.
    const float w = 1.0f / static_cast<float>(P[8] * x + P[9] * y + P[10] * z + P[11]);
    const float u = w * static_cast<float>(P[0] * x + P[1] * y + P[2] * z + P[3]);
    const float v = w * static_cast<float>(P[4] * x + P[5] * y + P[6] * z + P[7]);
    return point2f(u, v);
}

} // namespace qelta::types
