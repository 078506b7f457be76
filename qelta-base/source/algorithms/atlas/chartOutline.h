// Outlines of charts for the chart engine's own packer: per chart and quarter turn four border
// chains (the chart's silhouette seen from the right, left, top and bottom) and the packing
// state with the atlas's own four border chains. Chains refer to chart vertices (their uv) or to
// box corners; a placed chart must keep its vertex records until packing ends.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "algorithms/atlas/charting.h"

namespace Charting {

// Side codes; the outer direction is +u, -u, +v, -v.
enum Side : int { kSideRight = 0, kSideLeft = 1, kSideTop = 2, kSideBottom = 3 };

// An ordered list of point records: chart vertices or box corners (idInRoot kNoIndex). Top and
// bottom chains run along u, left and right chains along v.
using BorderChain = std::vector<ChartVertex*>;

struct CChartOutline {
    std::vector<Float2> rotation0; // per vertex, after the chart's box was normalised
    std::vector<Float2> turned;    // per vertex, for the quarter turn being examined
    std::vector<Float2> corners;   // four corners of a box outline, made with the first one
    ChartVertex* cornerRecords = nullptr; // the box-corner block of the last box outline
    float width[4] = {0, 0, 0, 0};
    float height[4] = {0, 0, 0, 0};
    bool isBox[4] = {false, false, false, false};
    BorderChain chains[4][4]; // [quarter turn][side]
};

struct CPackingState {
    float top = 0.0f, bottom = 0.0f, left = 0.0f, right = 0.0f;
    float placedArea = 0.0f;
    float pixelSize = 0.0f;
    float gutter = 0.0f; // in chart units
    float aspect = 1.0f;
    BorderChain atlas[4];
    std::vector<std::unique_ptr<std::array<ChartVertex, 4>>> boxCorners;
};

} // namespace Charting
