/*
 * Computes values, derivatives and refinement weights of one-dimensional B-splines on [0, 1], with
 * functions near an end folded back by reflection. The local pieces come from a recursion that
 * splinePiece caches per degree. BSplineElements counts in integers which pieces land on which
 * cell, and BSplineComponents turns those counts into polynomials. functionValue picks the piece
 * for a point, and BSplineSampleTable stores its results for one representative offset per
 * function type. UpSampleStencil works on offsets alone. Both tables need set before any lookup,
 * since it fixes the depth that the range checks and type lookup use.
 */
#include "algorithms/reconstruction/bsplineBasis.h"

#include <cmath>

#include "algorithms/reconstruction/quadraticRoots.h"

namespace qelta::algorithms::reconstruction {

namespace {

constexpr int binomial(int n, int k)
{
    int r = 1;
    // The integer division is exact: after step i, r equals C(n - k + i, i). For C(4, 2) it goes
    // 1, 3, 6.
    for (int i = 1; i <= k; ++i)
        r = r * (n - k + i) / i;
    return r;
}

// Coefficients of Q(D,k), lowest power first, by the recursion
// Q(0,0) = 1, Q(D,k) = [k > 0] int_t^1 Q(D-1,k-1) + [k < D] int_0^t Q(D-1,k).
std::array<double, 4> pieceCoefficients(int degree, int k)
{
    std::array<double, 4> r{};
    if (degree == 0) {
        r[0] = 1;
        return r;
    }
    // Example Q(2,1): this branch takes Q(1,0) = t and adds 1/2 - t²/2; the next takes Q(1,1) = 1
    // - t and adds t - t²/2. The sum is 1/2 + t - t².
    if (k > 0) {
        const auto q = pieceCoefficients(degree - 1, k - 1);
        // A(t) = antiderivative with A(0) = 0; int_t^1 = A(1) - A(t)
        double a1 = 0;
        for (int n = 0; n < degree; ++n) {
            const double c = q[n] / (n + 1);
            a1 += c;
            r[n + 1] -= c;
        }
        r[0] += a1;
    }
    if (k < degree) {
        const auto q = pieceCoefficients(degree - 1, k);
        for (int n = 0; n < degree; ++n)
            r[n + 1] += q[n] / (n + 1);
    }
    return r;
}

// Reduces r modulo m into [0, m).
int positiveModulo(int r, int m)
{
    // The remainder takes the sign of r in C++, so -1 % 8 is -1 and needs m added to become 7.
    const int v = r % m;
    return v < 0 ? v + m : v;
}

} // namespace

template <int N>
Polynomial<N> Polynomial<N>::shift(double t) const
{
    // p(x - t) = sum_i c_i sum_n C(i, n) x^n (-t)^(i - n)
    Polynomial r;
    for (int i = 0; i <= N; ++i) {
        double power = 1; // (-t)^(i - n), built from n = i downwards
        for (int n = i; n >= 0; --n) {
            r.coefficients[n] += coefficients[i] * binomial(i, n) * power;
            power *= -t;
        }
    }
    return r;
}

template <int N>
Polynomial<N> Polynomial<N>::scale(double s) const
{
    Polynomial r;
    // f holds s^-n, so s must not be zero.
    double f = 1;
    for (int n = 0; n <= N; ++n) {
        r.coefficients[n] = coefficients[n] * f;
        f /= s;
    }
    return r;
}

template struct Polynomial<0>;
template struct Polynomial<1>;
template struct Polynomial<2>;
template struct Polynomial<3>;

int polynomialSolutions(const Polynomial<2>& p, double v, double* roots)
{
    double found[2][2];
    // Moving v into the constant term turns p(x) = v into a root search. Each found entry holds a
    // real part, then an imaginary part.
    const int n = quadraticRoots(p.coefficients[2], p.coefficients[1], p.coefficients[0] - v,
                                 found, 1e-6);
    int written = 0;
    for (int i = 0; i < n; ++i)
        if (std::fabs(found[i][1]) <= 1e-6)
            roots[written++] = found[i][0];
    return written;
}

template <int D>
Polynomial<D> splinePiece(int k)
{
    // The recursion is cheap but sits under every point value: compute each piece once.
    static const auto table = [] {
        // A function-local static is initialised once even when several threads arrive together.
        // Each degree has its own table, and k is not checked, so it must lie in 0 .. D.
        std::array<std::array<double, 4>, D + 1> t{};
        for (int i = 0; i <= D; ++i)
            t[i] = pieceCoefficients(D, i);
        return t;
    }();
    const auto& c = table[k];
    Polynomial<D> p;
    for (int n = 0; n <= D; ++n)
        p.coefficients[n] = c[n];
    return p;
}

template Polynomial<0> splinePiece<0>(int);
template Polynomial<1> splinePiece<1>(int);
template Polynomial<2> splinePiece<2>(int);
template Polynomial<3> splinePiece<3>(int);

// ---------------------------------------------------------------------------------------------
// Elements

template <int D>
bool BSplineElements<D>::addPattern(int centre, int shift, int value)
{
    // Adds one unfolded copy of the spline, clipped to the grid. The result says whether at least
    // one of its D + 1 cells lay inside, which is what ends walk.
    const int res = resolution();
    bool landed = false;
    for (int k = 0; k <= D; ++k) {
        const int cell = centre - shift + k;
        if (cell >= 0 && cell < res) {
            coefficients[cell][k] += value;
            landed = true;
        }
    }
    return landed;
}

template <int D>
void BSplineElements<D>::walk(int centre, int step, int shift, int value)
{
    // Stops at the first copy that misses the grid entirely. This finds every copy only because
    // callers step away from the grid, so later copies would miss too.
    while (addPattern(centre, shift, value))
        centre += step;
}

template <int D>
BSplineElements<D>::BSplineElements(int res, int offset, bool dirichlet)
    : coefficients(static_cast<size_t>(res))
{
    // The assertion sits in the constructor body, so BSplineElements<0> can still be the return
    // type of differentiate, which uses only the default constructor.
    static_assert(D >= 1 && D <= 3, "elements are built for degrees 1 to 3");
    constexpr int s = splineShift(D);
    const int sigma = dirichlet ? -1 : 1;
    // Reflecting at both ends repeats the function every 2 * res cells, so its images are the
    // offset and its mirror, each shifted by multiples of that period.
    const int period = 2 * res;
    if (!cornerFunctions(D)) {
        addPattern(offset, s, 1);
        walk(offset - period, -period, s, 1);
        walk(offset + period, period, s, 1);
        // Cell o mirrors to cell -o - 1. With degree 2, res = 4 and offset 0, the mirror at -1
        // puts its position 2 on cell 0, giving cell 0 the coefficients {0, 1, sigma} and cell 1
        // {0, 0, 1}.
        walk(-offset - 1, -period, s, sigma);
        walk(period - offset - 1, period, s, sigma);
        return;
    }
    // Corner o mirrors to -o, so a function on an end corner is its own mirror image; adding the
    // image as well would count it twice.
    const bool onEnd = offset % res == 0;
    if (dirichlet && onEnd)
        return; // the functions at the two ends vanish under the Dirichlet condition
    addPattern(offset, s, 1);
    walk(offset - period, -period, s, 1);
    walk(offset + period, period, s, 1);
    if (!onEnd) {
        walk(-offset, -period, s, sigma);
        walk(period - offset, period, s, sigma);
    }
}

template <int D>
BSplineElements<D> BSplineElements<D>::upSample() const
{
    BSplineElements r;
    const int res = resolution();
    r.coefficients.resize(static_cast<size_t>(2 * res));
    // A spline is 2^-D times the sum of C(D+1, j) splines of half the width. Keeping the power of
    // two in the denominator leaves the coefficients integers.
    r.denominator = denominator << D;
    for (int i = 0; i < res; ++i)
        for (int k = 0; k <= D; ++k) {
            const int c = coefficients[i][k];
            if (!c)
                continue;
            // Support position k splits into half cells 2k and 2k + 1. Fine spline j starts j half
            // cells in, so it meets them at its own positions 2k - j and 2k + 1 - j; values
            // outside 0 .. D are off its support.
            for (int j = 0; j <= D + 1; ++j) {
                const int w = binomial(D + 1, j);
                if (2 * k - j >= 0 && 2 * k - j <= D)
                    r.coefficients[2 * i][2 * k - j] += c * w;
                if (2 * k + 1 - j >= 0 && 2 * k + 1 - j <= D)
                    r.coefficients[2 * i + 1][2 * k + 1 - j] += c * w;
            }
        }
    return r;
}

template <int D>
BSplineElements<D - 1> BSplineElements<D>::differentiate() const
{
    BSplineElements<D - 1> r;
    r.coefficients.resize(coefficients.size());
    r.denominator = denominator;
    // The derivative of Q(D,k) is Q(D-1,k) - Q(D-1,k-1), without the terms whose index is out of
    // range. Gathering the factors of Q(D-1,k) leaves the difference of neighbouring coefficients.
    for (size_t i = 0; i < coefficients.size(); ++i)
        for (int k = 0; k < D; ++k)
            r.coefficients[i][k] = coefficients[i][k] - coefficients[i][k + 1];
    return r;
}

template struct BSplineElements<1>;
template struct BSplineElements<2>;
template struct BSplineElements<3>;

// ---------------------------------------------------------------------------------------------
// Components and point values

template <int D>
BSplineComponents<D>::BSplineComponents(int depth, int offset, bool dirichlet)
{
    resolution = 1 << depth;
    constexpr int s = splineShift(D);
    firstCell = offset - s;
    // Both bounds together say that all support cells, offset - s to offset - s + D, lie in the
    // grid. For degree 3 and 8 cells these are offsets 2 to 6. This path also avoids allocating
    // the element vector.
    if (offset >= s && offset <= resolution - 1 - (D - s)) {
        // Away from the ends no fold or mirror image reaches the support: piece i is Q(D,i).
        for (int i = 0; i <= D; ++i)
            pieces[i] = splinePiece<D>(i);
        return;
    }
    const BSplineElements<D> e(resolution, offset, dirichlet);
    for (int i = 0; i <= D; ++i) {
        const int cell = firstCell + i;
        if (cell < 0 || cell >= resolution)
            continue;
        // Near an end several images can overlap one cell, so a piece is a weighted sum of spline
        // pieces rather than a single one.
        for (int k = 0; k <= D; ++k)
            if (e.coefficients[cell][k])
                pieces[i] = pieces[i] + splinePiece<D>(k) * e.coefficients[cell][k];
        pieces[i] = pieces[i] / e.denominator;
    }
}

template struct BSplineComponents<1>;
template struct BSplineComponents<2>;
template struct BSplineComponents<3>;

template <int D>
double functionValue(int depth, int offset, double x, bool dirichlet, bool derivative)
{
    // Written as a negated range test so that NaN also gives 0.
    if (!(x >= 0 && x <= 1))
        return 0;
    if (offset < 0 || offset >= functionCount(D, depth))
        return 0;
    const int res = 1 << depth;
    constexpr int s = splineShift(D);
    long long c = static_cast<long long>(std::floor(res * x));
    int cell = static_cast<int>(c);
    // x = 1 gives cell res, which has no piece; moving it to the last cell evaluates that piece at
    // its local coordinate 1.
    if (cell > res - 1)
        cell = res - 1;
    if (cell < 0)
        cell = 0;
    // The support runs from s cells below the offset to D - s above it. Returning here spares
    // building the components and keeps i within 0 .. D.
    const int rel = cell - offset;
    if (rel < -s || rel > D - s)
        return 0;
    const BSplineComponents<D> components(depth, offset, dirichlet);
    const int i = rel + s;
    return derivative ? components.derivative(i, x) : components.value(i, x);
}

template double functionValue<1>(int, int, double, bool, bool);
template double functionValue<2>(int, int, double, bool, bool);
template double functionValue<3>(int, int, double, bool, bool);

// ---------------------------------------------------------------------------------------------
// Function types and sample tables

template <int D>
int FunctionTypes<D>::typeOf(int depth, int offset)
{
    const int res = 1 << depth;
    // The order of the tests matters on coarse grids, where types coincide. For degree 3 at depth
    // 0, offset 1 is also res but gets type 1, and offsetOf maps that type back to offset 1.
    if constexpr (D == 1)
        return offset == 0 ? 0 : offset == res ? 2 : 1;
    else if constexpr (D == 2)
        return offset == 0 ? 0 : offset == res - 1 ? 2 : 1;
    else
        return offset < 2 ? offset : offset == res ? 4 : offset == res - 1 ? 3 : 2;
}

template <int D>
int FunctionTypes<D>::offsetOf(int depth, int type)
{
    // On coarse grids a type's representative can fall outside the function range, such as offset
    // 2 for degree 3 at depth 0. functionValue then fills the row with zeros, and typeOf does not
    // select it for a valid offset.
    const int res = 1 << depth;
    if constexpr (D == 1)
        return type <= 1 ? type : res;
    else if constexpr (D == 2)
        return type <= 1 ? type : res - 1;
    else
        return type <= 2 ? type : type == 3 ? res - 1 : res;
}

template struct FunctionTypes<1>;
template struct FunctionTypes<2>;
template struct FunctionTypes<3>;

namespace {
constexpr bool childKind(SampleKind k)
{
    return k == SampleKind::ChildCenter || k == SampleKind::ChildCorner;
}
constexpr bool centreKind(SampleKind k)
{
    return k == SampleKind::Center || k == SampleKind::ChildCenter;
}
} // namespace

template <int D, SampleKind K>
void BSplineSampleTable<D, K>::set(int functionDepth, bool dirichlet)
{
    depth = functionDepth;
    const int sampleDepth = functionDepth + (childKind(K) ? 1 : 0);
    const double width = std::ldexp(1.0, -sampleDepth);
    for (int r = 0; r < FunctionTypes<D>::count; ++r) {
        const int o = FunctionTypes<D>::offsetOf(functionDepth, r);
        const int base = childKind(K) ? 2 * o : o;
        for (int m = 0; m < Span::count; ++m) {
            // Example for degree 2, ChildCenter, depth 2, type 1: o = 1, base = 2, first = -2 and
            // width = 1/8, so sample 0 lies at x = 0.0625, the middle of the first half cell of
            // the support.
            const double x = (base + Span::first + m + (centreKind(K) ? 0.5 : 0.0)) * width;
            for (int d = 0; d < 2; ++d)
                values[d][r][m] = functionValue<D>(functionDepth, o, x, dirichlet, d != 0);
        }
    }
}

template <int D, SampleKind K>
double BSplineSampleTable<D, K>::sample(int f, int index, bool derivative) const
{
    if (f < 0 || f >= functionCount(D, depth))
        return 0;
    const int sampleDepth = depth + (childKind(K) ? 1 : 0);
    // A grid of 2^n cells has centres 0 .. 2^n - 1 but corners 0 .. 2^n.
    const int last = (1 << sampleDepth) - (centreKind(K) ? 1 : 0);
    if (index < 0 || index > last)
        return 0;
    // Inverts the position formula in set. Interior functions are translates of each other, so the
    // relative position alone finds the value in the shared row.
    const int m = index - (childKind(K) ? 2 * f : f) - Span::first;
    if (m < 0 || m >= Span::count)
        return 0;
    return values[derivative ? 1 : 0][FunctionTypes<D>::typeOf(depth, f)][m];
}

#define QELTA_BSPLINE_TABLES(D)                                                                    \
    template struct BSplineSampleTable<D, SampleKind::Center>;                                     \
    template struct BSplineSampleTable<D, SampleKind::ChildCenter>;                                \
    template struct BSplineSampleTable<D, SampleKind::Corner>;                                     \
    template struct BSplineSampleTable<D, SampleKind::ChildCorner>;
// The member functions are defined in this source file, so other files can link only the degrees
// and kinds instantiated here.
QELTA_BSPLINE_TABLES(1)
QELTA_BSPLINE_TABLES(2)
QELTA_BSPLINE_TABLES(3)
#undef QELTA_BSPLINE_TABLES

// ---------------------------------------------------------------------------------------------
// Two-scale weights

template <int D>
void UpSampleStencil<D>::set(int parentDepth, bool dirichlet)
{
    depth = parentDepth;
    constexpr int s = splineShift(D);
    const int sigma = dirichlet ? -1 : 1;
    const int res = 1 << parentDepth;
    const int fine = 2 * res;
    // Folds an offset into the function range of a resolution; `sign` receives the sign of the
    // reflection (sigma when mirrored, else +1).
    auto fold = [&](int r, int n, int& sign) {
        // The modulo removes whole periods, and the upper half is then mirrored. With 8 cells, -1
        // becomes 15 and folds to 0; with corners, -1 becomes 15 and folds to 1.
        r = positiveModulo(r, 2 * n);
        sign = 1;
        if (!cornerFunctions(D) ? r >= n : r > n) {
            r = !cornerFunctions(D) ? 2 * n - 1 - r : 2 * n - r;
            sign = sigma;
        }
        return r;
    };
    for (int type = 0; type < FunctionTypes<D>::count; ++type) {
        int n[childCount] = {};
        int g;
        const int f = fold(FunctionTypes<D>::offsetOf(parentDepth, type), res, g);
        const int first = 2 * f - s;
        for (int j = 0; j <= D + 1; ++j) {
            const int w = binomial(D + 1, j);
            const int c = first + j;
            int h;
            const int u = fold(c, fine, h);
            // Slots count from the unfolded start of the block, so a child folded back inside adds
            // to the slot of the child it lands on. For degree 2 and parent 0, slot 1 collects 3 +
            // sigma, a weight of 1 or 0.5.
            const int slot = u - first;
            if (slot < 0 || slot >= childCount)
                continue; // a wrapped image far from the block (only at depth 0)
            if (!cornerFunctions(D)) {
                n[slot] += h * w * g;
                continue;
            }
            const bool parentOnEnd = f % res == 0;
            // For a parent on an end, children beyond the end are already contained in the folded
            // functions of their mirror partners, so they are skipped. Degree 3, parent 0, from
            // depth 1 on: slots 2 to 4 keep 6, 4 and 1, which gives 0.75, 0.5 and 0.125.
            if (!parentOnEnd || positiveModulo(c, 2 * fine) <= fine)
                n[slot] += h * w * g;
            // The parent's mirror image reaches the same end child, which has no mirror copy of
            // its own to account for it, so its share is added here. Under Dirichlet the two
            // shares cancel.
            if (!parentOnEnd && (u == 0 || u == fine))
                n[slot] += (dirichlet ? -w : w) * g;
        }
        for (int j = 0; j < childCount; ++j)
            weights[type][j] = n[j] / static_cast<double>(1 << D);
    }
}

template <int D>
double UpSampleStencil<D>::weight(int parent, int child) const
{
    if (parent < 0 || parent >= functionCount(D, depth))
        return 0;
    if (child < 0 || child >= functionCount(D, depth + 1))
        return 0;
    // Example for degree 2, parent 5: its children 9 to 12 fall into slots 0 to 3.
    const int slot = child - 2 * parent + splineShift(D);
    if (slot < 0 || slot >= childCount)
        return 0;
    return weights[FunctionTypes<D>::typeOf(depth, parent)][slot];
}

template struct UpSampleStencil<1>;
template struct UpSampleStencil<2>;
template struct UpSampleStencil<3>;

} // namespace qelta::algorithms::reconstruction
