// Export of one surface to a mesh file and serialisation of surfaces for the project archive.
#include "storage/SdkSurfaceStorage.h"

#include <cstring>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "platform/paths.h"
#include "platform/text.h"
#include "types/objFile.h"
#include "types/plyMeshFile.h"
#include "types/stlFile.h"
#include "types/transforms.h"
#include "types/triMesh.h"
#include "types/vrmlFile.h"

using qelta::types::matrix4d;
using qelta::types::triMesh;

namespace {

// From the last dot of the file name, dot included, in lower case ("Bust.OBJ" is an OBJ file);
// empty without one.
std::string extensionOf(const std::wstring& path)
{
    const std::string name = platform::fileNameOf(platform::utf8FromWide(path));
    const std::size_t dot = name.find_last_of('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Moves a mesh copy into its registered pose (row-major placement).
void placeCopy(triMesh& copy, const matrix4d& pose)
{
    if (copy.getDataType() == triMesh::pointCloud) {
        matrix4d columnMajor;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                columnMajor[4 * c + r] = pose[4 * r + c];
        copy.cloud().transform(columnMajor);
        return;
    }
    // face normals turn too, so an STL written with the kernel's face normals stays consistent
    qelta::types::transformMeshInPlace(copy, pose.data());
}

} // namespace

bool SdkSurfaceStorage::exportSurface(const std::wstring& path, std::uint64_t surfaceKey) const
{
    const std::shared_ptr<triMesh> stored = getSurfaceMesh(surfaceKey);
    matrix4d pose;
    if (!stored || !getSurfaceTransform(surfaceKey, pose.data()))
        return false;
    const std::string extension = extensionOf(path);
    if (extension != ".obj" && extension != ".wrl" && extension != ".ply" && extension != ".stl")
        return false;

    triMesh copy(*stored);
    // the photo keeps computing against the stored, unplaced vertices
    if (stored->photo().hasImage())
        copy.photo() = stored->photo();
    placeCopy(copy, pose);

    if (extension == ".obj")
        return qelta::types::writeObjFile(path, copy);
    if (extension == ".wrl")
        return qelta::types::writeWrl(path, copy);
    if (extension == ".ply")
        return qelta::types::writePlyFile(path, copy);
    return qelta::types::writeStl(path, copy);
}

std::uint8_t* SdkSurfaceStorage::getSurfaceData(std::uint64_t surfaceKey, const std::string& format,
                                                std::size_t& byteCount) const
{
    byteCount = 0;
    // the share keeps the mesh alive while it is written, even if the surface is removed meanwhile
    const std::shared_ptr<triMesh> mesh = getSurfaceMesh(surfaceKey);
    if (!mesh)
        return nullptr;
    std::ostringstream out(std::ios::binary);
    if (format == "ply")
        qelta::types::writePly(out, *mesh);
    else if (format == "obj")
        qelta::types::writeObj(out, *mesh, std::wstring());
    const std::string bytes = out.str();
    auto* data = new std::uint8_t[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    byteCount = bytes.size();
    return data;
}

bool SdkSurfaceStorage::getSurfaceTextureImage(std::uint64_t surfaceKey, const std::string& format,
                                               std::vector<std::uint8_t>& bytes) const
{
    SdkSurfaceInfo info;
    if (!getSurfaceInfo(surfaceKey, info))
        return false;
    return encodeSurfaceTexture(info, format, bytes);
}

bool SdkSurfaceStorage::encodeSurfaceTexture(const SdkSurfaceInfo& info, const std::string& format,
                                             std::vector<std::uint8_t>& bytes)
{
    if (!info.imageData)
        return false;
    if (info.imageEncoded) {
        bytes.assign(info.imageData, info.imageData + info.imageSize);
        return true;
    }
    // The view describes 8-bit pixels by their row length; grey, colour and colour with alpha
    // photos all occur (a brush-painted texture has four channels).
    if (info.imageWidth == 0 || info.imageHeight == 0 || info.imageRowBytes % info.imageWidth != 0)
        return false;
    const std::uint32_t channels = info.imageRowBytes / info.imageWidth;
    if (channels != 1 && channels != 3 && channels != 4)
        return false;
    if (static_cast<std::uint64_t>(info.imageRowBytes) * info.imageHeight > info.imageSize)
        return false;
    const cv::Mat image(static_cast<int>(info.imageHeight), static_cast<int>(info.imageWidth),
                        CV_8UC(static_cast<int>(channels)), const_cast<std::uint8_t*>(info.imageData),
                        info.imageRowBytes);
    try {
        return cv::imencode("." + format, image, bytes, {cv::IMWRITE_JPEG_QUALITY, 100});
    } catch (const cv::Exception&) {
        return false;  // no codec for that format
    }
}
