/*
 * Computes the Delaunay triangulation of points by x and y alone, using the reentrant qhull
 * library. The result holds index triples into the input, wound counter-clockwise. Fewer than
 * three points, three collinear points or a qhull failure give an empty list.
 */
#include "algorithms/mesh/delaunay2D.h"

#include <cstdio>
#include <iostream>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace qelta::algorithms {

std::vector<std::array<int, 3>> triangulateDelaunay2D(const std::vector<OpenMesh::Vec3f>& points)
{
    std::vector<std::array<int, 3>> triangles;
    if (points.size() < 3)
        return triangles;
    // Twice the signed area of a triangle, positive when counter-clockwise: (0,0), (1,0), (0,1)
    // gives 1. Converting to double first avoids float rounding in the differences.
    auto turn = [&](int a, int b, int c) {
        return (double(points[b][0]) - points[a][0]) * (double(points[c][1]) - points[a][1]) -
               (double(points[b][1]) - points[a][1]) * (double(points[c][0]) - points[a][0]);
    };
    if (points.size() == 3) {
        // qhull needs four points to start; three are one triangle or a line.
        const double t = turn(0, 1, 2);
        if (t > 0.0)
            triangles.push_back({0, 1, 2});
        else if (t < 0.0)
            triangles.push_back({0, 2, 1});
        return triangles;
    }
    // qhull lifts the 2-D points onto the paraboloid itself (option d).
    std::vector<coordT> planar;
    planar.reserve(points.size() * 2);
    for (const auto& p : points) {
        planar.push_back(p[0]);
        planar.push_back(p[1]);
    }
    qhT context;
    qhT* qh = &context;
    QHULL_LIB_CHECK
    qh_zero(qh, nullptr);
    // Triangulated output (Qt), so facets of cocircular points are split into triangles.
    char options[] = "qhull d Qbb Qt";
    FILE* quiet = std::fopen("/dev/null", "w");
    // False tells qhull that the coordinate array is not its to free; planar keeps ownership.
    const int failed = qh_new_qhull(qh, 2, static_cast<int>(points.size()), planar.data(), False, options, nullptr,
                                    quiet ? quiet : stderr);
    if (!failed) {
        facetT* facet;
        FORALLfacets
        {
            if (facet->upperdelaunay)
                continue;
            vertexT *vertex, **vertexp;
            std::array<int, 3> t{};
            int n = 0;
            FOREACHvertex_(facet->vertices)
            {
                // Counting goes on past three while writes stop there, so larger facets are
                // detected without overrunning t.
                if (n < 3)
                    t[n] = qh_pointid(qh, vertex->point);
                ++n;
            }
            if (n != 3) {
                std::cout << "warning: facet is not simplicial\n";
                continue;
            }
            if (turn(t[0], t[1], t[2]) < 0.0)
                std::swap(t[1], t[2]);
            triangles.push_back(t);
        }
    }
    // Frees the long memory blocks only; qh_memfreeshort must follow to release the short ones.
    // Both also run after a failure.
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    if (quiet)
        std::fclose(quiet);
    return triangles;
}

} // namespace qelta::algorithms
