// The geometry record of one frame, processing result or point cloud: either a triangle mesh on
// OpenMesh's array kernel or raw point buffers (`cloudData`), never both with content, plus the
// frame's placement, its photo, target markers, a flat triangle index buffer and its keypoints.
// Every accessor checks that invariant and throws scanner::VerifyError "d != both" when both hold
// data. Meshes are held through shared pointers.
//
// A mesh can rest: it then keeps only what the readers of a loaded frame take (positions, vertex
// normals, colours, per-vertex texture coordinates, the triangle index buffer and which vertices
// lie on the border), a fifth of what the half-edge kernel with its face normals holds. The
// accessors below read either form; kernel() makes the kernel again, the same vertices and faces
// in the same order with the same attributes (face normals computed again from the positions),
// and the mesh stays awake until it is told to rest again. Reading the kernel of a resting mesh
// through a const mesh throws scanner::VerifyError: such a reader would make the kernel of a
// shared frame while others read it. Waking and resting one mesh take its own lock, so that
// threads that wake it at once, or wake it while another rests it, take turns; that lock is the
// innermost of the program's locks (nothing else is taken while it is held).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <opencv2/core.hpp>

#include "types/cloudData.h"
#include "types/framePhoto.h"
#include "types/geometry.h"

namespace scanner {
class Keypoints;
}

namespace qelta::types {

// Float points, normals and 2-D texture coordinates, byte RGB colours. Only the points exist when
// a mesh is made; every other attribute is requested by the operation that needs it.
struct OMTraits : public OpenMesh::DefaultTraits {
    typedef OpenMesh::Vec3f Point;
    typedef OpenMesh::Vec3f Normal;
    typedef OpenMesh::Vec3uc Color;
    typedef OpenMesh::Vec2f TexCoord2D;
    VertexAttributes(0);
    HalfedgeAttributes(OpenMesh::Attributes::PrevHalfedge);
    EdgeAttributes(0);
    FaceAttributes(0);
};

using triMeshKernel = OpenMesh::TriMesh_ArrayKernelT<OMTraits>;

// Target marker seen on a frame: its centre and its outline in photo pixels.
struct marker {
    point3f centre{0.f, 0.f, 0.f};
    std::uint32_t reserved[5] = {0, 0, 0, 0, 0};
    std::vector<cv::Point> contour;
};

// Revision of the geometry; users advance it when they change the mesh. Copies and assignments
// of a mesh do not carry it over.
class triMeshRevisionCounter {
public:
    triMeshRevisionCounter() = default;
    triMeshRevisionCounter(const triMeshRevisionCounter&) {}
    triMeshRevisionCounter& operator=(const triMeshRevisionCounter&) { return *this; }
    int revision = 1;
};

struct holeInfo;

class triMesh : public triMeshRevisionCounter {
public:
    // What a triMesh holds.
    enum dataType { empty = 0, mesh = 1, pointCloud = 2 };

    triMesh();
    // A copy is an empty mesh assigned from the source (keypoints not copied).
    triMesh(const triMesh& other);
    // Copies transform, kernel (or the resting form), cloud, photo (whose owner becomes this
    // mesh), index buffer, markers and marker centres, then rebuilds the index buffer. Revision and
    // keypoints stay.
    triMesh& operator=(const triMesh& other);
    virtual ~triMesh();

    int getDataType() const;
    std::size_t getPointCount() const;
    std::size_t getFaceCount() const;
    const float* getPoints() const;
    const float* getNormals() const;
    // Red, green and blue bytes of every vertex; null without vertex colours.
    const std::uint8_t* getColors() const;
    // false (and `out` untouched) for a mesh vertex index out of range or missing normals;
    // cloud indices are not checked.
    bool getPoint(std::size_t i, point3f& out) const;
    bool getNormal(std::size_t i, point3f& out) const;
    bool hasNormals() const;
    bool hasFaceAndVertexNormals() const;
    bool hasColors() const;
    bool hasVertexTexCoords() const;
    bool hasHalfedgeTexCoords() const;
    const float* getVertexTexCoords() const;
    bool isBoundaryVertex(std::size_t i) const;

    // Bit 0: vertex normals computed; bit 1: face normals computed. 0 when vertex normals were
    // already there or the mesh has no faces.
    int computeNormals();
    // Rebuilds the triangle index buffer from the live faces, in face order (a resting mesh's
    // buffer is its faces: nothing to rebuild).
    void updateFaceIndices();
    const std::uint32_t* getTriangleIndices() const;
    span<triangle> triangleIndices() const { return span<triangle>(triangleIndices_); }
    bool getFaceVertices(std::size_t f, std::uint32_t out[3]) const;
    // A resting mesh keeps no face normals: false and null.
    bool getFaceNormal(std::size_t f, point3f& out) const;
    const float* getFaceNormals() const;

    void addVertices(const std::vector<point3f>& points);
    // Stops at the first triple naming no vertex and returns false; faces added before it stay.
    bool addFaces(const std::vector<triangle>& indexTriples);
    // Adds one triangle of existing vertices (distinct, in range). A triangle the kernel refuses,
    // because it would make an edge or a vertex non-manifold, gets its own copies of its three
    // corners with every vertex attribute the kernel holds, so that no triangle of a file is lost.
    // Returns false when the copies were needed.
    bool addFaceKeepingIt(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    // For readers that build a mesh face by face: adds the triangle as addFaceKeepingIt does and
    // appends the corners of the face made to the triangle index buffer, while they are at hand.
    // A buffer that was current before (as after updateFaceIndices) stays current, without the
    // walk over every face that updateFaceIndices takes. `expectedFaces` reserves room for the
    // buffer before the first of them.
    bool appendFaceKeepingIt(std::uint32_t a, std::uint32_t b, std::uint32_t c);
    void reserveFaceIndices(std::size_t expectedFaces) { triangleIndices_.reserve(expectedFaces); }

    // Lets the half-edge kernel go and keeps the resting form (see above). `builtInOrder`: the
    // caller vouches that the kernel was built by adding its faces one by one, in the order of the
    // index buffer, to its vertices (as the mesh readers build it), so that the kernel made again is
    // this one, half-edge for half-edge. Otherwise the kernel is first made again from the resting
    // form to see that every face goes back in; the mesh it makes has the same vertices and faces,
    // and its edges are numbered in face order. Returns whether the mesh rests: not a mesh without
    // vertices, nor one with what the resting form does not keep (element status, per-corner or
    // per-face attributes, properties of its own), which stays as it is.
    bool rest(bool builtInOrder = false);
    bool atRest() const { return static_cast<bool>(rest_); }
    // The kernel as kernel() would make it, into `out`, leaving this mesh as it is: for readers of
    // a resting frame that need the half-edge structure for a while (exports, stages that work on
    // a copy).
    void copyKernel(triMeshKernel& out) const;

    void setMarkers(const std::vector<marker>& markers);
    bool hasMarkers() const { return !markers_.empty(); }
    // Empties the kernel (requested attributes stay) or the resting form, the index buffer, markers
    // and marker centres.
    void clearMesh();
    const std::vector<point3f>& getMarkerCentres() const { return markerCentres_; }
    const std::vector<marker>& getMarkers() const { return markers_; }
    span<point3f> markerCentres() const { return span<point3f>(markerCentres_); }

    // The keypoints are the scanner library's classes, held here through an opaque pointer: these
    // two, which make and count them, are built in that library (scanner/keypoints/frameKeypoints.cpp).
    void setKeypoints(const std::vector<point3f>& points, cv::Mat descriptors);
    bool hasKeypoints() const;
    const std::shared_ptr<scanner::Keypoints>& keypoints() const { return keypoints_; }
    void setKeypoints(std::shared_ptr<scanner::Keypoints> keypoints) { keypoints_ = std::move(keypoints); }

    // Boundary loops of the mesh, one record per loop (empty for clouds and meshes without
    // boundary).
    static void findHoles(const triMesh& mesh, std::vector<holeInfo>& holes);

    matrix4d& transform() { return transform_; }
    const matrix4d& transform() const { return transform_; }
    // Makes the kernel of a resting mesh again; the mesh is awake from then on.
    triMeshKernel& kernel();
    // Throws scanner::VerifyError for a resting mesh.
    const triMeshKernel& kernel() const;
    cloudData& cloud() { return cloud_; }
    const cloudData& cloud() const { return cloud_; }
    framePhoto& photo() { return photo_; }
    const framePhoto& photo() const { return photo_; }
    std::vector<marker>& markers() { return markers_; }
    const std::vector<marker>& markers() const { return markers_; }

    span<point3f> cloudPoints() const { return span<point3f>(cloud_.points); }
    span<point3f> cloudNormals() const { return span<point3f>(cloud_.normals); }
    span<std::uint8_t> photoBytes() const { return photo_.getEncoded(); }

private:
    // What a resting mesh keeps besides the triangle index buffer; lists of attributes the kernel
    // lacked are empty.
    struct restingForm {
        std::vector<point3f> points;
        std::vector<point3f> normals;
        std::vector<OpenMesh::Vec3uc> colors;
        std::vector<point2f> texCoords;
        std::vector<std::uint64_t> border; // a bit a vertex, 64 to a word
        bool faceNormals = false;          // made again with the kernel
    };
    // A lock of its own for every mesh, which copies leave alone, and whether the mesh rests, as
    // kernel() reads it before it takes the lock (set under the lock with `rest_`).
    struct wakeLock {
        wakeLock() = default;
        wakeLock(const wakeLock&) {}
        wakeLock& operator=(const wakeLock&) { return *this; }
        std::mutex mutex;
        std::atomic<bool> resting{false};
    };

    bool hasVertices() const { return rest_ ? !rest_->points.empty() : kernel_.n_vertices() > 0; }
    bool keepsOnlyWhatRestingKeeps() const;
    static void buildKernel(const restingForm& form, const std::vector<triangle>& faces, triMeshKernel& out,
                            bool* allFacesWentIn);
    // Destroys the kernel and makes an empty one, so that its arrays' memory goes too.
    void dropKernel();

    matrix4d transform_;
    triMeshKernel kernel_;
    std::unique_ptr<restingForm> rest_; // null while the mesh is awake
    wakeLock wakeLock_;
    cloudData cloud_;
    framePhoto photo_;
    std::vector<triangle> triangleIndices_;
    std::vector<marker> markers_;
    std::vector<point3f> markerCentres_;
    std::shared_ptr<scanner::Keypoints> keypoints_;
};

} // namespace qelta::types
