// The nodes of the pose-graph registration: a tree (root, one node per scan, one per group of
// consecutive frames, one per frame) whose nodes carry poses relative to their parent and, where
// they take part in a registration, a representation (points, normals, kd-tree, markers, texture
// keypoints) for the ICP engine; edges join two nodes with the result of registering one onto the
// other. Poses are rigid 4x4 transforms (Eigen, column by column); T(X->Y) maps X's coordinates
// into Y's, so pose(X) = pose(Y) T(X->Y). Nodes own their children and hold their edges; edges
// refer to their nodes weakly. A merged representation of no keyframes throws
// scanner::VerifyError; everything else signals absence by a null result.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/LU>

#include "algorithms/registration/icp.h"
#include "types/triMesh.h"

namespace scanner {
class Keypoints;
}

namespace qelta::algorithms {

using Pose = Eigen::Matrix4d;

// The geometry of one frame (its mesh's own arrays) or of a group (the merged, posed points of its
// keyframes and the markers its frames agree on), with the mask of the frames' border points that
// registrations within one scan leave out. Immutable once built.
class representationType {
public:
    // A frame: the mesh's points and normals; its kd-tree is built when a registration first
    // asks for the data.
    representationType(std::shared_ptr<qelta::types::triMesh> mesh, std::int32_t settingsType);
    // A group: every point of every keyframe moved by that keyframe's pose, normals turned alike.
    representationType(const std::vector<std::shared_ptr<representationType>>& keyframes,
                       const std::vector<Pose>& transforms);
    // Points and normals of one's own, with the mask of their border points and their kd-tree.
    representationType(std::vector<point3f> points, std::vector<point3f> normals, const skipMask& border,
                        std::int32_t settingsType);

    std::uint64_t pointCount() const;
    const float* pointData() const;
    const float* normalData() const;
    bool hasKeypoints() const;
    std::shared_ptr<scanner::Keypoints> getKeypoints() const;
    bool hasMarkers() const;
    const std::vector<qelta::types::marker>& getMarkers() const;
    void setMarkers(std::vector<qelta::types::marker> markers) { markers_ = std::move(markers); }
    // The data with its kd-tree (built here on first use, or again after `releaseSearch`). Any
    // thread; a registration holding the data keeps its tree alive.
    icpDataPtr getIcpData() const;
    // Lets the kd-tree go (the points, normals and mask stay) once no registration needs it.
    void releaseSearch();
    std::int32_t getSettingsType() const { return settingsType_; }
    // Mean and scatter (sum of (p - mean)(p - mean)^T) of the points, for the relaxation.
    const Eigen::Vector3d& centroid() const { return centroid_; }
    const Eigen::Matrix3d& scatter() const { return scatter_; }
    // The points' bounding box; both corners zero without points.
    const Eigen::Vector3d& boxMin() const { return boxMin_; }
    const Eigen::Vector3d& boxMax() const { return boxMax_; }

private:
    void measure();

    std::shared_ptr<qelta::types::triMesh> mesh_;
    mutable std::mutex searchLock_; // guards icpData_, which a frame's first use replaces
    mutable icpDataPtr icpData_;
    std::vector<point3f> points_;
    std::vector<point3f> normals_;
    std::shared_ptr<scanner::Keypoints> keypoints_; // no operation sets it: the mesh's serve
    std::vector<qelta::types::marker> markers_;
    std::int32_t settingsType_ = 0;
    Eigen::Vector3d centroid_ = Eigen::Vector3d::Zero();
    Eigen::Matrix3d scatter_ = Eigen::Matrix3d::Zero();
    Eigen::Vector3d boxMin_ = Eigen::Vector3d::Zero(), boxMax_ = Eigen::Vector3d::Zero();
};

using representationPtr = std::shared_ptr<representationType>;

class dataNode;

struct edgeType {
    edgeType(const std::shared_ptr<dataNode>& source, const std::shared_ptr<dataNode>& target,
             std::shared_ptr<icp_statistics> statistics);

    std::weak_ptr<dataNode> source; // the node that was registered (moved)
    std::weak_ptr<dataNode> target; // the node it was registered onto
    std::shared_ptr<icp_statistics> statistics;
    std::atomic<bool> active{true};

    void setActive(bool on) { active.store(on); }
    bool isActive() const { return active.load(); }
    // T(from->other end), from the statistics' transform (T(source->target)) or its inverse.
    Pose transformFrom(const dataNode* from) const;
    // The other end seen from `from`; null when it is gone.
    std::shared_ptr<dataNode> otherEnd(const dataNode* from) const;
    bool touches(const dataNode* node) const;
};

using edgePtr = std::shared_ptr<edgeType>;

class dataNode {
public:
    explicit dataNode(dataNode* parent = nullptr, const Pose& transform = Pose::Identity());
    virtual ~dataNode() = default;

    const Pose& transform() const { return transform_; }
    Pose pose;
    representationPtr representation;

    dataNode* getParent() const { return parent_; }
    void setParent(dataNode* parent) { parent_ = parent; }
    const std::vector<std::shared_ptr<dataNode>>& getChildren() const { return children_; }
    std::size_t childCount() const { return children_.size(); }
    void reserveChildren(std::size_t n) { children_.reserve(n); }
    const Pose& childPose(std::size_t i) const { return children_[i]->pose; }
    const std::vector<edgePtr>& getEdges() const { return edges_; }

    void addChild(const std::shared_ptr<dataNode>& child);
    // Puts `children` in place of the node's children, each with this node as its parent.
    void replaceChildren(const std::vector<std::shared_ptr<dataNode>>& children);
    void addEdge(const edgePtr& edge) { edges_.push_back(edge); }
    // Position among the parent's children; 0 without parent or when not found.
    std::size_t indexInParent() const;
    std::shared_ptr<dataNode> previousSibling() const;
    std::shared_ptr<dataNode> nextSibling() const;
    // The first edge joining this node and `other`; null for null, this node itself, or none.
    edgePtr edgeTo(const dataNode* other) const;

    // A group's merged representation from its frame children (of the n frames with points, every
    // max(20, n / 5)-th from the first, and the last; markers that at least two frames saw within 3
    // units, averaged).
    void prepare();
    // Replaces each child that has children by those children (their poses composed with its
    // own) and drops childless children without points.
    void collapse();
    // Collapses depth first until the children are the former leaves.
    void flatten();
    // The rigid correction C that brings this node's points, in the least-squares sense, to the
    // mean of the poses its active edges predict for it (identity without active edges).
    Pose relaxationCorrection() const;

private:
    Pose transform_;
    dataNode* parent_;
    std::vector<std::shared_ptr<dataNode>> children_;
    std::vector<edgePtr> edges_;
};

// One frame: its scan's position in the input and its own position in the scan.
class surfaceDataNode : public dataNode {
public:
    surfaceDataNode(dataNode* parent, std::shared_ptr<qelta::types::triMesh> frame, const Pose& transform,
                    std::pair<std::int64_t, std::int64_t> index, std::int32_t settingsType);

    std::pair<std::int64_t, std::int64_t> index() const { return {scanIndex, frameIndex}; }

    std::int64_t scanIndex;
    std::int64_t frameIndex;
};

// Row-major 16 doubles (scan frame transforms, ICP results) and poses.
Pose poseFromRows(const double* rows);
qelta::types::matrix4d rowsFromPose(const Pose& pose);

} // namespace qelta::algorithms
