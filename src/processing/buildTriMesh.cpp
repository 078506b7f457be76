/*
 * Fills a triangle mesh from flat arrays in two passes, vertices first and then faces, because a
 * face refers to its corners by vertex handle.
 */
#include "processing/buildTriMesh.h"

#include "types/faceAddition.h"
#include "types/triMesh.h"

bool buildTriMeshFromArrays(const float* points, std::uint32_t pointCount, const std::uint32_t* triangles,
                            std::uint32_t triangleCount, const std::shared_ptr<qelta::types::triMesh>& mesh)
{
    using Kernel = qelta::types::triMeshKernel;
    Kernel& kernel = mesh->kernel();
    kernel.clear();
    // Three edges per triangle is the upper limit, reached when no edge is shared; the widening
    // keeps the product from wrapping in 32 bits.
    kernel.reserve(pointCount, 3 * static_cast<std::size_t>(triangleCount), triangleCount);
    // Points that no triangle uses are added too, so vertex i stays point i and the triples can
    // serve as handles.
    for (std::uint32_t i = 0; i < pointCount; ++i)
        kernel.add_vertex(Kernel::Point(points[3 * i], points[3 * i + 1], points[3 * i + 2]));
    for (std::uint32_t f = 0; f < triangleCount; ++f) {
        const std::uint32_t* t = triangles + 3 * static_cast<std::size_t>(f);
        if (t[0] >= pointCount || t[1] >= pointCount || t[2] >= pointCount)
            continue;
        // a repeated corner would make OpenMesh link an edge to its own vertex
        if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2])
            continue;
        // a face that would make an edge or vertex non-manifold is dropped
        qelta::types::addFaceIfPossible(kernel, Kernel::VertexHandle(static_cast<int>(t[0])),
                                         Kernel::VertexHandle(static_cast<int>(t[1])),
                                         Kernel::VertexHandle(static_cast<int>(t[2])));
    }
    mesh->updateFaceIndices();
    return true;
}
