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
#include "types/webpLossless.h"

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

// What the decoders hold besides the picture, and what they cost in time, reckoned from the header
// before a pixel is decoded: every channel of an OpenEXR chunk, the code tables of every group of a
// lossless WebP, a TIFF's strip as its decoder takes it, the blocks all the scans of a JPEG decode.
TEST(PhotoDecoding, DecodersOwnBuffersAndWorkAreReckonedFromTheHeader)
{
    const auto exr = testsupport::exrOfChannels(16384, 16, 1024);
    const auto webp = testsupport::webpOfGroups(1024, 1024);
    const auto rgba = testsupport::tiffInOneStrip(16384, 16384, 4, 8);
    const auto justWithin = testsupport::tiffInOneStrip(16384, 16383, 4, 8);
    const auto sixteen = testsupport::tiffInOneStrip(16384, 16384, 3, 16);
    const auto progressive = testsupport::progressiveJpeg(16384, 16384, 65);
    const auto withinWork = testsupport::progressiveJpeg(16384, 16384, 64);
    const struct {
        const char* name;
        const std::vector<std::uint8_t>& bytes;
        std::uint64_t atLeastMiB; // reckoned for IMREAD_UNCHANGED
        std::string refusal; // with 512 MB free
    } cases[] = {
        // a chunk of 16 rows of 1,024 float channels is 1 GiB, held unpacked and rearranged
        {"OpenEXR of 1,024 channels", exr, 2048,
         "16384 x 16 pixels need 2,069 MB of memory, more than the 512 MB free"},
        // 65,536 groups of about 12 KB
        {"lossless WebP of 65,536 groups", webp, 770,
         "1024 x 1024 pixels need 803 MB of memory, more than the 512 MB free"},
        {"TIFF RGBA in one strip of 1 GiB", rgba, 1024,
         "the TIFF image of 16384 x 16384 pixels is stored in strips or tiles of 1,073,741,824 bytes; its decoder "
         "takes less than 1,073,741,824 bytes at once"},
        {"TIFF RGBA in one strip just within", justWithin, 2047,
         "16384 x 16383 pixels need 2,064 MB of memory, more than the 512 MB free"},
        {"TIFF RGB of 16 bits in one strip", sixteen, 3072,
         "the TIFF image of 16384 x 16384 pixels is stored in strips or tiles of 1,610,612,736 bytes; its decoder "
         "takes less than 1,073,741,824 bytes at once"},
        {"progressive JPEG of 65 scans", progressive, 0,
         "the JPEG image of 16384 x 16384 pixels is coded in 65 scans, which decode 272,629,760 blocks in all, more "
         "than the 268,435,456 a photo may take"},
        {"progressive JPEG of 64 scans", withinWork, 0,
         "16384 x 16384 pixels need 784 MB of memory, more than the 512 MB free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(qelta::types::photoDecodingBytes(c.bytes.data(), c.bytes.size(), cv::IMREAD_UNCHANGED) >> 20,
                  c.atLeastMiB);
        const photoDecoding d = decodePhoto(c.bytes.data(), c.bytes.size(), cv::IMREAD_UNCHANGED, 512u << 20);
        EXPECT_TRUE(d.image.empty());
        EXPECT_EQ(d.why.text(), c.refusal);
    }
    // the program's estimate of a lossless WebP reads the code groups the way the library does: the
    // library's own encoder's streams (with transforms, colour caches, copies and groups) are read
    // through, and a varied picture has many groups
    cv::Mat varied(512, 512, CV_8UC3);
    cv::randu(varied, 0, 255);
    cv::Mat smooth(512, 512, CV_8UC4);
    for (int y = 0; y < smooth.rows; ++y)
        for (int x = 0; x < smooth.cols; ++x)
            smooth.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(x / 2), static_cast<uchar>(y / 2),
                                                   static_cast<uchar>((x ^ y) & 0xF0), static_cast<uchar>(255 - x / 4));
    cv::Mat fewColours(300, 200, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::rectangle(fewColours, cv::Rect(20, 20, 100, 50), cv::Scalar(200, 100, 0), cv::FILLED);
    for (const cv::Mat* picture : {&varied, &smooth, &fewColours}) {
        std::vector<std::uint8_t> lossless;
        ASSERT_TRUE(cv::imencode(".webp", *picture, lossless, {cv::IMWRITE_WEBP_QUALITY, 101}));
        ASSERT_EQ(std::string(lossless.begin() + 12, lossless.begin() + 16), "VP8L");
        qelta::types::webpLosslessCost cost;
        EXPECT_TRUE(qelta::types::reckonWebpLossless(lossless.data() + 20, lossless.size() - 20, true,
                                                     static_cast<std::uint32_t>(picture->cols),
                                                     static_cast<std::uint32_t>(picture->rows), cost));
        EXPECT_GE(cost.groups, 1u);
        const photoDecoding d = decodePhoto(lossless.data(), lossless.size(), cv::IMREAD_UNCHANGED, kPlenty);
        EXPECT_EQ(d.why.text(), "");
    }
    // a JPEG the library writes progressively decodes
    std::vector<std::uint8_t> written;
    ASSERT_TRUE(cv::imencode(".jpg", varied, written, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}));
    photoHeader header;
    ASSERT_TRUE(qelta::types::readPhotoHeader(written.data(), written.size(), header));
    EXPECT_GT(header.scans, 5u);
    EXPECT_EQ(decodePhoto(written.data(), written.size(), cv::IMREAD_COLOR, kPlenty).why.text(), "");
}

// Pictures of floating-point samples (light, 0 black and 1 white) are shown as viewers show them,
// in every way a photo is decoded for its colours: neither black nor flat.
TEST(PhotoDecoding, FloatPhotosAreShownInTheirColours)
{
    cv::Mat light(48, 64, CV_32FC3, cv::Scalar(0.2, 0.5, 0.8));
    light(cv::Rect(0, 0, 8, 8)).setTo(cv::Scalar(4.0, -1.0, 1.0)); // beyond white and below black
    cv::Mat grey(48, 64, CV_32FC1, cv::Scalar(0.5));
    const double projection[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (const char* extension : {".exr", ".hdr", ".pfm"})
        for (const cv::Mat* picture : {&light, &grey}) {
            SCOPED_TRACE(std::string(extension) + (picture == &grey ? " grey" : " colour"));
            std::vector<std::uint8_t> bytes;
            ASSERT_TRUE(cv::imencode(extension, *picture, bytes));
            const photoDecoding colour = decodePhoto(bytes.data(), bytes.size(), cv::IMREAD_COLOR, kPlenty);
            const photoDecoding preview = decodePhotoToFit(bytes.data(), bytes.size(), cv::Size(32, 24), kPlenty);
            qelta::types::framePhoto frame;
            frame.set(projection, bytes, 0);
            const auto framed = frame.getColourImage();
            ASSERT_EQ(colour.image.type(), CV_8UC3) << colour.why.text();
            ASSERT_EQ(preview.image.type(), CV_8UC3) << preview.why.text();
            ASSERT_EQ(framed->type(), CV_8UC3);
            EXPECT_EQ(preview.image.size(), cv::Size(32, 24));
            // Radiance keeps 8 bits of mantissa a pixel
            const cv::Vec3b expected =
                picture == &grey ? cv::Vec3b(128, 128, 128) : cv::Vec3b(51, 128, 204);
            for (const cv::Mat* image : {&colour.image, &preview.image, static_cast<const cv::Mat*>(framed.get())}) {
                const cv::Vec3b far = image->at<cv::Vec3b>(image->rows - 1, image->cols - 1);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(far[c], expected[c], 2) << c;
            }
            if (picture == &light && std::string(extension) != ".hdr") { // Radiance holds no light below 0
                EXPECT_EQ(colour.image.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 255));
            }
        }
    // A Radiance file's EXPOSURE says by what its samples were multiplied: they show as they are.
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(".hdr", light, bytes));
    std::string text(bytes.begin(), bytes.end());
    text.insert(text.find("FORMAT="), "EXPOSURE=2.0\n");
    const photoDecoding exposed = decodePhoto(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                              cv::IMREAD_COLOR, kPlenty);
    ASSERT_FALSE(exposed.image.empty()) << exposed.why.text();
    EXPECT_NEAR(exposed.image.at<cv::Vec3b>(47, 63)[1], 128, 2);
}

// A photo whose data end before its image does is refused as cut short, whatever the decoder
// would make of it (the JPEG decoder fills the rest grey); bytes after a photo's end are no harm.
TEST(PhotoDecoding, APhotoCutShortIsRefusedAndBytesAfterItsEndAreNot)
{
    cv::Mat colour(48, 64, CV_8UC3);
    cv::randu(colour, 0, 255);
    for (const char* extension : {".jpg", ".png"}) {
        SCOPED_TRACE(extension);
        std::vector<std::uint8_t> whole;
        ASSERT_TRUE(cv::imencode(extension, colour, whole));
        std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 1);
        EXPECT_EQ(decodePhoto(cut.data(), cut.size(), cv::IMREAD_UNCHANGED, kPlenty).why.text(),
                  std::string("the ") + (extension[1] == 'j' ? "JPEG" : "PNG") +
                      " image of 64 x 48 pixels could not be decoded: its data end early, the file was cut short");
        std::vector<std::uint8_t> longer = whole;
        longer.insert(longer.end(), 100, 0x17);
        EXPECT_EQ(decodePhoto(longer.data(), longer.size(), cv::IMREAD_UNCHANGED, kPlenty).why.text(), "");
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
    // within the reckoning and the slack, and never twice the reckoning
    const auto expectPeakWithin = [&](double peakMiB, double reckonedMiB) {
        if (bounded) {
            EXPECT_LE(peakMiB, reckonedMiB + kSlackMiB);
            EXPECT_LE(peakMiB, 2 * reckonedMiB);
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
        // as the texturing takes it too (framePhoto::getColourImage), whatever the photo's layout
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
