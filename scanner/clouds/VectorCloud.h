// A cloud whose points and normals live in two arrays of equal length (a constructor refuses
// other lengths with std::runtime_error). Saved under a name ending in ".ply" it writes its own
// binary little-endian PLY file (x y z nx ny nz floats, 24 bytes a point, an empty face element);
// any other extension goes to the mesh library's writer for that extension, and a name no
// writer takes fails with std::runtime_error "Cannot write mesh to: <name>". A name that is no
// file name raises the directory layer's scanner::VerifyError.
#pragma once

#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "scanner/clouds/Cloud.h"

namespace scanner {

class VectorCloud : public Cloud {
public:
    VectorCloud(std::vector<CloudPoint> points, std::vector<CloudPoint> normals);
    // Copies what the other cloud's views show.
    explicit VectorCloud(const Cloud& other);

    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    CloudPoints getPoints() const override { return CloudPoints(points_); }
    CloudPoints getNormals() const override { return CloudPoints(normals_); }
    void setUserData(void* data) override { userData_ = data; }
    void* getUserData() const override { return userData_; }

private:
    void* userData_ = nullptr;
    std::vector<CloudPoint> points_;
    std::vector<CloudPoint> normals_;
};

// The whole ".ply" file of a point list with its normals (same count), as VectorCloud saves it.
std::string vectorCloudPlyBytes(CloudPoints points, CloudPoints normals);
// Encodes points and normals with the mesh library's writer for the extension of `name`
// ("Cannot write mesh to: <name>" when none takes it).
std::string meshLibraryCloudBytes(CloudPoints points, CloudPoints normals, const boost::filesystem::path& name);

std::shared_ptr<VectorCloud> makeVectorCloud(const std::vector<CloudPoint>& points,
                                             const std::vector<CloudPoint>& normals);

template <class PointRange, class NormalRange>
std::shared_ptr<VectorCloud> makeVectorCloud(const PointRange& points, const NormalRange& normals)
{
    return std::make_shared<VectorCloud>(std::vector<CloudPoint>(std::begin(points), std::end(points)),
                                         std::vector<CloudPoint>(std::begin(normals), std::end(normals)));
}

// The shared empty cloud when there are no points, else a new VectorCloud with copies.
std::shared_ptr<Cloud> makeCloud(const std::pair<std::vector<CloudPoint>, std::vector<CloudPoint>>& pointsAndNormals);

template <class PointRange, class NormalRange>
std::shared_ptr<Cloud> makeCloud(const std::pair<PointRange, NormalRange>& pointsAndNormals)
{
    if (std::begin(pointsAndNormals.first) == std::end(pointsAndNormals.first))
        return sharedEmptyCloud();
    return makeVectorCloud(pointsAndNormals.first, pointsAndNormals.second);
}

} // namespace scanner
