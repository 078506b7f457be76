// The ICP engine: registers a source cloud onto a target cloud by iterative closest points with
// point-to-plane steps. Clouds are prepared once (positions, normals, optional skip mask, kd-tree)
// and may be shared by engines on several threads; each iteration finds nearest neighbours in one
// or both directions, drops pairs with incompatible normals and the farthest share, and takes one
// step of `estimatePointToPlaneTransform`, which also honours fixed feature pairs (texture-keypoint
// or marker matches). The work of an iteration is split into fixed blocks of samples that the
// threads of the caller's arena share (the caller waits for them, running only these blocks), and
// the blocks' results are joined in block order: a run gives the same result on any thread count.
// After the first iteration each sample's search is bounded by its previous neighbour.
//
// Transforms: with I the source's initial transform and F the target frame transform, the run
// starts from T0 = F^-1 I (source into target coordinates) and reports R = F T_best I^-1; with I
// and F the two poses in a common frame, R I is the corrected source pose. A failed run (no
// correspondence, or fewer than 12 after trimming, or data without points, normals or index)
// returns false and reports error -1, the identity as transform (no correction) and the count
// reached; it never throws, except `align` on an engine without settings.
#pragma once

#include <memory>
#include <vector>

#include "algorithms/registration/icpRecords.h"

namespace qelta::types {
class scan;
class triMesh;
} // namespace qelta::types

namespace qelta::algorithms {

class pointTree;

// One bit per point; an empty mask refuses nothing.
struct skipMask {
    std::vector<std::uint32_t> words;
    std::uint64_t bits = 0;

    skipMask() = default;
    explicit skipMask(std::uint64_t count) : words((count + 31) / 32, 0u), bits(count) {}
    bool empty() const { return bits == 0; }
    void set(std::uint64_t i) { words[i >> 5] |= 1u << (i & 31); }
    bool test(std::uint64_t i) const { return i < bits && (words[i >> 5] >> (i & 31) & 1u) != 0; }
};

// A cloud prepared for the engine. The arrays are not owned: the mesh or buffer that holds them
// outlives the data. Read-only once built, so engines on several threads may share it.
struct icp_data {
    const float* points = nullptr;  // count x, y, z triples
    const float* normals = nullptr; // one per point
    std::uint64_t count = 0;
    skipMask skip_mask;
    std::shared_ptr<pointTree> index; // over `points`; empty when not asked for
};

using icpDataPtr = std::shared_ptr<icp_data>;

// Working state of one run (see icp::run).
struct icp_state {
    icpCorrespondences features;        // copy of the feature pairs; sources moved by `transform`
    icpCorrespondences correspondences;
    std::vector<std::uint64_t> source_samples;
    std::vector<point3f> source_sample_points; // moved by `transform`
    std::vector<std::size_t> source_neighbours; // size_t(-1): none within the radius
    std::vector<float> source_distances;
    std::vector<std::uint64_t> target_samples;
    std::vector<point3f> target_sample_points; // moved by `inverse`
    std::vector<std::size_t> target_neighbours;
    std::vector<float> target_distances;
    // The samples of each side in the order of their own cloud's kd-tree, the order the searches
    // take them in.
    std::vector<std::uint32_t> source_order, target_order;
    matrix4d transform;
    matrix4d inverse;
    double rotation[9];
};

class icp {
public:
    explicit icp(icpSettingsPtr settings);
    ~icp();

    // References `points` and `normals` (count triples each) and copies the mask. Builds the
    // kd-tree when asked and there are points.
    icpDataPtr makeData(const float* points, const float* normals, std::uint64_t count, const skipMask& mask,
                        bool buildIndex) const;
    // Over the mesh's own arrays; with the flag, the kd-tree and the mask `meshMask` gives.
    icpDataPtr makeMeshData(const qelta::types::triMesh& mesh, bool buildIndexAndMask) const;
    // When the settings use a skip mask and the mesh has faces, a mask of its boundary and
    // isolated vertices; else an empty one.
    skipMask meshMask(const qelta::types::triMesh& mesh) const;

    // `features`: fixed pairs, sources in source coordinates, targets in target coordinates.
    bool run(const icpDataPtr& source, const matrix4d& initial, const icpDataPtr& target, const matrix4d& targetFrame,
             icp_statistics& out, const icpCorrespondences& features = {});
    // Throws std::runtime_error "icp error: algorithm has not been initialized properly." without
    // settings.
    bool align(const qelta::types::triMesh& source, const matrix4d& initial, const qelta::types::triMesh& target,
               const matrix4d& targetFrame, icp_statistics& out, const icpCorrespondences& features = {});
    bool alignFromIdentity(const qelta::types::triMesh& source, const qelta::types::triMesh& target,
                           icp_statistics& out, const icpCorrespondences& features = {});

    const icp_statistics& best() const { return best_; }
    const std::shared_ptr<icp_state>& state() const { return state_; }
    const icpSettingsPtr& settings() const { return settings_; }

private:
    void findCorrespondences(const icp_data& source, const icp_data& target);
    void trimCorrespondences(float share);
    bool fail(icp_statistics& out, std::uint64_t count);

    icpSettingsPtr settings_;
    icp_statistics best_;
    std::shared_ptr<icp_state> state_;
    std::vector<icpCorrespondences> blocks_; // the pairs each block of samples found, kept for reuse
    std::vector<std::uint64_t> blockBorders_; // per block, the pairs its search found on a masked border
    std::uint64_t borderPairs_ = 0;           // of the last search, all blocks
};

// Computes the normals the engine needs on every frame of the scans (null scans and frames are
// passed over), each mesh once even when scans share it, on `threads` threads.
void computeFrameNormals(const std::vector<std::shared_ptr<qelta::types::scan>>& scans, int threads);

} // namespace qelta::algorithms
