#include "algorithms/mesh/garbageCollection.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "algorithms/parallelFor.h"

namespace qelta::algorithms {

namespace {

using Mesh = qelta::types::triMeshKernel;
using Move = std::pair<int, int>; // (deleted place, live element moved into it)

// The moves that compact `n` elements of which deleted(i) are deleted, in the library's order
// (the first deleted place takes the last live element, until they meet), and the count kept.
template <class Deleted>
std::vector<Move> compaction(int n, int threads, Deleted&& deleted, int& kept)
{
    std::vector<Move> moves;
    kept = n;
    if (n == 0)
        return moves;
    std::vector<char> gone(static_cast<std::size_t>(n));
    parallelForIsolated(threads, 0, n, [&](int, long long i) { gone[std::size_t(i)] = deleted(static_cast<int>(i)) ? 1 : 0; }, 8192);
    int i0 = 0, i1 = n - 1;
    for (;;) {
        while (!gone[static_cast<std::size_t>(i0)] && i0 < i1)
            ++i0;
        while (gone[static_cast<std::size_t>(i1)] && i0 < i1)
            --i1;
        if (i0 >= i1)
            break;
        moves.emplace_back(i0, i1);
        std::swap(gone[static_cast<std::size_t>(i0)], gone[static_cast<std::size_t>(i1)]);
    }
    kept = gone[static_cast<std::size_t>(i0)] ? i0 : i0 + 1;
    return moves;
}

// Each element's number after the moves, by its number before.
std::vector<int> renumbering(int n, const std::vector<Move>& moves, int perElement, int threads)
{
    std::vector<int> to(static_cast<std::size_t>(n) * static_cast<std::size_t>(perElement));
    parallelForIsolated(threads, 0, static_cast<long long>(to.size()), [&](int, long long i) { to[std::size_t(i)] = static_cast<int>(i); }, 8192);
    for (const auto& [place, moved] : moves)
        for (int k = 0; k < perElement; ++k) {
            to[static_cast<std::size_t>(perElement * moved + k)] = perElement * place + k;
            to[static_cast<std::size_t>(perElement * place + k)] = perElement * moved + k;
        }
    return to;
}

} // namespace

void collectGarbage(Mesh& m, int threads)
{
    if (!m.has_vertex_status() || !m.has_edge_status() || !m.has_face_status()) {
        m.garbage_collection();
        return;
    }
    threads = std::max(1, threads);
    const int nV = static_cast<int>(m.n_vertices()), nE = static_cast<int>(m.n_edges()), nF = static_cast<int>(m.n_faces());
    int keptV = 0, keptE = 0, keptF = 0;
    const auto vMoves = compaction(nV, threads, [&](int i) { return m.status(Mesh::VertexHandle(i)).deleted(); }, keptV);
    const auto eMoves = compaction(nE, threads, [&](int i) { return m.status(Mesh::EdgeHandle(i)).deleted(); }, keptE);
    const auto fMoves = compaction(nF, threads, [&](int i) { return m.status(Mesh::FaceHandle(i)).deleted(); }, keptF);

    // The moves: the element's links as they are (renumbered below) and every property with it
    // (what the deleted place held goes to the end and is cut off).
    for (const auto& [place, moved] : vMoves) {
        m.set_halfedge_handle(Mesh::VertexHandle(place), m.halfedge_handle(Mesh::VertexHandle(moved)));
        for (auto it = m.vprops_begin(); it != m.vprops_end(); ++it)
            if (*it)
                (*it)->swap(static_cast<std::size_t>(place), static_cast<std::size_t>(moved));
    }
    for (const auto& [place, moved] : eMoves) {
        for (int k = 0; k < 2; ++k) {
            const Mesh::HalfedgeHandle to(2 * place + k), from(2 * moved + k);
            m.set_vertex_handle(to, m.to_vertex_handle(from));
            m.set_face_handle(to, m.face_handle(from));
            // its previous halfedge is set again below, with every other one
            if (m.next_halfedge_handle(from).is_valid())
                m.set_next_halfedge_handle(to, m.next_halfedge_handle(from));
            for (auto it = m.hprops_begin(); it != m.hprops_end(); ++it)
                if (*it)
                    (*it)->swap(static_cast<std::size_t>(to.idx()), static_cast<std::size_t>(from.idx()));
        }
        for (auto it = m.eprops_begin(); it != m.eprops_end(); ++it)
            if (*it)
                (*it)->swap(static_cast<std::size_t>(place), static_cast<std::size_t>(moved));
    }
    for (const auto& [place, moved] : fMoves) {
        m.set_halfedge_handle(Mesh::FaceHandle(place), m.halfedge_handle(Mesh::FaceHandle(moved)));
        for (auto it = m.fprops_begin(); it != m.fprops_end(); ++it)
            if (*it)
                (*it)->swap(static_cast<std::size_t>(place), static_cast<std::size_t>(moved));
    }
    m.resize(static_cast<std::size_t>(keptV), static_cast<std::size_t>(keptE), static_cast<std::size_t>(keptF));

    // The links renumbered, each element by the thread that has it (a halfedge's new next takes
    // it as its previous one).
    const auto vTo = renumbering(nV, vMoves, 1, threads);
    const auto hTo = renumbering(nE, eMoves, 2, threads);
    const auto fTo = renumbering(nF, fMoves, 1, threads);
    // A vertex's or a face's halfedge.
    auto renumberHalfedgeOf = [&](auto kind, int count) {
        using Handle = decltype(kind);
        parallelForIsolated(
            threads, 0, count,
            [&](int, long long i) {
                const Handle x(static_cast<int>(i));
                const auto h = m.halfedge_handle(x);
                if (h.is_valid())
                    m.set_halfedge_handle(x, Mesh::HalfedgeHandle(hTo[static_cast<std::size_t>(h.idx())]));
            },
            8192);
    };
    renumberHalfedgeOf(Mesh::VertexHandle(), keptV);
    parallelForIsolated(
        threads, 0, 2LL * keptE,
        [&](int, long long i) {
            const Mesh::HalfedgeHandle h(static_cast<int>(i));
            const auto v = m.to_vertex_handle(h);
            if (v.is_valid())
                m.set_vertex_handle(h, Mesh::VertexHandle(vTo[static_cast<std::size_t>(v.idx())]));
            const auto next = m.next_halfedge_handle(h);
            if (next.is_valid())
                m.set_next_halfedge_handle(h, Mesh::HalfedgeHandle(hTo[static_cast<std::size_t>(next.idx())]));
            const auto f = m.face_handle(h);
            if (f.is_valid())
                m.set_face_handle(h, Mesh::FaceHandle(fTo[static_cast<std::size_t>(f.idx())]));
        },
        8192);
    renumberHalfedgeOf(Mesh::FaceHandle(), keptF);
}

} // namespace qelta::algorithms
