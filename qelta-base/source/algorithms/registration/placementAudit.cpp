#include "algorithms/registration/placementAudit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include <Eigen/Geometry>

#include "algorithms/parallelFor.h"
#include "algorithms/pointTree.h"
#include "algorithms/registration/correctionCheck.h"
#include "algorithms/registration/frameBox.h"
#include "algorithms/registration/pairRegistration.h"
#include "algorithms/registration/rigidTransform.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

namespace {

// About this many points of each unit are looked at per pair: a pair's fit to a few per cent.
constexpr std::uint64_t kAuditPoints = 2000;
// A pair measured by fewer point pairs than this says nothing about the placement: the units graze.
constexpr std::uint64_t kLeastMeasured = 30;
// Markers farther apart than this are different markers (as the marker matching takes them).
constexpr float kMarkerTolerance = 3.0f;
// The clouds the search registers are thinned to about this many points each.
constexpr std::uint64_t kSearchPoints = 30000;
// The turns the search starts from, about the body's centre: these angles about each of 13 axes
// (the three coordinate axes, the six diagonals of the faces and the four of the cube), both ways.
constexpr double kSearchDegrees[] = {30.0, 60.0, 90.0};
// Of the placements the search's rough registrations reach, at most this many, tightest first, are
// refined and audited.
constexpr std::size_t kSearchAudited = 8;

template <class Body>
void overEach(std::size_t count, Body body)
{
    parallelForWithExceptions(
        arenaThreads(), 0, static_cast<long long>(count), [&](int, long long i) { body(static_cast<std::size_t>(i)); }, 1);
}

bool unitHasPoints(const auditUnit& u)
{
    return u.cloud && u.cloud->pointCount() > 0 && u.cloud->pointData() && u.cloud->normalData();
}

frameBox unitBox(const auditUnit& u, const Pose& pose)
{
    frameBox b;
    if (!unitHasPoints(u))
        return b;
    b.low = u.cloud->boxMin();
    b.high = u.cloud->boxMax();
    return b.placed(Mat4(pose));
}

float reachOfType(std::int32_t type)
{
    return icp_settings(type).max_distance;
}

// Points and normals of several units, each placed by its pose, every few points so that about
// `most` remain, with their kd-tree.
struct unitsCloud {
    std::vector<float> points, normals;
    icpDataPtr data;

    unitsCloud(const std::vector<const auditUnit*>& units, const std::vector<Pose>& poses, std::uint64_t most)
    {
        std::uint64_t total = 0;
        for (const auto* u : units)
            total += u->cloud->pointCount();
        const std::uint64_t stride = std::max<std::uint64_t>(1, (total + most - 1) / most);
        // the units' border points stay marked: where a unit's cloud ends, a frame's border is
        std::vector<std::uint64_t> border;
        for (std::size_t k = 0; k < units.size(); ++k) {
            const auto& c = *units[k]->cloud;
            const icpDataPtr own = c.getIcpData();
            const Mat4 m(poses[k]);
            for (std::uint64_t i = 0; i < c.pointCount(); i += stride) {
                if (own && own->skip_mask.test(i))
                    border.push_back(points.size() / 3);
                const point3f p = applyPoint(m, pointAt(c.pointData(), i));
                const point3f n = rotateVector(m, pointAt(c.normalData(), i));
                points.insert(points.end(), p.begin(), p.end());
                normals.insert(normals.end(), n.begin(), n.end());
            }
        }
        skipMask mask;
        if (!border.empty()) {
            mask = skipMask(points.size() / 3);
            for (const std::uint64_t i : border)
                mask.set(i);
        }
        auto settings = makeDefaultIcpSettings();
        settings->use_skip_mask = true;
        const icp engine(settings);
        data = engine.makeData(points.data(), normals.data(), points.size() / 3, mask, !points.empty());
    }
};

Pose turnAbout(const Eigen::Vector3d& centre, const Eigen::Vector3d& axis, double degrees)
{
    Pose t = Pose::Identity();
    const Eigen::Matrix3d R = Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
    t.topLeftCorner<3, 3>() = R;
    t.topRightCorner<3, 1>() = centre - R * centre;
    return t;
}

// The starting turns of the search: none first, then every angle about every axis, both ways.
std::vector<Pose> searchTurns(const Eigen::Vector3d& centre)
{
    std::vector<Eigen::Vector3d> axes = {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()};
    for (const double a : {1.0, -1.0}) {
        axes.emplace_back(1.0, a, 0.0);
        axes.emplace_back(1.0, 0.0, a);
        axes.emplace_back(0.0, 1.0, a);
    }
    for (const double a : {1.0, -1.0})
        for (const double b : {1.0, -1.0})
            axes.emplace_back(1.0, a, b);
    std::vector<Pose> turns{Pose::Identity()};
    for (const double degrees : kSearchDegrees)
        for (const auto& axis : axes)
            for (const double sign : {1.0, -1.0})
                turns.push_back(turnAbout(centre, axis, sign * degrees));
    return turns;
}

double turnDegrees(const Pose& p)
{
    const double c = std::clamp((p.topLeftCorner<3, 3>().trace() - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(c) * 180.0 / M_PI;
}

} // namespace

std::vector<point3f> collectMarkers(const std::vector<std::pair<const qelta::types::triMesh*, Pose>>& frames)
{
    std::vector<point3f> out;
    for (const auto& [mesh, pose] : frames) {
        if (!mesh || !mesh->hasMarkers())
            continue;
        const Mat4 m(pose);
        for (const auto& marker : mesh->getMarkers()) {
            const point3f p = applyPoint(m, marker.centre);
            const bool known = std::any_of(out.begin(), out.end(), [&](const point3f& q) { return (q - p).norm() <= kMarkerTolerance; });
            if (!known)
                out.push_back(p);
        }
    }
    return out;
}

unitMeeting measureUnits(const auditUnit& a, const Pose& poseA, const auditUnit& b, const Pose& poseB, std::int32_t settingsType)
{
    unitMeeting out;
    out.fit = std::numeric_limits<double>::max();
    if (!unitHasPoints(a) || !unitHasPoints(b))
        return out;
    const icpDataPtr da = a.cloud->getIcpData(), db = b.cloud->getIcpData();
    const icp_settings judge(settingsType);
    const Pose X = poseB.inverse() * poseA;
    const cloudMeeting m = measureMeeting(*da, Mat4(X), *db, judge, kAuditPoints);
    out.fit = m.fit;
    out.measured = m.measured;
    out.share = m.share;
    // A marker that lands on the other unit's surface, away from its border, was in that unit's
    // view: the other unit saw it too, unless the placement is wrong.
    const auto landOn = [&](const auditUnit& from, const Pose& move, const icp_data& into, const std::vector<point3f>& partners) {
        const Mat4 m4(move);
        for (const auto& marker : from.markers) {
            const point3f p = applyPoint(m4, marker);
            float d = 0.0f;
            const std::size_t j = into.index->nearest(p.data(), kMarkerTolerance * kMarkerTolerance, d);
            if (j == pointTree::none || (!into.skip_mask.empty() && into.skip_mask.test(j)))
                continue;
            const bool partner =
                std::any_of(partners.begin(), partners.end(), [&](const point3f& q) { return (q - p).norm() <= kMarkerTolerance; });
            ++(partner ? out.markersTogether : out.markersApart);
        }
    };
    landOn(a, X, *db, b.markers);
    landOn(b, X.inverse(), *da, a.markers);
    return out;
}

double medianFit(std::vector<double> fits)
{
    if (fits.empty())
        return 0.0;
    std::nth_element(fits.begin(), fits.begin() + static_cast<std::ptrdiff_t>(fits.size() / 2), fits.end());
    return fits[fits.size() / 2];
}

auditResult auditPlacements(const std::vector<auditUnit>& units, const std::vector<auditFrame>& frames,
                            const std::vector<std::int32_t>& settingsTypes, double pairScale, std::uint64_t seed,
                            const std::vector<char>& known)
{
    const std::size_t n = units.size();
    auditResult result;
    result.moved.assign(n, Pose::Identity());
    result.placed.assign(n, 0);
    result.followsNeighbour.assign(n, 0);
    if (n == 0)
        return result;
    std::vector<Pose> pose(n);
    for (std::size_t i = 0; i < n; ++i)
        pose[i] = units[i].pose;
    const auto typeOf = [&](std::size_t i) {
        return units[i].scan < settingsTypes.size() ? settingsTypes[units[i].scan] : 0;
    };
    const auto pairType = [&](std::size_t i, std::size_t j) { return pairSettingsType(typeOf(i), typeOf(j)); };

    // Every pair of units whose boxes come within reach of each other, measured where they lie.
    std::vector<frameBox> boxes(n);
    for (std::size_t i = 0; i < n; ++i)
        boxes[i] = unitBox(units[i], pose[i]);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (unitHasPoints(units[i]) && unitHasPoints(units[j]) && boxes[i].gap(boxes[j]) <= reachOfType(pairType(i, j)))
                pairs.emplace_back(i, j);
    std::vector<unitMeeting> meetings(pairs.size());
    overEach(pairs.size(), [&](std::size_t q) {
        const auto [i, j] = pairs[q];
        meetings[q] = measureUnits(units[i], pose[i], units[j], pose[j], pairType(i, j));
    });

    const double median = pairScale;
    // 1: consistent, -1: inconsistent, 0: the units graze and the pair says nothing.
    const auto judge = [&](const unitMeeting& m, std::size_t i, std::size_t j) {
        if (m.measured < kLeastMeasured)
            return 0;
        if (!(m.fit <= kAuditFactor * std::max(median, scannerNoise(pairType(i, j)))))
            return -1;
        if (m.markersApart > 0 && m.markersApart >= m.markersTogether)
            return -1;
        return 1;
    };
    std::vector<std::vector<std::size_t>> good(n), bad(n);
    for (std::size_t q = 0; q < pairs.size(); ++q) {
        const auto [i, j] = pairs[q];
        const int verdict = judge(meetings[q], i, j);
        if (verdict > 0) {
            good[i].push_back(j);
            good[j].push_back(i);
        } else if (verdict < 0) {
            bad[i].push_back(j);
            bad[j].push_back(i);
        }
    }

    // Of the units in `alive`, the largest set that consistent pairs join and no inconsistent pair
    // splits (by frames; of equals, the one with the earliest unit): a unit inside with the most
    // inconsistent pairs inside (the later of equals) leaves until none is left.
    const auto frameCount = [&](const std::vector<std::size_t>& set) {
        std::size_t count = 0;
        for (const std::size_t u : set)
            count += units[u].frames.size();
        return count;
    };
    const auto largestSet = [&](std::vector<char> alive) {
        for (;;) {
            std::vector<std::size_t> best;
            std::vector<char> seen(n, 0);
            for (std::size_t first = 0; first < n; ++first) {
                if (!alive[first] || seen[first])
                    continue;
                std::vector<std::size_t> set{first}, todo{first};
                seen[first] = 1;
                while (!todo.empty()) {
                    const std::size_t u = todo.back();
                    todo.pop_back();
                    for (const std::size_t v : good[u]) {
                        if (alive[v] && !seen[v]) {
                            seen[v] = 1;
                            set.push_back(v);
                            todo.push_back(v);
                        }
                    }
                }
                std::sort(set.begin(), set.end());
                if (frameCount(set) > frameCount(best))
                    best = std::move(set);
            }
            std::vector<char> inside(n, 0);
            for (const std::size_t u : best)
                inside[u] = 1;
            std::size_t worst = n, most = 0;
            for (const std::size_t u : best) {
                std::size_t count = 0;
                for (const std::size_t v : bad[u])
                    count += inside[v];
                if (count > 0 && count >= most) {
                    most = count;
                    worst = u;
                }
            }
            if (worst == n)
                return best;
            alive[worst] = 0;
        }
    };
    // The placed units first, then the blocks: the sets the other units of each scan make.
    std::vector<std::vector<std::size_t>> blocks;
    {
        std::vector<char> remaining(n, 0);
        for (std::size_t i = 0; i < n; ++i)
            remaining[i] = unitHasPoints(units[i]);
        std::vector<std::size_t> core;
        if (known.empty()) {
            core = largestSet(remaining);
        } else {
            for (std::size_t i = 0; i < n; ++i)
                if (remaining[i] && i < known.size() && known[i])
                    core.push_back(i);
        }
        if (core.empty())
            return result;
        for (const std::size_t u : core) {
            result.placed[u] = 1;
            remaining[u] = 0;
        }
        for (std::size_t scan = 0; scan < settingsTypes.size() || scan == 0; ++scan) {
            std::vector<char> ofScan(n, 0);
            for (std::size_t i = 0; i < n; ++i)
                ofScan[i] = remaining[i] && units[i].scan == scan;
            while (std::find(ofScan.begin(), ofScan.end(), 1) != ofScan.end()) {
                std::vector<std::size_t> set = largestSet(ofScan);
                if (set.empty())
                    break;
                for (const std::size_t u : set)
                    ofScan[u] = 0;
                blocks.push_back(std::move(set));
            }
        }
    }
    std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });

    // A block moved by `D` (world) meets at least one placed unit consistently and none otherwise.
    const auto acceptable = [&](const std::vector<std::size_t>& block, const Pose& D) {
        std::size_t consistent = 0;
        for (const std::size_t u : block) {
            const Pose at = D * pose[u];
            const frameBox box = unitBox(units[u], at);
            for (std::size_t v = 0; v < n; ++v) {
                if (!result.placed[v] || box.gap(unitBox(units[v], pose[v])) > reachOfType(pairType(u, v)))
                    continue;
                const int verdict = judge(measureUnits(units[u], at, units[v], pose[v], pairType(u, v)), u, v);
                if (verdict < 0)
                    return false;
                consistent += verdict > 0;
            }
        }
        return consistent > 0;
    };

    // Where the scanner's motion puts a block: from the nearest placed frame of its scan before
    // its first frame, else after it, else where its scan was stored.
    std::map<std::pair<std::size_t, std::int64_t>, const auditFrame*> frameAt;
    for (const auto& f : frames)
        frameAt[{f.scan, f.frame}] = &f;
    const auto motionOf = [&](const std::vector<std::size_t>& block, bool& follows) {
        const std::size_t u0 = block.front();
        const auto found = frameAt.find({units[u0].scan, units[u0].frames.front()});
        follows = false;
        if (found == frameAt.end())
            return Pose(Pose::Identity());
        const auditFrame& f0 = *found->second;
        const auditFrame* anchor = nullptr;
        for (auto it = std::make_reverse_iterator(found); it != frameAt.rend() && it->first.first == f0.scan; ++it)
            if (result.placed[it->second->unit]) {
                anchor = it->second;
                break;
            }
        for (auto it = std::next(found); !anchor && it != frameAt.end() && it->first.first == f0.scan; ++it)
            if (result.placed[it->second->unit])
                anchor = it->second;
        Pose world = f0.stored;
        if (anchor) {
            follows = true;
            world = pose[anchor->unit] * anchor->local * anchor->stored.inverse() * f0.stored;
        }
        return Pose(world * f0.local.inverse() * pose[u0].inverse());
    };

    // The block's clouds where `D` puts it and of the placed units, with their markers and boxes.
    struct Clouds {
        std::unique_ptr<unitsCloud> moving, fixed;
        std::vector<point3f> movingMarkers, fixedMarkers;
        frameBox movingBox, fixedBox;
    };
    const auto cloudsOf = [&](const std::vector<std::size_t>& block, const Pose& D) {
        Clouds c;
        std::vector<const auditUnit*> own, placedUnits;
        std::vector<Pose> ownPoses, placedPoses;
        for (const std::size_t u : block) {
            own.push_back(&units[u]);
            ownPoses.push_back(D * pose[u]);
            c.movingBox.add(unitBox(units[u], ownPoses.back()));
            for (const auto& m : units[u].markers)
                c.movingMarkers.push_back(applyPoint(Mat4(ownPoses.back()), m));
        }
        for (std::size_t v = 0; v < n; ++v) {
            if (!result.placed[v])
                continue;
            placedUnits.push_back(&units[v]);
            placedPoses.push_back(pose[v]);
            c.fixedBox.add(unitBox(units[v], pose[v]));
            for (const auto& m : units[v].markers)
                c.fixedMarkers.push_back(applyPoint(Mat4(pose[v]), m));
        }
        c.moving = std::make_unique<unitsCloud>(own, ownPoses, kSearchPoints);
        c.fixed = std::make_unique<unitsCloud>(placedUnits, placedPoses, kSearchPoints);
        return c;
    };
    const auto usable = [](const Clouds& c) { return c.moving->data && c.fixed->data && c.fixed->data->index; };

    // The block registered onto the placed units from where `D` puts it, by the correction rule of
    // every registration (correctionCheck.h): the correction when it is verified, else none.
    const auto refine = [&](const std::vector<std::size_t>& block, const Clouds& c, Pose& correction) {
        if (!usable(c))
            return false;
        const std::int32_t type = typeOf(block.front());
        auto fine = makeIcpSettings(type);
        fine->use_skip_mask = true;
        fine->seed = registrationSeed({seed, block.front(), 5});
        const checkedRegistration checked =
            registerChecked(c.moving->data, Mat4::Identity(), c.fixed->data, {{Mat4::Identity(), {}, fine, nullptr}},
                            icp_settings(type), scannerNoise(type));
        correction = Pose(checked.placement);
        return checked.outcome == checkedCorrection::corrected;
    };

    // The global search: the block's placement among turns about the body's centre and the
    // placement shared markers give, each refined by the ICP onto the placed units and audited.
    const auto search = [&](const std::vector<std::size_t>& block, const Clouds& c, const Pose& D, Pose& found) {
        // a block stored further off than half the body is not a jump the search can undo
        if (!usable(c) || c.movingBox.gap(c.fixedBox) > 0.5 * c.fixedBox.diagonal())
            return false;
        const unitsCloud& moving = *c.moving;
        const unitsCloud& fixedCloud = *c.fixed;
        const auto& ownMarkers = c.movingMarkers;
        const auto& placedMarkers = c.fixedMarkers;
        frameBox all = c.movingBox;
        all.add(c.fixedBox);
        const Eigen::Vector3d centre = 0.5 * (all.low + all.high);
        std::vector<Pose> starts;
        {
            icpCorrespondences matched;
            matrix4d transform;
            if (ownMarkers.size() >= 3 && placedMarkers.size() >= 3 &&
                matchMarkers(ownMarkers, placedMarkers, matched, transform, -1.0f) && !matched.empty())
                starts.push_back(poseFromRows(transform.data()));
        }
        for (const Pose& t : searchTurns(centre))
            starts.push_back(t);
        const std::int32_t type = typeOf(block.front());
        // Every start, roughly: a coarse pass and a short fine one on a share of the points.
        std::vector<Pose> reached(starts.size(), Pose::Identity());
        std::vector<cloudMeeting> there(starts.size());
        overEach(starts.size(), [&](std::size_t k) {
            auto coarseSettings = makeCoarseIcpSettings(type);
            coarseSettings->seed = registrationSeed({seed, block.front(), k, 0});
            auto fineSettings = makeIcpSettings(type);
            fineSettings->sample_fraction = 0.2f;
            fineSettings->max_iterations = 10;
            fineSettings->use_skip_mask = true;
            fineSettings->seed = registrationSeed({seed, block.front(), k, 1});
            Mat4 X = Mat4(starts[k]);
            icp_statistics out;
            if (icp(coarseSettings).run(moving.data, fromMat4(X), fixedCloud.data, qelta::types::identity4d(), out))
                X = toMat4(out.transform) * X;
            out = icp_statistics();
            if (icp(fineSettings).run(moving.data, fromMat4(X), fixedCloud.data, qelta::types::identity4d(), out))
                X = toMat4(out.transform) * X;
            reached[k] = Pose(X);
            there[k] = measureMeeting(*moving.data, X, *fixedCloud.data, icp_settings(type), kAuditPoints / 2);
        });
        // The tightest, each at least a degree or a unit from those before it, refined on every
        // point and audited, tightest first.
        const auto tightestFirst = [](const std::vector<cloudMeeting>& m, std::vector<std::size_t> order) {
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return m[a].fit < m[b].fit; });
            return order;
        };
        const auto sameAs = [&](const Pose& a, const Pose& b) {
            const Pose d = a.inverse() * b;
            return turnDegrees(d) < 1.0 && (d.topLeftCorner<3, 3>() * centre + d.topRightCorner<3, 1>() - centre).norm() < 1.0;
        };
        std::vector<std::size_t> measured;
        for (std::size_t k = 0; k < starts.size(); ++k)
            if (there[k].measured >= kLeastMeasured)
                measured.push_back(k);
        std::vector<Pose> chosen;
        for (const std::size_t k : tightestFirst(there, measured)) {
            if (chosen.size() >= kSearchAudited)
                break;
            if (std::none_of(chosen.begin(), chosen.end(), [&](const Pose& t) { return sameAs(t, reached[k]); }))
                chosen.push_back(reached[k]);
        }
        std::vector<Pose> refined(chosen.size());
        std::vector<cloudMeeting> refinedThere(chosen.size());
        overEach(chosen.size(), [&](std::size_t k) {
            auto polish = makeIcpSettings(type);
            polish->use_skip_mask = true;
            polish->max_iterations = 60;
            icp_statistics out;
            refined[k] = chosen[k];
            if (icp(polish).run(moving.data, fromMat4(Mat4(chosen[k])), fixedCloud.data, qelta::types::identity4d(), out))
                refined[k] = Pose(toMat4(out.transform)) * chosen[k];
            refinedThere[k] = measureMeeting(*moving.data, Mat4(refined[k]), *fixedCloud.data, icp_settings(type), kAuditPoints);
        });
        std::vector<std::size_t> each(chosen.size());
        for (std::size_t k = 0; k < each.size(); ++k)
            each[k] = k;
        for (const std::size_t k : tightestFirst(refinedThere, each)) {
            if (acceptable(block, refined[k] * D)) {
                found = refined[k] * D;
                return true;
            }
        }
        return false;
    };

    for (const auto& block : blocks) {
        Pose D = Pose::Identity();
        bool placed = acceptable(block, D);
        bool follows = false;
        const Pose motion = motionOf(block, follows);
        if (!placed) {
            // From the scanner's motion: a correction verified there, else the motion itself,
            // else what the search finds.
            const Clouds clouds = cloudsOf(block, motion);
            Pose correction;
            if (refine(block, clouds, correction) && acceptable(block, correction * motion)) {
                D = correction * motion;
                placed = true;
            } else if (acceptable(block, motion)) {
                D = motion;
                placed = true;
            } else {
                // Only a block the scanner's motion ties to a placed frame of its scan can have
                // jumped: a scan that nothing joins has no motion to the others to search from.
                Pose found;
                placed = follows && search(block, clouds, motion, found);
                D = placed ? found : motion;
            }
        }
        for (const std::size_t u : block) {
            result.moved[u] = D;
            pose[u] = D * pose[u];
            result.placed[u] = placed;
            result.followsNeighbour[u] = follows;
        }
    }
    return result;
}

} // namespace qelta::algorithms
