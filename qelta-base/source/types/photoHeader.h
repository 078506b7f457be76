// What an image file's header says before a pixel is decoded: its format, as the image library
// (OpenCV's imgcodecs) would take it, and the size, channels and sample size it declares. The
// format is told by the same signatures, in the same order, as the library chooses its decoder,
// so the header read here is the one its decoder will read; a signature of an earlier format in
// that order wins, and where this reader is unsure it takes the earlier one, which can only make
// it refuse what the library would have read. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelta::types {

enum class photoFormat {
    none, // no signature of an image format
    bmp,
    hdr, // Radiance RGBE
    jpeg,
    webp,
    sunRaster,
    pnm, // PBM, PGM, PPM (P1 .. P6)
    pam, // P7
    pfm,
    tiff,
    png,
    dicom, // read by the library, never taken as a photo (its size needs the whole data set)
    jpeg2000, // JP2 file or bare codestream
    exr, // OpenEXR
};

struct photoHeader {
    photoFormat format = photoFormat::none;
    std::uint64_t width = 0, height = 0; // as declared (may be absurd)
    int channels = 0; // samples a pixel, as stored (a palette counts as its colours)
    int bytesPerSample = 1; // 1, 2, 4 or 8
    // What the library's decoder holds besides its result while it decodes: a buffer of the whole
    // image in its own type (Radiance, PFM, OpenEXR, JPEG 2000), the coefficients of a progressive
    // JPEG, a TIFF's strip or tile, the chunks of every channel of an OpenEXR, the code tables of
    // a lossless WebP.
    std::uint64_t decoderBytes = 0;
    // The samples are floating point (Radiance, PFM, OpenEXR, a float TIFF): light, 1 for white.
    bool floats = false;
    // The data end before the image's do (a file cut short): a JPEG without its end after its
    // scans, a PNG without its end chunk, a TIFF whose strips or tiles run past the end.
    bool endsEarly = false;
    // JPEG: the scans, and the blocks of 8 x 8 samples they decode in all (each scan decodes every
    // block of its components), the decoder's work.
    std::uint64_t scans = 0;
    std::uint64_t blockDecodings = 0;
    // TIFF: the bytes of the largest strip or tile as its decoder measures it against its limit
    // (kMostTiffPieceBytes), at up to four samples a pixel.
    std::uint64_t pieceBytes = 0;
    // The library reads this format from a file only, never from memory.
    bool readFromFile = false;
    // The format is decoded at a reduced size by its own library (JPEG, WebP); others are decoded
    // whole and scaled down after.
    bool decodesReduced = false;
};

// The TIFF decoder takes no strip or tile of a gigabyte or more.
constexpr std::uint64_t kMostTiffPieceBytes = (std::uint64_t(1) << 30) - 1;

// The format by signature alone (photoFormat::none when no format's signature matches).
photoFormat photoFormatOf(const std::uint8_t* bytes, std::size_t size);

// The format's name in English ("JPEG", "Sun raster" ...): names of formats, not translated.
const char* photoFormatName(photoFormat format);

// Reads the header of the format the signature tells. False when there is no known signature
// (header.format none) or when the header does not give a size of at least 1 x 1 (header.format
// set, width and height 0).
bool readPhotoHeader(const std::uint8_t* bytes, std::size_t size, photoHeader& header);

} // namespace qelta::types
