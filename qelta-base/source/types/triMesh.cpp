#include "types/triMesh.h"

#include <queue>

#include "scanner/keypoints/TextureKeypoints.h"
#include "types/holeInfo.h"
#include "types/verify.h"

namespace qelta::types {

triMesh::triMesh() : transform_(identity4d()), photo_(this) {}

triMesh::triMesh(const triMesh& other) : triMesh()
{
    *this = other;
}

triMesh::~triMesh() = default;

triMesh& triMesh::operator=(const triMesh& other)
{
    if (this == &other)
        return *this;
    transform_ = other.transform_;
    kernel_ = other.kernel_;
    cloud_ = other.cloud_;
    photo_ = other.photo_;
    photo_.setOwner(this);
    triangleIndices_ = other.triangleIndices_;
    markers_ = other.markers_;
    markerCentres_ = other.markerCentres_;
    updateFaceIndices();
    return *this;
}

int triMesh::getDataType() const
{
    const int mesh = 1, cloud = 2, both = 3;
    int d = 0;
    if (kernel_.n_vertices() > 0)
        d |= mesh;
    if (!cloud_.points.empty() || !cloud_.normals.empty())
        d |= cloud;
    QELTA_VERIFY(d != both, "..\\..\\source\\types\\triMesh.cpp", 45, "getDataType", "d != both");
    return d;
}

std::size_t triMesh::getPointCount() const
{
    if (getDataType() == pointCloud)
        return cloud_.points.size();
    return kernel_.n_vertices();
}

const float* triMesh::getPoints() const
{
    if (getDataType() == pointCloud)
        return cloud_.points.empty() ? nullptr : cloud_.points[0].data();
    return kernel_.n_vertices() > 0 ? kernel_.points()[0].data() : nullptr;
}

const float* triMesh::getNormals() const
{
    if (getDataType() == pointCloud)
        return cloud_.normals.empty() ? nullptr : cloud_.normals[0].data();
    if (kernel_.n_vertices() > 0 && kernel_.has_vertex_normals() && kernel_.vertex_normals())
        return kernel_.vertex_normals()[0].data();
    return nullptr;
}

bool triMesh::getPoint(std::size_t i, point3f& out) const
{
    if (getDataType() == pointCloud) {
        out = cloud_.points[i];
        return true;
    }
    if (i >= kernel_.n_vertices())
        return false;
    out = kernel_.point(triMeshKernel::VertexHandle(static_cast<int>(i)));
    return true;
}

bool triMesh::getNormal(std::size_t i, point3f& out) const
{
    if (getDataType() == pointCloud) {
        out = cloud_.normals[i];
        return true;
    }
    if (!kernel_.has_vertex_normals() || i >= kernel_.n_vertices())
        return false;
    out = kernel_.normal(triMeshKernel::VertexHandle(static_cast<int>(i)));
    return true;
}

bool triMesh::hasNormals() const
{
    if (getDataType() == pointCloud)
        return !cloud_.normals.empty();
    return kernel_.has_vertex_normals();
}

bool triMesh::hasFaceAndVertexNormals() const
{
    if (getDataType() == pointCloud)
        return !cloud_.normals.empty();
    return kernel_.has_vertex_normals() && kernel_.has_face_normals();
}

bool triMesh::hasColors() const
{
    return getDataType() != pointCloud && kernel_.has_vertex_colors();
}

bool triMesh::hasVertexTexCoords() const
{
    return kernel_.has_vertex_texcoords2D();
}

bool triMesh::hasHalfedgeTexCoords() const
{
    return kernel_.has_halfedge_texcoords2D();
}

const float* triMesh::getVertexTexCoords() const
{
    if (!kernel_.has_vertex_texcoords2D() || kernel_.n_vertices() == 0)
        return nullptr;
    return kernel_.texcoords2D()[0].data();
}

bool triMesh::isBoundaryVertex(std::size_t i) const
{
    if (getDataType() == pointCloud || i >= kernel_.n_vertices())
        return false;
    return kernel_.is_boundary(triMeshKernel::VertexHandle(static_cast<int>(i)));
}

int triMesh::computeNormals()
{
    if (kernel_.has_vertex_normals())
        return 0;
    if (kernel_.n_faces() == 0)
        return 0;
    int bits = 0;
    if (!kernel_.has_face_normals()) {
        kernel_.request_face_normals();
        kernel_.update_face_normals();
        bits |= 2;
    }
    kernel_.request_vertex_normals();
    kernel_.update_vertex_normals();
    return bits | 1;
}

void triMesh::updateFaceIndices()
{
    // Only live faces are written and the buffer ends after the last of them, so a mesh with
    // deleted but not yet collected faces carries no stale triples.
    triangleIndices_.resize(kernel_.n_faces());
    const bool hasStatus = kernel_.has_face_status();
    std::size_t n = 0;
    for (auto fh : kernel_.all_faces()) {
        if (hasStatus && kernel_.status(fh).deleted())
            continue;
        auto h0 = kernel_.halfedge_handle(fh);
        auto h1 = kernel_.next_halfedge_handle(h0);
        auto h2 = kernel_.next_halfedge_handle(h1);
        triangleIndices_[n++] = {static_cast<std::uint32_t>(kernel_.to_vertex_handle(h0).idx()),
                                 static_cast<std::uint32_t>(kernel_.to_vertex_handle(h1).idx()),
                                 static_cast<std::uint32_t>(kernel_.to_vertex_handle(h2).idx())};
    }
    triangleIndices_.resize(n);
}

const std::uint32_t* triMesh::getTriangleIndices() const
{
    if (kernel_.n_faces() == 0 || triangleIndices_.empty())
        return nullptr;
    return triangleIndices_[0].data();
}

bool triMesh::getFaceVertices(std::size_t f, std::uint32_t out[3]) const
{
    if (f >= kernel_.n_faces())
        return false;
    auto h = kernel_.halfedge_handle(triMeshKernel::FaceHandle(static_cast<int>(f)));
    for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<std::uint32_t>(kernel_.to_vertex_handle(h).idx());
        h = kernel_.next_halfedge_handle(h);
    }
    return true;
}

bool triMesh::getFaceNormal(std::size_t f, point3f& out) const
{
    if (f >= kernel_.n_faces() || !kernel_.has_face_normals())
        return false;
    out = kernel_.normal(triMeshKernel::FaceHandle(static_cast<int>(f)));
    return true;
}

const float* triMesh::getFaceNormals() const
{
    if (kernel_.n_faces() == 0 || !kernel_.has_face_normals())
        return nullptr;
    for (auto fh : kernel_.faces())
        return kernel_.normal(fh).data();
    return nullptr;
}

void triMesh::addVertices(const std::vector<point3f>& points)
{
    for (const auto& p : points)
        kernel_.add_vertex(p);
}

bool triMesh::addFaces(const std::vector<triangle>& indexTriples)
{
    const std::size_t n = kernel_.n_vertices();
    for (const auto& t : indexTriples) {
        if (t[0] >= n || t[1] >= n || t[2] >= n)
            return false;
        kernel_.add_face(triMeshKernel::VertexHandle(static_cast<int>(t[0])),
                         triMeshKernel::VertexHandle(static_cast<int>(t[1])),
                         triMeshKernel::VertexHandle(static_cast<int>(t[2])));
    }
    return true;
}

bool triMesh::addFaceKeepingIt(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    using VH = triMeshKernel::VertexHandle;
    const std::uint32_t corners[3] = {a, b, c};
    if (kernel_.add_face(VH(static_cast<int>(a)), VH(static_cast<int>(b)), VH(static_cast<int>(c))).is_valid())
        return true;
    VH copies[3];
    for (int i = 0; i < 3; ++i) {
        // values, not references: adding a vertex may move the property arrays
        const VH from(static_cast<int>(corners[i]));
        const triMeshKernel::Point point = kernel_.point(from);
        copies[i] = kernel_.add_vertex(point);
        if (kernel_.has_vertex_normals()) {
            const triMeshKernel::Normal normal = kernel_.normal(from);
            kernel_.set_normal(copies[i], normal);
        }
        if (kernel_.has_vertex_colors()) {
            const triMeshKernel::Color color = kernel_.color(from);
            kernel_.set_color(copies[i], color);
        }
        if (kernel_.has_vertex_texcoords2D()) {
            const triMeshKernel::TexCoord2D uv = kernel_.texcoord2D(from);
            kernel_.set_texcoord2D(copies[i], uv);
        }
    }
    kernel_.add_face(copies[0], copies[1], copies[2]);
    return false;
}

void triMesh::setMarkers(const std::vector<marker>& markers)
{
    markers_ = markers;
    markerCentres_.clear();
    markerCentres_.reserve(markers_.size());
    for (const auto& m : markers_)
        markerCentres_.push_back(m.centre);
}

void triMesh::clearMesh()
{
    kernel_.clear();
    std::vector<triangle>().swap(triangleIndices_);
    std::vector<marker>().swap(markers_);
    // the centres mirror the markers; keeping them would leave centres without markers
    std::vector<point3f>().swap(markerCentres_);
}

void triMesh::setKeypoints(const std::vector<point3f>& points, cv::Mat descriptors)
{
    keypoints_ = scanner::TextureKeypoints::create(points, std::move(descriptors));
}

bool triMesh::hasKeypoints() const
{
    return keypoints_ && !keypoints_->getPoints().empty();
}

void triMesh::findHoles(const triMesh& mesh, std::vector<holeInfo>& holes)
{
    const triMeshKernel& k = mesh.kernel();
    if (mesh.getDataType() != triMesh::mesh || k.n_faces() == 0)
        return;
    auto isDeleted = [&](triMeshKernel::HalfedgeHandle h) {
        return k.has_edge_status() && k.status(k.edge_handle(h)).deleted();
    };

    // component of every vertex, by flooding over edges
    std::vector<int> component(k.n_vertices(), -1);
    int componentCount = 0;
    for (auto v : k.all_vertices()) {
        if (component[v.idx()] >= 0 || (k.has_vertex_status() && k.status(v).deleted()))
            continue;
        std::queue<triMeshKernel::VertexHandle> pending;
        pending.push(v);
        component[v.idx()] = componentCount;
        while (!pending.empty()) {
            auto u = pending.front();
            pending.pop();
            for (auto w : k.vv_range(u)) {
                if (component[w.idx()] < 0) {
                    component[w.idx()] = componentCount;
                    pending.push(w);
                }
            }
        }
        ++componentCount;
    }

    std::vector<char> visited(k.n_halfedges(), 0);
    for (auto h : k.all_halfedges()) {
        if (visited[h.idx()] || !k.is_boundary(h) || isDeleted(h))
            continue;
        holeInfo hole;
        hole.firstHalfedge = h;
        hole.component = component[k.from_vertex_handle(h).idx()];
        auto cur = h;
        // a loop never has more halfedges than the mesh; the bound guards broken connectivity
        for (std::size_t steps = 0; steps < k.n_halfedges(); ++steps) {
            visited[cur.idx()] = 1;
            hole.vertices.push_back(k.from_vertex_handle(cur).idx());
            hole.length += (k.point(k.to_vertex_handle(cur)) - k.point(k.from_vertex_handle(cur))).norm();
            cur = k.next_halfedge_handle(cur);
            if (cur == h || !cur.is_valid() || visited[cur.idx()])
                break;
        }
        holes.push_back(std::move(hole));
    }
}

} // namespace qelta::types
