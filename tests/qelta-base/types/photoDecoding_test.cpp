// The guarded photo decoder: a photo whose header declares more than the program holds is refused
// with the reason before a pixel is decoded, whatever path asks for it.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "support/hostileFiles.h"
#include "support/testSupport.h"
#include "types/framePhoto.h"
#include "types/photoDecoding.h"

using qelta::types::decodePhoto;
using qelta::types::photoDecoding;

namespace {

const std::uint64_t kPlenty = std::uint64_t(64) << 30;

} // namespace

TEST(PhotoDecoding, DeclaredSizesBeyondTheLimitOrTheFreeMemoryAreRefusedWithTheReason)
{
    testsupport::coreApplication(); // the toolkit's image handlers
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint64_t free;
        std::string refusal;
    };
    const std::string limit = "(268,435,456 pixels) a photo may have";
    const Case cases[] = {
        {"JPEG of 60000 x 60000", testsupport::jpegDeclaring(60000, 60000), kPlenty,
         "60000 x 60000 pixels is larger than the 16384 x 16384 " + limit},
        {"JPEG of 32768 x 32768", testsupport::jpegDeclaring(32768, 32768), kPlenty,
         "32768 x 32768 pixels is larger than the 16384 x 16384 " + limit},
        {"PNG of 32768 x 32768", testsupport::pngDeclaring(32768, 32768), kPlenty,
         "32768 x 32768 pixels is larger than the 16384 x 16384 " + limit},
        {"a long thin JPEG past the limit", testsupport::jpegDeclaring(65000, 4131), kPlenty,
         "65000 x 4131 pixels is larger than the 16384 x 16384 " + limit},
        // within the limit, but four bytes a pixel do not fit what is free
        {"JPEG of 16384 x 16384, 100 MB free", testsupport::jpegDeclaring(16384, 16384), 100u << 20,
         "16384 x 16384 pixels need 1,024 MB of memory, more than the 100 MB free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const photoDecoding d = decodePhoto(c.bytes.data(), c.bytes.size(), cv::IMREAD_UNCHANGED, c.free);
        EXPECT_TRUE(d.image.empty());
        EXPECT_EQ(d.refusal, c.refusal);
    }

    // the whole machine's free memory is asked when none is given
    const auto huge = testsupport::jpegDeclaring(60000, 60000);
    EXPECT_NE(decodePhoto(huge.data(), huge.size(), cv::IMREAD_COLOR).refusal, "");
    EXPECT_GT(qelta::types::freeMemoryBytes(), 0u);
}

TEST(PhotoDecoding, OrdinaryPhotosDecodeAndNonImagesGiveNothingWithoutAReason)
{
    testsupport::coreApplication();
    for (const char* extension : {".jpg", ".png", ".bmp"}) {
        SCOPED_TRACE(extension);
        cv::Mat image(30, 40, CV_8UC3, cv::Scalar(10, 120, 240));
        std::vector<std::uint8_t> bytes;
        ASSERT_TRUE(cv::imencode(extension, image, bytes));
        const photoDecoding d = decodePhoto(bytes.data(), bytes.size(), cv::IMREAD_COLOR, kPlenty);
        EXPECT_EQ(d.refusal, "");
        ASSERT_EQ(d.image.size(), cv::Size(40, 30));
        EXPECT_EQ(d.declaredWidth, 40);
        EXPECT_EQ(d.declaredHeight, 30);
    }
    const std::string text = "this is no image";
    const photoDecoding none =
        decodePhoto(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), cv::IMREAD_UNCHANGED, kPlenty);
    EXPECT_TRUE(none.image.empty());
    EXPECT_EQ(none.refusal, "");
    EXPECT_TRUE(decodePhoto(nullptr, 0, cv::IMREAD_UNCHANGED, kPlenty).image.empty());
}

TEST(PhotoDecoding, AFramePhotoGivesAnEmptyImageAndTheReason)
{
    testsupport::coreApplication();
    const double projection[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    qelta::types::framePhoto photo;
    photo.set(projection, testsupport::jpegDeclaring(60000, 60000), 90);
    std::string refusal;
    const auto image = photo.getImage(&refusal);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->empty());
    EXPECT_EQ(refusal.rfind("60000 x 60000 pixels is larger than", 0), 0u) << refusal;
    EXPECT_TRUE(photo.getImage()->empty()); // without asking why
}
