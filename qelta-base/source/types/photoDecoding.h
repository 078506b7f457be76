// The one place where a photo's encoded bytes (as a project or a mesh file keeps them) become
// pixels. The header is read first (photoHeader.h): bytes of no format the image library reads,
// a format whose size cannot be read (DICOM among them), a photo with a side longer than
// `kMostPhotoSide`, one whose data end early (cut short), a TIFF in strips or tiles larger than
// its decoder takes, a JPEG whose scans would take more work than `kMostBlockDecodings` and one
// whose decoding needs more memory than is free are refused with the reason, before the image
// library sees them; so is a failure inside the image library (its exceptions, an allocation
// that fails) and an image that decodes larger than its header said. The memory free is what the
// machine has less what the decodings under way (on other threads) have reckoned. The formats
// that the library reads from files only (Radiance HDR, Sun raster, PFM, OpenEXR) are handed to
// it as an anonymous in-memory file, so that it writes no copy of the photo into any folder.
// Pictures of floating-point samples (Radiance HDR, PFM, OpenEXR) asked for in 8 bits show light
// from 0 to 1 as black to white, as viewers show them.
// Never throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

#include "types/photoHeader.h"
#include "types/refusal.h"

namespace qelta::types {

// The most pixels a photo may have: 16384 x 16384, four times what the largest scanner camera
// takes and the largest texture OpenGL drivers commonly accept; neither side may be longer. Its
// four 8-bit channels take 1 GiB.
constexpr std::uint64_t kMostPhotoSide = 16384;
constexpr std::uint64_t kMostPhotoPixels = kMostPhotoSide * kMostPhotoSide;

// The most blocks of 8 x 8 samples the scans of a JPEG may decode in all (each scan decodes every
// block of its components): a photo of 16384 x 16384 pixels in colour, coded progressively as
// encoders do (about 14 passes over a component's blocks), decodes some 60 million; at 12 to 15 ns
// a block, this is some four seconds of decoding.
constexpr std::uint64_t kMostBlockDecodings = std::uint64_t(1) << 28;

struct photoDecoding {
    cv::Mat image; // empty when refused
    refusal why; // empty when decoded, or when there were no bytes
    int declaredWidth = 0, declaredHeight = 0; // 0 when the header could not be read
    photoFormat format = photoFormat::none;
};

// Decodes with cv::imdecode's `flags` (IMREAD_COLOR, IMREAD_UNCHANGED, IMREAD_REDUCED_COLOR_4 ...).
photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags);
// The same with the free memory given instead of asked of the machine (platform::freeMemoryBytes);
// the decodings under way on other threads are not taken from it.
photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags, std::uint64_t freeBytes);

// A colour (8-bit, 3 channels) image for a preview that shows the photo scaled down to fit in the
// box `fit` (its shape kept): decoded at a half, a quarter or an eighth of its size where that is
// still no smaller than the preview.
// A JPEG or a WebP is decoded at that size; other formats are decoded whole and scaled down after.
// `declaredWidth` and `declaredHeight` give the photo's full size.
photoDecoding decodePhotoToFit(const std::uint8_t* bytes, std::size_t size, cv::Size fit);
photoDecoding decodePhotoToFit(const std::uint8_t* bytes, std::size_t size, cv::Size fit, std::uint64_t freeBytes);

// What decoding with `flags` holds at its peak, as the decoder reckons it before it decodes (0 when
// the header cannot be read): the measure every refusal for memory is taken by.
std::uint64_t photoDecodingBytes(const std::uint8_t* bytes, std::size_t size, int flags);

// A decoded picture of any depth and channels as 8-bit blue, green, red (the same picture when it
// is so already; empty for a layout of no colours): 16-bit samples scaled down, floating-point light
// from 0 to 1 as black to white. Throws std::bad_alloc or cv::Exception when its copy cannot be
// had.
cv::Mat photoAsEightBitColour(const cv::Mat& image);

// The width and height the photo's header declares; false when its size cannot be read.
bool declaredPhotoSize(const std::uint8_t* bytes, std::size_t size, int& width, int& height);

} // namespace qelta::types
