// Visibility estimation of the texture blender: per photo, which faces it may colour (angle,
// inside the photo, depth test of their samples, correction table defined) and its blend weight at
// every vertex (rising by edge rings from the border of its usable region).
#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "algorithms/parallelFor.h"
#include "algorithms/render/ShaderProgram.h"
#include "algorithms/texture/fbo.h"
#include "algorithms/texture/textureBlender.h"
#include "platform/driverAccess.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::point2f;
using qelta::types::point3f;
using Kernel = qelta::types::triMeshKernel;

namespace {

using Clock = std::chrono::steady_clock;

// Adds the time from its making to its end to a total.
class addsTime {
public:
    explicit addsTime(double& total) : total_(total), start_(Clock::now()) {}
    ~addsTime() { total_ += std::chrono::duration<double>(Clock::now() - start_).count(); }
    addsTime(const addsTime&) = delete;
    addsTime& operator=(const addsTime&) = delete;

private:
    double& total_;
    Clock::time_point start_;
};

// Faces per block of the loops whose blocks' results are joined in block order: fixed, so that
// the joined result is the same on every thread count.
constexpr long long kFaceBlock = 16384;

// The corners of face f in the order of its halfedges from the face's first one: the triangle
// index buffer's, when that is up to date.
struct faceCorners {
    explicit faceCorners(const qelta::types::triMesh& mesh)
        : k(mesh.kernel()), triangles(mesh.triangleIndices()),
          fromBuffer(static_cast<std::size_t>(triangles.count) == k.n_faces())
    {
    }
    void operator()(std::size_t f, Kernel::VertexHandle corners[3]) const
    {
        if (fromBuffer) {
            const qelta::types::triangle& t = triangles[static_cast<std::int64_t>(f)];
            for (int c = 0; c < 3; ++c)
                corners[c] = Kernel::VertexHandle(static_cast<int>(t[static_cast<std::size_t>(c)]));
            return;
        }
        const auto h0 = k.halfedge_handle(Kernel::FaceHandle(static_cast<int>(f)));
        const auto h1 = k.next_halfedge_handle(h0);
        const auto h2 = k.next_halfedge_handle(h1);
        corners[0] = k.to_vertex_handle(h0);
        corners[1] = k.to_vertex_handle(h1);
        corners[2] = k.to_vertex_handle(h2);
    }
    const Kernel& k;
    qelta::types::span<qelta::types::triangle> triangles;
    bool fromBuffer;
};

// The faces f below `faces` for which keep(f) holds, in face order.
template <class Keep>
std::vector<std::uint32_t> facesWhere(std::size_t faces, Keep&& keep)
{
    const long long blocks = (static_cast<long long>(faces) + kFaceBlock - 1) / kFaceBlock;
    std::vector<std::uint32_t> start(static_cast<std::size_t>(blocks) + 1, 0);
    const int threads = arenaThreads();
    parallelForWithExceptions(
        threads, 0, blocks,
        [&](int, long long b) {
            std::uint32_t count = 0;
            for (std::size_t f = static_cast<std::size_t>(b * kFaceBlock),
                             end = std::min(faces, static_cast<std::size_t>((b + 1) * kFaceBlock));
                 f < end; ++f)
                count += keep(f) ? 1 : 0;
            start[static_cast<std::size_t>(b) + 1] = count;
        },
        1);
    for (std::size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<std::uint32_t> out(start.back());
    parallelForWithExceptions(
        threads, 0, blocks,
        [&](int, long long b) {
            std::uint32_t at = start[static_cast<std::size_t>(b)];
            for (std::size_t f = static_cast<std::size_t>(b * kFaceBlock),
                             end = std::min(faces, static_cast<std::size_t>((b + 1) * kFaceBlock));
                 f < end; ++f)
                if (keep(f))
                    out[at++] = static_cast<std::uint32_t>(f);
        },
        1);
    return out;
}

// The faces below `faces` whose flags have `mask`, in face order.
std::vector<std::uint32_t> facesWith(const textureBlenderFrame& frame, std::uint8_t mask, std::size_t faces)
{
    return facesWhere(std::min(faces, frame.faceFlags.size()), [&](std::size_t f) { return frame.test(mask, f); });
}

// Bits of the clip planes (x = -w, x = w, y = -w, y = w, z = -w, z = w) that a point lies beyond,
// under a column-major projection. A point counts as beyond a plane only when it is clearly so:
// by far more than the rounding of the single-precision transform the GPU makes, so that a
// triangle whose corners all lie beyond one plane has no sample in the viewport there either.
std::uint8_t clipOutcode(const double* M, const point3f& p)
{
    double c[4], size[4];
    for (int r = 0; r < 4; ++r) {
        const double a = M[r] * p[0], b = M[4 + r] * p[1], d = M[8 + r] * p[2], e = M[12 + r];
        c[r] = a + b + d + e;
        size[r] = std::abs(a) + std::abs(b) + std::abs(d) + std::abs(e);
    }
    std::uint8_t code = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const double margin = 1e-4 * (size[axis] + size[3]);
        if (c[axis] + c[3] < -margin)
            code |= static_cast<std::uint8_t>(1u << (2 * axis));
        if (c[axis] - c[3] > margin)
            code |= static_cast<std::uint8_t>(2u << (2 * axis));
    }
    return code;
}

} // namespace

// The ring search's working data for one estimation: every vertex's one-ring (in the kernel's
// order) and, per vertex, its ring distance and whether it lies in the photo's usable region,
// left at 0 between photos.
struct textureBlender::ringSearch {
    explicit ringSearch(const Kernel& k)
    {
        const std::size_t vertices = k.n_vertices();
        start.assign(vertices + 1, 0);
        const int threads = arenaThreads();
        parallelBlocks(threads, 0, static_cast<long long>(vertices), 4096, [&](int, long long from, long long to) {
            for (long long v = from; v < to; ++v) {
                std::uint32_t n = 0;
                for (const auto u : k.vv_range(Kernel::VertexHandle(static_cast<int>(v)))) {
                    (void)u;
                    ++n;
                }
                start[static_cast<std::size_t>(v) + 1] = n;
            }
        });
        for (std::size_t v = 1; v < start.size(); ++v)
            start[v] += start[v - 1];
        neighbours.resize(start.back());
        parallelBlocks(threads, 0, static_cast<long long>(vertices), 4096, [&](int, long long from, long long to) {
            for (long long v = from; v < to; ++v) {
                std::uint32_t at = start[static_cast<std::size_t>(v)];
                for (const auto u : k.vv_range(Kernel::VertexHandle(static_cast<int>(v))))
                    neighbours[at++] = static_cast<std::uint32_t>(u.idx());
            }
        });
        dist.assign(vertices, 0.f);
        inRegion.assign(vertices, 0);
    }
    std::vector<std::uint32_t> start, neighbours;
    std::vector<float> dist;
    std::vector<char> inRegion;
};

void textureBlender::estimateVisibility()
{
    visibilityTime = {};
    addsTime whole(visibilityTime.seconds);
    Kernel& k = mesh->kernel();
    if (!k.has_face_normals())
        k.request_face_normals();
    if (!k.has_vertex_normals())
        k.request_vertex_normals();
    if (k.n_faces() > 0)
        k.update_normals();
    // The depth tests' working data go when they are done, on every way out (releaseDepthTests).
    struct dropDepthTests {
        textureBlender& blender;
        ~dropDepthTests() { blender.releaseDepthTests(); }
    } dropped{*this};
    rings_ = std::make_shared<ringSearch>(k);
    // The depth tests draw depth only: their target has no colour texture (a float one of the
    // texture's size is hundreds of megabytes).
    depthTarget_ = std::make_shared<fbo>(settings.textureWidth, settings.textureHeight);
    if (!depthTarget_->initDepthOnly())
        throw std::runtime_error("error initialize color buffer");

    // With the storage-buffer counts a photo's draws are issued before the counts of the photo
    // before it are read back, so the GPU draws the one while the CPU finishes the other. Results,
    // progress and cancellation come photo by photo in order, as without the overlap.
    const bool overlapped = countsWithStorageBuffer();
    const std::size_t n = frames.size();
    std::size_t pending = n; // the photo whose counts are being drawn, n for none
    auto report = [&](std::size_t i) {
        if (progress)
            progress->progress(static_cast<int>(static_cast<float>(i + 1) * 100.f / static_cast<float>(n) + 0.5f));
    };
    for (std::size_t i = 0; i <= n; ++i) {
        bool selected = false;
        std::vector<std::uint8_t> flagsBefore;
        double projectionBefore[16];
        if (i < n) {
            textureBlenderFrame& frame = frames[i];
            flagsBefore = frame.faceFlags;
            std::copy(std::begin(frame.glProjection), std::end(frame.glProjection), projectionBefore);
            selected = selectFaces(i) && frame.computeProjection(*mesh);
            if (selected && overlapped)
                issueOcclusion(i, i % 2);
        }
        if (pending < n) {
            collectOcclusion(pending, pending % 2);
            computeVertexWeights(pending);
            if (cancel && cancel->isCancelled()) {
                // The photo begun meanwhile is left as if it had not been.
                if (i < n) {
                    frames[i].faceFlags = std::move(flagsBefore);
                    std::copy(projectionBefore, projectionBefore + 16, frames[i].glProjection);
                }
                return;
            }
            if (!keepFaceFlags)
                frames[pending].keepUsableBitsOnly();
            report(pending);
            pending = n;
        }
        if (i == n)
            break;
        if (selected && overlapped) {
            pending = i;
            continue;
        }
        if (selected) {
            computeOcclusion(i);
            computeVertexWeights(i);
        } else {
            for (std::size_t f = 0; f < frames[i].faceFlags.size(); ++f)
                frames[i].set(FaceUsable, f, false);
        }
        if (cancel && cancel->isCancelled())
            return;
        if (!keepFaceFlags)
            frames[i].keepUsableBitsOnly();
        report(i);
    }
}

void textureBlender::releaseDepthTests()
{
    if (countBuffers_[0]) {
        const GLuint names[6] = {countBuffers_[0],  countBuffers_[1],  facingBuffers_[0],
                                 facingBuffers_[1], depthBuffers_[0], depthBuffers_[1]};
        glDeleteBuffers(6, names);
        for (int slot = 0; slot < 2; ++slot)
            countBuffers_[slot] = facingBuffers_[slot] = depthBuffers_[slot] = 0;
    }
    depthProgram_.reset();
    countingProgram_.reset();
    depthTarget_.reset();
    rings_.reset();
    std::vector<std::uint8_t>().swap(clipCodes_);
    for (std::vector<std::uint32_t>& facing : facingFaces_)
        std::vector<std::uint32_t>().swap(facing);
}

bool textureBlender::selectFaces(std::size_t photo)
{
    textureBlenderFrame& frame = frames[photo];
    const Kernel& k = mesh->kernel();
    frame.faceFlags.assign(k.n_faces(), 0);
    // Each face on its own; a block tells whether it found a face inside the photo and not small.
    std::atomic<bool> result{false};
    parallelBlocks(arenaThreads(), 0, static_cast<long long>(k.n_faces()), 4096,
                   [&](int, long long from, long long to) {
                       bool found = false;
                       for (long long i = from; i < to; ++i)
                           found = selectFace(frame, static_cast<std::size_t>(i)) || found;
                       if (found)
                           result = true;
                   });
    return result;
}

bool textureBlender::selectFace(textureBlenderFrame& frame, std::size_t f) const
{
    const Kernel& k = mesh->kernel();
    Kernel::VertexHandle corners[3];
    const faceCorners cornersOf(*mesh);
    cornersOf(f, corners);
    double c = 1.0;
    for (const auto v : corners)
        c = std::min(frame.viewCosine(k.point(v), k.normal(v)), c);
    if (!(c > static_cast<double>(settings.minFacingCosine))) {
        frame.set(FaceRejected, f, true);
        return false;
    }
    frame.set(FaceFacing, f, true);
    if (c > static_cast<double>(settings.minViewCosine) && c < static_cast<double>(settings.maxViewCosine))
        frame.set(FaceUsable, f, true);
    const point2f q0 = frame.project(k.point(corners[0]));
    const point2f q1 = frame.project(k.point(corners[1]));
    const point2f q2 = frame.project(k.point(corners[2]));
    if (!isInsideUnitSquare(q0) || !isInsideUnitSquare(q1) || !isInsideUnitSquare(q2)) {
        frame.set(FaceRejected, f, true);
        frame.set(FaceUsable, f, false);
        return false;
    }
    if (isFaceTooSmall(q0, q1, q2)) {
        frame.set(FaceSmall, f, true);
        return false;
    }
    return true;
}

bool textureBlender::isFaceTooSmall(const point2f& q0, const point2f& q1, const point2f& q2) const
{
    const float w = static_cast<float>(settings.textureWidth), h = static_cast<float>(settings.textureHeight);
    auto pixel = [&](const point2f& q) { return point2f((q[0] + 1.f) * 0.5f * w, (q[1] + 1.f) * 0.5f * h); };
    const point2f p0 = pixel(q0), p1 = pixel(q1), p2 = pixel(q2);
    const float a = (p1 - p0).norm(), b = (p2 - p1).norm(), c = (p0 - p2).norm();
    const float s = (a + b + c) * 0.5f;
    const float r2 = (s - a) * (s - b) * (s - c) / s;
    // A degenerate triangle gives NaN, which counts as small.
    return !(r2 >= settings.inradiusSquaredLimit);
}

bool textureBlenderFrame::computeProjection(const qelta::types::triMesh& mesh)
{
    const Kernel& k = mesh.kernel();
    const point3f eye(cameraPosition[0], cameraPosition[1], cameraPosition[2]);
    const point3f axis(viewDirection[0], viewDirection[1], viewDirection[2]);
    // The first corner (faces in order, corners in halfedge order) at the least and at the
    // greatest depth along the axis, per block and then over the blocks in order: the same
    // corners a pass over all faces in order finds. A corner met again has the same depth and
    // changes nothing.
    struct extremes {
        float nearest = std::numeric_limits<float>::max(), farthest = -std::numeric_limits<float>::max();
        point3f nearPoint{0.f, 0.f, 0.f}, farPoint{0.f, 0.f, 0.f};
    };
    const std::size_t faces = std::min(k.n_faces(), faceFlags.size());
    const long long blocks = (static_cast<long long>(faces) + kFaceBlock - 1) / kFaceBlock;
    std::vector<extremes> ofBlock(static_cast<std::size_t>(blocks));
    const faceCorners cornersOf(mesh);
    parallelForWithExceptions(
        arenaThreads(), 0, blocks,
        [&](int, long long b) {
            extremes e;
            Kernel::VertexHandle corners[3];
            for (std::size_t f = static_cast<std::size_t>(b * kFaceBlock),
                             end = std::min(faces, static_cast<std::size_t>((b + 1) * kFaceBlock));
                 f < end; ++f) {
                if (test(FaceRejected, f))
                    continue;
                cornersOf(f, corners);
                for (const auto v : corners) {
                    const point3f& p = k.point(v);
                    const float d = (p - eye) | axis;
                    if (d < e.nearest) {
                        e.nearest = d;
                        e.nearPoint = p;
                    }
                    if (d > e.farthest) {
                        e.farthest = d;
                        e.farPoint = p;
                    }
                }
            }
            ofBlock[static_cast<std::size_t>(b)] = e;
        },
        1);
    extremes all;
    for (const extremes& e : ofBlock) {
        if (e.nearest < all.nearest) {
            all.nearest = e.nearest;
            all.nearPoint = e.nearPoint;
        }
        if (e.farthest > all.farthest) {
            all.farthest = e.farthest;
            all.farPoint = e.farPoint;
        }
    }
    const float nearest = all.nearest, farthest = all.farthest;
    const point3f nearPoint = all.nearPoint, farPoint = all.farPoint;
    if (farthest < nearest)
        return false;

    // Rows: x, -y (the photo's first row ends at the top of the viewport), depth, w.
    double M[4][4];
    for (int c = 0; c < 4; ++c) {
        M[0][c] = ndcMatrix[c];
        M[1][c] = -ndcMatrix[4 + c];
        M[2][c] = ndcMatrix[8 + c];
        M[3][c] = ndcMatrix[8 + c];
    }
    auto depthOf = [&](const point3f& p) {
        return ndcMatrix[8] * p[0] + ndcMatrix[9] * p[1] + ndcMatrix[10] * p[2] + ndcMatrix[11];
    };
    double n = depthOf(nearPoint), f = depthOf(farPoint);
    if (n * f < 0 || std::abs(n) > std::abs(f))
        return false;
    if (f < 0) {
        n = -n;
        f = -f;
        for (auto& row : M)
            for (double& e : row)
                e = -e;
    }
    // A point on the camera plane cannot be given a depth.
    if (!(n > 0))
        return false;
    // A margin keeps the nearest and farthest vertices off the clip planes, where rounding would
    // clip them and their faces would count as occluded.
    n *= 0.99;
    f *= 1.01;
    for (int c = 0; c < 4; ++c)
        M[2][c] *= (f + n) / (f - n);
    M[2][3] += 2.0 * n * f / (n - f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            glProjection[c * 4 + r] = M[r][c];
    return true;
}

namespace {

// Per-face sample counts in one draw call: with the depth test before the shader (early fragment
// tests) every fragment that passes it adds one to its face's counter, exactly as an occlusion
// query would count it. The depth itself is laid down by a program of the same vertex shader and
// an empty fragment shader, so that every draw computes the very same depths.
const char* const kCountVertex = R"GLSL(#version 430 compatibility
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)GLSL";

const char* const kCountFragment = R"GLSL(#version 430 compatibility
layout(early_fragment_tests) in;
layout(std430, binding = 0) buffer Counts { uint counts[]; };
uniform uint firstCounter;
void main()
{
    atomicAdd(counts[firstCounter + uint(gl_PrimitiveID)], 1u);
}
)GLSL";

const char* const kDepthFragment = R"GLSL(#version 430 compatibility
void main()
{
}
)GLSL";

std::unique_ptr<ShaderProgram> visibilityProgram(const char* fragment)
{
    auto program = std::make_unique<ShaderProgram>();
    std::string error;
    if (!textureBlender::buildProgram(*program, kCountVertex, fragment, error))
        throw std::runtime_error("failed loading shaders: " + error);
    return program;
}

} // namespace

bool textureBlender::countsWithStorageBuffer() const
{
    return !useOcclusionQueries && GLEW_VERSION_4_3;
}

void textureBlender::computeOcclusion(std::size_t photo)
{
    if (countsWithStorageBuffer()) {
        issueOcclusion(photo, 0);
        collectOcclusion(photo, 0);
        return;
    }
    textureBlenderFrame& frame = frames[photo];
    addsTime drawing(visibilityTime.drawing);
    depthTarget_->bind();
    GLint bits = 0;
    glGetQueryiv(GL_SAMPLES_PASSED, GL_QUERY_COUNTER_BITS, &bits);
    if (bits == 0)
        throw std::runtime_error("can't calculate occlusion");
    setUpDepthPass(frame);
    const std::size_t faces = faceCount_;
    std::vector<GLuint> visible(faces, 0), total(faces, 0);
    glUseProgram(0);
    glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * faces), GL_UNSIGNED_INT, nullptr);
    glDepthMask(GL_FALSE);
    querySamples(frame, visible, total);
    applySampleCounts(frame, visible, total, keepFaceSamples);
    endDepthPass();
}

void textureBlender::setUpDepthPass(const textureBlenderFrame& frame)
{
    glViewport(0, 0, settings.textureWidth, settings.textureHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(frame.glProjection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor3f(1.f, 1.f, 1.f);
    // Only depth is drawn here; the colour texture is cleared by the blending that fills it.
    glClear(GL_DEPTH_BUFFER_BIT);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glShadeModel(GL_FLAT);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_NORMALIZE);
    glDepthFunc(GL_LESS);
    bindMeshBuffers();
}

void textureBlender::endDepthPass()
{
    glUseProgram(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LEQUAL);
    depthTarget_->unbind();
}

// Samples of each face: those that pass the depth test against the whole mesh, and all.
void textureBlender::applySampleCounts(textureBlenderFrame& frame, const std::vector<std::uint32_t>& visible,
                                       const std::vector<std::uint32_t>& total, bool keepSamples)
{
    const std::size_t faces = visible.size();
    if (keepSamples)
        frame.faceSamples.assign(faces, 0);
    else
        frame.faceSamples.clear();
    for (std::size_t f = 0; f < std::min(faces, frame.faceFlags.size()); ++f) {
        if (!frame.test(FaceFacing, f))
            continue;
        if (keepSamples)
            frame.faceSamples[f] = static_cast<std::int32_t>(visible[f]);
        if (visible[f] > 0) {
            frame.set(FaceFullyVisible, f, visible[f] == total[f]);
            frame.set(FacePartlyOccluded, f, visible[f] != total[f]);
            if (visible[f] != total[f])
                frame.set(FaceUsable, f, false);
        } else {
            frame.set(FaceUsable, f, false);
        }
    }
}

// Three draws: the whole mesh lays down the depths; then the facing faces alone (only theirs are
// looked at) count the samples that pass the depth test, and those that fail it. The two tests
// are each other's complement, so the counts add up to all samples of the face. Only the facing
// faces' samples run the counting shader, and each of them once. The counts go to the storage
// buffer `slot` (0 or 1), so that one photo's can be drawn while another's are read.
void textureBlender::issueOcclusion(std::size_t photo, int slot)
{
    const textureBlenderFrame& frame = frames[photo];
    Clock::time_point glFrom = Clock::now();
    auto glUntilNow = [&] { visibilityTime.drawing += std::chrono::duration<double>(Clock::now() - glFrom).count(); };
    depthTarget_->bind();
    setUpDepthPass(frame);
    const std::size_t faces = faceCount_;
    std::vector<std::uint32_t>& facing = facingFaces_[slot];
    facing.clear();
    if (faces > 0) {
        if (!depthProgram_)
            depthProgram_ = visibilityProgram(kDepthFragment);
        if (!countingProgram_)
            countingProgram_ = visibilityProgram(kCountFragment);
        if (!countBuffers_[0]) {
            GLuint names[6] = {0, 0, 0, 0, 0, 0};
            glGenBuffers(6, names);
            countBuffers_[0] = names[0];
            countBuffers_[1] = names[1];
            facingBuffers_[0] = names[2];
            facingBuffers_[1] = names[3];
            depthBuffers_[0] = names[4];
            depthBuffers_[1] = names[5];
        }
        glUntilNow();

        // Only the faces that can reach the viewport are drawn: a face whose corners all lie
        // beyond one clip plane has no sample, so it changes no depth, and a facing one counts
        // none (it is not usable, as the faces without samples that are drawn).
        const qelta::types::span<qelta::types::triangle> corners = mesh->triangleIndices();
        const int threads = arenaThreads();
        const Kernel& k = mesh->kernel();
        const std::size_t vertices = k.n_vertices();
        clipCodes_.resize(vertices);
        parallelBlocks(threads, 0, static_cast<long long>(vertices), 8192, [&](int, long long from, long long to) {
            for (long long v = from; v < to; ++v)
                clipCodes_[static_cast<std::size_t>(v)] =
                    clipOutcode(frame.glProjection, k.point(Kernel::VertexHandle(static_cast<int>(v))));
        });
        auto reachesViewport = [&](std::size_t f) {
            const qelta::types::triangle& t = corners[static_cast<std::int64_t>(f)];
            for (const std::uint32_t v : t)
                if (v >= vertices)
                    return true;
            return (clipCodes_[t[0]] & clipCodes_[t[1]] & clipCodes_[t[2]]) == 0;
        };
        const std::size_t flagged = std::min(faces, frame.faceFlags.size());
        auto gather = [&](const std::vector<std::uint32_t>& list) {
            std::vector<qelta::types::triangle> out(list.size());
            parallelBlocks(threads, 0, static_cast<long long>(list.size()), 8192, [&](int, long long from, long long to) {
                for (long long i = from; i < to; ++i)
                    out[static_cast<std::size_t>(i)] = corners[static_cast<std::int64_t>(list[static_cast<std::size_t>(i)])];
            });
            return out;
        };
        const std::vector<qelta::types::triangle> depthCorners = gather(facesWhere(faces, reachesViewport));
        facing = facesWhere(flagged, [&](std::size_t f) { return frame.test(FaceFacing, f) && reachesViewport(f); });
        const std::vector<qelta::types::triangle> facingCorners = gather(facing);
        // The facing faces left out count no sample: they lose FaceUsable now, as collectOcclusion
        // takes it from faces whose count is 0.
        textureBlenderFrame& flags = frames[photo];
        parallelBlocks(threads, 0, static_cast<long long>(flagged), 8192, [&](int, long long from, long long to) {
            for (long long f = from; f < to; ++f)
                if (flags.test(FaceFacing, static_cast<std::size_t>(f)) && !reachesViewport(static_cast<std::size_t>(f)))
                    flags.set(FaceUsable, static_cast<std::size_t>(f), false);
        });

        glFrom = Clock::now();
        depthProgram_->use();
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, depthBuffers_[slot]);
        platform::driverReads(depthCorners.data(), depthCorners.size() * 12);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(depthCorners.size() * 12),
                     depthCorners.empty() ? nullptr : depthCorners.data(), GL_STREAM_DRAW);
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * depthCorners.size()), GL_UNSIGNED_INT, nullptr);
        glDepthMask(GL_FALSE);
        if (!facing.empty()) {
            // Counters 0 .. facing - 1 take the samples of the facing faces that pass, facing ..
            // 2 facing - 1 those that fail, in face order.
            const std::size_t n = facing.size();
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, countBuffers_[slot]);
            glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(2 * n * sizeof(GLuint)), nullptr,
                         GL_DYNAMIC_READ);
            const GLuint zero = 0;
            glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, countBuffers_[slot]);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, facingBuffers_[slot]);
            platform::driverReads(facingCorners.data(), facingCorners.size() * 12);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(facingCorners.size() * 12),
                         facingCorners.data(), GL_STREAM_DRAW);
            countingProgram_->use();
            countingProgram_->setUniform("firstCounter", static_cast<std::uint32_t>(0));
            glDepthFunc(GL_LEQUAL);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * n), GL_UNSIGNED_INT, nullptr);
            countingProgram_->setUniform("firstCounter", static_cast<std::uint32_t>(n));
            glDepthFunc(GL_GREATER);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(3 * n), GL_UNSIGNED_INT, nullptr);
            glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        }
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
    }
    endDepthPass();
    glFlush();
    glUntilNow();
}

// The counts of the facing faces, read back, give their flags as applySampleCounts would from
// counts of every face (the others keep theirs and count 0 samples).
void textureBlender::collectOcclusion(std::size_t photo, int slot)
{
    textureBlenderFrame& frame = frames[photo];
    const std::size_t faces = faceCount_;
    const std::vector<std::uint32_t>& facing = facingFaces_[slot];
    const std::size_t n = facing.size();
    std::vector<GLuint> counted(2 * n);
    if (n > 0) {
        addsTime drawing(visibilityTime.drawing);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, countBuffers_[slot]);
        platform::driverWrites(counted.data(), counted.size() * sizeof(GLuint));
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(counted.size() * sizeof(GLuint)),
                           counted.data());
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
    if (keepFaceSamples)
        frame.faceSamples.assign(faces, 0);
    else
        frame.faceSamples.clear();
    parallelBlocks(arenaThreads(), 0, static_cast<long long>(n), 8192, [&](int, long long from, long long to) {
        for (long long i = from; i < to; ++i) {
            const std::size_t f = facing[static_cast<std::size_t>(i)];
            const GLuint visible = counted[static_cast<std::size_t>(i)];
            const GLuint total = visible + counted[n + static_cast<std::size_t>(i)];
            if (keepFaceSamples)
                frame.faceSamples[f] = static_cast<std::int32_t>(visible);
            if (visible > 0) {
                frame.set(FaceFullyVisible, f, visible == total);
                frame.set(FacePartlyOccluded, f, visible != total);
                if (visible != total)
                    frame.set(FaceUsable, f, false);
            } else {
                frame.set(FaceUsable, f, false);
            }
        }
    });
}

// One pair of occlusion queries per facing face, issued a batch at a time and read back after the
// whole batch, so that results are never waited for one by one.
void textureBlender::querySamples(const textureBlenderFrame& frame, std::vector<std::uint32_t>& visible,
                                  std::vector<std::uint32_t>& total)
{
    const std::size_t faces = std::min(visible.size(), frame.faceFlags.size());
    const std::size_t batch = static_cast<std::size_t>(std::max(1, settings.occlusionBatchSize));
    std::vector<GLuint> queries(2 * batch, 0);
    glGenQueries(static_cast<GLsizei>(queries.size()), queries.data());
    for (std::size_t d = 0; d < faces; d += batch) {
        const std::size_t end = std::min(faces, d + batch);
        for (std::size_t f = d; f < end; ++f) {
            if (!frame.test(FaceFacing, f))
                continue;
            const std::size_t q = 2 * (f - d);
            const void* offset = reinterpret_cast<const void*>(12 * f);
            glDepthFunc(GL_LEQUAL);
            glBeginQuery(GL_SAMPLES_PASSED, queries[q]);
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, offset);
            glEndQuery(GL_SAMPLES_PASSED);
            glDepthFunc(GL_ALWAYS);
            glBeginQuery(GL_SAMPLES_PASSED, queries[q + 1]);
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_INT, offset);
            glEndQuery(GL_SAMPLES_PASSED);
        }
        for (std::size_t f = d; f < end; ++f) {
            if (!frame.test(FaceFacing, f))
                continue;
            const std::size_t q = 2 * (f - d);
            glGetQueryObjectuiv(queries[q], GL_QUERY_RESULT, &visible[f]);
            // The untested count matters only where something passed.
            if (visible[f] > 0)
                glGetQueryObjectuiv(queries[q + 1], GL_QUERY_RESULT, &total[f]);
        }
    }
    glDeleteQueries(static_cast<GLsizei>(queries.size()), queries.data());
}

void textureBlender::computeVertexWeights(std::size_t photo)
{
    textureBlenderFrame& frame = frames[photo];
    const Kernel& k = mesh->kernel();
    const qelta::types::span<qelta::types::triangle> corners = mesh->triangleIndices();
    const std::size_t faces = std::min<std::size_t>(frame.faceFlags.size(), static_cast<std::size_t>(corners.count));
    const point3f eye(frame.cameraPosition[0], frame.cameraPosition[1], frame.cameraPosition[2]);

    // A photo whose correction table has no value at a corner cannot colour that face.
    if (frame.correction())
        parallelBlocks(arenaThreads(), 0, static_cast<long long>(faces), 4096, [&](int, long long from, long long to) {
            for (std::size_t f = static_cast<std::size_t>(from); f < static_cast<std::size_t>(to); ++f) {
                if (!frame.test(FaceUsable, f))
                    continue;
                for (const std::uint32_t v : corners[static_cast<std::int64_t>(f)]) {
                    const point3f& p = k.point(Kernel::VertexHandle(static_cast<int>(v)));
                    if (std::isnan(frame.correctionAt(frame.project(p), (eye - p).norm()))) {
                        frame.set(FaceUsable, f, false);
                        break;
                    }
                }
            }
        });

    // Ring distances from the border of the usable region: 0 outside it and on its border, -1 for
    // region vertices not reached yet. Only the region's vertices are visited; the working arrays
    // are left at 0 again for the next photo.
    const std::size_t vertices = mesh->getPointCount();
    std::shared_ptr<ringSearch> rings = rings_;
    if (!rings || rings->dist.size() != k.n_vertices())
        rings = std::make_shared<ringSearch>(k);
    std::vector<float>& dist = rings->dist;
    std::vector<char>& inRegion = rings->inRegion;
    std::vector<std::uint32_t> region;
    for (const std::uint32_t f : facesWith(frame, FaceUsable, faces))
        for (const std::uint32_t v : corners[static_cast<std::int64_t>(f)])
            if (!inRegion[v]) {
                dist[v] = -1.f;
                inRegion[v] = 1;
                region.push_back(v);
            }
    // The seeds: region vertices with a neighbour outside the region. The distances a
    // breadth-first search gives do not depend on the order of its seeds.
    std::vector<char> isSeed(region.size(), 0);
    parallelBlocks(arenaThreads(), 0, static_cast<long long>(region.size()), 4096,
                   [&](int, long long from, long long to) {
                       for (long long i = from; i < to; ++i) {
                           const std::uint32_t v = region[static_cast<std::size_t>(i)];
                           if (v >= k.n_vertices())
                               continue;
                           for (std::uint32_t j = rings->start[v]; j < rings->start[v + 1]; ++j)
                               if (dist[rings->neighbours[j]] == 0.f) {
                                   isSeed[static_cast<std::size_t>(i)] = 1;
                                   break;
                               }
                       }
                   });
    std::vector<std::uint32_t> queue;
    for (std::size_t i = 0; i < region.size(); ++i)
        if (isSeed[i])
            queue.push_back(region[i]);
    for (const std::uint32_t v : queue)
        dist[v] = 0.f;
    float maxDist = 0.f;
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::uint32_t v = queue[q];
        for (std::uint32_t j = rings->start[v]; j < rings->start[v + 1]; ++j) {
            const std::uint32_t u = rings->neighbours[j];
            float& du = dist[u];
            if (du != -1.f)
                continue;
            du = dist[v] + 1.f;
            queue.push_back(u);
            maxDist = std::max(maxDist, du);
        }
    }

    const float hi = maxDist * settings.weightRampEnd, lo = maxDist * settings.weightRampStart;
    const float scale = hi > 0.f ? 255.f / (hi - lo) : 0.f;
    // Only the region's vertices have a weight to keep.
    frame.vertexWeights.assignRegion(vertices, region);
    // Outside its usable region a photo has no weight at all; a region so small that every vertex
    // is on its border keeps full weight on those vertices.
    parallelBlocks(arenaThreads(), 0, static_cast<long long>(region.size()), 4096,
                   [&](int, long long from, long long to) {
                       for (long long i = from; i < to; ++i) {
                           const std::uint32_t m = region[static_cast<std::size_t>(i)];
                           float w;
                           if (dist[m] <= -1.f)
                               w = 255.f;
                           else if (dist[m] < lo)
                               w = 0.f;
                           else if (dist[m] >= hi)
                               w = 255.f;
                           else
                               w = (dist[m] - lo) * scale;
                           frame.vertexWeights.set(m, static_cast<std::uint8_t>(static_cast<int>(w + 0.5f)));
                           dist[m] = 0.f;
                           inRegion[m] = 0;
                       }
                   });
}

} // namespace qelta::algorithms
