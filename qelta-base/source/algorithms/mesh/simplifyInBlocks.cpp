// Decimation of a large mesh on every processor (meshSimplifier::simplifyInBlocks).
//
// The faces are split into spatial blocks (halved at the median of their centres along the
// longest side until a block holds at most blockFaces faces). Each block becomes a mesh of its
// own: its faces, the ring of faces round its border (so that every vertex of the block sees all
// its faces) and a lock on every vertex that is not inside the block. A locked vertex is never
// removed; a block may collapse one of its own vertices onto it when that joins it to no other
// locked vertex, so that each block changes only its own part of a shared vertex's ring. The
// blocks are decimated side by side with the stage's decimater and modules, in rounds: a round
// takes a priority limit from all blocks' queues together (the collapse that one queue for the
// whole mesh would reach after as many collapses as the rest of the work needs) and each block
// collapses below that limit, at most its share of the rest, so that the blocks follow the order
// of one queue for the whole mesh and no round passes the target. The first split leaves the vertices on its borders;
// a second split, of the result and turned against the first, holds them inside its blocks and
// takes the decimation to the target. Error quadrics go from one split to the next with the
// vertices; a vertex on a border sums what each block added to it. The thresholds are relaxed as
// in the one-thread path when no block has a collapse left.
//
// Where the blocks met, the decimation leaves more thin triangles than one queue for the whole
// mesh would: the result marks its vertices on a block border (smoothSeams, after the clean-up,
// turns the edges round them that face a wide angle where the surface is nearly flat).
//
// The block path reads only points and faces: a resting frame is read as it rests (its points and
// triangle list), never woken, and the boundary gaps the one-thread path closes on its working
// copy are closed here on a small kernel of the faces round them.
//
// Everything follows from the mesh: the blocks, their order, the limits and shares; never from the
// number of threads. A face that cannot be added to a block's mesh (a mesh the kernel cannot
// hold in parts) sends the frame back to the one-thread path.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "algorithms/mesh/decimaterSetup.h"
#include "algorithms/mesh/meshStatus.h"
#include "algorithms/mesh/simplifyAlgorithm.h"
#include "algorithms/parallelFor.h"
#include "algorithms/perSlot.h"

namespace qelta::algorithms {

namespace {

using Mesh = meshSimplifier::Mesh;
using Quadric = OpenMesh::Geometry::QuadricT<double>;
using Face = std::array<int, 3>;

constexpr std::size_t blockFaces = 65536;
// smoothSeams turns an edge that faces an angle wider than this, round a marked vertex or its
// neighbours, when its four corners lie within this share of the new edge's length of a plane.
constexpr double capDegrees = 140.0;
constexpr double planeShare = 0.02;
// The first split leaves this many times the work its border vertices would give (each with the
// share of vertices the whole decimation removes) to the second. A band the second split cannot
// bring down to the level of the rest leaves a row of small, thin triangles, and work the second
// split takes from everywhere is held back along its own borders: on the one-click run's second
// decimation, none left 2 % more thin triangles than decimating it whole, 3 as many as that
// (within the spread of its own runs on the mesh's elements in other orders), 6 0.4 % more.
constexpr double bandFactor = 3.0;

// Quadrics by vertex number, in chunks made side by side (a vector of them would be zeroed on one
// thread: a third of a second on the one-click run's first decimation).
class quadricStore {
public:
    void assign(std::size_t count, int threads)
    {
        chunks_.assign((count + chunk - 1) / chunk, {});
        parallelForIsolated(
            threads, 0, static_cast<long long>(chunks_.size()),
            [&](int, long long c) { chunks_[std::size_t(c)].resize(std::min(chunk, count - std::size_t(c) * chunk)); }, 1);
    }
    Quadric& operator[](std::size_t v) { return chunks_[v >> shift][v & (chunk - 1)]; }
    const Quadric& operator[](std::size_t v) const { return chunks_[v >> shift][v & (chunk - 1)]; }

private:
    static constexpr std::size_t shift = 15, chunk = std::size_t(1) << shift;
    std::vector<std::vector<Quadric>> chunks_;
};

// The mesh between the splits: points by vertex number (they never move), whether each vertex is
// still there, the faces, and the vertices' error quadrics once a split has made them.
struct Soup {
    std::vector<OpenMesh::Vec3f> points;
    std::vector<char> alive;
    std::vector<Face> faces;
    quadricStore quadrics;
    bool haveQuadrics = false;
};

// Numbers written before they are read: made without zeroing, so that the pages are first touched
// by the threads that fill them (zeroing tens of megabytes on one thread, and the page faults it
// takes, cost a tenth of a second a time on the one-click run's first decimation).
class filledArray {
public:
    void allocate(std::size_t n) { data_.reset(new int[n]); }
    int& operator[](std::size_t i) { return data_[i]; }
    int operator[](std::size_t i) const { return data_[i]; }
    int* begin() { return data_.get(); }
    const int* begin() const { return data_.get(); }

private:
    std::unique_ptr<int[]> data_;
};

// The faces of each vertex, in face order.
struct Incidence {
    std::vector<int> start; // by vertex, into `faces`; one more than vertices
    filledArray faces;
};

Incidence incidenceOf(std::size_t vertexCount, const std::vector<Face>& faceList, int threads)
{
    Incidence in;
    const auto vertices = static_cast<long long>(vertexCount);
    const auto faces = static_cast<long long>(faceList.size());
    std::vector<std::atomic<int>> count(vertexCount);
    parallelForIsolated(threads, 0, vertices, [&](int, long long v) { count[std::size_t(v)].store(0, std::memory_order_relaxed); }, 8192);
    parallelForIsolated(
        threads, 0, faces,
        [&](int, long long f) {
            for (int v : faceList[std::size_t(f)])
                count[static_cast<std::size_t>(v)].fetch_add(1, std::memory_order_relaxed);
        },
        8192);
    in.start.assign(vertexCount + 1, 0);
    for (std::size_t v = 0; v < vertexCount; ++v)
        in.start[v + 1] = in.start[v] + count[v].load(std::memory_order_relaxed);
    parallelForIsolated(threads, 0, vertices, [&](int, long long v) { count[std::size_t(v)].store(in.start[std::size_t(v)], std::memory_order_relaxed); }, 8192);
    in.faces.allocate(static_cast<std::size_t>(in.start.back()));
    parallelForIsolated(
        threads, 0, faces,
        [&](int, long long f) {
            for (int v : faceList[std::size_t(f)])
                in.faces[static_cast<std::size_t>(count[static_cast<std::size_t>(v)].fetch_add(1, std::memory_order_relaxed))] =
                    static_cast<int>(f);
        },
        8192);
    // In face order, whichever thread came first.
    parallelForIsolated(
        threads, 0, vertices,
        [&](int, long long v) {
            std::sort(in.faces.begin() + in.start[std::size_t(v)], in.faces.begin() + in.start[std::size_t(v) + 1]);
        },
        8192);
    return in;
}

// `in` with the faces from `first` on added: their numbers are above every face listed, so each
// goes at the end of its corners' lists.
Incidence withFaces(const Incidence& in, const std::vector<Face>& faces, std::size_t first, int threads)
{
    std::vector<std::pair<int, int>> added; // (vertex, face)
    for (std::size_t f = first; f < faces.size(); ++f)
        for (int v : faces[f])
            added.emplace_back(v, static_cast<int>(f));
    std::sort(added.begin(), added.end());
    const std::size_t vertices = in.start.size() - 1;
    Incidence out;
    out.start.resize(vertices + 1);
    std::size_t k = 0;
    for (std::size_t v = 0; v <= vertices; ++v) {
        while (k < added.size() && static_cast<std::size_t>(added[k].first) < v)
            ++k;
        out.start[v] = in.start[v] + static_cast<int>(k);
    }
    out.faces.allocate(static_cast<std::size_t>(out.start.back()));
    parallelForIsolated(
        threads, 0, static_cast<long long>(vertices),
        [&](int, long long vi) {
            const auto v = std::size_t(vi);
            auto to = out.faces.begin() + out.start[v];
            to = std::copy(in.faces.begin() + in.start[v], in.faces.begin() + in.start[v + 1], to);
            auto it = std::lower_bound(added.begin(), added.end(), std::make_pair(static_cast<int>(v), -1));
            for (; it != added.end() && it->first == static_cast<int>(v); ++it)
                *to++ = it->second;
        },
        8192);
    return out;
}

// Halves `faces` at the median of their centres along the longest side of their box.
std::vector<int> splitOff(std::vector<int>& faces, const std::vector<OpenMesh::Vec3f>& centres)
{
    OpenMesh::Vec3f lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
    for (int f : faces) {
        lo.minimize(centres[static_cast<std::size_t>(f)]);
        hi.maximize(centres[static_cast<std::size_t>(f)]);
    }
    const OpenMesh::Vec3f extent = hi - lo;
    const int axis = extent[0] >= extent[1] && extent[0] >= extent[2] ? 0 : (extent[1] >= extent[2] ? 1 : 2);
    const auto middle = faces.begin() + static_cast<std::ptrdiff_t>(faces.size() / 2);
    std::nth_element(faces.begin(), middle, faces.end(), [&](int a, int b) {
        const float ca = centres[static_cast<std::size_t>(a)][axis], cb = centres[static_cast<std::size_t>(b)][axis];
        return ca < cb || (ca == cb && a < b);
    });
    std::vector<int> upper(middle, faces.end());
    faces.erase(middle, faces.end());
    return upper;
}

// The faces in blocks of at most blockFaces, each sorted: halved again and again (the halves of
// one level side by side), the lower half before the upper.
std::vector<std::vector<int>> blocksOf(const Soup& soup, bool turned, int threads)
{
    // The second split is turned by a fixed rotation (45 degrees about z, then about x), so that
    // its cuts cross the first split's instead of running beside them.
    const float c = std::sqrt(0.5f);
    std::vector<OpenMesh::Vec3f> centres(soup.faces.size());
    parallelForIsolated(
        threads, 0, static_cast<long long>(soup.faces.size()),
        [&](int, long long f) {
            const auto& t = soup.faces[std::size_t(f)];
            OpenMesh::Vec3f p = (soup.points[static_cast<std::size_t>(t[0])] +
                                 soup.points[static_cast<std::size_t>(t[1])] +
                                 soup.points[static_cast<std::size_t>(t[2])]) /
                                3.f;
            if (turned) {
                p = OpenMesh::Vec3f(c * (p[0] - p[1]), c * (p[0] + p[1]), p[2]);
                p = OpenMesh::Vec3f(p[0], c * (p[1] - p[2]), c * (p[1] + p[2]));
            }
            centres[std::size_t(f)] = p;
        },
        8192);
    std::vector<std::vector<int>> parts(1);
    parts[0].resize(soup.faces.size());
    std::iota(parts[0].begin(), parts[0].end(), 0);
    for (;;) {
        std::vector<std::vector<int>> next(2 * parts.size());
        bool split = false;
        for (const auto& p : parts)
            split = split || p.size() > blockFaces;
        if (!split)
            break;
        parallelForIsolated(
            threads, 0, static_cast<long long>(parts.size()),
            [&](int, long long i) {
                auto& lower = next[2 * std::size_t(i)];
                lower = std::move(parts[std::size_t(i)]);
                if (lower.size() > blockFaces)
                    next[2 * std::size_t(i) + 1] = splitOff(lower, centres);
            },
            1);
        parts.clear();
        for (auto& p : next)
            if (!p.empty())
                parts.push_back(std::move(p));
    }
    parallelForIsolated(
        threads, 0, static_cast<long long>(parts.size()),
        [&](int, long long i) { std::sort(parts[std::size_t(i)].begin(), parts[std::size_t(i)].end()); }, 1);
    return parts;
}

OpenMesh::PropertyT<Quadric>& quadricsOf(Mesh& mesh)
{
    for (auto it = mesh.vprops_begin(); it != mesh.vprops_end(); ++it)
        if (auto* p = dynamic_cast<OpenMesh::PropertyT<Quadric>*>(*it))
            return *p;
    throw std::logic_error("the decimater's error quadrics are missing");
}

Quadric difference(const Quadric& a, const Quadric& b)
{
    Quadric minus = b;
    minus *= -1.0;
    Quadric d = a;
    d += minus;
    return d;
}

// One block: its mesh, the decimater and what maps it back to the whole.
struct Block {
    Mesh mesh;
    std::shared_ptr<DecimaterInit> init;
    OpenMesh::Decimater::niDecimaterT<Mesh>* decimater = nullptr;
    std::vector<int> global;    // the whole mesh's number of each vertex of the block's mesh
    std::vector<char> inside;   // the vertex has all its faces in the block
    std::vector<char> own;      // the vertex is a corner of one of the block's faces
    std::vector<int> border;    // the block's own vertices that are not inside, in order
    std::vector<Quadric> given; // the quadric each of `border` came in with
    int ownFaces = 0;           // faces [0, ownFaces) are the block's, then the ring round it
    int ringFaces = 0;
    bool failed = false;
    std::vector<Face> result;
};

// What one thread keeps between the blocks it builds, by whole-mesh vertex number: a mark (all
// clear between blocks) and the block's number of each vertex it holds (read only for those).
struct BlockScratch {
    std::vector<char> mark;
    filledArray local;
};

void buildBlock(Block& b, const Soup& soup, const Incidence& in, const std::vector<int>& faceBlock, int id,
                const std::vector<int>& faces, const simplifySettings& settings, BlockScratch& scratch)
{
    if (scratch.mark.size() != soup.points.size()) {
        scratch.mark.assign(soup.points.size(), 0);
        scratch.local.allocate(soup.points.size());
    }
    auto& mark = scratch.mark;
    // The block's vertices, the border ones among them (a face outside the block) and the ring of
    // outside faces round those.
    std::vector<int> verts;
    verts.reserve(faces.size());
    for (int f : faces)
        for (int v : soup.faces[static_cast<std::size_t>(f)])
            if (!mark[static_cast<std::size_t>(v)]) {
                mark[static_cast<std::size_t>(v)] = 1;
                verts.push_back(v);
            }
    std::sort(verts.begin(), verts.end());
    std::vector<int> ring;
    std::vector<char> insideOwn(verts.size(), 1);
    for (std::size_t i = 0; i < verts.size(); ++i) {
        const auto v = static_cast<std::size_t>(verts[i]);
        for (int k = in.start[v]; k < in.start[v + 1]; ++k) {
            const int f = in.faces[static_cast<std::size_t>(k)];
            if (faceBlock[static_cast<std::size_t>(f)] != id) {
                insideOwn[i] = 0;
                ring.push_back(f);
            }
        }
    }
    std::sort(ring.begin(), ring.end());
    ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    std::vector<int> all = verts;
    for (int f : ring)
        for (int v : soup.faces[static_cast<std::size_t>(f)])
            if (!mark[static_cast<std::size_t>(v)]) {
                mark[static_cast<std::size_t>(v)] = 1;
                all.push_back(v);
            }
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        mark[static_cast<std::size_t>(all[i])] = 0;
        scratch.local[static_cast<std::size_t>(all[i])] = static_cast<int>(i);
    }

    b.global = all;
    b.inside.assign(all.size(), 0);
    b.own.assign(all.size(), 0);
    requestStatus(b.mesh);
    b.mesh.reserve(all.size(), 3 * (faces.size() + ring.size()), faces.size() + ring.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        b.mesh.add_vertex(soup.points[static_cast<std::size_t>(all[i])]);
    auto local = [&](int g) { return Mesh::VertexHandle(scratch.local[static_cast<std::size_t>(g)]); };
    for (std::size_t i = 0; i < verts.size(); ++i) {
        const auto j = static_cast<std::size_t>(local(verts[i]).idx());
        b.inside[j] = insideOwn[i];
        b.own[j] = 1;
    }
    auto addFaces = [&](const std::vector<int>& list) {
        for (int f : list) {
            const Face& t = soup.faces[static_cast<std::size_t>(f)];
            if (!b.mesh.add_face(local(t[0]), local(t[1]), local(t[2])).is_valid()) {
                b.failed = true;
                return;
            }
        }
    };
    addFaces(faces);
    addFaces(ring);
    if (b.failed)
        return;
    b.ownFaces = static_cast<int>(faces.size());
    b.ringFaces = static_cast<int>(ring.size());
    for (auto v : b.mesh.vertices())
        if (!b.inside[static_cast<std::size_t>(v.idx())])
            b.mesh.status(v).set_locked(true);
    b.mesh.request_face_normals();
    b.mesh.update_face_normals();

    b.init = makeDecimater(settings, b.mesh, nullptr, 0);
    b.decimater = dynamic_cast<OpenMesh::Decimater::niDecimaterT<Mesh>*>(b.init->decimater.get());
    b.decimater->setLockedShared(true);
    // The quadrics of the block's own vertices: carried from the split before, or, in the first
    // split, as the block's mesh made them (a border vertex sees all its faces there).
    auto& q = quadricsOf(b.mesh);
    b.border.clear();
    b.given.clear();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (soup.haveQuadrics)
            q[static_cast<int>(i)] = soup.quadrics[static_cast<std::size_t>(all[i])];
        if (b.own[i] && !b.inside[i]) {
            b.border.push_back(static_cast<int>(i));
            b.given.push_back(q[static_cast<int>(i)]);
        }
    }
    b.decimater->prepare();
}

// The block's faces (not the ring) in the whole mesh's numbers; its inside vertices that went are
// marked gone and those that stay take their quadric from the block.
void readBack(Block& b, Soup& soup)
{
    auto& q = quadricsOf(b.mesh);
    b.result.clear();
    const int n = static_cast<int>(b.mesh.n_faces());
    for (int f = 0; f < n; ++f) {
        if (f >= b.ownFaces && f < b.ownFaces + b.ringFaces)
            continue;
        const Mesh::FaceHandle fh(f);
        if (b.mesh.status(fh).deleted())
            continue;
        Face t{};
        int k = 0;
        for (auto v : b.mesh.fv_range(fh))
            t[static_cast<std::size_t>(k++)] = b.global[static_cast<std::size_t>(v.idx())];
        b.result.push_back(t);
    }
    for (std::size_t i = 0; i < b.global.size(); ++i) {
        if (!b.inside[i])
            continue;
        const auto g = static_cast<std::size_t>(b.global[i]);
        if (b.mesh.status(Mesh::VertexHandle(static_cast<int>(i))).deleted())
            soup.alive[g] = 0;
        else
            soup.quadrics[g] = q[static_cast<int>(i)];
    }
}


// What the block path reads of the mesh to decimate besides its faces: its vertex attributes by
// vertex number, as packed floats and bytes (null where the mesh has none).
struct sourceView {
    std::size_t vertices = 0;
    const float* points = nullptr;
    const float* normals = nullptr;
    const std::uint8_t* colors = nullptr;
    const float* texCoords = nullptr;
};

// The vertices where more than one boundary gap opens (more edges than faces plus one), in order.
std::vector<int> gappedVertices(const Incidence& in, const std::vector<Face>& faces, int threads)
{
    const auto vertices = static_cast<long long>(in.start.size()) - 1;
    std::vector<char> gapped(static_cast<std::size_t>(std::max(0LL, vertices)), 0);
    parallelForIsolated(
        threads, 0, vertices,
        [&](int, long long v) {
            const int from = in.start[std::size_t(v)], to = in.start[std::size_t(v) + 1];
            int edges = 0;
            for (int k = from; k < to; ++k) {
                const Face& t = faces[static_cast<std::size_t>(in.faces[static_cast<std::size_t>(k)])];
                for (int w : t) {
                    if (w == v)
                        continue;
                    bool seen = false;
                    for (int j = from; j < k && !seen; ++j)
                        for (int u : faces[static_cast<std::size_t>(in.faces[static_cast<std::size_t>(j)])])
                            seen = seen || u == w;
                    edges += seen ? 0 : 1;
                }
            }
            gapped[std::size_t(v)] = edges - (to - from) - 1 > 0;
        },
        8192);
    std::vector<int> list;
    for (long long v = 0; v < vertices; ++v)
        if (gapped[std::size_t(v)])
            list.push_back(static_cast<int>(v));
    return list;
}

// Closes the gaps at `gapped` as meshSimplifier::fillBoundaryGaps does on the kernel the faces make
// in their order, and appends the closing faces. A vertex's turn, and whether a closing triangle
// goes in, depend only on the faces round the vertex and round its neighbours: a kernel of those
// faces, in their order, finds the same closings. False when it refuses one of them.
bool closeGaps(std::vector<Face>& faces, const Incidence& in, const std::vector<int>& gapped)
{
    auto facesOf = [&](int v, std::vector<int>& into) {
        for (int k = in.start[static_cast<std::size_t>(v)]; k < in.start[static_cast<std::size_t>(v) + 1]; ++k)
            into.push_back(in.faces[static_cast<std::size_t>(k)]);
    };
    std::vector<int> around, near, local;
    for (int v : gapped)
        facesOf(v, around);
    for (int f : around)
        for (int w : faces[static_cast<std::size_t>(f)])
            near.push_back(w);
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
    for (int v : near)
        facesOf(v, local);
    std::sort(local.begin(), local.end());
    local.erase(std::unique(local.begin(), local.end()), local.end());
    std::vector<int> verts;
    for (int f : local)
        for (int w : faces[static_cast<std::size_t>(f)])
            verts.push_back(w);
    std::sort(verts.begin(), verts.end());
    verts.erase(std::unique(verts.begin(), verts.end()), verts.end());
    auto handle = [&](int g) {
        return Mesh::VertexHandle(static_cast<int>(std::lower_bound(verts.begin(), verts.end(), g) - verts.begin()));
    };
    Mesh k;
    k.reserve(verts.size(), 3 * local.size(), local.size() + gapped.size() * 4);
    for (std::size_t i = 0; i < verts.size(); ++i)
        k.add_vertex(Mesh::Point(0.f, 0.f, 0.f));
    for (int f : local) {
        const Face& t = faces[static_cast<std::size_t>(f)];
        if (!k.add_face(handle(t[0]), handle(t[1]), handle(t[2])).is_valid())
            return false;
    }
    const std::size_t before = k.n_faces();
    std::vector<Mesh::VertexHandle> toClose;
    for (int v : gapped)
        toClose.push_back(handle(v));
    meshSimplifier::fillBoundaryGaps(k, toClose);
    for (std::size_t f = before; f < k.n_faces(); ++f) {
        Face t{};
        int c = 0;
        for (auto v : k.fv_range(Mesh::FaceHandle(static_cast<int>(f))))
            t[static_cast<std::size_t>(c++)] = verts[static_cast<std::size_t>(v.idx())];
        faces.push_back(t);
    }
    return true;
}

// use(list, n) with the n neighbours of vertex v numbered above it, sorted.
template <class Use>
void higherNeighbours(const Incidence& in, const std::vector<Face>& faces, long long v, Use&& use)
{
    const int from = in.start[std::size_t(v)], to = in.start[std::size_t(v) + 1];
    const auto most = 2 * static_cast<std::size_t>(to - from);
    int small[96];
    std::vector<int> large;
    int* list = small;
    if (most > sizeof small / sizeof small[0]) {
        large.resize(most);
        list = large.data();
    }
    std::size_t n = 0;
    for (int k = from; k < to; ++k)
        for (int w : faces[static_cast<std::size_t>(in.faces[static_cast<std::size_t>(k)])])
            if (w > v)
                list[n++] = w;
    std::sort(list, list + n);
    use(list, static_cast<std::size_t>(std::unique(list, list + n) - list));
}

// The number of edges of `faces`.
std::int64_t edgeCount(const Incidence& in, const std::vector<Face>& faces, int threads)
{
    const auto vertices = static_cast<long long>(in.start.size()) - 1;
    return parallelSum<std::int64_t>(threads, 0, vertices, 4096, [&](int, long long from, long long to) {
        std::int64_t n = 0;
        for (long long v = from; v < to; ++v)
            higherNeighbours(in, faces, v, [&](const int*, std::size_t count) { n += static_cast<std::int64_t>(count); });
        return n;
    });
}

// Room for what the clean-up adds to the result, so that its first faces do not move every array
// of the mesh (on the one-click run's first decimation that move alone took 0.4 s).
std::size_t withCleanupRoom(std::size_t n)
{
    return n + n / 32 + 64;
}

// Builds `out` (empty, with the properties it is to have requested) from faces of vertex numbers
// 0..vertexCount-1 on `threads` threads, writing the kernel's links directly: edges numbered by
// their lower vertex and then the higher, each face's three halfedges, the boundary's halfedges
// linked round each boundary vertex. False (and `out` to be thrown away) for faces the kernel
// holds only through its one-face-at-a-time repairs: an edge used twice in one direction, a
// vertex with more than one gap or more than one fan.
bool linkFaces(std::size_t vertexCount, const std::vector<Face>& faces, Mesh& out, int threads)
{
    if (vertexCount > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false; // the kernel numbers its vertices with int
    const Incidence in = incidenceOf(vertexCount, faces, threads);
    const auto vertices = static_cast<long long>(vertexCount);
    // The higher neighbours of each vertex, sorted: the edges it numbers, counted first and then
    // written one vertex after another into one list.
    std::vector<std::int64_t> firstEdge(vertexCount + 1, 0);
    parallelForIsolated(
        threads, 0, vertices,
        [&](int, long long v) {
            higherNeighbours(in, faces, v, [&](const int*, std::size_t n) { firstEdge[std::size_t(v) + 1] = static_cast<std::int64_t>(n); });
        },
        4096);
    for (std::size_t v = 0; v < vertexCount; ++v)
        firstEdge[v + 1] += firstEdge[v];
    const std::int64_t edges = firstEdge[vertexCount];
    if (edges > std::numeric_limits<int>::max() / 2)
        return false;
    std::vector<int> higher(static_cast<std::size_t>(edges));
    parallelForIsolated(
        threads, 0, vertices,
        [&](int, long long v) {
            higherNeighbours(in, faces, v, [&](const int* list, std::size_t n) { std::copy(list, list + n, higher.begin() + firstEdge[std::size_t(v)]); });
        },
        4096);
    auto halfedgeOf = [&](int a, int b) {
        const int lo = std::min(a, b), hi = std::max(a, b);
        const auto begin = higher.begin() + firstEdge[static_cast<std::size_t>(lo)];
        const auto end = higher.begin() + firstEdge[static_cast<std::size_t>(lo) + 1];
        const auto e = firstEdge[static_cast<std::size_t>(lo)] + (std::lower_bound(begin, end, hi) - begin);
        return Mesh::HalfedgeHandle(static_cast<int>(2 * e + (a < b ? 0 : 1)));
    };
    out.reserve(withCleanupRoom(vertexCount), withCleanupRoom(static_cast<std::size_t>(edges)), withCleanupRoom(faces.size()));
    out.resize(vertexCount, static_cast<std::size_t>(edges), faces.size());
    std::atomic<bool> sound{true};
    parallelForIsolated(
        threads, 0, vertices,
        [&](int, long long v) {
            for (auto e = firstEdge[std::size_t(v)]; e < firstEdge[std::size_t(v) + 1]; ++e) {
                out.set_vertex_handle(Mesh::HalfedgeHandle(static_cast<int>(2 * e)),
                                      Mesh::VertexHandle(higher[static_cast<std::size_t>(e)]));
                out.set_vertex_handle(Mesh::HalfedgeHandle(static_cast<int>(2 * e + 1)),
                                      Mesh::VertexHandle(static_cast<int>(v)));
            }
        },
        4096);
    std::vector<std::atomic<char>> used(static_cast<std::size_t>(2 * edges));
    parallelForIsolated(threads, 0, 2 * edges, [&](int, long long h) { used[std::size_t(h)].store(0, std::memory_order_relaxed); }, 8192);
    parallelForIsolated(
        threads, 0, static_cast<long long>(faces.size()),
        [&](int, long long fi) {
            const Face& t = faces[std::size_t(fi)];
            const Mesh::FaceHandle f(static_cast<int>(fi));
            Mesh::HalfedgeHandle h[3];
            for (int i = 0; i < 3; ++i) {
                h[i] = halfedgeOf(t[static_cast<std::size_t>(i)], t[static_cast<std::size_t>((i + 1) % 3)]);
                if (used[static_cast<std::size_t>(h[i].idx())].exchange(1, std::memory_order_relaxed))
                    sound = false;
            }
            if (!sound)
                return;
            for (int i = 0; i < 3; ++i) {
                out.set_face_handle(h[i], f);
                out.set_next_halfedge_handle(h[i], h[(i + 1) % 3]);
            }
            out.set_halfedge_handle(f, h[0]);
        },
        4096);
    if (!sound)
        return false;
    // One boundary halfedge leaves each boundary vertex; the boundary's links follow from it.
    auto forBoundary = [&](auto&& body) {
        parallelForIsolated(
            threads, 0, 2 * edges,
            [&](int, long long i) {
                if (!used[std::size_t(i)].load(std::memory_order_relaxed))
                    body(Mesh::HalfedgeHandle(static_cast<int>(i)));
            },
            8192);
    };
    std::vector<std::atomic<int>> leaving(vertexCount);
    parallelForIsolated(threads, 0, vertices, [&](int, long long v) { leaving[std::size_t(v)].store(-1, std::memory_order_relaxed); }, 8192);
    forBoundary([&](Mesh::HalfedgeHandle h) {
        const auto from = out.to_vertex_handle(out.opposite_halfedge_handle(h));
        int none = -1;
        if (!leaving[static_cast<std::size_t>(from.idx())].compare_exchange_strong(none, h.idx()))
            sound = false;
    });
    if (!sound)
        return false;
    forBoundary([&](Mesh::HalfedgeHandle h) {
        const int next = leaving[static_cast<std::size_t>(out.to_vertex_handle(h).idx())].load(std::memory_order_relaxed);
        if (next < 0)
            sound = false;
        else
            out.set_next_halfedge_handle(h, Mesh::HalfedgeHandle(next));
    });
    if (!sound)
        return false;
    // Each vertex leaves by its boundary halfedge when it has one, and all its faces form one fan.
    parallelForIsolated(
        threads, 0, vertices,
        [&](int, long long vi) {
            const Mesh::VertexHandle v(static_cast<int>(vi));
            const int faceCount = in.start[std::size_t(vi) + 1] - in.start[std::size_t(vi)];
            if (faceCount == 0)
                return;
            Mesh::HalfedgeHandle start(leaving[std::size_t(vi)].load(std::memory_order_relaxed));
            if (!start.is_valid()) {
                const Face& t = faces[static_cast<std::size_t>(in.faces[static_cast<std::size_t>(in.start[std::size_t(vi)])])];
                const int corner = t[0] == vi ? 0 : (t[1] == vi ? 1 : 2);
                start = halfedgeOf(t[static_cast<std::size_t>(corner)], t[static_cast<std::size_t>((corner + 1) % 3)]);
            }
            out.set_halfedge_handle(v, start);
            int seen = 0, steps = 0;
            auto h = start;
            do {
                seen += out.face_handle(h).is_valid() ? 1 : 0;
                h = out.next_halfedge_handle(out.opposite_halfedge_handle(h));
            } while (h != start && ++steps <= faceCount + 1);
            if (seen != faceCount)
                sound = false;
        },
        4096);
    return sound;
}

// The cosine of the angle at `at` between the directions to a and b (1 where one is at `at`).
double cosineAt(const OpenMesh::Vec3d& at, const OpenMesh::Vec3d& a, const OpenMesh::Vec3d& b)
{
    const OpenMesh::Vec3d u = a - at, w = b - at;
    const double l = u.norm() * w.norm();
    return l > 0.0 ? std::clamp((u | w) / l, -1.0, 1.0) : 1.0;
}

double smallestAngle(const OpenMesh::Vec3d& p, const OpenMesh::Vec3d& q, const OpenMesh::Vec3d& r)
{
    return std::acos(std::max({cosineAt(p, q, r), cosineAt(q, r, p), cosineAt(r, p, q)}));
}

} // namespace

void meshSimplifier::smoothSeams(Mesh& m, int threads)
{
    OpenMesh::VPropHandleT<char> marks;
    if (!m.get_property_handle(marks, meshSimplifier::seamMarks))
        return;
    const auto vertices = static_cast<long long>(m.n_vertices());
    // the marked vertices and their neighbours
    std::vector<char> near(static_cast<std::size_t>(vertices), 0);
    const bool vertexStatus = m.has_vertex_status();
    parallelForIsolated(
        threads, 0, vertices,
        [&](int, long long i) {
            const Mesh::VertexHandle v(static_cast<int>(i));
            if (vertexStatus && m.status(v).deleted())
                return;
            bool seam = m.property(marks, v);
            for (auto w : m.vv_range(v))
                seam = seam || m.property(marks, w);
            near[std::size_t(i)] = seam;
        },
        8192);
    m.remove_property(marks);
    const double wide = std::cos(capDegrees * M_PI / 180.0);
    const bool edgeStatus = m.has_edge_status();
    const auto at = [&](Mesh::VertexHandle v) {
        const auto& p = m.point(v);
        return OpenMesh::Vec3d(p[0], p[1], p[2]);
    };
    // Whether to turn e, with a and b its ends and c and d the corners facing it.
    const auto worth = [&](Mesh::EdgeHandle e) {
        if ((edgeStatus && (m.status(e).deleted() || m.status(e).feature())) || m.is_boundary(e))
            return false;
        const auto h = m.halfedge_handle(e, 0), g = m.halfedge_handle(e, 1);
        const auto a = m.from_vertex_handle(h), b = m.to_vertex_handle(h);
        if (!near[static_cast<std::size_t>(a.idx())] && !near[static_cast<std::size_t>(b.idx())])
            return false;
        const OpenMesh::Vec3d pa = at(a), pb = at(b), pc = at(m.to_vertex_handle(m.next_halfedge_handle(h))),
                              pd = at(m.to_vertex_handle(m.next_halfedge_handle(g)));
        const double cc = cosineAt(pc, pa, pb), cd = cosineAt(pd, pa, pb);
        // a wide angle facing the edge, and together more than half a turn (the turned edge is
        // the Delaunay one)
        if ((cc > wide && cd > wide) || std::acos(cc) + std::acos(cd) <= M_PI)
            return false;
        if (std::min(smallestAngle(pc, pd, pa), smallestAngle(pd, pc, pb)) <=
            std::min(smallestAngle(pa, pb, pc), smallestAngle(pb, pa, pd)))
            return false;
        // the two diagonals nearly meet, and the new triangles face the way the old ones do
        const OpenMesh::Vec3d across = (pb - pa) % (pd - pc);
        const double length = across.norm();
        if (!(length > 0.0) || std::fabs((pc - pa) | across) > planeShare * (pd - pc).norm() * length)
            return false;
        const OpenMesh::Vec3d facing = ((pb - pa) % (pc - pa)) + ((pa - pb) % (pd - pb));
        return (((pd - pa) % (pc - pa)) | facing) > 0.0 && (((pb - pd) % (pc - pd)) | facing) > 0.0 && m.is_flip_ok(e);
    };
    // Found side by side, turned in edge order: a turn changes the two triangles of its edge, so
    // each candidate is asked again in its turn.
    const auto edges = static_cast<long long>(m.n_edges());
    std::vector<char> candidate(static_cast<std::size_t>(edges), 0);
    parallelForIsolated(
        threads, 0, edges, [&](int, long long i) { candidate[std::size_t(i)] = worth(Mesh::EdgeHandle(static_cast<int>(i))); },
        4096);
    const bool normals = m.has_face_normals();
    for (long long i = 0; i < edges; ++i) {
        const Mesh::EdgeHandle e(static_cast<int>(i));
        if (!candidate[std::size_t(i)] || !worth(e))
            continue;
        m.flip(e);
        if (normals)
            for (int side = 0; side < 2; ++side) {
                const auto f = m.face_handle(m.halfedge_handle(e, side));
                m.set_normal(f, m.calc_face_normal(f));
            }
    }
}

bool meshSimplifier::simplifyInBlocks(std::int32_t target)
{
    // Room for the faces that close boundary gaps, so that they do not move the whole list.
    const auto withRoom = [](std::size_t n) { return n + n / 256 + 64; };
    const int threads = std::max(1, threads_);
    // The points and faces as they are: a resting frame's buffers, or read from the kernel.
    Soup soup;
    sourceView src;
    if (resting_) {
        src = sourceView{resting_->getPointCount(), resting_->getPoints(), resting_->getNormals(),
                         resting_->getColors(), resting_->getVertexTexCoords()};
        const auto triangles = resting_->triangleIndices();
        soup.faces.reserve(withRoom(static_cast<std::size_t>(triangles.count)));
        soup.faces.resize(static_cast<std::size_t>(triangles.count));
        parallelForIsolated(
            threads, 0, triangles.count,
            [&](int, long long f) {
                const auto& t = triangles[f];
                soup.faces[std::size_t(f)] = {static_cast<int>(t[0]), static_cast<int>(t[1]), static_cast<int>(t[2])};
            },
            8192);
    } else {
        const Mesh& m = *source_;
        const bool any = m.n_vertices() > 0;
        src = sourceView{m.n_vertices(), any ? m.points()[0].data() : nullptr,
                         any && m.has_vertex_normals() ? m.vertex_normals()[0].data() : nullptr,
                         any && m.has_vertex_colors() ? m.vertex_colors()[0].data() : nullptr,
                         any && m.has_vertex_texcoords2D() ? m.texcoords2D()[0].data() : nullptr};
        soup.faces.reserve(withRoom(m.n_faces()));
        soup.faces.resize(m.n_faces());
        parallelForIsolated(
            threads, 0, static_cast<long long>(m.n_faces()),
            [&](int, long long f) {
                Face& t = soup.faces[std::size_t(f)];
                int k = 0;
                for (auto v : m.fv_range(Mesh::FaceHandle(static_cast<int>(f))))
                    t[static_cast<std::size_t>(k++)] = v.idx();
            },
            8192);
    }
    soup.points.resize(src.vertices);
    soup.alive.assign(src.vertices, 1);
    parallelForIsolated(
        threads, 0, static_cast<long long>(src.vertices),
        [&](int, long long v) {
            const float* p = src.points + 3 * v;
            soup.points[std::size_t(v)] = OpenMesh::Vec3f(p[0], p[1], p[2]);
        },
        8192);
    // All but one boundary gap closed at every vertex, as the one-thread path's working copy has
    // them.
    Incidence in = incidenceOf(soup.points.size(), soup.faces, threads);
    const std::vector<int> gapped = gappedVertices(in, soup.faces, threads);
    if (!gapped.empty()) {
        const std::size_t first = soup.faces.size();
        if (!closeGaps(soup.faces, in, gapped))
            return false;
        in = withFaces(in, soup.faces, first, threads);
    }
    // The result is built in the kernel of the mesh the simplifier hands out, so that it is never
    // copied.
    std::shared_ptr<qelta::types::triMesh> made;
    auto fresh = [&] {
        made = std::make_shared<qelta::types::triMesh>();
        Mesh* mesh = &made->kernel();
        if (src.normals)
            mesh->request_vertex_normals();
        if (src.colors)
            mesh->request_vertex_colors();
        if (src.texCoords)
            mesh->request_vertex_texcoords2D();
        requestStatus(*mesh);
        mesh->request_face_normals();
        return mesh;
    };
    Mesh* result = nullptr;
    // Sizing the result's arrays takes one thread a third of a second on the one-click run's first
    // decimation (most of it the first touch of their pages): it runs beside the second split, at
    // the element counts the second split starts from, which only fall (a collapse removes edges
    // and faces, the triangle filler adds a face on edges that are there). Linking then shrinks
    // the arrays to the counts it has, never touching those pages again.
    oneapi::tbb::task_group presizing;
    struct Waiter {
        oneapi::tbb::task_group& group;
        ~Waiter()
        {
            try {
                group.wait();
            } catch (...) {
            }
        }
    } waiter{presizing};
    const auto startFaces = static_cast<std::int64_t>(soup.faces.size());
    const std::int64_t toRemove = std::max<std::int64_t>(startFaces - target, 1);
    // The count may end this far above the target (as the one-thread path, which stops with the
    // last collapse that reaches it).
    const std::int64_t slack = std::max<std::int64_t>(2, target / 2000);
    std::int64_t faces = startFaces;
    // Faces when the thresholds were last relaxed: a relaxation that brings no collapse ends the
    // decimation, as in the one-thread path.
    std::int64_t facesAtRelax = -1;

    std::vector<char> seam; // by vertex number: on a block border of either split
    for (int split = 0; split < 2; ++split) {
        if (faces - target <= slack || (cancel_ && cancel_->isCancelled()))
            break;
        if (split > 0) {
            in = incidenceOf(soup.points.size(), soup.faces, threads);
            if (threads > 1) {
                const auto vertices = static_cast<std::size_t>(std::count(soup.alive.begin(), soup.alive.end(), 1));
                const auto edges = static_cast<std::size_t>(edgeCount(in, soup.faces, threads));
                const std::size_t faceCount = soup.faces.size();
                presizing.run([&, vertices, edges, faceCount] {
                    Mesh* mesh = fresh();
                    mesh->reserve(withCleanupRoom(vertices), withCleanupRoom(edges), withCleanupRoom(faceCount));
                    mesh->resize(vertices, edges, faceCount);
                    result = mesh;
                });
            }
        }
        const auto lists = blocksOf(soup, split == 1, threads);
        std::vector<int> faceBlock(soup.faces.size());
        for (std::size_t b = 0; b < lists.size(); ++b)
            for (int f : lists[b])
                faceBlock[static_cast<std::size_t>(f)] = static_cast<int>(b);
        std::vector<Block> blocks(lists.size());
        {
            PerSlot<BlockScratch> scratch(threads);
            parallelForIsolated(
                threads, 0, static_cast<long long>(blocks.size()),
                [&](int slot, long long b) {
                    const auto held = scratch.hold(slot);
                    buildBlock(blocks[std::size_t(b)], soup, in, faceBlock, static_cast<int>(b), lists[std::size_t(b)],
                               settings_, *held);
                },
                1);
        }
        for (const Block& b : blocks)
            if (b.failed)
                return false;

        // The first split stops short of the target by what the vertices on its borders are
        // likely to give (the share of vertices the whole decimation removes, of those border
        // vertices), which the second split takes.
        std::int64_t goal = target;
        if (split == 0) {
            std::int64_t border = 0;
            for (const Block& b : blocks)
                border += static_cast<std::int64_t>(b.border.size());
            border /= 2; // each border vertex is seen from at least two blocks
            goal += static_cast<std::int64_t>(bandFactor * 2.0 * static_cast<double>(toRemove) / static_cast<double>(startFaces) *
                                              static_cast<double>(border));
        }

        std::vector<float> priorities;
        std::vector<std::int64_t> caps(blocks.size()), removed(blocks.size());
        while (faces - goal > slack && !(cancel_ && cancel_->isCancelled())) {
            priorities.clear();
            for (const Block& b : blocks)
                b.decimater->appendPriorities(priorities);
            if (priorities.empty()) {
                // No block has a collapse left: the first split leaves the rest to the second;
                // the second relaxes the thresholds as the one-thread path does.
                if (split == 0 || settings_.fixedThresholds || faces == facesAtRelax)
                    break;
                relaxThresholds(settings_);
                parallelForIsolated(
                    threads, 0, static_cast<long long>(blocks.size()),
                    [&](int, long long b) {
                        applyThresholds(*blocks[std::size_t(b)].init, settings_);
                        blocks[std::size_t(b)].decimater->prepare();
                    },
                    1);
                facesAtRelax = faces;
                continue;
            }
            // The limit: the priority of the collapse a single queue would reach after as many
            // collapses as the rest of the work needs (two faces each).
            const std::int64_t need = (faces - goal + 1) / 2;
            const auto rank = static_cast<std::size_t>(
                std::min<std::int64_t>(need, static_cast<std::int64_t>(priorities.size()) - 1));
            std::nth_element(priorities.begin(), priorities.begin() + static_cast<std::ptrdiff_t>(rank),
                             priorities.end());
            float limit = priorities[rank];
            limit = std::nextafter(limit, std::numeric_limits<float>::max());
            std::int64_t below = 0;
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                caps[b] = static_cast<std::int64_t>(blocks[b].decimater->countBelow(limit));
                below += caps[b];
            }
            for (std::size_t b = 0; b < blocks.size(); ++b)
                caps[b] = below > 0 ? ((faces - goal) * caps[b] + below - 1) / below : 0;
            parallelForIsolated(
                threads, 0, static_cast<long long>(blocks.size()),
                [&](int, long long b) {
                    const auto i = std::size_t(b);
                    removed[i] = caps[i] > 0 ? static_cast<std::int64_t>(blocks[i].decimater->collapseBelow(
                                                   limit, static_cast<std::uint64_t>(caps[i]), cancel_))
                                             : 0;
                },
                1);
            const std::int64_t round = std::accumulate(removed.begin(), removed.end(), std::int64_t{0});
            faces -= round;
            if (progress_)
                progress_->progress(static_cast<int>(std::min<std::int64_t>(100, (startFaces - faces) * 100 / toRemove)));
            if (round == 0 && split == 0)
                break;
        }

        // Back into one soup: the blocks' faces in block order, the border vertices' quadrics as
        // they came in plus what each block added, in block order.
        if (!soup.haveQuadrics)
            soup.quadrics.assign(soup.points.size(), threads);
        parallelForIsolated(
            threads, 0, static_cast<long long>(blocks.size()), [&](int, long long b) { readBack(blocks[std::size_t(b)], soup); },
            1);
        std::vector<char> seen(soup.points.size(), 0);
        seam.resize(soup.points.size(), 0);
        for (const Block& b : blocks)
            for (int i : b.border)
                seam[static_cast<std::size_t>(b.global[static_cast<std::size_t>(i)])] = 1;
        for (Block& b : blocks) {
            auto& q = quadricsOf(b.mesh);
            // Border vertices only: a vertex of the ring alone the block never touched.
            for (std::size_t k = 0; k < b.border.size(); ++k) {
                const int i = b.border[k];
                const auto g = static_cast<std::size_t>(b.global[static_cast<std::size_t>(i)]);
                if (!seen[g]) {
                    seen[g] = 1;
                    soup.quadrics[g] = b.given[k];
                }
                soup.quadrics[g] += difference(q[i], b.given[k]);
            }
        }
        soup.haveQuadrics = true;
        std::vector<Face> next;
        std::size_t total = 0;
        for (const Block& b : blocks)
            total += b.result.size();
        next.reserve(total);
        for (const Block& b : blocks)
            next.insert(next.end(), b.result.begin(), b.result.end());
        soup.faces.swap(next);
        faces = static_cast<std::int64_t>(soup.faces.size());
    }
    if (cancel_ && cancel_->isCancelled()) {
        mesh_ = std::make_shared<Mesh>(); // no one reads a cancelled frame
        return true;
    }

    // The result, in the whole mesh's vertex order, with the attributes the vertices came with.
    std::vector<int> number(soup.points.size(), -1);
    std::vector<int> source;
    for (std::size_t v = 0; v < soup.points.size(); ++v)
        if (soup.alive[v]) {
            number[v] = static_cast<int>(source.size());
            source.push_back(static_cast<int>(v));
        }
    std::vector<Face> renumbered(soup.faces.size());
    parallelForIsolated(
        threads, 0, static_cast<long long>(renumbered.size()),
        [&](int, long long f) {
            for (std::size_t i = 0; i < 3; ++i)
                renumbered[std::size_t(f)][i] = number[static_cast<std::size_t>(soup.faces[std::size_t(f)][i])];
        },
        8192);
    presizing.wait();
    if (!result)
        result = fresh();
    if (!linkFaces(source.size(), renumbered, *result, threads)) {
        // The kernel's own way, one face at a time.
        result = fresh();
        result->reserve(source.size(), 3 * renumbered.size() / 2 + 16, renumbered.size());
        for (std::size_t v = 0; v < source.size(); ++v)
            result->add_vertex(Mesh::Point(0.f, 0.f, 0.f));
        for (const Face& t : renumbered)
            if (!result->add_face(Mesh::VertexHandle(t[0]), Mesh::VertexHandle(t[1]), Mesh::VertexHandle(t[2])).is_valid())
                return false; // a face the kernel cannot hold: the one-thread path takes the frame
    }
    Mesh& out = *result;
    parallelForIsolated(
        threads, 0, static_cast<long long>(source.size()),
        [&](int, long long i) {
            const auto from = static_cast<std::size_t>(source[std::size_t(i)]);
            const Mesh::VertexHandle to(static_cast<int>(i));
            out.set_point(to, soup.points[from]);
            if (src.normals)
                out.set_normal(to, OpenMesh::Vec3f(src.normals[3 * from], src.normals[3 * from + 1], src.normals[3 * from + 2]));
            if (src.colors)
                out.set_color(to, OpenMesh::Vec3uc(src.colors[3 * from], src.colors[3 * from + 1], src.colors[3 * from + 2]));
            if (src.texCoords)
                out.set_texcoord2D(to, OpenMesh::Vec2f(src.texCoords[2 * from], src.texCoords[2 * from + 1]));
        },
        8192);
    parallelForIsolated(
        threads, 0, static_cast<long long>(out.n_faces()),
        [&](int, long long f) {
            const Mesh::FaceHandle fh(static_cast<int>(f));
            out.set_normal(fh, out.calc_face_normal(fh));
        },
        8192);
    if (!seam.empty()) {
        OpenMesh::VPropHandleT<char> marks;
        out.add_property(marks, meshSimplifier::seamMarks);
        parallelForIsolated(
            threads, 0, static_cast<long long>(source.size()),
            [&](int, long long i) {
                out.property(marks, Mesh::VertexHandle(static_cast<int>(i))) =
                    seam[static_cast<std::size_t>(source[std::size_t(i)])];
            },
            8192);
    }
    made_ = made;
    mesh_ = std::shared_ptr<Mesh>(made, &out);
    return true;
}

} // namespace qelta::algorithms
