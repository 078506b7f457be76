/*
 * Sorts the points of a cloud into grid cells once, at construction, and writes points, normals
 * and cells out as columns of one PLY element. The constructor settles the rules the rest leans
 * on: a cloud is present, and pair k belongs to point k. So save can fill its bucket columns by
 * point number without a length check, and pointsInBucket only has to test the pair it is asked
 * for.
 */
#include "scanner/clouds/BucketedCloud.h"

#include <sstream>
#include <stdexcept>

#include "types/Filesystem.h"
#include "types/plyDocument.h"

namespace scanner {

const char* const kBucketedCloudComment = "Bucketed Cloud created with Vexlar 3d Scanner https://www.vexlar.com";

namespace {

// Row by row, with j running fastest: on the grid of 128 cells a side the pair (2, 5) gives 2 *
// 128 + 5 = 261. The pair must have passed inBucketGrid, as a negative coordinate would turn into
// a huge index.
std::size_t cellOf(BucketPair pair)
{
    return std::size_t(pair.i) * qelta::types::bucketGridSize + std::size_t(pair.j);
}

} // namespace

BucketedCloud::BucketedCloud(std::shared_ptr<VectorCloud> cloud, std::vector<BucketPair> bucketPairs)
    : bucketIndex_(qelta::types::bucketCellCount), cloud_(std::move(cloud)), bucketPairs_(std::move(bucketPairs))
{
    if (!cloud_)
        throw std::runtime_error("Bucketed cloud needs a cloud");
    const std::int64_t points = cloud_->getPoints().count;
    if (std::int64_t(bucketPairs_.size()) != points)
        throw std::runtime_error("Bucketed cloud needs one bucket pair per point: " + std::to_string(points) +
                                 " points, " + std::to_string(bucketPairs_.size()) + " pairs");
    for (std::size_t k = 0; k < bucketPairs_.size(); ++k) {
        const BucketPair pair = bucketPairs_[k];
        // a coordinate outside the grid would name a list past the end of the index
        if (!qelta::types::inBucketGrid(pair))
            throw std::runtime_error("Bucket pair of point " + std::to_string(k) + " outside 0..127: (" +
                                     std::to_string(int(pair.i)) + ", " + std::to_string(int(pair.j)) + ")");
        // Points come in rising order of k, so each cell's list is sorted by point number without
        // a sort.
        bucketIndex_[cellOf(pair)].push_back(std::int32_t(k));
    }
}

qelta::types::span<std::int32_t> BucketedCloud::pointsInBucket(BucketPair pair) const
{
    if (!qelta::types::inBucketGrid(pair))
        return {};
    return qelta::types::span<std::int32_t>(bucketIndex_[cellOf(pair)]);
}

void BucketedCloud::save(OutputDir& dir, const boost::filesystem::path& name) const
{
    if (name.extension() != ".ply") {
        cloud_->save(dir, name);
        return;
    }
    const CloudPoints points = getPoints();
    const CloudPoints normals = getNormals();
    const std::size_t n = std::size_t(points.count);
    std::vector<float> column(n);
    qelta::types::plyDocument document;
    qelta::types::plyElement& vertex = document.addElement("vertex", n);
    const char* const names[] = {"x", "y", "z", "nx", "ny", "nz"};
    for (int c = 0; c < 6; ++c) {
        // Columns 0 to 2 come from the points and 3 to 5 from the normals; column 4 reads
        // component 1 of the normals, ny.
        const CloudPoints& source = c < 3 ? points : normals;
        for (std::size_t k = 0; k < n; ++k)
            column[k] = source[std::int64_t(k)][c % 3];
        vertex.addProperty(names[c], column);
    }
    std::vector<std::int8_t> bucketI(n), bucketJ(n);
    for (std::size_t k = 0; k < n; ++k) {
        bucketI[k] = bucketPairs_[k].i;
        bucketJ[k] = bucketPairs_[k].j;
    }
    vertex.addProperty("bucket_i", bucketI);
    vertex.addProperty("bucket_j", bucketJ);
    document.addComment(kBucketedCloudComment);

    std::ostringstream stream(std::ios::out | std::ios::binary);
    document.write(stream);
    const std::string bytes = stream.str();
    dir.writeFile(FilePath(name), constByteSpan(bytes));
}

} // namespace scanner
