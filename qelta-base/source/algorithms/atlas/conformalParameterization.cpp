// Least-squares conformal parameterisation of a chart with two pinned vertices: every other
// vertex gets the (u, v) that best makes each triangle's map to the plane a similarity (the
// Cauchy-Riemann equations), solved through the normal equations by conjugate gradients.
#include <algorithm>
#include <cmath>

#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/integratedMetricTensor.h"
#include "algorithms/atlas/sparseSolver.h"

namespace Charting {

namespace {

// Turns a chart's triangles into a sparse linear system and writes its solution to the vertices'
// uv. ChooseConformalPins supplies the two fixed vertices; without them ParameterizeConformal
// stops before building anything. Coefficients of free vertices go into matrix a and those of the
// pins into b, whose product with the pinned values gives the right-hand side. The uv are written
// only after the solver ends below its iteration cap, and FinalizeParameterization then receives
// the failure flag.
constexpr std::uint64_t kConformalSolveIterations = 10000;
constexpr double kConformalSolveTolerance = 1e-8;
// Pinned values (u of pin 1, u of pin 2, v of pin 1, v of pin 2): pin 1 at (1, -1), pin 2 at 0.
constexpr double kPinned[4] = {1.0, 0.0, -1.0, 0.0};

} // namespace

// Pairs the lowest-numbered boundary vertex with the one ComputeDistancesFrom reports for it. Both
// outputs stay -1 under S_OK when there is no usable pair, so the caller must test them as well as
// the HRESULT.
HRESULT CChartMesh::ChooseConformalPins(std::int64_t* first, std::int64_t* second)
{
    *first = *second = -1;
    std::uint32_t pin1 = kNoIndex;
    for (std::uint32_t v = 0; v < VertexCount() && pin1 == kNoIndex; ++v)
        if (vertices[v].isBoundary)
            pin1 = v;
    if (pin1 == kNoIndex)
        return S_OK;
    std::uint32_t pin2 = kNoIndex;
    const HRESULT hr = ComputeDistancesFrom(pin1, &pin2);
    if (FAILED(hr))
        return hr;
    if (pin2 == kNoIndex || pin2 >= VertexCount() || pin2 == pin1)
        return S_OK; // two distinct pins are needed to fix the map
    *first = std::min(pin1, pin2);
    *second = std::max(pin1, pin2);
    return S_OK;
}

// The flag starts true, so S_OK with it still set means that no map was made.
HRESULT CChartMesh::ParameterizeConformal(bool* failed)
{
    const PhaseClock clock(Statistics(), AtlasPhase::Parameterize);
    *failed = true;
    std::int64_t first = -1, second = -1;
    HRESULT hr = ChooseConformalPins(&first, &second);
    if (FAILED(hr) || second < 0)
        return hr;
    const std::uint32_t pins[2] = {std::uint32_t(first), std::uint32_t(second)};
    const std::uint64_t n = VertexCount(), f = FaceCount(), freeColumns = 2 * n - 4;

    std::vector<std::uint32_t> freeIndex;
    std::vector<double> pinned;
    hr = GuardAllocation([&] {
        pinned.assign(kPinned, kPinned + 4);
        freeIndex.assign(n, kNoIndex);
        std::uint32_t next = 0;
        // Free vertices get consecutive column numbers, skipping the pins: with n = 5 and pins 1
        // and 3, vertices 0, 2, 4 get 0, 1, 2. Their u use columns 0 to 2 and their v columns 3 to
        // 5, filling the 2n - 4 = 6 columns.
        for (std::uint32_t v = 0; v < n; ++v)
            if (v != pins[0] && v != pins[1])
                freeIndex[v] = next++;
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    CRowSparseMatrix a, b;
    if (!a.Resize(2 * f, freeColumns) || !b.Resize(2 * f, 4))
        return E_OUTOFMEMORY;
    for (std::uint32_t fi = 0; fi < f; ++fi) {
        const ChartFace& face = faces[fi];
        Float3 p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = inputMesh->normalizedPositions[vertices[face.vertexIds[k]].idInRoot];
        Float2 q[3];
        FaceLocalFrame(p, q, nullptr);
        // Twice the signed area. Dividing the edges by its root weights each face's squared error
        // by area; a negative value gives h = 0.
        const float g = q[0].x * q[1].y - q[0].y * q[1].x + q[1].x * q[2].y - q[2].x * q[1].y +
                        q[0].y * q[2].x - q[0].x * q[2].y;
        const double h = g >= 0 ? std::sqrt(double(g)) : 0.0;
        if (IsNearZero(float(h)))
            continue; // a degenerate face adds no equation
        // Each corner's coefficients come from the opposite edge (c, d). Row fi sums c*u - d*v and
        // row f + fi sums d*u + c*v; both should vanish.
        for (int j = 0; j < 3; ++j) {
            const std::uint32_t w = face.vertexIds[j];
            const Float2 from = q[(j + 1) % 3], to = q[(j + 2) % 3];
            const double c = double(to.x - from.x) / h, d = double(to.y - from.y) / h;
            const int pin = w == pins[0] ? 0 : w == pins[1] ? 1 : -1;
            CRowSparseMatrix& m = pin < 0 ? a : b;
            const std::uint64_t uColumn = pin < 0 ? freeIndex[w] : std::uint64_t(pin);
            const std::uint64_t vColumn = pin < 0 ? n - 2 + freeIndex[w] : std::uint64_t(2 + pin);
            if (m.SetElement(fi, uColumn, c) == kNoIndex || m.SetElement(fi, vColumn, -d) == kNoIndex ||
                m.SetElement(f + fi, uColumn, d) == kNoIndex || m.SetElement(f + fi, vColumn, c) == kNoIndex)
                return E_OUTOFMEMORY;
        }
    }

    std::vector<double> right, normalRight, x;
    CRowSparseMatrix normal;
    // Moving the pinned part across gives a*x = -b*pinned, then both sides are multiplied by a's
    // transpose.
    if (!Multiply(b, pinned, right) || !ScaleVector(-1.0, right, right) ||
        !BuildNormalMatrix(a, normal) || !MultiplyTransposed(a, right, normalRight))
        return E_OUTOFMEMORY;
    std::uint64_t iterations = 0;
    hr = CSparseSolver::SolveSymmetric(normal, normalRight, kConformalSolveIterations, kConformalSolveTolerance,
                                       iterations, x, Checkpoint());
    if (FAILED(hr))
        return hr;
    // Reaching the cap counts as no convergence, so the flag stays true and uv is not written.
    if (iterations > kConformalSolveIterations - 1)
        return S_OK;
    for (std::uint32_t v = 0; v < n; ++v) {
        if (v == pins[0] || v == pins[1]) {
            const int pin = v == pins[0] ? 0 : 1;
            vertices[v].uv = {float(kPinned[pin]), float(kPinned[2 + pin])};
        } else {
            vertices[v].uv = {float(x[freeIndex[v]]), float(x[n - 2 + freeIndex[v]])};
        }
    }
    return FinalizeParameterization(failed);
}

} // namespace Charting
