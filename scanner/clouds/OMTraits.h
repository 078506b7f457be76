// The working mesh of the cloud writers and loaders: an OpenMesh triangle mesh on the array
// kernel with float points and vertex and face normals present from construction; no status
// flags, colours or texture coordinates.
#pragma once

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>

namespace scanner::openmesh {

struct OMTraits : public OpenMesh::DefaultTraits {
    typedef OpenMesh::Vec3f Point;
    typedef OpenMesh::Vec3f Normal;
    VertexAttributes(OpenMesh::Attributes::Normal);
    FaceAttributes(OpenMesh::Attributes::Normal);
};

using OMMesh = OpenMesh::TriMesh_ArrayKernelT<OMTraits>;

} // namespace scanner::openmesh
