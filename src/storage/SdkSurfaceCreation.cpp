// Surface creation from a frame's source data: the loader's sub-tasks build meshes here without
// the store's lock, several at a time, and only the insertion into the maps and the scan is locked
// (insertSurface), so the frames of a scan land in frame order whatever order they finish in.
#include "storage/SdkSurfaceStorage.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <istream>
#include <limits>
#include <stdexcept>

#include "model/IModelStorage.h"
#include "processing/buildTriMesh.h"
#include "project/ISurfaceSrcDataProvider.h"
#include "storage/SurfaceArrayBuffer.h"
#include "types/objFile.h"
#include "types/refusal.h"
#include "types/plyMeshFile.h"
#include "types/scan.h"
#include "types/stlFile.h"
#include "types/triMesh.h"

using qelta::types::triMesh;

namespace {

// A stream buffer over bytes in memory that hands them to the reader a chunk at a time and tells
// `readShare` the share read whenever the reader asks for the next chunk, so that a large file's
// parsing shows how far it has got. Seeks reach every byte, as over the whole buffer at once.
class chunkedInputBuffer : public std::streambuf {
public:
    static constexpr std::ptrdiff_t kChunk = 1 << 20;

    chunkedInputBuffer(const char* bytes, std::size_t count) : begin_(const_cast<char*>(bytes)), end_(begin_ + count)
    {
        // the get area is never written through: the bytes stay as they are
        setg(begin_, begin_, chunkEnd(begin_));
    }
    std::function<void(double)> readShare;

protected:
    int_type underflow() override
    {
        if (gptr() >= end_)
            return traits_type::eof();
        setg(begin_, gptr(), chunkEnd(gptr()));
        if (readShare && end_ > begin_)
            readShare(static_cast<double>(gptr() - begin_) / static_cast<double>(end_ - begin_));
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override
    {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        const off_type size = end_ - begin_;
        const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - begin_ : size;
        const off_type target = base + off;
        if (target < 0 || target > size)
            return pos_type(off_type(-1));
        setg(begin_, begin_ + target, chunkEnd(begin_ + target));
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override
    {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
    std::streamsize showmanyc() override { return end_ - gptr(); }

private:
    char* chunkEnd(char* from) const { return end_ - from > kChunk ? from + kChunk : end_; }

    char* begin_;
    char* end_;
};

// A stream buffer over a stream the provider reads from its file as it is asked, a mebibyte at a
// time, that tells `readShare` the share of the file read whenever it takes the next piece.
class streamedInputBuffer : public std::streambuf {
public:
    streamedInputBuffer(std::istream& source, std::uint64_t length) : source_(source), length_(length) {}
    std::function<void(double)> readShare;

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        source_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        const std::streamsize got = source_.gcount();
        if (got <= 0)
            return traits_type::eof();
        read_ += static_cast<std::uint64_t>(got);
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        if (readShare && length_ > 0)
            readShare(std::min(1.0, static_cast<double>(read_) / static_cast<double>(length_)));
        return traits_type::to_int_type(*gptr());
    }

private:
    std::istream& source_;
    std::uint64_t length_;
    std::uint64_t read_ = 0;
    std::vector<char> buffer_ = std::vector<char>(std::size_t(1) << 20);
};

// The bytes of a mesh-file source and a stream over them; they live as long as the reader needs.
// Where the provider holds the bytes in one piece they are read in place, else copied here.
struct sourceStream {
    std::vector<char> copy;
    const char* bytes = nullptr;
    std::size_t size = 0;
    chunkedInputBuffer buffer;
    std::istream stream;
    sourceStream(const char* data, std::size_t count)
        : bytes(data), size(count), buffer(data, count), stream(&buffer)
    {
    }
    explicit sourceStream(std::vector<char> b)
        : copy(std::move(b)), bytes(copy.data()), size(copy.size()), buffer(copy.data(), copy.size()), stream(&buffer)
    {
    }
};

std::unique_ptr<sourceStream> readPlyBuffer(ISurfaceSrcDataProvider& provider)
{
    try {
        int size = 0;
        if (!provider.GetCount(PartAllBytes, size) || size < 0)
            throw std::runtime_error("no byte count");
        if (const char* bytes = provider.GetBytes())
            return std::make_unique<sourceStream>(bytes, static_cast<std::size_t>(size));
        std::vector<char> bytes(static_cast<std::size_t>(size));
        if (!provider.GetData(PartAllBytes, bytes.data()))
            throw std::runtime_error("no bytes");
        return std::make_unique<sourceStream>(std::move(bytes));
    } catch (const std::exception&) {
        std::cout << "Error while create buffer for (ply)\n" << std::endl;
        return nullptr;
    }
}

// `facesStored`: the OBJ reader's share of faces put into the mesh after its text is read. `bytes`
// are the whole source where it is held in memory (PLY is read only so), else null.
bool readMeshSource(int type, std::istream& stream, const char* bytes, std::size_t size, triMesh& mesh,
                    const std::function<void(double)>& facesStored)
{
    switch (type) {
    case SourceObj: {
        // a frame's OBJ text has no folder, so its material library is not followed
        std::string materialLibrary;
        return qelta::types::readObj(stream, mesh, materialLibrary, facesStored);
    }
    case SourcePly: return bytes ? qelta::types::readPly(bytes, size, mesh) : qelta::types::readPly(stream, mesh);
    case SourceStl: {
        qelta::types::refusal why;
        if (!qelta::types::readStl(stream, mesh, &why))
            throw qelta::types::refusedInput(
                why.empty() ? qelta::types::refusal(qelta::types::stlRefusals::kNotRead, {}) : why);
        return true;
    }
    default:
        return false;
    }
}

// A contour value is a photo pixel position; values outside int are clamped rather than cast,
// which would be undefined.
int truncateToInt(float v)
{
    if (!std::isfinite(v))
        return 0;
    if (v >= static_cast<float>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= static_cast<float>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

void takeMarkers(ISurfaceSrcDataProvider& provider, triMesh& mesh)
{
    const std::vector<FrameMarker> items = provider.GetMarkers();
    std::vector<qelta::types::marker> markers;
    markers.reserve(items.size());
    for (const auto& item : items) {
        qelta::types::marker m;
        m.centre = qelta::types::point3f(item.x, item.y, item.z);
        m.contour.reserve(item.contour.size() / 2);
        for (std::size_t i = 0; i + 1 < item.contour.size(); i += 2)
            m.contour.emplace_back(truncateToInt(item.contour[i]), truncateToInt(item.contour[i + 1]));
        markers.push_back(std::move(m));
    }
    mesh.setMarkers(markers);
}

void takeKeypoints(ISurfaceSrcDataProvider& provider, triMesh& mesh)
{
    const std::vector<FrameKeypoint> items = provider.GetKeypoints();
    std::vector<qelta::types::point3f> points;
    points.reserve(items.size());
    cv::Mat descriptors(static_cast<int>(items.size()), 32, CV_8UC1);
    for (std::size_t i = 0; i < items.size(); ++i) {
        points.emplace_back(items[i].x, items[i].y, items[i].z);
        std::memcpy(descriptors.ptr(static_cast<int>(i)), items[i].descriptor.data(), 32);
    }
    mesh.setKeypoints(points, descriptors);
}

void computeNormals(triMesh& mesh, bool whenVertices)
{
    auto& kernel = mesh.kernel();
    kernel.request_face_normals();
    kernel.request_vertex_normals();
    if (whenVertices ? kernel.n_vertices() > 0 : kernel.n_faces() > 0) {
        kernel.update_face_normals();
        kernel.update_vertex_normals();
    }
}

} // namespace

bool SdkSurfaceStorage::createSurface(std::uint64_t scanKey, std::uint64_t surfaceKey, unsigned frameIndex,
                                      ISurfaceSrcDataProvider* provider, const double* pose,
                                      qelta::types::refusal* reason, const std::function<void(double)>& builtShare)
{
    if (!provider || !pose || frameIndex >= kMaxFrameIndex)
        return false;
    try {
        switch (provider->GetType()) {
        case SourceObj:
        case SourcePly:
        case SourceStl:
            return createSurfaceFromMeshBuffer(scanKey, surfaceKey, frameIndex, provider, pose, builtShare);
        case SourceArrays:
            return createSurfaceFromArrays(scanKey, surfaceKey, frameIndex, provider, pose);
        default:
            return false;
        }
    } catch (const std::exception& e) {
        // a mesh that cannot be held is no damaged one: the reason says so rather than "std::bad_alloc"
        const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
        const char* text = memory ? kTooLargeForMemory : e.what();
        if (reason) {
            if (const auto* refused = dynamic_cast<const qelta::types::refusedInput*>(&e))
                *reason = refused->why();
            else if (memory)
                *reason = qelta::types::refusal(kTooLargeForMemory, {});
            else
                *reason = qelta::types::refusal(kReaderFailed, {qelta::types::refusalValue::words(e.what())});
        }
        std::cout << "Error while create surface. " << text;
        int faces = 0;
        if (provider->GetCount(PartTriangles, faces))
            std::cout << "Faces: " << faces;
        std::cout << std::endl;
        return false;
    }
}

bool SdkSurfaceStorage::createSurfaceFromMeshBuffer(std::uint64_t scanKey, std::uint64_t surfaceKey,
                                                    unsigned frameIndex, ISurfaceSrcDataProvider* provider,
                                                    const double* pose,
                                                    const std::function<void(double)>& builtShare)
{
    // Shares of the surface built at the end of its steps, from timings of a 70 MB OBJ text: its
    // bytes read take about half the time, its faces stored (OBJ) and its normals a sixth each,
    // the hole search (in insertSurface) the rest.
    const bool facesAfterText = provider->GetType() == SourceObj;
    const double kRead = facesAfterText ? 0.45 : 0.6, kParsed = 0.6, kNormals = 0.75;
    const auto report = [&builtShare](double share) {
        if (builtShare)
            builtShare(share);
    };
    const int objectType = provider->GetKind();
    const bool resultFrame = objectType == (SdkResultFrame | SdkTexturedFlag) || objectType == SdkResultFrame;
    auto mesh = std::make_shared<triMesh>();
    {
        const auto stored = [&](double share) { report(kRead + (kParsed - kRead) * share); };
        const std::function<void(double)> facesStored =
            builtShare ? std::function<void(double)>(stored) : std::function<void(double)>();
        std::uint64_t length = 0;
        if (std::istream* file = provider->GetStream(length)) {
            // parsed as it is read: the file is never held whole
            streamedInputBuffer buffer(*file, length);
            if (builtShare)
                buffer.readShare = [&](double share) { report(kRead * share); };
            std::istream stream(&buffer);
            if (!readMeshSource(provider->GetType(), stream, nullptr, 0, *mesh, facesStored))
                return false;
        } else {
            auto source = readPlyBuffer(*provider);
            if (!source)
                return false;
            if (builtShare)
                source->buffer.readShare = [&](double share) { report(kRead * share); };
            if (!readMeshSource(provider->GetType(), source->stream, source->bytes, source->size, *mesh, facesStored))
                return false;
        }
        report(kParsed);
    }
    // the mesh is nobody else's yet, so it is finished before the lock is taken
    computeNormals(*mesh, false);
    takeMarkers(*provider, *mesh);
    takeKeypoints(*provider, *mesh);
    report(kNormals);
    const bool inserted = insertSurface(scanKey, surfaceKey, static_cast<int>(frameIndex), mesh, pose, resultFrame);
    if (inserted)
        report(1.0);
    return inserted;
}

bool SdkSurfaceStorage::createSurfaceFromArrays(std::uint64_t scanKey, std::uint64_t surfaceKey, unsigned frameIndex,
                                                ISurfaceSrcDataProvider* provider, const double* pose)
{
    int points = 0;
    int triangles = 0;
    int length = 0;
    if (!provider->GetCount(PartPoints, points) ||
        !provider->GetCount(PartTriangles, triangles) || points <= 0 || triangles <= 0)
        return false;
    // counts that disagree with the source's length would make the provider copy past its bytes
    if (!provider->GetCount(PartAllBytes, length) || length < 0 ||
        surfaceArrayLength(static_cast<std::uint64_t>(points), static_cast<std::uint64_t>(triangles)) !=
            static_cast<std::uint64_t>(length))
        return false;
    std::vector<float> xyz(3 * static_cast<std::size_t>(points));
    std::vector<std::uint32_t> indices(3 * static_cast<std::size_t>(triangles));
    if (!provider->GetData(PartPoints, xyz.data()) ||
        !provider->GetData(PartTriangles, indices.data()))
        return false;
    auto mesh = std::make_shared<triMesh>();
    if (!buildTriMeshFromArrays(xyz.data(), static_cast<std::uint32_t>(points), indices.data(),
                                static_cast<std::uint32_t>(triangles), mesh))
        return false;
    computeNormals(*mesh, true);
    takeMarkers(*provider, *mesh);
    return insertSurface(scanKey, surfaceKey, static_cast<int>(frameIndex), mesh, pose, false);
}

bool SdkSurfaceStorage::setSurfacePhoto(std::uint64_t surfaceKey, const SdkSurfacePhotoSource& photo,
                                        const double* projection)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = surfaces_.find(surfaceKey);
    if (it == surfaces_.end() || !it->second->mesh || !projection)
        return false;
    SdkSurfaceEntry& entry = *it->second;
    entry.mesh->photo().set(projection, photo.bytes, photo.bytes ? photo.byteCount : 0, photo.rotation);
    entry.updateHoles();
    entry.updatePhoto();
    return true;
}
