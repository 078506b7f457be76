// The texturing stage's progress bar from its three parts: the atlas, on a thread of its own, and
// the visibility estimation (with the blending's preparation) run side by side; the blending comes
// after both. Each part reports how much of it is done, from any thread and in any order; the
// stage forwards the weighted sum of the parts to its parent as a percent, increases only, one
// report at a time, so the parent sees a rising sequence whatever the threads do. A part's report
// below one it made before is ignored. Never throws; the parent may be null.
#pragma once

#include <mutex>

#include "types/hooks.h"

namespace qelta::algorithms {

class textureProgress {
public:
    // The parts' shares of the bar (they add up to 1). On the sample project with the default
    // 4096 x 4096 texture the atlas took 11 s, the blending after it 7 s and the visibility pass
    // beside the atlas 2 s; the atlas's part grows with the faces, the blending's with the texels.
    static constexpr float kAtlasShare = 0.45f;
    static constexpr float kVisibilityShare = 0.10f;
    static constexpr float kBlendingShare = 0.45f;

    explicit textureProgress(qelta::types::iProgress* parent);
    textureProgress(const textureProgress&) = delete;
    textureProgress& operator=(const textureProgress&) = delete;

    // The share of the atlas done, 0 to 1 (values outside are clamped, NaN ignored).
    void atlas(float done);
    // Percent hooks of the other two parts.
    qelta::types::iProgress& visibility() { return visibility_; }
    qelta::types::iProgress& blending() { return blending_; }

private:
    enum part { atlasPart, visibilityPart, blendingPart, partCount };
    class percentOfPart : public qelta::types::iProgress {
    public:
        percentOfPart(textureProgress& owner, part which) : owner_(owner), part_(which) {}
        void progress(int percent) override { owner_.set(part_, static_cast<float>(percent) / 100.0f); }

    private:
        textureProgress& owner_;
        part part_;
    };

    void set(part which, float done);

    qelta::types::iProgress* parent_;
    std::mutex mutex_; // the parts' shares, the last report and the report itself
    float done_[partCount] = {0.0f, 0.0f, 0.0f};
    int reported_ = 0;
    percentOfPart visibility_;
    percentOfPart blending_;
};

} // namespace qelta::algorithms
