#include "algorithms/reconstruction/poissonSolver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "algorithms/taskGraph.h"
#include "algorithms/reconstruction/femNodes.h"
#include "algorithms/reconstruction/poissonLog.h"
#include "algorithms/reconstruction/sparseMatrix.h"
#include "algorithms/reconstruction/sweepGraph.h"
#include "algorithms/reconstruction/systemMatrix.h"
#include "algorithms/reconstruction/upSampling.h"

namespace qelta::algorithms::reconstruction {

namespace {

// What both level solves do first: the integrators of the depth and the coarser solution carried
// into depth d - 1 (and into the samples' coarser values). Keeps the peak-memory statistic of the
// level solve's own span and writes its log line at the end.
template <int Degree, class Real>
struct LevelSolve {
    const Octree<Real>& tree;
    int depth;
    Integrator<Degree> integrator;
    ChildIntegrator<Degree> childIntegrator;
    double savedPeak;
    double evaluateTime = 0, setupTime = 0, solveTime = 0;

    LevelSolve(const Octree<Real>& t, int d) : tree(t), depth(d)
    {
        integrator.set(d - 1, tree.dirichlet, tree.dirichlet);
        if (d > tree.minDepth)
            childIntegrator.set(d - 2, tree.dirichlet, tree.dirichlet);
        savedPeak = peakMemoryMB<Real>();
        peakMemoryMB<Real>() = 0;
    }

    void carryCoarserSolution(const BSplineData<Degree>& splines, NodeValueArray<ScreeningPoint<Real>>& samples,
                              const NodeArray<Real>& solution, NodeArray<Real>& coarser)
    {
        if (depth <= tree.minDepth)
            return;
        if (depth - 2 >= tree.minDepth)
            UpSample<Degree>(tree, depth - 1, coarser.data());
        forNodes(tree, tree.sNodes.begin(depth - 1), tree.sNodes.end(depth - 1), LightLoopGrain,
                 [&](int, long long i) { coarser[std::size_t(i)] += solution[std::size_t(i)]; });
        if (tree.constrainValues) {
            const double t = timeInSeconds();
            SetCoarserSampleValues<Degree>(tree, samples, depth, splines, coarser);
            evaluateTime = timeInSeconds() - t;
        }
    }

    SystemInputs<Degree, Real> inputs(const NodeValueArray<ScreeningPoint<Real>>& samples,
                                      const BSplineData<Degree>& splines) const
    {
        return {samples, integrator, childIntegrator, splines};
    }

    void finish()
    {
        memoryUsage<Real>();
        poissonLog("\tEvaluated / Got / Solved in: %6.3f / %6.3f / %6.3f\t(%.3f MB)\n", evaluateTime, setupTime,
                   solveTime, double(float(peakMemoryMB<Real>())));
        peakMemoryMB<Real>() = std::max(savedPeak, peakMemoryMB<Real>());
    }
};

struct Norms {
    double b = 0, residual = 0;
    Norms& operator+=(const Norms& o)
    {
        b += o.b;
        residual += o.residual;
        return *this;
    }
};

// Sums over rows k of b[k]^2 and of r(k)^2, in fixed blocks of rows.
template <class Real, class Residual>
Norms residualNorms(int rows, const Real* b, int threads, Residual r)
{
    return parallelSum<Norms>(threads, 0, rows, RowLoopGrain, [&](int, long long from, long long to) {
        Norms n;
        for (long long k = from; k < to; ++k) {
            const Real rk = r(int(k));
            n.b += double(b[k] * b[k]);
            n.residual += double(rk * rk);
        }
        return n;
    });
}

// Sum over rows k of b[k]^2 and of (row k . x - b[k])^2, b and x addressed like the columns.
template <class Real>
void sliceResiduals(const SparseMatrix<Real>& m, const Real* b, const Real* x, double& bNorm, double& residual,
                    int threads)
{
    const Norms n = residualNorms(m.rowCount, b, threads, [&](int k) {
        Real dot = 0;
        for (int j = 0; j < m.rowSizes[k]; ++j)
            dot += m.rowEntries[k][j].Value * x[m.rowEntries[k][j].N];
        return dot - b[k];
    });
    bNorm += n.b;
    residual += n.residual;
}

// How many bands of y offsets the scheduled sweeps cut a slice into on more than one thread.
constexpr int SweepBands = 8;

// Distributes the rows of slice s of `depth` from its colour lists (swept from the last to the
// first) into `steps` x `bands` lists, index step * bands + band: step q holds the q-th non-empty
// colour in sweep order, the band is the row's y offset in `bands` equal parts of the slice.
template <class Real>
void splitSlice(const Octree<Real>& tree, int depth, int s, int steps, int bands,
                const std::vector<std::vector<int>>& colours, std::vector<std::vector<int>>& pieces)
{
    pieces.resize(std::size_t(steps) * std::size_t(bands));
    for (std::vector<int>& piece : pieces)
        piece.clear();
    const int first = tree.sNodes.begin(depth, s);
    int q = 0;
    for (auto list = colours.rbegin(); list != colours.rend(); ++list) {
        if (list->empty())
            continue;
        if (q == steps)
            throw std::logic_error("poisson reconstruction: a slice holds more colours than its sweep steps");
        for (int k : *list) {
            const long long y = tree.sNodes[first + k]->offset(1);
            const int band = int(std::min<long long>(bands - 1, (y * bands) >> (depth - 1)));
            pieces[std::size_t(q * bands + band)].push_back(k);
        }
        ++q;
    }
}

void indent(int depth)
{
    for (int i = 0; i < depth; ++i)
        std::printf("  ");
}

} // namespace

template <int Degree, class Real>
int SolveSystemCG(const Octree<Real>& tree, const BSplineData<Degree>& splines,
                  NodeValueArray<ScreeningPoint<Real>>& samples, int depth, NodeArray<Real>& solution,
                  NodeArray<Real>& constraints, NodeArray<Real>& coarserSolution, int iterations, bool print,
                  double accuracy)
{
    LevelSolve<Degree, Real> level(tree, depth);
    const int first = tree.sNodes.begin(depth);
    Real* x = solution.data() + first;
    const Real* b = constraints.data() + first;
    level.carryCoarserSolution(splines, samples, solution, coarserSolution);
    SparseMatrix<Real> matrix;
    double t = timeInSeconds();
    SetDepthMatrix<Degree>(tree, level.inputs(samples, splines), matrix, constraints, depth, coarserSolution, true);
    level.setupTime = timeInSeconds() - t;

    t = timeInSeconds();
    const int threads = loopThreads(tree.threadCount);
    const int rows = matrix.rowCount;
    const Real eps = Real(Real(accuracy * 1e-5) * Real(rows));
    int nonEmpty = 0;
    for (int i = 0; i < rows; ++i)
        if (matrix.rowSizes[i])
            ++nonEmpty;
    // The free-boundary system of a complete depth without screening is singular (constants are
    // in its kernel); adding the mean makes it definite.
    const long long R = (1LL << (depth - 1)) + (Degree == 2 ? 0 : 1);
    const bool addMean = nonEmpty == R * R * R && !tree.constrainValues && !tree.dirichlet;
    auto residual = [&](double& bNorm, double& norm) {
        NodeArray<Real> product(static_cast<std::size_t>(rows));
        if (addMean)
            matrix.MultiplyAddAverage(x, product.data(), threads);
        else
            matrix.Multiply(x, product.data(), threads);
        const Norms n = residualNorms(rows, b, threads, [&](int i) { return product[std::size_t(i)] - b[i]; });
        bNorm = n.b;
        norm = n.residual;
    };
    double bNorm = 0, inNorm = 0, outNorm = 0;
    if (print)
        residual(bNorm, inNorm);
    const int k = std::min(iterations, nonEmpty);
    const int performed = k > 0 ? matrix.SolveCG(b, k, x, eps, addMean, threads) : 0;
    level.solveTime = timeInSeconds() - t;
    if (print) {
        double unused;
        residual(unused, outNorm);
        if (k > 0) {
            indent(depth);
            std::printf("CG: %.4e -> %.4e -> %.4e (%.2e) [%d]\n", bNorm, inNorm, outNorm, outNorm / bNorm, performed);
        }
    }
    level.finish();
    return performed;
}

template <int Degree, class Real>
int SolveSystemGS(const Octree<Real>& tree, const BSplineData<Degree>& splines,
                  NodeValueArray<ScreeningPoint<Real>>& samples, int depth, NodeArray<Real>& solution,
                  NodeArray<Real>& constraints, NodeArray<Real>& coarserSolution, int iterations, bool print)
{
    LevelSolve<Degree, Real> level(tree, depth);
    level.carryCoarserSolution(splines, samples, solution, coarserSolution);
    const SystemInputs<Degree, Real> inputs = level.inputs(samples, splines);
    const SortedNodeTable& nodes = tree.sNodes;
    const int threads = loopThreads(tree.threadCount);
    const int n = iterations;
    // Only the first S slices of the depth hold function-carrying nodes; the sweeps go from the
    // last slice down. A row couples with D slices on either side, so slice s can take its sweep
    // m once the slices above it have had sweep m and those below it sweep m - 1: the sweeps run
    // as a pipeline over a window of slices, each step setting up one more slice and sweeping
    // slices P apart. With P = D + 1 the slices of one step do not couple, so a step's sweeps (and
    // the set-up of its new slice) run side by side, with the same result as one sweep after
    // another.
    const int S = (1 << (depth - 1)) + (Degree == 2 ? 0 : 1);
    const int D = Degree;
    const int P = D + 1;
    const int off = print ? D : 0;
    // Without residual lines the sweeps run as a task graph (SweepGraph), each slot holding
    // a slice's matrix and colour lists. The set-up of a slice waits for the last sweep of the
    // slice that held its slot before, a chain through every W - D (n - 1) slices: a slot more
    // per thread than the pipeline needs lets the set-ups of the next slices run ahead while the
    // sweeps go on (each slot holds a slice's matrix: more would cost memory at the deepest
    // depths).
    const bool scheduled = off == 0 && n > 0;
    const int Wc = std::min(S, P * (n - 1) + 1 + (scheduled ? threads : 0));
    const int Wm = scheduled ? Wc : std::max(1, std::min(S, Wc + 2 * off));
    std::vector<SparseMatrix<Real>> matrices(static_cast<std::size_t>(Wm));
    std::vector<std::vector<std::vector<int>>> lists(static_cast<std::size_t>(std::max(0, Wc)));
    double bNorm = 0, inNorm = 0, outNorm = 0;
    Real* x = solution.data();
    const Real* b = constraints.data();
    const int steps = S + P * (n - 1) + 2 * off;
    using Pass = typename SparseMatrix<Real>::GSPass;
    auto passOf = [&](int s) {
        const int f = nodes.begin(depth, s);
        return Pass{&matrices[std::size_t(s % Wm)], &lists[std::size_t(s % Wc)], b + f, x + f};
    };
    double setUpSeconds = 0;
    auto setUp = [&](int j) {
        const double start = timeInSeconds();
        SetSliceMatrix<Degree>(tree, inputs, matrices[std::size_t(j % Wm)], constraints, depth, j, coarserSolution,
                               true);
        if (print) {
            const int f = nodes.begin(depth, j);
            sliceResiduals(matrices[std::size_t(j % Wm)], b + f, x + f, bNorm, inNorm, threads);
        }
        setUpSeconds = timeInSeconds() - start;
    };
    auto colour = [&](int i) {
        ColourSliceNodes<Degree>(tree, nodes.begin(depth, i), nodes.end(depth, i), lists[std::size_t(i % Wc)]);
    };
    if (scheduled) {
        // The rows of a slice by colour step and band (SweepGraph): a slice holds (D + 1)^2 of
        // the colours, swept in the order of the plain pass (the last colour first). One thread
        // sweeps whole slices; more threads cut each into bands of y offsets at least D wide.
        const int C = (D + 1) * (D + 1);
        const int bands = threads <= 1 ? 1 : std::max(1, std::min(SweepBands, (1 << (depth - 1)) / D));
        std::vector<std::vector<std::vector<int>>> pieces{std::size_t(Wc)};
        std::atomic<long long> setUpMicros{0}, sweepMicros{0};
        auto micros = [](double since) { return (long long)((timeInSeconds() - since) * 1e6); };
        const double start = timeInSeconds();
        SharedCancelCheck<Octree<Real>> checkCancel(tree);
        const SweepGraph graph(S, n, D, C, bands, Wc);
        runTaskGraph(
            threads, graph.count(), [&](int t) { return graph.waits(t); },
            [&](int t, auto done) { graph.successors(t, done); },
            [&](int, int t) {
                const double since = timeInSeconds();
                if (graph.isSetUp(t)) {
                    const int j = graph.setUpSlice(t);
                    checkCancel();
                    // On this thread alone: the set-ups run side by side with the sweeps, and a
                    // set-up that waited for helpers could pick up other work meanwhile and hold
                    // back the sweeps that need it.
                    SetSliceMatrix<Degree>(tree, inputs, matrices[std::size_t(j % Wm)], constraints, depth, j,
                                           coarserSolution, true, 1);
                    colour(j);
                    splitSlice(tree, depth, j, C, bands, lists[std::size_t(j % Wc)], pieces[std::size_t(j % Wc)]);
                    setUpMicros += micros(since);
                } else {
                    const typename SweepGraph::Piece p = graph.piece(t);
                    const int f = nodes.begin(depth, p.s);
                    matrices[std::size_t(p.s % Wm)].SolveGSRows(
                        pieces[std::size_t(p.s % Wc)][std::size_t(p.q * bands + p.b)], b + f, x + f);
                    sweepMicros += micros(since);
                }
            });
        // Set-ups and sweeps overlap: the log splits the wall time in the ratio of their task times.
        const double wall = timeInSeconds() - start;
        const double total = double(setUpMicros + sweepMicros);
        level.setupTime = total > 0 ? wall * double(setUpMicros) / total : 0;
        level.solveTime = wall - level.setupTime;
    } else {
        std::vector<Pass> passes;
        for (int t = 0; t < steps; ++t) {
            tree.throwIfCancelled();
            const int j = S - 1 - t;
            const bool newSlice = j >= 0 && j < S;
            const int i = S - 1 + off - t;
            const bool sweepNew = n != 0 && i >= 0 && i < S;
            passes.clear();
            for (int m = sweepNew && off == 0 ? 1 : 0; m < n; ++m) {
                const int s = i + P * m;
                if (s >= 0 && s < S)
                    passes.push_back(passOf(s));
            }
            const double start = timeInSeconds();
            setUpSeconds = 0;
            if (off == 0 && newSlice) {
                // The new slice is also the first one swept: set up, colour and sweep it beside the
                // other sweeps of the step (which never read its rows' constraints).
                parallelForWithExceptions(
                    threads, 0, (long long)passes.size() + 1,
                    [&](int, long long k) {
                        if (k == 0) {
                            setUp(j);
                            if (sweepNew) {
                                colour(i);
                                SparseMatrix<Real>::SolveGS({passOf(i)}, false, threads);
                            }
                        } else
                            SparseMatrix<Real>::SolveGS({passes[std::size_t(k - 1)]}, false, threads);
                    },
                    1);
            } else {
                // The residual lines read the slices next to the new one before any sweep changes
                // them: set up first.
                if (newSlice)
                    setUp(j);
                if (sweepNew)
                    colour(i);
                if (!passes.empty())
                    SparseMatrix<Real>::SolveGS(passes, false, threads);
            }
            // The set-up overlaps the sweeps: the log counts its own time as set-up, the rest as solve.
            level.setupTime += setUpSeconds;
            level.solveTime += timeInSeconds() - start - setUpSeconds;
            const int r = S - 1 + P * (n - 1) + 2 * off - t;
            if (print && r >= 0 && r < S) {
                const int f = nodes.begin(depth, r);
                double bAgain = 0;
                sliceResiduals(matrices[std::size_t(r % Wm)], b + f, x + f, bAgain, outNorm, threads);
            }
        }
    }
    matrices.clear();
    lists.clear();
    if (print && n != 0) {
        indent(depth);
        std::printf("GS: %.4e -> %.4e -> %.4e (%.2e) [%d]\n", std::sqrt(bNorm), std::sqrt(inNorm), std::sqrt(outNorm),
                    std::sqrt(outNorm / bNorm), n);
    }
    level.finish();
    return n;
}

template <int Degree, class Real>
NodeArray<Real> SolveSystem(const Octree<Real>& tree, NodeValueArray<ScreeningPoint<Real>>& samples,
                            NodeArray<Real>& constraints, const SolverSettings& settings)
{
    const SortedNodeTable& nodes = tree.sNodes;
    const int L = nodes.levels();
    // The function table covers every depth a level solve reads: function depth L - 2 of the
    // deepest rows, whatever the solve-depth limit.
    BSplineData<Degree> splines;
    splines.set(std::max(0, L - 2), tree.dirichlet, loopThreads(tree.threadCount));
    const int limit = settings.solveDepthLimit < 0 ? L - 2 : settings.solveDepthLimit;
    const int nIter = std::max(0, settings.iterations);
    NodeArray<Real> solution(std::size_t(nodes.size()), Real(0));
    NodeArray<Real> coarser(std::size_t(L >= 2 ? nodes.end(L - 2) : 0), Real(0));
    for (int d = tree.minDepth; d < L; ++d) {
        tree.throwIfCancelled();
        poissonLog("Depth[%d/%d]: %d\n", d - 1, L - 2, nodes.size(d));
        if (d == tree.minDepth) {
            SolveSystemCG<Degree>(tree, splines, samples, d, solution, constraints, coarser, nodes.size(d),
                                  settings.printResiduals, 0.0);
            continue;
        }
        const int n = d > limit + 1 ? 0 : nIter;
        if (d > settings.cgDepth)
            SolveSystemGS<Degree>(tree, splines, samples, d, solution, constraints, coarser, n, settings.printResiduals);
        else
            SolveSystemCG<Degree>(tree, splines, samples, d, solution, constraints, coarser, n,
                                  settings.printResiduals, settings.accuracy);
    }
    return solution;
}

#define QELTA_SOLVER(D, Real)                                                                                 \
    template NodeArray<Real> SolveSystem<D, Real>(const Octree<Real>&, NodeValueArray<ScreeningPoint<Real>>&, \
                                                  NodeArray<Real>&, const SolverSettings&);                   \
    template int SolveSystemCG<D, Real>(const Octree<Real>&, const BSplineData<D>&,                           \
                                        NodeValueArray<ScreeningPoint<Real>>&, int, NodeArray<Real>&,         \
                                        NodeArray<Real>&, NodeArray<Real>&, int, bool, double);               \
    template int SolveSystemGS<D, Real>(const Octree<Real>&, const BSplineData<D>&,                           \
                                        NodeValueArray<ScreeningPoint<Real>>&, int, NodeArray<Real>&,         \
                                        NodeArray<Real>&, NodeArray<Real>&, int, bool);
QELTA_SOLVER(1, float)
QELTA_SOLVER(2, float)
QELTA_SOLVER(3, float)
QELTA_SOLVER(1, double)
QELTA_SOLVER(2, double)
QELTA_SOLVER(3, double)
#undef QELTA_SOLVER

} // namespace qelta::algorithms::reconstruction
