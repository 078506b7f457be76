// The GPU texture blender of the texturing stage. It is given one `textureBlenderFrame` per usable
// photo and the working mesh, uploads the mesh to GPU buffers and runs two stages:
// `estimateVisibility` decides per photo and face whether the photo may colour the face (angle,
// inside the photo, every sample in front in a depth test against the whole mesh, correction table
// defined) and how strongly at each vertex; `blend`, once the mesh carries its UV atlas (the photo record's own texture
// coordinates), assigns photos to faces, renders their weighted mix into a float frame buffer laid
// out in atlas space, normalises the colours, fills the gaps and stores the texture as the mesh
// photo's image (8-bit, 3 channels, row k holding texture coordinate v = (k + 0.5) / height).
//
// Every operation makes OpenGL calls and runs on the thread whose (hidden) context is current.
// Failures are exceptions with fixed texts: std::invalid_argument "textureBlenderFrame(): texture
// image is empty"; std::runtime_error "error during allocation video memory", "error initialize
// color buffer", "can't calculate occlusion", "textureBlenderFrame(): can't generate a texture",
// "textureBlenderFrame(): can't bind a texture", "failed loading shaders: ..."; std::logic_error
// "cannot find numTexturesLoc", "cannot find w1half", "cannot find w2half", "cannot find one or
// more uniform variables".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "algorithms/texture/textureSettings.h"
#include "types/geometry.h"
#include "types/hooks.h"
#include "types/refusal.h"

namespace qelta::types {
class triMesh;
class photoTabulation;
} // namespace qelta::types

namespace qelta::algorithms {

class fbo;
class ShaderProgram;

// Visibility bits of one face in one photo.
enum textureFaceFlags : std::uint8_t {
    FaceFullyVisible = 0x01,   // every sample of the face passed the depth test
    FaceRejected = 0x02,       // turned away from the camera, or a corner outside the photo
    FaceFacing = 0x04,         // worst-corner view cosine above the facing limit
    FacePartlyOccluded = 0x08, // some but not all samples passed the depth test
    FaceSmall = 0x10,          // projected inradius below the limit
    FaceUsable = 0x20,         // the photo may colour the face
};

// x and y strictly between -1 and 1 (false for NaN).
bool isInsideUnitSquare(const qelta::types::point2f& q);

// One photo's blend weights (0..255) at the vertices of the region it may colour, 0 at every other
// vertex of the mesh. The region's vertices are bits over the words from its first vertex to its
// last, with the count of region vertices before each word, and their weights follow in vertex
// order: a photo of a long scan sees a small part of the mesh, and a byte for every vertex of the
// mesh in every photo would hold gigabytes. Empty until a region is given.
class vertexWeightMap {
public:
    // The vertices of the region (any order, no repeats, below `vertices`), every weight 0.
    void assignRegion(std::size_t vertices, const std::vector<std::uint32_t>& region);
    // The weight of a vertex of the region; any number of threads, each setting its own vertices.
    void set(std::size_t v, std::uint8_t weight) { weights_[rank(v)] = weight; }
    std::uint8_t operator[](std::size_t v) const
    {
        const std::size_t word = v >> 6;
        if (word < firstWord_ || word - firstWord_ >= bits_.size())
            return 0;
        const std::uint64_t bits = bits_[word - firstWord_];
        return ((bits >> (v & 63)) & 1u) ? weights_[rank(v)] : std::uint8_t(0);
    }
    // The mesh's vertex count the map was made for; 0 while empty.
    std::size_t size() const { return vertices_; }
    bool empty() const { return vertices_ == 0; }
    void clear();
    // A byte a vertex, as the map reads.
    std::vector<std::uint8_t> dense() const;
    std::size_t heldBytes() const;

private:
    std::size_t rank(std::size_t v) const
    {
        const std::size_t word = (v >> 6) - firstWord_;
        const std::uint64_t below = bits_[word] & ((std::uint64_t(1) << (v & 63)) - 1);
        return before_[word] + static_cast<std::size_t>(__builtin_popcountll(below));
    }

    std::size_t vertices_ = 0;
    std::size_t firstWord_ = 0;
    std::vector<std::uint64_t> bits_;
    std::vector<std::uint32_t> before_;
    std::vector<std::uint8_t> weights_;
};

// One prepared photo of one scan frame with its camera, and this photo's visibility results.
// Owns its GL texture once bound, so it is move-only.
class textureBlenderFrame {
public:
    // image: the prepared photo (8-bit BGR), shared; photoMatrix: 3x4 row-major, frame point to
    // normalised photo coordinates (-1..1, y = -1 the first image row); frameTransform: 4x4
    // row-major, frame to mesh coordinates; correction: the scan's photo tabulation or null.
    textureBlenderFrame(std::shared_ptr<cv::Mat> image, const double* photoMatrix, const double* frameTransform,
                        std::shared_ptr<qelta::types::photoTabulation> correction);
    // A photo that is made (remakeImage) only for its upload: the frame holds no pixels before.
    textureBlenderFrame(std::function<std::shared_ptr<cv::Mat>()> remake, const double* photoMatrix,
                        const double* frameTransform, std::shared_ptr<qelta::types::photoTabulation> correction);
    ~textureBlenderFrame();
    textureBlenderFrame(textureBlenderFrame&& other) noexcept;
    textureBlenderFrame& operator=(textureBlenderFrame&& other) noexcept;
    textureBlenderFrame(const textureBlenderFrame&) = delete;
    textureBlenderFrame& operator=(const textureBlenderFrame&) = delete;

    // Binds the photo texture to GL_TEXTURE_2D of the active unit, uploading it on first use and
    // then letting the image go (the GPU holds the photo); outside the photo it samples
    // transparent black. An image let go before the upload is made again by remakeImage first;
    // one that cannot be made again gives a texture of transparent black only (`colourless`), and
    // so does one larger than the driver's largest texture or one the driver does not take
    // (`uploadRefusal` says which). Throws only when not even that texture can be made.
    void bindTexture();
    // Normalised photo coordinates of a mesh point.
    qelta::types::point2f project(const qelta::types::point3f& p) const;
    // Cosine between the normal and the direction from the point to the camera, at least 0.
    double viewCosine(const qelta::types::point3f& p, const qelta::types::point3f& normal) const;
    // Fits glProjection's depth range to the vertices of the faces not rejected; false when
    // there are none or they do not all lie in front of the camera.
    bool computeProjection(const qelta::types::triMesh& mesh);

    const std::shared_ptr<qelta::types::photoTabulation>& correction() const { return photoCorrection; }
    // Whether the photo may colour the face (FaceUsable), from the flags or from what is kept of
    // them; false past the faces flagged.
    bool usable(std::size_t face) const
    {
        if (!faceFlags.empty())
            return face < faceFlags.size() && test(FaceUsable, face);
        const std::size_t word = face >> 6;
        return face < flaggedFaces && word >= usableFirstWord && word - usableFirstWord < usableFaces.size() &&
               ((usableFaces[word - usableFirstWord] >> (face & 63)) & 1u) != 0;
    }
    std::size_t flaggedFaceCount() const { return faceFlags.empty() ? flaggedFaces : faceFlags.size(); }
    // Keeps the FaceUsable bits and lets the flags go.
    void keepUsableBitsOnly();
    bool test(std::uint8_t mask, std::size_t face) const { return (faceFlags[face] & mask) != 0; }
    void set(std::uint8_t mask, std::size_t face, bool on)
    {
        faceFlags[face] = on ? static_cast<std::uint8_t>(faceFlags[face] | mask)
                             : static_cast<std::uint8_t>(faceFlags[face] & ~mask);
    }
    // The correction value at normalised photo point q for a point at `distance` from the
    // camera: 1 without a table, NaN where the table has none.
    float correctionAt(const qelta::types::point2f& q, float distance) const;

    std::uint32_t textureId = 0;
    double glProjection[16] = {}; // column-major
    std::shared_ptr<cv::Mat> image;
    // Makes the prepared photo again where `image` was let go before the upload: the texturing
    // stage lets its photos go while the visibility and the atlas run, which read none of them.
    // Null or an empty image when the photo cannot be made again: the photo then gives no colour.
    // Called on any thread of the blender's loops, one call per photo at a time.
    std::function<std::shared_ptr<cv::Mat>()> remakeImage;
    bool colourless = false; // remakeImage gave nothing, or the upload failed: the texture is transparent black
    qelta::types::refusal uploadRefusal; // why the driver did not get the photo
    double photoMatrix[12] = {};  // row-major
    double ndcMatrix[12] = {};    // photoMatrix . frameTransform^-1, row-major
    double frameTransform[16] = {};
    float viewDirection[3] = {};  // optical axis, mesh coordinates
    float cameraPosition[3] = {}; // camera centre, mesh coordinates
    std::vector<std::uint8_t> faceFlags;
    // Where the blender lets the flags go once the photo's visibility is known (keepFaceFlags off),
    // the FaceUsable bits of `flaggedFaces` faces, 64 to a word, from the word of the first usable
    // face (usableFirstWord) to that of the last: none of the words before or after.
    std::vector<std::uint64_t> usableFaces;
    std::size_t usableFirstWord = 0;
    std::size_t flaggedFaces = 0;
    vertexWeightMap vertexWeights;
    std::vector<std::int32_t> faceSamples;   // samples that passed the depth test, per face; kept
                                             // only when the blender is asked to (keepFaceSamples)
    std::shared_ptr<qelta::types::photoTabulation> photoCorrection;
    float exposure = 1.f; // exposure factor of the photo's scan, kept with the photo; the blend does not scale by it

private:
    void uploadNothing();
};

class textureBlender {
public:
    // Needs the GL context current; uploads positions and triangle indices (the mesh's index
    // buffer must be up to date).
    textureBlender(std::vector<textureBlenderFrame> frames, std::shared_ptr<qelta::types::triMesh> mesh,
                   const textureBlendSettings& settings);
    ~textureBlender();
    textureBlender(const textureBlender&) = delete;
    textureBlender& operator=(const textureBlender&) = delete;

    // Needs face and vertex normals on the mesh (requested before any other thread reads the mesh,
    // see the texturing stage); recomputes them. Returns early on cancellation.
    void estimateVisibility();
    // The part of the blending's plan that needs neither the atlas nor the GPU: the photos of
    // every face, and the faces of every pass grouped by their photos; after estimateVisibility.
    // Once it is made, releaseVisibility lets go of all the visibility results the blending does
    // not draw with.
    void planPhotos();
    // The part of the blending that needs no atlas: planPhotos where it has not run, the blending
    // program and the photo textures. blend() does what of it has not been done.
    void prepareBlending();
    // Needs the atlas in the mesh's photo record.
    void blend();
    // Lets the photos' visibility results (faceFlags, faceSamples, vertexWeights) go. Once
    // planPhotos (or prepareBlending) has made its plan, blend() reads only the vertex weights:
    // those stay until it has drawn.
    void releaseVisibility();

    // Steps of the two stages, in the order they run.
    bool selectFaces(std::size_t photo);
    // Flags of one face in one photo; true when it lies inside the photo and is not small.
    bool selectFace(textureBlenderFrame& frame, std::size_t face) const;
    bool isFaceTooSmall(const qelta::types::point2f& q0, const qelta::types::point2f& q1,
                        const qelta::types::point2f& q2) const;
    void computeOcclusion(std::size_t photo);
    void computeVertexWeights(std::size_t photo);
    // One list of photo indices per face, in the order they were assigned.
    void assignPhotos(std::vector<std::vector<std::uint32_t>>& photosOfFace);
    void renderTexture(const std::vector<std::vector<std::uint32_t>>& photosOfFace);
    // Compiles and links; false with the reason in `error`.
    static bool buildProgram(ShaderProgram& program, const std::string& vertexText, const std::string& fragmentText,
                             std::string& error);
    // Reports its own percent to `progress`.
    void fillGaps(cv::Mat& mask, qelta::types::iProgress& progress);

    std::vector<textureBlenderFrame> frames;
    std::shared_ptr<qelta::types::triMesh> mesh;
    textureBlendSettings settings;
    std::shared_ptr<fbo> frameBuffer;
    qelta::types::iProgress* progress = nullptr; // not owned
    qelta::types::iCancel* cancel = nullptr;     // not owned
    // The depth test of the faces counts samples with two draws and a shader storage buffer where
    // the context has OpenGL 4.3; otherwise, or when this is set, with two occlusion queries per
    // face. Both give the same counts.
    bool useOcclusionQueries = false;
    // The faces of a blending pass whose draw data are made and sent to the GPU at once (at about
    // 460 bytes a face).
    std::size_t facesPerDraw = 65536;
    // Whether the photos keep their faces' sample counts (faceSamples), which nothing after the
    // visibility estimation reads: four bytes per face and photo.
    bool keepFaceSamples = false;
    // Whether the photos keep all their faces' flags once their visibility is known, a byte per
    // face and photo; without, only the FaceUsable bits stay (usableFaces), which is all the
    // blending reads.
    bool keepFaceFlags = true;
    // Wall time of the last estimateVisibility, and the part of it spent in the OpenGL calls of the
    // depth tests (the draws, the uploads of their buffers and the read-back of the counts, which
    // waits for the draws); the rest is the processor's work around them.
    struct visibilityTimes {
        double seconds = 0.0;
        double drawing = 0.0;
    };
    visibilityTimes visibilityTime;

private:
    struct blendPlan;
    // Plans the passes of the faces below faceLimit (for the atlas faces there are).
    std::shared_ptr<blendPlan> planBlending(const std::vector<std::vector<std::uint32_t>>& photosOfFace,
                                            std::size_t faceLimit);
    // The passes grouped (no GL call), then what drawing needs of the GPU.
    std::shared_ptr<blendPlan> planFaces(const std::vector<std::vector<std::uint32_t>>& photosOfFace,
                                         std::size_t faceLimit);
    void prepareDrawing(blendPlan& plan);
    void drawPlan(blendPlan& plan);
    void bindMeshBuffers();
    bool countsWithStorageBuffer() const;
    void setUpDepthPass(const textureBlenderFrame& frame);
    // Lets the depth tests' GL objects, lists and vertex-weight search go (made again by the next
    // estimateVisibility).
    void releaseDepthTests();
    void endDepthPass();
    // The storage-buffer depth test of a photo in two halves: the draws, and the read-back of the
    // counts into the photo's flags.
    void issueOcclusion(std::size_t photo, int slot);
    void collectOcclusion(std::size_t photo, int slot);
    static void applySampleCounts(textureBlenderFrame& frame, const std::vector<std::uint32_t>& visible,
                                  const std::vector<std::uint32_t>& total, bool keepSamples);
    void querySamples(const textureBlenderFrame& frame, std::vector<std::uint32_t>& visible,
                      std::vector<std::uint32_t>& total);

    std::uint32_t vertexBuffer_ = 0;
    std::uint32_t indexBuffer_ = 0;
    std::size_t faceCount_ = 0;
    std::unique_ptr<ShaderProgram> program_;
    std::unique_ptr<ShaderProgram> maskProgram_; // the coverage pass
    std::unique_ptr<ShaderProgram> depthProgram_;    // lays down the depth
    std::unique_ptr<ShaderProgram> countingProgram_; // counts the samples that reach it per face
    std::uint32_t countBuffers_[2] = {0, 0};
    std::uint32_t facingBuffers_[2] = {0, 0};          // triangle indices of a photo's drawn faces
    std::uint32_t depthBuffers_[2] = {0, 0};           // and of its faces that lay down the depth
    std::vector<std::uint8_t> clipCodes_;              // the clip planes each vertex lies beyond
    std::vector<std::uint32_t> facingFaces_[2];        // those faces, as the counts list them
    struct ringSearch;
    std::shared_ptr<ringSearch> rings_; // the vertex weights' working data, during estimateVisibility
    std::shared_ptr<fbo> depthTarget_; // the depth tests' target, during estimateVisibility
    std::shared_ptr<blendPlan> plan_; // made by prepareBlending, used up by blend
    bool visibilityReleased_ = false;
};

// The normalisation of the summed blending passes (BGRA floats, colour sums and weight sums):
// colours divided by their weight and scaled to 0..255, then clipped at the level above which
// less than 0.1 % of the covered texels lie in every channel (rescaled to 255 when that level is
// higher). Returns an 8-bit BGRA texture: alpha 255 on coloured texels, 0 on gaps (uncovered, or
// above the clipping level).
// With `redFirst` the sums come as RGBA (as the frame buffer stores them); the texture is BGRA all
// the same.
cv::Mat normalizeBlendedTexture(cv::Mat& accumulator, bool redFirst = false);

// Completes a BGRA texture in place from its coloured texels (alpha 255): grows colour texel by
// texel into the uncovered area (mask 0) next to the charts, inpaints what is still empty and
// returns it flipped vertically as an 8-bit BGR image. `mask` (8-bit, 255 inside the atlas
// triangles) is consumed. Reports its percent to `progress` (may be null): 40 once the colour has
// grown, 55 once the holes are found, 100 when they are inpainted.
cv::Mat fillTextureGaps(cv::Mat& texture, cv::Mat& mask, qelta::types::iProgress* progress = nullptr);

// Inpaints the texels of an 8-bit BGR image where `holes` (8-bit, same size) is not 0 with Telea's
// method and a radius of 10 texels, exactly as cv::inpaint does on the whole image, but on groups
// of holes out of each other's reach, side by side, each in a window around it. `holesOfRow` lists
// the hole columns of each row of `holes`; with `flipped` the image's rows run the other way round
// (its first row is the last of `holes`). Reports the percent of the holes inpainted to `progress`
// (may be null) as the groups end, rising, one report at a time (one cv::inpaint call per group:
// a group that is one connected hole takes its time without a report).
void inpaintHoles(cv::Mat& colours, const cv::Mat& holes, const std::vector<std::vector<int>>& holesOfRow,
                  bool flipped, qelta::types::iProgress* progress = nullptr);

} // namespace qelta::algorithms
