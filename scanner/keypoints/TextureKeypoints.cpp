/*
 * Creates texture keypoints, either from stored positions or by lifting image keypoints onto a
 * surface. For lifting, the surface points are projected into the image and indexed by pixel; a
 * plane is fitted to those near each keypoint, and the keypoint's viewing ray is cut with that
 * plane. A keypoint that fails any step is dropped from all result lists together, so positions,
 * descriptor rows and image positions share one index. Storing hands the cloud and the
 * descriptor-bearing object to the frame container separately.
 */
#include "scanner/keypoints/TextureKeypoints.h"

#include <cmath>

#include <nanoflann.hpp>

#include "scanner/planes/RansacPlaneFit.h"

namespace scanner {

namespace {

using qelta::types::point3f;

// The surface points seen from the camera, as a 2-D kd-tree over their pixel positions. Points
// that do not project (behind the camera) are left out of the tree.
class SurfaceProject {
public:
    SurfaceProject(CloudPoints points, const ImageProjection& projection)
    {
        for (std::int64_t i = 0; i < points.count; ++i) {
            const cv::Point2f pixel = projection.toPixel(points[i]);
            if (std::isfinite(pixel.x) && std::isfinite(pixel.y)) {
                projected_.push_back(pixel);
                points_.push_back(points[i]);
            }
        }
        // The tree keeps a reference to this object and reads its points through the functions
        // below. The arrays must therefore be filled before the build and stay unchanged
        // afterwards, and the object must not move.
        index_ = std::make_unique<Tree>(2, *this, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        index_->buildIndex();
    }

    // The surface points projecting within 30 pixels of `pixel`, in the tree's hit order.
    const std::vector<point3f>& findNeighbours(const cv::Point2f& pixel)
    {
        // The result buffer is reused, so a returned reference shows the new hits after the next
        // call.
        neighbours_.clear();
        hits_.clear();
        if (!projected_.empty()) {
            const float query[2] = {pixel.x, pixel.y};
            // This metric works with squared distances, so 900 stands for a radius of 30 pixels.
            // The last argument leaves the hits unsorted.
            index_->radiusSearch(query, 900.0f, hits_, nanoflann::SearchParams(32, 0.0f, false));
        }
        for (const auto& hit : hits_)
            neighbours_.push_back(points_[hit.first]);
        return neighbours_;
    }

    // nanoflann's data set interface.
    std::size_t kdtree_get_point_count() const { return projected_.size(); }
    float kdtree_get_pt(std::size_t i, std::size_t d) const { return d == 0 ? projected_[i].x : projected_[i].y; }
    template <class Box>
    bool kdtree_get_bbox(Box&) const
    {
        // False tells nanoflann to compute the bounding box from the points itself.
        return false;
    }

private:
    using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, SurfaceProject>,
                                                     SurfaceProject, 2, std::size_t>;

    // Entry i here and entry i of the pixel list belong to the same surface point; a tree hit's
    // index relies on this.
    std::vector<point3f> points_;
    std::vector<cv::Point2f> projected_;
    std::vector<point3f> neighbours_;
    std::vector<std::pair<std::size_t, float>> hits_;
    std::unique_ptr<Tree> index_;
};

bool finite(const point3f& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

} // namespace

// No image and no image positions are set here, so saveMatchDebugImage returns false for such
// keypoints.
std::shared_ptr<TextureKeypoints> TextureKeypoints::create(std::vector<point3f> points, cv::Mat descriptors)
{
    std::shared_ptr<TextureKeypoints> k(new TextureKeypoints());
    // keypoints from stored data carry no surface direction: every normal is the zero vector
    std::vector<point3f> normals(points.size(), point3f(0.f, 0.f, 0.f));
    k->cloud_ = std::make_shared<VectorCloud>(std::move(points), std::move(normals));
    // the caller's matrix may be reused after the call, so the object keeps its own copy
    k->descriptors_ = std::make_shared<const cv::Mat>(descriptors.clone());
    return k;
}

std::shared_ptr<TextureKeypoints> TextureKeypoints::create(const std::vector<cv::KeyPoint>& keypoints,
                                                           const cv::Mat& descriptors, const Cloud& surface,
                                                           const ImageProjection& projection,
                                                           const std::shared_ptr<cv::Mat>& image, SeedSource seeds)
{
    seeds = requireSeeds(std::move(seeds), "the keypoint lifting");
    std::shared_ptr<TextureKeypoints> k(new TextureKeypoints());
    // A null image becomes an empty matrix, and a given one is cloned so later changes by the
    // caller do not show.
    k->image_ = std::make_shared<const cv::Mat>(image ? image->clone() : cv::Mat());
    cv::Mat kept;
    std::vector<point3f> positions, normals;
    // Without a projector or an image size nothing can be lifted, and the result is an object with
    // no keypoints rather than an error.
    if (projection.projector && projection.width > 0 && projection.height > 0) {
        SurfaceProject surfaceProject(surface.getPoints(), projection);
        const RansacPlaneFit planeFit(0.8660254f, std::move(seeds));
        const int rows = descriptors.rows;
        // Keypoints beyond the last descriptor row are ignored, since they could not be matched to
        // a descriptor.
        for (std::size_t i = 0; i < keypoints.size() && static_cast<int>(i) < rows; ++i) {
            const cv::Point2f q = keypoints[i].pt;
            const auto& neighbours = surfaceProject.findNeighbours(q);
            if (neighbours.empty())
                continue;
            const auto plane = planeFit.fit(CloudPoints(neighbours), CloudPoints());
            if (!plane.found)
                continue;
            // The position lies on the fitted plane exactly along the keypoint's ray, instead of
            // being taken from a nearby surface point.
            const point3f p = projection.fromPixel(q, plane.plane);
            if (!finite(p))
                continue; // a viewing ray along the plane meets it nowhere
            // The four lists grow only after every check has passed. If the second of three
            // keypoints has no neighbours, index 1 in each list refers to the third one.
            positions.push_back(p);
            normals.emplace_back(1.f, 0.f, 0.f);
            kept.push_back(descriptors.row(static_cast<int>(i)));
            k->imagePositions_.push_back(q);
        }
    }
    k->cloud_ = makeVectorCloud(positions, normals);
    // No clone is needed: the rows were copied into this local matrix, and the shared header keeps
    // their data alive.
    k->descriptors_ = std::make_shared<const cv::Mat>(kept);
    return k;
}

void TextureKeypoints::store(FramePartWriter& writer) const
{
    // Both parts use the same name, one as a cloud and one as a document.
    writer.writeCloud("Keypoints", cloud_);
    writer.writeDocument("Keypoints", *this);
}

} // namespace scanner
