// The guarded photo decoder: every format the image library reads has its header read before a
// pixel is decoded; a photo whose header declares more than the program holds, or that packs such
// an image into a small file, is refused with the reason, whatever path asks for it; nothing is
// written anywhere while decoding, and nothing is left after a refusal.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "platform/freeMemory.h"
#include "support/hostileFiles.h"
#include "support/hostilePhotos.h"
#include "support/isolatedRun.h"
#include "types/framePhoto.h"
#include "types/photoDecoding.h"
#include "types/photoHeader.h"

using qelta::types::decodePhoto;
using qelta::types::decodePhotoToFit;
using qelta::types::photoDecoding;
using qelta::types::photoFormat;
using qelta::types::photoHeader;
using testsupport::hostilePhoto;
using testsupport::photoCase;
using testsupport::photoKind;

namespace {

const std::uint64_t kPlenty = std::uint64_t(64) << 30;

std::string pastTheLimit(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than the 16384 x 16384 (268,435,456 pixels) a photo may have";
}

} // namespace

// The header of each format the library reads, as its decoder reads it: the size read first is
// the size decoded.
TEST(PhotoHeader, EveryFormatTheLibraryReadsHasItsSizeReadFromItsHeader)
{
    cv::Mat colour(48, 64, CV_8UC3, cv::Scalar(10, 120, 240));
    cv::Mat grey(48, 64, CV_8UC1, cv::Scalar(77));
    cv::Mat floats;
    colour.convertTo(floats, CV_32FC3, 1.0 / 255.0);
    const struct {
        const char* extension;
        const cv::Mat& image;
        photoFormat format;
    } cases[] = {
        {".jpg", colour, photoFormat::jpeg},  {".png", colour, photoFormat::png},
        {".bmp", colour, photoFormat::bmp},   {".tif", colour, photoFormat::tiff},
        {".webp", colour, photoFormat::webp}, {".jp2", colour, photoFormat::jpeg2000},
        {".ppm", colour, photoFormat::pnm},   {".pgm", grey, photoFormat::pnm},
        {".pam", colour, photoFormat::pam},   {".ras", colour, photoFormat::sunRaster},
        {".hdr", floats, photoFormat::hdr},   {".pfm", floats, photoFormat::pfm},
        {".exr", floats, photoFormat::exr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(cv::imencode(c.extension, c.image, bytes));
        photoHeader header;
        ASSERT_TRUE(qelta::types::readPhotoHeader(bytes.data(), bytes.size(), header));
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, 64u);
        EXPECT_EQ(header.height, 48u);
        const photoDecoding d = decodePhoto(bytes.data(), bytes.size(), cv::IMREAD_UNCHANGED, kPlenty);
        EXPECT_EQ(d.why.text(), "");
        EXPECT_EQ(d.image.size(), cv::Size(64, 48));
    }
    // the hand-made pictures of the tables are real ones
    for (photoKind kind : testsupport::photoKinds()) {
        SCOPED_TRACE(testsupport::photoKindName(kind));
        const auto bytes = testsupport::packedPhoto(kind, 64, 48);
        const photoDecoding d = decodePhoto(bytes.data(), bytes.size(), cv::IMREAD_UNCHANGED, kPlenty);
        EXPECT_EQ(d.why.text(), "");
        ASSERT_EQ(d.image.size(), cv::Size(64, 48));
    }
}

TEST(PhotoHeader, FormatsWithoutASizeAndBytesOfNoFormatAreRefusedWithTheReason)
{
    // a DICOM file: read by the library, whose size would need its whole data set
    std::string dicom(128, '\0');
    dicom += "DICM";
    dicom += std::string(64, '\x02');
    const std::string text = "this is no image";
    const std::string cutPng = testsupport::asString(testsupport::pngDeclaring(16, 16)).substr(0, 20);
    // An OpenEXR whose float attribute declares 20 bytes: the image library reads the float's 4 and
    // takes the next 16 for an attribute of an unknown type declaring a gigabyte, which it would
    // allocate before finding the file's end.
    std::string lyingExr = testsupport::asString(testsupport::packedPhoto(testsupport::photoKind::exr, 64, 48));
    const std::string aspect("pixelAspectRatio\0float\0", 23);
    const std::size_t size = lyingExr.find(aspect) + aspect.size();
    ASSERT_EQ(lyingExr.substr(size, 4), std::string("\x04\0\0\0", 4));
    lyingExr[size] = 20;
    lyingExr.insert(size + 8, std::string("a\0zz\0\0\0\0\x40\0\0\0\0\0\0\0", 16));
    const struct {
        const char* name;
        std::string bytes;
        std::string refusal;
    } cases[] = {
        {"DICOM", dicom, "DICOM images are not taken as photos"},
        {"text", text, "the bytes are no image of a format the program reads"},
        {"PNG cut inside its header", cutPng, "the PNG header does not give the image's size"},
        {"Radiance without a size line", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n",
         "the Radiance HDR header does not give the image's size"},
        {"PFM of a negative width", "PF\n-5 3\n-1\n", "the PFM header does not give the image's size"},
        {"OpenEXR attribute declaring more than its type holds", lyingExr,
         "the OpenEXR header does not give the image's size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        const photoDecoding d = decodePhoto(bytes, c.bytes.size(), cv::IMREAD_UNCHANGED, kPlenty);
        EXPECT_TRUE(d.image.empty());
        EXPECT_EQ(d.why.text(), c.refusal);
    }
    EXPECT_TRUE(decodePhoto(nullptr, 0, cv::IMREAD_UNCHANGED, kPlenty).why.empty()); // no photo at all
}

TEST(PhotoDecoding, DeclaredSizesBeyondTheFreeMemoryAreRefusedWithTheReason)
{
    // within the limit, but its three 8-bit channels do not fit what is free
    const auto bytes = testsupport::jpegDeclaring(16384, 16384);
    const photoDecoding d = decodePhoto(bytes.data(), bytes.size(), cv::IMREAD_UNCHANGED, 100u << 20);
    EXPECT_TRUE(d.image.empty());
    EXPECT_EQ(d.why.text(), "16384 x 16384 pixels need 784 MB of memory, more than the 100 MB free");
    // the whole machine's free memory is asked when none is given
    EXPECT_GT(platform::freeMemoryBytes(), 0u);
}

// The estimate multiplies sizes read from the header: at their largest the products hold at the
// largest value instead of wrapping round to a small one that would let the decoder run.
TEST(PhotoDecoding, EstimatesOfTheLargestDeclaredSizesHoldInsteadOfWrapping)
{
    const auto bigEndian = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    constexpr std::uint32_t kLargest = 0xFFFFFFFFu;
    // a JPEG 2000 in tiles of one pixel (2^64 tiles), and the float formats' whole buffers
    std::vector<std::uint8_t> jpeg2000 = testsupport::packedPhoto(photoKind::jpeg2000, 64, 48);
    bigEndian(jpeg2000, 8, kLargest);
    bigEndian(jpeg2000, 12, kLargest);
    bigEndian(jpeg2000, 24, 1);
    bigEndian(jpeg2000, 28, 1);
    const std::string radiance = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2147483647 +X 2147483647\n";
    const std::string pfm = "PF\n2147483647 2147483647\n-1\n";
    const std::vector<std::uint8_t> cases[] = {jpeg2000, std::vector<std::uint8_t>(radiance.begin(), radiance.end()),
                                               std::vector<std::uint8_t>(pfm.begin(), pfm.end())};
    for (const std::vector<std::uint8_t>& bytes : cases) {
        SCOPED_TRACE(&bytes - cases);
        EXPECT_EQ(qelta::types::photoDecodingBytes(bytes.data(), bytes.size(), cv::IMREAD_UNCHANGED), UINT64_MAX);
        const photoDecoding d = decodePhoto(bytes.data(), bytes.size(), cv::IMREAD_UNCHANGED, kPlenty);
        EXPECT_NE(d.why.text().find(" pixels is larger than the 16384 x 16384"), std::string::npos) << d.why.text();
    }
}

// A preview is decoded no larger than it is shown: a JPEG at an eighth of its size, where that
// still fills the box.
TEST(PhotoDecoding, APreviewIsDecodedAtTheSizeItIsShown)
{
    const auto jpeg = testsupport::packedPhoto(photoKind::jpeg, 4096, 3072);
    const photoDecoding reduced = decodePhotoToFit(jpeg.data(), jpeg.size(), cv::Size(320, 256), kPlenty);
    EXPECT_EQ(reduced.why.text(), "");
    EXPECT_EQ(reduced.image.size(), cv::Size(512, 384));
    EXPECT_EQ(reduced.image.type(), CV_8UC3);
    EXPECT_EQ(reduced.declaredWidth, 4096);
    // more free memory than an eighth takes, less than the whole picture does (each with the
    // decoder's own 16 MB)
    const photoDecoding tight = decodePhotoToFit(jpeg.data(), jpeg.size(), cv::Size(320, 256), 24u << 20);
    EXPECT_EQ(tight.why.text(), "");
    // a box larger than the photo: the photo as it is
    const photoDecoding whole = decodePhotoToFit(jpeg.data(), jpeg.size(), cv::Size(5000, 5000), kPlenty);
    EXPECT_EQ(whole.image.size(), cv::Size(4096, 3072));
}

TEST(PhotoDecoding, AFramePhotoGivesAnEmptyImageAndTheReason)
{
    const double projection[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    qelta::types::framePhoto photo;
    photo.set(projection, testsupport::jpegDeclaring(60000, 60000), 90);
    qelta::types::refusal why;
    const auto image = photo.getImage(&why);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->empty());
    EXPECT_EQ(why.text(), pastTheLimit(60000, 60000));
    EXPECT_TRUE(photo.getImage()->empty()); // without asking why
    // its size is what its header declares, turned
    photo.set(projection, testsupport::packedPhoto(photoKind::png, 64, 48), 90);
    int width = 0, height = 0;
    ASSERT_TRUE(photo.imageSize(width, height));
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 64);
}

// The table of formats, each small, declaring a huge size and packing one, with the headers that lie
// in other ways, through every way the base library decodes a photo, in a process of 4 GB of
// address space that may create no file: each way gives the case's outcome and takes no more
// memory at its peak than the decoder reckoned before it decoded.
TEST(PhotoDecoding, EveryFormatSmallDeclaringOrPackingAHugeImageInFourGigabytes)
{
    std::vector<std::string> watched;
    for (const hostilePhoto& p : testsupport::hostilePhotos())
        watched.push_back(testsupport::asString(p.bytes));
    const auto run = testsupport::runIsolated("PhotoDecoding.DISABLED_TheTableInABoundedProcess", {}, watched);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.leftInTmpdir.empty()) << testing::PrintToString(run.leftInTmpdir);
    EXPECT_TRUE(run.copiesInTmp.empty()) << testing::PrintToString(run.copiesInTmp);
}

TEST(PhotoDecoding, DISABLED_TheTableInABoundedProcess)
{
    if (!testsupport::isIsolatedChild())
        GTEST_SKIP() << "run by EveryFormatSmallDeclaringOrPackingAHugeImageInFourGigabytes";
    testsupport::hostilePhotos(); // made first: the image library writes its OpenEXR through a file
    ASSERT_TRUE(testsupport::forbidFileCreation());
    const double projection[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // what the allocator and the decoders' libraries take besides the reckoned buffers
    constexpr double kSlackMiB = 24;
    // Under the sanitizers the child has no bound: the cases refused for the memory a bound leaves
    // would decode in full, and a peak would measure the sanitizer's shadow and held-back blocks.
    const bool bounded = testsupport::isolatedAddressSpaceBounded();
    const auto expectPeakWithin = [&](double peakMiB, double reckonedMiB) {
        if (bounded) {
            EXPECT_LE(peakMiB, reckonedMiB + kSlackMiB);
        }
    };
    for (const hostilePhoto& p : testsupport::hostilePhotos()) {
        if (!bounded && testsupport::needsTheBound(p))
            continue;
        SCOPED_TRACE(p.name);
        const auto* bytes = p.bytes.data();
        const std::size_t size = p.bytes.size();
        const auto reckonedMiB = [&](int flags) {
            return static_cast<double>(qelta::types::photoDecodingBytes(bytes, size, flags)) / 1048576.0;
        };
        photoDecoding unchanged, colour, preview;
        qelta::types::refusal frameWhy;
        std::shared_ptr<cv::Mat> framed;
        expectPeakWithin(testsupport::peakMiBOf([&] { unchanged = decodePhoto(bytes, size, cv::IMREAD_UNCHANGED); }),
                         reckonedMiB(cv::IMREAD_UNCHANGED));
        expectPeakWithin(testsupport::peakMiBOf([&] { colour = decodePhoto(bytes, size, cv::IMREAD_COLOR); }),
                         reckonedMiB(cv::IMREAD_COLOR));
        // a preview is reckoned as the largest of its reduced decodings
        expectPeakWithin(testsupport::peakMiBOf([&] { preview = decodePhotoToFit(bytes, size, cv::Size(320, 256)); }),
                         reckonedMiB(cv::IMREAD_REDUCED_COLOR_2));
        unchanged.image.release();
        colour.image.release();
        qelta::types::framePhoto frame;
        frame.set(projection, p.bytes, 0);
        expectPeakWithin(testsupport::peakMiBOf([&] { framed = frame.getImage(&frameWhy); }),
                         reckonedMiB(cv::IMREAD_UNCHANGED));
        for (const qelta::types::refusal* why : {&unchanged.why, &colour.why, &preview.why, &frameWhy})
            EXPECT_EQ(testsupport::unexpectedOutcome(p, why->text()), "");
        if (p.outcome == testsupport::photoOutcome::shown) {
            EXPECT_EQ(framed->size(), cv::Size(p.width, p.height));
            EXPECT_EQ(preview.image.size(), cv::Size(p.width, p.height));
            EXPECT_EQ(preview.image.type(), CV_8UC3);
        }
        if (!preview.why.empty()) {
            EXPECT_TRUE(preview.image.empty() && framed->empty());
        }
    }
}
