// The steps of one texturing run, told apart by the stage's own log lines: each line that ends a
// step records the time since the run began, the peak memory since the step before (VmHWM, reset
// at every step's end) and the resident memory at its end. The steps, in the order they end:
//   init             the hidden context and the working mesh, up to the start of the atlas
//   photos           the photos' decoding, undistortion and sharpening and the mesh's upload
//   visibility       the depth tests of every photo (split by the stage into the OpenGL calls of
//                    the draws and read-backs and the processor's work around them)
//   atlas wait       what is left of the atlas after that
//   blend plan       the photo assignment, the photos' upload and the faces' draw data
//   blending         the drawing in atlas space, the normalisation and the gap filling
// The atlas runs on its own thread from the end of init; its step ends when it logs its end, and
// it is given from init on. Header-only; feed it the log lines (without the log's prefix) and call
// finish() when the run has returned. A run that hands `atlas` to the stage's atlas settings also
// gets the atlas's own phases printed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "algorithms/atlas/atlasStatistics.h"
#include "support/processMemory.h"

namespace bench {

class textureSteps {
public:
    struct mark {
        std::string step;
        double seconds, peakMiB, residentMiB;
    };

    textureSteps() : start_(Clock::now())
    {
        testsupport::resetPeak();
    }

    // The atlas's statistics record, for the stage's atlas settings when the run can hand it on.
    Charting::AtlasStatistics atlas;
    bool atlasHandedOn = false;

    // A line of the stage's log, without "message: " and the like.
    void line(const std::string& t)
    {
        if (t == "generating atlas...")
            note("init");
        else if (t == "estimating visibility...")
            note("photos");
        else if (t.rfind("visibility estimated in ", 0) == 0) {
            std::sscanf(t.c_str(), "visibility estimated in %lf s, %lf s", &visibility_, &drawing_);
            note("visibility");
        } else if (t.rfind("blending prepared in ", 0) == 0)
            note("blend plan");
        else if (t.rfind("atlas generated", 0) == 0)
            note("atlas (own thread)");
        else if (t == "blending...")
            note("atlas wait");
    }
    void finish() { note("blending"); }

    // The run's peak: the highest of the steps'.
    double peakMiB() const
    {
        double peak = 0.0;
        for (const mark& m : marks_)
            peak = std::max(peak, m.peakMiB);
        return peak;
    }

    void print() const
    {
        auto at = [this](const char* step) {
            for (const mark& m : marks_)
                if (m.step == step)
                    return m.seconds;
            return -1.0;
        };
        std::printf("  %-20s %9s %9s %10s %12s\n", "step ends", "at s", "step s", "peak MiB", "resident MiB");
        double previous = 0.0;
        for (const mark& m : marks_) {
            std::printf("  %-20s %9.2f %9.2f %10.0f %12.0f\n", m.step.c_str(), m.seconds, m.seconds - previous,
                        m.peakMiB, m.residentMiB);
            previous = m.seconds;
        }
        const double atlasFrom = at("init"), atlasTo = at("atlas (own thread)");
        if (atlasFrom >= 0 && atlasTo >= 0)
            std::printf("  atlas %.2f s on its own thread (from the end of init)\n", atlasTo - atlasFrom);
        if (atlasHandedOn) {
            using Charting::AtlasPhase;
            auto seconds = [this](AtlasPhase phase) { return atlas.Seconds(phase); };
            std::printf("  in the atlas, s: initial charts %.2f (loop cuts %.2f, vertex importance %.2f, of it the "
                        "collapse chain %.2f), partition %.2f, merging %.2f (waiting for joins %.2f), packing %.2f; "
                        "the longest layout of one chart %.2f s (%u faces)\n",
                        seconds(AtlasPhase::InitialCharts), seconds(AtlasPhase::LoopCuts),
                        seconds(AtlasPhase::ImportanceOrder), seconds(AtlasPhase::CollapseChain),
                        seconds(AtlasPhase::Partition), seconds(AtlasPhase::Merging), seconds(AtlasPhase::MergeWaits),
                        seconds(AtlasPhase::Packing) + seconds(AtlasPhase::Repacking), atlas.LongestLayoutSeconds(),
                        atlas.LongestLayoutFaces());
        }
        std::printf("  visibility %.2f s: OpenGL draws and read-backs %.2f s, the processor's work around them "
                    "%.2f s\n",
                    visibility_, drawing_, visibility_ - drawing_);
        std::printf("  peak %.0f MiB\n", peakMiB());
    }

    const std::vector<mark>& marks() const { return marks_; }

private:
    using Clock = std::chrono::steady_clock;
    void note(const std::string& step)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        marks_.push_back({step, std::chrono::duration<double>(Clock::now() - start_).count(),
                          testsupport::statusMiB("VmHWM"), testsupport::statusMiB("VmRSS")});
        testsupport::resetPeak();
    }

    Clock::time_point start_;
    std::mutex mutex_;
    std::vector<mark> marks_;
    double visibility_ = 0.0, drawing_ = 0.0;
};

} // namespace bench
