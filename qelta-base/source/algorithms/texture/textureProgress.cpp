#include "algorithms/texture/textureProgress.h"

#include <cmath>

namespace qelta::algorithms {

textureProgress::textureProgress(qelta::types::iProgress* parent)
    : parent_(parent), visibility_(*this, visibilityPart), blending_(*this, blendingPart)
{
}

void textureProgress::atlas(float done)
{
    set(atlasPart, done);
}

void textureProgress::set(part which, float done)
{
    if (std::isnan(done))
        return;
    done = done < 0.0f ? 0.0f : done > 1.0f ? 1.0f : done;
    std::lock_guard<std::mutex> lock(mutex_);
    if (done <= done_[which])
        return;
    done_[which] = done;
    const float whole = kAtlasShare * done_[atlasPart] + kVisibilityShare * done_[visibilityPart] +
                        kBlendingShare * done_[blendingPart];
    // Rounded down: 100 only when every part has ended (the shares' sum may round a little short
    // of 1, which the blending's own 100 makes up).
    int percent = static_cast<int>(whole * 100.0f + 1e-3f);
    if (done_[atlasPart] >= 1.0f && done_[visibilityPart] >= 1.0f && done_[blendingPart] >= 1.0f)
        percent = 100;
    else if (percent > 99)
        percent = 99;
    if (percent <= reported_)
        return;
    reported_ = percent;
    // Under the lock, so that two threads' reports reach the parent in the order of their values.
    if (parent_)
        parent_->progress(percent);
}

} // namespace qelta::algorithms
