// Classical multidimensional scaling of a chart's landmark distances, the first half of the
// landmark isomap: the squared distance matrix is double-centred in place and its leading
// eigenpairs give every landmark coordinates; the column means are kept so that the chart can
// place its other vertices by triangulation. Each chart owns one solver.
// Operations return an HRESULT and never throw: E_OUTOFMEMORY for an allocation failure and for
// a request the eigen solver cannot take (no matrix, wanted count 0 or above the landmark count),
// E_FAIL when the eigen iteration does not settle within its bound.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/hresult.h"

namespace Charting {

class CIsomapSolver {
public:
    // Borrows the n x n distance matrix (row-major) and overwrites it with the centred matrix
    // -1/2 J D^2 J. Unreached (FLT_MAX) or non-finite distances count as the largest finite one.
    HRESULT InitFromDistances(std::uint64_t landmarkCount, float* distances);
    // The wanted count of leading eigenpairs; kept = how many pass the keep rule (at least
    // 1e-6 and at least 1e-6 x the previous), forced to 2 when 2 are wanted.
    HRESULT ComputeEigen(std::uint64_t wanted, std::uint64_t& kept);
    // Dimension to embed in for the energy fraction (0 when the eigenvalue total is about 0).
    HRESULT ChooseDimension(float energyFraction, std::uint64_t& dimension);
    // Landmark coordinates, k per landmark (row-major); false when k exceeds the pairs held.
    // Negative eigenvalues among the first k become 0.
    bool LandmarkCoordinates(std::uint64_t k, float* coordinates);
    void FreeSolver();

    std::uint64_t LandmarkCount() const { return m_landmarkCount; }
    std::uint64_t KeptCount() const { return m_keptCount; }
    std::uint64_t EnergyDimension() const { return m_energyDimension; }
    std::uint64_t PairCount() const { return m_eigenvalues.size(); }
    float EigenvalueTotal() const { return m_total; }
    // Descending eigenvalues and their eigenvectors (one row of n per pair).
    const std::vector<float>& Eigenvalues() const { return m_eigenvalues; }
    const float* Eigenvector(std::uint64_t k) const
    {
        return m_eigenvectors.data() + k * m_landmarkCount;
    }
    // Column means of the squared distances, one per landmark.
    const std::vector<float>& ColumnMeans() const { return m_columnMeans; }

private:
    std::uint64_t m_landmarkCount = 0;
    std::uint64_t m_keptCount = 0;
    std::uint64_t m_energyDimension = 0;
    float* m_matrix = nullptr;
    std::vector<float> m_eigenvalues;
    std::vector<float> m_eigenvectors;
    std::vector<float> m_columnMeans;
    float m_total = 0;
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
