// Alignment of surfaces for the align tool: a rigid fit of picked point pairs, ICP of a set of
// surfaces onto a base set (started from a target-marker match when there is one), and writing a
// transform into the poses of a surface and its scans.
#include "storage/SdkSurfaceStorage.h"

#include <algorithm>
#include <cmath>

#include "algorithms/registration/icp.h"
#include "algorithms/registration/rigidTransform.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::matrix4d;
using qelta::types::point3f;
using qelta::types::triMesh;

namespace {

// Row-major a * b: applied to a point, b acts first and a second, so a new motion goes on the left
// of the pose it moves.
matrix4d product(const matrix4d& a, const matrix4d& b)
{
    matrix4d r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[4 * i + k] * b[4 * k + j];
            r[4 * i + j] = s;
        }
    return r;
}

// Sums in double and narrows to float at the end. The translation sits in elements 3, 7 and 11;
// the bottom row is not read, so the matrix has to be affine.
point3f applyPoint(const matrix4d& m, const point3f& p)
{
    point3f q;
    for (int r = 0; r < 3; ++r)
        q[r] = static_cast<float>(m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3]);
    return q;
}

// Leaves out the translation, since a direction has no position, and does not rescale: unit
// normals stay unit only under a matrix without scale.
point3f applyDirection(const matrix4d& m, const point3f& n)
{
    point3f q;
    for (int r = 0; r < 3; ++r)
        q[r] = static_cast<float>(m[4 * r] * n[0] + m[4 * r + 1] * n[1] + m[4 * r + 2] * n[2]);
    return q;
}

bool isZero(const point3f& p)
{
    return p[0] == 0.f && p[1] == 0.f && p[2] == 0.f;
}

// Points, normals, deletion bits and markers of one side of the alignment, in model space.
struct AlignSet {
    std::vector<point3f> points;
    std::vector<point3f> normals;
    std::vector<bool> deleted;
    std::vector<point3f> markers;
};

// Vertex normals of a mesh that has none: the sum of the adjacent face normals.
std::vector<point3f> vertexNormalsOf(const triMesh& mesh)
{
    std::vector<point3f> normals(mesh.getPointCount(), point3f(0.f, 0.f, 0.f));
    const float* points = mesh.getPoints();
    const auto add = [&](const std::uint32_t v[3]) {
        const auto at = [&](std::uint32_t i) { return point3f(points[3 * i], points[3 * i + 1], points[3 * i + 2]); };
        // The cross product is not normalised, so larger faces weigh more: right-angled legs of 2
        // and 2 add a normal of length 4, legs of 1 and 1 one of length 1.
        const point3f n = (at(v[1]) - at(v[0])) % (at(v[2]) - at(v[0]));
        for (int c = 0; c < 3; ++c)
            normals[v[c]] += n;
    };
    if (mesh.atRest()) {
        // a resting mesh's faces are its index buffer, corners in the kernel's order
        for (const qelta::types::triangle& t : mesh.triangleIndices())
            add(t.data());
    } else {
        const auto& k = mesh.kernel();
        for (auto f : k.faces()) {
            if (k.has_face_status() && k.status(f).deleted())
                continue;
            std::uint32_t v[3];
            int c = 0;
            // Only triangles count: a fourth corner sets c to 4 and the test below drops the face,
            // while a triangle ends at exactly 3.
            for (auto fv : k.fv_range(f))
                if (c < 3)
                    v[c++] = static_cast<std::uint32_t>(fv.idx());
                else
                    c = 4;
            if (c == 3)
                add(v);
        }
    }
    // A vertex without faces, or whose face normals cancel out, keeps a zero normal instead of
    // being divided by zero.
    for (auto& n : normals)
        if (n.norm() > 0.f)
            n.normalize();
    return normals;
}

// Appends one mesh, moved by w, so calls for several surfaces build one joint cloud. Deleted
// points are added too and only flagged, which keeps points, normals and deleted matched index for
// index.
void gather(const triMesh& mesh, const matrix4d& w, AlignSet& set)
{
    const std::size_t count = mesh.getPointCount();
    const float* points = mesh.getPoints();
    const float* normals = mesh.getNormals();
    std::vector<point3f> computed;
    // `computed` has to outlive the loop, as `normals` then points into it; a point cloud without
    // normals gets zero ones.
    if (!normals && mesh.getDataType() == triMesh::mesh) {
        computed = vertexNormalsOf(mesh);
        normals = computed.empty() ? nullptr : computed[0].data();
    }
    // a resting mesh has no deleted vertices
    const qelta::types::triMeshKernel* k = mesh.atRest() ? nullptr : &mesh.kernel();
    const bool cloud = mesh.getDataType() == triMesh::pointCloud;
    for (std::size_t i = 0; i < count && points; ++i) {
        const point3f p(points[3 * i], points[3 * i + 1], points[3 * i + 2]);
        const point3f n = normals ? point3f(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]) : point3f(0, 0, 0);
        set.points.push_back(applyPoint(w, p));
        set.normals.push_back(applyDirection(w, n));
        bool gone = false;
        if (cloud)
            gone = i < mesh.cloud().deleted.size() && mesh.cloud().deleted.test(i);
        else if (k && k->has_vertex_status())
            gone = k->status(qelta::types::triMeshKernel::VertexHandle(static_cast<int>(i))).deleted();
        set.deleted.push_back(gone);
    }
    // Centres closer than 45 units to one already listed count once.
    for (const point3f& c : mesh.getMarkerCentres()) {
        // Compared after the move and against the markers of surfaces gathered earlier, in list
        // order: centres at 0, 40 and 80 on a line leave 0 and 80, because 40 is dropped and so
        // cannot suppress 80.
        const point3f m = applyPoint(w, c);
        const bool known = std::any_of(set.markers.begin(), set.markers.end(),
                                       [&](const point3f& o) { return (o - m).norm() < 45.0f; });
        if (!known)
            set.markers.push_back(m);
    }
}

} // namespace

// Pairs the picks by index and fits the motion that carries `align` onto `base`. `out`, when
// given, takes 16 doubles and is written on failure too, then with the identity.
bool SdkSurfaceStorage::alignByPickedPairs(const std::vector<point3f>& base, const std::vector<point3f>& align,
                                           double* out)
{
    matrix4d result = qelta::types::identity4d();
    bool ok = false;
    if (base.size() >= 3 && align.size() >= 3) {
        qelta::algorithms::icpCorrespondences pairs;
        for (std::size_t i = 0; i < std::min(base.size(), align.size()); ++i) {
            if (isZero(base[i]) || isZero(align[i]))
                continue;
            qelta::algorithms::icp_correspondence c(align[i], base[i], -1.f);
            c.weight = 1.0;
            pairs.push_back(c);
        }
        // Skipped picks can leave too few: lists of 5 and 4 give 4 pairs; one pick at (0, 0, 0)
        // leaves 3, still enough, and two such pairs leave 2, so no fit is tried.
        if (pairs.size() >= 3)
            ok = qelta::algorithms::estimateRigidTransform(pairs, result);
        if (!ok)
            result = qelta::types::identity4d();
    }
    if (out)
        std::copy(result.begin(), result.end(), out);
    return ok;
}

// Works on copies of both sides and stores nothing back. The result is a further motion in model
// space, to go on the left of the tool transform and pose the moving surfaces were gathered with.
// On false `out` stays untouched, unlike in alignByPickedPairs.
bool SdkSurfaceStorage::alignToBase(const std::vector<std::uint64_t>& baseKeys,
                                    const std::vector<std::uint64_t>& movingKeys,
                                    const std::map<std::uint64_t, matrix4d>& toolTransforms, double* out)
{
    AlignSet moving, base;
    bool toolUsed = false;
    auto collect = [&](const std::vector<std::uint64_t>& keys, AlignSet& set, bool movingSide) {
        for (std::uint64_t key : keys) {
            const SdkSurfaceEntry* entry = findSurface(key);
            if (!entry || !entry->mesh)
                return false;
            matrix4d w = entry->transform;
            auto t = toolTransforms.find(key);
            if (t != toolTransforms.end()) {
                w = product(t->second, entry->transform);
                if (movingSide)
                    toolUsed = true;
            }
            gather(*entry->mesh, w, set);
        }
        return true;
    };
    {
        // The lock covers only the gathering, so the ICP below runs on the copies without holding
        // up other users of the store.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!collect(movingKeys, moving, true) || !collect(baseKeys, base, false))
            return false;
    }
    if (moving.points.empty() || base.points.empty())
        return false;

    qelta::algorithms::icp engine(qelta::algorithms::makeIcpSettings(0));
    auto maskOf = [](const AlignSet& set) {
        qelta::algorithms::skipMask mask(set.deleted.size());
        for (std::size_t i = 0; i < set.deleted.size(); ++i)
            if (set.deleted[i])
                mask.set(i);
        return mask;
    };
    const auto movingData =
        engine.makeData(moving.points[0].data(), moving.normals[0].data(), moving.points.size(), maskOf(moving), true);
    const auto baseData =
        engine.makeData(base.points[0].data(), base.normals[0].data(), base.points.size(), maskOf(base), true);

    qelta::algorithms::icpCorrespondences markerPairs;
    matrix4d markerFit = qelta::types::identity4d();
    qelta::algorithms::matchMarkers(moving.markers, base.markers, markerPairs, markerFit, toolUsed ? 30.f : -1.f);

    qelta::algorithms::icp_statistics stats;
    const matrix4d identity = qelta::types::identity4d();
    bool ok = false;
    matrix4d result = identity;
    if (markerPairs.empty()) {
        ok = engine.run(movingData, identity, baseData, identity, stats);
        result = stats.transform;
    } else {
        ok = engine.run(movingData, markerFit, baseData, identity, stats, markerPairs);
        // The ICP started from markerFit and its transform is the motion beyond that start, so the
        // marker fit acts first and the correction after it.
        result = product(stats.transform, markerFit);
    }
    if (ok && out)
        std::copy(result.begin(), result.end(), out);
    return ok;
}

// Moves poses by M, a row-major 4x4. Without `alsoRelated` only the surface's own frame moves and
// `scans` stays as it came; with it, `scans` is overwritten with the keys of the scans to move.
void SdkSurfaceStorage::transformScanFrames(std::uint64_t surfaceKey, const double* m,
                                            std::vector<std::uint64_t>& scans, bool alsoRelated)
{
    if (!m)
        return;
    matrix4d M;
    std::copy(m, m + 16, M.begin());
    std::lock_guard<std::mutex> lock(mutex_);
    SdkSurfaceEntry* surface = findSurface(surfaceKey);
    SdkScanEntry* owner = surface ? findScan(surface->ownerScan) : nullptr;
    if (!surface || !owner || !owner->scan)
        return;
    auto moveFrame = [&M](qelta::types::scan& scan, int index) {
        if (index < 0 || index >= scan.frameCount())
            return;
        double* t = scan.getFrameTransform(index);
        matrix4d current;
        std::copy(t, t + 16, current.begin());
        const matrix4d moved = product(M, current);
        std::copy(moved.begin(), moved.end(), t);
    };
    if (!alsoRelated) {
        moveFrame(*owner->scan, surface->indexInScan);
        // The frame's pose in the scan and the surface's own transform both take M; moving one
        // alone would set them apart.
        surface->transform = product(M, surface->transform);
        ++surface->edits;
        return;
    }
    scans = owner->linkedScans;
    // The bound is fixed before the list grows, so the search goes one level deep: with links {10,
    // 11}, a scan linked only to 10 joins, one linked to both does not, and one linked only to the
    // newcomer is not followed. The std::find test keeps a scan from joining twice and being moved
    // twice.
    const std::size_t linked = scans.size();
    for (std::size_t i = 0; i < linked; ++i) {
        const std::uint64_t key = scans[i];
        for (const auto& [otherKey, entry] : scans_)
            if (otherKey != surface->ownerScan && entry->linkedScans.size() == 1 && entry->linkedScans[0] == key &&
                std::find(scans.begin(), scans.end(), otherKey) == scans.end())
                scans.push_back(otherKey);
    }
    for (std::uint64_t key : scans) {
        SdkScanEntry* entry = findScan(key);
        if (!entry || !entry->scan)
            continue;
        // Frames without a surface in the store move as well, so the scan keeps its inner
        // arrangement.
        for (int f = 0; f < entry->scan->frameCount(); ++f)
            moveFrame(*entry->scan, f);
        for (std::uint64_t s : entry->surfaceKeys)
            if (SdkSurfaceEntry* e = findSurface(s)) {
                e->transform = product(M, e->transform);
                ++e->edits;
            }
    }
}
