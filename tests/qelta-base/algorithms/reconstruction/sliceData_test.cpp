#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "algorithms/reconstruction/sliceData.h"

using namespace qelta::algorithms::reconstruction;

namespace {

FaceSegmentPair pairFor(int face)
{
    FaceSegmentPair p;
    p.count = 1 + face % 2;
    for (int k = 0; k < p.count; ++k)
        p.segments[k] = {std::uint64_t(face) * 10 + std::uint64_t(k), std::uint64_t(face) * 10 + 5, face, -face};
    return p;
}

// Threads set every third face of several pool chunks at once; each face then reads back its own
// pair, the others read empty, and a reused store (smaller, then larger) starts empty again.
TEST(FaceSegments, ConcurrentSetsReadBackPerFaceAndResetEmpties)
{
    FaceSegments store;
    for (int faces : {5000, 10, 9000}) {
        store.reset(faces);
        for (int f = 0; f < faces; ++f)
            ASSERT_EQ(store.get(f).count, 0) << faces << " faces, face " << f;
        std::vector<std::thread> team;
        for (int t = 0; t < 4; ++t)
            team.emplace_back([&, t] {
                for (int f = t; f < faces; f += 4)
                    store.set(f, f % 3 == 0 ? pairFor(f) : FaceSegmentPair{});
            });
        for (std::thread& t : team)
            t.join();
        for (int f = 0; f < faces; ++f) {
            const FaceSegmentPair& got = store.get(f);
            const FaceSegmentPair want = f % 3 == 0 ? pairFor(f) : FaceSegmentPair{};
            ASSERT_EQ(got.count, want.count) << "face " << f;
            for (int k = 0; k < want.count; ++k) {
                EXPECT_EQ(got.segments[k].from, want.segments[k].from);
                EXPECT_EQ(got.segments[k].to, want.segments[k].to);
                EXPECT_EQ(got.segments[k].fromIndex, want.segments[k].fromIndex);
                EXPECT_EQ(got.segments[k].toIndex, want.segments[k].toIndex);
            }
        }
    }
}

} // namespace
