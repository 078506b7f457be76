/*
 * Holds a calibration grid of float layers read from a protobuf message, resamples it to an
 * image's size and applies it to pixels and depth queries. Loading validates the message, masks
 * outliers and replaces the stored grid; the resampled layers stay empty until build fills them
 * from that grid. lookup and correctImage work on the resampled layers, so build has to follow
 * each load, while evaluatePolynomial and the save functions use the raw grid. Saving writes the
 * raw layers without the image size or the resampled layers.
 */
#include "types/photoTabulation.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgproc.hpp>

#include "photoTabulation.pb.h"
#include "types/Filesystem.h"
#include "types/verify.h"

namespace qelta::types {

namespace {

// Passed to QELTA_VERIFY together with literal line numbers, so the reported positions do not
// follow edits here.
const char kSourceFile[] = "..\\..\\source\\types\\photoTabulation.cpp";
const char kHeaderFile[] = QELTA_PUBLIC_INCLUDE_DIR "\\types/photoTabulation.h";

using Message = photoTabulationPackage::photoTabulation;
using Layers = google::protobuf::RepeatedPtrField<photoTabulationPackage::photoTabulation_binaryData>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Copies the first `layerCount` entries of `entries` as layers of `cells` floats. A missing or
// short entry is an error: the layer would otherwise be read past its bytes.
bool readLayers(const Layers& entries, int layerCount, size_t cells, const char* field, tabLayers& out,
                std::string& error)
{
    // Extra entries are accepted and ignored; only a shortfall is refused, before Get could index
    // past the end.
    if (entries.size() < layerCount) {
        error = std::string(field) + " holds " + std::to_string(entries.size()) + " layers, " +
                std::to_string(layerCount) + " expected";
        return false;
    }
    out.assign(size_t(layerCount), {});
    for (int i = 0; i < layerCount; ++i) {
        const std::string& bytes = entries.Get(i).data();
        // Compared in bytes: a 3 x 3 layer needs 9 * 4 = 36. Bytes beyond that are ignored by the
        // copy below.
        if (bytes.size() < cells * sizeof(float)) {
            error = std::string(field) + " layer " + std::to_string(i) + " holds " + std::to_string(bytes.size()) +
                    " bytes, " + std::to_string(cells * sizeof(float)) + " expected";
            return false;
        }
        out[size_t(i)].resize(cells);
        std::memcpy(out[size_t(i)].data(), bytes.data(), cells * sizeof(float));
    }
    return true;
}

// Values more than five times the mean of the centre 3 x 3 block are measurement outliers.
void maskOutliers(std::vector<float>& layer, int width, int height)
{
    // The block is in bounds only for grids of at least 3 x 3, which the loader checks first: a
    // height of 3 gives rows 0 to 2.
    float sum = 0;
    for (int y = height / 2 - 1; y <= height / 2 + 1; ++y)
        for (int x = width / 2 - 1; x <= width / 2 + 1; ++x)
            sum += layer[size_t(y) * size_t(width) + size_t(x)];
    // A ninth of the sum is the mean. With a block sum of 18 the mean is 2 and the threshold about
    // 10, so 11 or -11 becomes NaN and 9 stays. If the block holds a NaN, the threshold is NaN
    // too, each comparison is false and nothing is masked.
    const float threshold = sum * 0.11111111f * 5.0f;
    for (float& v : layer)
        if (std::fabs(v) > threshold)
            v = kNaN;
}

// Writes the raw float bytes in the layout readLayers copies back, NaN cells included.
void addLayer(Layers* entries, const std::vector<float>& layer)
{
    entries->Add()->set_data(layer.data(), layer.size() * sizeof(float));
}

std::vector<float> resample(const std::vector<float>& layer, int width, int height, const imageSize& size)
{
    if (size.width == 0 || size.height == 0 || layer.empty())
        return {};
    // cv::Mat wraps the caller's memory without copying; the cast only satisfies its constructor,
    // as resize just reads the source.
    const cv::Mat src(height, width, CV_32FC1, const_cast<float*>(layer.data()));
    std::vector<float> out(size_t(size.width) * size_t(size.height));
    // The header already has the size and type that resize asks for, so OpenCV writes straight
    // into out instead of allocating a buffer of its own. Changing either one here would leave out
    // unfilled.
    cv::Mat dst(int(size.height), int(size.width), CV_32FC1, out.data());
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LANCZOS4);
    return out;
}

} // namespace

// The division drops an incomplete last row: 10 pixels in rows of 4 give 4 x 2.
imageSize grayImageView::size() const
{
    if (count <= 0 || rowWidth <= 0)
        return {};
    return {uint64_t(rowWidth), uint64_t(count / rowWidth)};
}

photoTabulation::photoTabulation(const imageSize& size, const std::string& str)
{
    // Set before loading, because the load carries imgSize_ over into the data it builds.
    tabData_.imgSize_ = size;
    QELTA_VERIFY(loadFromProtoBufString(str), kHeaderFile, 70, "photoTabulation", "loadFromProtoBufString( str )");
}

// Everything is read into a local tabulation that replaces tabData_ only after the last check, so
// a failed load keeps the previous grid and changes just loadError_.
bool photoTabulation::loadFromProtoBufString(const std::string& bytes)
{
    loadError_.clear();
    Message msg;
    if (!msg.ParseFromString(bytes)) {
        loadError_ = "the bytes are no photo tabulation message";
        return false;
    }
    if (!msg.has_tabwidth() || !msg.has_tabheight() || !msg.has_tabdepth() || !msg.has_tabpolysize()) {
        loadError_ = "tabWidth, tabHeight, tabDepth and tabPolySize must all be present";
        return false;
    }
    const int width = msg.tabwidth(), height = msg.tabheight();
    // the outlier mask reads the centre 3 x 3 block of every layer
    if (width < 3 || height < 3) {
        loadError_ = "grid of " + std::to_string(width) + " x " + std::to_string(height) + " is smaller than 3 x 3";
        return false;
    }
    if (msg.tabdepth() < 0 || msg.tabpolysize() < 0) {
        loadError_ = "negative layer count";
        return false;
    }
    const size_t cells = size_t(width) * size_t(height);

    tabulationData d;
    d.tabWidth = width;
    d.tabHeight = height;
    d.tabPolySize = msg.tabpolysize();
    d.imgSize_ = tabData_.imgSize_;
    if (!readLayers(msg.tab(), msg.tabdepth(), cells, "tab", d.tab, loadError_) ||
        !readLayers(msg.zpos(), msg.tabdepth(), cells, "zpos", d.zpos, loadError_) ||
        !readLayers(msg.tabpoly(), msg.tabpolysize(), cells, "tabPoly", d.tabPoly, loadError_))
        return false;
    for (auto& layer : d.tab)
        maskOutliers(layer, width, height);
    // One empty layer for each grid layer. Until build fills them, lookup returns NaN and
    // correctImage leaves the pixels as they are.
    d.values.resize(d.tab.size());
    d.depths.resize(d.zpos.size());
    tabData_ = std::move(d);
    return true;
}

std::string photoTabulation::saveToProtoBufString() const
{
    Message msg;
    msg.set_tabwidth(tabData_.tabWidth);
    msg.set_tabheight(tabData_.tabHeight);
    msg.set_tabdepth(int(tabData_.tab.size()));
    msg.set_tabpolysize(int(tabData_.tabPoly.size()));
    // One index serves both lists, which relies on tab and zpos having equal length; the loader
    // reads tabDepth layers of each.
    for (size_t i = 0; i < tabData_.tab.size(); ++i) {
        addLayer(msg.mutable_tab(), tabData_.tab[i]);
        addLayer(msg.mutable_zpos(), tabData_.zpos[i]);
    }
    for (const auto& layer : tabData_.tabPoly)
        addLayer(msg.mutable_tabpoly(), layer);
    std::string str;
    QELTA_VERIFY(msg.SerializeToString(&str), kSourceFile, 437, "string", "saveToProtoBufString( str )");
    return str;
}

void photoTabulation::save(scanner::OutputDir& dir, const boost::filesystem::path& name) const
{
    const std::string bytes = saveToProtoBufString();
    scanner::requireFile()(name);
    dir.writeFile(scanner::FilePath(name), scanner::constByteSpan(bytes));
}

bool photoTabulation::loadFromFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.native(), std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    return loadFromProtoBufString(bytes);
}

bool photoTabulation::saveToFile(const boost::filesystem::path& path) const
{
    const std::string bytes = saveToProtoBufString();
    // The data go to a neighbouring file that is renamed over the target at the end, so a failed
    // write leaves an existing target untouched.
    boost::filesystem::path temp = path;
    temp += ".partial";
    {
        std::ofstream out(temp.native(), std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Closing flushes the buffered bytes, so the check after it also catches a write that
        // fails only at that point. The stream has to be closed before the rename, since Windows
        // can refuse to move an open file.
        out.close();
        if (!out) {
            boost::system::error_code ec;
            boost::filesystem::remove(temp, ec);
            return false;
        }
    }
    boost::system::error_code ec;
    boost::filesystem::rename(temp, path, ec);
    if (ec) {
        boost::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

// Resamples from the raw grid each time, so repeated calls with different sizes do not accumulate
// interpolation error.
void photoTabulation::build(const imageSize& size)
{
    tabData_.imgSize_ = size;
    tabData_.values.resize(tabData_.tab.size());
    tabData_.depths.resize(tabData_.tab.size());
    for (size_t i = 0; i < tabData_.tab.size(); ++i) {
        tabData_.values[i] = resample(tabData_.tab[i], tabData_.tabWidth, tabData_.tabHeight, size);
        tabData_.depths[i] = resample(tabData_.zpos[i], tabData_.tabWidth, tabData_.tabHeight, size);
    }
}

// Takes the pixel nearest to uv, finds the pair of neighbouring depth layers that encloses z there
// and interpolates linearly between their values. Depths are expected to rise with the layer
// index. A z at or beyond the last depth gives NaN.
float photoTabulation::lookup(const Eigen::Vector2f& uv, float z) const
{
    const auto& values = tabData_.values;
    const auto& depths = tabData_.depths;
    const size_t n = depths.size();
    // before build (or after a build for an empty size) there is nothing to look up
    if (n < 2 || values.size() < n || depths[0].empty())
        return kNaN;

    const float width = float(tabData_.imgSize_.width), height = float(tabData_.imgSize_.height);
    // Clamping to 0..1 keeps the cell index inside the layer; a NaN coordinate fails the
    // comparison and becomes 0.
    const float u = uv.x() > 0 ? std::min(uv.x(), 1.0f) : 0.0f;
    const float v = uv.y() > 0 ? std::min(uv.y(), 1.0f) : 0.0f;
    // Adding 0.5 before truncation rounds to the nearest pixel: at width 101, u = 0.5 gives 50.5
    // and so column 50.
    const size_t cell = size_t(int((height - 1) * v + 0.5f)) * size_t(tabData_.imgSize_.width) +
                        size_t(int((width - 1) * u + 0.5f));

    for (size_t i = 1; i < n; ++i) {
        const float e = depths[i - 1][cell], f = depths[i][cell];
        if (std::isnan(e) || std::isnan(f))
            continue;
        // Written as a negation so that a NaN z is rejected as well as one before the first depth.
        if (i == 1 && !(z >= e))
            return kNaN;
        if (z < f) {
            const float a = values[i - 1][cell], b = values[i][cell];
            // With depths 2 and 4, values 10 and 20 and z = 3, this gives 10 + 10 * 1 / 2 = 15.
            return a + (b - a) * (z - e) / (f - e);
        }
    }
    return kNaN;
}

float photoTabulation::lookupNormalized(const Eigen::Vector2f& p, float z) const
{
    const float width = float(tabData_.imgSize_.width), height = float(tabData_.imgSize_.height);
    return lookup(Eigen::Vector2f(width * p.x(), height * p.y()), z);
}

void photoTabulation::correctImage(grayImageView image) const
{
    QELTA_VERIFY(!(image.count > 0 && image.rowWidth <= 0), kSourceFile, 411, "correctImage",
                 "image has pixels but no row width (image.rowWidth > 0)");
    QELTA_VERIFY(image.size() == tabData_.imgSize_, kSourceFile, 412, "correctImage",
                 "size of image is not equal to the size of tabulation (image.size() == tabData_.imgSize_)");
    if (tabData_.values.empty())
        return;
    // Only the first layer serves as the gain. The size check above ensures that a built layer has
    // no more entries than the image has pixels.
    const std::vector<float>& gain = tabData_.values[0];
    for (size_t k = 0; k < gain.size(); ++k) {
        const float g = float(image.pixels[k]) * gain[k];
        // Clamps before the cast, which truncates: 200 * 1.5 = 300 becomes 255 and 99.9 becomes
        // 99. A NaN gain fails both comparisons, so masked cells turn black.
        image.pixels[k] = g > 255.0f ? 255 : (g >= 0.0f ? uint8_t(g) : 0);
    }
}

// The cell indexes the raw grid row by row, not the resampled image. With no polynomial layers the
// result is 0.
float photoTabulation::evaluatePolynomial(int cell, float x) const
{
    if (cell < 0 || size_t(cell) >= size_t(tabData_.tabWidth) * size_t(tabData_.tabHeight))
        return kNaN;
    float sum = 0, power = 1;
    for (int j = 0; j < tabData_.tabPolySize; ++j) {
        // Layers are stored from the highest power down, so the last one is the constant term.
        // Coefficients 2, 3, 4 at x = 2 add up as 4 + 6 + 8 = 18.
        sum += power * tabData_.tabPoly[size_t(tabData_.tabPolySize - 1 - j)][size_t(cell)];
        power *= x;
    }
    return sum;
}

} // namespace qelta::types
