// Photos in each format the image library reads, made by hand so that they cost little to build
// at any size: a grey picture that packs a huge image into a small file (every format with a
// compression), and a small real picture whose header declares a huge one. The same maker gives
// the small and the huge picture, so that the small one decoding shows the huge one is real.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

enum class photoKind { jpeg, png, tiff, sunRaster, radiance, pfm, jpeg2000, webp, bmp, pnm, pam, exr };

// Every kind, and its name ("JPEG", "Sun raster" ... as the decoder's refusals name it).
const std::vector<photoKind>& photoKinds();
const char* photoKindName(photoKind kind);

// A valid grey picture of width x height: JPEG (baseline, every block a flat grey), PNG and TIFF
// (deflate), Radiance (run-length scanlines), JPEG 2000 (a bare codestream of empty packets), WebP
// (lossless, every pixel from codes of one symbol), BMP (8 bits run-length encoded); Sun raster,
// PFM, PNM and PAM stored plain (the image library reads no run-length raster), so only small
// ones, or huge ones packed by an archive; OpenEXR only small (made by the image library).
std::vector<std::uint8_t> packedPhoto(photoKind kind, int width, int height);
// Whether the kind packs a huge picture into a small file itself.
bool packsItself(photoKind kind);

// A bare JPEG 2000 codestream of empty packets in code-blocks of `block` x `block` (a power of
// two from 4 to 64): a few bytes, whose decoder keeps a record of every code-block.
std::vector<std::uint8_t> jpeg2000CodeBlocks(int width, int height, int block);
// The same image in two tiles of half its width, whose main header codes in code-blocks of 64 x 64
// and whose tile-parts switch to `block` x `block`.
std::vector<std::uint8_t> jpeg2000TilePartBlocks(int width, int height, int block);
// A BMP with the 12-byte core header (unsigned 16-bit sizes) of `bits` bits a pixel and a palette,
// its rows of zeros cut after the first 64.
std::vector<std::uint8_t> bmpCoreHeader(int width, int height, int bits);

// A PNG of `channels` channels (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA) of `depth` bits (8 or
// 16), every sample half the largest, packed by zlib in a few thousandth of its size.
std::vector<std::uint8_t> pngOf(int width, int height, int channels, int depth);
// A TIFF of `samples` samples (grey, RGB, RGBA) of `bits` bits, every sample 0x40, in one deflated
// strip of all its rows, its directory first.
std::vector<std::uint8_t> tiffInOneStrip(int width, int height, int samples, int bits);
// The same in strips of `rowsPerStrip` rows, whose data the full strips share.
std::vector<std::uint8_t> tiffInStrips(int width, int height, int samples, int bits, int rowsPerStrip);
// An OpenEXR of `channels` float channels (B, G, R and more), packed by zip in chunks of 16 rows.
std::vector<std::uint8_t> exrOfChannels(int width, int height, int channels);
// A lossless WebP that gives every block of 4 x 4 pixels a group of prefix codes of its own (up to
// 65,536 groups), each of one symbol: a few bytes a group.
std::vector<std::uint8_t> webpOfGroups(int width, int height);
// A progressive grey JPEG of `scans` scans, each after the first coding every block's AC
// coefficients as empty in a few hundred bytes; flat grey.
std::vector<std::uint8_t> progressiveJpeg(int width, int height, int scans);

// A small real picture of the kind whose header declares width x height (WebP: at most 16383).
std::vector<std::uint8_t> photoDeclaring(photoKind kind, int width, int height);

// The cases of the tables: a small picture, one that declares a huge size, one that packs it, and
// one whose header lies in another way or that packs a picture just within the limit.
enum class photoCase { small, declaresHuge, packsHuge, other };
// What every place that decodes the photo gives, in a process of 4 GB of address space.
enum class photoOutcome {
    shown, // the picture
    pastTheLimit, // "W x H pixels is larger than the 16384 x 16384 ... a photo may have"
    noMemory, // "W x H pixels need N MB of memory, more than the M MB free"
    shownOrNoMemory, // either, as the memory free allows
    damagedOrNoMemory, // "... its data are damaged or incomplete", or refused for the memory
    endsEarly, // "... its data end early, the file was cut short"
    pieceTooLarge, // "the TIFF image of W x H pixels is stored in strips or tiles of N bytes; ..."
    tooMuchWork, // "the JPEG image of W x H pixels is coded in N scans, ... a photo may take"
};
struct hostilePhoto {
    photoKind kind;
    photoCase which;
    std::string name; // "TIFF packing 20000 x 20000"
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0; // as declared
    photoOutcome outcome = photoOutcome::shown;
};
// The cases of the kinds (the kinds stored plain pack nothing themselves: no packsHuge case),
// then the other ones. Made once per process.
const std::vector<hostilePhoto>& hostilePhotos();

// Whether the case's outcome holds only in a process of 4 GB of address space: without the bound
// the memory check finds the machine's memory free and lets the picture decode in full (many GB,
// many minutes under the sanitizers).
bool needsTheBound(const hostilePhoto& photo);

// Empty when what a place gave is the case's outcome: `said` is its reason (empty when it showed
// the picture), which may name the frame before it; else what is wrong.
std::string unexpectedOutcome(const hostilePhoto& photo, const std::string& said);

// The peak of resident memory that `act` adds to what the process holds, in MiB.
double peakMiBOf(const std::function<void()>& act);

} // namespace testsupport
