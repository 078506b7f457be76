// Placeholders for chart routines that are built with the charting internals. Each one goes away
// when its real definition lands; until then it reports that it is not available. Nothing calls
// them yet.
#include "algorithms/atlas/charting.h"

namespace Charting {

std::uint32_t VertexFanWalker::Across() const { return kNoIndex; }
bool VertexFanWalker::HasNext() const { return false; }
bool VertexFanWalker::Advance() { return false; }
bool VertexFanWalker::StartAt(std::uint32_t, std::uint32_t, std::uint64_t) { return false; }

float ComputeFaceMetricTransform(const float*, float area, float, float* transform)
{
    if (transform) {
        transform[0] = transform[3] = 1.0f;
        transform[1] = transform[2] = 0.0f;
    }
    return area;
}

} // namespace Charting
