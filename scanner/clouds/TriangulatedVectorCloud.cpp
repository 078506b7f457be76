#include "scanner/clouds/TriangulatedVectorCloud.h"

#include <stdexcept>
#include <string>

namespace scanner {

TriangulatedVectorCloud::TriangulatedVectorCloud(std::vector<CloudPoint> points, std::vector<CloudPoint> normals,
                                                 std::vector<CloudTriangle> triangles)
    : points_(std::move(points)), normals_(std::move(normals)), triangles_(std::move(triangles))
{
    if (points_.size() != normals_.size())
        throw std::runtime_error("Cloud needs one normal per point: " + std::to_string(points_.size()) +
                                 " points, " + std::to_string(normals_.size()) + " normals");
}

void TriangulatedVectorCloud::save(OutputDir&, const boost::filesystem::path&) const
{
    throw std::runtime_error("Not implemented");
}

} // namespace scanner
