// Roots of a x^2 + b x + c = 0 as complex numbers (real, imaginary), for the edge crossings of
// the iso-surface extraction. Coefficients of magnitude at most eps count as zero; a near-zero a
// solves the linear equation. The roots are not sorted; a double root is written twice.
#pragma once

namespace qelta::algorithms::reconstruction {

// Writes 0, 1 or 2 roots into roots[][2] from the first element and returns their number.
int quadraticRoots(double a, double b, double c, double roots[][2], double eps);

} // namespace qelta::algorithms::reconstruction
