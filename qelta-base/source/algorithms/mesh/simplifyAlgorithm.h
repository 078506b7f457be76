// The simplification stage: every frame of every input scan is decimated to a target face count
// with our own decimater and the library's quadric ranking (meshSimplifier), thresholds relaxed
// while the count is above the target and still falling, then tidied with meshCleanup. The input
// scans are not changed; runs on all runner threads, one frame at a time, and a frame of
// meshSimplifier::blockPathFaces faces or more is decimated in blocks on all the stage's threads
// (simplifyInBlocks.cpp), the same on every thread count; cancellation is tested before and after
// each frame and stops a running decimation at the next collapse.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "algorithms/mesh/frameStage.h"
#include "algorithms/mesh/meshStageSettings.h"
#include "types/scopedTimer.h"
#include "types/triMesh.h"

namespace OpenMesh {
namespace Decimater {
template <class MeshT>
class BaseDecimaterT;
}
} // namespace OpenMesh

namespace qelta::algorithms {

struct DecimaterInit;

// Maps one frame's decimation percent onto the whole stage: (finished frames * 100 + p) / frames,
// passed on only when larger than the last value passed on. Callable from every runner thread.
class simplifyProgress : public qelta::types::iProgress {
public:
    simplifyProgress(qelta::types::iProgress* parent, int stepCount) : parent_(parent), stepCount_(stepCount) {}
    void progress(int percent) override;
    void setStep(int step);
    int step() const;

private:
    qelta::types::iProgress* parent_;
    mutable std::mutex lock_;
    int step_ = 0;
    int lastReported_ = 0;
    int stepCount_;
};

// Decimation of one mesh; lives on the stack of the thread that simplifies one frame.
class meshSimplifier {
public:
    using Mesh = qelta::types::triMeshKernel;
    // Meshes with at least this many faces are decimated in blocks, on every thread.
    static constexpr std::int64_t blockPathFaces = 200000;

    // Takes the mesh to decimate; it is read, never changed, and must outlive the simplifier.
    meshSimplifier(const simplifySettings& settings, const Mesh& source);
    // The same for a frame, awake or at rest. A resting frame stays at rest: the block path reads
    // its points and faces as they rest, and the one-thread path makes a kernel of its own.
    meshSimplifier(const simplifySettings& settings, const qelta::types::triMesh& frame);
    ~meshSimplifier();
    meshSimplifier(const meshSimplifier&) = delete;
    meshSimplifier& operator=(const meshSimplifier&) = delete;

    // Decimates towards `target` faces and returns the result as a new mesh; reachedFaces() tells
    // the face count reached. `progress` and `cancel` may be null.
    std::shared_ptr<qelta::types::triMesh> simplify(std::int32_t target, qelta::types::iProgress* progress,
                                                    qelta::types::iCancel* cancel);
    std::int64_t reachedFaces() const { return target_; }
    // Whether the last simplify() decimated in blocks (a frame the blocks could not hold goes the
    // one-thread way).
    bool decimatedInBlocks() const { return inBlocks_; }
    // Whether the mesh is decimated in blocks: our decimater, no module that needs the whole mesh
    // at once, at least blockPathFaces faces, more than `target`, and nothing locked, marked as a
    // feature or deleted.
    bool takesBlockPath(std::int32_t target) const;

    // The threads a large mesh is decimated on (in blocks, simplifyInBlocks.cpp); the result is
    // the same for every count.
    void setThreads(int threads) { threads_ = threads; }

    // At every boundary vertex where several fans meet, adds triangles between consecutive
    // boundary edges until one gap is left (or the attempts are used up).
    static void fillBoundaryGaps(Mesh& mesh);
    // The same for the listed vertices alone, in their order. A closing never opens a gap, so the
    // vertices with gaps, in index order, give the mesh of the whole pass.
    static void fillBoundaryGaps(Mesh& mesh, const std::vector<Mesh::VertexHandle>& vertices);
    // A mesh decimated in blocks comes with its vertices on a block border marked (a vertex
    // property, which garbage collection keeps). This turns the edges round them that face an
    // angle wider than 140 degrees when that gives the two triangles a larger smallest angle and
    // the four corners lie nearly in one plane, then drops the marks; a mesh without them stays as
    // it is. The same on every thread count. The stage calls it after the clean-up.
    static void smoothSeams(Mesh& mesh, int threads);
    // The name of the vertex property that marks them.
    static constexpr const char* seamMarks = "block seam";

private:
    // The source's kernel; for a resting frame made on the first call.
    const Mesh& source();
    // The working copy of the source: all but one boundary gap at each vertex closed, face
    // normals computed.
    void copySource();
    void setupDecimater();
    unsigned decimatePass();
    // Decimates the mesh in blocks on threads_ threads, leaving the result in mesh_; false (mesh_
    // untouched) when the mesh cannot be cut into blocks.
    bool simplifyInBlocks(std::int32_t target);

    simplifySettings settings_;
    const Mesh* source_ = nullptr;                      // null until source() wakes resting_
    const qelta::types::triMesh* resting_ = nullptr;    // the frame, when it came at rest
    Mesh woken_;                                        // its kernel, once the one-thread path needs it
    std::shared_ptr<Mesh> mesh_;
    std::shared_ptr<DecimaterInit> decimater_;
    qelta::types::iProgress* progress_ = nullptr;
    qelta::types::iCancel* cancel_ = nullptr;
    std::int64_t target_ = 0;
    int threads_ = 1;
    bool inBlocks_ = false;
    std::shared_ptr<qelta::types::triMesh> made_; // the mesh the block path built, whose kernel mesh_ is
};

// The boundary gaps at v beyond the first, which meshSimplifier::fillBoundaryGaps closes.
int gapsToClose(const meshSimplifier::Mesh& mesh, meshSimplifier::Mesh::VertexHandle v);

class simplifyAlgorithm : public frameStage {
public:
    simplifyAlgorithm(const simplifySettings& settings, const meshCleanupSettings& cleanup);
    ~simplifyAlgorithm() override;
    const char* name() override { return "simplify algorithm"; }
    int init(algorithmData* record) override;
    int run(int part) override;

private:
    simplifySettings settings_;
    meshCleanupSettings cleanup_;
    std::unique_ptr<simplifyProgress> stageProgress_;
    qelta::types::scopedTimer timer_{"simplify algorithm"};
};

} // namespace qelta::algorithms
