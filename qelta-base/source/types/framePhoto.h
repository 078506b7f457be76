// The camera photo of one frame (or the texture image of a result surface) with what maps it onto
// the surface: the 3x4 projection of the texture camera, the photo as encoded image-file bytes
// decoded on request, its stored rotation and texture coordinates kept either per vertex on the
// owning mesh or per face corner in the photo itself. A photo that cannot be decoded gives an
// empty image; nothing here throws for bad image bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "types/geometry.h"
#include "types/refusal.h"

namespace qelta::types {

class triMesh;

class framePhoto {
public:
    explicit framePhoto(triMesh* owner = nullptr);
    // Copies projection, pixels, encoded bytes and rotation; texture coordinates start empty and
    // the owner is null until a containing mesh claims the copy.
    framePhoto(const framePhoto& other);
    // Deep copy (pixels are never shared). Takes the source's owner when it has one, so a detached
    // copy still computes against the source's vertices.
    framePhoto& operator=(const framePhoto& other);

    // Projection (12 doubles, row-major), encoded image bytes and their rotation in degrees (only 90
    // turns the image). The decoded image is left as it is.
    void set(const double* projection, const std::uint8_t* bytes, std::size_t byteCount, int rotation);
    void set(const double* projection, const std::vector<std::uint8_t>& bytes, int rotation);
    // The given image becomes the only copy: the encoded bytes are dropped.
    void setImage(std::shared_ptr<cv::Mat> image);
    // Decodes the encoded bytes anew on every call (turned clockwise when the rotation is 90);
    // without encoded bytes, the decoded image held (possibly null). A photo that cannot be held
    // (see photoDecoding.h) or decoded gives an empty image; `why` receives the reason, when given.
    std::shared_ptr<cv::Mat> getImage(refusal* why = nullptr) const;
    // The same as 8-bit blue, green, red, whatever the photo's depth and channels (floating-point
    // light from 0 to 1 as black to white), its pixels as the camera took them (an EXIF
    // orientation is not applied), turned as getImage turns it: always an image of its own, never
    // the one held. Empty when the photo cannot be held or decoded, or has no colours. Throws
    // std::bad_alloc (or cv::Exception) only when the image held has no memory for its copy.
    std::shared_ptr<cv::Mat> getColourImage(refusal* why = nullptr) const;
    // What decoding the encoded bytes as getColourImage does takes at its peak (0 without encoded
    // bytes or a readable header).
    std::uint64_t colourDecodingBytes() const;
    // The width and height of the image getImage gives (turned), from the encoded header or the
    // decoded image; false when neither tells.
    bool imageSize(int& width, int& height) const;
    bool hasImage() const;
    // Attaches image and projection and gives every live vertex of the owner the texture
    // coordinate ((u + 1) / 2, (v + 1) / 2) of its projection; per-halfedge coordinates are released.
    void computeTexCoords(std::shared_ptr<cv::Mat> image, const double* projection);

    // Image position (u, v) of a point under a 3x4 projection: u = P0.X / P2.X, v = P1.X / P2.X.
    static point2f project(const double* projection, const point3f& point);

    triMesh* owner() const { return owner_; }
    void setOwner(triMesh* owner) { owner_ = owner; }
    const matrix34d& projection() const { return projection_; }
    int rotation() const { return rotation_; }

    span<std::uint8_t> getEncoded() const { return span<std::uint8_t>(encoded_); }
    span<triangle> getTexCoordIndices() const { return span<triangle>(texCoordIndices_); }
    span<point2f> getTexCoords() const { return span<point2f>(texCoords_); }
    bool hasOwnTexCoords() const { return ownTexCoords_; }

    // Writers for the readers and the atlas builder that give a photo its own coordinates.
    std::vector<point2f>& texCoords() { return texCoords_; }
    std::vector<triangle>& texCoordIndices() { return texCoordIndices_; }
    void setOwnTexCoords(bool own) { ownTexCoords_ = own; }

private:
    // The encoded bytes decoded with cv::imdecode's `flags`, turned by the rotation.
    std::shared_ptr<cv::Mat> decoded(int flags, refusal* why) const;

    triMesh* owner_;
    std::shared_ptr<cv::Mat> image_;
    matrix34d projection_{};
    std::vector<std::uint8_t> encoded_;
    int rotation_ = 0;
    std::vector<triangle> texCoordIndices_;
    std::vector<point2f> texCoords_;
    bool ownTexCoords_ = false;
};

} // namespace qelta::types
