/*
 * Each entry point copies its input into a CGAL container and runs one CGAL algorithm on that
 * copy, so the caller's data stays unchanged. Edge collapse and remeshing share one path: toCgal,
 * the algorithm, collect_garbage, then fromCgal. Outlier removal needs no mesh: it works on a
 * plain point vector and returns just a count.
 */
#include "cgal/cgalPeers.h"

#include <stdexcept>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/remesh.h>
#include <CGAL/remove_outliers.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/LindstromTurk_cost.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/LindstromTurk_placement.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

namespace peer {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;

Mesh toCgal(const qelta::types::triMesh& input)
{
    const auto& k = input.kernel();
    Mesh mesh;
    // Three edges a face is the upper bound, reached when no two faces share an edge; a closed
    // mesh of 1000 faces uses 1500 of the 3000 reserved.
    mesh.reserve(static_cast<Mesh::size_type>(k.n_vertices()), static_cast<Mesh::size_type>(3 * k.n_faces()),
                 static_cast<Mesh::size_type>(k.n_faces()));
    std::vector<Mesh::Vertex_index> map;
    map.reserve(k.n_vertices());
    for (auto v : k.vertices()) {
        const auto& p = k.point(v);
        map.push_back(mesh.add_vertex(Kernel::Point_3(p[0], p[1], p[2])));
    }
    for (auto f : k.faces()) {
        std::vector<Mesh::Vertex_index> c;
        // The lookup by v.idx() relies on the vertex loop above having visited the vertices in
        // index order.
        for (auto v : k.fv_range(f))
            c.push_back(map[static_cast<std::size_t>(v.idx())]);
        mesh.add_face(c[0], c[1], c[2]);
    }
    return mesh;
}

std::shared_ptr<qelta::types::triMesh> fromCgal(const Mesh& mesh)
{
    auto result = std::make_shared<qelta::types::triMesh>();
    auto& k = result->kernel();
    // Indexed by CGAL's vertex number, since the kernel hands out handles of its own.
    std::vector<qelta::types::triMeshKernel::VertexHandle> map(mesh.num_vertices());
    for (auto v : mesh.vertices()) {
        const auto& p = mesh.point(v);
        map[static_cast<std::size_t>(v)] = k.add_vertex(qelta::types::triMeshKernel::Point(
            static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
    }
    for (auto f : mesh.faces()) {
        std::vector<qelta::types::triMeshKernel::VertexHandle> c;
        for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
            c.push_back(map[static_cast<std::size_t>(v)]);
        if (c.size() == 3)
            k.add_face(c[0], c[1], c[2]);
    }
    result->updateFaceIndices();
    return result;
}

// Stops once no more than the target count of faces is left.
struct faceCountStop {
    // Points at the very mesh being collapsed, so that the count read is the current one; the mesh
    // must outlive the predicate.
    const Mesh* mesh;
    std::size_t target;
    template <class Cost, class Profile>
    bool operator()(const Cost&, const Profile&, std::size_t, std::size_t) const
    {
        // Collapsing an inner edge takes two faces away, so the result can end one below the
        // target: 1001 faces with a target of 1000 become 999.
        return mesh->number_of_faces() <= target;
    }
};

} // namespace

std::shared_ptr<qelta::types::triMesh> cgalEdgeCollapse(const qelta::types::triMesh& input, std::size_t targetFaces)
{
    namespace SMS = CGAL::Surface_mesh_simplification;
    Mesh mesh = toCgal(input);
    SMS::edge_collapse(mesh, faceCountStop{&mesh, targetFaces},
                       CGAL::parameters::get_cost(SMS::LindstromTurk_cost<Mesh>())
                           .get_placement(SMS::LindstromTurk_placement<Mesh>()));
    // The collapse only marks elements as removed; this drops them and closes the gaps in the
    // numbering before the copy.
    mesh.collect_garbage();
    return fromCgal(mesh);
}

std::shared_ptr<qelta::types::triMesh> cgalIsotropicRemeshing(const qelta::types::triMesh& input, double edgeLength,
                                                              unsigned iterations)
{
    namespace PMP = CGAL::Polygon_mesh_processing;
    Mesh mesh = toCgal(input);
    PMP::isotropic_remeshing(faces(mesh), edgeLength, mesh, CGAL::parameters::number_of_iterations(iterations));
    mesh.collect_garbage();
    return fromCgal(mesh);
}

std::size_t cgalRemoveOutliers(const std::vector<qelta::types::point3f>& input, unsigned k, double share)
{
    std::vector<Kernel::Point_3> points;
    points.reserve(input.size());
    for (const auto& p : input)
        points.emplace_back(p[0], p[1], p[2]);
    // Reorders the points so that those to remove come last, without shrinking the vector. The
    // share becomes a percentage (0.01 gives 1), and the zero distance leaves the cut to that
    // percentage.
    const auto firstRemoved = CGAL::remove_outliers<CGAL::Parallel_if_available_tag>(
        points, k, CGAL::parameters::threshold_percent(100.0 * share).threshold_distance(0.0));
    // The distance to the first removed point is the number kept, for example 990 of 1000 at a
    // share of 0.01.
    return static_cast<std::size_t>(firstRemoved - points.begin());
}

} // namespace peer
