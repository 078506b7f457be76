// The mesh library's importer, for its own file readers (STL, the scanner's frame files), adding
// triangles as the other mesh file readers do (addFaceKeepingIt): a triangle the kernel would
// refuse goes onto copies of its corners with all their attributes, without the complaint the
// kernel writes on the console for every such triangle. Other faces (polygons, corners out of
// range or repeated) take the importer's own way. (The meshes read here hold no halfedge
// normals, which only the importer's own way would set.)
#pragma once

#include <cstddef>
#include <vector>

#include <OpenMesh/Core/IO/importer/ImporterT.hh>

#include "types/faceAddition.h"

namespace qelta::types {

template <class Mesh>
class faceKeepingImporter : public OpenMesh::IO::ImporterT<Mesh> {
public:
    using Base = OpenMesh::IO::ImporterT<Mesh>;
    using Base::add_face;

    explicit faceKeepingImporter(Mesh& mesh) : Base(mesh), mesh_(mesh) {}

    OpenMesh::FaceHandle add_face(const std::vector<OpenMesh::VertexHandle>& corners) override
    {
        if (corners.size() != 3 || !distinctInRange(corners))
            return Base::add_face(corners);
        if (copiedTriangles >= mostCopies && !canAddFace(mesh_, corners[0], corners[1], corners[2])) {
            // past what the memory holds: the reader refuses the file once the library is done
            overMostCopies = true;
            return OpenMesh::FaceHandle();
        }
        bool copied = false;
        const OpenMesh::FaceHandle face = addFaceKeepingIt(mesh_, corners[0], corners[1], corners[2], copied);
        copiedTriangles += copied ? 1 : 0;
        return face;
    }

    // Triangles placed on copies of their corners, and how many may be: a triangle that would be
    // one more is not added, and `overMostCopies` is set.
    std::size_t copiedTriangles = 0;
    std::size_t mostCopies = static_cast<std::size_t>(-1);
    bool overMostCopies = false;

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

} // namespace qelta::types
