#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "types/faceAddition.h"
#include "types/triMesh.h"

using qelta::types::canAddFace;
using Kernel = qelta::types::triMeshKernel;
using VH = Kernel::VertexHandle;

// The check must refuse exactly what the kernel refuses: a triangle it accepts wrongly is lost by
// the mesh file readers (and the kernel complains on the console), one it refuses wrongly is split
// off its neighbours for nothing.
TEST(FaceAddition, RefusesExactlyWhatTheKernelRefuses)
{
    // A corner with three fans, then the reversed copy of the first fan's triangle: it closes the
    // gap between its two edges, and the corner's other two fans (with the gap between them) have
    // no gap left outside themselves to move into.
    {
        Kernel k;
        for (int i = 0; i < 7; ++i)
            k.add_vertex(Kernel::Point(float(i), 0, 0));
        for (auto t : {std::array<int, 3>{0, 2, 1}, {0, 3, 4}, {0, 5, 6}})
            ASSERT_TRUE(k.add_face(VH(t[0]), VH(t[1]), VH(t[2])).is_valid());
        EXPECT_FALSE(canAddFace(k, VH(0), VH(1), VH(2)));
    }
    // Random triangles over a few vertices meet every configuration of fans around a corner. (The
    // kernel's complaints on its refusals are caught.)
    std::mt19937 random(5);
    int refused = 0;
    std::string disagreement;
    testing::internal::CaptureStderr();
    for (int round = 0; round < 20000; ++round) {
        Kernel k;
        const int vertices = 5 + int(random() % 8);
        for (int i = 0; i < vertices; ++i)
            k.add_vertex(Kernel::Point(float(i), 0, 0));
        const int tries = 3 + int(random() % 20);
        for (int t = 0; t < tries; ++t) {
            const int a = int(random() % unsigned(vertices)), b = int(random() % unsigned(vertices)),
                      c = int(random() % unsigned(vertices));
            if (a == b || b == c || a == c)
                continue;
            const bool predicted = canAddFace(k, VH(a), VH(b), VH(c));
            refused += predicted ? 0 : 1;
            if (predicted != k.add_face(VH(a), VH(b), VH(c)).is_valid() && disagreement.empty())
                disagreement = "round " + std::to_string(round) + ", triangle " + std::to_string(a) + ' ' +
                               std::to_string(b) + ' ' + std::to_string(c);
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(disagreement, "");
    EXPECT_GT(refused, 1000);
}
