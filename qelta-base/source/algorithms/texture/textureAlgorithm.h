// The texturing stage ("texturize algorithm"): gives a copy of a mesh a UV atlas and one texture
// blended on the GPU from the photos of the frame scans. Follows the algorithmBase contract.
//
// Input scan 0 is the surface: its frame 0 is the mesh, its scan transform becomes the result's
// frame transform. Input scans 1..n-1 are the photo sources: each frame whose photo record holds
// an image contributes that photo (undistorted with the scan's lens model, sharpened), projected
// through the frame's photo matrix and frame transform, corrected by the scan's photo tabulation
// (the scan's exposure factor travels with the photo but does not scale it). Init appends output scan 0 (id -1): its only frame is the working mesh
// (the surface's vertices and faces) whose photo record receives the atlas coordinates and the
// texture (8-bit BGR, textureWidth x textureHeight).
//
// Init, run with part 0 and finish must run on one thread, which owns the hidden OpenGL context
// from init to finish; the other parts return at once. The atlas is computed on one extra thread,
// started in init, while the photos are prepared and the calling thread estimates visibility;
// run joins it. Every parallel loop of the stage, the atlas's included, runs on the runner's
// thread count. Results: init 1 without data; run 0, 2 when
// cancelled, 3 when the mesh got no texture coordinates; failures are exceptions ("createAtlas()
// failed", the hidden context's and the blender's texts, "array index out of range" for a surface
// scan without frames).
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "algorithms/algorithmBase.h"
#include "algorithms/texture/textureReport.h"
#include "algorithms/texture/textureSettings.h"
#include "types/refusal.h"

namespace qelta::types {
class triMesh;
} // namespace qelta::types

namespace qelta::algorithms {

class textureBlender;
class textureProgress;
class HiddenGLContextProvider;

class textureAlgorithm : public algorithmBase, public textureReport {
public:
    textureAlgorithm(const textureAtlasSettings& atlas, const textureBlendSettings& blend);
    ~textureAlgorithm() override;

    const char* name() override;
    int threadCount() override;
    int init(algorithmData* data) override;
    int run(int part) override;
    int finish() override;
    int cleanup() override;
    const std::vector<colourlessFrame>& colourless() const override { return colourless_; }

private:
    // Runner part 0's work, on the runner's thread count.
    int texture();
    // "photo of frame 3: <why>; the frame gives no colour" in the run's log, and the frame in
    // the report.
    void logColourlessFrame(std::size_t scan, int frame, const qelta::types::refusal& why);
    void releaseGPU();
    void joinAtlas();

    // The atlas and the visibility estimation share the first part of the bar, the blending the
    // rest; made before the atlas thread starts, which reports into it.
    std::shared_ptr<textureProgress> stageProgress;
    textureAtlasSettings atlasSettings;
    textureBlendSettings blendSettings;
    std::shared_ptr<qelta::types::triMesh> workingMesh;
    std::shared_ptr<textureBlender> blender;
    std::shared_ptr<HiddenGLContextProvider> glContext;
    // Computes the atlas from init on; joined by run, and by whatever ends the algorithm first.
    std::thread atlasThread;
    int atlasResult = 0;
    // Each photo given to the blender: its frame, and why it could not be made again for its
    // upload (written by the blender's loop, one photo to a thread).
    struct remadePhoto {
        std::size_t scan = 0;
        int frame = 0;
        qelta::types::refusal refusal;
    };
    std::shared_ptr<std::vector<remadePhoto>> remade = std::make_shared<std::vector<remadePhoto>>();
    std::vector<colourlessFrame> colourless_;
};

} // namespace qelta::algorithms
