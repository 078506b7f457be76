// The result side of a reconstruction: the extracted polygons become a `qelta::types::triMesh`
// (with an optional float vertex property of sampling densities), and the vertices that lie
// farther than the trimming distance from every input sample are removed with their faces.
// Faces the mesh refuses (non-manifold) are counted and logged, never silently dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <OpenMesh/Core/Utils/Property.hh>

#include "algorithms/reconstruction/coredMeshData.h"
#include "algorithms/reconstruction/pointStream.h"
#include "types/triMesh.h"

namespace qelta::algorithms::reconstruction {

// Adds the vertex at its position and stores 2^(value - offset) (in float) in the density property.
void addVertexWithDensity(types::triMeshKernel& mesh, const PlyValueVertex<float>& vertex,
                          OpenMesh::VPropHandleT<float> density, float offset);
void addVertexPosition(types::triMeshKernel& mesh, const PlyVertex<float>& vertex);

// A new mesh from the container's vertices (in-core first, then out-of-core) and polygons (the
// first three references of each). `densityName` non-empty adds that float vertex property
// (PlyValueVertex only). `refusedFaces` receives the number of faces the mesh refused. The
// vertices are written on `threads` threads; the result is the same for every count.
template <class Vertex>
std::shared_ptr<types::triMesh> meshFromPolygons(CoredMeshData<Vertex>& polygons, const std::string& densityName,
                                                 float densityOffset, std::size_t& refusedFaces, int threads = 1);

// The positions of the stream's samples that a reconstruction can use (finite position and normal).
std::vector<types::point3f> samplePositions(OrientedPointStream<float>& stream);

// Deletes every vertex without a sample closer than `distance` (kd-tree nearest-neighbour search,
// on `threads` threads), with its faces and the vertices left without faces, then collects
// garbage. Returns the number of vertices removed. A distance of 0, NaN, or no samples at all
// changes nothing. With `keepAtDistance` a vertex exactly at the distance of its nearest sample
// stays.
std::size_t trimFarVertices(types::triMesh& mesh, const std::vector<types::point3f>& samples, double distance,
                            int threads, bool keepAtDistance = false);

extern template std::shared_ptr<types::triMesh> meshFromPolygons(CoredMeshData<PlyVertex<float>>&,
                                                                 const std::string&, float, std::size_t&, int);
extern template std::shared_ptr<types::triMesh> meshFromPolygons(CoredMeshData<PlyValueVertex<float>>&,
                                                                 const std::string&, float, std::size_t&, int);

} // namespace qelta::algorithms::reconstruction
