// A cloud with a triangle list over its points, usually loaded from a mesh file. It cannot be
// saved: `save` always fails with std::runtime_error "Not implemented" and writes nothing. The
// constructor refuses a normal count other than the point count with std::runtime_error.
//
// `loadTriangulatedCloud` reads one from a mesh file of an input directory: ".ply" (exact case)
// with the program's own PLY reader, any other extension with the mesh library's reader for it.
// A file no reader takes fails with std::runtime_error "Cannot load mesh from: <name>"; the
// directory's and the name check's errors pass through.
#pragma once

#include <memory>
#include <vector>

#include <boost/filesystem/path.hpp>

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

class InputDir;

// Polygons are split into triangles. Normals come from the file when it has vertex normals and
// `recomputeNormals` is false; otherwise each is the normalised sum of the normals of the faces
// around its vertex (zero for a vertex without faces).
std::shared_ptr<TriangulatedVectorCloud> loadTriangulatedCloud(InputDir& dir, const boost::filesystem::path& name,
                                                               bool recomputeNormals);

} // namespace scanner
