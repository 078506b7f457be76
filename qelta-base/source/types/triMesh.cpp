/*
 * Holds one geometry record, a mesh or a point cloud, and moves the mesh between a half-edge
 * kernel and a compact resting form. Accessors read whichever form has the data; writers go
 * through kernel(), which rebuilds the half-edges from rest_ and the triangle index buffer. rest()
 * goes the other way and gives the kernel up only once the resting form is complete. At rest the
 * index buffer is the sole list of faces; awake it is a derived copy that updateFaceIndices
 * refreshes. findHoles lists the boundary loops and deselects those that look like outer borders.
 */
#include "types/triMesh.h"

#include <algorithm>
#include <initializer_list>
#include <queue>
#include <string>

#include "types/faceAddition.h"
#include "types/holeInfo.h"
#include "types/verify.h"

namespace qelta::types {

triMesh::triMesh() : transform_(identity4d()), photo_(this) {}

// Delegates to the default constructor, so that the assignment finds valid members, among them an
// empty kernel and a photo made for this mesh.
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
    if (other.rest_) {
        // The old kernel goes, so that the copy holds no half-edge memory, just as rest() would
        // leave it.
        dropKernel();
        rest_ = std::make_unique<restingForm>(*other.rest_);
    } else {
        // The accessors look at rest_ before kernel_, so a form left here would hide the kernel
        // assigned next.
        rest_.reset();
        kernel_ = other.kernel_;
    }
    // kernel() looks at this flag before rest_, so the two must agree: false over a resting form
    // would make it hand out the empty kernel.
    wakeLock_.resting = static_cast<bool>(rest_);
    cloud_ = other.cloud_;
    photo_ = other.photo_;
    // Must follow the assignment of the photo, so that its owner is this mesh and not the source.
    photo_.setOwner(this);
    triangleIndices_ = other.triangleIndices_;
    markers_ = other.markers_;
    markerCentres_ = other.markerCentres_;
    // For an awake mesh this replaces the copied triples with the kernel's live faces. For a
    // resting one it returns at once, and the copied buffer serves as its faces.
    updateFaceIndices();
    return *this;
}

// Builds a bit set whose values match dataType: 1 for vertices, 2 for cloud data, 0 for neither.
// Both together make 3, which the check refuses. Normals without points already count as a cloud.
int triMesh::getDataType() const
{
    const int mesh = 1, cloud = 2, both = 3;
    int d = 0;
    if (hasVertices())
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
    return rest_ ? rest_->points.size() : kernel_.n_vertices();
}

std::size_t triMesh::getFaceCount() const
{
    // Awake, faces marked deleted count until they are collected, so the result can exceed the
    // length of the index buffer.
    return rest_ ? triangleIndices_.size() : kernel_.n_faces();
}

// Points into storage of this mesh: resting, waking, assigning or adding vertices can leave the
// pointer dangling.
const float* triMesh::getPoints() const
{
    if (getDataType() == pointCloud)
        return cloud_.points.empty() ? nullptr : cloud_.points[0].data();
    if (rest_)
        return rest_->points.empty() ? nullptr : rest_->points[0].data();
    return kernel_.n_vertices() > 0 ? kernel_.points()[0].data() : nullptr;
}

const float* triMesh::getNormals() const
{
    if (getDataType() == pointCloud)
        return cloud_.normals.empty() ? nullptr : cloud_.normals[0].data();
    if (rest_)
        return rest_->normals.empty() ? nullptr : rest_->normals[0].data();
    if (kernel_.n_vertices() > 0 && kernel_.has_vertex_normals() && kernel_.vertex_normals())
        return kernel_.vertex_normals()[0].data();
    return nullptr;
}

const std::uint8_t* triMesh::getColors() const
{
    if (getDataType() == pointCloud)
        return nullptr;
    if (rest_)
        return rest_->colors.empty() ? nullptr : rest_->colors[0].data();
    if (kernel_.n_vertices() > 0 && kernel_.has_vertex_colors())
        return kernel_.vertex_colors()[0].data();
    return nullptr;
}

bool triMesh::getPoint(std::size_t i, point3f& out) const
{
    if (getDataType() == pointCloud) {
        out = cloud_.points[i];
        return true;
    }
    if (rest_) {
        if (i >= rest_->points.size())
            return false;
        out = rest_->points[i];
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
    if (rest_) {
        if (i >= rest_->normals.size())
            return false;
        out = rest_->normals[i];
        return true;
    }
    // The normals' array exists only after it has been requested, so an index in range is not
    // enough.
    if (!kernel_.has_vertex_normals() || i >= kernel_.n_vertices())
        return false;
    out = kernel_.normal(triMeshKernel::VertexHandle(static_cast<int>(i)));
    return true;
}

bool triMesh::hasNormals() const
{
    if (getDataType() == pointCloud)
        return !cloud_.normals.empty();
    return rest_ ? !rest_->normals.empty() : kernel_.has_vertex_normals();
}

// A cloud has no faces, so its point normals alone answer yes. At rest the flag tells that waking
// computes face normals again, although getFaceNormal returns false until then.
bool triMesh::hasFaceAndVertexNormals() const
{
    if (getDataType() == pointCloud)
        return !cloud_.normals.empty();
    if (rest_)
        return !rest_->normals.empty() && rest_->faceNormals;
    return kernel_.has_vertex_normals() && kernel_.has_face_normals();
}

bool triMesh::hasColors() const
{
    if (getDataType() == pointCloud)
        return false;
    return rest_ ? !rest_->colors.empty() : kernel_.has_vertex_colors();
}

bool triMesh::hasVertexTexCoords() const
{
    return rest_ ? !rest_->texCoords.empty() : kernel_.has_vertex_texcoords2D();
}

bool triMesh::hasHalfedgeTexCoords() const
{
    // A resting mesh has none: rest() refuses a kernel with this property, as it is not among
    // those the resting form keeps.
    return !rest_ && kernel_.has_halfedge_texcoords2D();
}

const float* triMesh::getVertexTexCoords() const
{
    if (rest_)
        return rest_->texCoords.empty() ? nullptr : rest_->texCoords[0].data();
    if (!kernel_.has_vertex_texcoords2D() || kernel_.n_vertices() == 0)
        return nullptr;
    return kernel_.texcoords2D()[0].data();
}

bool triMesh::isBoundaryVertex(std::size_t i) const
{
    if (getDataType() == pointCloud)
        return false;
    // Vertex 70 is bit 6 of word 1, as 70 >> 6 is 1 and 70 & 63 is 6. The range test comes first
    // because the words cover existing vertices only.
    if (rest_)
        return i < rest_->points.size() && ((rest_->border[i >> 6] >> (i & 63)) & 1u) != 0;
    if (i >= kernel_.n_vertices())
        return false;
    return kernel_.is_boundary(triMeshKernel::VertexHandle(static_cast<int>(i)));
}

int triMesh::computeNormals()
{
    // Vertex normals already present are kept as they are, even if positions have changed since. A
    // resting mesh is woken only when there is work to do.
    if (hasNormals() || getFaceCount() == 0)
        return 0;
    triMeshKernel& k = kernel();
    int bits = 0;
    // The kernel derives vertex normals from face normals, so those must exist first. Face normals
    // already present are used as they stand; the result is then 1, and 3 when both kinds were
    // made.
    if (!k.has_face_normals()) {
        k.request_face_normals();
        k.update_face_normals();
        bits |= 2;
    }
    k.request_vertex_normals();
    k.update_vertex_normals();
    return bits | 1;
}

void triMesh::updateFaceIndices()
{
    if (rest_)
        return;
    // Only live faces are written and the buffer ends after the last of them, so a mesh with
    // deleted but not yet collected faces carries no stale triples.
    triangleIndices_.resize(kernel_.n_faces());
    // Status can be read only where it was requested; without it no face is marked deleted.
    const bool hasStatus = kernel_.has_face_status();
    std::size_t n = 0;
    for (auto fh : kernel_.all_faces()) {
        if (hasStatus && kernel_.status(fh).deleted())
            continue;
        auto h0 = kernel_.halfedge_handle(fh);
        auto h1 = kernel_.next_halfedge_handle(h0);
        auto h2 = kernel_.next_halfedge_handle(h1);
        // Corners start at the target of the face's own halfedge and follow the next links.
        // getFaceVertices reads an awake face in the same way, so the two agree corner for corner.
        triangleIndices_[n++] = {static_cast<std::uint32_t>(kernel_.to_vertex_handle(h0).idx()),
                                 static_cast<std::uint32_t>(kernel_.to_vertex_handle(h1).idx()),
                                 static_cast<std::uint32_t>(kernel_.to_vertex_handle(h2).idx())};
    }
    // With 10 faces of which 2 are marked deleted, room is made for 10, 8 triples are written and
    // the buffer is cut to 8. A triple's position can then differ from its face's handle.
    triangleIndices_.resize(n);
}

// Gives the buffer as it last stood. addFaces and addFaceKeepingIt change the kernel without
// touching it, so updateFaceIndices has to run after them.
const std::uint32_t* triMesh::getTriangleIndices() const
{
    if (getFaceCount() == 0 || triangleIndices_.empty())
        return nullptr;
    return triangleIndices_[0].data();
}

// At rest `f` is a position in the index buffer, awake it is a kernel handle. Resting requires
// clear status flags, hence no deleted faces, so the buffer then lists each face at its handle's
// position.
bool triMesh::getFaceVertices(std::size_t f, std::uint32_t out[3]) const
{
    if (rest_) {
        if (f >= triangleIndices_.size())
            return false;
        std::copy(triangleIndices_[f].begin(), triangleIndices_[f].end(), out);
        return true;
    }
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
    if (rest_ || f >= kernel_.n_faces() || !kernel_.has_face_normals())
        return false;
    out = kernel_.normal(triMeshKernel::FaceHandle(static_cast<int>(f)));
    return true;
}

const float* triMesh::getFaceNormals() const
{
    if (rest_ || kernel_.n_faces() == 0 || !kernel_.has_face_normals())
        return nullptr;
    for (auto fh : kernel_.faces())
        return kernel_.normal(fh).data();
    return nullptr;
}

void triMesh::addVertices(const std::vector<point3f>& points)
{
    triMeshKernel& k = kernel();
    for (const auto& p : points)
        k.add_vertex(p);
}

bool triMesh::addFaces(const std::vector<triangle>& indexTriples)
{
    triMeshKernel& k = kernel();
    // Taken once before the loop, so a triple may name only vertices that existed before the call.
    const std::size_t n = k.n_vertices();
    for (const auto& t : indexTriples) {
        if (t[0] >= n || t[1] >= n || t[2] >= n)
            return false;
        // The outcome is not looked at: true from this method means that every triple named
        // existing vertices, not that the kernel took every face.
        qelta::types::addFaceIfPossible(k, triMeshKernel::VertexHandle(static_cast<int>(t[0])),
                                         triMeshKernel::VertexHandle(static_cast<int>(t[1])),
                                         triMeshKernel::VertexHandle(static_cast<int>(t[2])));
    }
    return true;
}

bool triMesh::addFaceKeepingIt(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    using VH = triMeshKernel::VertexHandle;
    bool copied = false;
    qelta::types::addFaceKeepingIt(kernel(), VH(static_cast<int>(a)), VH(static_cast<int>(b)),
                                   VH(static_cast<int>(c)), copied);
    // The flag reports copied corners, the result their absence. The index buffer is left as it
    // was, unlike in appendFaceKeepingIt.
    return !copied;
}

bool triMesh::appendFaceKeepingIt(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    using VH = triMeshKernel::VertexHandle;
    triMeshKernel& k = kernel();
    bool copied = false;
    const auto face =
        qelta::types::addFaceKeepingIt(k, VH(static_cast<int>(a)), VH(static_cast<int>(b)), VH(static_cast<int>(c)), copied);
    if (face.is_valid()) {
        // as updateFaceIndices reads a face: from its halfedge on
        const auto h0 = k.halfedge_handle(face);
        const auto h1 = k.next_halfedge_handle(h0);
        const auto h2 = k.next_halfedge_handle(h1);
        // Read back from the kernel and not taken from a, b and c, because a face built on copied
        // corners has other vertex indices.
        triangleIndices_.push_back({static_cast<std::uint32_t>(k.to_vertex_handle(h0).idx()),
                                    static_cast<std::uint32_t>(k.to_vertex_handle(h1).idx()),
                                    static_cast<std::uint32_t>(k.to_vertex_handle(h2).idx())});
    }
    return !copied;
}

// ---- resting ----

namespace {

const char* const kFile = "..\\..\\source\\types\\triMesh.cpp";

// Whether every property the container holds is one of `kept` (removed ones leave empty slots).
template <class Iterator>
bool onlyProperties(Iterator begin, Iterator end, std::initializer_list<const char*> kept)
{
    for (Iterator p = begin; p != end; ++p) {
        if (!*p)
            continue;
        const std::string& name = (*p)->name();
        // One unlisted name is enough to refuse. An empty list, as used for the mesh properties,
        // accepts no property at all.
        if (std::none_of(kept.begin(), kept.end(), [&](const char* k) { return name == k; }))
            return false;
    }
    return true;
}

// The copy is allocated for the elements alone; the swap leaves the oversized buffer to the
// temporary, which frees it.
template <class T>
void shrink(std::vector<T>& v)
{
    if (v.capacity() != v.size())
        std::vector<T>(v).swap(v);
}

} // namespace

bool triMesh::keepsOnlyWhatRestingKeeps() const
{
    // The kernel's own per-element data ("<vprop>" ...), the attributes the resting form keeps and
    // status flags that are all clear (an edit leaves them requested after its garbage
    // collection); flags in use, per-corner and per-face attributes and properties of a stage's
    // own are not kept.
    const triMeshKernel& k = kernel_;
    // Tests every flag and not just deletion, since a selected or locked element would lose its
    // mark at rest. The all_ ranges are needed because the plain ones skip deleted elements.
    const auto clear = [](const auto& range, const auto& status) {
        return std::all_of(range.begin(), range.end(), [&](auto h) { return status(h).bits() == 0; });
    };
    if ((k.has_vertex_status() && !clear(k.all_vertices(), [&](auto h) { return k.status(h); })) ||
        (k.has_halfedge_status() && !clear(k.all_halfedges(), [&](auto h) { return k.status(h); })) ||
        (k.has_edge_status() && !clear(k.all_edges(), [&](auto h) { return k.status(h); })) ||
        (k.has_face_status() && !clear(k.all_faces(), [&](auto h) { return k.status(h); })))
        return false;
    // Goes by property name. An attribute added to the resting form must be listed here too, or a
    // mesh that has it will never rest.
    return onlyProperties(k.vprops_begin(), k.vprops_end(),
                          {"v:points", "v:normals", "v:colors", "v:texcoords2D", "v:status", "<vprop>"}) &&
           onlyProperties(k.hprops_begin(), k.hprops_end(), {"h:status", "<hprop>"}) &&
           onlyProperties(k.eprops_begin(), k.eprops_end(), {"e:status", "<eprop>"}) &&
           onlyProperties(k.fprops_begin(), k.fprops_end(), {"f:normals", "f:status", "<fprop>"}) &&
           onlyProperties(k.mprops_begin(), k.mprops_end(), {});
}

// Expects `k` freshly made. With allFacesWentIn given this is a trial that stops at the first
// refused face; with null a refused face is skipped and the rest still go in.
void triMesh::buildKernel(const restingForm& form, const std::vector<triangle>& faces, triMeshKernel& k,
                          bool* allFacesWentIn)
{
    const std::size_t n = form.points.size();
    if (!form.normals.empty())
        k.request_vertex_normals();
    if (form.faceNormals)
        k.request_face_normals();
    if (!form.colors.empty())
        k.request_vertex_colors();
    if (!form.texCoords.empty())
        k.request_vertex_texcoords2D();
    // every edge lies between two faces, but those on the border
    std::size_t borderVertices = 0;
    for (const std::uint64_t word : form.border)
        borderVertices += static_cast<std::size_t>(__builtin_popcountll(word));
    // An inner edge is a side of two faces and a border edge of one. A simple border loop has as
    // many edges as vertices, so adding these counts each edge twice. One triangle gives (3 + 3) /
    // 2 + 16 = 19, where 3 are needed.
    k.reserve(n, (3 * faces.size() + borderVertices) / 2 + 16, faces.size());
    // Makes all n vertices without edges or faces. The copies below write into arrays of this
    // length and would run past their end without it.
    k.resize(n, 0, 0);
    std::copy(form.points.begin(), form.points.end(), k.property(k.points_pph()).data_vector().begin());
    if (!form.normals.empty())
        std::copy(form.normals.begin(), form.normals.end(),
                  k.property(k.vertex_normals_pph()).data_vector().begin());
    if (!form.colors.empty())
        std::copy(form.colors.begin(), form.colors.end(), k.property(k.vertex_colors_pph()).data_vector().begin());
    if (!form.texCoords.empty())
        std::copy(form.texCoords.begin(), form.texCoords.end(),
                  k.property(k.vertex_texcoords2D_pph()).data_vector().begin());
    bool all = true;
    for (const triangle& t : faces) {
        // Faces go in by list order, so as long as none is refused each handle equals the list
        // position and face numbers survive resting and waking.
        const auto face = k.add_face(triMeshKernel::VertexHandle(static_cast<int>(t[0])),
                                     triMeshKernel::VertexHandle(static_cast<int>(t[1])),
                                     triMeshKernel::VertexHandle(static_cast<int>(t[2])));
        if (!face.is_valid()) {
            all = false;
            if (allFacesWentIn)
                break;
        }
    }
    if (allFacesWentIn)
        *allFacesWentIn = all;
    // Computed from the corners of the faces, so it has to wait until the faces are in.
    if (form.faceNormals)
        k.update_face_normals();
}

void triMesh::dropKernel()
{
    // The new kernel stands at the same address, so references to it still name it, but pointers
    // into its arrays dangle and requested attributes are gone.
    kernel_.~triMeshKernel();
    new (&kernel_) triMeshKernel();
}

bool triMesh::rest(bool builtInOrder)
{
    std::lock_guard<std::mutex> lock(wakeLock_.mutex);
    if (rest_)
        return true;
    if (kernel_.n_vertices() == 0 || !cloud_.points.empty() || !cloud_.normals.empty() ||
        !keepsOnlyWhatRestingKeeps())
        return false;
    const std::size_t n = kernel_.n_vertices();
    auto form = std::make_unique<restingForm>();
    form->points = kernel_.property(kernel_.points_pph()).data_vector();
    shrink(form->points);
    if (kernel_.has_vertex_normals())
        form->normals.assign(kernel_.vertex_normals(), kernel_.vertex_normals() + n);
    if (kernel_.has_vertex_colors())
        form->colors.assign(kernel_.vertex_colors(), kernel_.vertex_colors() + n);
    if (kernel_.has_vertex_texcoords2D())
        form->texCoords.assign(kernel_.texcoords2D(), kernel_.texcoords2D() + n);
    form->faceNormals = kernel_.has_face_normals();
    // Rounded up to whole words: 64 vertices take 1, 65 take 2. The border is recorded now because
    // later there are no half-edges to ask.
    form->border.assign((n + 63) / 64, 0);
    for (std::size_t v = 0; v < n; ++v)
        if (kernel_.is_boundary(triMeshKernel::VertexHandle(static_cast<int>(v))))
            form->border[v >> 6] |= std::uint64_t(1) << (v & 63);
    // The buffer may lag behind the kernel and is about to become the only list of faces.
    updateFaceIndices();
    if (!builtInOrder) {
        triMeshKernel trial;
        bool allFacesWentIn = false;
        buildKernel(*form, triangleIndices_, trial, &allFacesWentIn);
        // Nothing is lost on this way out: the kernel is intact, the form is discarded, and only
        // the index buffer has been rebuilt.
        if (!allFacesWentIn)
            return false;
    }
    shrink(triangleIndices_);
    dropKernel();
    rest_ = std::move(form);
    // Set once rest_ is in place, because kernel() reads the flag without the lock. A thread that
    // sees true then takes the lock and finds the form.
    wakeLock_.resting = true;
    return true;
}

void triMesh::copyKernel(triMeshKernel& out) const
{
    if (!rest_) {
        out = kernel_;
        return;
    }
    // buildKernel needs a kernel without earlier vertices or attributes, so whatever `out` held is
    // destroyed first.
    out.~triMeshKernel();
    new (&out) triMeshKernel();
    buildKernel(*rest_, triangleIndices_, out, nullptr);
}

triMeshKernel& triMesh::kernel()
{
    // The first test spares an awake mesh the lock. The second, under the lock, serves a thread
    // that waited while another woke the mesh: rest_ is null by then and nothing is built twice.
    if (wakeLock_.resting) {
        std::lock_guard<std::mutex> lock(wakeLock_.mutex);
        if (rest_) {
            dropKernel();
            buildKernel(*rest_, triangleIndices_, kernel_, nullptr);
            rest_.reset();
            // Cleared last: a thread that reads false skips the lock and uses kernel_ directly, so
            // the kernel must be complete by now.
            wakeLock_.resting = false;
        }
    }
    return kernel_;
}

const triMeshKernel& triMesh::kernel() const
{
    // Const readers of a mesh that may rest check atRest() first and take copyKernel instead, as
    // findHoles does.
    QELTA_VERIFY(!rest_, kFile, 420, "kernel", "the mesh rests: its kernel is made by a writer (!rest_)");
    return kernel_;
}

void triMesh::setMarkers(const std::vector<marker>& markers)
{
    markers_ = markers;
    // Each centre has the index of its marker. Edits made through markers() do not reach this
    // list; setting the markers here rebuilds it.
    markerCentres_.clear();
    markerCentres_.reserve(markers_.size());
    for (const auto& m : markers_)
        markerCentres_.push_back(m.centre);
}

void triMesh::clearMesh()
{
    // A resting mesh is built in full before it is emptied, and is awake afterwards. Cloud, photo
    // and transform stay.
    kernel().clear();
    std::vector<triangle>().swap(triangleIndices_);
    std::vector<marker>().swap(markers_);
    // the centres mirror the markers; keeping them would leave centres without markers
    std::vector<point3f>().swap(markerCentres_);
}

namespace {

// Area enclosed by a loop, estimated by the length of its vector area: close to the area of any
// surface spanning a nearly flat loop, small for a loop that only rings a little hole.
float loopSpan(const triMeshKernel& k, const std::vector<std::int32_t>& loop)
{
    // For a unit square with a corner at the origin the cross products add up to 0 + 1 + 1 + 0 =
    // 2, halved to an area of 1. The origin cancels out over a closed loop, and doubles limit the
    // rounding when the loop lies far from it.
    OpenMesh::Vec3d sum(0.0, 0.0, 0.0);
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const auto a = OpenMesh::vector_cast<OpenMesh::Vec3d>(k.point(triMeshKernel::VertexHandle(loop[i])));
        const auto b = OpenMesh::vector_cast<OpenMesh::Vec3d>(
            k.point(triMeshKernel::VertexHandle(loop[(i + 1) % loop.size()])));
        sum += a % b;
    }
    return static_cast<float>(0.5 * sum.norm());
}

} // namespace

void triMesh::findHoles(const triMesh& mesh, std::vector<holeInfo>& holes)
{
    holes.clear();
    if (mesh.getDataType() != triMesh::mesh || mesh.getFaceCount() == 0)
        return;
    // a resting mesh's loops are those of its kernel made again
    triMeshKernel woken;
    if (mesh.atRest())
        mesh.copyKernel(woken);
    const triMeshKernel& k = mesh.atRest() ? woken : mesh.kernel();
    auto vertexDeleted = [&](triMeshKernel::VertexHandle v) { return k.has_vertex_status() && k.status(v).deleted(); };
    auto edgeDeleted = [&](triMeshKernel::EdgeHandle e) { return k.has_edge_status() && k.status(e).deleted(); };

    // Components: vertices flooded breadth-first over their one-rings, in index order.
    std::vector<int> component(k.n_vertices(), -1);
    int components = 0;
    for (auto v : k.all_vertices()) {
        if (component[v.idx()] >= 0 || vertexDeleted(v))
            continue;
        std::queue<triMeshKernel::VertexHandle> pending;
        pending.push(v);
        component[v.idx()] = components;
        while (!pending.empty()) {
            const auto u = pending.front();
            pending.pop();
            for (auto w : k.vv_range(u))
                if (component[w.idx()] < 0) {
                    // Numbered when queued, not when taken out, so that no vertex enters the queue
                    // twice.
                    component[w.idx()] = components;
                    pending.push(w);
                }
        }
        ++components;
    }
    // A vertex without edges forms a component of its own, with area 0 and no loop.
    std::vector<double> area(static_cast<std::size_t>(components), 0.0);
    // This range skips deleted faces; a corner that was deleted too has component -1, which is no
    // index into `area`.
    for (auto f : k.faces()) {
        auto h = k.halfedge_handle(f);
        const auto& p0 = k.point(k.from_vertex_handle(h));
        const auto& p1 = k.point(k.to_vertex_handle(h));
        const auto& p2 = k.point(k.to_vertex_handle(k.next_halfedge_handle(h)));
        area[component[k.from_vertex_handle(h).idx()]] += 0.5 * ((p1 - p0) % (p2 - p0)).norm();
    }

    // Loops, in the order of the lowest boundary edge of each.
    std::vector<char> visited(k.n_edges(), 0);
    for (auto e : k.all_edges()) {
        if (visited[e.idx()] || edgeDeleted(e) || !k.is_boundary(e))
            continue;
        visited[e.idx()] = 1;
        holeInfo hole;
        hole.selected = true;
        hole.edge = e.idx();
        auto h0 = k.halfedge_handle(e, 0);
        // The side without a face is wanted: its next links follow the rim of the hole, while
        // those of the other side go round a triangle.
        if (!k.is_boundary(h0))
            h0 = k.halfedge_handle(e, 1);
        hole.component = component[k.to_vertex_handle(h0).idx()];
        hole.vertices.push_back(k.to_vertex_handle(h0).idx());
        // a loop has fewer halfedges than the mesh; the bound guards broken connectivity
        auto h = k.next_halfedge_handle(h0);
        for (std::size_t steps = 0; h.is_valid() && h != h0 && steps < k.n_halfedges(); ++steps) {
            hole.vertices.push_back(k.to_vertex_handle(h).idx());
            // Keeps the scan over the edges from starting the same loop again at a later edge.
            visited[k.edge_handle(h).idx()] = 1;
            h = k.next_halfedge_handle(h);
        }
        for (std::size_t i = 0; i < hole.vertices.size(); ++i) {
            const auto& a = k.point(triMeshKernel::VertexHandle(hole.vertices[i]));
            const auto& b = k.point(triMeshKernel::VertexHandle(hole.vertices[(i + 1) % hole.vertices.size()]));
            hole.length += (b - a).norm();
        }
        holes.push_back(std::move(hole));
    }

    // The longest loop of a component is its outer border, unless the component is a closed
    // surface with holes cut into it: then that loop spans only a small part of its area and is a
    // hole like the others.
    std::vector<int> longest(static_cast<std::size_t>(components), -1);
    for (std::size_t i = 0; i < holes.size(); ++i) {
        int& best = longest[holes[i].component];
        // Only a strictly longer loop replaces the best one, so among equals the earliest stays.
        if (best < 0 || holes[i].length > holes[best].length)
            best = static_cast<int>(i);
    }
    constexpr double outerBorderSpan = 0.25;
    for (int c = 0; c < components; ++c) {
        const int i = longest[c];
        // A flat sheet of area 100 has a border spanning about 100, over the limit of 25, and is
        // deselected. A unit sphere has an area near 12.6, so a hole of radius 0.1, spanning about
        // 0.03, is under the limit of about 3.1 and stays selected.
        if (i >= 0 && loopSpan(k, holes[i].vertices) >= outerBorderSpan * area[c])
            holes[i].selected = false;
    }
}

} // namespace qelta::types
