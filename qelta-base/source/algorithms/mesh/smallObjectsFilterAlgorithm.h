// The "Filtering by Size" stage: every frame of every input scan is copied and its small
// connected parts removed (see smallComponents.h); the input scans are not changed. Runs on all
// runner threads, one frame at a time; cancellation is tested after each frame.
#pragma once

#include "algorithms/mesh/frameStage.h"
#include "algorithms/mesh/meshStageSettings.h"

namespace qelta::algorithms {

class smallObjectsFilterAlgorithm : public frameStage {
public:
    explicit smallObjectsFilterAlgorithm(smallObjectsFilterSettings settings) : settings_(settings) {}
    const char* name() override { return "small objects filter algorithm"; }
    int run(int part) override;

private:
    smallObjectsFilterSettings settings_;
};

} // namespace qelta::algorithms
