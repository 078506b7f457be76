// The process-wide owner of every loaded scan and surface. Scans and surfaces are keyed by the
// model storage's object ids (never 0); each surface's mesh is shared with frame `indexInScan` of
// its owner scan. One mutex guards both maps and every entry: each operation that touches them
// holds it throughout. Operations report an absent key by returning false (or an empty result)
// and change nothing; failures inside mesh or photo calls propagate after the lock is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/IAlgorithmCallback.h"
#include "storage/SdkSurfaceInfo.h"
#include "types/geometry.h"
#include "types/holeInfo.h"
#include "types/hooks.h"

namespace qelta::types {
class scan;
class triMesh;
class refusal;
} // namespace qelta::types
namespace qelta::algorithms {
class Drawable;
class drawableWithSelection;
class TextureBrush;
class VBOMesh;
} // namespace qelta::algorithms
namespace cv {
class Mat;
}

class surfaceMarkingHelper;
class surfaceSelectionHelper;
class TextureAdjustRenderer;

class ISettings;
class IAlgorithmProcessor;
class ISurfaceSrcDataProvider;
class IModelStorage;

// Calibration of the scanner's texture camera as the project records it; -1 marks a camera value
// the project does not record.
struct TextureInfo {
    float norm = 0.f;
    std::vector<float> radial;
    std::vector<float> tangential;
    std::vector<float> centre;
    std::string photoTabulation;
    float gain = -1.f;
    float shutter = -1.f;
    float gainCalib = -1.f;
    float shutterCalib = -1.f;
};

// Pixels handed to `setSurfaceImage`: `height` rows of `width` pixels of four 8-bit channels.
struct SdkSurfacePixels {
    std::uint32_t unused = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint32_t byteCount = 0;
    int width = 0;
    int height = 0;
    int rowBytes = 0;
};

// The encoded photo of a frame as `setSurfacePhoto` takes it; the bytes are copied.
struct SdkSurfacePhotoSource {
    int rotation = 0;  // degrees
    const std::uint8_t* bytes = nullptr;
    std::uint32_t byteCount = 0;
};

struct SdkScanEntry {
    std::vector<std::uint64_t> surfaceKeys;  // in frame order
    std::vector<int> frameIndices;           // parallel to surfaceKeys, ascending
    std::shared_ptr<qelta::types::scan> scan;
    std::vector<std::uint64_t> linkedScans;  // for a result: the scans it was made from
};

struct SdkSurfaceEntry {
    bool computeHoles = false;  // only result surfaces keep a hole list
    std::uint64_t ownerScan = 0;
    int indexInScan = 0;
    // photo view, rewritten by updatePhoto
    const std::uint8_t* imageData = nullptr;
    std::uint32_t imageWidth = 0;
    std::uint32_t imageHeight = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t imageRowBytes = 0;
    bool imageEncoded = false;
    qelta::types::matrix4d transform = qelta::types::identity4d();
    int holeVertexTotal = 0;
    // texture-coordinate view, rewritten by updatePhoto
    const float* texCoords = nullptr;
    const std::uint32_t* texCoordIndices = nullptr;
    bool hasTexCoords = false;
    std::uint32_t texCoordCount = 0;
    std::shared_ptr<qelta::types::triMesh> mesh;
    std::vector<qelta::types::holeInfo> holes;  // longest loop first
    // Edits of the mesh, photo or pose since the surface was made, and how many of them the last
    // save that wrote the surface held (-1: no save wrote it).
    std::int64_t edits = 0;
    std::int64_t savedEdits = -1;
    // How many of the edits processing stages made before the first edit by hand (an editing
    // tool, a texture change, a move, a cut of the selection): the surface is as processing made
    // it while the two are equal.
    std::int64_t processedEdits = 0;
    // Counts an edit a processing stage made.
    void countStageEdit();
    // For a textured result: the surface it was textured from, and that surface's edits then.
    std::uint64_t texturedFrom = 0;
    std::int64_t texturedFromEdits = -1;

    // Refreshing an entry after its mesh or photo changed: holes first, then the photo view.
    void updateHoles();
    void updatePhoto();
    // A captured frame's mesh rests (triMesh::rest) between the edits and stages that need its
    // kernel; a result's stays awake, as the tools and stages that edit results need it.
    void restFrame();
};

class SdkSurfaceStorage : public IAlgorithmCallback, public qelta::types::iProgress, public qelta::types::iCancel {
public:
    using ProgressCallback = std::function<void(int percent, int total, IAlgorithmProcessor*)>;
    // object kind and stage are the model storage's result-object and stage codes
    using CreateResultObjectCallback =
        std::function<std::uint64_t(IModelStorage*, int objectType, std::uint64_t parentId, int stage)>;
    using ScanTransformCallback = std::function<bool(IModelStorage*, std::uint64_t id, double* matrix16)>;
    using TextureInfoCallback = std::function<std::unique_ptr<TextureInfo>(IModelStorage*, std::uint64_t scanKey)>;
    // The stage dispatcher as the store calls it (signature of runSdkAlgorithm, which it defaults to).
    using AlgorithmRunner = std::function<bool(
        int stage, const std::vector<std::shared_ptr<qelta::types::scan>>& inputScans,
        std::vector<std::uint64_t> inputKeys, const std::vector<std::shared_ptr<qelta::types::scan>>& outputScans,
        std::vector<std::uint64_t> targetKeys, double* poses, int threadCount, IAlgorithmCallback* callback,
        qelta::types::iProgress* progress, qelta::types::iCancel* cancel)>;
    // Removes small connected parts of a mesh in place: type 0 keeps the largest part only, type 1
    // drops parts with fewer than `limit` vertices.
    using SmallPartsFilter = std::function<void(qelta::types::triMesh& mesh, int type, int limit)>;

    // settingsSource: a cell holding the settings service pointer, read when a stage asks for a
    // setting; the store does not own it.
    SdkSurfaceStorage(int threadCount, ISettings** settingsSource, ProgressCallback progressCallback,
                      IAlgorithmProcessor* algorithmProcessor, CreateResultObjectCallback createResultObjectCallback,
                      IModelStorage* modelStorage, ScanTransformCallback scanTransformCallback,
                      IModelStorage* secondModelStorage, TextureInfoCallback textureInfoCallback);
    ~SdkSurfaceStorage() override;
    SdkSurfaceStorage(const SdkSurfaceStorage&) = delete;
    SdkSurfaceStorage& operator=(const SdkSurfaceStorage&) = delete;

    // Starts the scan under `scanKey` afresh (a new empty scan with `scanId`), dropping the
    // surfaces of a scan held before under that key. Always true.
    bool addScan(std::uint64_t scanKey, int scanId, const std::vector<std::uint64_t>& linkedScans = {});
    // Moves one surface with its frame and frame placement to the end of another scan; the
    // remaining surfaces of the source are renumbered 0, 1, 2, ...
    bool splitProject(std::uint64_t sourceScanKey, std::uint64_t targetScanKey, std::uint64_t surfaceKey);
    // A scan key removes the scan and its surfaces; a surface key removes the surface and its frame
    // from the scans listing it. Meshes shared elsewhere stay alive.
    bool remove(std::uint64_t key);
    // Refreshes every surface of the listed scans (absent keys are skipped).
    void recomputeSurface(const std::vector<std::uint64_t>& scanKeys);

    bool getSurfaceInfo(std::uint64_t surfaceKey, SdkSurfaceInfo& info) const;
    bool getSurfaceTransform(std::uint64_t surfaceKey, double* matrix16) const;
    bool getSurfaceMarkers(std::uint64_t surfaceKey, std::vector<SdkSurfaceMarker>& markers) const;
    // Appends a copy of each hole loop without clearing `holes`.
    bool getSurfaceHoles(std::uint64_t surfaceKey, std::vector<SdkHoleLoop>& holes) const;
    std::shared_ptr<qelta::types::triMesh> getSurfaceMesh(std::uint64_t surfaceKey) const;

    // The insertion step of surface creation: places a built mesh as frame `frameIndex` of the scan
    // (padding the scan with empty frames), keeps the scan's surface list in frame order and
    // refreshes the new entry. False, changing nothing, when the scan is absent or the surface key
    // is taken.
    bool insertSurface(std::uint64_t scanKey, std::uint64_t surfaceKey, int frameIndex,
                       std::shared_ptr<qelta::types::triMesh> mesh, const double* pose, bool computeHoles);

    // Builds a surface from a frame's source data (see SdkSurfaceCreation.cpp) and files it as
    // frame `frameIndex` of the scan with the given pose. False, with the store unchanged, for an
    // unsupported or unreadable source, an absent scan, a surface key already taken, or a frame
    // index of kMaxFrameIndex or more; a reader's exception is reported on standard output and,
    // when `reason` is given, its refusal is stored there for the user (a reader's own refusal,
    // refusalKind::meshTooLargeForMemory when the mesh could not be held, else the exception's
    // text). `builtShare`, when set, hears the share of a mesh file's surface built so far (0 to
    // 1, rising): its bytes parsed, then its normals, then its hole search. `remarks`, when
    // given, receives what the user should hear of a mesh file that is built: that it holds no
    // vertex, or bytes after its data that were not read.
    bool createSurface(std::uint64_t scanKey, std::uint64_t surfaceKey, unsigned frameIndex,
                       ISurfaceSrcDataProvider* provider, const double* pose, qelta::types::refusal* reason = nullptr,
                       const std::function<void(double)>& builtShare = {},
                       std::vector<qelta::types::refusal>* remarks = nullptr);
    // Copies the encoded photo onto the surface's mesh with its 3x4 projection (12 doubles,
    // row-major) and refreshes the entry; false when the surface is absent.
    bool setSurfacePhoto(std::uint64_t surfaceKey, const SdkSurfacePhotoSource& photo, const double* projection);
    // Frames are padded up to the index a loaded description names, so an absurd index would
    // exhaust memory; a scan holds at most this many frames.
    static constexpr unsigned kMaxFrameIndex = 1u << 20;

    // Runs one processing stage on the scans and surfaces under `keys` (see SdkSurfaceStages.cpp).
    // `runToken` identifies the run for cancellation. False when the stage failed.
    bool runAlgorithmStage(int stage, const std::uint64_t* keys, unsigned count, unsigned runToken);
    // Test seam: the dispatcher and the small-parts filter the stages use.
    void setAlgorithmRunner(AlgorithmRunner runner);
    void setSmallPartsFilter(SmallPartsFilter filter);

    bool AddResults(std::vector<std::uint64_t> sourceKeys, int stage,
                    std::vector<std::shared_ptr<qelta::types::scan>>* results) override;
    bool GetDoubleParameter(int index, double* value) override;
    bool GetFloatParameter(int index, float* value) override;
    bool GetIntParameter(int index, int* value) override;
    bool GetStringParameter(int index, std::string* value) override;
    bool GetBoolParameter(int index, bool* value) override;
    // Checks first that the scan key is held, the counts agree and every surface is present, so a
    // refused replacement leaves the store as it was.
    bool ReplaceScanMeshes(std::uint64_t scanKey, std::shared_ptr<qelta::types::scan> scan) override;
    // Kept until the window takes them after the run (any thread). A registration stage replaces
    // what an earlier one reported for its scans, so what is kept of each scan is what the last
    // registration of it said. The frames far from everything placed stay out of the surfaces
    // the finalizing stage makes of that scan, until a registration of it places them.
    void ReportUnplacedFrames(const UnplacedFrameReport& report) override;
    using UnplacedFrames = UnplacedFrameReport;
    // What the registration stages reported since the last call, in the order reported.
    std::vector<UnplacedFrames> takeUnplacedFrames();
    // The frames of the scan that the finalizing stage leaves out (their indices now), ascending.
    std::vector<std::int64_t> framesSetAside(std::uint64_t scanKey) const;
    // Whether a registration set the surface aside from the finalizing stage (and the view of the
    // projects made of several).
    bool surfaceSetAside(std::uint64_t surfaceKey) const;

    // Brightness ratio between the calibration and the scan's photos (gains in dB, shutter times);
    // 0.5 when a gain or shutter value is unrecorded (-1) or a shutter time is not positive.
    static float exposureFactor(const TextureInfo& info);
    // A lens model is usable only with norm 1000, three radial, two tangential and two centre values.
    static bool distortionIsValid(const TextureInfo& info);

    // Kept until the window takes them after the run (any thread), in the order reported.
    void ReportColourlessFrame(const ColourlessFrameReport& report) override;
    std::vector<ColourlessFrameReport> takeColourlessFrames();
    // Why the last stage failed (empty when none did or the window took it) and what the stages
    // of the run noted, in the order noted; kept until the window takes them (any thread). A
    // stage's start forgets a failure of an earlier one that no one took.
    void ReportStageFailure(const qelta::types::refusal& why) override;
    void ReportStageNote(const qelta::types::refusal& note) override;
    qelta::types::refusal takeStageFailure();
    std::vector<qelta::types::refusal> takeStageNotes();

    // What saves wrote (SdkSurfaceStorage.cpp). Each change of a surface's mesh, photo or pose by
    // an editing tool, a texture change or a stage working in place counts as one edit.
    // `surfaceEdits` gives the count (-1 for an absent surface); a save that wrote the surface as
    // it was after that many edits tells so with `noteSurfaceSaved`. A surface is saved while no
    // edit came after the last save that wrote it; `surfaceEdited` tells whether it was edited.
    std::int64_t surfaceEdits(std::uint64_t surfaceKey) const;
    void noteSurfaceSaved(std::uint64_t surfaceKey, std::int64_t edits);
    bool surfaceSaved(std::uint64_t surfaceKey) const;
    bool surfaceEdited(std::uint64_t surfaceKey) const;
    // Whether an edit by hand changed the surface since processing made it (or since it was
    // loaded): what running the processing again would not make again.
    bool surfaceEditedByHand(std::uint64_t surfaceKey) const;
    // The edits `sourceKey` had when the textured result `texturedKey` was made from it; -1 when
    // that result was not made from it. A save of the textured result holds its source as it was
    // then (a project keeps one result, from which both are read again).
    std::int64_t texturedFromEdits(std::uint64_t texturedKey, std::uint64_t sourceKey) const;

    // Export and serialisation (SdkSurfaceExport.cpp). exportSurface writes the surface in its pose
    // as ".obj" (with MTL and PNG), ".wrl", ".ply" or ".stl" (in any letter case); false for an absent
    // surface or another extension, writer failures throw std::runtime_error. getSurfaceData gives
    // the mesh as stored in "ply" or "obj" form in a new[] array the caller delete[]s (empty for
    // other formats, null with count 0 for an absent surface). The texture operations give the
    // stored bytes of an encoded photo, else the pixels (1, 3 or 4 channels of 8 bits) encoded for
    // the extension "." + format at JPEG quality 100; false without a photo or on failure.
    bool exportSurface(const std::wstring& path, std::uint64_t surfaceKey) const;
    std::uint8_t* getSurfaceData(std::uint64_t surfaceKey, const std::string& format, std::size_t& byteCount) const;
    bool getSurfaceTextureImage(std::uint64_t surfaceKey, const std::string& format,
                                std::vector<std::uint8_t>& bytes) const;
    static bool encodeSurfaceTexture(const SdkSurfaceInfo& info, const std::string& format,
                                     std::vector<std::uint8_t>& bytes);

    // Editing and selection tools of the 3D view (SdkSurfaceEditing.cpp). Flags are one word per
    // vertex (or cloud point), 1 meaning marked; every index is checked against the surface.
    // Deletes the marked vertices (with their faces) or points and the markers whose bit is set
    // (a marker mask of another size leaves the markers); true also for an absent surface.
    bool deleteMarkedVertices(std::uint64_t surfaceKey, qelta::types::span<std::uint32_t> flags,
                              const std::vector<bool>& markerMask);
    // Sets the selected status bit on the marked vertices; false when the count differs from the
    // vertex count, true for an absent surface.
    bool markVertices(std::uint64_t surfaceKey, qelta::types::span<std::uint32_t> flags);
    // Replaces the vertex positions (three floats per vertex) and recomputes the normals present.
    bool setSurfacePoints(std::uint64_t surfaceKey, const float* points);
    // Fills the listed holes of the surface's hole list in order; an index past the list stops
    // with false (holes filled before it stay filled).
    bool fillSurfaceHoles(std::uint64_t surfaceKey, qelta::types::span<std::uint32_t> holes);
    // The number of live vertices i whose value at i + offset is 1.
    unsigned countMarkedVertices(std::uint64_t surfaceKey, qelta::types::span<std::int32_t> values,
                                 std::uint64_t offset) const;
    // kind 0 a point-cloud drawable, 1 a mesh drawable of the surface (view's context current).
    std::unique_ptr<qelta::algorithms::Drawable> createDrawable(std::uint64_t surfaceKey, int kind) const;
    // The store's single smoothing object for a mesh surface and its drawable; true when it exists.
    bool createMarkingHelper(std::uint64_t surfaceKey, std::shared_ptr<qelta::algorithms::VBOMesh> drawable);
    // Deletes it, first restoring the saved positions unless the edits are kept.
    void deleteMarkingHelper(bool keepEdits);
    bool hasMarkingHelper() const { return markingHelper_ != nullptr; }
    // One smoothing step of the brush; false without the object.
    bool smoothMarkedVertices();
    // The store's single magic-wand object (see surfaceSelectionHelper).
    bool createSelectionHelper(std::uint64_t surfaceKey,
                               std::shared_ptr<qelta::algorithms::drawableWithSelection> drawable);
    void deleteSelectionHelper();
    bool readSelection(bool deselect);
    void clearSelectionHelper();

    // Texture images (SdkSurfaceTextures.cpp).
    // Copies the bytes over the decoded image's pixels (a longer range is refused) and keeps the
    // image decoded.
    void replaceSurfaceImagePixels(std::uint64_t surfaceKey, qelta::types::span<std::uint8_t> bytes);
    // Takes the texture brush's painted texture into the photo (GUI thread, the view's context
    // current): an atlas texture (per-face coordinates) has its texels outside the layout filled by
    // the texture inpainting first; the brush then shows the result. False, with the photo as it
    // was, for a missing surface, a painted image of another size or a failed fill (reported on
    // standard output; the brush shows the texture it started from again).
    bool inpaintSurfaceTexture(std::uint64_t surfaceKey, qelta::algorithms::TextureBrush& brush);
    bool setSurfaceImage(std::uint64_t surfaceKey, const SdkSurfacePixels& pixels);
    bool getSurfaceImage(std::uint64_t surfaceKey, std::string& text);
    // Test seam: fills the empty (alpha 0) texels of the photo of the scan's one frame and returns
    // the algorithm runner's code; the default (also for an empty one) runs the texture inpainting
    // algorithm.
    using TextureInpainter = std::function<int(const std::shared_ptr<qelta::types::scan>& scan)>;
    void setTextureInpainter(TextureInpainter inpainter);
    static int runTextureInpainting(const std::shared_ptr<qelta::types::scan>& scan);
    // A shared texture-adjust renderer the store forwards slider values to while it holds one
    // (null drops it). Nothing in the program hands one over: the dialog drives its own.
    void setTextureAdjustRenderer(std::shared_ptr<TextureAdjustRenderer> renderer);
    void setTextureAdjustContrast(int value);
    void setTextureAdjustBrightness(int value);
    void setTextureAdjustColorBalance(int blue, int green, int red);

    // Alignment of surfaces (SdkSurfaceAlignment.cpp). Matrices are 16 doubles, row-major.
    // The rigid transform taking the `align` points onto the `base` points, pairs by index, pairs
    // with a zero point skipped; false (identity out) with fewer than 3 usable pairs.
    static bool alignByPickedPairs(const std::vector<qelta::types::point3f>& base,
                                   const std::vector<qelta::types::point3f>& align, double* out);
    // ICP of the moving surfaces (under the tool's transforms) onto the base surfaces, starting
    // from a marker match when one exists; false when ICP fails or a key is absent.
    bool alignToBase(const std::vector<std::uint64_t>& baseKeys, const std::vector<std::uint64_t>& movingKeys,
                     const std::map<std::uint64_t, qelta::types::matrix4d>& toolTransforms, double* out);
    // Applies M to the surface's pose and its frame transform, or with `alsoRelated` to every scan
    // linked with the surface's owner (returned in `scans`).
    void transformScanFrames(std::uint64_t surfaceKey, const double* m, std::vector<std::uint64_t>& scans,
                             bool alsoRelated);

    // Stage progress and cancellation: a run is cancelled while the cancel counter is at or
    // above its token.
    void progress(int percent) override;
    // One percent further, and the current percent again, under the same rule as progress.
    void progressStep();
    void progressRepeat();
    bool isCancelled() override;
    void cancelCurrentRun();
    // Cancels the run of `runToken` (and every earlier one) also before its first stage has set
    // its token: a cancel that comes between the start of a task and its first stage is kept.
    void cancelRun(std::uint32_t runToken);

private:
    friend class SdkSurfaceStorageInspector;  // read access for consistency checks in tests
    friend class SdkSurfaceStagesInspector;

    bool createSurfaceFromMeshBuffer(std::uint64_t scanKey, std::uint64_t surfaceKey, unsigned frameIndex,
                                     ISurfaceSrcDataProvider* provider, const double* pose,
                                     const std::function<void(double)>& builtShare,
                                     std::vector<qelta::types::refusal>* remarks);
    bool createSurfaceFromArrays(std::uint64_t scanKey, std::uint64_t surfaceKey, unsigned frameIndex,
                                 ISurfaceSrcDataProvider* provider, const double* pose);
    // The store's entry for a key, or null; no lock (stage runs rely on one stage at a time).
    SdkScanEntry* findScan(std::uint64_t key) const;
    SdkSurfaceEntry* findSurface(std::uint64_t key) const;
    // The known scans among a stage's keys, in the order given, and how many surfaces they hold.
    struct StageScans {
        std::vector<const SdkScanEntry*> entries;
        std::vector<std::shared_ptr<qelta::types::scan>> scans;
        std::vector<std::uint64_t> keys;
        std::size_t surfaceTotal = 0;
    };
    bool runStage(int stage, const std::uint64_t* keys, unsigned count, unsigned runToken);
    StageScans gatherStageScans(const std::uint64_t* keys, unsigned count) const;
    bool runRegistration(int stage, const std::uint64_t* keys, unsigned count);
    bool runInPlaceStage(int stage, const std::uint64_t* keys, unsigned count);
    bool runTexturing(const std::uint64_t* keys, unsigned count);
    bool runSelectionCut(const std::uint64_t* keys, unsigned count);
    void attachCalibration(std::uint64_t sourceKey, qelta::types::scan& source);
    // Counts an edit of every surface of the listed scans, one a processing stage made
    // (`byStage`) or one by hand (the lock held).
    void noteScansEdited(const std::vector<std::uint64_t>& scanKeys, bool byStage);

    static void renumber(SdkScanEntry& scanEntry, std::map<std::uint64_t, std::unique_ptr<SdkSurfaceEntry>>& surfaces);

    ISettings** settingsSource_;
    ProgressCallback progressCallback_;
    IAlgorithmProcessor* algorithmProcessor_;
    CreateResultObjectCallback createResultObjectCallback_;
    IModelStorage* modelStorage_;
    ScanTransformCallback scanTransformCallback_;
    IModelStorage* secondModelStorage_;
    TextureInfoCallback textureInfoCallback_;

    // The store's locks. Where one is held while another is taken, it is in this order: mutex_
    // (both maps and every entry), then unplacedLock_ (what registration set aside), then a
    // frame's own wake lock (triMesh, taken as the frame is woken or rests); reportsLock_ is
    // taken alone. So the rest of every frame at a stage's end, under mutex_, waits for a frame
    // being woken, and the set-aside frames are read against the scans they belong to.
    mutable std::mutex mutex_;
    mutable std::mutex unplacedLock_; // guards the two below
    std::vector<UnplacedFrames> unplaced_;
    std::map<std::uint64_t, std::set<std::uint64_t>> setAside_; // surface keys, by scan key
    // Forgets what earlier registrations reported of these scans.
    void forgetUnplaced(const std::vector<std::uint64_t>& scanKeys);
    // The input of the finalizing stage: each scan without its frames set aside (a copy that shares
    // the rest), unless that leaves no frame at all.
    std::vector<std::shared_ptr<qelta::types::scan>> withoutFramesSetAside(const StageScans& in) const;
    std::map<std::uint64_t, std::unique_ptr<SdkScanEntry>> scans_;
    std::map<std::uint64_t, std::unique_ptr<SdkSurfaceEntry>> surfaces_;
    std::mutex reportsLock_; // guards the three below
    std::vector<ColourlessFrameReport> colourless_;
    qelta::types::refusal stageFailure_;
    std::vector<qelta::types::refusal> stageNotes_;

    static AlgorithmRunner defaultAlgorithmRunner();
    static SmallPartsFilter defaultSmallPartsFilter();
    AlgorithmRunner algorithmRunner_ = defaultAlgorithmRunner();
    SmallPartsFilter smallPartsFilter_ = defaultSmallPartsFilter();

    std::unique_ptr<surfaceMarkingHelper> markingHelper_;
    std::uint64_t markingSurface_ = 0; // the surface the smoothing object works on
    bool smoothed_ = false;            // it moved vertices
    std::unique_ptr<surfaceSelectionHelper> selectionHelper_;
    std::uint64_t selectionSurface_ = 0; // the surface the selection object works on
    TextureInpainter textureInpainter_ = runTextureInpainting;
    std::shared_ptr<TextureAdjustRenderer> textureAdjustRenderer_;

    int threadCount_;
    std::atomic<int> progressPercent_{0};
    std::atomic<std::uint32_t> runToken_{0};
    std::atomic<std::uint32_t> cancelCounter_{0};
};
