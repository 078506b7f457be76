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
    ChartVertex* boxOfTurn[4] = {nullptr, nullptr, nullptr, nullptr}; // box-corner blocks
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

// Chain A becomes the outer envelope of chains A and B on the side.
HRESULT MergeOutline(int side, BorderChain& a, const BorderChain& b);
// Keeps the part of a chain seen from its side: runs of non-decreasing along coordinate merged
// into one envelope, straight runs across the side reduced to their ends.
HRESULT ExtractSilhouette(int side, BorderChain& chain);
// Turns the chart (or only its boundary) to quarter turn k from its rotation-0 positions and
// moves it to the origin; reports the leftmost, rightmost, topmost and bottommost boundary
// vertices with the corner ties resolved.
void RotateChart(CChartMesh& chart, int k, bool boundaryOnly, ChartVertex** left,
                 ChartVertex** right, ChartVertex** top, ChartVertex** bottom);
// Turns the boundary to quarter turn k with its chains back at the origin.
void RotateOutlines(CChartMesh& chart, int k);
// The four chains of every quarter turn; 0x8007000D for a branching boundary.
HRESULT BuildRotatedOutlines(CChartMesh& chart, CPackingState& state);
// A box outline's corners after the chart has been moved.
void UpdateBoxCorners(ChartVertex* corners, const CChartMesh& chart);
bool OrderChainsAtStart(const BorderChain& c1, const BorderChain& c2, bool* decided,
                        float* cosine);
bool OrderChainsAtEnd(const BorderChain& c1, const BorderChain& c2, bool* decided, float* cosine);

} // namespace Charting
