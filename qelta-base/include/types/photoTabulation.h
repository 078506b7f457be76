// The photo tabulation of a scanner calibration: per cell of a coarse grid over the texture
// camera's image, a stack of layers giving a value and the depth at which it holds. Loaded from
// its protobuf form, resampled to the photo size by `build`, then queried per pixel by linear
// interpolation in depth. Malformed or inconsistent bytes make the constructor raise
// scanner::VerifyError ("loadFromProtoBufString( str )"); `loadFromProtoBufString` returns false
// and tells why through `lastLoadError`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <boost/filesystem/path.hpp>

#include "types/Document.h"

namespace qelta::types {

struct imageSize {
    uint64_t width = 0;
    uint64_t height = 0;
    bool operator==(const imageSize& o) const { return width == o.width && height == o.height; }
    bool operator!=(const imageSize& o) const { return !(*this == o); }
};

// An 8-bit single-channel image as contiguous rows of `rowWidth` pixels, `count` pixels in all.
struct grayImageView {
    uint8_t* pixels = nullptr;
    int64_t rowWidth = 0;
    int64_t count = 0;
    // rowWidth x count / rowWidth; 0 x 0 when there are no pixels.
    imageSize size() const;
};

using tabLayers = std::vector<std::vector<float>>;

struct tabulationData {
    tabLayers tab;     // tabDepth layers of tabWidth * tabHeight values, row-major, outliers NaN
    tabLayers zpos;    // depth of each value; increases with the layer index
    tabLayers tabPoly; // polynomial coefficients per cell, highest power first
    tabLayers values;  // tab resampled to imgSize_ by build
    tabLayers depths;  // zpos resampled to imgSize_ by build
    int tabWidth = 0;
    int tabHeight = 0;
    int tabPolySize = 0;
    imageSize imgSize_;
};

class IPhotoTabulation : public scanner::document::Binary {
public:
    virtual float lookup(const Eigen::Vector2f& uv, float z) const = 0;
    virtual float lookupNormalized(const Eigen::Vector2f& p, float z) const = 0;
    virtual void correctImage(grayImageView image) const = 0;
    virtual void build(const imageSize& size) = 0;
    virtual std::string saveToProtoBufString() const = 0;
};

class photoTabulation : public IPhotoTabulation {
public:
    // Loads `bytes` (the serialised message); raises scanner::VerifyError when that fails.
    photoTabulation(const imageSize& size, const std::string& bytes);

    // Writes the serialised message as the file `name` of `dir` (scanner::VerifyError when the
    // name is no file name, or from the directory).
    void save(scanner::OutputDir& dir, const boost::filesystem::path& name) const override;

    // Value at uv (clamped to 0..1, nearest pixel) for depth z, interpolated between the two
    // layers whose depths bracket z (lower end included, upper excluded); NaN when no pair
    // brackets z, and before `build`.
    float lookup(const Eigen::Vector2f& uv, float z) const override;
    // lookup((width * p.x, height * p.y), z).
    float lookupNormalized(const Eigen::Vector2f& p, float z) const override;
    // Multiplies every pixel by the first resampled layer, saturating to 0..255. The image must
    // have the tabulation's size (scanner::VerifyError otherwise, image unchanged).
    void correctImage(grayImageView image) const override;
    // Resamples the layers to `size` (Lanczos, 8 x 8 neighbourhood).
    void build(const imageSize& size) override;
    // Raises scanner::VerifyError when serialising fails.
    std::string saveToProtoBufString() const override;

    bool loadFromProtoBufString(const std::string& bytes);
    const std::string& lastLoadError() const { return loadError_; }
    bool loadFromFile(const boost::filesystem::path& path);
    // Writes beside the file and renames over it, so a failed save leaves the old file intact.
    bool saveToFile(const boost::filesystem::path& path) const;

    // Sum over j of x^j * tabPoly[tabPolySize - 1 - j][cell]; NaN for a cell outside the grid.
    float evaluatePolynomial(int cell, float x) const;

    const tabulationData& data() const { return tabData_; }

private:
    tabulationData tabData_;
    std::string loadError_;
};

} // namespace qelta::types
