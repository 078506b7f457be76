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
    // Lifted onto the paraboloid; qhull keeps the coordinates only during the call.
    std::vector<coordT> lifted;
    lifted.reserve(points.size() * 3);
    for (const auto& p : points) {
        const double x = p[0], y = p[1];
        lifted.push_back(x);
        lifted.push_back(y);
        lifted.push_back(x * x + y * y);
    }
    qhT context;
    qhT* qh = &context;
    QHULL_LIB_CHECK
    qh_zero(qh, nullptr);
    // Triangulated output (Qt), so facets of cocircular points are split into triangles.
    char options[] = "qhull d Qbb Qt";
    FILE* quiet = std::fopen("/dev/null", "w");
    const int failed = qh_new_qhull(qh, 2, static_cast<int>(points.size()), lifted.data(), False, options, nullptr,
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
                if (n < 3)
                    t[n] = qh_pointid(qh, vertex->point);
                ++n;
            }
            if (n != 3) {
                std::cout << "warning: facet is not simplicial\n";
                continue;
            }
            const auto& a = points[t[0]];
            const auto& b = points[t[1]];
            const auto& c = points[t[2]];
            const double cross = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
            if (cross < 0.0)
                std::swap(t[1], t[2]);
            triangles.push_back(t);
        }
    }
    qh_freeqhull(qh, !qh_ALL);
    int curlong = 0, totlong = 0;
    qh_memfreeshort(qh, &curlong, &totlong);
    if (quiet)
        std::fclose(quiet);
    return triangles;
}

} // namespace qelta::algorithms
