/*
 * Solves the linear equation when a counts as zero, and otherwise applies the quadratic formula,
 * with the sign of the discriminant choosing two real roots or a conjugate pair.
 */
#include "algorithms/reconstruction/quadraticRoots.h"

#include <cmath>

namespace qelta::algorithms::reconstruction {

int quadraticRoots(double a, double b, double c, double roots[][2], double eps)
{
    if (std::fabs(a) <= eps) {
        if (std::fabs(b) <= eps)
            return 0;
        roots[0][0] = -(c / b);
        roots[0][1] = 0;
        return 1;
    }
    const double d = b * b - 4 * c * a;
    const double h = 1 / (a + a);
    // For 1, -3, 2, h and r are 0.5 and the roots come out as 1, 2; a negative a makes r negative
    // and swaps them.
    if (d >= 0) {
        const double r = std::sqrt(d) * h;
        roots[0][0] = -(b * h) - r;
        roots[0][1] = 0;
        roots[1][0] = r - b * h;
        roots[1][1] = 0;
    } else {
        const double r = std::sqrt(-d) * h;
        roots[0][0] = -(b * h);
        roots[0][1] = -r;
        roots[1][0] = -(b * h);
        roots[1][1] = r;
    }
    return 2;
}

} // namespace qelta::algorithms::reconstruction
