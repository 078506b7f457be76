// Landmark isomap of a chart: classical multidimensional scaling of the landmark-to-landmark
// geodesic distances gives the landmarks coordinates in a few dimensions (the leading
// eigenvectors of the double-centred squared-distance matrix). Every chart owns one solver.
// Operations return an HRESULT (E_OUTOFMEMORY on allocation failure) and never throw.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hresult.h"

namespace Charting {

class CIsomapSolver {
public:
    // Releases earlier results, keeps the n x n matrix (squared and centred in place).
    HRESULT InitFromDistances(std::uint64_t n, float* matrix);
    // Eigen decomposition for d dimensions; kept = leading eigenvalues passing the keep rule.
    HRESULT ComputeEigen(std::uint64_t d, std::uint64_t* kept);
    HRESULT ChooseDimension(float energyFraction, std::uint64_t* dimension);
    bool LandmarkCoordinates(std::uint64_t k, float* out) const;
    void FreeSolver();

    std::uint64_t landmarkCount = 0;
    std::uint64_t keptCount = 0;
    std::uint64_t energyDimension = 0;
    float* matrix = nullptr; // the caller's, not owned
    std::vector<float> eigenvalues;  // decreasing
    std::vector<float> eigenvectors; // computed count x n, row k = eigenvector k
    std::vector<float> columnMeans;
    float eigenvalueTotal = 0.0f;
};

} // namespace Charting
