// The benchmarks of the stages that reshape a surface, set beside a peer library: the two
// scan-like inputs of 200,000 faces (a closed lumpy body; an open one with holes, thin fins and
// tubes and loose patches), the time of both sides on each, and how far each result lies from
// its input: the worst and the mean distance each way (input to result, result to input, sampled
// over the faces) and the Hausdorff distance, all as shares of the input's bounding diagonal,
// with the place of the worst distance. Header-only.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "peerRatio.h"
#include "support/meshMeasures.h"
#include "support/shapeMeshes.h"
#include "types/scan.h"
#include "types/triMesh.h"

namespace peer {

struct deviationFigures {
    testsupport::surfaceDeviation toResult, toInput; // input -> result, result -> input
    double diagonal = 0.0;
    double hausdorff() const { return std::max(toResult.worst, toInput.worst) / diagonal; }
};

inline deviationFigures deviationOf(const qelta::types::triMesh& input, const qelta::types::triMesh& result)
{
    deviationFigures d;
    d.diagonal = testsupport::boundingDiagonal(input.kernel());
    d.toResult = testsupport::sampledDistance(input.kernel(), result.kernel());
    d.toInput = testsupport::sampledDistance(result.kernel(), input.kernel());
    return d;
}

inline void printDeviation(const std::string& what, const qelta::types::triMesh& input,
                           const qelta::types::triMesh& result)
{
    const deviationFigures d = deviationOf(input, result);
    const auto& w = d.toResult.worst > d.toInput.worst ? d.toResult.worstAt : d.toInput.worstAt;
    std::printf("%-44s faces %7zu  of diagonal: hausdorff %.2e  in->out worst %.2e mean %.2e  out->in worst %.2e "
                "mean %.2e  (worst %.3f units at %.2f %.2f %.2f)\n",
                what.c_str(), result.kernel().n_faces(), d.hausdorff(), d.toResult.worst / d.diagonal,
                d.toResult.mean / d.diagonal, d.toInput.worst / d.diagonal, d.toInput.mean / d.diagonal,
                std::max(d.toResult.worst, d.toInput.worst), w[0], w[1], w[2]);
    std::fflush(stdout);
}

using surfacePtr = std::shared_ptr<qelta::types::triMesh>;

// 0: the closed body (20 * 100^2 = 200,000 faces); 1: the open scan.
inline surfacePtr scanInput(int which)
{
    return which == 0 ? testsupport::makeLumpySphere(100, 100.f, 0.05f, 5) : testsupport::makeScanLikeSurface(200000, 5);
}
inline const char* scanInputName(int which)
{
    return which == 0 ? "closed body" : "open scan";
}

// A stage's record over one scan whose only frame is `input`, at the origin.
inline qelta::algorithms::algorithmData oneFrameRecord(const surfacePtr& input)
{
    auto s = qelta::types::scan::create(1);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    s->addFrame(input, identity);
    qelta::algorithms::algorithmData record;
    record.input = {s};
    return record;
}

// Both sides on both inputs, in interleaved pairs, then the distances of each result.
inline void compareReshaping(const std::string& what, const std::string& peerName,
                             const std::function<surfacePtr(const surfacePtr&)>& ours,
                             const std::function<surfacePtr(const surfacePtr&)>& theirs)
{
    for (int which = 0; which < 2; ++which) {
        const surfacePtr input = scanInput(which);
        const std::string name = scanInputName(which);
        surfacePtr a, b;
        compare(what + ", " + name, peerName, 3, [&] { a = ours(input); }, [&] { b = theirs(input); });
        if (a)
            printDeviation("  ours, " + name, *input, *a);
        if (b)
            printDeviation("  " + peerName + ", " + name, *input, *b);
    }
}

} // namespace peer
