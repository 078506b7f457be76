// Measurements of triangle meshes for checking mesh operations against their input or an analytic
// shape: topology counts, manifoldness, a two-sided Hausdorff distance between surfaces, and
// digests that tell whether two results are the same bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "types/scan.h"
#include "types/triMesh.h"

namespace testsupport {

struct meshTopology {
    long long vertices = 0; // vertices used by at least one face
    long long edges = 0;
    long long faces = 0;
    long long boundaryEdges = 0;
    long long components = 0; // face sets joined through edges or vertices
    long long euler() const { return vertices - edges + faces; }
};

// Counts only elements that are not deleted.
meshTopology topologyOf(const qelta::types::triMeshKernel& mesh);

// Largest distance from a vertex of `from` to the surface of `to` (0 when either has no faces).
double oneSidedHausdorff(const qelta::types::triMeshKernel& from, const qelta::types::triMeshKernel& to);
double hausdorff(const qelta::types::triMeshKernel& a, const qelta::types::triMeshKernel& b);

// Distances from points spread over the faces of `from` (each face's corners, edge midpoints and
// centre) to the surface of `to`: the largest with the point where it occurs, and the mean over
// the surface of `from` (each face's samples weighted by its area). Zero without faces.
struct surfaceDeviation {
    double worst = 0.0;
    double mean = 0.0;
    qelta::types::point3f worstAt{0.f, 0.f, 0.f};
};
surfaceDeviation sampledDistance(const qelta::types::triMeshKernel& from, const qelta::types::triMeshKernel& to);

// Length of the bounding-box diagonal of the vertices.
double boundingDiagonal(const qelta::types::triMeshKernel& mesh);
double meanEdgeLength(const qelta::types::triMeshKernel& mesh);

// The smallest and the largest corner angle of a triangle, in degrees; a corner with another at
// its place counts as 180. A triangle is flat when its largest angle is above 170 degrees and thin
// (skinny) when it is not flat and its smallest angle is below 10.
struct cornerAngles {
    double smallest = 180.0;
    double largest = 0.0;
    bool flat() const { return largest > 170.0; }
    bool thin() const { return !flat() && smallest < 10.0; }
};
cornerAngles anglesOf(const qelta::types::triMeshKernel& mesh, qelta::types::triMeshKernel::FaceHandle face);
// The thin triangles of a mesh.
long long thinTriangles(const qelta::types::triMeshKernel& mesh);

// FNV-1a over bytes, going on from `digest` (digestStart for a new one).
constexpr std::uint64_t digestStart = 14695981039346656037ull;
std::uint64_t addToDigest(std::uint64_t digest, const void* bytes, std::size_t size);
template <class T>
std::uint64_t addToDigest(std::uint64_t digest, const std::vector<T>& values)
{
    return addToDigest(digest, values.data(), values.size() * sizeof(T));
}

// The vertex positions and the faces' vertex indices in mesh order (deleted elements included):
// equal digests mean the same mesh, numbered alike.
std::uint64_t meshDigest(const qelta::types::triMesh& mesh);
// The mesh digests of a scan's frames, in frame order (an empty frame counts as an empty mesh).
std::uint64_t framesDigest(const qelta::types::scan& frames);

} // namespace testsupport
