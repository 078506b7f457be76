#include "types/photoDecoding.h"

#include <cerrno>
#include <algorithm>
#include <mutex>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <webp/decode.h>

#include "platform/freeMemory.h"
#include "types/saturating.h"

namespace qelta::types {

namespace {

refusalValue pixels(std::uint64_t v)
{
    return refusalValue::number(v);
}

std::uint64_t megabytes(std::uint64_t bytes)
{
    return (bytes >> 20) + ((bytes & ((1u << 20) - 1)) ? 1 : 0);
}

constexpr std::uint64_t kDecoderBaseBytes = std::uint64_t(16) << 20;

// The reduction IMREAD_REDUCED_* asks for (IMREAD_UNCHANGED, -1, asks for none).
int reductionOf(int flags)
{
    if (flags < 0)
        return 1;
    if (flags & cv::IMREAD_REDUCED_GRAYSCALE_8)
        return 8;
    if (flags & cv::IMREAD_REDUCED_GRAYSCALE_4)
        return 4;
    if (flags & cv::IMREAD_REDUCED_GRAYSCALE_2)
        return 2;
    return 1;
}

// Whether `flags` ask for 8-bit samples (all but IMREAD_UNCHANGED and IMREAD_ANYDEPTH do).
bool eightBitsAsked(int flags)
{
    return flags != cv::IMREAD_UNCHANGED && !(flags & cv::IMREAD_ANYDEPTH);
}

// The image library makes 8-bit samples of floating-point ones unscaled, so that a picture of
// light from 0 to 1 comes out black: such pictures are decoded as they are and made 8-bit here.
bool decodedAsFloats(const photoHeader& h, int flags)
{
    return h.floats && eightBitsAsked(flags);
}

// What decoding with `flags` holds at its peak: the result, a full-size result too where the
// library scales down after decoding, a turned copy where it turns by the EXIF orientation, and
// the decoder's own buffers; a picture of floats made 8-bit here holds its floats and their 8-bit
// copy at full size besides.
std::uint64_t decodingBytes(const photoHeader& h, int flags)
{
    std::uint64_t channels = 0, sampleBytes = 0;
    if (flags == cv::IMREAD_UNCHANGED) {
        channels = static_cast<std::uint64_t>(std::min(h.channels, 4));
        sampleBytes = static_cast<std::uint64_t>(h.bytesPerSample);
    } else {
        channels = (flags & cv::IMREAD_COLOR) ? 3 : 1;
        sampleBytes = (flags & cv::IMREAD_ANYDEPTH) ? static_cast<std::uint64_t>(h.bytesPerSample) : 1;
    }
    const std::uint64_t f = static_cast<std::uint64_t>(reductionOf(flags));
    const std::uint64_t full = saturatingMul(h.width, h.height, channels, sampleBytes);
    const std::uint64_t reduced = saturatingMul((h.width + f - 1) / f, (h.height + f - 1) / f, channels, sampleBytes);
    std::uint64_t result = f == 1 ? full : h.decodesReduced ? reduced : saturatingAdd(full, reduced);
    const bool turned = !(flags & cv::IMREAD_IGNORE_ORIENTATION) &&
                        (h.format == photoFormat::jpeg || h.format == photoFormat::tiff);
    if (flags != cv::IMREAD_UNCHANGED && turned)
        result = saturatingAdd(result, f == 1 || h.decodesReduced ? reduced : full); // turned by the EXIF orientation
    if (decodedAsFloats(h, flags)) {
        const std::uint64_t floats =
            saturatingMul(h.width, h.height, static_cast<std::uint64_t>(std::min(h.channels, 4)),
                          static_cast<std::uint64_t>(h.bytesPerSample));
        const std::uint64_t eight = saturatingMul(h.width, h.height, std::max<std::uint64_t>(3, std::min(h.channels, 4)));
        result = saturatingAdd(saturatingAdd(floats, eight), saturatingAdd(full, reduced));
    }
    // and what a decoder holds whatever the size (its library's state, the packed data's windows),
    // measured at about 12 MB for a large PNG
    return saturatingAdd(saturatingAdd(result, h.decoderBytes), kDecoderBaseBytes);
}

// A decoded picture as 8-bit blue, green, red, whatever its depth and channels (empty for a
// layout of no colours). The library gives some formats so even when asked for colour (PFM).
// Floating-point samples are light, 0 black and 1 white, as viewers show them: beyond 1 white,
// below 0 black. (A Radiance file's EXPOSURE is a factor its samples were already multiplied by,
// so the picture shows at the exposure the file gives.)
} // namespace

cv::Mat photoAsEightBitColour(const cv::Mat& image)
{
    if (image.empty() || image.type() == CV_8UC3)
        return image;
    cv::Mat eight = image;
    if (image.depth() == CV_16U)
        image.convertTo(eight, CV_8U, 1.0 / 257.0);
    else if (image.depth() == CV_32F || image.depth() == CV_64F)
        image.convertTo(eight, CV_8U, 255.0);
    else if (image.depth() != CV_8U)
        image.convertTo(eight, CV_8U);
    cv::Mat colour;
    switch (eight.channels()) {
    case 1: cv::cvtColor(eight, colour, cv::COLOR_GRAY2BGR); break;
    case 3: colour = eight; break;
    case 4: cv::cvtColor(eight, colour, cv::COLOR_BGRA2BGR); break;
    default: break;
    }
    return colour;
}

namespace {

// An anonymous file in memory holding the photo, for the decoders that read files only: it has
// no name in any folder and goes with its last descriptor, whatever the decoder does.
class memoryFile {
public:
    memoryFile(const std::uint8_t* bytes, std::size_t size)
    {
        fd_ = ::memfd_create("photo", MFD_CLOEXEC);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, bytes + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ~memoryFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    memoryFile(const memoryFile&) = delete;
    memoryFile& operator=(const memoryFile&) = delete;

    bool ok() const { return fd_ >= 0 && error_ == 0; }
    std::string failure() const
    {
        char buffer[256];
        return strerror_r(error_, buffer, sizeof buffer);
    }
    // the file reached through the process's own descriptor table
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
    int error_ = 0;
};

// A WebP decoded straight to blue, green, red at 1 / `f` of its size: the WebP library scales each
// row as it decodes it, so the whole picture is never held. Empty when the data are damaged.
cv::Mat webpReduced(const std::uint8_t* bytes, std::size_t size, const photoHeader& header, int f)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return cv::Mat();
    const int width = static_cast<int>((header.width + static_cast<std::uint64_t>(f) - 1) / static_cast<std::uint64_t>(f));
    const int height = static_cast<int>((header.height + static_cast<std::uint64_t>(f) - 1) / static_cast<std::uint64_t>(f));
    cv::Mat image(height, width, CV_8UC3);
    config.options.use_scaling = 1;
    config.options.scaled_width = width;
    config.options.scaled_height = height;
    config.output.colorspace = MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = image.data;
    config.output.u.RGBA.stride = static_cast<int>(image.step[0]);
    config.output.u.RGBA.size = image.step[0] * static_cast<std::size_t>(height);
    const VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY)
        throw std::bad_alloc();
    return status == VP8_STATUS_OK ? image : cv::Mat();
}

// A picture of floating-point samples, decoded as it is, made 8-bit as `flags` ask: colour or
// grey, at 1 / the reduction's size.
cv::Mat eightBitsOfFloats(const cv::Mat& floats, int flags)
{
    cv::Mat eight;
    if (flags & cv::IMREAD_COLOR) {
        eight = photoAsEightBitColour(floats);
    } else {
        floats.convertTo(eight, CV_8U, 255.0);
        if (eight.channels() == 3)
            cv::cvtColor(eight, eight, cv::COLOR_BGR2GRAY);
        else if (eight.channels() == 4)
            cv::cvtColor(eight, eight, cv::COLOR_BGRA2GRAY);
    }
    const int f = reductionOf(flags);
    if (f > 1 && !eight.empty()) {
        cv::Mat reduced;
        cv::resize(eight, reduced, cv::Size((eight.cols + f - 1) / f, (eight.rows + f - 1) / f), 0, 0, cv::INTER_AREA);
        eight = reduced;
    }
    return eight;
}

// The memory that decodings under way have reckoned and not yet given back: a decoding that starts
// while another runs finds the free memory still whole, though the other is about to take its
// part (the preview and the tip of one frame decode at once). What is free for one more decoding
// is the least of what the machine has now and what it had when the first decoding under way
// began, less what all of them reckon: the part of a decoding already taken shows in the first
// and is not taken twice.
class decodingLedger {
public:
    // True, with `needed` reserved until release(), when it fits; `free` receives the memory that
    // was free for it.
    bool reserve(std::uint64_t needed, std::uint64_t& free)
    {
        std::lock_guard<std::mutex> hold(lock_);
        const std::uint64_t now = platform::freeMemoryBytes();
        if (reserved_ == 0)
            atFirst_ = now;
        free = std::min(now, atFirst_ > reserved_ ? atFirst_ - reserved_ : 0);
        if (needed > free)
            return false;
        reserved_ += needed;
        return true;
    }
    void release(std::uint64_t bytes)
    {
        std::lock_guard<std::mutex> hold(lock_);
        reserved_ -= std::min(reserved_, bytes);
    }

private:
    std::mutex lock_;
    std::uint64_t reserved_ = 0;
    std::uint64_t atFirst_ = 0; // free when the first decoding under way began
};

decodingLedger& ledger()
{
    static decodingLedger decodings;
    return decodings;
}

class reservation {
public:
    reservation() = default;
    ~reservation()
    {
        if (bytes_)
            ledger().release(bytes_);
    }
    reservation(const reservation&) = delete;
    reservation& operator=(const reservation&) = delete;
    bool take(std::uint64_t bytes, std::uint64_t& free)
    {
        if (!ledger().reserve(bytes, free))
            return false;
        bytes_ = bytes;
        return true;
    }

private:
    std::uint64_t bytes_ = 0;
};

// `shared`: the free memory is asked of the machine (`freeBytes` is not read), and the decodings
// under way are taken from it.
photoDecoding decodeChecked(const std::uint8_t* bytes, std::size_t size, int flags, std::uint64_t freeBytes, bool shared)
{
    photoDecoding result;
    if (!bytes || size == 0)
        return result;
    photoHeader header;
    const bool sized = readPhotoHeader(bytes, size, header);
    result.format = header.format;
    const refusalValue format = refusalValue::words(photoFormatName(header.format));
    if (header.format == photoFormat::none) {
        result.why = refusal(refusalKind::photoNoKnownFormat, {});
        return result;
    }
    if (header.format == photoFormat::dicom) {
        result.why = refusal(refusalKind::photoFormatNotTaken, {format});
        return result;
    }
    if (!sized) {
        result.why = refusal(refusalKind::photoSizeUnreadable, {format});
        return result;
    }
    const refusalValue width = pixels(header.width), height = pixels(header.height);
    // Each side is limited, not only the count: a photo is uploaded as one texture, which no
    // driver takes longer than this.
    if (header.width > kMostPhotoSide || header.height > kMostPhotoSide) {
        result.why =
            refusal(refusalKind::photoTooManyPixels, {width, height, pixels(kMostPhotoSide),
                                                    refusalValue::count(static_cast<std::int64_t>(kMostPhotoPixels))});
        return result;
    }
    result.declaredWidth = static_cast<int>(header.width);
    result.declaredHeight = static_cast<int>(header.height);
    // The decoder would hand back what it could read and fill the rest (JPEG), or fail without
    // saying why.
    if (header.endsEarly) {
        result.why = refusal(refusalKind::photoEndsEarly, {format, width, height});
        return result;
    }
    if (header.pieceBytes > kMostTiffPieceBytes) {
        result.why = refusal(refusalKind::photoPieceTooLarge,
                             {width, height, refusalValue::count(header.pieceBytes),
                              refusalValue::count(kMostTiffPieceBytes + 1)});
        return result;
    }
    if (header.blockDecodings > kMostBlockDecodings) {
        result.why = refusal(refusalKind::photoTooMuchWork,
                             {width, height, refusalValue::count(header.scans), refusalValue::count(header.blockDecodings),
                              refusalValue::count(kMostBlockDecodings)});
        return result;
    }
    const std::uint64_t needed = decodingBytes(header, flags);
    reservation held;
    if (shared ? !held.take(needed, freeBytes) : needed > freeBytes) {
        result.why = refusal(refusalKind::photoTooLittleMemory,
                             {width, height, refusalValue::count(static_cast<std::int64_t>(megabytes(needed))),
                              refusalValue::count(static_cast<std::int64_t>(megabytes(freeBytes)))});
        return result;
    }
    if (size > static_cast<std::size_t>(INT_MAX)) { // more than the library takes from memory
        result.why = refusal(refusalKind::photoLibraryFailed,
                             {format, width, height, refusalValue::words("the file is too long")});
        return result;
    }
    const bool floats = decodedAsFloats(header, flags);
    const int libraryFlags = floats ? cv::IMREAD_UNCHANGED : flags;
    try {
        if (header.format == photoFormat::webp && reductionOf(flags) > 1 && (flags & cv::IMREAD_COLOR)) {
            result.image = webpReduced(bytes, size, header, reductionOf(flags));
        } else if (header.readFromFile) {
            const memoryFile file(bytes, size);
            if (!file.ok()) {
                result.why = refusal(refusalKind::photoNoMemoryFile, {format, refusalValue::words(file.failure())});
                return result;
            }
            result.image = cv::imread(file.path(), libraryFlags);
        } else {
            const cv::Mat buffer(1, static_cast<int>(size), CV_8UC1, const_cast<std::uint8_t*>(bytes));
            result.image = cv::imdecode(buffer, libraryFlags);
        }
        if (floats && !result.image.empty())
            result.image = eightBitsOfFloats(result.image, flags);
    } catch (const std::bad_alloc&) {
        result.image.release();
        result.why = refusal(refusalKind::photoNoMemory, {format, width, height});
    } catch (const cv::Exception& e) {
        result.image.release();
        result.why = e.code == cv::Error::StsNoMem
                         ? refusal(refusalKind::photoNoMemory, {format, width, height})
                         : refusal(refusalKind::photoLibraryFailed, {format, width, height, refusalValue::words(e.msg)});
    } catch (const std::exception& e) {
        result.image.release();
        result.why = refusal(refusalKind::photoLibraryFailed, {format, width, height, refusalValue::words(e.what())});
    }
    if (!result.why.empty())
        return result;
    if (result.image.empty()) {
        result.why = refusal(refusalKind::photoDamaged, {format, width, height});
        return result;
    }
    // Colour is promised as 8-bit blue, green, red; the library gives some formats (PFM) grey.
    const bool colour = flags != cv::IMREAD_UNCHANGED && (flags & cv::IMREAD_COLOR) &&
                        !(flags & (cv::IMREAD_ANYDEPTH | cv::IMREAD_ANYCOLOR));
    if (colour && result.image.type() != CV_8UC3) {
        try {
            result.image = photoAsEightBitColour(result.image);
        } catch (...) {
            result.image.release();
            result.why = refusal(refusalKind::photoNoMemory, {format, width, height});
            return result;
        }
    }
    // Turned by its EXIF orientation, an image may lie the other way round.
    const std::uint64_t longer = std::max(header.width, header.height);
    const std::uint64_t cols = static_cast<std::uint64_t>(result.image.cols),
                        rows = static_cast<std::uint64_t>(result.image.rows);
    if (std::max(cols, rows) > longer || cols * rows > header.width * header.height) {
        result.why = refusal(refusalKind::photoLargerThanDeclared, {format, pixels(cols), pixels(rows), width, height});
        result.image.release();
    }
    return result;
}

} // namespace

std::uint64_t photoDecodingBytes(const std::uint8_t* bytes, std::size_t size, int flags)
{
    photoHeader header;
    return readPhotoHeader(bytes, size, header) ? decodingBytes(header, flags) : 0;
}

bool declaredPhotoSize(const std::uint8_t* bytes, std::size_t size, int& width, int& height)
{
    width = height = 0;
    photoHeader header;
    if (!readPhotoHeader(bytes, size, header) || header.width > INT_MAX || header.height > INT_MAX)
        return false;
    width = static_cast<int>(header.width);
    height = static_cast<int>(header.height);
    return true;
}

namespace {

photoDecoding decodeWith(const std::uint8_t* bytes, std::size_t size, int flags, std::uint64_t freeBytes, bool shared)
{
    try {
        photoDecoding decoded = decodeChecked(bytes, size, flags, freeBytes, shared);
        // The library decodes some grey pictures (JPEG 2000) as grey only: asked for colour, they
        // are decoded grey and made colour here.
        const bool colour = flags != cv::IMREAD_UNCHANGED && (flags & cv::IMREAD_COLOR);
        photoHeader header;
        if (colour && decoded.why.kind() == refusalKind::photoDamaged && readPhotoHeader(bytes, size, header) &&
            header.channels == 1) {
            photoDecoding grey = decodeChecked(bytes, size, flags & ~cv::IMREAD_COLOR, freeBytes, shared);
            if (!grey.image.empty()) {
                grey.image = photoAsEightBitColour(grey.image);
                if (!grey.image.empty())
                    return grey;
            }
        }
        return decoded;
    } catch (...) {
        // only the refusal's own few bytes could not be had
        photoDecoding failed;
        return failed;
    }
}

photoDecoding decodeToFit(const std::uint8_t* bytes, std::size_t size, cv::Size fit, std::uint64_t freeBytes, bool shared)
{
    int flags = cv::IMREAD_COLOR;
    photoHeader header;
    if (readPhotoHeader(bytes, size, header)) {
        // the photo scaled down (never up) to fit in the box, keeping its shape
        const double scale = std::min({1.0, std::max(fit.width, 1) / static_cast<double>(header.width),
                                       std::max(fit.height, 1) / static_cast<double>(header.height)});
        const auto wanted = [scale](std::uint64_t side) {
            return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(side) * scale));
        };
        const std::uint64_t width = wanted(header.width), height = wanted(header.height);
        const auto covers = [&](std::uint64_t f) { return header.width / f >= width && header.height / f >= height; };
        if (covers(8))
            flags = cv::IMREAD_REDUCED_COLOR_8;
        else if (covers(4))
            flags = cv::IMREAD_REDUCED_COLOR_4;
        else if (covers(2))
            flags = cv::IMREAD_REDUCED_COLOR_2;
    }
    photoDecoding decoded = decodeWith(bytes, size, flags, freeBytes, shared);
    if (!decoded.image.empty() && decoded.image.type() != CV_8UC3) {
        try {
            decoded.image = photoAsEightBitColour(decoded.image);
        } catch (...) {
            decoded.image.release();
            decoded.why = refusal(refusalKind::photoNoMemory, {refusalValue::words(photoFormatName(decoded.format)),
                                                             pixels(header.width), pixels(header.height)});
        }
    }
    return decoded;
}

} // namespace

photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags)
{
    return decodeWith(bytes, size, flags, 0, true);
}

photoDecoding decodePhoto(const std::uint8_t* bytes, std::size_t size, int flags, std::uint64_t freeBytes)
{
    return decodeWith(bytes, size, flags, freeBytes, false);
}

photoDecoding decodePhotoToFit(const std::uint8_t* bytes, std::size_t size, cv::Size fit)
{
    return decodeToFit(bytes, size, fit, 0, true);
}

photoDecoding decodePhotoToFit(const std::uint8_t* bytes, std::size_t size, cv::Size fit, std::uint64_t freeBytes)
{
    return decodeToFit(bytes, size, fit, freeBytes, false);
}

} // namespace qelta::types
