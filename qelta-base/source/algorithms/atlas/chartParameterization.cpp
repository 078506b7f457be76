// Chart parameterisation by one sparse linear system: the boundary loop pinned to the unit
// circle with every interior vertex at the average of its neighbours (used when the stretch
// limit is permissive). It ends in the check it shares with the conformal map: no face may come
// out clockwise, and the layout is scaled to the chart's area.
#include <cmath>

#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/atlasMath.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/atlas/sparseSolver.h"

namespace Charting {

namespace {

// Lays a chart out in stages that share indexMap: vertices are numbered, the boundary is placed by
// arc length, one matrix is built and then solved for u and v separately.
// ParameterizeWithCircleBoundary runs them in that order and writes no uv until both solves have
// converged. FinalizeParameterization then decides whether the layout counts. A result of S_OK
// alone does not mean success: the flag passed out has to be false as well.
constexpr std::uint64_t kSolveIterations = 10000;
constexpr double kSolveTolerance = 1e-8;

} // namespace

// Boundary and free vertices are counted separately, each from 0, so an entry of indexMap has a
// meaning only together with isBoundary: the flags 1, 0, 1, 0 give 0, 0, 1, 1.
HRESULT CChartMesh::NumberBoundaryAndFreeVertices(std::vector<std::uint32_t>& indexMap,
                                                  std::uint32_t* boundaryCount,
                                                  std::uint32_t* freeCount) const
{
    *boundaryCount = *freeCount = 0;
    return GuardAllocation([&] {
        indexMap.resize(VertexCount());
        for (std::uint32_t v = 0; v < VertexCount(); ++v)
            indexMap[v] = vertices[v].isBoundary ? (*boundaryCount)++ : (*freeCount)++;
        return S_OK;
    });
}

HRESULT CChartMesh::PlaceBoundaryOnCircle(std::vector<double>& boundaryPositions,
                                          std::uint32_t boundaryCount,
                                          const std::vector<std::uint32_t>& indexMap) const
{
    std::uint32_t start = kNoIndex;
    for (std::uint32_t v = 0; v < VertexCount() && start == kNoIndex; ++v)
        if (vertices[v].isBoundary)
            start = v;
    // A chart without boundary leaves boundaryPositions empty, which the caller checks because the
    // result is still S_OK.
    if (start == kNoIndex)
        return S_OK;
    const HRESULT hr = GuardAllocation([&] {
        // The zeros matter: the start vertex is never written by the walk and keeps arc length 0,
        // the angle 0.
        boundaryPositions.assign(2 * std::size_t(boundaryCount), 0.0);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    auto distance = [this](std::uint32_t a, std::uint32_t b) {
        return Length(inputMesh->normalizedPositions[vertices[a].idInRoot] -
                      inputMesh->normalizedPositions[vertices[b].idInRoot]);
    };
    // Along the loop of the start vertex, by arc length; a loop is never longer than the
    // boundary, which also stops a walk that would not come back.
    double arc = 0;
    // With previous equal to start, the first step normally takes the front of the ring. From then
    // on the walk takes whichever ring end it did not come from, so it keeps one direction around
    // the loop.
    std::uint32_t current = start, previous = start;
    for (std::uint32_t steps = 0; steps < boundaryCount; ++steps) {
        const auto& ring = vertices[current].adjacentVertices;
        if (ring.empty())
            break;
        const std::uint32_t next = ring.front() != previous ? ring.front() : ring.back();
        if (next == start || !vertices[next].isBoundary)
            break;
        arc += double(distance(current, next));
        // The u slot holds the arc length for now and is replaced by the cosine in the last loop.
        boundaryPositions[2 * std::size_t(indexMap[next])] = arc;
        previous = current;
        current = next;
    }
    // The closing edge back to the start belongs to the circumference: a square loop of side 1 has
    // arcs 0, 1, 2, 3 and total 4, hence 0, 90, 180 and 270 degrees. Without it the last vertex
    // would fall on the first.
    const double total = arc + double(distance(current, start));
    for (std::uint32_t k = 0; k < boundaryCount; ++k) {
        // The angle has to be computed before the next line overwrites the slot it is read from. A
        // loop of no length gets angle 0 throughout instead of a division by zero.
        const double theta = total > 0 ? boundaryPositions[2 * std::size_t(k)] * 2 * M_PI / total : 0.0;
        boundaryPositions[2 * std::size_t(k)] = std::cos(theta);
        boundaryPositions[2 * std::size_t(k) + 1] = std::sin(theta);
    }
    return S_OK;
}

// Writes one equation per free vertex, with pinned neighbours on the right side. A vertex with
// neighbours a and b free and c and d on the boundary gives 4x - a - b = c + d, so x is their
// average. The matrix depends only on connectivity and therefore serves both u and v.
HRESULT CChartMesh::BuildLaplacianSystem(CRowSparseMatrix& normal, std::vector<double>& rightU,
                                         std::vector<double>& rightV,
                                         const std::vector<double>& boundaryPositions,
                                         const std::vector<std::uint32_t>& indexMap,
                                         std::uint32_t freeCount) const
{
    CRowSparseMatrix a;
    std::vector<double> bU, bV;
    HRESULT hr = GuardAllocation([&] {
        bU.assign(freeCount, 0.0);
        bV.assign(freeCount, 0.0);
        return S_OK;
    });
    if (FAILED(hr) || !a.Resize(freeCount, freeCount))
        return E_OUTOFMEMORY;
    // Each row: degree x the vertex minus its free neighbours = the sum of its boundary ones.
    for (std::uint32_t i = 0; i < VertexCount(); ++i) {
        if (vertices[i].isBoundary)
            continue;
        const std::uint32_t r = indexMap[i];
        if (a.SetElement(r, r, double(vertices[i].adjacentVertices.size())) == kNoIndex)
            return E_OUTOFMEMORY;
        for (std::uint32_t j : vertices[i].adjacentVertices) {
            if (vertices[j].isBoundary) {
                bU[r] += boundaryPositions[2 * std::size_t(indexMap[j])];
                bV[r] += boundaryPositions[2 * std::size_t(indexMap[j]) + 1];
            } else if (a.SetElement(r, indexMap[j], -1.0) == kNoIndex) {
                return E_OUTOFMEMORY;
            }
        }
    }
    // The solver takes a symmetric matrix, so the system is passed on as normal equations; both
    // right sides must be multiplied by the same transposed matrix to match.
    if (!BuildNormalMatrix(a, normal) || !MultiplyTransposed(a, bU, rightU) ||
        !MultiplyTransposed(a, bV, rightV))
        return E_OUTOFMEMORY;
    return S_OK;
}

// isBoundary picks the array that indexMap refers to; the boundary keeps its exact circle
// positions because it was never an unknown.
HRESULT CChartMesh::WriteSolvedUv(const std::vector<double>& u, const std::vector<double>& v,
                                  const std::vector<double>& boundaryPositions,
                                  const std::vector<std::uint32_t>& indexMap)
{
    for (std::uint32_t i = 0; i < VertexCount(); ++i) {
        const std::size_t k = indexMap[i];
        vertices[i].uv = vertices[i].isBoundary
                             ? Float2{float(boundaryPositions[2 * k]), float(boundaryPositions[2 * k + 1])}
                             : Float2{float(u[k]), float(v[k])};
    }
    return S_OK;
}

// notParameterized is true from the start and stays so on each early return, even one with S_OK;
// only FinalizeParameterization clears it.
HRESULT CChartMesh::ParameterizeWithCircleBoundary(bool* notParameterized)
{
    const PhaseClock clock(Statistics(), AtlasPhase::Parameterize);
    *notParameterized = true;
    std::vector<std::uint32_t> indexMap;
    std::uint32_t boundaryCount = 0, freeCount = 0;
    HRESULT hr = NumberBoundaryAndFreeVertices(indexMap, &boundaryCount, &freeCount);
    // A chart without boundary has nothing to pin to the circle, so it leaves with S_OK and the
    // flag still set.
    if (FAILED(hr) || boundaryCount < 1 || boundaryCount > 2147483647u)
        return hr;
    std::vector<double> boundaryPositions;
    hr = PlaceBoundaryOnCircle(boundaryPositions, boundaryCount, indexMap);
    if (FAILED(hr) || boundaryPositions.empty())
        return hr;
    CRowSparseMatrix normal;
    std::vector<double> rightU, rightV, u, v;
    hr = BuildLaplacianSystem(normal, rightU, rightV, boundaryPositions, indexMap, freeCount);
    if (FAILED(hr))
        return hr;
    // Both coordinates use the same matrix and differ only in the right side. If either fails to
    // converge the vertices keep their old uv.
    for (auto [right, solution] : {std::pair{&rightU, &u}, std::pair{&rightV, &v}}) {
        std::uint64_t iterations = 0;
        hr = CSparseSolver::SolveSymmetric(normal, *right, kSolveIterations, kSolveTolerance,
                                           iterations, *solution, Checkpoint());
        if (FAILED(hr))
            return hr;
        if (iterations >= kSolveIterations)
            return S_OK; // not converged: another method is tried
    }
    WriteSolvedUv(u, v, boundaryPositions, indexMap);
    return FinalizeParameterization(notParameterized);
}

// flipped stays true until every face has passed, so a rejected layout returns S_OK with
// isParameterized and paramArea untouched, though the uv remain as written.
HRESULT CChartMesh::FinalizeParameterization(bool* flipped)
{
    *flipped = true;
    double sum = 0;
    for (const ChartFace& f : faces) {
        const Float2 a = vertices[f.vertexIds[0]].uv, b = vertices[f.vertexIds[1]].uv,
                     c = vertices[f.vertexIds[2]].uv;
        // Signed area, positive for counterclockwise corners: (0,0), (1,0), (0,1) gives 0.5, and
        // swapping the last two gives -0.5. A face of exactly zero area is accepted here.
        const float area = ((c.y - a.y) * (b.x - a.x) - (b.y - a.y) * (c.x - a.x)) * 0.5f;
        // NaN compares false with 0 and would slip past the sign test, so it is checked by itself.
        if (area < 0 || std::isnan(area))
            return S_OK;
        sum += area;
    }
    // A layout without area has no scale: it is no parameterisation either.
    if (!(sum > 0) || !std::isfinite(sum))
        return S_OK;
    *flipped = false;
    // surfaceArea must be known by now. With a surface of 2 and a layout area of 8 the ratio is
    // 0.25 and the scale 0.5, after which the layout area equals surfaceArea and can be stored
    // without measuring again.
    const double ratio = double(surfaceArea) / sum;
    ScaleParameterization(ratio < 0 ? 0.0f : float(std::sqrt(ratio)));
    paramArea = surfaceArea;
    isParameterized = true;
    return S_OK;
}

} // namespace Charting
