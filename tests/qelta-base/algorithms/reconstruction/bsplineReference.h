// An independent reference for the reconstruction's folded B-splines: the cardinal B-spline from
// its truncated-power formula, folded into [0, 1] by summing its mirror images explicitly, and
// integrals by Gauss-Legendre quadrature per cell (exact for the polynomial degrees involved).
#pragma once

#include <cmath>

namespace bsplineReference {

inline double binomial(int n, int k)
{
    double r = 1;
    for (int i = 1; i <= k; ++i)
        r = r * (n - k + i) / i;
    return r;
}

// The uniform B-spline of degree D on [0, D + 1] (or its derivative).
inline double cardinal(int degree, double t, bool derivative)
{
    if (t <= 0 || t >= degree + 1)
        return 0;
    double factorial = 1;
    for (int i = 2; i <= degree; ++i)
        factorial *= i;
    double v = 0;
    for (int j = 0; j <= degree + 1; ++j) {
        const double u = t - j;
        if (u <= 0)
            continue;
        const double sign = (j & 1) ? -1 : 1;
        v += sign * binomial(degree + 1, j) *
             (derivative ? degree * std::pow(u, degree - 1) : std::pow(u, degree));
    }
    return v / factorial;
}

// Function of the given degree at depth d and offset o, folded at 0 and 1 (odd reflection under
// the Dirichlet flag), evaluated at x in [0, 1].
inline double folded(int degree, int depth, int offset, bool dirichlet, double x, bool derivative)
{
    const int res = 1 << depth;
    const int s = degree == 3 ? 2 : 1;
    const double sigma = dirichlet ? -1 : 1;
    auto image = [&](double centre) {
        const double v = cardinal(degree, res * x - (centre - s), derivative);
        return derivative ? v * res : v;
    };
    double v = 0;
    const bool corner = degree != 2;
    if (corner && offset % res == 0 && dirichlet)
        return 0;
    for (int k = -4; k <= 4; ++k) {
        v += image(offset + 2.0 * res * k);
        if (!corner)
            v += sigma * image(-offset - 1 + 2.0 * res * k);
        else if (offset % res != 0)
            v += sigma * image(-offset + 2.0 * res * k);
    }
    return v;
}

// Integral over [0, 1] of the product of two folded functions (four-point Gauss-Legendre on every
// cell of the finer depth, exact up to polynomial degree 7).
inline double integral(int degree1, int depth1, int offset1, bool derivative1, int degree2, int depth2,
                       int offset2, bool derivative2, bool dirichlet)
{
    static const double nodes[4] = {-0.8611363115940526, -0.3399810435848563, 0.3399810435848563,
                                    0.8611363115940526};
    static const double weights[4] = {0.3478548451374538, 0.6521451548625461, 0.6521451548625461,
                                      0.3478548451374538};
    const int res = 1 << (depth1 > depth2 ? depth1 : depth2);
    double sum = 0;
    for (int c = 0; c < res; ++c)
        for (int q = 0; q < 4; ++q) {
            const double x = (c + 0.5 + 0.5 * nodes[q]) / res;
            sum += weights[q] * 0.5 / res *
                   folded(degree1, depth1, offset1, dirichlet, x, derivative1) *
                   folded(degree2, depth2, offset2, dirichlet, x, derivative2);
        }
    return sum;
}

} // namespace bsplineReference
