// The remeshing stage: every frame of every input scan is copied and remeshed to the configured
// edge length (uniform) or curvature-driven length (adaptive), see remesher.h; the input scans are
// not changed. init refuses an edge length that is not above 0 (types::refusedInput); run refuses
// a frame whose remeshing would make more than `maxRemeshedFaces` faces and reports running out of
// memory as a failure (types::refusedInput), never as an empty result. Cancellation is tested
// before and after each frame.
#pragma once

#include <memory>

#include "algorithms/mesh/frameStage.h"
#include "algorithms/mesh/meshStageSettings.h"
#include "algorithms/mesh/remesher.h"

namespace qelta::algorithms {

// Passes each remesher's own 0..100 on to the stage's progress hook.
class remeshProgress final : public ProgressEmitter {
public:
    remeshProgress(qelta::types::iProgress* hook, int itemCount) : itemCount(itemCount), hook_(hook) {}
    void report(double percent) override
    {
        if (hook_)
            hook_->progress(static_cast<int>(percent));
    }
    int itemsDone = 0;
    int itemCount;

private:
    qelta::types::iProgress* hook_;
};

class remeshAlgorithm : public frameStage {
public:
    static constexpr double maxRemeshedFaces = 40e6;

    explicit remeshAlgorithm(const remeshSettings& settings) : settings_(settings) {}
    const char* name() override { return "remesh algorithm"; }
    int init(algorithmData* record) override;
    int run(int part) override;

private:
    void checkExpectedSize(const qelta::types::triMeshKernel& mesh) const;

    remeshSettings settings_;
    std::unique_ptr<remeshProgress> progressAdapter_;
};

} // namespace qelta::algorithms
