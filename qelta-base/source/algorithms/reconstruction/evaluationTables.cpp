/*
 * Fills the one-dimensional sample tables for a depth, then multiplies their entries into
 * three-dimensional values and gradients around one representative cell in the middle of the grid.
 * The products cover the cell's centre and corners, for functions of the same depth and for those
 * one depth coarser. The one-dimensional tables must be set first, because every product reads
 * from them.
 */
#include "algorithms/reconstruction/evaluationTables.h"

namespace qelta::algorithms::reconstruction {

template <int D>
void EvaluationTables<D>::build(int depth, bool dirichlet)
{
    centerTable.set(depth, dirichlet);
    cornerTable.set(depth, dirichlet);
    // Resetting first keeps a rebuild at depth 0, which has no parent depth, from retaining child
    // tables of an earlier build.
    childCenterTable = ChildCenterTable<D>();
    childCornerTable = ChildCornerTable<D>();
    if (depth > 0) {
        childCenterTable.set(depth - 1, dirichlet);
        childCornerTable.set(depth - 1, dirichlet);
    }
    // The representative cell J sits in the middle of the grid; for d >= 2 it is even, so its
    // cell and the next one are children of parent cell P.
    const int J = D == 2 ? (1 << depth) >> 1 : ((1 << depth) + 1) >> 1;
    // At depth 3, J is 4 and P is 2, whose children are cells 4 and 5.
    const int P = J / 2;
    for (int i = 0; i < S; ++i)
        for (int j = 0; j < S; ++j)
            for (int k = 0; k < S; ++k) {
                const int f[3] = {J + first + i, J + first + j, J + first + k};
                centerValues[i][j][k] =
                    centerSample(f[0], J, false) * centerSample(f[1], J, false) * centerSample(f[2], J, false);
                // Bit a of n selects the lower or upper corner on axis a, so corner 5 is (J + 1,
                // J, J + 1).
                for (int n = 0; n < 8; ++n) {
                    double u[3], du[3];
                    for (int a = 0; a < 3; ++a) {
                        u[a] = cornerSample(f[a], J + ((n >> a) & 1), false);
                        du[a] = cornerSample(f[a], J + ((n >> a) & 1), true);
                    }
                    cornerValues[n][i][j][k] = u[0] * u[1] * u[2];
                    // Each gradient component differentiates the factor of its own axis and keeps
                    // the values on the other two.
                    cornerGradients[n][i][j][k][0] = du[0] * u[1] * u[2];
                    cornerGradients[n][i][j][k][1] = u[0] * du[1] * u[2];
                    cornerGradients[n][i][j][k][2] = u[0] * u[1] * du[2];
                }
                // The coarser functions are numbered around the parent cell P, while the sample
                // positions below stay in the finer numbering around J.
                const int g[3] = {P + first + i, P + first + j, P + first + k};
                for (int c = 0; c < 8; ++c) {
                    // x is the lowest bit of c here, whereas ChildLaplacianStencils puts x in the
                    // highest bit; the two child indices are not interchangeable.
                    const int cell[3] = {J + (c & 1), J + ((c >> 1) & 1), J + ((c >> 2) & 1)};
                    childCenterValues[c][i][j][k] = childCenterSample(g[0], cell[0], false) *
                                                    childCenterSample(g[1], cell[1], false) *
                                                    childCenterSample(g[2], cell[2], false);
                    for (int n = 0; n < 8; ++n) {
                        double w[3], dw[3];
                        for (int a = 0; a < 3; ++a) {
                            w[a] = childCornerSample(g[a], cell[a] + ((n >> a) & 1), false);
                            dw[a] = childCornerSample(g[a], cell[a] + ((n >> a) & 1), true);
                        }
                        childCornerValues[c][n][i][j][k] = w[0] * w[1] * w[2];
                        childCornerGradients[c][n][i][j][k][0] = dw[0] * w[1] * w[2];
                        childCornerGradients[c][n][i][j][k][1] = w[0] * dw[1] * w[2];
                        childCornerGradients[c][n][i][j][k][2] = w[0] * w[1] * dw[2];
                    }
                }
            }
}

template struct EvaluationTables<1>;
template struct EvaluationTables<2>;
template struct EvaluationTables<3>;

} // namespace qelta::algorithms::reconstruction
