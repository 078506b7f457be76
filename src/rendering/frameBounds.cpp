/*
 * Joins the stored boxes of a set of frames into one box and derives from it the centre, radius
 * and extent that a view frames.
 */
#include "rendering/frameBounds.h"

#include <algorithm>
#include <cmath>

#include "model/IModelStorage.h"

SceneBounds frameBounds(IModelStorage* storage, const QSet<quint64>& ids)
{
    // The box starts inverted, so the first record replaces both corners; if it is still inverted
    // after the loop, no frame had a record.
    const float big = 3.4028235e38f;
    float lo[3] = {big, big, big};
    float hi[3] = {-big, -big, -big};
    for (quint64 id : ids) {
        ModelFrameRecord record;
        if (!storage || !storage->GetFrameInfo(id, record))
            continue;
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], record.render.boxMin[a]);
            hi[a] = std::max(hi[a], record.render.boxMax[a]);
        }
    }
    SceneBounds bounds;
    // No record answered: nothing to frame.
    if (lo[0] > hi[0])
        return bounds;
    // A joint box from (0,0,0) to (2,4,4) has halves 1, 2 and 2: the squares sum to 9, so the
    // radius is 3 and the extent 12.
    double squared = 0;
    for (int a = 0; a < 3; ++a) {
        bounds.centre[a] = (lo[a] + hi[a]) / 2.f;
        const double half = (static_cast<double>(hi[a]) - lo[a]) / 2.0;
        squared += half * half;
    }
    bounds.radius = static_cast<float>(std::sqrt(squared));
    bounds.extent = 4.f * bounds.radius;
    return bounds;
}
