#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "algorithms/reconstruction/poissonReconstruction.h"
#include "meshChecks.h"
#include "support/meshMeasures.h"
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

// The whole reconstruction gives the same mesh, bit for bit, on any number of threads: every sum
// is taken in an order the tree fixes, and the result is numbered from the tree, not from the
// threads' timing. (Degree 2, the stage's, runs on several thread counts from the processing front
// end in the stage tests.)
TEST(PoissonReconstruction, EveryThreadCountGivesTheSameMeshBitForBit)
{
    poissonParameters p;
    p.Depth = 6;
    p.Degree = 1;
    p.ThreadCount = 1;
    const Result one = reconstructSphere(p, 12000);
    ASSERT_TRUE(one.mesh);
    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        p.ThreadCount = threads;
        const Result other = reconstructSphere(p, 12000);
        ASSERT_TRUE(other.mesh);
        EXPECT_EQ(other.mesh->kernel().n_faces(), one.mesh->kernel().n_faces());
        EXPECT_EQ(testsupport::meshDigest(*other.mesh), testsupport::meshDigest(*one.mesh));
    }
}

} // namespace
