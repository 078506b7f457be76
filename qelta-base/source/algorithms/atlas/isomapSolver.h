// Landmark isomap of a chart: classical multidimensional scaling of the landmark-to-landmark
// geodesic distances gives the landmarks coordinates in a few dimensions (the leading
// eigenvectors of the double-centred squared-distance matrix); the column means are kept so that
// the chart can place its other vertices by triangulation. Every chart owns one solver.
// Operations return an HRESULT and never throw: E_OUTOFMEMORY on allocation failure and for a
// request the eigen solver cannot take (no matrix, wanted count 0 or above the landmark count),
// E_FAIL when the eigen iteration does not settle within its bound.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hresult.h"

namespace Charting {

struct AtlasStatistics;

class CIsomapSolver {
public:
    // Releases earlier results, keeps the n x n matrix and overwrites it with the centred matrix
    // -1/2 J D^2 J. Unreached (FLT_MAX) or non-finite distances count as the largest finite one.
    HRESULT InitFromDistances(std::uint64_t n, float* matrix);
    // Eigen decomposition for d dimensions; kept = leading eigenvalues passing the keep rule (at
    // least 1e-6 and at least 1e-6 x the previous), forced to 2 when d is 2.
    HRESULT ComputeEigen(std::uint64_t d, std::uint64_t* kept);
    // Dimension for the energy fraction; 0 when the eigenvalue total is about 0.
    HRESULT ChooseDimension(float energyFraction, std::uint64_t* dimension);
    // Coordinates of the landmarks in k dimensions, landmark j's k values together; false when k
    // exceeds the pairs held. Negative eigenvalues among the first k become 0.
    bool LandmarkCoordinates(std::uint64_t k, float* out);
    void FreeSolver();

    const float* Eigenvector(std::uint64_t k) const
    {
        return eigenvectors.data() + k * landmarkCount;
    }

    std::uint64_t landmarkCount = 0;
    std::uint64_t keptCount = 0;
    std::uint64_t energyDimension = 0;
    float* matrix = nullptr;         // the caller's, not owned
    AtlasStatistics* statistics = nullptr; // the run's, when it keeps one (not owned)
    std::vector<float> eigenvalues;  // decreasing
    std::vector<float> eigenvectors; // computed count x n, row k = eigenvector k
    std::vector<float> columnMeans;  // of the squared distances, one per landmark
    float eigenvalueTotal = 0.0f;
};

// Eigen decomposition of the symmetric n x n matrix (row-major, not changed): all n eigenvalues
// in decreasing order and the eigenvectors of the first `wanted` as rows of n. Householder
// reduction and shifted QL in single precision; entries below tolerance count as 0.
// E_OUTOFMEMORY when memory runs out or wanted is 0 or above n; E_FAIL when an eigenvalue does
// not converge within its iteration bound.
HRESULT SymmetricEigen(const float* matrix, std::uint64_t n, std::uint64_t wanted,
                       float tolerance, std::vector<float>& eigenvalues,
                       std::vector<float>& eigenvectors);

} // namespace Charting
