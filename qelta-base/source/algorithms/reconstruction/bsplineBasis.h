// The one-dimensional B-spline basis of the screened Poisson reconstruction: the uniform
// B-splines of degree 1, 2 or 3 on the dyadic grids of [0, 1], folded back into the unit interval
// at its two ends (even reflection, or odd reflection under the Dirichlet flag), as integer
// piece coefficients (`BSplineElements`), as polynomials in the global coordinate
// (`BSplineComponents`), as sampled value tables and as two-scale refinement weights
// (`UpSampleStencil`). Everything is double precision and pure; nothing here throws. Offsets
// outside a depth's function range, points outside [0, 1] and cells outside a support give 0.
//
// At function depth d the grid has res = 2^d cells. Degree-2 functions sit on cells (offsets
// 0 .. res - 1), degree-1 and degree-3 functions on corners (offsets 0 .. res). The function at
// offset o covers the D + 1 cells from o - s on, s = 1 for degrees 1 and 2 and s = 2 for degree 3.
#pragma once

#include <array>
#include <vector>

namespace qelta::algorithms::reconstruction {

// A polynomial of fixed degree N, coefficients lowest power first.
template <int N>
struct Polynomial {
    std::array<double, N + 1> coefficients{};

    double operator()(double x) const
    {
        double v = coefficients[N];
        for (int i = N - 1; i >= 0; --i)
            v = v * x + coefficients[i];
        return v;
    }
    double derivative(double x) const
    {
        double v = 0;
        for (int i = N; i >= 1; --i)
            v = v * x + i * coefficients[i];
        return v;
    }
    Polynomial operator+(const Polynomial& o) const
    {
        Polynomial r;
        for (int i = 0; i <= N; ++i)
            r.coefficients[i] = coefficients[i] + o.coefficients[i];
        return r;
    }
    Polynomial operator*(double s) const
    {
        Polynomial r;
        for (int i = 0; i <= N; ++i)
            r.coefficients[i] = coefficients[i] * s;
        return r;
    }
    Polynomial operator/(double s) const
    {
        Polynomial r;
        for (int i = 0; i <= N; ++i)
            r.coefficients[i] = coefficients[i] / s;
        return r;
    }
    // x -> p(x - t)
    Polynomial shift(double t) const;
    // x -> p(x / s)
    Polynomial scale(double s) const;
};

// The real solutions of p(x) = v of a quadratic, in the root finder's order; roots whose
// imaginary part exceeds 1e-6 in magnitude are dropped. Writes at most two values.
int polynomialSolutions(const Polynomial<2>& p, double v, double* roots);

// The piece of the uniform B-spline of degree D on support position k (0 .. D), as a polynomial
// of the cell's local coordinate t in [0, 1].
template <int D>
Polynomial<D> splinePiece(int k);

constexpr int splineShift(int degree) { return degree == 3 ? 2 : 1; }
constexpr bool cornerFunctions(int degree) { return degree != 2; }
// Number of functions of one axis at function depth d.
constexpr int functionCount(int degree, int depth)
{
    return (1 << depth) + (cornerFunctions(degree) ? 1 : 0);
}

// One function at one resolution, cell by cell: coefficient[i][k] is the multiplicity with which
// cell i is support position k of a B-spline of this resolution (negative for odd reflections);
// on cell i the function is (sum over k of coefficient[i][k] * Q(D,k)(t)) / denominator.
template <int D>
struct BSplineElements {
    std::vector<std::array<int, D + 1>> coefficients;
    int denominator = 1;

    BSplineElements() = default;
    // The function of offset o at res cells, folded as the Dirichlet flag selects.
    BSplineElements(int res, int offset, bool dirichlet);

    int resolution() const { return static_cast<int>(coefficients.size()); }
    // The same function on twice as many cells.
    BSplineElements upSample() const;
    // The derivative, in pieces of degree D - 1 of the local coordinate (the factor res per
    // derivative is left to the caller). Degree 0 holds only derivatives and is never built.
    BSplineElements<D - 1> differentiate() const;

private:
    bool addPattern(int centre, int shift, int value);
    void walk(int centre, int step, int shift, int value);
};

// The D + 1 polynomial pieces of one function: piece i is the function on support cell
// o - s + i, written in that cell's local coordinate t = res * x - cell (so large offsets lose no
// digits to cancellation); the zero polynomial where the cell lies outside [0, res).
template <int D>
struct BSplineComponents {
    std::array<Polynomial<D>, D + 1> pieces{};
    int resolution = 1;
    int firstCell = 0; // o - s

    BSplineComponents() = default;
    BSplineComponents(int depth, int offset, bool dirichlet);

    // Value, or derivative with respect to x, of piece i at the global coordinate x.
    double value(int i, double x) const { return pieces[i](resolution * x - (firstCell + i)); }
    double derivative(int i, double x) const
    {
        return pieces[i].derivative(resolution * x - (firstCell + i)) * resolution;
    }
};

// Value (or first derivative with respect to x) of the function of depth d and offset o at x.
// A point at a cell corner belongs to the cell above it; x = 1 belongs to the last cell.
template <int D>
double functionValue(int depth, int offset, double x, bool dirichlet, bool derivative);

// Function types: a table row is built for one representative offset and serves a range of
// offsets. Degree 1: 0, interior, 2^d. Degree 2: 0, interior, 2^d - 1. Degree 3: 0, 1, interior,
// 2^d - 1, 2^d. Every function that is folded at an end has a row of its own, so a lookup equals
// the function's own value: the degree-3 function at 2^d - 1 and the degree-1 function at 2^d
// (which vanishes under the Dirichlet flag) would otherwise read the interior row.
template <int D>
struct FunctionTypes {
    static constexpr int count = D == 1 ? 3 : D == 2 ? 3 : 5;
    static int typeOf(int depth, int offset);
    static int offsetOf(int depth, int type);
};

// Kinds of one-dimensional sample tables: values at the centres or corners of the cells of the
// function's own depth, or of the next finer depth, that lie in its support.
enum class SampleKind { Center, ChildCenter, Corner, ChildCorner };

template <int D, SampleKind K>
struct SampleSpan {
    // First relative sample position p and the number of samples.
    static constexpr int first = K == SampleKind::Center        ? (D == 3 ? -2 : -1)
                                 : K == SampleKind::ChildCenter ? (D == 3 ? -4 : -2)
                                 : K == SampleKind::Corner      ? (D == 3 ? -1 : 0)
                                                                : (D == 3 ? -3 : -1);
    static constexpr int count = K == SampleKind::Center        ? (D == 1 ? 2 : D == 2 ? 3 : 4)
                                 : K == SampleKind::ChildCenter ? (D == 1 ? 4 : D == 2 ? 6 : 8)
                                 : K == SampleKind::Corner      ? (D == 1 ? 1 : D == 2 ? 2 : 3)
                                                                : (D == 1 ? 3 : D == 2 ? 5 : 7);
};

// Values [derivative][function type][sample] of the functions of depth `depth` at the sample
// points of kind K; sample m lies at relative position first + m (Part of the evaluation tables).
template <int D, SampleKind K>
struct BSplineSampleTable {
    using Span = SampleSpan<D, K>;
    int depth = 0;
    double values[2][FunctionTypes<D>::count][Span::count] = {};

    void set(int functionDepth, bool dirichlet);
    // The entry of function f of the table's depth at the sample with index `sample` (a cell or a
    // corner of the sample depth); 0 outside the ranges.
    double sample(int f, int sample, bool derivative) const;
};

template <int D>
using CenterTable = BSplineSampleTable<D, SampleKind::Center>;
template <int D>
using ChildCenterTable = BSplineSampleTable<D, SampleKind::ChildCenter>;
template <int D>
using CornerTable = BSplineSampleTable<D, SampleKind::Corner>;
template <int D>
using ChildCornerTable = BSplineSampleTable<D, SampleKind::ChildCorner>;

// The weights of the functions of depth d + 1 in the refinement of each function of depth d.
template <int D>
struct UpSampleStencil {
    static constexpr int childCount = D + 2;
    int depth = 0;
    double weights[FunctionTypes<D>::count][childCount] = {};

    void set(int parentDepth, bool dirichlet);
    // Weight of child function c (depth d + 1) in parent function p (depth d); 0 outside the
    // ranges or the refinement block.
    double weight(int parent, int child) const;
};

extern template struct BSplineElements<1>;
extern template struct BSplineElements<2>;
extern template struct BSplineElements<3>;
extern template struct BSplineComponents<1>;
extern template struct BSplineComponents<2>;
extern template struct BSplineComponents<3>;
extern template struct FunctionTypes<1>;
extern template struct FunctionTypes<2>;
extern template struct FunctionTypes<3>;
extern template struct UpSampleStencil<1>;
extern template struct UpSampleStencil<2>;
extern template struct UpSampleStencil<3>;
#define QELTA_BSPLINE_TABLES(D)                                                                    \
    extern template struct BSplineSampleTable<D, SampleKind::Center>;                              \
    extern template struct BSplineSampleTable<D, SampleKind::ChildCenter>;                         \
    extern template struct BSplineSampleTable<D, SampleKind::Corner>;                              \
    extern template struct BSplineSampleTable<D, SampleKind::ChildCorner>;
QELTA_BSPLINE_TABLES(1)
QELTA_BSPLINE_TABLES(2)
QELTA_BSPLINE_TABLES(3)
#undef QELTA_BSPLINE_TABLES

} // namespace qelta::algorithms::reconstruction
