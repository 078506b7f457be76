/*
 * Holds a cloud as two parallel arrays and turns it into file bytes. Saving picks an encoder by
 * the extension, builds the complete file in memory and only then hands it to the output
 * directory, so an encoding error leaves nothing written. The constructors and both encoders apply
 * the same length check, as the encoders can also be called directly with views. The factory
 * functions copy their input, and one of them shares a single empty cloud instead of creating a
 * new one.
 */
#include "scanner/clouds/VectorCloud.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include <OpenMesh/Core/IO/MeshIO.hh>

#include "scanner/clouds/OMTraits.h"
#include "types/Filesystem.h"

namespace scanner {

namespace {

// The PLY encoder copies points as raw bytes, so padding or another scalar type would break the
// 24-byte record its header announces.
static_assert(sizeof(CloudPoint) == 12, "points must pack as three floats");

void requireOneNormalPerPoint(std::size_t points, std::size_t normals)
{
    // every saver and every user of the views reads one normal per point
    if (points != normals)
        throw std::runtime_error("Cloud needs one normal per point: " + std::to_string(points) + " points, " +
                                 std::to_string(normals) + " normals");
}

bool isLittleEndianHost()
{
    // The value 1 is stored as the bytes 01 00 on a little-endian machine and as 00 01 on a
    // big-endian one, so the first byte decides.
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

} // namespace

VectorCloud::VectorCloud(std::vector<CloudPoint> points, std::vector<CloudPoint> normals)
    : points_(std::move(points)), normals_(std::move(normals))
{
    requireOneNormalPerPoint(points_.size(), normals_.size());
}

// Begin and end come from separate calls, so the other cloud's views must refer to the same
// storage each time. The delegated constructor checks the lengths.
VectorCloud::VectorCloud(const Cloud& other)
    : VectorCloud(std::vector<CloudPoint>(other.getPoints().begin(), other.getPoints().end()),
                  std::vector<CloudPoint>(other.getNormals().begin(), other.getNormals().end()))
{
}

std::string vectorCloudPlyBytes(CloudPoints points, CloudPoints normals)
{
    requireOneNormalPerPoint(std::size_t(points.count), std::size_t(normals.count));
    // The property order must match the copy order below: the point first, then its normal.
    const std::string header = "ply\n"
                               "format binary_little_endian 1.0\n"
                               "element vertex " +
                               std::to_string(points.count) +
                               "\n"
                               "property float x\n"
                               "property float y\n"
                               "property float z\n"
                               "property float nx\n"
                               "property float ny\n"
                               "property float nz\n"
                               "element face 0\n"
                               "property list uchar int vertex_indices\n"
                               "end_header\n";
    constexpr std::size_t record = 2 * sizeof(CloudPoint);
    // The full size is known beforehand, so the loop writes in place without growing the string:
    // two points need the header plus 48 bytes.
    std::string bytes(header.size() + record * std::size_t(points.count), '\0');
    std::memcpy(&bytes[0], header.data(), header.size());
    char* out = &bytes[0] + header.size();
    const bool swap = !isLittleEndianHost();
    for (std::int64_t k = 0; k < points.count; ++k, out += record) {
        std::memcpy(out, &points[k], sizeof(CloudPoint));
        std::memcpy(out + sizeof(CloudPoint), &normals[k], sizeof(CloudPoint));
        // The header promises little-endian floats, so a big-endian host reverses each group of
        // four bytes: A B C D becomes D C B A.
        if (swap)
            for (std::size_t f = 0; f < record; f += 4) {
                std::swap(out[f], out[f + 3]);
                std::swap(out[f + 1], out[f + 2]);
            }
    }
    return bytes;
}

std::string meshLibraryCloudBytes(CloudPoints points, CloudPoints normals, const boost::filesystem::path& name)
{
    requireOneNormalPerPoint(std::size_t(points.count), std::size_t(normals.count));
    openmesh::OMMesh mesh;
    for (std::int64_t k = 0; k < points.count; ++k)
        mesh.set_normal(mesh.add_vertex(points[k]), normals[k]);

    std::ostringstream stream(std::ios::out | std::ios::binary);
    const OpenMesh::IO::Options options(OpenMesh::IO::Options::Binary | OpenMesh::IO::Options::VertexNormal);
    // the library's registry would hand a name without extension to its first writer
    const std::string extension = name.extension().string();
    // An extension counts its dot, so fewer than two characters means there is none or just a dot.
    // The stream is tested too, since the writer's result alone need not show a failed stream.
    if (extension.size() < 2 || !OpenMesh::IO::write_mesh(mesh, stream, extension, options, 6) || !stream)
        throw std::runtime_error("Cannot write mesh to: " + name.string());
    return stream.str();
}

void VectorCloud::save(OutputDir& dir, const boost::filesystem::path& name) const
{
    // The comparison is case-sensitive: "a.ply" takes the built-in encoder, "a.PLY" the mesh
    // library.
    const std::string bytes = name.extension() == ".ply" ? vectorCloudPlyBytes(getPoints(), getNormals())
                                                         : meshLibraryCloudBytes(getPoints(), getNormals(), name);
    dir.writeFile(FilePath(name), constByteSpan(bytes));
}

std::shared_ptr<VectorCloud> makeVectorCloud(const std::vector<CloudPoint>& points,
                                             const std::vector<CloudPoint>& normals)
{
    return std::make_shared<VectorCloud>(points, normals);
}

std::shared_ptr<Cloud> makeCloud(const std::pair<std::vector<CloudPoint>, std::vector<CloudPoint>>& pointsAndNormals)
{
    // The points alone decide this; the normals are not looked at when there are no points.
    if (pointsAndNormals.first.empty())
        return sharedEmptyCloud();
    return makeVectorCloud(pointsAndNormals.first, pointsAndNormals.second);
}

} // namespace scanner
