// Photo assignment and blending of the texture blender: each face's best photo spreads over the
// neighbouring faces that photo can colour; every face is drawn in atlas space with up to eight
// of its photos bound at once, the fragment shader mixing them by their vertex weights, view angle
// and colour correction into a float frame buffer; the passes are summed and normalised on the CPU.
#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cmath>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algorithms/parallelFor.h"
#include "algorithms/render/ShaderProgram.h"
#include "algorithms/texture/fbo.h"
#include "algorithms/texture/textureBlender.h"
#include "platform/driverAccess.h"
#include "types/hooks.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

using qelta::types::point2f;
using qelta::types::point3f;
using Kernel = qelta::types::triMeshKernel;

namespace {

constexpr int kSlots = 8; // photos drawn together per face and pass

// The blending's progress at the end of its steps: the photos made again and uploaded, one by
// one, up to kUploaded (on the sample project they take about a third of the blending's time: each
// is decoded, undistorted and sharpened anew); the drawing of every pass with its read-back, in
// proportion to the faces drawn, up to kDrawn; then the normalisation and the coverage; the gap
// filling takes the rest, and 100 comes with the finished texture only. On 4096 x 4096 textures
// the drawing takes from a fifth (a mesh of thousands of faces) to half (200,000 faces) of the
// blending's time, and the gap filling most of what is left. The steps end a little short of 100:
// a caller that maps the blending onto part of its own range rounds 99 up to its end.
constexpr int kUploaded = 20;
constexpr int kDrawn = 45;
constexpr int kNormalised = 50;
constexpr int kCovered = 55;
constexpr int kGapsFilled = 95;

// Compatibility-profile programs: per-slot texture coordinates through the fixed texture units,
// the slot cameras through the light sources (position = camera centre, spot direction = optical
// axis, mesh coordinates).
const char* const kBlendVertex = R"GLSL(#version 120
attribute vec4 w1half;
attribute vec4 w2half;
attribute vec4 tab1half;
attribute vec4 tab2half;
attribute vec3 vertexcoords;
varying vec4 weightsA;
varying vec4 weightsB;
varying vec4 correctionA;
varying vec4 correctionB;
varying vec3 position;
varying vec3 normal;
void main()
{
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_TexCoord[1] = gl_MultiTexCoord1;
    gl_TexCoord[2] = gl_MultiTexCoord2;
    gl_TexCoord[3] = gl_MultiTexCoord3;
    gl_TexCoord[4] = gl_MultiTexCoord4;
    gl_TexCoord[5] = gl_MultiTexCoord5;
    gl_TexCoord[6] = gl_MultiTexCoord6;
    gl_TexCoord[7] = gl_MultiTexCoord7;
    weightsA = w1half;
    weightsB = w2half;
    correctionA = tab1half;
    correctionB = tab2half;
    position = vertexcoords;
    normal = gl_Normal;
}
)GLSL";

// Output per texel: the weighted sum of the slots' corrected colours in red, green and blue, the
// sum of the weights in alpha (0 where no photo applies). A slot's weight is its interpolated
// vertex weight, times the cosine of the angle at which its camera sees the texel, times the
// sample's alpha (0 outside the photo). Every draw also marks its texels in the second target,
// the coverage; the coverage pass only marks them.
const char* const kBlendFragment = R"GLSL(#version 120
uniform sampler2D textid[8];
uniform int numTextures;
uniform int correctColor;
uniform float scaleFactor[8];
uniform int generateTriMap;
uniform int drawMask;
varying vec4 weightsA;
varying vec4 weightsB;
varying vec4 correctionA;
varying vec4 correctionB;
varying vec3 position;
varying vec3 normal;
void main()
{
    gl_FragData[1] = vec4(1.0);
    if (drawMask != 0 || generateTriMap != 0) {
        gl_FragData[0] = vec4(1.0);
        return;
    }
    // Only the slots in use are sampled: a face drawn with few photos costs few reads.
    vec4 texel[8];
    texel[0] = texture2D(textid[0], gl_TexCoord[0].st);
    if (numTextures > 1) texel[1] = texture2D(textid[1], gl_TexCoord[1].st);
    if (numTextures > 2) texel[2] = texture2D(textid[2], gl_TexCoord[2].st);
    if (numTextures > 3) texel[3] = texture2D(textid[3], gl_TexCoord[3].st);
    if (numTextures > 4) texel[4] = texture2D(textid[4], gl_TexCoord[4].st);
    if (numTextures > 5) texel[5] = texture2D(textid[5], gl_TexCoord[5].st);
    if (numTextures > 6) texel[6] = texture2D(textid[6], gl_TexCoord[6].st);
    if (numTextures > 7) texel[7] = texture2D(textid[7], gl_TexCoord[7].st);
    float weight[8];
    weight[0] = weightsA.x; weight[1] = weightsA.y; weight[2] = weightsA.z; weight[3] = weightsA.w;
    weight[4] = weightsB.x; weight[5] = weightsB.y; weight[6] = weightsB.z; weight[7] = weightsB.w;
    float correction[8];
    correction[0] = correctionA.x; correction[1] = correctionA.y;
    correction[2] = correctionA.z; correction[3] = correctionA.w;
    correction[4] = correctionB.x; correction[5] = correctionB.y;
    correction[6] = correctionB.z; correction[7] = correctionB.w;
    vec3 n = length(normal) > 0.0 ? normalize(normal) : vec3(0.0);
    vec4 sum = vec4(0.0);
    for (int s = 0; s < 8; ++s) {
        if (s >= numTextures)
            break;
        vec3 toCamera = gl_LightSource[s].position.xyz - position;
        float facing = length(n) > 0.0 && length(toCamera) > 0.0 ? max(dot(n, normalize(toCamera)), 0.0) : 1.0;
        float w = weight[s] / 255.0 * facing * texel[s].a;
        float gain = scaleFactor[s] * (correctColor != 0 ? correction[s] : 1.0);
        sum.rgb += w * gain * texel[s].rgb;
        sum.a += w;
    }
    gl_FragData[0] = sum;
}
)GLSL";

// The coverage of the faces no blending pass draws: the blending's vertex shader, so that every
// face lands on the very texels it would have been blended into, and a fragment shader that only
// marks them.
const char* const kMaskFragment = R"GLSL(#version 120
void main()
{
    gl_FragData[0] = vec4(1.0);
    gl_FragData[1] = vec4(1.0);
}
)GLSL";

constexpr std::uint32_t kNoGroup = 0xffffffffu;

// What the blending program reads at one corner of a face but its atlas position, laid out for a
// vertex array.
struct blendVertex {
    float normal[3];
    float coords[3]; // mesh position
    float weights[kSlots];
    float corrections[kSlots];
    float texCoords[kSlots][2];
};

// The photos a face is drawn with, slot by slot.
struct slotPhotos {
    std::array<std::uint32_t, kSlots> photo{};
    int count = 0;
    bool operator==(const slotPhotos& other) const
    {
        return count == other.count && std::equal(photo.begin(), photo.begin() + count, other.photo.begin());
    }
};

struct slotPhotosHash {
    std::size_t operator()(const slotPhotos& s) const
    {
        std::size_t h = static_cast<std::size_t>(s.count);
        for (int i = 0; i < s.count; ++i)
            h = h * 1000003u ^ s.photo[static_cast<std::size_t>(i)];
        return h;
    }
};

// A face's slots and corner data for the pass whose photos start at `first` in the face's list, as
// one draw of it reads them; false when no photo of first .. first + 7 takes a slot (a photo
// whose colour correction is not a number there leaves its slot to the next one).
struct blendCorners {
    const std::vector<textureBlenderFrame>& frames;
    const Kernel& k;
    qelta::types::span<qelta::types::triangle> corners;
    const std::vector<std::size_t>& photoStart;
    const std::vector<std::uint32_t>& photoList;

    bool operator()(std::size_t f, std::size_t first, slotPhotos& slots, blendVertex corner[3]) const
    {
        const std::uint32_t* set = photoList.data() + photoStart[f];
        const std::size_t photos = photoStart[f + 1] - photoStart[f];
        const qelta::types::triangle& tri = corners[static_cast<std::int64_t>(f)];
        slots.count = 0;
        for (std::size_t b = first; b < std::min(photos, first + kSlots); ++b) {
            const textureBlenderFrame& frame = frames[set[b]];
            const point3f eye(frame.cameraPosition[0], frame.cameraPosition[1], frame.cameraPosition[2]);
            const int slot = slots.count;
            bool dropped = false;
            for (int c = 0; c < 3 && !dropped; ++c) {
                const std::uint32_t v = tri[static_cast<std::size_t>(c)];
                const point3f& x = k.point(Kernel::VertexHandle(static_cast<int>(v)));
                const point2f q = frame.project(x);
                corner[c].texCoords[slot][0] = (q[0] + 1.f) * 0.5f;
                corner[c].texCoords[slot][1] = (q[1] + 1.f) * 0.5f;
                corner[c].corrections[slot] = frame.correctionAt(q, (eye - x).norm());
                dropped = std::isnan(corner[c].corrections[slot]);
                corner[c].weights[slot] = v < frame.vertexWeights.size() ? frame.vertexWeights[v] : 0.f;
            }
            if (dropped)
                continue; // the next photo of the batch takes this slot
            slots.photo[static_cast<std::size_t>(slot)] = set[b];
            ++slots.count;
        }
        if (slots.count == 0)
            return false;
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = tri[static_cast<std::size_t>(c)];
            const point3f& x = k.point(Kernel::VertexHandle(static_cast<int>(v)));
            const point3f& n = k.normal(Kernel::VertexHandle(static_cast<int>(v)));
            for (int i = 0; i < 3; ++i) {
                corner[c].normal[i] = n[i];
                corner[c].coords[i] = x[i];
            }
        }
        return true;
    }
};

float meanWeight(const vertexWeightMap& weights, const qelta::types::triangle& face)
{
    return (static_cast<float>(weights[face[0]]) + static_cast<float>(weights[face[1]]) +
            static_cast<float>(weights[face[2]])) *
           (1.f / 3.f);
}

// The GL state the blending changes, restored on every way out.
class savedGLState {
public:
    savedGLState()
    {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    }
    ~savedGLState()
    {
        glPopClientAttrib();
        glPopAttrib();
    }
    savedGLState(const savedGLState&) = delete;
    savedGLState& operator=(const savedGLState&) = delete;
};

} // namespace

void textureBlender::assignPhotos(std::vector<std::vector<std::uint32_t>>& photosOfFace)
{
    const Kernel& k = mesh->kernel();
    const qelta::types::span<qelta::types::triangle> corners = mesh->triangleIndices();
    const std::size_t faces = std::min<std::size_t>(k.n_faces(), static_cast<std::size_t>(corners.count));

    // Each face's best photo: the highest score, the first photo (in photo order) among equal
    // scores, as a stable sort of the face's candidates by score would put first. Faces on their
    // own, in blocks, the photos in order within each.
    constexpr std::uint32_t kNoPhoto = 0xffffffffu;
    constexpr std::size_t kBlock = 4096;
    // Progress: the faces given their best photo make the first half, the faces spread from (on
    // one thread) the second. Blocks end in any order: a report below one made already is
    // dropped by the bar.
    std::atomic<std::size_t> chosen{0};
    const auto report = [&](std::size_t done, int from) {
        if (progress && faces > 0)
            progress->progress(from + static_cast<int>(50.0 * static_cast<double>(done) / static_cast<double>(faces)));
    };
    std::vector<std::uint32_t> bestPhoto(faces, kNoPhoto);
    parallelBlocks(arenaThreads(), 0, static_cast<long long>(faces), kBlock, [&](int, long long from, long long to) {
        std::vector<float> bestScore(static_cast<std::size_t>(to - from), 0.f);
        for (std::uint32_t i = 0; i < frames.size(); ++i) {
            const textureBlenderFrame& frame = frames[i];
            if (frame.vertexWeights.empty())
                continue;
            const std::size_t end = std::min(static_cast<std::size_t>(to), frame.flaggedFaceCount());
            for (std::size_t f = static_cast<std::size_t>(from); f < end; ++f) {
                if (!frame.usable(f))
                    continue;
                const qelta::types::triangle& tri = corners[static_cast<std::int64_t>(f)];
                const float m = meanWeight(frame.vertexWeights, tri);
                if (!(m > 10.f))
                    continue;
                point3f centroid(0.f, 0.f, 0.f);
                for (const std::uint32_t v : tri)
                    centroid += k.point(Kernel::VertexHandle(static_cast<int>(v)));
                centroid *= 1.f / 3.f;
                const float c = static_cast<float>(
                    frame.viewCosine(centroid, k.normal(Kernel::FaceHandle(static_cast<int>(f)))));
                const float score = c * m * (1.f / 255.f);
                float& best = bestScore[f - static_cast<std::size_t>(from)];
                if (bestPhoto[f] == kNoPhoto || score > best) {
                    best = score;
                    bestPhoto[f] = i;
                }
            }
        }
        report(chosen += static_cast<std::size_t>(to - from), 0);
    });

    photosOfFace.assign(faces, {});
    std::deque<std::size_t> queue;
    for (std::size_t j = 0; j < faces; ++j) {
        if (j % kBlock == kBlock - 1)
            report(j + 1, 50);
        if (bestPhoto[j] == kNoPhoto || !photosOfFace[j].empty())
            continue;
        const std::uint32_t best = bestPhoto[j];
        const textureBlenderFrame& frame = frames[best];
        photosOfFace[j].push_back(best);
        queue.push_back(j);
        while (!queue.empty()) {
            const std::size_t g = queue.front();
            queue.pop_front();
            for (const auto h : k.ff_range(Kernel::FaceHandle(static_cast<int>(g)))) {
                const std::size_t hi = static_cast<std::size_t>(h.idx());
                if (hi >= faces)
                    continue;
                auto& set = photosOfFace[hi];
                if (std::find(set.begin(), set.end(), best) != set.end())
                    continue;
                // A photo spreads only over faces it can colour itself: with a weight there, and
                // seen unhidden at a fair angle; otherwise a photo whose usable region is tiny
                // would carry its colours over the whole mesh.
                if (!frame.usable(hi) ||
                    meanWeight(frame.vertexWeights, corners[static_cast<std::int64_t>(hi)]) == 0.f)
                    continue;
                set.push_back(best);
                queue.push_back(hi);
            }
        }
    }
    report(faces, 50);
}

bool textureBlender::buildProgram(ShaderProgram& program, const std::string& vertexText,
                                  const std::string& fragmentText, std::string& error)
{
    try {
        program.addShader(vertexText, GL_VERTEX_SHADER);
        program.addShader(fragmentText, GL_FRAGMENT_SHADER);
        program.link();
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    return true;
}

// The blending's plan: the photos of every face, and per pass the faces drawn in it grouped by the
// photos in their slots. Nothing of it needs the atlas. The draw data are made from it while the
// passes are drawn, a part at a time, so that they never exist for the whole mesh at once.
struct textureBlender::blendPlan {
    struct pass {
        std::vector<slotPhotos> groups;
        std::vector<std::uint32_t> start; // each group's first face in `drawn`, then the end
        std::vector<std::uint32_t> drawn; // faces in draw order
    };
    std::size_t faces = 0;
    // The photos of face f, in the order they were assigned: photoList[photoStart[f] ..
    // photoStart[f + 1]).
    std::vector<std::size_t> photoStart;
    std::vector<std::uint32_t> photoList;
    std::vector<pass> passes;
    // what drawing needs of the GPU: the program's inputs, the photos uploaded (prepareDrawing)
    bool drawable = false;
    GLint w1 = -1, w2 = -1, tab1 = -1, tab2 = -1, coordsAt = -1, numTextures = -1, scaleFactor = -1;
    int units = 0, coordUnits = 0;

    std::size_t photoCount(std::size_t f) const { return photoStart[f + 1] - photoStart[f]; }
};

void textureBlender::blend()
{
    savedGLState saved;
    const std::size_t atlasFaces = static_cast<std::size_t>(mesh->photo().getTexCoordIndices().count);
    std::shared_ptr<blendPlan> plan = std::move(plan_);
    if (!plan || plan->faces > atlasFaces) {
        std::vector<std::vector<std::uint32_t>> photosOfFace;
        assignPhotos(photosOfFace);
        plan.reset();
        plan = planBlending(photosOfFace, atlasFaces);
    }
    if (!plan->drawable)
        prepareDrawing(*plan);
    drawPlan(*plan);
    if (visibilityReleased_)
        for (textureBlenderFrame& frame : frames)
            frame.vertexWeights.clear();
}

void textureBlender::releaseVisibility()
{
    visibilityReleased_ = true;
    for (textureBlenderFrame& frame : frames) {
        std::vector<std::uint8_t>().swap(frame.faceFlags);
        std::vector<std::uint64_t>().swap(frame.usableFaces);
        frame.usableFirstWord = 0;
        frame.flaggedFaces = 0;
        std::vector<std::int32_t>().swap(frame.faceSamples);
        if (!plan_) // a prepared plan draws with them
            frame.vertexWeights.clear();
    }
}

void textureBlender::planPhotos()
{
    std::vector<std::vector<std::uint32_t>> photosOfFace;
    assignPhotos(photosOfFace);
    plan_ = planFaces(photosOfFace, photosOfFace.size());
}

void textureBlender::prepareBlending()
{
    if (!plan_)
        planPhotos();
    if (plan_->drawable)
        return;
    savedGLState saved;
    prepareDrawing(*plan_);
}

void textureBlender::renderTexture(const std::vector<std::vector<std::uint32_t>>& photosOfFace)
{
    const std::size_t atlasFaces = static_cast<std::size_t>(mesh->photo().getTexCoordIndices().count);
    drawPlan(*planBlending(photosOfFace, atlasFaces));
}

void textureBlender::prepareDrawing(blendPlan& plan)
{
    const int W = settings.textureWidth, H = settings.textureHeight;
    if (!frameBuffer) {
        frameBuffer = std::make_shared<fbo>(W, H);
        if (!frameBuffer->init())
            throw std::runtime_error("error initialize color buffer");
    }
    program_ = std::make_unique<ShaderProgram>();
    std::string error;
    if (!buildProgram(*program_, kBlendVertex, kBlendFragment, error))
        throw std::runtime_error("failed loading shaders: " + error);
    maskProgram_ = std::make_unique<ShaderProgram>();
    if (!buildProgram(*maskProgram_, kBlendVertex, kMaskFragment, error))
        throw std::runtime_error("failed loading shaders: " + error);
    GLint coords = 0, imageUnits = 0;
    glGetIntegerv(GL_MAX_TEXTURE_COORDS, &coords);
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &imageUnits);
    plan.units = std::min(coords, imageUnits);
    plan.coordUnits = std::min(kSlots, coords);

    program_->use();
    const GLuint id = program_->programId();
    plan.w1 = glGetAttribLocation(id, "w1half");
    plan.w2 = glGetAttribLocation(id, "w2half");
    plan.tab1 = glGetAttribLocation(id, "tab1half");
    plan.tab2 = glGetAttribLocation(id, "tab2half");
    plan.coordsAt = glGetAttribLocation(id, "vertexcoords");
    plan.numTextures = program_->uniformLocation("numTextures");
    plan.scaleFactor = program_->uniformLocation("scaleFactor");
    program_->setUniform("correctColor", 1);
    program_->setUniform("generateTriMap", 0);
    if (plan.numTextures < 0)
        throw std::logic_error("cannot find numTexturesLoc");
    if (plan.w1 < 0)
        throw std::logic_error("cannot find w1half");
    if (plan.w2 < 0)
        throw std::logic_error("cannot find w2half");
    for (int s = 0; s < kSlots; ++s) {
        const GLint at = program_->uniformLocation("textid[" + std::to_string(s) + "]");
        if (at < 0)
            throw std::logic_error("cannot find one or more uniform variables");
        glUniform1i(at, s);
    }

    // The photos of the groups go to the GPU now, not when first drawn; those let go are made again
    // a batch at a time side by side, each batch uploaded before the next is made.
    std::vector<std::uint32_t> uploads;
    std::vector<char> listed(frames.size(), 0);
    for (const blendPlan::pass& pass : plan.passes)
        for (const slotPhotos& group : pass.groups)
            for (int slot = 0; slot < group.count; ++slot) {
                const std::uint32_t i = group.photo[static_cast<std::size_t>(slot)];
                if (!listed[i] && !frames[i].textureId) {
                    listed[i] = 1;
                    uploads.push_back(i);
                }
            }
    glActiveTexture(GL_TEXTURE0);
    // The bar moves with every photo made (on whichever thread) and every upload: a photo counts
    // half when made, half when uploaded. One lock keeps the reported values rising.
    std::mutex reportLock;
    std::size_t halves = 0;
    const auto counted = [&] {
        const std::lock_guard<std::mutex> hold(reportLock);
        ++halves;
        if (progress)
            progress->progress(static_cast<int>(static_cast<double>(kUploaded) * static_cast<double>(halves) /
                                                static_cast<double>(2 * uploads.size())));
    };
    constexpr std::size_t kRemadeAtOnce = 16;
    for (std::size_t from = 0; from < uploads.size(); from += kRemadeAtOnce) {
        const std::size_t to = std::min(uploads.size(), from + kRemadeAtOnce);
        parallelForWithExceptions(
            arenaThreads(), static_cast<long long>(from), static_cast<long long>(to),
            [&](int, long long i) {
                textureBlenderFrame& frame = frames[uploads[static_cast<std::size_t>(i)]];
                if (!frame.image && frame.remakeImage)
                    frame.image = frame.remakeImage();
                counted();
            },
            1);
        for (std::size_t i = from; i < to; ++i) {
            frames[uploads[i]].bindTexture();
            counted();
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    plan.drawable = true;
}

std::shared_ptr<textureBlender::blendPlan>
textureBlender::planBlending(const std::vector<std::vector<std::uint32_t>>& photosOfFace, std::size_t faceLimit)
{
    std::shared_ptr<blendPlan> plan = planFaces(photosOfFace, faceLimit);
    prepareDrawing(*plan);
    return plan;
}

std::shared_ptr<textureBlender::blendPlan>
textureBlender::planFaces(const std::vector<std::vector<std::uint32_t>>& photosOfFace, std::size_t faceLimit)
{
    auto plan = std::make_shared<blendPlan>();
    Kernel& k = mesh->kernel();
    if (!k.has_vertex_normals())
        k.request_vertex_normals();
    if (!k.has_face_normals())
        k.request_face_normals();
    k.update_normals();
    const qelta::types::span<qelta::types::triangle> corners = mesh->triangleIndices();
    const std::size_t faces =
        std::min({photosOfFace.size(), static_cast<std::size_t>(corners.count), faceLimit});
    plan->faces = faces;

    plan->photoStart.resize(faces + 1);
    plan->photoStart[0] = 0;
    for (std::size_t f = 0; f < faces; ++f)
        plan->photoStart[f + 1] = plan->photoStart[f] + photosOfFace[f].size();
    plan->photoList.resize(plan->photoStart[faces]);
    for (std::size_t f = 0; f < faces; ++f)
        std::copy(photosOfFace[f].begin(), photosOfFace[f].end(), plan->photoList.begin() + plan->photoStart[f]);
    const blendCorners prepareFace{frames, k, corners, plan->photoStart, plan->photoList};

    const int threads = arenaThreads();
    std::vector<slotPhotos> slotsOfFace(faces);
    std::vector<std::uint32_t> groupOfFace(faces);
    for (std::size_t first = 0;; first += kSlots) {
        plan->passes.emplace_back();
        blendPlan::pass& pass = plan->passes.back();
        // The slots of every face, then the faces drawn with the same photos in the same slots
        // together, in face order; each group is drawn with its photos bound once. Texels of
        // different faces do not overlap in the atlas, so the order of the groups does not change
        // the result.
        parallelBlocks(threads, 0, static_cast<long long>(faces), 2048, [&](int, long long from, long long to) {
            blendVertex corner[3] = {};
            for (long long f = from; f < to; ++f) {
                slotPhotos& slots = slotsOfFace[static_cast<std::size_t>(f)];
                slots.count = 0;
                if (plan->photoCount(static_cast<std::size_t>(f)) > first)
                    prepareFace(static_cast<std::size_t>(f), first, slots, corner);
            }
        });
        bool more = false;
        std::unordered_map<slotPhotos, std::uint32_t, slotPhotosHash> groupOf;
        for (std::size_t f = 0; f < faces; ++f) {
            groupOfFace[f] = kNoGroup;
            const std::size_t n = plan->photoCount(f);
            if (n > first + kSlots)
                more = true;
            if (n <= first)
                continue;
            if (slotsOfFace[f].count > 0) {
                const auto found = groupOf.emplace(slotsOfFace[f], static_cast<std::uint32_t>(pass.groups.size()));
                if (found.second)
                    pass.groups.push_back(slotsOfFace[f]);
                groupOfFace[f] = found.first->second;
            }
        }
        // Faces by group: the start of each group's run in `drawn`, then the runs.
        pass.start.assign(pass.groups.size() + 1, 0);
        for (const std::uint32_t g : groupOfFace)
            if (g != kNoGroup)
                ++pass.start[g + 1];
        for (std::size_t g = 0; g < pass.groups.size(); ++g)
            pass.start[g + 1] += pass.start[g];
        pass.drawn.resize(pass.start.back());
        std::vector<std::uint32_t> next(pass.start.begin(), pass.start.end() - 1);
        for (std::size_t f = 0; f < faces; ++f)
            if (groupOfFace[f] != kNoGroup)
                pass.drawn[next[groupOfFace[f]]++] = static_cast<std::uint32_t>(f);

        if (!more)
            break;
    }
    return plan;
}

void textureBlender::drawPlan(blendPlan& plan)
{
    const int W = settings.textureWidth, H = settings.textureHeight;
    program_->use();
    glGetError();
    if (!frameBuffer->attachCoverage())
        throw std::runtime_error("error initialize color buffer");
    frameBuffer->bind();
    // The colours go to the float texture, the coverage to the one-byte one.
    const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    const GLenum coverageOnly[] = {GL_NONE, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, both);
    for (int s = 0; s < std::min(plan.units, kSlots); ++s) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + s));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glClearColor(0.f, 0.f, 0.f, 0.f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, W, H, 0.0, -1.0, 1.0); // y grows downward
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, W, H);
    glEnable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND); // every draw replaces the texels it covers

    // The atlas positions of every face's corners, in face order, in texels.
    const auto& photo = mesh->photo();
    const qelta::types::span<qelta::types::point2f> uvs = photo.getTexCoords();
    const qelta::types::span<qelta::types::triangle> uvFaces = photo.getTexCoordIndices();
    const std::size_t atlasFaces = static_cast<std::size_t>(uvFaces.count);
    const int threads = arenaThreads();
    std::vector<point2f> atlasCorners(3 * atlasFaces);
    parallelBlocks(threads, 0, static_cast<long long>(atlasFaces), 4096, [&](int, long long from, long long to) {
        for (long long f = from; f < to; ++f)
            for (std::size_t c = 0; c < 3; ++c) {
                const std::uint32_t i = uvFaces[f][c];
                const point2f uv = i < static_cast<std::uint32_t>(uvs.count) ? uvs[i] : point2f(0.f, 0.f);
                atlasCorners[3 * static_cast<std::size_t>(f) + c] =
                    point2f(static_cast<float>(W) * uv[0], static_cast<float>(H) * uv[1]);
            }
    });

    GLuint positions = 0;
    glGenBuffers(1, &positions);
    struct bufferName {
        GLuint name;
        ~bufferName() { glDeleteBuffers(1, &name); }
    } release{positions};
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    const GLsizei stride = sizeof(blendVertex);
    auto at = [](std::size_t offset) { return reinterpret_cast<const void*>(offset); };
    auto attribute = [&](GLint location, GLint size, std::size_t offset) {
        if (location < 0)
            return;
        glVertexAttribPointer(static_cast<GLuint>(location), size, GL_FLOAT, GL_FALSE, stride, at(offset));
        glEnableVertexAttribArray(static_cast<GLuint>(location));
    };

    const auto report = [this](int percent) {
        if (progress)
            progress->progress(percent);
    };
    std::size_t toDraw = 0, drawnSoFar = 0;
    for (const blendPlan::pass& pass : plan.passes)
        toDraw += pass.drawn.size();

    // The sums' buffer, its pages first touched on every thread of the arena: one thread would
    // spend seconds on it.
    cv::Mat accumulator(H, W, CV_32FC4);
    parallelBlocks(threads, 0, accumulator.rows, 64, [&](int, long long from, long long to) {
        accumulator.rowRange(static_cast<int>(from), static_cast<int>(to)).setTo(cv::Scalar::all(0));
    });
    // Each pass is drawn a part of its faces at a time: the part's draw data are made and sent,
    // then the part of every group in it is drawn. The triangles reach the frame buffer in the
    // very order one draw of the whole pass would send them.
    GLuint attributes = 0;
    glGenBuffers(1, &attributes);
    const bufferName releaseAttributes{attributes};
    const blendCorners prepareFace{frames, mesh->kernel(), mesh->triangleIndices(), plan.photoStart, plan.photoList};
    const std::size_t partFaces = std::max<std::size_t>(1, facesPerDraw);
    std::vector<point2f> drawnCorners;
    std::vector<blendVertex> vertices;
    for (std::size_t p = 0; p < plan.passes.size(); ++p) {
        const blendPlan::pass& pass = plan.passes[p];
        const std::size_t first = p * kSlots;
        std::size_t g = 0; // the first group not yet drawn to its end
        for (std::size_t part = 0; part < pass.drawn.size(); part += partFaces) {
            const std::size_t end = std::min(pass.drawn.size(), part + partFaces);
            const std::size_t n = end - part;
            drawnCorners.resize(3 * n);
            vertices.assign(3 * n, blendVertex{});
            parallelBlocks(threads, 0, static_cast<long long>(n), 2048, [&](int, long long from, long long to) {
                slotPhotos slots;
                for (long long i = from; i < to; ++i) {
                    const std::size_t f = pass.drawn[part + static_cast<std::size_t>(i)];
                    prepareFace(f, first, slots, &vertices[3 * static_cast<std::size_t>(i)]);
                    std::copy_n(&atlasCorners[3 * f], 3, &drawnCorners[3 * static_cast<std::size_t>(i)]);
                }
            });
            glBindBuffer(GL_ARRAY_BUFFER, positions);
            platform::driverReads(drawnCorners.data(), drawnCorners.size() * sizeof(point2f));
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(drawnCorners.size() * sizeof(point2f)),
                         drawnCorners.data(), GL_STREAM_DRAW);
            glVertexPointer(2, GL_FLOAT, 0, nullptr);
            glEnableClientState(GL_VERTEX_ARRAY);
            glBindBuffer(GL_ARRAY_BUFFER, attributes);
            platform::driverReads(vertices.data(), vertices.size() * sizeof(blendVertex));
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(blendVertex)),
                         vertices.data(), GL_STREAM_DRAW);
            glNormalPointer(GL_FLOAT, stride, at(offsetof(blendVertex, normal)));
            glEnableClientState(GL_NORMAL_ARRAY);
            for (int s = 0; s < plan.coordUnits; ++s) {
                glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + s));
                glTexCoordPointer(2, GL_FLOAT, stride,
                                  at(offsetof(blendVertex, texCoords) + 2 * sizeof(float) * s));
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            }
            glClientActiveTexture(GL_TEXTURE0);
            attribute(plan.w1, 4, offsetof(blendVertex, weights));
            attribute(plan.w2, 4, offsetof(blendVertex, weights) + 4 * sizeof(float));
            attribute(plan.tab1, 4, offsetof(blendVertex, corrections));
            attribute(plan.tab2, 4, offsetof(blendVertex, corrections) + 4 * sizeof(float));
            attribute(plan.coordsAt, 3, offsetof(blendVertex, coords));

            for (; g < pass.groups.size() && pass.start[g] < end; ++g) {
                const slotPhotos& group = pass.groups[g];
                for (int slot = 0; slot < group.count; ++slot) {
                    textureBlenderFrame& frame = frames[group.photo[static_cast<std::size_t>(slot)]];
                    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + slot));
                    glEnable(GL_TEXTURE_2D);
                    frame.bindTexture();
                    const GLfloat position[4] = {frame.cameraPosition[0], frame.cameraPosition[1],
                                                 frame.cameraPosition[2], 1.f};
                    glLightfv(static_cast<GLenum>(GL_LIGHT0 + slot), GL_POSITION, position);
                    glLightfv(static_cast<GLenum>(GL_LIGHT0 + slot), GL_SPOT_DIRECTION, frame.viewDirection);
                }
                // Each photo is blended at its own brightness: the scan's exposure factor (0.5 for a
                // scan without camera gain and shutter values) would darken or brighten it.
                float scale[kSlots];
                std::fill(scale, scale + kSlots, 1.f);
                glUniform1i(plan.numTextures, group.count);
                if (plan.scaleFactor >= 0)
                    glUniform1fv(plan.scaleFactor, kSlots, scale);
                const std::size_t from = std::max<std::size_t>(pass.start[g], part);
                const std::size_t to = std::min<std::size_t>(pass.start[g + 1], end);
                glDrawArrays(GL_TRIANGLES, static_cast<GLint>(3 * (from - part)),
                             static_cast<GLsizei>(3 * (to - from)));
                drawnSoFar += to - from;
                report(kUploaded + static_cast<int>(static_cast<double>(kDrawn - kUploaded) *
                                                    static_cast<double>(drawnSoFar) / static_cast<double>(toDraw)));
                if (pass.start[g + 1] > end)
                    break; // the group goes on in the next part
            }
        }
        // The sums stay in the frame buffer's channel order up to the normalisation.
        if (p == 0)
            frameBuffer->readTexels(accumulator, false);
        else
            frameBuffer->addTexels(accumulator);
    }
    std::vector<blendVertex>().swap(vertices);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableClientState(GL_NORMAL_ARRAY);
    for (int s = 0; s < plan.coordUnits; ++s) {
        glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + s));
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glClientActiveTexture(GL_TEXTURE0);
    for (const GLint location : {plan.w1, plan.w2, plan.tab1, plan.tab2, plan.coordsAt})
        if (location >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(location));

    // Coverage: every texel inside an atlas triangle, whether or not a photo coloured it. The
    // passes have marked their faces' texels in the one-byte target (255 where drawn); the faces
    // no pass drew are marked there now, while the sums are normalised.
    std::vector<char> drawn(atlasFaces, 0);
    for (const blendPlan::pass& pass : plan.passes)
        for (const std::uint32_t f : pass.drawn)
            if (f < atlasFaces)
                drawn[f] = 1;
    drawnCorners.clear();
    for (std::size_t f = 0; f < atlasFaces; ++f)
        if (!drawn[f])
            drawnCorners.insert(drawnCorners.end(), &atlasCorners[3 * f], &atlasCorners[3 * f] + 3);
    glDrawBuffers(2, coverageOnly);
    maskProgram_->use();
    glBindBuffer(GL_ARRAY_BUFFER, positions);
    platform::driverReads(drawnCorners.data(), drawnCorners.size() * sizeof(point2f));
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(drawnCorners.size() * sizeof(point2f)),
                 drawnCorners.empty() ? nullptr : drawnCorners.data(), GL_STREAM_DRAW);
    glVertexPointer(2, GL_FLOAT, 0, nullptr);
    glEnableClientState(GL_VERTEX_ARRAY);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(drawnCorners.size()));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glFlush();

    report(kDrawn);
    auto texture = std::make_shared<cv::Mat>(normalizeBlendedTexture(accumulator, true));
    accumulator.release();
    mesh->photo().setImage(texture);
    report(kNormalised);

    cv::Mat mask;
    frameBuffer->readCoverage(mask);
    glDrawBuffers(1, both);
    report(kCovered);

    qelta::types::progressRange gapFilling(progress, kCovered, kGapsFilled);
    fillGaps(mask, gapFilling);

    glUseProgram(0);
    for (int u = 1; u < plan.units; ++u) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        glDisable(GL_TEXTURE_2D);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_TRUE);
    frameBuffer->unbind();
    report(100);
}

cv::Mat normalizeBlendedTexture(cv::Mat& accumulator, bool redFirst)
{
    const int H = accumulator.rows, W = accumulator.cols;
    const int threads = arenaThreads();
    auto isCovered = [](const cv::Vec4f& t) { return t[3] != 0.f && !std::isnan(t[3]); };
    // Colours far above the photos' range (a wild correction value) would make the histogram
    // unbounded; its levels end here and brighter values count at the top level.
    constexpr int kTopLevel = 255 * 64;
    constexpr std::size_t kLevels = 3 * static_cast<std::size_t>(kTopLevel + 1);
    // Each row on its own: the colours divided by their weight, then every channel scaled to
    // 0..255, the row's brightest colour, and the covered texels' levels counted up to the top
    // level. Counts per thread, added afterwards: whole numbers, so their sum does not depend on
    // the order.
    std::vector<float> rowMax(static_cast<std::size_t>(H), 0.f);
    struct Counts {
        std::vector<double> histogram;
        double covered = 0.0;
    };
    PerSlot<Counts> counts(threads);
    parallelBlocks(threads, 0, H, 16, [&](int slot, long long from, long long to) {
        const auto own = counts.hold(slot);
        std::vector<double>& histogram = own->histogram;
        if (histogram.empty())
            histogram.assign(kLevels, 0.0);
        for (long long r = from; r < to; ++r) {
            cv::Vec4f* row = accumulator.ptr<cv::Vec4f>(static_cast<int>(r));
            float mx = 0.f;
            for (int c = 0; c < W; ++c) {
                cv::Vec4f& t = row[c];
                if (isCovered(t)) {
                    t *= 1.f / t[3];
                    mx = std::max({mx, t[0], t[1], t[2]});
                }
                t *= 255.f;
                if (!isCovered(t))
                    continue;
                own->covered += 1.0;
                for (int k = 0; k < 3; ++k) {
                    const float level = t[k] + 0.5f;
                    const int l = level >= static_cast<float>(kTopLevel) ? kTopLevel
                                  : level > 0.f                          ? static_cast<int>(level)
                                                                         : 0;
                    histogram[3 * static_cast<std::size_t>(l) + static_cast<std::size_t>(k)] += 1.0;
                }
            }
            rowMax[static_cast<std::size_t>(r)] = mx;
        }
    });
    // Scaling keeps the order, so the brightest scaled colour is the scaled brightest one.
    const float mx = *std::max_element(rowMax.begin(), rowMax.end()) * 255.f;
    // The histogram's levels end at the brightest colour's: no value lies above it, and the counts
    // above it (values at the top level) belong to it.
    const int L = std::isfinite(mx) ? std::min(kTopLevel, static_cast<int>(mx + 0.5f)) : kTopLevel;
    const std::size_t levels = 3 * static_cast<std::size_t>(L + 1);
    counts.forEach([&](Counts& c) {
        for (std::size_t i = levels; i < c.histogram.size(); ++i)
            c.histogram[levels - 3 + i % 3] += c.histogram[i];
    });
    std::vector<double> histogram(levels, 0.0);
    double total = 0.0;
    counts.forEach([&](const Counts& c) {
        total += c.covered;
        for (std::size_t i = 0; i < std::min(levels, c.histogram.size()); ++i)
            histogram[i] += c.histogram[i];
    });
    if (total > 0)
        for (double& h : histogram)
            h /= total;
    int stopped = 0;
    double running[3] = {0.0, 0.0, 0.0};
    for (int level = L; level >= 0; --level) {
        bool exceeded = false;
        for (int k = 0; k < 3; ++k) {
            running[k] += histogram[3 * static_cast<std::size_t>(level) + static_cast<std::size_t>(k)];
            exceeded = exceeded || running[k] > 0.001;
        }
        if (exceeded) {
            stopped = level;
            break;
        }
    }
    const float clip = static_cast<float>(stopped + 1);
    const float scale = clip > 255.f ? 255.f / clip : 1.f;

    cv::Mat texture(H, W, CV_8UC4);
    parallelBlocks(threads, 0, H, 16, [&](int, long long from, long long to) {
        for (long long r = from; r < to; ++r) {
            const cv::Vec4f* in = accumulator.ptr<cv::Vec4f>(static_cast<int>(r));
            cv::Vec4b* out = texture.ptr<cv::Vec4b>(static_cast<int>(r));
            for (int c = 0; c < W; ++c) {
                const cv::Vec4f& t = in[c];
                out[c] = cv::Vec4b(0, 0, 0, 0);
                if (!isCovered(t) || !(t[0] <= clip && t[1] <= clip && t[2] <= clip))
                    continue; // a gap for the filling (also a colour that is not a number)
                for (int k = 0; k < 3; ++k)
                    out[c][k] = cv::saturate_cast<std::uint8_t>(static_cast<int>(t[redFirst ? 2 - k : k] * scale + 0.5f));
                out[c][3] = 255;
            }
        }
    });
    return texture;
}

} // namespace qelta::algorithms
