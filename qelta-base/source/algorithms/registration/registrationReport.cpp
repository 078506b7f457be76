#include "algorithms/registration/registrationReport.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include <Eigen/Core>

#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

std::vector<std::pair<std::int64_t, std::int64_t>> frameRuns(const std::vector<std::int64_t>& frames)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const std::int64_t f : frames) {
        if (!runs.empty() && runs.back().second + 1 == f)
            runs.back().second = f;
        else
            runs.emplace_back(f, f);
    }
    return runs;
}

std::string describeUnplaced(const unplacedFrames& entry)
{
    const std::string scan = std::to_string(entry.scan);
    if (entry.wholeScan)
        return "could not register scan " + scan + ": nothing joins it to the registered scans";
    std::string list;
    for (const auto& [first, last] : frameRuns(entry.frames))
        list += (list.empty() ? "" : ", ") + std::to_string(first) + (last > first ? "-" + std::to_string(last) : "");
    return std::string(entry.frames.size() == 1 ? "could not register frame " : "could not register frames ") + list +
           " of scan " + scan;
}

namespace {

struct Box {
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d high = -low;

    bool empty() const { return !(low.x() <= high.x()); }
    void add(const Box& b)
    {
        low = low.cwiseMin(b.low);
        high = high.cwiseMax(b.high);
    }
    // The widest gap between the two along any axis; 0 where they overlap.
    double gap(const Box& b) const
    {
        const Eigen::Vector3d apart = (b.low - high).cwiseMax(low - b.high).cwiseMax(0.0);
        return apart.norm();
    }
};

// The box of a frame's points where `pose` (row by row) places them.
Box placedBox(const qelta::types::triMesh* mesh, const double* pose)
{
    Box box;
    const float* p = mesh ? mesh->getPoints() : nullptr;
    const std::uint64_t n = p ? mesh->getPointCount() : 0;
    if (n == 0)
        return box;
    Eigen::Vector3d low(p[0], p[1], p[2]), high = low;
    for (std::uint64_t i = 1; i < n; ++i) {
        const Eigen::Vector3d q(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        low = low.cwiseMin(q);
        high = high.cwiseMax(q);
    }
    const Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> m(pose);
    for (int corner = 0; corner < 8; ++corner) {
        const Eigen::Vector3d c(corner & 1 ? high.x() : low.x(), corner & 2 ? high.y() : low.y(),
                                corner & 4 ? high.z() : low.z());
        const Eigen::Vector3d moved = m.topLeftCorner<3, 3>() * c + m.topRightCorner<3, 1>();
        box.low = box.low.cwiseMin(moved);
        box.high = box.high.cwiseMax(moved);
    }
    return box;
}

} // namespace

void markFarFrames(std::vector<unplacedFrames>& entries, const std::vector<std::shared_ptr<qelta::types::scan>>& output)
{
    std::map<std::size_t, std::set<std::int64_t>> listed;
    for (const auto& e : entries)
        listed[e.scan].insert(e.frames.begin(), e.frames.end());
    Box placed;
    for (std::size_t s = 0; s < output.size(); ++s) {
        const auto& scan = output[s];
        for (int f = 0; scan && f < scan->frameCount(); ++f)
            if (!listed[s].count(f))
                placed.add(placedBox(scan->frameAt(f).get(), scan->getFrameTransform(f)));
    }
    for (auto& e : entries) {
        e.apart.clear();
        const auto& scan = e.scan < output.size() ? output[e.scan] : nullptr;
        if (placed.empty() || !scan)
            continue;
        const double reach = (placed.high - placed.low).norm();
        for (const std::int64_t f : e.frames) {
            if (f < 0 || f >= scan->frameCount())
                continue;
            const Box box = placedBox(scan->frameAt(static_cast<int>(f)).get(), scan->getFrameTransform(static_cast<int>(f)));
            if (!box.empty() && placed.gap(box) > reach)
                e.apart.push_back(f);
        }
    }
}

} // namespace qelta::algorithms
