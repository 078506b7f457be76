/*
 * Checks a stage that reads marked vertices on a result mesh, removes the target points and
 * vertices lying near them, and cuts the marked vertices out of the result itself. makeScene
 * builds the input together with a brute-force answer per target point. The first test turns those
 * answers into lists of expected survivors before the run, because the stage edits the frames in
 * place, and compares afterwards. The second test checks how a cloud is counted in blocks and that
 * a result scan without frames gives an error code.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "algorithms/mesh/meshStatus.h"
#include "algorithms/mesh/selectionTransfer.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using qelta::types::point3f;
using qelta::types::scan;
using qelta::types::triMesh;

namespace {

// A pose as a row-major 4x4 matrix: the translation sits in elements 3, 7 and 11, and toWorld does
// not read the last row. `shifted` moves (0, 0, 20) to (4, -3, 22).
struct Placed {
    double pose[16];
    point3f toWorld(const point3f& p) const
    {
        point3f q;
        for (int r = 0; r < 3; ++r)
            q[r] = static_cast<float>(pose[4 * r] * p[0] + pose[4 * r + 1] * p[1] + pose[4 * r + 2] * p[2] + pose[4 * r + 3]);
        return q;
    }
};

const Placed shifted{{1, 0, 0, 4, 0, 1, 0, -3, 0, 0, 1, 2, 0, 0, 0, 1}};
const Placed identity{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

struct Scene {
    std::shared_ptr<scan> result;
    std::vector<std::shared_ptr<scan>> targets;
    // One flat list over the frames of both targets, in the order the test later walks them:
    // target 0 frames 0 and 1, then target 1 frames 0, 1 and the mesh. Positions inside an entry
    // are point or vertex indices.
    std::vector<std::vector<char>> doomed; // per target frame, per point
};

// The result is a sphere of radius 20 placed by `shifted` with its upper cap marked; two target
// scans hold cloud frames of points scattered around the sphere (100,000 points: two blocks,
// frames shared between blocks) and a mesh frame (a smaller sphere); points whose distance is
// within 2% of a marking radius are left out so the expected set is unambiguous.
Scene makeScene(std::uint32_t seed)
{
    Scene s;
    auto mesh = testsupport::makeSphere(12, 20.f);
    auto& k = mesh->kernel();
    requestStatus(k);
    std::vector<point3f> marked;
    std::vector<float> radius;
    for (auto v : k.vertices())
        if (k.point(v)[2] > 12.f) {
            k.status(v).set_selected(true);
            marked.push_back(shifted.toWorld(k.point(v)));
            // The mean length of the edges at the vertex sets its marking radius, so finer parts
            // of the mesh reach less far.
            float sum = 0.f;
            int n = 0;
            for (auto w : k.vv_range(v)) {
                sum += (k.point(w) - k.point(v)).norm();
                ++n;
            }
            radius.push_back(sum / n);
        }
    s.result = scan::create(1);
    s.result->addFrame(mesh, shifted.pose);

    // Points outside the marked vertices' box grown by the longest reach are clear of all.
    point3f lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
    // The factor 1.5 lies just above the real reach of sqrt(2) = 1.414 radii in `limit`, with room
    // for the 2% band. For a radius of 2 the squared limit is 8 and the band ends at 8.16, while
    // the box grows by 3, whose square is 9.
    float reach = 0.f;
    for (std::size_t i = 0; i < marked.size(); ++i) {
        lo.minimize(marked[i]);
        hi.maximize(marked[i]);
        reach = std::max(reach, 1.5f * radius[i]);
    }
    auto verdict = [&](const point3f& world, bool& ambiguous) {
        for (int d = 0; d < 3; ++d)
            if (world[d] < lo[d] - reach || world[d] > hi[d] + reach)
                return false;
        bool hit = false;
        // There is no early exit on a hit: a later marked vertex may still find the point near its
        // own limit and make it ambiguous.
        for (std::size_t i = 0; i < marked.size(); ++i) {
            const double d2 = (world - marked[i]).sqrnorm(), limit = 2.0 * radius[i] * radius[i];
            ambiguous = ambiguous || std::abs(d2 - limit) < 0.02 * limit;
            hit = hit || d2 < limit;
        }
        return hit;
    };
    std::mt19937 gen(seed);
    std::normal_distribution<float> normal(0.f, 1.f);
    for (int t = 0; t < 2; ++t) {
        auto target = scan::create(10 + t);
        for (int j = 0; j < 2; ++j) {
            auto frame = std::make_shared<triMesh>();
            std::vector<char> doomed;
            // The two frames differ in pose, so a stage that ignored the frame's pose would remove
            // the wrong points.
            const Placed& place = j == 0 ? identity : shifted;
            while (frame->cloud().points.size() < 25000) {
                point3f p(normal(gen), normal(gen), normal(gen));
                p = p.normalized() * (20.f + 3.f * normal(gen));
                bool ambiguous = false;
                const bool hit = verdict(place.toWorld(p), ambiguous);
                if (ambiguous)
                    continue;
                frame->cloud().points.push_back(p);
                doomed.push_back(hit);
            }
            target->addFrame(frame, place.pose);
            s.doomed.push_back(doomed);
        }
        s.targets.push_back(target);
    }
    // A mesh frame among the targets (a smaller sphere whose size keeps every vertex clear of the
    // reach limits): its vertices within reach go with their faces.
    std::shared_ptr<triMesh> inner;
    std::vector<char> doomed;
    for (float r = 17.f; !inner; r += 0.137f) {
        inner = testsupport::makeSphere(8, r);
        // A rejected radius leaves a partial list behind, so each try starts it afresh; resetting
        // `inner` keeps the loop going with the next radius.
        doomed.clear();
        for (auto v : inner->kernel().vertices()) {
            bool ambiguous = false;
            doomed.push_back(verdict(inner->kernel().point(v), ambiguous));
            if (ambiguous) {
                inner.reset();
                break;
            }
        }
    }
    // This has to go to the last target: its answers are appended last to `doomed`, which must
    // match the frame order.
    s.targets[1]->addFrame(inner, identity.pose);
    s.doomed.push_back(doomed);
    return s;
}

TEST(SelectionTransfer, RemovesExactlyThePointsWithinReachOnEveryRun)
{
    for (int repeat = 0; repeat < 20; ++repeat) {
        Scene s = makeScene(100 + repeat);
        std::vector<std::vector<point3f>> kept;
        std::vector<std::shared_ptr<triMesh>> frames;
        for (const auto& t : s.targets)
            for (int j = 0; j < t->frameCount(); ++j)
                frames.push_back(t->frameAt(j));
        for (std::size_t f = 0; f < frames.size(); ++f) {
            std::vector<point3f> points;
            const auto& m = *frames[f];
            // In a mesh frame i is a vertex index, which holds because the answers were pushed in
            // vertex order.
            for (std::size_t i = 0; i < s.doomed[f].size(); ++i)
                if (!s.doomed[f][i])
                    points.push_back(m.kernel().n_vertices() ? m.kernel().point(qelta::types::triMeshKernel::VertexHandle(int(i)))
                                                             : m.cloud().points[i]);
            kept.push_back(points);
        }
        const auto sourceVertices = s.result->frameAt(0)->kernel().n_vertices();
        // Counted before the run, which deletes the marked vertices and their flags with them.
        std::size_t selected = 0;
        for (auto v : s.result->frameAt(0)->kernel().vertices())
            selected += s.result->frameAt(0)->kernel().status(v).selected() ? 1 : 0;

        algorithmData record;
        record.input = {s.result, s.targets[0], s.targets[1]};
        record.threads = 8;
        selectionTransferAndCut stage;
        ASSERT_EQ(runAlgorithm(stage, &record), resultSuccess);
        for (std::size_t f = 0; f < frames.size(); ++f) {
            std::vector<point3f> now;
            const auto& m = *frames[f];
            if (m.kernel().n_vertices() > 0)
                for (auto v : m.kernel().vertices())
                    now.push_back(m.kernel().point(v));
            else
                now = m.cloud().points;
            // garbage collection of a mesh fills the gaps from the end, so compare as sets
            auto order = [](const point3f& a, const point3f& b) {
                return std::lexicographical_compare(a.data(), a.data() + 3, b.data(), b.data() + 3);
            };
            std::sort(now.begin(), now.end(), order);
            std::sort(kept[f].begin(), kept[f].end(), order);
            EXPECT_EQ(now.size(), kept[f].size()) << "repeat " << repeat << " frame " << f;
            EXPECT_TRUE(now == kept[f]) << "repeat " << repeat << " frame " << f;
        }
        EXPECT_EQ(s.result->frameAt(0)->kernel().n_vertices(), sourceVertices - selected);
    }
}

TEST(SelectionTransfer, BlocksAreCountedExactlyAndAResultWithoutFramesIsRefused)
{
    auto cloud = std::make_shared<triMesh>();
    // One point more than 65536 = 2^16 needs a second block, so a count rounded down would give 1
    // here.
    cloud->cloud().points.assign(65537, point3f(0, 0, 0));
    auto target = scan::create(2);
    target->addFrame(cloud, identity.pose);
    auto result = scan::create(1);
    result->addFrame(testsupport::makeSphere(2, 1.f), identity.pose);
    algorithmData record;
    record.input = {result, target};
    selectionTransferData data;
    ASSERT_EQ(data.collect(&record), resultSuccess);
    EXPECT_EQ(data.blockCount(), 2u);

    algorithmData none;
    none.input = {scan::create(1), target};
    selectionTransferAndCut stage;
    EXPECT_EQ(runAlgorithm(stage, &none), resultStdException);
}

} // namespace
