// A cloud with a triangle list over its points, usually loaded from a mesh file. It cannot be
// saved: `save` always fails with std::runtime_error "Not implemented" and writes nothing. The
// constructor refuses a normal count other than the point count with std::runtime_error.
#pragma once

#include <vector>

#include "scanner/clouds/Cloud.h"

namespace scanner {

class TriangulatedVectorCloud : public TriangulatedCloud {
public:
    TriangulatedVectorCloud(std::vector<CloudPoint> points, std::vector<CloudPoint> normals,
                            std::vector<CloudTriangle> triangles);

    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    CloudPoints getPoints() const override { return CloudPoints(points_); }
    CloudPoints getNormals() const override { return CloudPoints(normals_); }
    void setUserData(void* data) override { userData_ = data; }
    void* getUserData() const override { return userData_; }
    bool isTriangulated() const override { return true; }
    CloudTriangles getTriangles() const override { return CloudTriangles(triangles_); }

private:
    void* userData_ = nullptr;
    std::vector<CloudPoint> points_;
    std::vector<CloudPoint> normals_;
    std::vector<CloudTriangle> triangles_;
};

} // namespace scanner
