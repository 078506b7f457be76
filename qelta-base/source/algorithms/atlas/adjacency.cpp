/*
 * Works out which face lies across each edge of an indexed triangle mesh, even where vertices were
 * duplicated along a seam. Vertices at equal or close positions first get a common representative,
 * with corner lists stopping a vertex from merging into one it shares a face with. The
 * representatives then stand in for the indices while directed edges are hashed and matched, and
 * an edge s to t is joined only with an edge t to s, so neighbours need consistent winding. The
 * public functions at the end pick the index width; argument checks come first, then the work runs
 * under the allocation guard.
 */
#include "algorithms/atlas/atlas.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "algorithms/atlas/allocationGuard.h"
#include "platform/largeBlocks.h"

namespace {

// Ends a chain of ids and also means "no representative yet" and "no neighbour". The limits in
// argumentsValid keep real vertex and corner ids below it.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// The all-ones value of the index type marks a corner without a vertex: 0xFFFF for 16-bit indices,
// 0xFFFFFFFF for 32-bit ones. The outer cast matters because ~ promotes a 16-bit operand to int;
// uncast, the result would widen to 0xFFFFFFFF and never equal a 16-bit index.
template <typename Index>
constexpr std::uint32_t absentIndex()
{
    return Index(~Index(0));
}

// The bit pattern serves only to pick a hash bucket; equality is decided on the float values
// themselves.
std::uint32_t floatBits(float f)
{
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

struct Vec3 {
    float x, y, z;
};

Vec3 position(const float* positions, std::uint32_t v)
{
    return {positions[3 * std::size_t(v)], positions[3 * std::size_t(v) + 1],
            positions[3 * std::size_t(v) + 2]};
}

// Below three vertices the bucket count would be 0; one bucket keeps the modulo defined.
std::uint32_t bucketCount(std::uint32_t vertexCount)
{
    return vertexCount / 3 > 0 ? vertexCount / 3 : 1;
}

template <typename Index>
bool argumentsValid(const Index* indices, std::size_t faceCount, const float* positions,
                    std::size_t vertexCount, bool anyOutput, HRESULT& hr)
{
    if (!indices || !positions || faceCount == 0 || vertexCount == 0 || !anyOutput) {
        hr = E_INVALIDARG;
        return false;
    }
    // Keeps the absent marker from being a valid vertex number as well: 16-bit meshes may have at
    // most 65534 vertices.
    if (vertexCount >= absentIndex<Index>()) {
        hr = E_INVALIDARG;
        return false;
    }
    // Corner and edge ids are 3f + k in 32 bits. The largest count accepted is 1431655764 faces,
    // whose 4294967292 ids all stay below kNone.
    if (faceCount > 0xFFFFFFFEull / 3) {
        hr = HRESULT_ARITHMETIC_OVERFLOW;
        return false;
    }
    return true;
}

// Stage 1: per-vertex lists of the corners that use it, newest corner first.
template <typename Index>
class CornerLists {
public:
    // Keeps only the pointer to the indices, so the caller's array must outlive this object. The
    // lists are empty until build() has succeeded.
    CornerLists(const Index* indices, std::uint32_t faceCount, std::uint32_t vertexCount)
        : m_indices(indices), m_head(vertexCount, kNone), m_next(3 * std::size_t(faceCount), kNone)
    {
    }

    HRESULT build()
    {
        const std::uint32_t vertexCount = std::uint32_t(m_head.size());
        for (std::size_t c = 0; c < m_next.size(); ++c) {
            const std::uint32_t v = m_indices[c];
            // A corner marked absent belongs to no vertex's list and is not an error, unlike an
            // index past the vertex count.
            if (v == absentIndex<Index>())
                continue;
            if (v >= vertexCount)
                return E_UNEXPECTED;
            // Corner c is pushed on the front of v's chain. If corners 0 and 5 both use v, the
            // head becomes 5, m_next[5] is 0 and m_next[0] is kNone.
            m_next[c] = m_head[v];
            m_head[v] = std::uint32_t(c);
        }
        return S_OK;
    }

    // True when some face that uses v also has w as a corner; such vertices are never merged,
    // so a face keeps three distinct corners.
    bool shareFace(std::uint32_t v, std::uint32_t w) const
    {
        for (std::uint32_t c = m_head[v]; c != kNone; c = m_next[c]) {
            // Corner ids run three to a face, so corner 7 belongs to face 2, whose corners are 6,
            // 7 and 8.
            const std::size_t f = c / 3;
            if (m_indices[3 * f] == w || m_indices[3 * f + 1] == w || m_indices[3 * f + 2] == w)
                return true;
        }
        return false;
    }

private:
    const Index* m_indices;
    platform::LargeVector<std::uint32_t> m_head;
    platform::LargeVector<std::uint32_t> m_next;
};

// One entry per representative, with its position copied in so that walking a bucket need not go
// back to the position array.
struct PositionEntry {
    float x, y, z;
    std::uint32_t vertex;
    std::uint32_t next;
};

// Goes through the vertices in ascending order and looks each one up among the representatives
// found so far. Only representatives are entered in the table, so reps stays one level deep:
// reps[reps[v]] equals reps[v].
template <typename Index>
void matchExactPositions(const CornerLists<Index>& corners, const float* positions,
                         std::uint32_t vertexCount, std::vector<std::uint32_t>& reps)
{
    const std::uint32_t buckets = bucketCount(vertexCount);
    std::vector<std::uint32_t> head(buckets, kNone);
    std::vector<PositionEntry> entries;
    entries.reserve(vertexCount);
    for (std::uint32_t v = 0; v < vertexCount; ++v) {
        const Vec3 p = position(positions, v);
        // The unsigned sum may wrap, which is harmless because equal bit patterns still reach the
        // same bucket. Different positions can land there too, hence the full comparison below.
        const std::uint32_t bucket =
            (floatBits(p.x) + floatBits(p.y) + floatBits(p.z)) % buckets;
        std::uint32_t match = kNone;
        for (std::uint32_t e = head[bucket]; e != kNone; e = entries[e].next) {
            const PositionEntry& entry = entries[e];
            // A vertex at the same position that shares a face with v is passed over and the
            // search goes on, so one position can have several representatives.
            if (entry.x == p.x && entry.y == p.y && entry.z == p.z &&
                !corners.shareFace(v, entry.vertex)) {
                match = entry.vertex;
                break;
            }
        }
        if (match != kNone) {
            reps[v] = match;
            continue;
        }
        reps[v] = v;
        entries.push_back({p.x, p.y, p.z, v, head[bucket]});
        head[bucket] = std::uint32_t(entries.size() - 1);
    }
}

// Heap sort of the vertex ids by descending x: a min-heap whose root goes to the end each round.
void sortByDescendingX(const float* positions, std::vector<std::uint32_t>& order)
{
    auto x = [positions](std::uint32_t v) { return positions[3 * std::size_t(v)]; };
    auto siftDown = [&](std::size_t root, std::size_t end) {
        while (2 * root + 1 < end) {
            std::size_t child = 2 * root + 1;
            // Chooses the smaller child, the right one on a tie. Equal keys are also swapped
            // below, so the sort is not stable, and the order among equal x values influences
            // which vertex becomes a representative.
            if (child + 1 < end && x(order[child + 1]) <= x(order[child]))
                ++child;
            if (!(x(order[root]) >= x(order[child])))
                return;
            std::swap(order[root], order[child]);
            root = child;
        }
    };
    const std::size_t n = order.size();
    // With fewer than two elements there is nothing to sort, and n - 2 below would wrap around.
    if (n < 2)
        return;
    // Starts at the last element that has a child and works back to the root. For n = 5 the first
    // is 1, whose children are 3 and 4.
    for (std::size_t start = (n - 2) / 2 + 1; start-- > 0;)
        siftDown(start, n);
    // The smallest remaining x goes to the end of the shrinking heap, which leaves the order
    // descending: x values 1, 3, 2 end up as 3, 2, 1.
    for (std::size_t end = n - 1; end > 0; --end) {
        std::swap(order[0], order[end]);
        siftDown(0, end);
    }
}

// Sweeps the vertices by falling x, so that each is compared only with those at most epsilon
// further along. With epsilon 0.5 and points differing only in x at 4.0, 3.75, 3.5 and 3.0, the
// first claims 3.75 but not 3.5, whose distance is exactly epsilon. 3.5 then represents itself:
// closeness is measured to the representative and does not chain through 3.75.
template <typename Index>
void matchNearPositions(const CornerLists<Index>& corners, const float* positions,
                        std::uint32_t vertexCount, float epsilon,
                        std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& reps)
{
    sortByDescendingX(positions, order);
    std::fill(reps.begin(), reps.end(), kNone);
    const float epsilon2 = epsilon * epsilon;
    std::size_t k = 0;
    for (std::size_t j = 0; j < vertexCount; ++j) {
        const float xj = positions[3 * std::size_t(order[j])];
        // k is the end of the window and only moves forward, because xj falls as j grows. With a
        // negative epsilon it cannot pass j, where the difference is 0, so nothing is merged.
        while (k < vertexCount && xj - positions[3 * std::size_t(order[k])] <= epsilon)
            ++k;
        const std::uint32_t v = order[j];
        // A vertex already claimed never becomes a representative itself, which keeps the table
        // one level deep.
        if (reps[v] != kNone)
            continue;
        reps[v] = v;
        const Vec3 pv = position(positions, v);
        for (std::size_t l = j + 1; l < k; ++l) {
            const std::uint32_t w = order[l];
            if (reps[w] != kNone)
                continue;
            const Vec3 pw = position(positions, w);
            const float dx = pv.x - pw.x, dy = pv.y - pw.y, dz = pv.z - pw.z;
            // The window limits x alone, so the full distance is tested here, strictly and in
            // squared form to avoid a square root.
            if (dx * dx + dy * dy + dz * dz < epsilon2 && !corners.shareFace(v, w))
                reps[w] = v;
        }
    }
}

template <typename Index>
HRESULT computePointReps(const Index* indices, std::uint32_t faceCount, const float* positions,
                         std::uint32_t vertexCount, float epsilon,
                         std::vector<std::uint32_t>& reps)
{
    CornerLists<Index> corners(indices, faceCount, vertexCount);
    reps.assign(vertexCount, kNone);
    // A NaN epsilon compares neither way and takes the exact path like 0.
    const bool proximity = epsilon < 0 || epsilon > 0;
    std::vector<std::uint32_t> order;
    if (proximity) {
        order.resize(vertexCount);
        std::iota(order.begin(), order.end(), 0u);
    }
    // Must succeed before either matcher runs, as both ask shareFace, which relies on complete
    // lists and on indices that were range-checked.
    const HRESULT hr = corners.build();
    if (FAILED(hr))
        return hr;
    if (proximity)
        matchNearPositions(corners, positions, vertexCount, epsilon, order, reps);
    else
        matchExactPositions(corners, positions, vertexCount, reps);
    return S_OK;
}

// One directed edge of a usable face: representatives of its start, end and third corner.
struct EdgeEntry {
    std::uint32_t start, end, third;
    std::uint32_t face;
    std::uint32_t next;
};

// Normal of the face from the positions of its representatives, by the cross product of two sides.
// Start (0,0,0), end (1,0,0) and third (0,1,0) give (0,0,1). Starting from another edge of the
// same face keeps the direction, so normals of different entries can be compared.
Vec3 unitNormal(const float* positions, const EdgeEntry& e)
{
    const Vec3 s = position(positions, e.start), t = position(positions, e.end),
               o = position(positions, e.third);
    const Vec3 a{s.x - t.x, s.y - t.y, s.z - t.z}, b{s.x - o.x, s.y - o.y, s.z - o.z};
    Vec3 n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
    // A squared length that overflowed cannot be normalised. The NaN result makes later score
    // comparisons false, so such a face never displaces a candidate already chosen.
    if (std::isinf(len2)) {
        const float nan = std::nanf("");
        return {nan, nan, nan};
    }
    if (len2 > 0) {
        const float inv = 1.0f / std::sqrt(len2);
        return {n.x * inv, n.y * inv, n.z * inv};
    }
    // A face without area gets a zero normal and therefore scores 0 against a finite normal.
    return {0, 0, 0};
}

float dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Hash table of directed edges, chained by start representative. An entry's id is 3f + e, the same
// number as its adjacency slot, so entries are addressed directly without a search.
class EdgeTable {
public:
    EdgeTable(std::uint32_t faceCount, std::uint32_t vertexCount)
        : m_head(bucketCount(vertexCount), kNone), m_entries(3 * std::size_t(faceCount))
    {
    }

    std::uint32_t bucket(std::uint32_t rep) const { return rep % std::uint32_t(m_head.size()); }

    // Fills the slot and overwrites the entry's next with the old chain head. Later pushes come
    // first in a chain, so a walk meets higher face numbers before lower ones.
    void push(std::uint32_t id, const EdgeEntry& entry)
    {
        const std::uint32_t b = bucket(entry.start);
        m_entries[id] = entry;
        m_entries[id].next = m_head[b];
        m_head[b] = id;
    }

    std::uint32_t first(std::uint32_t rep) const { return m_head[bucket(rep)]; }
    const EdgeEntry& operator[](std::uint32_t id) const { return m_entries[id]; }

    // Takes the entry out of its chain but leaves its contents in place, so references to it and
    // its face number stay readable afterwards. An id that is no longer linked changes nothing.
    void unlink(std::uint32_t id)
    {
        std::uint32_t* link = &m_head[bucket(m_entries[id].start)];
        while (*link != kNone && *link != id)
            link = &m_entries[*link].next;
        if (*link == id)
            *link = m_entries[id].next;
    }

    // The face's own entry of the edge start -> end; kNone when an earlier match removed it.
    std::uint32_t find(std::uint32_t face, std::uint32_t start, std::uint32_t end) const
    {
        for (std::uint32_t e = first(start); e != kNone; e = m_entries[e].next)
            if (m_entries[e].face == face && m_entries[e].start == start && m_entries[e].end == end)
                return e;
        return kNone;
    }

private:
    platform::LargeVector<std::uint32_t> m_head;
    platform::LargeVector<EdgeEntry> m_entries;
};

// Enters the edges of all usable faces first, then pairs them face by face in ascending order. For
// faces (0,1,2) and (2,1,3), edge 1 of face 0 runs 1 to 2 and meets edge 0 of face 1, running 2 to
// 1: adjacency[1] becomes 1 and adjacency[3] becomes 0.
template <typename Index>
HRESULT adjacencyFromReps(const Index* indices, std::uint32_t faceCount, const float* positions,
                          std::uint32_t vertexCount, const std::uint32_t* reps,
                          std::uint32_t* adjacency)
{
    EdgeTable table(faceCount, vertexCount);
    std::vector<std::uint8_t> usable(faceCount, 0);
    // Without a table each vertex represents itself, so only faces that use the same indices can
    // be joined.
    auto rep = [reps](std::uint32_t v) { return reps ? reps[v] : v; };

    for (std::uint32_t f = 0; f < faceCount; ++f) {
        const std::uint32_t i[3] = {indices[3 * std::size_t(f)], indices[3 * std::size_t(f) + 1],
                                    indices[3 * std::size_t(f) + 2]};
        if (i[0] == absentIndex<Index>() || i[1] == absentIndex<Index>() ||
            i[2] == absentIndex<Index>())
            continue;
        if (i[0] >= vertexCount || i[1] >= vertexCount || i[2] >= vertexCount)
            return E_UNEXPECTED;
        const std::uint32_t r[3] = {rep(i[0]), rep(i[1]), rep(i[2])};
        // Representatives index the positions: one out of range is refused like an index.
        if (r[0] >= vertexCount || r[1] >= vertexCount || r[2] >= vertexCount)
            return E_UNEXPECTED;
        // A face with two equal representatives, for instance one naming a vertex twice, has an
        // edge of no length. It enters no edges and its three slots stay kNone.
        if (r[0] == r[1] || r[1] == r[2] || r[0] == r[2])
            continue;
        usable[f] = 1;
        for (int e = 0; e < 3; ++e)
            table.push(3 * f + e, {r[e], r[(e + 1) % 3], r[(e + 2) % 3], f, kNone});
    }

    // Filled only after every face passed the checks, so a refused index leaves the caller's array
    // untouched.
    std::fill(adjacency, adjacency + 3 * std::size_t(faceCount), kNone);
    for (std::uint32_t f = 0; f < faceCount; ++f) {
        if (!usable[f])
            continue;
        for (std::uint32_t e = 0; e < 3; ++e) {
            // An earlier face has already matched this edge and written the slot from its side.
            if (adjacency[3 * f + e] != kNone)
                continue;
            const EdgeEntry& own = table[3 * f + e];
            const std::uint32_t s = own.start, t = own.end;

            std::uint32_t chosen = kNone;
            float chosenScore = -2.0f;
            bool scored = false;
            Vec3 ownNormal{0, 0, 0};
            // Candidates are the edges running the opposite way, found in the chain of t. Other
            // starts can share the bucket, so both ends are compared.
            for (std::uint32_t c = table.first(t); c != kNone; c = table[c].next) {
                if (table[c].start != t || table[c].end != s)
                    continue;
                if (chosen == kNone) {
                    chosen = c;
                    continue;
                }
                // Three or more faces on this edge: the one turned most like face f wins.
                if (!scored) {
                    // Normals are worked out only once a second candidate turns up, and the first
                    // is then scored after the fact. A face continuing flat across the edge scores
                    // 1, one at a right angle 0, one folded back onto f -1.
                    ownNormal = unitNormal(positions, own);
                    chosenScore = dot(ownNormal, unitNormal(positions, table[chosen]));
                    scored = true;
                }
                const float score = dot(ownNormal, unitNormal(positions, table[c]));
                // On a tie the earlier find stays, which is the face with the higher number
                // because of the chain order.
                if (score > chosenScore) {
                    chosen = c;
                    chosenScore = score;
                }
            }
            if (chosen == kNone)
                continue;

            const std::uint32_t g = table[chosen].face;
            // Both sides of the pair leave the table, so a third face on the same edge cannot be
            // joined to either of them.
            table.unlink(chosen);
            adjacency[3 * f + e] = g;
            const std::uint32_t ownEntry = table.find(f, s, t);
            if (ownEntry != kNone)
                table.unlink(ownEntry);

            // Two faces joined along one edge are not joined again along a later edge of f. For
            // (0,1,2) and (0,2,1) only the first edge keeps its neighbour: face 0 ends with 1,
            // none, none and face 1 with none, none, 0. The entries of the rejected pair stay
            // removed.
            bool twice = false;
            for (std::uint32_t l = 0; l < e; ++l)
                twice = twice || adjacency[3 * f + l] == g;
            if (twice) {
                adjacency[3 * f + e] = kNone;
                continue;
            }
            // Writes the other direction of the link. Edge m of g starts at its corner m, so the
            // corner represented by t gives the slot.
            for (std::uint32_t m = 0; m < 3; ++m) {
                const std::uint32_t corner = indices[3 * std::size_t(g) + m];
                if (corner != absentIndex<Index>() && rep(corner) == t) {
                    adjacency[3 * g + m] = f;
                    break;
                }
            }
        }
    }
    return S_OK;
}

template <typename Index>
HRESULT generateAdjacencyAndPointReps(const Index* indices, std::size_t faceCount,
                                      const float* positions, std::size_t vertexCount,
                                      float epsilon, std::uint32_t* pointReps,
                                      std::uint32_t* adjacency)
{
    HRESULT hr = S_OK;
    if (!argumentsValid(indices, faceCount, positions, vertexCount, pointReps || adjacency, hr))
        return hr;
    // Both counts fit 32 bits once the checks passed.
    const auto faces = std::uint32_t(faceCount), vertices = std::uint32_t(vertexCount);
    return Charting::GuardAllocation([&] {
        std::vector<std::uint32_t> reps;
        // The representatives are needed for the adjacency too, so they are computed even when the
        // caller did not ask for them.
        HRESULT result = computePointReps(indices, faces, positions, vertices, epsilon, reps);
        if (FAILED(result))
            return result;
        // Copied before the adjacency is built, so pointReps is already filled if that later step
        // fails.
        if (pointReps)
            std::copy(reps.begin(), reps.end(), pointReps);
        if (adjacency)
            result = adjacencyFromReps(indices, faces, positions, vertices, reps.data(), adjacency);
        return result;
    });
}

// Skips the position matching and uses the caller's representatives, or the plain indices when
// pointReps is null. Positions are still required, since they decide between several faces on one
// edge.
template <typename Index>
HRESULT generateAdjacencyFromPointReps(const Index* indices, std::size_t faceCount,
                                       const float* positions, std::size_t vertexCount,
                                       const std::uint32_t* pointReps, std::uint32_t* adjacency)
{
    HRESULT hr = S_OK;
    if (!adjacency)
        return E_INVALIDARG;
    if (!argumentsValid(indices, faceCount, positions, vertexCount, true, hr))
        return hr;
    return Charting::GuardAllocation([&] {
        return adjacencyFromReps(indices, std::uint32_t(faceCount), positions,
                                 std::uint32_t(vertexCount), pointReps, adjacency);
    });
}

} // namespace

// pointReps needs room for vertexCount values and adjacency for three per face; a null one is
// skipped.
HRESULT GenerateAdjacencyAndPointReps(const std::uint32_t* indices, std::size_t faceCount,
                                      const float* positions, std::size_t vertexCount,
                                      float epsilon, std::uint32_t* pointReps,
                                      std::uint32_t* adjacency)
{
    return generateAdjacencyAndPointReps(indices, faceCount, positions, vertexCount, epsilon,
                                         pointReps, adjacency);
}

// Only the input indices are 16-bit; the outputs are 32-bit, with 0xFFFFFFFF for no neighbour.
HRESULT GenerateAdjacencyAndPointReps(const std::uint16_t* indices, std::size_t faceCount,
                                      const float* positions, std::size_t vertexCount,
                                      float epsilon, std::uint32_t* pointReps,
                                      std::uint32_t* adjacency)
{
    return generateAdjacencyAndPointReps(indices, faceCount, positions, vertexCount, epsilon,
                                         pointReps, adjacency);
}

// A given pointReps must hold vertexCount entries, each below vertexCount; one used by a face and
// out of range ends the call with E_UNEXPECTED.
HRESULT GenerateAdjacencyFromPointReps(const std::uint32_t* indices, std::size_t faceCount,
                                       const float* positions, std::size_t vertexCount,
                                       const std::uint32_t* pointReps, std::uint32_t* adjacency)
{
    return generateAdjacencyFromPointReps(indices, faceCount, positions, vertexCount, pointReps,
                                          adjacency);
}

// Here 0xFFFF in the indices marks an absent corner, while the representatives remain 32-bit
// vertex numbers.
HRESULT GenerateAdjacencyFromPointReps(const std::uint16_t* indices, std::size_t faceCount,
                                       const float* positions, std::size_t vertexCount,
                                       const std::uint32_t* pointReps, std::uint32_t* adjacency)
{
    return generateAdjacencyFromPointReps(indices, faceCount, positions, vertexCount, pointReps,
                                          adjacency);
}
