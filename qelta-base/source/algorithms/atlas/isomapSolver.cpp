/*
 * Places mesh vertices in a low-dimensional layout from their distances to a few landmarks, by
 * classical scaling of the landmarks followed by a projection of the other vertices.
 * InitFromDistances turns the landmark distances into a centred matrix, ComputeEigen takes its
 * leading eigenpairs through SymmetricEigen, and ChooseDimension can then suggest how many are
 * worth using. EmbedVerticesByLandmarks needs the first two steps done, because it reads the
 * column means, eigenvalues and eigenvectors they leave in the solver. The eigenpairs come from a
 * reduction to tridiagonal form followed by QL iteration.
 */
#include "algorithms/atlas/atlasStatistics.h"
#include "algorithms/atlas/isomapSolver.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "algorithms/atlas/allocationGuard.h"
#include "algorithms/atlas/charting.h"
#include "algorithms/parallelFor.h"

namespace Charting {

namespace {

// The QL step converges in two or three iterations per eigenvalue on symmetric input; the
// bound only keeps a damaged matrix from holding the atlas thread.
constexpr int kMaxIterationsPerEigenvalue = 64;

// FLT_MAX counts as unreached just as infinity and NaN do, so a distance table may mark a missing
// path with any of them.
bool reached(float d)
{
    return std::isfinite(d) && d < FLT_MAX;
}

// Householder reduction of the symmetric matrix held in v (n x n, row-major) to tridiagonal
// form, from the last row up; on return v holds the accumulated orthogonal transform, d the
// diagonal and e the sub-diagonal (e[i] joins rows i - 1 and i).
void tridiagonalize(std::vector<float>& v, std::size_t n, float tolerance, std::vector<float>& d,
                    std::vector<float>& e)
{
    // Needs n of at least 1, since row n - 1 is read at once; SymmetricEigen's argument check
    // ensures it. Throughout the first loop d holds the part of the current row left of the
    // diagonal.
    auto V = [&](std::size_t i, std::size_t j) -> float& { return v[i * n + j]; };
    for (std::size_t j = 0; j < n; ++j)
        d[j] = V(n - 1, j);

    for (std::size_t i = n - 1; i > 0; --i) {
        float scale = 0, h = 0;
        for (std::size_t k = 0; k < i; ++k)
            scale += std::fabs(d[k]);
        // A row that is already negligible left of the diagonal gets no reflection: h stays 0, is
        // stored in d[i], and makes the accumulation below skip this step. The threshold is
        // absolute, so it does not follow the size of the matrix entries.
        if (scale < tolerance) {
            e[i] = 0;
            for (std::size_t j = 0; j < i; ++j) {
                d[j] = V(i - 1, j);
                V(i, j) = 0;
                V(j, i) = 0;
            }
        } else {
            for (std::size_t k = 0; k < i; ++k) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            // Giving g the sign opposite to f keeps f - g from cancelling. For the row (3, 4)
            // scale is 7, f is 4/7 and g is -5/7, so e[i] becomes -5, the last reflector entry
            // 9/7, and h 45/49, which is half the reflector's squared length.
            float f = d[i - 1];
            float g = std::sqrt(h);
            if (f > 0)
                g = -g;
            e[i] = scale * g;
            h -= f * g;
            d[i - 1] = f - g;
            for (std::size_t j = 0; j < i; ++j)
                e[j] = 0;
            // Forms matrix times reflector in e from the lower triangle alone, each stored entry
            // serving for its mirror image too. The reflector is also saved in column i, where the
            // accumulation finds it later.
            for (std::size_t j = 0; j < i; ++j) {
                f = d[j];
                V(j, i) = f;
                g = e[j] + V(j, j) * f;
                for (std::size_t k = j + 1; k < i; ++k) {
                    g += V(k, j) * d[k];
                    e[k] += V(k, j) * f;
                }
                e[j] = g;
            }
            f = 0;
            for (std::size_t j = 0; j < i; ++j) {
                e[j] /= h;
                f += e[j] * d[j];
            }
            // Subtracting this multiple of the reflector from e lets the two-sided reflection be
            // applied below as one symmetric rank-two update.
            const float hh = f / (h + h);
            for (std::size_t j = 0; j < i; ++j)
                e[j] -= hh * d[j];
            for (std::size_t j = 0; j < i; ++j) {
                f = d[j];
                g = e[j];
                for (std::size_t k = j; k < i; ++k) {
                    const float updated = V(k, j) - (f * e[k] + g * d[k]);
                    V(k, j) = std::fabs(updated) < tolerance ? 0.0f : updated;
                }
                // Loads the next row up for the following pass, which must happen after column j
                // has been updated.
                d[j] = V(i - 1, j);
                V(i, j) = 0;
            }
        }
        d[i] = h;
    }

    // Multiplies the saved reflectors together, growing the transform from the top left corner.
    // The diagonal of the reduced matrix is parked in the last row first, because the transform
    // overwrites its place; the closing loop moves it to d.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        V(n - 1, i) = V(i, i);
        V(i, i) = 1;
        const float h = d[i + 1];
        if (h > tolerance) {
            for (std::size_t k = 0; k <= i; ++k)
                d[k] = V(k, i + 1) / h;
            for (std::size_t j = 0; j <= i; ++j) {
                float g = 0;
                for (std::size_t k = 0; k <= i; ++k)
                    g += V(k, i + 1) * V(k, j);
                for (std::size_t k = 0; k <= i; ++k)
                    V(k, j) -= g * d[k];
            }
        }
        for (std::size_t k = 0; k <= i; ++k)
            V(k, i + 1) = 0;
    }
    for (std::size_t j = 0; j < n; ++j) {
        d[j] = V(n - 1, j);
        V(n - 1, j) = 0;
    }
    V(n - 1, n - 1) = 1;
    e[0] = 0;
}

// Shifted QL iteration on the tridiagonal (d, e); rotations are applied to the columns of v.
bool diagonalize(std::vector<float>& v, std::size_t n, float tolerance, std::vector<float>& d,
                 std::vector<float>& e)
{
    auto V = [&](std::size_t i, std::size_t j) -> float& { return v[i * n + j]; };
    // Moves the sub-diagonal down one place so that e[i] joins rows i and i + 1, the indexing the
    // iteration below uses.
    for (std::size_t i = 1; i < n; ++i)
        e[i - 1] = e[i];
    e[n - 1] = 0;

    float shift = 0, largest = 0;
    for (std::size_t l = 0; l < n; ++l) {
        // The largest magnitude met so far makes the convergence test relative to the size of the
        // matrix.
        largest = std::max(largest, std::fabs(d[l]) + std::fabs(e[l]));
        std::size_t m = l;
        // Finds the first negligible coupling at or after l, so rows l to m form a block that can
        // be iterated by itself. When m equals l, d[l] is already an eigenvalue apart from the
        // shift.
        while (m + 1 < n && std::fabs(e[m]) > tolerance * largest)
            ++m;
        if (m > l) {
            int iterations = 0;
            do {
                if (++iterations > kMaxIterationsPerEigenvalue)
                    return false;
                // Shift by the eigenvalue of the leading 2 x 2 block closer to d[l].
                float g = d[l];
                float p = (d[l + 1] - g) / (2 * e[l]);
                float r = std::hypot(p, 1.0f);
                if (p < 0)
                    r = -r;
                d[l] = e[l] / (p + r);
                d[l + 1] = e[l] * (p + r);
                const float dl1 = d[l + 1];
                // The shift is taken off all remaining diagonal entries and summed in shift; each
                // eigenvalue gets the sum back once it has converged.
                float h = g - d[l];
                for (std::size_t i = l + 2; i < n; ++i)
                    d[i] -= h;
                shift += h;

                p = d[m];
                float c = 1, c2 = 1, c3 = 1, s = 0, s2 = 0;
                const float el1 = e[l + 1];
                // Rotates from the bottom of the block up to row l. The test decrements the
                // unsigned index after comparing, so the last pass has i equal to l and the index
                // does not wrap when l is 0.
                for (std::size_t i = m; i-- > l;) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = std::hypot(p, e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    for (std::size_t k = 0; k < n; ++k) {
                        h = V(k, i + 1);
                        V(k, i + 1) = s * V(k, i) + c * h;
                        V(k, i) = c * V(k, i) - s * h;
                    }
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;
            } while (std::fabs(e[l]) > tolerance * largest);
        }
        d[l] += shift;
        e[l] = 0;
    }
    return true;
}

} // namespace

// Works on a copy, so the input matrix stays as it was. The eigenvalues output receives all n
// values in decreasing order, while eigenvectors receives only the first wanted vectors, one per
// row of n floats. If the iteration fails to converge, neither output has been touched.
HRESULT SymmetricEigen(const float* matrix, std::uint64_t n, std::uint64_t wanted,
                       float tolerance, std::vector<float>& eigenvalues,
                       std::vector<float>& eigenvectors)
{
    if (!matrix || wanted < 1 || n < wanted)
        return E_OUTOFMEMORY;
    return GuardAllocation([&] {
        std::vector<float> v(matrix, matrix + n * n);
        std::vector<float> d(n), e(n);
        tridiagonalize(v, n, tolerance, d, e);
        if (!diagonalize(v, n, tolerance, d, e))
            return E_FAIL;
        // Decreasing order by exchange; the eigenvector columns move with their values.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
                if (d[j] > d[i]) {
                    std::swap(d[i], d[j]);
                    for (std::size_t k = 0; k < n; ++k)
                        std::swap(v[k * n + i], v[k * n + j]);
                }
        eigenvalues = d;
        eigenvectors.resize(wanted * n);
        // The vectors are columns in v; here they are transposed so that a vector can be read as a
        // contiguous run.
        for (std::size_t r = 0; r < wanted; ++r)
            for (std::size_t k = 0; k < n; ++k)
                eigenvectors[r * n + k] = v[k * n + r];
        return S_OK;
    });
}

// Swapping with an empty vector gives the storage back, where clear would keep the capacity. The
// matrix pointer is merely dropped, as the solver does not own that buffer.
void CIsomapSolver::FreeSolver()
{
    std::vector<float>().swap(eigenvalues);
    std::vector<float>().swap(eigenvectors);
    std::vector<float>().swap(columnMeans);
    landmarkCount = keptCount = energyDimension = 0;
    matrix = nullptr;
    eigenvalueTotal = 0;
}

// Overwrites the caller's n x n distances with the centred matrix and keeps the pointer, so the
// buffer must stay alive and unchanged until ComputeEigen has run.
HRESULT CIsomapSolver::InitFromDistances(std::uint64_t n, float* distances)
{
    FreeSolver();
    landmarkCount = n;
    matrix = distances;
    if (n == 0 || !distances)
        return S_OK;
    const HRESULT hr = GuardAllocation([&] {
        columnMeans.assign(n, 0.0f);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;

    // A landmark that another cannot reach would square to infinity and poison every entry;
    // it is taken as far as the farthest reached pair instead.
    float farthest = 0;
    for (std::size_t i = 0; i < n * n; ++i)
        if (reached(distances[i]))
            farthest = std::max(farthest, distances[i]);
    for (std::size_t i = 0; i < n * n; ++i) {
        const float d = reached(distances[i]) ? distances[i] : farthest;
        distances[i] = d * d;
    }

    // Centres the squared distances by columns, then by rows, and scales by -0.5 to get inner
    // products about the landmarks' centroid. Two landmarks 2 apart give squares (0, 4; 4, 0),
    // column means 2 and 2, and finally (1, -1; -1, 1). The column means are stored because
    // placing the other vertices needs them.
    for (std::size_t j = 0; j < n; ++j) {
        float sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += distances[i * n + j];
        columnMeans[j] = sum / float(n);
    }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            distances[i * n + j] -= columnMeans[j];
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0;
        for (std::size_t j = 0; j < n; ++j)
            sum += distances[i * n + j];
        const float mean = sum / float(n);
        for (std::size_t j = 0; j < n; ++j)
            distances[i * n + j] = (distances[i * n + j] - mean) * -0.5f;
    }
    return S_OK;
}

// Needs InitFromDistances first. All wanted eigenvalues are stored, but kept counts only the
// leading run that is large enough to use.
HRESULT CIsomapSolver::ComputeEigen(std::uint64_t wanted, std::uint64_t* kept)
{
    const PhaseClock clock(statistics, AtlasPhase::Embedding);
    *kept = 0;
    std::vector<float> all, vectors;
    const HRESULT hr = SymmetricEigen(matrix, landmarkCount, wanted, 1e-6f, all, vectors);
    if (FAILED(hr))
        return hr;
    all.resize(wanted);
    eigenvalues.swap(all);
    eigenvectors.swap(vectors);

    keptCount = 0;
    eigenvalueTotal = 0;
    for (std::size_t i = 0; i < wanted; ++i) {
        const float lambda = eigenvalues[i];
        // The negated comparisons also stop at NaN. A value must reach 1e-6 and also a millionth
        // of its predecessor: after 1000, a value of 0.0005 passes the first test but ends the
        // run, being below 0.001.
        if (!(lambda >= 1e-6f) || (i > 0 && !(lambda >= 1e-6f * eigenvalues[i - 1])))
            break;
        eigenvalueTotal += lambda;
        ++keptCount;
    }
    // A request for two dimensions reports two even when the second eigenvalue failed the test;
    // eigenvalueTotal still sums only those that passed.
    if (wanted == 2)
        keptCount = 2;
    *kept = keptCount;
    return S_OK;
}

// Reads the results of ComputeEigen. A total near zero yields dimension 0 with S_OK; otherwise the
// answer is at least 2, because both counts start there.
HRESULT CIsomapSolver::ChooseDimension(float energyFraction, std::uint64_t* dimensionOut)
{
    std::uint64_t& dimension = *dimensionOut;
    dimension = 0;
    if (std::fabs(eigenvalueTotal) <= 1e-6f)
        return S_OK;
    // Sum of the leading c eigenvalues; pairs beyond those computed count as 0.
    auto leading = [this](std::uint64_t c) {
        double sum = 0;
        for (std::uint64_t k = 0; k < c && k < eigenvalues.size(); ++k)
            sum += eigenvalues[k];
        return sum;
    };
    const double total = eigenvalueTotal;
    std::uint64_t i = 2;
    while (i < keptCount && leading(i) < 0.99 * total)
        ++i;
    energyDimension = i;

    std::uint64_t l = 2;
    while (l < i && leading(l) < double(energyFraction) * total)
        ++l;
    // A high fraction is met directly by the smallest count that reaches it; only lower fractions
    // go on to the search for a gap.
    if (energyFraction >= 0.91f) {
        dimension = l;
        return S_OK;
    }
    auto root = [this](std::uint64_t k) {
        const float lambda = k < eigenvalues.size() ? eigenvalues[k] : 0.0f;
        return lambda < 0 ? 0.0f : std::sqrt(lambda);
    };
    // The largest drop in sqrt(lambda) between the fraction count and the 99% count.
    dimension = 2;
    float bestGap = 0;
    bool found = false;
    // With eigenvalues 100, 81, 64, 4, 1 and a fraction of 0.5, l is 2 and i is 4. The roots 10,
    // 9, 8, 2 drop by 1 after the second and by 6 after the third, so the dimension becomes 3. On
    // equal drops the smaller dimension stays.
    for (std::uint64_t k = l - 1; k + 2 <= i; ++k) {
        const float gap = root(k) - root(k + 1);
        if (!found || gap > bestGap) {
            bestGap = gap;
            dimension = k + 1;
            found = true;
        }
    }
    return S_OK;
}

// Writes k floats per landmark, each the square root of an eigenvalue times the landmark's
// eigenvector entry. Negative eigenvalues are set to 0 in the solver itself, which keeps the root
// real and is seen by later readers.
bool CIsomapSolver::LandmarkCoordinates(std::uint64_t k, float* coordinates)
{
    if (k > eigenvalues.size())
        return false;
    for (std::uint64_t m = 0; m < k; ++m)
        if (eigenvalues[m] < 0)
            eigenvalues[m] = 0;
    for (std::uint64_t j = 0; j < landmarkCount; ++j)
        for (std::uint64_t m = 0; m < k; ++m)
            coordinates[j * k + m] = std::sqrt(eigenvalues[m]) * Eigenvector(m)[j];
    return true;
}

} // namespace Charting

namespace Charting {

// Expects one row of VertexCount() distances per landmark, in the order of landmarks. The first
// two dimensions become the uv, and the optional coordinates receive all k values per vertex.
HRESULT CChartMesh::EmbedVerticesByLandmarks(const DistanceRows& distances,
                                             std::uint32_t landmarkCount, std::uint32_t dimension,
                                             std::vector<float>* coordinates)
{
    const PhaseClock clock(Statistics(), AtlasPhase::Embedding);
    const std::size_t n = VertexCount(), l = landmarkCount, k = dimension;
    CIsomapSolver& solver = *isomapSolver;
    std::vector<float> landmarkCoordinates;
    HRESULT hr = GuardAllocation([&] {
        landmarkCoordinates.resize(std::max(l + k, l * k));
        if (coordinates)
            coordinates->assign(n * k, 0.0f);
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    if (!solver.LandmarkCoordinates(k, landmarkCoordinates.data()) || solver.landmarkCount < l ||
        landmarks.size() < l)
        return HRESULT_INVALID_DATA;

    auto place = [&](std::size_t v, const float* c) {
        vertices[v].uv = {k > 0 ? c[0] : 0.0f, k > 1 ? c[1] : 0.0f};
        if (coordinates)
            std::copy(c, c + k, coordinates->data() + v * k);
    };
    for (std::size_t j = 0; j < l; ++j)
        place(landmarks[j], landmarkCoordinates.data() + j * k);

    // A vertex that a landmark cannot reach is taken as far from it as the farthest reached
    // one, and a dimension without positive eigenvalue contributes 0: neither may put infinity
    // or NaN into the layout.
    float farthest = 0;
    for (std::size_t i = 0; i < l * n; ++i)
        if (std::isfinite(distances[i]) && distances[i] < FLT_MAX)
            farthest = std::max(farthest, distances[i]);
    std::vector<float> scale(k);
    // With this factor the projection below gives a landmark the same position as
    // LandmarkCoordinates does. For two landmarks 2 apart the eigenvalue is 2; at the first
    // landmark delta is (2, -2), the dot product with (0.707, -0.707) is 2.83, and the factor
    // 0.354 gives 1, equal to sqrt(2) * 0.707.
    for (std::size_t m = 0; m < k; ++m) {
        const float root = solver.eigenvalues[m] > 0 ? std::sqrt(solver.eigenvalues[m]) : 0.0f;
        scale[m] = root > 0 ? 1 / (2 * root) : 0.0f;
    }
    // every vertex is placed from its own distances alone: blocks of vertices at the same time
    constexpr std::size_t kBlock = 4096;
    // Blocks share only data they read, and each writes just the entries of its own vertices. The
    // block count rounds up, so 5000 vertices make two blocks, the second ending at 5000.
    qelta::algorithms::parallelForIsolated(
        qelta::algorithms::arenaThreads(), 0, (long long)((n + kBlock - 1) / kBlock),
        [&](int, long long block) {
            std::vector<float> delta(l), c(k);
            const std::size_t from = std::size_t(block) * kBlock, to = std::min(n, from + kBlock);
            for (std::size_t v = from; v < to; ++v) {
                // Landmarks already have their positions from the eigenvectors.
                if (vertices[v].isLandmark)
                    continue;
                for (std::size_t j = 0; j < l; ++j) {
                    float d = distances[j * n + v];
                    if (!(std::isfinite(d) && d < FLT_MAX))
                        d = farthest;
                    delta[j] = solver.columnMeans[j] - d * d;
                }
                for (std::size_t m = 0; m < k; ++m) {
                    const float* vm = solver.Eigenvector(m);
                    float sum = 0;
                    for (std::size_t j = 0; j < l; ++j)
                        sum += vm[j] * delta[j];
                    c[m] = sum * scale[m];
                }
                place(v, c.data());
            }
        },
        1);

    // Mirror the layout when most faces come out clockwise.
    std::size_t counterClockwise = 0;
    // The sign of the doubled uv area gives the orientation, with zero-area faces counted as
    // counterclockwise. An exact half does not mirror, and the mirroring changes only uv, not the
    // values in coordinates.
    for (const ChartFace& f : faces) {
        const Float2 a = vertices[f.vertexIds[0]].uv, b = vertices[f.vertexIds[1]].uv,
                     cc = vertices[f.vertexIds[2]].uv;
        if ((b.x - a.x) * (cc.y - a.y) - (b.y - a.y) * (cc.x - a.x) >= 0)
            ++counterClockwise;
    }
    if (2 * counterClockwise < faces.size())
        for (ChartVertex& v : vertices)
            v.uv.y = -v.uv.y;
    return S_OK;
}

} // namespace Charting
