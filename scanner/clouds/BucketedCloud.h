// A VectorCloud with one bucket pair per point (a cell of the scanner's 128 x 128 grid) and an
// index from every cell to its points, in point order. Saved under a name ending in ".ply" it
// writes the points, normals and the two bucket coordinates (PLY "char" properties bucket_i and
// bucket_j, 26 bytes a point) with a comment line; any other name saves the inner cloud alone.
// The constructor refuses a pair count other than the point count and a coordinate outside
// 0..127 with std::runtime_error, so no index list can lie outside the grid.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "scanner/clouds/VectorCloud.h"
#include "types/cloudData.h"

namespace scanner {

using BucketPair = qelta::types::bucketPair;

// The comment line of bucketed ".ply" files.
extern const char* const kBucketedCloudComment;

class BucketedCloud : public Cloud {
public:
    BucketedCloud(std::shared_ptr<VectorCloud> cloud, std::vector<BucketPair> bucketPairs);

    void save(OutputDir& dir, const boost::filesystem::path& name) const override;
    // The inner cloud holds the points and the owner pointer, shared with its other holders.
    CloudPoints getPoints() const override { return cloud_->getPoints(); }
    CloudPoints getNormals() const override { return cloud_->getNormals(); }
    void setUserData(void* data) override { cloud_->setUserData(data); }
    void* getUserData() const override { return cloud_->getUserData(); }

    // k must be below the point count.
    BucketPair bucketOf(std::size_t k) const { return bucketPairs_[k]; }
    // Coordinates outside 0..127 give an empty view.
    qelta::types::span<std::int32_t> pointsInBucket(BucketPair pair) const;
    const std::shared_ptr<VectorCloud>& cloud() const { return cloud_; }

private:
    std::vector<std::vector<std::int32_t>> bucketIndex_;
    std::shared_ptr<VectorCloud> cloud_;
    std::vector<BucketPair> bucketPairs_;
};

} // namespace scanner
