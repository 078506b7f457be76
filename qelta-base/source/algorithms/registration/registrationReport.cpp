/*
 * Turns lists of unplaced frames into log text and marks the listed frames that ended up away from
 * the main body of the output. The marking boxes each frame with points at its output transform,
 * merges near boxes with a union-find over all scans together, then looks each listed frame up by
 * scan position and frame index. The text is built from runs of consecutive indices.
 */
#include "algorithms/registration/registrationReport.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "algorithms/registration/frameBox.h"

#include "types/scan.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

std::vector<std::pair<std::int64_t, std::int64_t>> frameRuns(const std::vector<std::int64_t>& frames)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    for (const std::int64_t f : frames) {
        // Only an index exactly one past the last run's end extends it, so a repeated or
        // descending index opens a new run.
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
    // The wording follows the number of frames, not of runs: 3, 4, 5 is one run but still reads
    // "frames 3-5".
    return std::string(entry.frames.size() == 1 ? "could not register frame " : "could not register frames ") + list +
           " of scan " + scan;
}

void markFarFrames(std::vector<unplacedFrames>& entries, const std::vector<std::shared_ptr<qelta::types::scan>>& output)
{
    // Every frame with points, where the output places it.
    struct Placed {
        std::size_t scan;
        int frame;
        frameBox box;
    };
    std::vector<Placed> frames;
    for (std::size_t s = 0; s < output.size(); ++s) {
        const auto& scan = output[s];
        // A null scan is skipped but still uses up its position, which entries refer to.
        for (int f = 0; scan && f < scan->frameCount(); ++f) {
            const frameBox box = frameBox::of(scan->frameAt(f).get()).placed(toMat4(scan->getFrameTransform(f)));
            if (!box.empty())
                frames.push_back({s, f, box});
        }
    }
    // Clusters of frames that overlap or lie near each other (closer than the smaller frame is
    // across), each named by its first frame.
    std::vector<std::size_t> cluster(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        cluster[i] = i;
    auto root = [&](std::size_t i) {
        // Halves the path while climbing; links only ever point to lower indices, so this ends at
        // the cluster's lowest index.
        while (cluster[i] != i)
            i = cluster[i] = cluster[cluster[i]];
        return i;
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (std::size_t j = i + 1; j < frames.size(); ++j) {
            // With diagonals 10 and 4, a gap of 4 still joins the two frames and a gap of 5 does
            // not.
            const double near = std::min(frames[i].box.diagonal(), frames[j].box.diagonal());
            if (frames[i].box.gap(frames[j].box) <= near) {
                const std::size_t a = root(i), b = root(j);
                cluster[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    // The largest cluster (by frames; the first of equals) is the object; only listed frames in
    // any other cluster are apart from it.
    std::vector<std::size_t> size(frames.size(), 0);
    for (std::size_t i = 0; i < frames.size(); ++i)
        ++size[root(i)];
    std::size_t largest = 0;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (size[root(i)] > size[largest])
            largest = root(i);
    std::map<std::pair<std::size_t, std::int64_t>, bool> apart;
    for (std::size_t i = 0; i < frames.size(); ++i)
        apart[{frames[i].scan, frames[i].frame}] = root(i) != largest;
    for (auto& e : entries) {
        e.apart.clear();
        for (const std::int64_t f : e.frames) {
            const auto found = apart.find({e.scan, f});
            // A listed frame without points has no entry in the map and is not marked.
            if (found != apart.end() && found->second)
                e.apart.push_back(f);
        }
    }
}

} // namespace qelta::algorithms
