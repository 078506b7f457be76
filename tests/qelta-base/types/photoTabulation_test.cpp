/*
 * Drives a tabulated correction from protobuf bytes to results worked out by hand. Test messages
 * are assembled field by field, serialized and passed to the constructor; build() then fits the
 * layers to an image size, and lookup and correctImage read the fitted layers. That order matters:
 * before build() a lookup gives NaN and correctImage leaves the pixels alone. The remaining tests
 * cover outlier masking at load, refusal of damaged messages and round trips through files and an
 * output directory.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "photoTabulation.pb.h"
#include "support/testSupport.h"
#include "types/Filesystem.h"
#include "types/photoTabulation.h"
#include "types/verify.h"

namespace {

using namespace qelta::types;
using Message = photoTabulationPackage::photoTabulation;

// Copies the floats as they lie in memory, four bytes each in host byte order. The length is
// passed explicitly because the bytes may contain zeros.
std::string floatBytes(const std::vector<float>& v)
{
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
}

// A width x height grid with layers of constant value and depth, built straight from the schema.
Message makeMessage(int width, int height, const std::vector<float>& layerValues, const std::vector<float>& layerDepths)
{
    Message m;
    m.set_tabwidth(width);
    m.set_tabheight(height);
    // The depth count comes from layerValues alone, so layerDepths must have at least as many
    // entries.
    m.set_tabdepth(int(layerValues.size()));
    const size_t cells = size_t(width) * size_t(height);
    for (size_t i = 0; i < layerValues.size(); ++i) {
        m.add_tab()->set_data(floatBytes(std::vector<float>(cells, layerValues[i])));
        m.add_zpos()->set_data(floatBytes(std::vector<float>(cells, layerDepths[i])));
    }
    m.set_tabpolysize(2);
    // The slope equals the cell index, so each cell has its own polynomial and reading the wrong
    // cell changes the result.
    std::vector<float> slope(cells), offset(cells);
    for (size_t c = 0; c < cells; ++c) {
        slope[c] = float(c);
        offset[c] = 0.5f;
    }
    m.add_tabpoly()->set_data(floatBytes(slope)); // highest power first
    m.add_tabpoly()->set_data(floatBytes(offset));
    return m;
}

std::string bytesOf(const Message& m)
{
    std::string s;
    m.SerializeToString(&s);
    return s;
}

// Two layers: value 1 at depth 10, value 3 at depth 20. The resampled depths are 10 and 20 only
// to float precision, so the queries keep clear of the exact ends.
TEST(PhotoTabulation, LookupIsLinearBetweenLayersAndNaNOutside)
{
    // The 7 x 5 grid is built for a 64 x 48 image, so these lookups go through resampled layers.
    // Constant layers keep the expected value the same at every pixel.
    photoTabulation t({}, bytesOf(makeMessage(7, 5, {1, 3}, {10, 20})));
    t.build({64, 48});
    // The expected value is 1 + 2 * (z - 10) / 10: depth 12.5 gives 1.5 and depth 19.9 gives 2.98.
    const std::pair<float, float> cases[] = {{10.01f, 1.002f}, {12.5f, 1.5f}, {15.0f, 2.0f}, {19.9f, 2.98f}};
    for (const Eigen::Vector2f& uv : {Eigen::Vector2f(0, 0), Eigen::Vector2f(0.5f, 0.3f), Eigen::Vector2f(1.7f, -3.0f)})
        for (const auto& [z, want] : cases)
            EXPECT_NEAR(t.lookup(uv, z), want, 1e-4) << "z=" << z << " uv=" << uv.transpose();
    // NaN compares unequal even to itself, so these results need isnan rather than an equality
    // check.
    for (float z : {20.0f, 25.0f, 9.9f, -1.0f, std::nanf("")})
        EXPECT_TRUE(std::isnan(t.lookup(Eigen::Vector2f(0.5f, 0.5f), z))) << z;
    EXPECT_NEAR(t.lookupNormalized(Eigen::Vector2f(0.5f, 0.5f), 15), 2.0f, 1e-4);
}

TEST(PhotoTabulation, NearestPixelAndClampingFollowTheGrid)
{
    // depths vary by column so the chosen pixel shows in the result: build at the grid's own
    // size keeps the layers as they are
    const int w = 4, h = 3;
    Message m = makeMessage(w, h, {0, 10}, {0, 100});
    std::vector<float> z1(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            z1[size_t(y * w + x)] = 100.0f + 100.0f * float(y * w + x);
    // Only the second layer's depths are replaced. Cell 0 ends at depth 100 and cell 11 at 1200,
    // so depth 50 lies between the two layers in every cell.
    m.mutable_zpos(1)->set_data(floatBytes(z1));
    photoTabulation t({}, bytesOf(m));
    t.build({uint64_t(w), uint64_t(h)});
    // value at depth 50 is 10 * 50 / depth1 of the chosen cell
    auto cellAt = [&](float u, float v) { return int(std::lround(5.0f / t.lookup({u, v}, 50.0f) - 1.0f)); };
    // Cell c returns 5 / (c + 1) at depth 50, which cellAt inverts: cell 6 gives 5/7, and 5 /
    // (5/7) - 1 is 6 again. Rounding removes the float error.
    EXPECT_EQ(cellAt(0, 0), 0);
    EXPECT_EQ(cellAt(1.7f, -3.0f), w - 1);  // last column, first row
    EXPECT_EQ(cellAt(1, 1), w * h - 1);
    // Both queries fall in row 1, but the step from column 1 to column 2 lies between u = 0.49 and
    // u = 0.5, giving cells 5 and 6.
    EXPECT_EQ(cellAt(0.49f, 0.5f), 1 * w + 1);
    EXPECT_EQ(cellAt(0.5f, 0.5f), 1 * w + 2);
    // Converting NaN to an integer is undefined in C++, so a NaN coordinate needs a defined
    // outcome, here column 0.
    EXPECT_EQ(cellAt(std::nanf(""), 0), 0);
    // the lower end of a layer pair belongs to it, the upper end does not
    EXPECT_EQ(t.lookup({0, 0}, 0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(t.lookup({0, 0}, 100.0f)));
}

TEST(PhotoTabulation, PlantedOutliersAreMaskedAndSavedAsNaN)
{
    const int w = 6, h = 5;
    Message m = makeMessage(w, h, {1, 2}, {10, 20});
    std::vector<float> layer(size_t(w * h), 1.0f);
    // The other cells hold 1, so the centre mean is 1 and the limit is 5: 100 and -6 are masked
    // while 4.9 stays. All three planted cells are corners of the 6 x 5 grid.
    layer[0] = 100.0f;   // far above five times the centre mean
    layer[5] = -6.0f;    // the absolute value counts
    layer[29] = 4.9f;    // below the threshold: kept
    m.mutable_tab(0)->set_data(floatBytes(layer));
    photoTabulation t({}, bytesOf(m));
    // No build() has run yet, so the masking must already have happened during loading.
    const auto& tab = t.data().tab;
    EXPECT_TRUE(std::isnan(tab[0][0]));
    EXPECT_TRUE(std::isnan(tab[0][5]));
    EXPECT_EQ(tab[0][29], 4.9f);
    EXPECT_EQ(tab[0][1], 1.0f);
    // Masking is per layer: cell 0 is lost in the first layer but keeps its value in the second.
    EXPECT_EQ(tab[1][0], 2.0f);

    Message back;
    ASSERT_TRUE(back.ParseFromString(t.saveToProtoBufString()));
    EXPECT_EQ(back.tabwidth(), w);
    EXPECT_EQ(back.tabheight(), h);
    EXPECT_EQ(back.tabdepth(), 2);
    EXPECT_EQ(back.tabpolysize(), 2);
    // These two checks stop the test on failure because tab(0) is indexed below.
    ASSERT_EQ(back.tab_size(), 2);
    ASSERT_EQ(back.tabpoly_size(), 2);
    float first;
    // memcpy reads the float without assuming that the string's bytes are aligned for it.
    std::memcpy(&first, back.tab(0).data().data(), sizeof first);
    EXPECT_TRUE(std::isnan(first));
    EXPECT_EQ(back.zpos(1).data(), m.zpos(1).data());

    // a masked cell leaves no bracketing pair at that pixel
    t.build({uint64_t(w), uint64_t(h)});
    EXPECT_TRUE(std::isnan(t.lookup({0, 0}, 15)));
    EXPECT_NEAR(t.lookup({0.5f, 0.5f}, 15), 1.5f, 1e-5);
}

TEST(PhotoTabulation, PolynomialHighestPowerFirst)
{
    photoTabulation t({}, bytesOf(makeMessage(3, 3, {1, 2}, {1, 2})));
    // Cell 4 has slope 4 and offset 0.5, giving 8.5 at 2. Taking the coefficients in the opposite
    // order would give 5.
    EXPECT_FLOAT_EQ(t.evaluatePolynomial(4, 2.0f), 4 * 2.0f + 0.5f);
    // Index 9 is one past the last cell of the 3 x 3 grid.
    EXPECT_TRUE(std::isnan(t.evaluatePolynomial(9, 1.0f)));
}

TEST(PhotoTabulation, CorrectImageAppliesFirstLayerAsGain)
{
    Message m = makeMessage(3, 3, {1, 1}, {1, 2});
    m.mutable_tab(0)->set_data(floatBytes({1.5f, 0.5f, 1, 1, 1, 1, 1, 1, -1}));
    photoTabulation t({}, bytesOf(m));
    t.build({3, 3});
    std::vector<uint8_t> pixels = {200, 200, 7, 1, 2, 3, 4, 5, 200};
    t.correctImage({pixels.data(), 3, 9});
    // 200 * 1.5 is 300 and saturates at 255, 200 * 0.5 is 100, and the gain of -1 saturates at 0.
    // A gain of 1 leaves the pixel unchanged.
    EXPECT_EQ(pixels, (std::vector<uint8_t>{255, 100, 7, 1, 2, 3, 4, 5, 0}));

    std::vector<uint8_t> wrong(12, 9);
    try {
        t.correctImage({wrong.data(), 4, 12});
        FAIL() << "no throw";
    } catch (const scanner::VerifyError& e) {
        // The whole text is compared, including the backslash path and the number in parentheses,
        // so changing either breaks this test.
        EXPECT_STREQ(e.what(), "..\\..\\source\\types\\photoTabulation.cpp(412): size of image is not equal to the "
                               "size of tabulation (image.size() == tabData_.imgSize_) in correctImage");
    }
    // The size check has to come before any pixel is written.
    EXPECT_EQ(wrong, std::vector<uint8_t>(12, 9));
    EXPECT_THROW(t.correctImage({wrong.data(), 0, 12}), scanner::VerifyError);
}

TEST(PhotoTabulation, QueriesBeforeBuildAreHarmless)
{
    // Passing a size to the constructor does not replace build(): lookups still give NaN, and an
    // image of exactly that size comes back unchanged.
    photoTabulation t({640, 480}, bytesOf(makeMessage(3, 3, {1, 3}, {10, 20})));
    EXPECT_TRUE(std::isnan(t.lookup({0.5f, 0.5f}, 15)));
    std::vector<uint8_t> pixels(640 * 480, 50);
    t.correctImage({pixels.data(), 640, int64_t(pixels.size())});
    EXPECT_EQ(pixels[0], 50);
}

// Bad messages: each fails to load with a reason, and the constructor raises the fixed check.
TEST(PhotoTabulation, MalformedMessagesAreRejected)
{
    const Message good = makeMessage(4, 4, {1, 2}, {1, 2});
    struct Case {
        const char* what;
        std::function<void(Message&)> damage;
    };
    // Each entry spoils one aspect of a valid message. A 4 x 4 layer needs 64 bytes, so 60 is too
    // short, and the huge grid's 2^60 cells would overflow a 32-bit product.
    const Case cases[] = {
        {"no tabPolySize", [](Message& m) { m.clear_tabpolysize(); }},
        {"no tabWidth", [](Message& m) { m.clear_tabwidth(); }},
        {"no tabDepth", [](Message& m) { m.clear_tabdepth(); }},
        {"grid 2 x 4", [](Message& m) { m.set_tabwidth(2); }},
        {"grid 4 x 0", [](Message& m) { m.set_tabheight(0); }},
        {"negative width", [](Message& m) { m.set_tabwidth(-4); }},
        {"more layers than entries", [](Message& m) { m.set_tabdepth(3); }},
        {"missing zpos entry", [](Message& m) { m.mutable_zpos()->RemoveLast(); }},
        {"short tab layer", [](Message& m) { m.mutable_tab(1)->set_data(std::string(60, '\0')); }},
        {"short tabPoly layer", [](Message& m) { m.mutable_tabpoly(0)->clear_data(); }},
        {"tabPolySize beyond entries", [](Message& m) { m.set_tabpolysize(5); }},
        {"huge grid", [](Message& m) { m.set_tabwidth(1 << 30); m.set_tabheight(1 << 30); }},
    };
    // One loaded object takes every failing load, so the check after the loop shows that none of
    // them changed it.
    photoTabulation t({}, bytesOf(good));
    for (const auto& c : cases) {
        Message m = good;
        c.damage(m);
        EXPECT_FALSE(t.loadFromProtoBufString(bytesOf(m))) << c.what;
        EXPECT_FALSE(t.lastLoadError().empty()) << c.what;
        try {
            photoTabulation bad({}, bytesOf(m));
            ADD_FAILURE() << c.what << " loaded";
        } catch (const scanner::VerifyError& e) {
            // the header's check names the header by its absolute build path
            EXPECT_EQ(std::string(e.what()), std::string(TESSIK_SOURCE_DIR) +
                                                 "/qelta-base/include\\types/photoTabulation.h(70): "
                                                 "loadFromProtoBufString( str ) in photoTabulation");
        }
    }
    EXPECT_FALSE(t.loadFromProtoBufString("\xff\xff\xff garbage"));
    // a failed load leaves the loaded tabulation as it was
    EXPECT_EQ(t.data().tabWidth, 4);
    EXPECT_TRUE(t.loadFromProtoBufString(bytesOf(good)));
}

TEST(PhotoTabulation, FileRoundTrip)
{
    testsupport::TempDir dir;
    photoTabulation t({}, bytesOf(makeMessage(5, 3, {1, 3}, {10, 20})));
    ASSERT_TRUE(t.saveToFile(dir.file("tab.bin")));
    // Starts with another grid size and other values, so equal bytes after loading show that the
    // file replaced them.
    photoTabulation u({}, bytesOf(makeMessage(3, 3, {1, 1}, {1, 2})));
    ASSERT_TRUE(u.loadFromFile(dir.file("tab.bin")));
    EXPECT_EQ(u.saveToProtoBufString(), t.saveToProtoBufString());
    EXPECT_FALSE(u.loadFromFile(dir.file("missing.bin")));
    // Saving does not create missing folders; it reports failure through its return value.
    EXPECT_FALSE(t.saveToFile(dir.file("no/such/folder/tab.bin")));

    // as a document, through an output directory
    scanner::BufferOutputDir out;
    const scanner::document::Binary& document = t;
    document.save(out, "phototab.bin");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data().data()), size_t(out.data().size())),
              t.saveToProtoBufString());
    // A name ending in a slash leaves no file name to write to, and this route throws instead of
    // returning false.
    EXPECT_THROW(document.save(out, "folder/"), scanner::VerifyError);
}

} // namespace
