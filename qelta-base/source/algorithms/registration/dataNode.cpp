/*
 * Holds the registration tree: nodes with a pose, a point cloud and edges to other nodes. A cloud
 * comes from a frame's mesh, from merged keyframes or from given points, and its centroid, box and
 * scatter are measured once at construction. Edges carry the transform a registration found
 * between two nodes. A group node merges its children's clouds and markers into one cloud in its
 * own coordinates, and levels of the tree can later be dissolved by composing poses. Relaxation
 * averages where a node's active edges would place it and turns that into a rigid correction,
 * using the measured moments instead of the points.
 */
#include "algorithms/registration/dataNode.h"

#include <algorithm>
#include <cmath>

#include <Eigen/LU>

#include "algorithms/pointTree.h"
#include "algorithms/registration/icp.h"
#include "algorithms/registration/rigidTransform.h"
#include "scanner/keypoints/Keypoints.h"
#include "types/verify.h"

namespace qelta::algorithms {

using qelta::types::marker;
using qelta::types::triMesh;

// The map names the row order explicitly, so the translation is read from elements 3, 7 and 11.
// Read in column order, the matrix would come out transposed.
Pose poseFromRows(const double* rows)
{
    return Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(rows);
}

qelta::types::matrix4d rowsFromPose(const Pose& pose)
{
    qelta::types::matrix4d out;
    Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(out.data()) = pose;
    return out;
}

// ---------------------------------------------------------------------------------------------
// representationType

representationType::representationType(std::shared_ptr<triMesh> mesh, std::int32_t settingsType)
    : mesh_(std::move(mesh)), settingsType_(settingsType)
{
    // The mask of the frame's border points goes with its data; each registration decides
    // whether to use it.
    auto settings = makeIcpSettings(settingsType_);
    settings->use_skip_mask = true;
    const icp engine(settings);
    icpData_ = mesh_ ? engine.makeData(mesh_->getPoints(), mesh_->getNormals(), mesh_->getPointCount(),
                                       engine.meshMask(*mesh_), false)
                     : engine.makeData(nullptr, nullptr, 0, {}, false);
    measure();
}

// Builds the search tree on first demand and keeps it. The lock makes a second caller wait for
// that tree instead of building another. Data without points is returned as it is, without a tree.
icpDataPtr representationType::getIcpData() const
{
    std::lock_guard<std::mutex> lock(searchLock_);
    if (icpData_ && !icpData_->index && icpData_->points && icpData_->count > 0) {
        // A copy with the tree: whoever holds the data without it keeps what it has.
        auto data = std::make_shared<icp_data>(*icpData_);
        data->index = std::make_shared<pointTree>(data->points, data->count);
        icpData_ = std::move(data);
    }
    return icpData_;
}

// Frees the search tree to save memory; the next call of getIcpData builds it again from the same
// points.
void representationType::releaseSearch()
{
    std::lock_guard<std::mutex> lock(searchLock_);
    if (!icpData_ || !icpData_->index)
        return;
    // A copy without the tree: whoever still holds the old data keeps it whole.
    auto data = std::make_shared<icp_data>(*icpData_);
    data->index.reset();
    icpData_ = std::move(data);
}

representationType::representationType(const std::vector<std::shared_ptr<representationType>>& keyframes,
                                       const std::vector<Pose>& transforms)
{
    // The settings type is taken from the first keyframe on the next line, so the list must not be
    // empty.
    QELTA_VERIFY(!keyframes.empty(), "..\\..\\source\\algorithms\\dataNode", 41, "representationType",
                 "!keyframes.empty()");
    settingsType_ = keyframes.front()->settingsType_;
    // Each keyframe's border points stay marked: where a group's cloud ends, a frame's border is.
    std::vector<std::uint64_t> border;
    for (std::size_t k = 0; k < keyframes.size() && k < transforms.size(); ++k) {
        const auto& frame = *keyframes[k];
        const std::uint64_t n = frame.pointCount();
        const float* p = frame.pointData();
        const float* q = frame.normalData();
        if (!p || !q)
            continue; // nothing to merge, or nothing to register with
        const Eigen::Matrix3d R = transforms[k].topLeftCorner<3, 3>();
        const Eigen::Vector3d t = transforms[k].topRightCorner<3, 1>();
        {
            // getIcpData and releaseSearch may replace the frame's data from another thread, so
            // the mask is read under that frame's lock.
            std::lock_guard<std::mutex> lock(frame.searchLock_);
            const skipMask* mask = frame.icpData_ ? &frame.icpData_->skip_mask : nullptr;
            // This runs before the frame's points are appended, while the size of the merged cloud
            // is still the frame's first index. After a first frame of 1000 points, marked point 7
            // of the second becomes 1007.
            for (std::uint64_t i = 0; mask && i < n; ++i)
                if (mask->test(i))
                    border.push_back(points_.size() + i);
        }
        points_.reserve(points_.size() + n);
        normals_.reserve(normals_.size() + n);
        for (std::uint64_t i = 0; i < n; ++i) {
            const Eigen::Vector3d x = R * Eigen::Vector3d(p[3 * i], p[3 * i + 1], p[3 * i + 2]) + t;
            // Normals are directions, so they are rotated but not shifted.
            const Eigen::Vector3d m = R * Eigen::Vector3d(q[3 * i], q[3 * i + 1], q[3 * i + 2]);
            points_.emplace_back(float(x.x()), float(x.y()), float(x.z()));
            normals_.emplace_back(float(m.x()), float(m.y()), float(m.z()));
        }
    }
    skipMask mask;
    if (!border.empty()) {
        // The mask needs the final point count, so the border indices are gathered first and set
        // here.
        mask = skipMask(points_.size());
        for (const std::uint64_t i : border)
            mask.set(i);
    }
    const icp engine(makeIcpSettings(settingsType_));
    icpData_ = points_.empty() ? engine.makeData(nullptr, nullptr, 0, {}, false)
                               : engine.makeData(points_.front().data(), normals_.front().data(), points_.size(), mask, true);
    measure();
}

// Points without exactly one normal each yield empty registration data, but the points are kept
// and still measured.
representationType::representationType(std::vector<point3f> points, std::vector<point3f> normals,
                                       const skipMask& border, std::int32_t settingsType)
    : points_(std::move(points)), normals_(std::move(normals)), settingsType_(settingsType)
{
    const icp engine(makeIcpSettings(settingsType_));
    icpData_ = points_.empty() || normals_.size() != points_.size()
                   ? engine.makeData(nullptr, nullptr, 0, {}, false)
                   : engine.makeData(points_.front().data(), normals_.front().data(), points_.size(), border, true);
    measure();
}

// Takes two passes because the scatter is summed about the finished centroid. It is a plain sum,
// not divided by the point count: points at x = 0 and x = 2 give centroid 1 and an xx entry of 2.
// The scatter is added to the member, so this must run once per object.
void representationType::measure()
{
    const std::uint64_t n = pointCount();
    const float* p = pointData();
    if (n == 0 || !p)
        return;
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    // The box starts at the first point; starting at zero would pull the origin into the box of a
    // distant cloud.
    boxMin_ = boxMax_ = Eigen::Vector3d(p[0], p[1], p[2]);
    for (std::uint64_t i = 0; i < n; ++i) {
        const Eigen::Vector3d q(p[3 * i], p[3 * i + 1], p[3 * i + 2]);
        sum += q;
        boxMin_ = boxMin_.cwiseMin(q);
        boxMax_ = boxMax_.cwiseMax(q);
    }
    centroid_ = sum / static_cast<double>(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const Eigen::Vector3d d = Eigen::Vector3d(p[3 * i], p[3 * i + 1], p[3 * i + 2]) - centroid_;
        scatter_ += d * d.transpose();
    }
}

std::uint64_t representationType::pointCount() const
{
    if (!points_.empty())
        return points_.size();
    return mesh_ && mesh_->getPoints() ? mesh_->getPointCount() : 0;
}

const float* representationType::pointData() const
{
    if (!points_.empty())
        return points_.front().data();
    return mesh_ ? mesh_->getPoints() : nullptr;
}

const float* representationType::normalData() const
{
    if (!normals_.empty())
        return normals_.front().data();
    return mesh_ ? mesh_->getNormals() : nullptr;
}

bool representationType::hasKeypoints() const
{
    if (keypoints_ && !keypoints_->getPoints().empty())
        return true;
    return mesh_ && mesh_->keypoints() && !mesh_->keypoints()->getPoints().empty();
}

// Own keypoints win when there are some, else the mesh's are returned, which may be null or empty;
// hasKeypoints tells beforehand.
std::shared_ptr<scanner::Keypoints> representationType::getKeypoints() const
{
    if (keypoints_ && !keypoints_->getPoints().empty())
        return keypoints_;
    return mesh_ ? mesh_->keypoints() : nullptr;
}

bool representationType::hasMarkers() const
{
    return !markers_.empty() || (mesh_ && mesh_->hasMarkers());
}

// Here the mesh comes first, unlike with keypoints: markers set on the object show only when there
// is no mesh with markers.
const std::vector<marker>& representationType::getMarkers() const
{
    if (mesh_ && mesh_->hasMarkers())
        return mesh_->getMarkers();
    return markers_;
}

// ---------------------------------------------------------------------------------------------
// edgeType

edgeType::edgeType(const std::shared_ptr<dataNode>& s, const std::shared_ptr<dataNode>& t,
                   std::shared_ptr<icp_statistics> stats)
    : source(s), target(t), statistics(std::move(stats))
{
}

// The stored transform leads from source to target, so seen from the target it is inverted. A node
// that is not the source is taken to be the target without a check.
Pose edgeType::transformFrom(const dataNode* from) const
{
    const Pose sourceToTarget = poseFromRows(statistics->transform.data());
    const auto s = source.lock();
    return s.get() == from ? sourceToTarget : Pose(sourceToTarget.inverse());
}

// The edge holds its ends weakly, so the result is null once that node is gone.
std::shared_ptr<dataNode> edgeType::otherEnd(const dataNode* from) const
{
    auto s = source.lock();
    return s.get() == from ? target.lock() : s;
}

bool edgeType::touches(const dataNode* node) const
{
    return source.lock().get() == node || target.lock().get() == node;
}

// ---------------------------------------------------------------------------------------------
// dataNode

dataNode::dataNode(dataNode* parent, const Pose& transform) : pose(transform), transform_(transform), parent_(parent) {}

void dataNode::replaceChildren(const std::vector<std::shared_ptr<dataNode>>& children)
{
    children_ = children;
    for (const auto& child : children_)
        child->parent_ = this;
}

void dataNode::addChild(const std::shared_ptr<dataNode>& child)
{
    children_.push_back(child);
    child->parent_ = this;
}

// A root and a node missing from its parent's list also give 0, so 0 alone does not prove a first
// child.
std::size_t dataNode::indexInParent() const
{
    if (!parent_)
        return 0;
    const auto& siblings = parent_->children_;
    for (std::size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return i;
    return 0;
}

std::shared_ptr<dataNode> dataNode::previousSibling() const
{
    if (!parent_)
        return nullptr;
    const auto& siblings = parent_->children_;
    for (std::size_t i = 1; i < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return siblings[i - 1];
    return nullptr;
}

std::shared_ptr<dataNode> dataNode::nextSibling() const
{
    if (!parent_)
        return nullptr;
    const auto& siblings = parent_->children_;
    // Written as i + 1 < size because size - 1 would wrap around for an empty list.
    for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i].get() == this)
            return siblings[i + 1];
    return nullptr;
}

edgePtr dataNode::edgeTo(const dataNode* other) const
{
    // The node itself is ruled out because it is an end of its own edges and would match the first
    // one. Both ends are tested below, so the edge is found whichever way it was registered.
    if (!other || other == this)
        return nullptr;
    for (const auto& e : edges_)
        if (e->source.lock().get() == other || e->target.lock().get() == other)
            return e;
    return nullptr;
}

void dataNode::prepare()
{
    // The keyframes are taken from the frames with points: a frame the registration lost has none,
    // and as the group's last frame it would leave the group's cloud without its end.
    std::vector<std::size_t> withPoints;
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i]->representation && children_[i]->representation->pointCount() != 0)
            withPoints.push_back(i);
    const std::size_t n = withPoints.size();
    if (children_.empty())
        return;
    // With 45 usable frames the step is 20, giving frames 0, 20 and 40, and the last one, 44, is
    // added below. With 200 the step is 40, so a long group is thinned to a handful of keyframes.
    const std::size_t step = std::max<std::size_t>(20, n / 5);
    std::vector<representationPtr> keyframes;
    std::vector<Pose> poses;
    for (std::size_t k = 0; k < n; k += step) {
        keyframes.push_back(children_[withPoints[k]]->representation);
        poses.push_back(children_[withPoints[k]]->pose);
    }
    // The last frame is added unless the stride already ended on it, as with 41 frames. The test
    // for n > 0 keeps n - 1 from wrapping around.
    if (n > 0 && (n - 1) % step != 0) {
        keyframes.push_back(children_[withPoints[n - 1]]->representation);
        poses.push_back(children_[withPoints[n - 1]]->pose);
    }
    // A group without points at all (its first frame is empty) keeps an empty cloud.
    if (n == 0 && children_.front()->representation) {
        // The merged cloud's constructor demands at least one keyframe, so the empty one is passed
        // on.
        keyframes.push_back(children_.front()->representation);
        poses.push_back(children_.front()->pose);
    }

    // Markers seen by several frames, where they agree within 3 units, averaged.
    std::vector<std::vector<marker>> clusters;
    for (const auto& child : children_) {
        if (!child->representation || !child->representation->hasMarkers())
            continue;
        for (marker m : child->representation->getMarkers()) {
            const Eigen::Vector4d c = child->pose * Eigen::Vector4d(m.centre[0], m.centre[1], m.centre[2], 1.0);
            m.centre = point3f(float(c.x()), float(c.y()), float(c.z()));
            // A marker is compared with the first of each cluster, not with its mean, so the order
            // matters. Markers at x = 0, 2 and 4 give one cluster of 0 and 2, merged at 1; the one
            // at 4 stays alone and is dropped.
            auto home = std::find_if(clusters.begin(), clusters.end(), [&](const std::vector<marker>& cluster) {
                return (cluster.front().centre - m.centre).norm() <= 3.0f;
            });
            if (home != clusters.end())
                home->push_back(m);
            else
                clusters.push_back({m});
        }
    }
    std::vector<marker> merged;
    for (const auto& cluster : clusters) {
        if (cluster.size() < 2)
            continue;
        point3f sum(0.f, 0.f, 0.f);
        for (const auto& m : cluster)
            sum += m.centre;
        marker mean;
        mean.centre = sum / static_cast<float>(cluster.size());
        merged.push_back(mean);
    }

    auto group = std::make_shared<representationType>(keyframes, poses);
    group->setMarkers(std::move(merged));
    representation = group;
}

// Dissolves one level: grandchildren move up, their poses first leading into the child's
// coordinates and then into this node's. Children without children of their own stay only if they
// have points.
void dataNode::collapse()
{
    std::vector<std::shared_ptr<dataNode>> next;
    for (const auto& child : children_) {
        if (child->children_.empty()) {
            if (child->representation && child->representation->pointCount() != 0)
                next.push_back(child);
            continue;
        }
        for (const auto& grandchild : child->children_) {
            grandchild->pose = child->pose * grandchild->pose;
            next.push_back(grandchild);
        }
    }
    // The new parent is set before the old list, and with it this node's hold on the dissolved
    // groups, is released at the end of the function.
    for (const auto& node : next)
        node->parent_ = this;
    children_.swap(next);
}

// Works from the bottom up, since collapse lifts nodes by a single level. An inner child left with
// no children is then judged like a leaf, by its own cloud.
void dataNode::flatten()
{
    for (const auto& child : children_)
        if (!child->children_.empty())
            child->flatten();
    collapse();
}

// Returns the correction to apply on the left of the pose. If the pose is the identity and two
// edges propose shifts of 1 and 3 along x, the mean is a shift of 2, and so is the correction.
Pose dataNode::relaxationCorrection() const
{
    Pose sum = Pose::Zero();
    int k = 0;
    for (const auto& e : edges_) {
        if (!e->isActive())
            continue;
        const auto other = e->otherEnd(this);
        if (!other)
            continue;
        // The edge leads from this node into the other's coordinates and the other's pose leads on
        // from there, so the product is the pose this edge proposes for this node.
        sum += other->pose * e->transformFrom(this);
        ++k;
    }
    // With no usable edge, or no points to fit, the node stays where it is; this also guards the
    // division by k.
    if (k == 0 || !representation || representation->pointCount() == 0)
        return Pose::Identity();
    const Pose A = sum / static_cast<double>(k); // a mean of matrices, not itself rigid

    // The rigid fit of pose p onto A p over every point p, in closed form: both maps are affine,
    // so the centroids are the maps of the points' centroid and the cross-covariance is
    // R_pose . scatter . A_linear^T.
    const Eigen::Vector3d c = representation->centroid();
    const Eigen::Matrix3d Rp = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3d sourceMean = Rp * c + pose.topRightCorner<3, 1>();
    const Eigen::Vector3d targetMean = A.topLeftCorner<3, 3>() * c + A.topRightCorner<3, 1>();
    // The scatter is not divided by the point count, which scales this matrix but leaves the best
    // rotation the same.
    const Eigen::Matrix3d S = Rp * representation->scatter() * A.topLeftCorner<3, 3>().transpose();
    const Eigen::Matrix3d R = hornRotation(S.cast<float>());
    Pose C = Pose::Identity();
    C.topLeftCorner<3, 3>() = R;
    // The shift is chosen after the rotation so that the rotated source centroid lands on the
    // target centroid.
    C.topRightCorner<3, 1>() = targetMean - R * sourceMean;
    return C;
}

// ---------------------------------------------------------------------------------------------
// surfaceDataNode

surfaceDataNode::surfaceDataNode(dataNode* parent, std::shared_ptr<triMesh> frame, const Pose& transform,
                                 std::pair<std::int64_t, std::int64_t> index, std::int32_t settingsType)
    : dataNode(parent, transform), scanIndex(index.first), frameIndex(index.second)
{
    // A null frame still gets a representation, one with an empty cloud.
    representation = std::make_shared<representationType>(std::move(frame), settingsType);
}

} // namespace qelta::algorithms
