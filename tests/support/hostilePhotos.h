// Photos in each format the image library reads, made by hand so that they cost little to build
// at any size: a grey picture that packs a huge image into a small file (every format with a
// compression), and a small real picture whose header declares a huge one. The same maker gives
// the small and the huge picture, so that the small one decoding shows the huge one is real.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class photoKind { jpeg, png, tiff, sunRaster, radiance, pfm, jpeg2000, webp };

// Every kind, and its name ("JPEG", "Sun raster" ... as the decoder's refusals name it).
const std::vector<photoKind>& photoKinds();
const char* photoKindName(photoKind kind);

// A valid grey picture of width x height: JPEG (baseline, every block a flat grey), PNG and TIFF
// (deflate), Radiance (run-length scanlines), JPEG 2000 (a bare codestream of empty packets), WebP
// (lossless, every pixel from codes of one symbol); Sun raster and PFM stored plain (the image
// library reads no run-length raster), so only small ones, or huge ones packed by an archive.
std::vector<std::uint8_t> packedPhoto(photoKind kind, int width, int height);

// A small real picture of the kind whose header declares width x height (WebP: at most 16383).
std::vector<std::uint8_t> photoDeclaring(photoKind kind, int width, int height);

// The cases of the tables: a small picture, one that declares a huge size, one that packs it.
enum class photoCase { small, declaresHuge, packsHuge };
struct hostilePhoto {
    photoKind kind;
    photoCase which;
    std::string name; // "TIFF packing 20000 x 20000"
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0; // as declared
    bool pastTheLimit = false; // more pixels than a photo may have
};
// The cases of the kinds (PFM and Sun raster pack nothing themselves: no packsHuge case). Made
// once per process.
const std::vector<hostilePhoto>& hostilePhotos();

} // namespace testsupport
