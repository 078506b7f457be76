// The one place where a photo's encoded bytes (JPEG, PNG, BMP, TIFF ... as a project or a mesh
// file keeps them) become pixels. The size the image declares is read from its header before any
// pixel is decoded, so a small file cannot make the program try to hold an image it cannot: a
// photo of more than `kMostPhotoPixels` pixels, or whose pixels need more memory than is free, is
// refused with the reason, and a failure inside the image library (its exceptions, an allocation
// that fails) becomes a reason too. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace qelta::types {

// The most pixels a photo may have: 16384 x 16384, four times what the largest scanner camera
// takes and the largest texture OpenGL drivers commonly accept. Its four 8-bit channels take 1 GiB.
constexpr std::uint64_t kMostPhotoSide = 16384;
constexpr std::uint64_t kMostPhotoPixels = kMostPhotoSide * kMostPhotoSide;

struct photoDecoding {
    cv::Mat image;       // empty when the bytes were refused or are no image
    std::string refusal; // why the photo is not decoded ("60000 x 60000 pixels is larger than ..."),
                         // empty when it was, or when the bytes are simply no image
    int declaredWidth = 0, declaredHeight = 0; // 0 when the header could not be read
};

// Decodes with cv::imdecode's `flags` (IMREAD_COLOR, IMREAD_UNCHANGED ...).
photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags);
// The same with the free memory given instead of asked of the machine.
photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags, std::uint64_t freeBytes);

// The width and height an image file's header declares, through the toolkit's image handlers;
// false when no handler can read the header.
bool declaredPhotoSize(const std::uint8_t* bytes, std::size_t size, int& width, int& height);

// The memory the machine can give now (MemAvailable), in bytes.
std::uint64_t freeMemoryBytes();

} // namespace qelta::types
