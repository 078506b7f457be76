#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "algorithms/reconstruction/poissonReconstruction.h"
#include "meshChecks.h"
#include "treeFixtures.h"

using namespace qelta::algorithms;
using reconstruction::PlyValueVertex;
using reconstruction::PlyVertex;

namespace {

struct Result {
    std::shared_ptr<qelta::types::triMesh> mesh;
    reconstructiontest::Topology topology;
    double worst = 0; // largest distance of a vertex from the sphere
};

Result reconstructSphere(poissonParameters p, int samples, bool dbl = false, bool value = false)
{
    reconstructiontest::VectorStream s;
    reconstructiontest::addSphere(s, samples, 50, 10, 20, 30);
    Result r;
    testing::internal::CaptureStdout();
    if (dbl)
        r.mesh = value ? reconstructToMesh<double, PlyValueVertex<float>>(s, p, nullptr, nullptr, 0.0)
                       : reconstructToMesh<double, PlyVertex<float>>(s, p, nullptr, nullptr, 0.0);
    else
        r.mesh = value ? reconstructToMesh<float, PlyValueVertex<float>>(s, p, nullptr, nullptr, 0.f)
                       : reconstructToMesh<float, PlyVertex<float>>(s, p, nullptr, nullptr, 0.f);
    testing::internal::GetCapturedStdout();
    if (!r.mesh)
        return r;
    r.topology = reconstructiontest::topology(reconstructiontest::soupOf(*r.mesh));
    for (auto v : r.mesh->kernel().vertices()) {
        const auto& q = r.mesh->kernel().point(v);
        const double d = std::sqrt((q[0] - 10) * (q[0] - 10) + (q[1] - 20) * (q[1] - 20) + (q[2] - 30) * (q[2] - 30));
        r.worst = std::max(r.worst, std::fabs(d - 50));
    }
    return r;
}

TEST(PoissonReconstruction, EveryInstanceReconstructsTheSphereClosed)
{
    for (int degree : {1, 2, 3})
        for (bool dbl : {false, true})
            for (bool value : {false, true}) {
                poissonParameters p;
                p.Depth = 5;
                p.UniformDepth = 3; // a small complete tree keeps twelve runs quick
                p.ThreadCount = 1;
                p.Degree = degree;
                p.DoublePrecision = dbl;
                if (value)
                    p.DensityPropertyName = "density";
                const Result r = reconstructSphere(p, 8000, dbl, value);
                const std::string what = "degree " + std::to_string(degree) + (dbl ? " double" : " float") +
                                         (value ? " with density" : "");
                ASSERT_TRUE(r.mesh) << what;
                EXPECT_TRUE(r.topology.closedManifold) << what << ": " << r.topology.problem;
                EXPECT_EQ(r.topology.euler, 2) << what;
                EXPECT_EQ(r.topology.components, 1) << what;
                EXPECT_NEAR(r.topology.volume, 4.0 / 3 * M_PI * 125000, 0.03 * 4.0 / 3 * M_PI * 125000) << what;
                EXPECT_LT(r.worst, 110.0 / 32) << what; // one finest cell
            }
}

// Distance from p to triangle abc.
double pointTriangle(const qelta::types::point3f& p, const qelta::types::point3f& a, const qelta::types::point3f& b,
                     const qelta::types::point3f& c)
{
    using V = OpenMesh::Vec3d;
    const V P(p[0], p[1], p[2]), A(a[0], a[1], a[2]), B(b[0], b[1], b[2]), C(c[0], c[1], c[2]);
    const V ab = B - A, ac = C - A, n = ab % ac;
    const double nn = n.sqrnorm();
    if (nn > 0) {
        // Inside the triangle's prism: the plane distance.
        const V q = P - n * (((P - A) | n) / nn);
        const double u = ((q - A) % (C - A) | n) / nn, v = ((B - A) % (q - A) | n) / nn;
        if (u >= 0 && v >= 0 && u + v <= 1)
            return (P - q).norm();
    }
    auto segment = [&](const V& x, const V& y) {
        const V d = y - x;
        const double t = d.sqrnorm() > 0 ? std::clamp(((P - x) | d) / d.sqrnorm(), 0.0, 1.0) : 0.0;
        return (P - (x + d * t)).norm();
    };
    return std::min({segment(A, B), segment(B, C), segment(C, A)});
}

// Largest distance from a vertex of `from` to the surface of `to`.
double oneSidedDistance(const qelta::types::triMesh& from, const qelta::types::triMesh& to)
{
    const auto& k = to.kernel();
    std::map<std::array<int, 3>, std::vector<std::array<qelta::types::point3f, 3>>> grid;
    auto cell = [](const qelta::types::point3f& q) {
        return std::array<int, 3>{int(std::floor(q[0] / 3)), int(std::floor(q[1] / 3)), int(std::floor(q[2] / 3))};
    };
    for (auto f : k.faces()) {
        std::array<qelta::types::point3f, 3> t;
        int i = 0;
        for (auto v : k.fv_range(f))
            t[std::size_t(i++)] = k.point(v);
        grid[cell((t[0] + t[1] + t[2]) / 3)].push_back(t);
    }
    double worst = 0;
    for (auto v : from.kernel().vertices()) {
        const auto& q = from.kernel().point(v);
        const auto c = cell(q);
        double best = 1e30;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    auto it = grid.find({c[0] + dx, c[1] + dy, c[2] + dz});
                    if (it != grid.end())
                        for (const auto& t : it->second)
                            best = std::min(best, pointTriangle(q, t[0], t[1], t[2]));
                }
        worst = std::max(worst, best);
    }
    return worst;
}

TEST(PoissonReconstruction, OneAndFourThreadsAgreeWithinAThousandthOfACell)
{
    poissonParameters p;
    p.Depth = 6;
    p.ThreadCount = 1;
    const Result one = reconstructSphere(p, 30000);
    p.ThreadCount = 4;
    const Result four = reconstructSphere(p, 30000);
    ASSERT_TRUE(one.mesh && four.mesh);
    // Float sums may differ in their last bits between thread counts, and a corner whose value
    // lies that close to the iso value may change sides: the surfaces agree within 1e-3 of a
    // finest cell.
    const double tolerance = 1e-3 * 110.0 / 64;
    EXPECT_LT(oneSidedDistance(*one.mesh, *four.mesh), tolerance);
    EXPECT_LT(oneSidedDistance(*four.mesh, *one.mesh), tolerance);
    EXPECT_NEAR(double(one.mesh->kernel().n_faces()), double(four.mesh->kernel().n_faces()), 4);
}

} // namespace
