// Stretch of chart layouts: per-face L2, L-infinity and signal measures, their sums over charts
// and atlases, the user's stretch limit as the internal criterion, the choice of the chart to
// split and the relative scaling of charts before packing.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/integratedMetricTensor.h"

namespace Charting {

namespace {

// Saturates a sum or product at FLT_MAX.
float Saturate(double x)
{
    // The negated comparison sends NaN to FLT_MAX as well.
    return !(x < static_cast<double>(FLT_MAX)) ? FLT_MAX : static_cast<float>(x);
}

// A NaN area counts as flipped; a zero area does not and is left to the callers' size tests.
bool IsFlipped(float a2) { return a2 < 0.0f || std::isnan(a2); }

} // namespace

// Maps a stretch s to 1 / (1 - t), where t is s or, with power, its fifth root, and returns t.
// Without power, 0.5 gives criterion 2; with it, 0.03125 gives the same. A stretch within 1e-6 of
// 1 has no usable inverse and gives FLT_MAX.
float CriterionFromStretch(float s, float* criterion, bool power)
{
    const float t = power ? std::pow(s, 0.2f) : s;
    const float b = 1.0f - t;
    const double inv = 1.0 / static_cast<double>(b);
    *criterion = (std::fabs(b) > 1e-6f && inv <= static_cast<double>(FLT_MAX))
                     ? static_cast<float>(inv)
                     : FLT_MAX;
    return t;
}

// Inverse of the mapping above: 2 gives 0.5, or 0.03125 with power. Criteria between 0 and 1 make
// t negative and come out as 0, and values near zero return before the division.
float StretchFromCriterion(float x, bool power)
{
    if (std::fabs(x) <= 1e-12f)
        return 0.0f;
    float t = 1.0f - 1.0f / x;
    if (power)
        t = std::pow(t, 5.0f);
    return t < 0.0f ? 0.0f : t;
}

bool IsWithinStretch(float value, float limit)
{
    // The slack of 1e-5 lets a value that rounding pushed just over the limit pass; a NaN on
    // either side fails.
    return limit >= value - 1e-5f;
}

// Half the sum of the squared gradients times the 3-D area. A right triangle with legs of 1 laid
// out at true size gives 2 * 0.5 / 2 = 0.5, its own area; laid out at half size, the gradients
// double and it gives 2. RingL2Lanes repeats these steps in the same order, so the two must change
// together.
float FaceL2StretchOf(const FaceCorners3D& c, const Float2 uv[3], float* signedArea)
{
    const float a2 = SignedArea2D(uv[0], uv[1], uv[2]);
    if (signedArea)
        *signedArea = a2;
    const float a3 = c.area;
    // A face without 3-D area adds nothing, even if its layout is flipped, so this test comes
    // first.
    if (a3 == 0.0f)
        return 0.0f;
    // A layout that has almost vanished while the face has not, such as 1e-13 against 1e-3, is
    // infinitely stretched.
    if (IsFlipped(a2) || (a2 < 1e-12f && a2 < a3 / 2.0f))
        return FLT_MAX;
    // Both areas are negligible but comparable, such as 8e-13 against 1e-12, so the face is
    // ignored instead of dividing by a tiny area.
    if (std::fabs(a2) <= 1e-12f && std::fabs(a3) <= 1e-12f)
        return 0.0f;
    float ss[3], st[3];
    LinearGradients(a2, uv, c.p[0], c.p[1], c.p[2], 3, ss, st);
    // The squares are taken in double because a gradient of 1e30 squared would overflow a float.
    const double n = static_cast<double>(ss[0]) * ss[0] + static_cast<double>(ss[1]) * ss[1] +
                     static_cast<double>(ss[2]) * ss[2] + static_cast<double>(st[0]) * st[0] +
                     static_cast<double>(st[1]) * st[1] + static_cast<double>(st[2]) * st[2];
    return Saturate(n * a3 / 2.0);
}

// Takes the largest and smallest stretch over all directions, both multiplied by scale, and
// returns the worse of big and 1 / small, so shrinking and growing count alike. With squared
// gradients 4 and 1 and no cross term, big is 2 and small 1, giving 2; with 0.25 and 1, small is
// 0.5, again giving 2. RingMaxLanes must keep the same steps.
float FaceMaxStretchOf(const FaceCorners3D& c, const Float2 uv[3], float* signedArea, float scale)
{
    const float a2 = SignedArea2D(uv[0], uv[1], uv[2]);
    if (signedArea)
        *signedArea = a2;
    const float a3 = c.area;
    // 1 is the neutral value here, since this measure is at its least when nothing is stretched.
    if (a3 == 0.0f)
        return 1.0f;
    if (IsFlipped(a2) || (a2 < 1e-12f && a2 < a3 / 2.0f))
        return FLT_MAX;
    if (std::fabs(a2) <= 1e-12f && std::fabs(a3) <= 1e-12f)
        return 1.0f;
    float ss[3], st[3];
    LinearGradients(a2, uv, c.p[0], c.p[1], c.p[2], 3, ss, st);
    const float a = ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2];
    const float c2 = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
    const float b = ss[0] * st[0] + ss[1] * st[1] + ss[2] * st[2];
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c2))
        return FLT_MAX;
    // The discriminant of the 2x2 matrix (a, b; b, c2); its two eigenvalues are the squared
    // stretches.
    const float r = (a - c2) * (a - c2) + 4.0f * b * b;
    const float d = r < 0.0f ? 0.0f : std::sqrt(r);
    const float big2 = (a + c2 + d) / 2.0f;
    const float small2 = (a + c2 - d) / 2.0f;
    const float big = std::sqrt(big2 < 0.0f ? 0.0f : big2) * scale;
    if (small2 >= 0.0f) {
        const float small = std::sqrt(small2) * scale;
        // The face collapses to a line in one direction, which is reported as FLT_MAX instead of a
        // huge reciprocal.
        if (std::fabs(small) <= 1e-6f)
            return FLT_MAX;
        return std::max(big, 1.0f / small);
    }
    // Rounding can push the smaller eigenvalue below zero; the larger one then decides alone, so a
    // big of 0.5 gives 2.
    return big >= 1.0f ? big : 1.0f / big;
}

FaceCorners3D CChartMesh::FaceCornersOf(std::uint32_t f) const
{
    const ChartFace& face = faces[f];
    FaceCorners3D c;
    for (int k = 0; k < 3; ++k) {
        // Charts hold no 3-D positions: a corner leads to a chart vertex, and that vertex's
        // idInRoot to the input mesh.
        const Float3 p = inputMesh->normalizedPositions[vertices[face.vertexIds[k]].idInRoot];
        c.p[k][0] = p.x;
        c.p[k][1] = p.y;
        c.p[k][2] = p.z;
    }
    c.area = inputMesh->faceAreas[face.idInRoot];
    return c;
}

float CChartMesh::FaceL2Stretch(std::uint32_t f, const Float2 uv[3], float* signedArea) const
{
    return FaceL2StretchOf(FaceCornersOf(f), uv, signedArea);
}

float CChartMesh::FaceMaxStretch(std::uint32_t f, const Float2 uv[3], float* signedArea,
                                 float scale) const
{
    return FaceMaxStretchOf(FaceCornersOf(f), uv, signedArea, scale);
}

// Needs a nonzero signedArea, since the gradients are divided by it. The tensor is symmetric,
// stored as xx, xy, yy, and both outputs use that layout. With an identity map and tensor (2, 0,
// 4), metric is (1, 0, 1), pulledBack equals the tensor and the result is 3.
float FaceSignalMetric(const Float2 frameCorners[3], const Float2 uv[3], float signedArea,
                       const float tensor[3], float metric[3], float pulledBack[3])
{
    // Jacobian of the map from texture space into the face's frame
    const float fx[3] = {frameCorners[0].x, frameCorners[1].x, frameCorners[2].x};
    const float fy[3] = {frameCorners[0].y, frameCorners[1].y, frameCorners[2].y};
    float ss[2], st[2];
    const float f0[2] = {fx[0], fy[0]}, f1[2] = {fx[1], fy[1]}, f2[2] = {fx[2], fy[2]};
    LinearGradients(signedArea, uv, f0, f1, f2, 2, ss, st);
    metric[0] = ss[0] * ss[0] + ss[1] * ss[1];
    metric[1] = ss[0] * st[0] + ss[1] * st[1];
    metric[2] = st[0] * st[0] + st[1] * st[1];
    // The product x T y for the symmetric tensor; its entry 1 serves both off-diagonal places.
    auto quad = [&](const float* x, const float* y) {
        return x[0] * (tensor[0] * y[0] + tensor[1] * y[1]) +
               x[1] * (tensor[1] * y[0] + tensor[2] * y[1]);
    };
    pulledBack[0] = quad(ss, ss);
    pulledBack[1] = quad(ss, st);
    pulledBack[2] = quad(st, st);
    return (pulledBack[0] + pulledBack[2]) / 2.0f;
}

float CChartMesh::FaceSignalStretch(std::uint32_t f, const Float2 uv[3], float* signedArea,
                                    float metric[3], float pulledBack[3]) const
{
    const ChartFace& face = faces[f];
    const float a2 = SignedArea2D(uv[0], uv[1], uv[2]);
    if (signedArea)
        *signedArea = a2;
    const float a3 = inputMesh->faceAreas[face.idInRoot];
    const float* m = inputMesh->FaceIMT(face.idInRoot);
    // Weighting by the 3-D area makes the value scale with the size of the face, so values can be
    // summed over a chart.
    const float scaled[3] = {m[0] * a3, m[1] * a3, m[2] * a3};
    // Fills both outputs on the early exits, so the caller never reads them unset.
    auto fill = [&](float mv, float tv, float value) {
        metric[0] = metric[1] = metric[2] = mv;
        pulledBack[0] = pulledBack[1] = pulledBack[2] = tv;
        return value;
    };
    if (a3 == 0.0f)
        return fill(1.0f, 0.0f, 0.0f);
    if (IsFlipped(a2))
        return fill(FLT_MAX, FLT_MAX, FLT_MAX);
    if (a2 >= 1e-12f) {
        const float value = FaceSignalMetric(&inputMesh->faceCorners[3 * static_cast<std::size_t>(
                                                 face.idInRoot)],
                                             uv, a2, scaled, metric, pulledBack);
        // Only the returned value is replaced; metric and pulledBack keep what was computed.
        return std::isfinite(value) ? value : FLT_MAX;
    }
    // The layout has no usable area here: fatal for a face with real 3-D area, ignored for one
    // without.
    if (std::fabs(a3) > 1e-12f)
        return fill(FLT_MAX, FLT_MAX, FLT_MAX);
    return fill(1.0f, 0.0f, 0.0f);
}

float CChartMesh::FaceStretch(bool useMaxStretch, bool useSignal, std::uint32_t f,
                              const Float2 uv[3], float* signedArea, float scale) const
{
    // The signal measure takes precedence over the max measure, and scale reaches only the latter.
    if (useSignal) {
        float metric[3], pulled[3];
        return FaceSignalStretch(f, uv, signedArea, metric, pulled);
    }
    if (useMaxStretch)
        return FaceMaxStretch(f, uv, signedArea, scale);
    return FaceL2Stretch(f, uv, signedArea);
}

float CChartMesh::ComputeParamArea() const
{
    float sum = 0.0f;
    // Absolute areas keep flipped faces from cancelling others: 0.5 and -0.5 sum to 1.
    for (const ChartFace& face : faces)
        sum += std::fabs(SignedArea2D(vertices[face.vertexIds[0]].uv,
                                      vertices[face.vertexIds[1]].uv,
                                      vertices[face.vertexIds[2]].uv));
    return sum;
}

float CChartMesh::ComputeGeometricStretch() const
{
    double sum = 0.0;
    for (const ChartFace& face : faces) {
        const Float2 uv[3] = {vertices[face.vertexIds[0]].uv, vertices[face.vertexIds[1]].uv,
                              vertices[face.vertexIds[2]].uv};
        // The id is used as an index into faces, so each face's id must equal its position there.
        const float s = FaceL2Stretch(face.id, uv, nullptr);
        // One unmeasurable face makes the whole chart unmeasurable.
        if (s == FLT_MAX)
            return FLT_MAX;
        sum += s;
    }
    return Saturate(sum);
}

float CChartMesh::ComputeMaxStretch()
{
    maxStretch = 1.0f;
    if (std::fabs(surfaceArea) <= 1e-6f)
        return maxStretch;
    // sigma cancels the layout's overall size. A layout with 4 times the surface area halves the
    // gradients, and sigma 2 brings them back to 1. surfaceArea is the stored value, so it must be
    // current.
    const float ratio = ComputeParamArea() / surfaceArea;
    const float sigma = ratio < 0.0f ? 0.0f : std::sqrt(ratio);
    float largest = 0.0f;
    for (const ChartFace& face : faces) {
        const Float2 uv[3] = {vertices[face.vertexIds[0]].uv, vertices[face.vertexIds[1]].uv,
                              vertices[face.vertexIds[2]].uv};
        const float s = FaceMaxStretch(face.id, uv, nullptr, sigma);
        if (s == FLT_MAX) {
            largest = FLT_MAX;
            break;
        }
        largest = std::max(largest, s);
    }
    // An empty chart reports 1, not the 0 that largest starts from.
    maxStretch = faces.empty() ? 1.0f : largest;
    return maxStretch;
}

bool CChartMesh::ComputeAreaScale(float* scale, float* area3D, float* area2D) const
{
    *area2D = ComputeParamArea();
    *area3D = ComputeSurfaceArea();
    // Both areas are already written at this point, but scale stays untouched when false is
    // returned.
    if (std::fabs(*area3D) <= 1e-6f)
        return false;
    const float r = *area2D / *area3D;
    *scale = r < 0.0f ? 0.0f : std::sqrt(r);
    return true;
}

float CChartMesh::AverageEdgeLength2D() const
{
    float sum = 0.0f;
    for (const ChartEdge& edge : edges)
        sum += LengthSquared(vertices[edge.vertexIds[1]].uv - vertices[edge.vertexIds[0]].uv);
    // This is the root mean square, not the plain mean: lengths 3 and 4 give about 3.54. A chart
    // without edges divides 0 by 0, and the NaN becomes 0 below.
    const float r = std::sqrt(sum / static_cast<float>(edges.size()));
    return std::isnan(r) ? 0.0f : r;
}

float CChartMesh::ResetIsometricStretch()
{
    // An undistorted face's L2 stretch equals its 3-D area, so the surface area is the sum for a
    // chart without distortion.
    isometricStretch = surfaceArea;
    return isometricStretch;
}

// Squares the sum of sqrt(stretchSum * paramArea) over the total surface area. Charts with stretch
// 4 and 1, each of layout area 1, on a total of 2 give (3 / 2)^2 = 2.25. The total comes from the
// first chart, so the charts must share one input mesh.
float AtlasL2Stretch(const std::vector<CChartMesh*>& charts)
{
    if (charts.empty())
        return 0.0f;
    bool isometric = true;
    for (const CChartMesh* c : charts)
        if (c->stretchSum != c->paramArea)
            isometric = false;
    if (isometric)
        return 1.0f;
    const double total = charts[0]->inputMesh->totalArea;
    double sum = 0.0;
    for (const CChartMesh* c : charts) {
        const double product = static_cast<double>(c->stretchSum) * c->paramArea;
        sum += product < 0.0 ? 0.0 : std::sqrt(product);
    }
    const double r = sum / total;
    return Saturate(r * r);
}

// Multiplies the summed areas by the summed stretches, so the charts' relative sizes matter: areas
// 1 and 1 with stretches 4 and 1 on a total of 2 give 2.5. Refresh also stores the recomputed
// stretch in each chart.
float AtlasSignalStretch(const std::vector<CChartMesh*>& charts, bool refresh)
{
    if (charts.empty())
        return 0.0f;
    double area = 0.0, stretch = 0.0;
    for (CChartMesh* c : charts) {
        if (refresh)
            c->geometricStretch = c->ComputeGeometricStretch();
        area += c->paramArea;
        stretch += c->geometricStretch;
    }
    const double total = charts[0]->inputMesh->totalArea;
    return Saturate(area * stretch / (total * total));
}

int SelectChartToSplit(const std::vector<CChartMesh*>& charts)
{
    int best = -1;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        const CChartMesh* c = charts[i];
        // The comparison is exact: it skips charts still at their isometric value, and one-face
        // charts, which cannot be split.
        if (c->stretchSum == c->isometricStretch || c->FaceCount() <= 1)
            continue;
        if (best < 0 || c->stretchSum > charts[best]->stretchSum)
            best = static_cast<int>(i);
    }
    if (best >= 0)
        return best;
    // No distorted chart can be split, so the first one with several faces is taken; -1 means
    // there is none.
    for (std::size_t i = 0; i < charts.size(); ++i)
        if (charts[i]->FaceCount() > 1)
            return static_cast<int>(i);
    return -1;
}

// Brings each chart's layout to its surface area and returns the index with the largest stretch
// per area. When every chart is skipped as too small, it returns 0 with a ratio of 0.
int NormalizeChartScales(const std::vector<CChartMesh*>& charts, float* largestRatio)
{
    int best = 0;
    bool found = false;
    float largest = 0.0f;
    for (std::size_t i = 0; i < charts.size(); ++i) {
        CChartMesh* c = charts[i];
        if (std::fabs(c->paramArea) <= 1e-6f || std::fabs(c->surfaceArea) <= 1e-6f)
            continue;
        // The argument is a length factor: a surface of 4 over a layout of 1 passes 2.
        c->ScaleParameterization(std::sqrt(c->surfaceArea / c->paramArea));
        const float r = c->stretchSum / c->surfaceArea;
        if (!found || r > largest) {
            found = true;
            largest = r;
            best = static_cast<int>(i);
        }
    }
    if (largestRatio)
        *largestRatio = largest;
    return best;
}

HRESULT ScaleChartsByStretch(const std::vector<CChartMesh*>& charts, float atlasStretch,
                             bool signal)
{
    if (charts.empty())
        return S_OK;
    const CInputMesh& mesh = *charts[0]->inputMesh;
    const float total = mesh.totalArea;
    const float s = total * std::sqrt(atlasStretch);
    // Negated so that a NaN stretch also leaves the charts unscaled.
    if (!(std::fabs(s) > 1e-12f))
        return S_OK;
    double p = 0.0;
    for (const CChartMesh* c : charts)
        p += c->paramArea;
    const float twoP = static_cast<float>(2.0 * p);
    for (CChartMesh* c : charts) {
        if (!(std::fabs(c->paramArea) > 1e-12f))
            continue;
        const float ratio = c->stretchSum / c->paramArea;
        // f is an area factor that gives more stretched charts more room. Stretches 4 and 1 with
        // areas 1 and 1, total 2 and atlas stretch 2.25 give s = 3 and factors 8/3 and 4/3, whose
        // areas sum to twoP = 4.
        float f = ratio < 0.0f ? 0.0f : twoP * std::sqrt(ratio) / s;
        if (mesh.IsSignalMode() && c->FaceCount() == 1) {
            // a one-face chart whose tensor has collapsed to a line keeps its size
            const float* m = mesh.FaceIMT(c->faces[0].idInRoot);
            if ((m[0] > m[2] && m[2] / m[0] < 1e-8f) || (m[0] < m[2] && m[0] / m[2] < 1e-8f))
                continue;
        }
        if (mesh.IsSignalMode()) {
            // A floor on shrinking: with l = 25, a chart of area 30 and factor 0.5 would drop to
            // 15, so it stops at 25.
            const float l = twoP * (25.0f / 65536.0f);
            if (c->paramArea * f < l && l < c->paramArea &&
                c->surfaceArea > total * (25.0f / 65536.0f))
                f = l / c->paramArea;
        }
        if (signal && c->geometricStretch > c->surfaceArea * mesh.stretchCriterion * f)
            f = c->surfaceArea * mesh.stretchCriterion / c->geometricStretch;
        c->ScaleParameterization(std::sqrt(f));
        // L2 stretch falls as the layout's area grows, so the stored value is divided by the same
        // factor; a factor near zero is left out.
        if (signal && std::fabs(f) > 1e-12f)
            c->geometricStretch /= f;
    }
    return S_OK;
}

} // namespace Charting
