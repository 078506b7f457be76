// The whole reconstruction stage (stage 4, through the stage dispatcher with the settings' defaults)
// against CGAL's Poisson reconstruction (Poisson_reconstruction_function with its defaults, meshed
// by poisson_surface_reconstruction_delaunay with its default criteria and the points' average
// spacing) on the same oriented points: a synthetic project of 36 frames round a closed, bumpy
// shape (subdivision 6 of the shape: about 370,000 points, each surface point seen by several
// frames). Both run in this process, interleaved (peerRatio.h), on the
// program's own thread settings; prints the median times and their ratio (ours / CGAL), the mesh
// sizes and the machine's load average before and after.
// Usage: poissonCgal_bench [pairs (default 3)] [shape subdivisions (default 6)]
// With the argument `run` it runs the whole one-click processing instead (oneClickRun.h).
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/compute_average_spacing.h>
#include <CGAL/poisson_surface_reconstruction.h>
#include <CGAL/property_map.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cgal/defaultSettings.h"
#include "cgal/oneClickRun.h"
#include "cgal/scanPlacement.h"
#include "peerRatio.h"
#include "processing/runSdkAlgorithm.h"
#include "support/syntheticProject.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using PointWithNormal = std::pair<Point, Vector>;
using Mesh = CGAL::Surface_mesh<Point>;

// The scan's points and normals in world coordinates, as the stage sees them.
std::vector<PointWithNormal> worldPoints(const qelta::types::scan& s)
{
    std::vector<PointWithNormal> out;
    for (int j = 0; j < s.frameCount(); ++j) {
        const auto& frame = s.frameAt(j);
        const qelta::types::matrix4d M = peer::frameToWorld(s, j);
        const auto& k = frame->kernel();
        for (auto v : k.vertices()) {
            const auto& p = k.point(v);
            const auto& n = k.normal(v);
            double wp[3], wn[3];
            for (int r = 0; r < 3; ++r) {
                wp[r] = M[4 * r] * p[0] + M[4 * r + 1] * p[1] + M[4 * r + 2] * p[2] + M[4 * r + 3];
                wn[r] = M[4 * r] * n[0] + M[4 * r + 1] * n[1] + M[4 * r + 2] * n[2];
            }
            out.emplace_back(Point(wp[0], wp[1], wp[2]), Vector(wn[0], wn[1], wn[2]));
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "run")
        return oneClickRun(argc, argv);
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    testsupport::SyntheticProjectOptions o;
    o.frames = 36;
    o.subdivisions = argc > 2 ? std::atoi(argv[2]) : 6;
    o.radius = 90.f;
    o.cameraDistance = 300.f;
    o.surfaceDetail = 0.06;
    o.latitudes = {{0.5, -0.5}};
    o.markers = 0;
    const testsupport::SyntheticProject project = testsupport::makeSyntheticProject(o);
    const auto scan = testsupport::makeSyntheticScan(project, 1);

    peer::DefaultSettings callback;
    auto ours = [&] {
        callback.result.reset();
        if (!runSdkAlgorithm(4, {scan}, {1}, {}, {}, nullptr, 0, &callback, nullptr, nullptr) || !callback.result)
            std::printf("stage 4 FAILED\n");
    };
    ours(); // also gives the frames their vertex normals, which the points for CGAL take
    const std::vector<PointWithNormal> points = worldPoints(*scan);
    const auto& ourMesh = callback.result->frameAt(0)->kernel();
    std::printf("%zu points in %d frames; stage 4: %zu vertices, %zu faces\n", points.size(), scan->frameCount(),
                ourMesh.n_vertices(), ourMesh.n_faces());

    Mesh theirMesh;
    auto theirs = [&] {
        theirMesh.clear();
        const double spacing = CGAL::compute_average_spacing<CGAL::Sequential_tag>(
            points, 6, CGAL::parameters::point_map(CGAL::First_of_pair_property_map<PointWithNormal>()));
        if (!CGAL::poisson_surface_reconstruction_delaunay(
                points.begin(), points.end(), CGAL::First_of_pair_property_map<PointWithNormal>(),
                CGAL::Second_of_pair_property_map<PointWithNormal>(), theirMesh, spacing))
            std::printf("CGAL FAILED\n");
    };

    std::printf("load average before: %s\n", peer::loadAverage().c_str());
    const peer::ratioResult r = peer::compare("stage 4 on " + std::to_string(points.size()) + " points", "CGAL Poisson",
                                              pairs, ours, theirs);
    std::printf("load average after: %s\n", peer::loadAverage().c_str());
    std::printf("CGAL: %zu vertices, %zu faces; ours is %.1fx faster (median of the pair ratios)\n",
                std::size_t(theirMesh.number_of_vertices()), std::size_t(theirMesh.number_of_faces()),
                r.ratio > 0 ? 1.0 / r.ratio : 0.0);
    return 0;
}
