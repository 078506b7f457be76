#include "algorithms/registration/registrationReport.h"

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

} // namespace qelta::algorithms
