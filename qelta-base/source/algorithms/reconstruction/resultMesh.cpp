/*
 * Builds a triangle mesh from the extracted polygons and can then cut away the parts that lie far
 * from the input samples. meshFromPolygons writes the vertices first, in-core before out-of-core,
 * and then the faces that index them, with an optional density stored as a vertex property.
 * samplePositions gathers the points that trimFarVertices searches for the nearest neighbour of
 * each mesh vertex.
 */
#include "algorithms/reconstruction/resultMesh.h"

#include <cmath>
#include <iostream>
#include <limits>

#include "algorithms/mesh/meshStatus.h"
#include "algorithms/parallelFor.h"
#include "algorithms/pointTree.h"

namespace qelta::algorithms::reconstruction {

namespace {
// Value and offset are base-2 exponents: a value of 7 with an offset of 5 gives 4, a value equal
// to the offset gives 1.
float densityOf(float value, float offset)
{
    return std::pow(2.0f, value - offset);
}
} // namespace

// The density handle must already belong to this mesh, because the property is written right after
// the vertex is appended.
void addVertexWithDensity(types::triMeshKernel& mesh, const PlyValueVertex<float>& vertex,
                          OpenMesh::VPropHandleT<float> density, float offset)
{
    const auto v = mesh.add_vertex(types::point3f(vertex.position[0], vertex.position[1], vertex.position[2]));
    mesh.property(density, v) = densityOf(vertex.value, offset);
}

void addVertexPosition(types::triMeshKernel& mesh, const PlyVertex<float>& vertex)
{
    mesh.add_vertex(types::point3f(vertex.position[0], vertex.position[1], vertex.position[2]));
}

namespace {
// The two overloads share one parameter list so that meshFromPolygons can call either vertex type;
// this one has no value and ignores the density arguments.
void setVertex(types::triMeshKernel& mesh, types::triMeshKernel::VertexHandle h, const PlyVertex<float>& v,
               OpenMesh::VPropHandleT<float>*, float)
{
    mesh.point(h) = types::point3f(v.position[0], v.position[1], v.position[2]);
}
void setVertex(types::triMeshKernel& mesh, types::triMeshKernel::VertexHandle h, const PlyValueVertex<float>& v,
               OpenMesh::VPropHandleT<float>* density, float offset)
{
    mesh.point(h) = types::point3f(v.position[0], v.position[1], v.position[2]);
    if (density)
        mesh.property(*density, h) = densityOf(v.value, offset);
}
} // namespace

template <class Vertex>
std::shared_ptr<types::triMesh> meshFromPolygons(CoredMeshData<Vertex>& polygons, const std::string& densityName,
                                                 float densityOffset, std::size_t& refusedFaces, int threads)
{
    auto result = std::make_shared<types::triMesh>();
    types::triMeshKernel& mesh = result->kernel();
    OpenMesh::VPropHandleT<float> density;
    // With an empty name no property is added and the handle stays invalid, so setVertex gets a
    // null pointer instead of it.
    const bool withDensity = Vertex::hasValue && !densityName.empty();
    if (withDensity)
        mesh.add_property(density, densityName);

    polygons.rewindReading();
    // The out-of-core vertices straight from the container that holds them in memory.
    platform::LargeVector<Vertex> read;
    // A container already in memory is read in place without a copy; any other kind is drained
    // vertex by vertex into `read`, which has to outlive the reference below.
    const auto* stored = dynamic_cast<const CoredVectorMeshData<Vertex>*>(&polygons);
    if (!stored) {
        Vertex v;
        while (polygons.readOutOfCoreVertex(v))
            read.push_back(v);
    }
    const platform::LargeVector<Vertex>& outOfCore = stored ? stored->outOfCoreVertices : read;
    const long long inCore = static_cast<long long>(polygons.inCoreVertices.size());
    const long long vertexTotal = inCore + static_cast<long long>(outOfCore.size());
    const int total = polygons.polygonTotal();
    // Every item in place before the first face: a closed triangle mesh has 3/2 edges per face,
    // so the edge and face arrays never move while the faces are added. The vertices are written
    // in parallel; the faces go in one by one, in order (each face's connectivity depends on the
    // faces before it).
    mesh.reserve(std::size_t(vertexTotal), std::size_t(total) * 3 / 2 + 64, std::size_t(total));
    // The vertices must exist before the loop, as the threads only assign to their own elements
    // and nothing may grow meanwhile.
    mesh.resize(std::size_t(vertexTotal), 0, 0);
    parallelBlocks(threads, 0, vertexTotal, 16384, [&](int, long long from, long long to) {
        for (long long i = from; i < to; ++i)
            setVertex(mesh, types::triMeshKernel::VertexHandle(int(i)),
                      i < inCore ? polygons.inCoreVertices[std::size_t(i)] : outOfCore[std::size_t(i - inCore)],
                      withDensity ? &density : nullptr, densityOffset);
    });

    refusedFaces = 0;
    const int vertexCount = int(vertexTotal);
    const int inCoreCount = int(inCore);
    std::vector<CoredVertexRef> refs;
    for (int p = 0; p < total; ++p) {
        // Read before any test, so that a refused polygon is still consumed and the next turn gets
        // the following one.
        polygons.readPolygon(refs);
        if (refs.size() < 3) {
            ++refusedFaces;
            continue;
        }
        types::triMeshKernel::VertexHandle h[3];
        bool valid = true;
        for (int k = 0; k < 3; ++k) {
            // Out-of-core vertices follow the in-core ones: with 100 in-core vertices, out-of-core
            // index 5 becomes vertex 105.
            const int index = refs[std::size_t(k)].inCoreList ? refs[std::size_t(k)].index
                                                              : refs[std::size_t(k)].index + inCoreCount;
            valid = valid && index >= 0 && index < vertexCount;
            h[k] = types::triMeshKernel::VertexHandle(index);
        }
        // The range test comes first, so a bad index never reaches add_face, which itself returns
        // an invalid handle for a face that would make the mesh non-manifold.
        if (!valid || !mesh.add_face(h[0], h[1], h[2]).is_valid())
            ++refusedFaces;
    }
    if (refusedFaces)
        std::cout << "reconstruction: the mesh refused " << refusedFaces << " of " << total << " faces" << std::endl;
    return result;
}

template std::shared_ptr<types::triMesh> meshFromPolygons(CoredMeshData<PlyVertex<float>>&, const std::string&,
                                                          float, std::size_t&, int);
template std::shared_ptr<types::triMesh> meshFromPolygons(CoredMeshData<PlyValueVertex<float>>&,
                                                          const std::string&, float, std::size_t&, int);

// Keeps only samples with finite coordinates and a finite, non-zero normal, and rewinds the stream
// both before and after so that the next reader starts at the first sample.
std::vector<types::point3f> samplePositions(OrientedPointStream<float>& stream)
{
    std::vector<types::point3f> positions;
    OrientedPoint<float> s;
    stream.reset();
    while (stream.nextPoint(s)) {
        bool usable = true;
        for (int a = 0; a < 3; ++a)
            usable = usable && std::isfinite(s.position[a]) && std::isfinite(s.normal[a]);
        if (usable && (s.normal[0] != 0 || s.normal[1] != 0 || s.normal[2] != 0))
            positions.emplace_back(s.position[0], s.position[1], s.position[2]);
    }
    stream.reset();
    return positions;
}

std::size_t trimFarVertices(types::triMesh& result, const std::vector<types::point3f>& samples, double distance,
                            int threads, bool keepAtDistance)
{
    // Written as a negated comparison so that a NaN distance also leaves the mesh untouched, as
    // zero and negative ones do.
    if (!(distance > 0) || samples.empty())
        return 0;
    const pointTree tree(samples.front().data(), samples.size());

    types::triMeshKernel& mesh = result.kernel();
    const long long n = static_cast<long long>(mesh.n_vertices());
    const float limit = float(distance * distance);
    // One char per vertex, since threads write neighbouring entries at once and the packed bits of
    // a vector<bool> would race.
    std::vector<char> far(static_cast<std::size_t>(n), 0);
    parallelForWithExceptions(threads, 0, n, [&](int, long long i) {
        const types::point3f& p = mesh.point(types::triMeshKernel::VertexHandle(int(i)));
        // A vertex without any sample in reach (one that is not a number) lies infinitely far.
        float squared = std::numeric_limits<float>::infinity();
        tree.nearest(p.data(), std::numeric_limits<float>::infinity(), squared);
        // keepAtDistance decides the tie: at a distance of 0.5 the limit is 0.25, and a vertex
        // with exactly 0.25 stays when it is true and goes when it is false.
        far[std::size_t(i)] = keepAtDistance ? squared > limit : !(squared < limit);
    }, 1024);

    std::size_t removed = 0;
    // delete_vertex only marks elements, which needs the status properties; indices therefore stay
    // in step with `far` until garbage_collection compacts the arrays.
    requestStatus(mesh);
    for (long long i = 0; i < n; ++i)
        if (far[std::size_t(i)]) {
            // The vertex takes its faces with it, and `true` also deletes neighbours left without
            // a face; those are not counted in `removed` unless they are far themselves.
            mesh.delete_vertex(types::triMeshKernel::VertexHandle(int(i)), true);
            ++removed;
        }
    mesh.garbage_collection();
    releaseStatus(mesh);
    return removed;
}

} // namespace qelta::algorithms::reconstruction
