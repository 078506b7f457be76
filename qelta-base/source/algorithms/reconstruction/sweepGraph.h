// The task graph of the Gauss-Seidel sweeps of one depth, for runTaskGraph (taskGraph.h).
#pragma once

#include <algorithm>

namespace qelta::algorithms::reconstruction {

// The Gauss-Seidel sweeps of one depth as a graph of small tasks (runTaskGraph), each started as
// soon as what it reads is ready, with no barrier anywhere. The rows of a slice are cut into
// `steps` colour steps (each a set of rows that do not couple, swept one after another) and
// `bands` bands of y offsets at least D wide, so that a row couples only with rows of its own and
// the two next bands; piece (s, m, q, b) sweeps step q of slice s in band b for sweep m.
// It waits for step q - 1 of the bands b - 1 .. b + 1 of the same slice (for step 0: the last step
// of the slice above, s + 1, and for sweep 0 the slice's set-up; for a later sweep also the last
// step of sweep m - 1 of slice s - D, or of slice 0 near the bottom). By the chains these start,
// every row a piece reads has been written by exactly the pieces that come before it in plain
// passes from the last slice to the first, step by step, and the pieces after it have not yet
// written it: the result is exactly that of the plain passes, while a slice's sweep no longer
// waits for a whole slice but only for the bands next to its own, which gives the threads many
// pieces to choose from beside the long chain of the first sweep. The set-up of slice j (its
// matrix, constraint correction and rows by step and band) waits until the slice that used its
// slot before, j + W, has had its last sweep; W > D (n - 1).
class SweepGraph {
public:
    SweepGraph(int slices, int sweeps, int reach, int steps, int bands, int slotCount)
        : S(slices), n(sweeps), D(reach), C(steps), B(bands), W(slotCount)
    {
    }

    int count() const { return S + S * n * C * B; }
    bool isSetUp(int t) const { return t < S; }
    int setUpSlice(int t) const { return S - 1 - t; } // the first slices swept get the first numbers
    struct Piece {
        int s, m, q, b;
    };
    Piece piece(int t) const
    {
        int r = t - S;
        const int b = r % B;
        r /= B;
        const int q = r % C;
        r /= C;
        return {r / n, r % n, q, b};
    }

    int waits(int t) const
    {
        if (isSetUp(t))
            return setUpSlice(t) + W < S ? B : 0;
        const Piece p = piece(t);
        const int around = 1 + (p.b > 0 ? 1 : 0) + (p.b + 1 < B ? 1 : 0);
        if (p.q > 0)
            return around;
        return (p.s + 1 < S ? around : 0) + (p.m == 0 ? 1 : around);
    }

    // done(u) for every task waiting for t, the one to run next on this thread last (a thread
    // runs its newest task first, other threads take its oldest): a set-up first, then the
    // next sweep, then the same sweep's next piece in the own band.
    template <class Done>
    void successors(int t, Done done) const
    {
        if (isSetUp(t)) {
            for (int b = 0; b < B; ++b)
                done(id(setUpSlice(t), 0, 0, b));
            return;
        }
        const Piece p = piece(t);
        auto around = [&](int s, int m, int q) {
            if (p.b > 0)
                done(id(s, m, q, p.b - 1));
            if (p.b + 1 < B)
                done(id(s, m, q, p.b + 1));
            done(id(s, m, q, p.b));
        };
        if (p.q + 1 < C) {
            around(p.s, p.m, p.q + 1);
            return;
        }
        if (p.m + 1 == n && p.s - W >= 0)
            done(S - 1 - (p.s - W));
        if (p.m + 1 < n) {
            if (p.s == 0)
                for (int s = std::min(D, S - 1); s >= 0; --s)
                    around(s, p.m + 1, 0);
            else if (p.s + D < S)
                around(p.s + D, p.m + 1, 0);
        }
        if (p.s > 0)
            around(p.s - 1, p.m, 0);
    }

private:
    int id(int s, int m, int q, int b) const { return S + ((s * n + m) * C + q) * B + b; }

    int S, n, D, C, B, W;
};

} // namespace qelta::algorithms::reconstruction
