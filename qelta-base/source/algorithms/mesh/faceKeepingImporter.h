// The mesh library's importer, for its own file readers (STL, the scanner's frame files), with
// the check before adding a face: a triangle the kernel would refuse goes straight onto copies of
// its corners, as the importer itself would place it after the refusal, but without the
// complaint the kernel writes on the console for every such triangle. Other faces (polygons,
// corners out of range or repeated) take the importer's own way.
#pragma once

#include <cstddef>
#include <vector>

#include <OpenMesh/Core/IO/importer/ImporterT.hh>

#include "algorithms/mesh/faceAddition.h"

namespace qelta::algorithms {

template <class Mesh>
class faceKeepingImporter : public OpenMesh::IO::ImporterT<Mesh> {
public:
    using Base = OpenMesh::IO::ImporterT<Mesh>;
    using Base::add_face;

    explicit faceKeepingImporter(Mesh& mesh) : Base(mesh), mesh_(mesh) {}

    OpenMesh::FaceHandle add_face(const std::vector<OpenMesh::VertexHandle>& corners) override
    {
        if (corners.size() != 3 || !distinctInRange(corners) ||
            canAddFace(mesh_, corners[0], corners[1], corners[2]))
            return Base::add_face(corners);
        std::vector<OpenMesh::VertexHandle> copies(3);
        for (std::size_t i = 0; i < 3; ++i) {
            // a value: adding a vertex may move the point array
            const typename Mesh::Point point = mesh_.point(corners[i]);
            copies[i] = mesh_.add_vertex(point);
        }
        ++copiedTriangles;
        return Base::add_face(copies);
    }

    // Triangles placed on copies of their corners.
    std::size_t copiedTriangles = 0;

private:
    bool distinctInRange(const std::vector<OpenMesh::VertexHandle>& c) const
    {
        for (std::size_t i = 0; i < 3; ++i)
            if (!mesh_.is_valid_handle(c[i]) || c[i] == c[(i + 1) % 3])
                return false;
        return true;
    }

    Mesh& mesh_;
};

} // namespace qelta::algorithms
