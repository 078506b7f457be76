/*
 * Checks a mesh container that holds either a half-edge kernel with faces or a plain point cloud
 * and gives out both through flat accessors. Many tests use small grids from makeGrid, whose
 * vertex and face numbers can be worked out by hand. The triangle index list is separate from the
 * kernel, so tests that delete faces call updateFaceIndices before they read it. The last tests
 * build a harder mesh with makeReadFrame, take a snapshot of its kernel with stateOf, put the mesh
 * to rest and compare what comes back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "scanner/keypoints/Keypoints.h"
#include "types/holeInfo.h"
#include "types/triMesh.h"
#include "types/verify.h"

using qelta::types::marker;
using qelta::types::point3f;
using qelta::types::triangle;
using qelta::types::triMesh;

namespace {

// A w x h grid of vertices in the z = 0 plane, two triangles per cell.
void makeGrid(triMesh& m, int w, int h)
{
    // Points go in row by row, so the vertex at (x, y) gets the number y * w + x, which the face
    // loop and the tests rely on.
    std::vector<point3f> pts;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pts.emplace_back(float(x), float(y), 0.f);
    m.addVertices(pts);
    std::vector<triangle> tris;
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            // Both triangles turn the same way and share the diagonal a-d. In a grid 3 vertices
            // wide, cell (1, 0) gives a = 1, b = 2, c = 4, d = 5, hence faces {1, 2, 5} and {1, 5,
            // 4}. Cell number n, counted row by row, owns faces 2n and 2n + 1.
            const std::uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
            tris.push_back({a, b, d});
            tris.push_back({a, d, c});
        }
    // A failed ASSERT leaves only this helper; the calling test runs on with whatever faces were
    // added.
    ASSERT_TRUE(m.addFaces(tris));
}

TEST(TriMesh, EmptyMeshAndCloudWithoutNormals)
{
    triMesh m;
    EXPECT_EQ(m.getDataType(), 0);
    EXPECT_EQ(m.getPointCount(), 0u);
    EXPECT_EQ(m.getPoints(), nullptr);
    EXPECT_EQ(m.getNormals(), nullptr);
    EXPECT_FALSE(m.hasNormals());
    EXPECT_EQ(m.getTriangleIndices(), nullptr);
    EXPECT_TRUE(m.cloudPoints().empty());
    EXPECT_EQ(m.cloudPoints().data, nullptr);

    m.cloud().points = {point3f(1, 2, 3), point3f(4, 5, 6)};
    EXPECT_EQ(m.getDataType(), triMesh::pointCloud);
    EXPECT_EQ(m.getPointCount(), 2u);
    EXPECT_EQ(m.getPoints()[3], 4.f);
    EXPECT_FALSE(m.hasNormals());
    EXPECT_EQ(m.getNormals(), nullptr);
    EXPECT_FALSE(m.isBoundaryVertex(0));
    EXPECT_EQ(m.cloudPoints().count, 2);
}

TEST(TriMesh, MeshAndCloudAtOnceFailTheCheckInEveryAccessor)
{
    triMesh m;
    makeGrid(m, 2, 2);
    // One cloud normal, without a cloud point, is enough to make the cloud count as present next
    // to the kernel's faces.
    m.cloud().normals = {point3f(0, 0, 1)};
    // Each accessor must fail with this very text, position and function name included, so the
    // check in getDataType has to answer for them; a check repeated inside an accessor would
    // report another place.
    const std::string expected = "..\\..\\source\\types\\triMesh.cpp(45): d != both in getDataType";
    const std::vector<std::pair<const char*, std::function<void()>>> accessors = {
        {"getDataType", [&] { m.getDataType(); }},
        {"getPointCount", [&] { m.getPointCount(); }},
        {"getPoints", [&] { m.getPoints(); }},
        {"getNormals", [&] { m.getNormals(); }},
        {"getPoint", [&] { point3f p; m.getPoint(0, p); }},
        {"getNormal", [&] { point3f p; m.getNormal(0, p); }},
        {"hasNormals", [&] { m.hasNormals(); }},
        {"hasFaceAndVertexNormals", [&] { m.hasFaceAndVertexNormals(); }},
        {"hasColors", [&] { m.hasColors(); }},
        {"isBoundaryVertex", [&] { m.isBoundaryVertex(0); }},
    };
    for (const auto& [name, call] : accessors) {
        try {
            call();
            ADD_FAILURE() << name << " did not throw";
        } catch (const scanner::VerifyError& e) {
            EXPECT_EQ(e.what(), expected) << name;
        }
    }
}

TEST(TriMesh, ComputeNormalsReportsWhatItComputed)
{
    triMesh bare;
    makeGrid(bare, 3, 3);
    // The result tells what was made: 3 when face and vertex normals were both absent, 1 when face
    // normals were already there, 0 when vertex normals existed or there was no face to compute
    // from.
    EXPECT_EQ(bare.computeNormals(), 3);
    EXPECT_TRUE(bare.hasFaceAndVertexNormals());
    point3f n;
    ASSERT_TRUE(bare.getNormal(4, n));
    EXPECT_NEAR(std::abs(n[2]), 1.f, 1e-6f);
    EXPECT_EQ(bare.computeNormals(), 0);  // vertex normals present: nothing to do

    triMesh withFaceNormals;
    makeGrid(withFaceNormals, 2, 2);
    withFaceNormals.kernel().request_face_normals();
    withFaceNormals.kernel().update_face_normals();
    EXPECT_EQ(withFaceNormals.computeNormals(), 1);
    EXPECT_NE(withFaceNormals.getFaceNormals(), nullptr);

    triMesh noFaces;
    noFaces.addVertices({point3f(0, 0, 0)});
    EXPECT_EQ(noFaces.computeNormals(), 0);
    EXPECT_FALSE(noFaces.hasNormals());
}

TEST(TriMesh, AddFacesStopsAtFirstInvalidIndex)
{
    triMesh m;
    std::vector<point3f> pts;
    for (int i = 0; i < 10; ++i)
        pts.emplace_back(float(i), float(i * i % 7), float(i % 3));
    m.addVertices(pts);
    // With ten vertices the valid indices are 0 to 9, so 10 is the first one out of range. The
    // face before it stays and the valid face after it is not tried, which leaves one face: the
    // call neither rolls back nor skips ahead.
    EXPECT_FALSE(m.addFaces({{0, 1, 2}, {3, 4, 10}, {5, 6, 7}}));
    EXPECT_EQ(m.kernel().n_faces(), 1u);
    EXPECT_EQ(m.getDataType(), triMesh::mesh);
    std::uint32_t fv[3];
    ASSERT_TRUE(m.getFaceVertices(0, fv));
    EXPECT_EQ(std::vector<std::uint32_t>(fv, fv + 3), (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_FALSE(m.getFaceVertices(1, fv));
}

TEST(TriMesh, FaceIndicesFollowLiveFacesAfterDeletion)
{
    triMesh m;
    makeGrid(m, 3, 3);  // 8 faces
    m.updateFaceIndices();
    ASSERT_EQ(m.triangleIndices().count, 8);

    auto& k = m.kernel();
    // OpenMesh marks deleted elements in their status bits, so the status attributes must exist
    // before delete_face is called.
    k.request_face_status();
    k.request_edge_status();
    k.request_vertex_status();
    k.request_halfedge_status();
    // False asks the kernel to keep vertices that lose their last face. Deleted faces are only
    // marked and hold their slots until garbage_collection, so updateFaceIndices has to leave them
    // out itself.
    k.delete_face(qelta::types::triMeshKernel::FaceHandle(0), false);
    k.delete_face(qelta::types::triMeshKernel::FaceHandle(5), false);
    m.updateFaceIndices();

    // exactly the six live faces, in face order, and nothing after them
    std::vector<triangle> expected;
    for (auto fh : k.faces()) {
        triangle t;
        int i = 0;
        for (auto v : k.fv_range(fh))
            t[i++] = v.idx();
        expected.push_back(t);
    }
    ASSERT_EQ(expected.size(), 6u);
    const auto got = m.triangleIndices();
    ASSERT_EQ(got.count, 6);
    for (std::size_t f = 0; f < expected.size(); ++f) {
        // same corners, possibly starting at another one
        triangle a = expected[f], b = got[f];
        // Sorting drops the starting corner and also the winding, so this compares which corners a
        // face has, not which way it turns.
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_EQ(a, b) << "face " << f;
    }

    k.garbage_collection();
    m.updateFaceIndices();
    EXPECT_EQ(m.triangleIndices().count, 6);
}

TEST(TriMesh, ClearMeshEmptiesKernelIndicesMarkersAndCentres)
{
    triMesh m;
    makeGrid(m, 2, 2);
    m.kernel().request_vertex_normals();
    m.updateFaceIndices();
    marker mk;
    mk.centre = point3f(1, 2, 3);
    m.setMarkers({mk, mk});
    m.cloud();  // untouched
    m.photo().set(qelta::types::identity4d().data(), std::vector<std::uint8_t>{1, 2, 3}, 0);

    m.clearMesh();
    EXPECT_EQ(m.getDataType(), 0);
    EXPECT_EQ(m.getTriangleIndices(), nullptr);
    EXPECT_FALSE(m.hasMarkers());
    EXPECT_TRUE(m.getMarkerCentres().empty());
    EXPECT_TRUE(m.markerCentres().empty());
    EXPECT_TRUE(m.kernel().has_vertex_normals());  // requested attributes stay
    EXPECT_EQ(m.photo().getEncoded().count, 3);
}

struct FixedKeypoints : scanner::Keypoints {
    // Points and normals are both spans over this one vector. The assignment test tells the object
    // by its address, not by these values.
    std::vector<point3f> pts{point3f(0, 0, 0)};
    qelta::types::span<point3f> getPoints() const override { return qelta::types::span<point3f>(pts); }
    qelta::types::span<point3f> getNormals() const override { return qelta::types::span<point3f>(pts); }
    bool isDetected() const override { return true; }
};

TEST(TriMesh, AssignmentCopiesGeometryButKeepsRevisionAndKeypoints)
{
    triMesh src;
    makeGrid(src, 3, 2);
    src.transform()[3] = 7.0;
    marker a, b;
    a.centre = point3f(1, 0, 0);
    b.centre = point3f(0, 2, 0);
    b.contour = {cv::Point(12, -3)};
    src.setMarkers({a, b});
    src.setKeypoints({point3f(1, 1, 1)}, cv::Mat(1, 32, CV_8UC1, cv::Scalar(7)));
    src.revision = 9;

    triMesh dst;
    auto own = std::make_shared<FixedKeypoints>();
    // The target gets its own keypoints before the assignment, so the check can tell keeping them
    // from taking those of src.
    dst.setKeypoints(own);
    dst = src;
    EXPECT_EQ(dst.revision, 1);
    EXPECT_EQ(dst.keypoints(), own);
    EXPECT_EQ(dst.transform()[3], 7.0);
    EXPECT_EQ(dst.kernel().n_faces(), 4u);
    EXPECT_EQ(dst.triangleIndices().count, 4);
    ASSERT_EQ(dst.getMarkers().size(), 2u);
    EXPECT_EQ(dst.getMarkers()[1].contour[0], cv::Point(12, -3));
    ASSERT_EQ(dst.getMarkerCentres().size(), 2u);
    EXPECT_EQ(dst.getMarkerCentres()[1], point3f(0, 2, 0));
    // The photo refers back to the mesh that holds it, so a copied mesh must point its photo at
    // itself; a pointer taken over unchanged would name src and dangle once src is gone.
    EXPECT_EQ(dst.photo().owner(), &dst);

    const triMesh copy(src);
    EXPECT_EQ(copy.photo().owner(), &copy);
    EXPECT_EQ(copy.keypoints(), nullptr);
    EXPECT_TRUE(src.hasKeypoints());
}

TEST(TriMesh, KeypointsKeepZeroNormalsAndTheirOwnDescriptors)
{
    triMesh m;
    EXPECT_FALSE(m.hasKeypoints());
    m.setKeypoints({}, cv::Mat());
    EXPECT_FALSE(m.hasKeypoints());
    cv::Mat desc(2, 32, CV_8UC1, cv::Scalar(5));
    m.setKeypoints({point3f(1, 2, 3), point3f(4, 5, 6)}, desc);
    // Copies of a cv::Mat header share one pixel buffer, so this write reaches any copy that was
    // not cloned.
    desc.setTo(cv::Scalar(0));
    ASSERT_TRUE(m.hasKeypoints());
    const auto normals = m.keypoints()->getNormals();
    ASSERT_EQ(normals.count, 2);
    EXPECT_EQ(normals[1], point3f(0, 0, 0));
}

TEST(TriMesh, FindHolesWalksEveryBoundaryLoop)
{
    // 4 x 4 grid with the two faces of the middle cell removed: outer loop of 12 vertices and
    // length 12, inner loop of 4 vertices and length 4, both in component 0; a separate
    // triangle adds a third loop in component 1.
    triMesh m;
    // The middle cell (1, 1) of the 3 x 3 cells is number 1 * 3 + 1 = 4 and so owns faces 8 and 9.
    makeGrid(m, 4, 4);
    auto& k = m.kernel();
    k.request_face_status();
    k.request_edge_status();
    k.request_vertex_status();
    k.request_halfedge_status();
    k.delete_face(qelta::types::triMeshKernel::FaceHandle(8), false);
    k.delete_face(qelta::types::triMeshKernel::FaceHandle(9), false);
    k.garbage_collection();
    // The deletion left the grid's 16 vertices in place, so the new ones get the numbers 16, 17
    // and 18, which the next face uses.
    m.addVertices({point3f(10, 0, 0), point3f(11, 0, 0), point3f(10, 1, 0)});
    ASSERT_TRUE(m.addFaces({{16, 17, 18}}));

    std::vector<qelta::types::holeInfo> holes;
    triMesh::findHoles(m, holes);
    ASSERT_EQ(holes.size(), 3u);
    // The order in which loops are found is left open. By falling length they are 12, 4 and 2 +
    // sqrt(2), about 3.41, so index 2 is the separate triangle.
    std::sort(holes.begin(), holes.end(), [](auto& a, auto& b) { return a.length > b.length; });
    EXPECT_EQ(holes[0].vertices.size(), 12u);
    EXPECT_FLOAT_EQ(holes[0].length, 12.f);
    EXPECT_EQ(holes[1].vertices.size(), 4u);
    EXPECT_FLOAT_EQ(holes[1].length, 4.f);
    EXPECT_EQ(holes[0].component, holes[1].component);
    EXPECT_EQ(holes[2].vertices.size(), 3u);
    EXPECT_NE(holes[2].component, holes[0].component);
    // The long loops span their flat pieces and are borders; the inner square is a hole.
    EXPECT_FALSE(holes[0].selected);
    EXPECT_TRUE(holes[1].selected);
    EXPECT_FALSE(holes[2].selected);
    for (const auto& h : holes) {
        const auto e = qelta::types::triMeshKernel::EdgeHandle(h.edge);
        ASSERT_TRUE(k.is_boundary(e));
        // One half-edge of a border edge has a face; the loop runs along the other, so that one is
        // picked. The vertex list starts at the vertex it points to and goes round to the one it
        // leaves, so first and last are the two ends of h.edge.
        auto h0 = k.halfedge_handle(e, 0);
        if (!k.is_boundary(h0))
            h0 = k.halfedge_handle(e, 1);
        EXPECT_EQ(h.vertices.front(), k.to_vertex_handle(h0).idx());
        EXPECT_EQ(h.vertices.back(), k.from_vertex_handle(h0).idx());
        for (int v : h.vertices)
            EXPECT_TRUE(m.isBoundaryVertex(v));
    }

    std::vector<qelta::types::holeInfo> none;
    triMesh closedCloud;
    closedCloud.cloud().points = {point3f(0, 0, 0)};
    triMesh::findHoles(closedCloud, none);
    EXPECT_TRUE(none.empty());
}

} // namespace

namespace {

// Everything of a kernel a stage may read: attributes and the whole half-edge structure.
struct kernelState {
    std::vector<float> points, normals, faceNormals, texCoords;
    std::vector<int> colours, links; // per vertex its outgoing half-edge; per half-edge next, prev, to, face
    bool operator==(const kernelState& o) const
    {
        return points == o.points && normals == o.normals && faceNormals == o.faceNormals &&
               texCoords == o.texCoords && colours == o.colours && links == o.links;
    }
};

kernelState stateOf(const qelta::types::triMeshKernel& k)
{
    kernelState s;
    for (auto v : k.vertices()) {
        for (int c = 0; c < 3; ++c) {
            s.points.push_back(k.point(v)[c]);
            // -9 stands for an attribute the kernel lacks, so a lost attribute shows as a
            // difference instead of passing for zeros, and the lists keep their length.
            s.normals.push_back(k.has_vertex_normals() ? k.normal(v)[c] : -9.f);
            s.colours.push_back(k.has_vertex_colors() ? k.color(v)[c] : -9);
        }
        for (int c = 0; c < 2; ++c)
            s.texCoords.push_back(k.has_vertex_texcoords2D() ? k.texcoord2D(v)[c] : -9.f);
        // OpenMesh gives invalid handles the index -1: here for a vertex without faces, below for
        // the face of a border half-edge. Isolated vertices and borders are thus part of the
        // snapshot.
        s.links.push_back(k.halfedge_handle(v).idx());
    }
    for (auto h : k.halfedges())
        for (int link : {k.next_halfedge_handle(h).idx(), k.prev_halfedge_handle(h).idx(), k.to_vertex_handle(h).idx(),
                         k.face_handle(h).idx()})
            s.links.push_back(link);
    for (auto f : k.faces())
        for (int c = 0; c < 3; ++c)
            s.faceNormals.push_back(k.has_face_normals() ? k.normal(f)[c] : -9.f);
    return s;
}

// A grid with a hole, two fans that meet at one vertex only (the reader keeps the second on
// copies of its corners), normals computed, colours and texture coordinates, built as the readers
// build it.
void makeReadFrame(triMesh& m)
{
    // The grid vertices are numbers 0 to 24, with uneven heights from 0 to 0.4; (1, 0), for
    // example, gets 7 % 5 = 2 and so z = 0.2. Numbers 25 and 26 serve the fan outside the grid.
    std::vector<point3f> pts;
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            pts.emplace_back(float(x), float(y), 0.1f * float((x * 7 + y * 3) % 5));
    pts.emplace_back(5.f, 5.f, 0.f);
    pts.emplace_back(6.f, 4.f, 0.f);
    auto& k = m.kernel();
    k.request_vertex_colors();
    k.request_vertex_texcoords2D();
    m.addVertices(pts);
    for (auto v : k.vertices()) {
        // Each vertex gets its own colour, such as (26, 52, 229) for number 26, so swapped or
        // shifted vertices would be noticed.
        k.set_color(v, qelta::types::triMeshKernel::Color(v.idx(), 2 * v.idx(), 255 - v.idx()));
        k.set_texcoord2D(v, qelta::types::point2f(0.1f * v.idx(), 0.2f));
    }
    for (int y = 0; y + 1 < 5; ++y)
        for (int x = 0; x + 1 < 5; ++x) {
            if (x == 1 && y == 1)
                continue; // the hole
            const std::uint32_t a = y * 5 + x, b = a + 1, c = a + 5, d = c + 1;
            m.appendFaceKeepingIt(a, b, d);
            m.appendFaceKeepingIt(a, d, c);
        }
    // a fan on corner 24 alone: the kernel takes it; one more between the fans' edges it refuses
    m.appendFaceKeepingIt(24, 25, 26);
    // Edge 18-24 is the diagonal of the last cell and already has its two faces, {18, 19, 24} and
    // {18, 24, 23}. A half-edge kernel has no room for a third, so the call returns false and the
    // copied corners raise the vertex count above 27.
    EXPECT_FALSE(m.appendFaceKeepingIt(18, 24, 26)) << "the fixture needs a triangle kept on copies";
    m.computeNormals();
}

} // namespace

// A resting mesh keeps what its readers take and gives back, when its kernel is made again, the
// kernel it had: the same vertices and attributes, the same half-edges linked the same way (a stage
// that walks the mesh finds it as it was), and the face normals computed again. Its readers get the
// same values at rest, and reading its kernel through a const mesh fails: that reader would have
// to make the kernel of a mesh others read.
TEST(TriMesh, ARestingMeshGivesBackTheKernelItHad)
{
    triMesh m;
    makeReadFrame(m);
    const kernelState before = stateOf(m.kernel());
    const std::vector<triangle> faces(m.triangleIndices().begin(), m.triangleIndices().end());
    std::vector<bool> border;
    for (std::size_t v = 0; v < m.getPointCount(); ++v)
        border.push_back(m.isBoundaryVertex(v));
    // Without inner vertices the comparison at rest would prove little. In the grid, vertices 8,
    // 13, 16, 17 and 18 have faces all around them.
    ASSERT_TRUE(std::count(border.begin(), border.end(), false) > 0);

    ASSERT_TRUE(m.rest(true));
    EXPECT_TRUE(m.atRest());
    EXPECT_EQ(m.getDataType(), triMesh::mesh);
    EXPECT_EQ(m.getPointCount(), before.points.size() / 3);
    EXPECT_EQ(m.getFaceCount(), faces.size());
    EXPECT_EQ(std::vector<float>(m.getPoints(), m.getPoints() + before.points.size()), before.points);
    EXPECT_EQ(std::vector<float>(m.getNormals(), m.getNormals() + before.normals.size()), before.normals);
    EXPECT_EQ(std::vector<int>(m.getColors(), m.getColors() + before.colours.size()), before.colours);
    EXPECT_EQ(std::vector<float>(m.getVertexTexCoords(), m.getVertexTexCoords() + before.texCoords.size()),
              before.texCoords);
    EXPECT_EQ(std::vector<triangle>(m.triangleIndices().begin(), m.triangleIndices().end()), faces);
    for (std::size_t v = 0; v < border.size(); ++v)
        EXPECT_EQ(m.isBoundaryVertex(v), border[v]) << "vertex " << v;
    EXPECT_FALSE(m.getFaceNormals()) << "no face normals are kept";
    EXPECT_THROW(static_cast<const triMesh&>(m).kernel(), scanner::VerifyError);

    // copyKernel builds into a kernel of the caller's, so m stays at rest. The non-const kernel()
    // further down wakes m and therefore has to follow the checks made at rest.
    qelta::types::triMeshKernel copied;
    m.copyKernel(copied);
    EXPECT_TRUE(stateOf(copied) == before);
    EXPECT_TRUE(m.atRest());
    const triMesh copy(m);
    EXPECT_TRUE(copy.atRest());
    EXPECT_TRUE(stateOf(m.kernel()) == before);
    EXPECT_FALSE(m.atRest());
}

// After an edit the kernel is made again from the faces in their order: the same vertices,
// attributes and faces, every face back in. What the resting form cannot keep leaves a mesh
// awake as it is.
TEST(TriMesh, AnEditedMeshRestsWithItsFacesAndWhatRestingCannotKeepStaysAwake)
{
    triMesh edited;
    makeReadFrame(edited);
    auto& k = edited.kernel();
    k.request_vertex_status();
    k.request_edge_status();
    k.request_halfedge_status();
    k.request_face_status();
    // Vertex 12 is a corner of the hole. It takes four faces with it, {7, 13, 12}, {11, 12, 17},
    // {12, 13, 18} and {12, 18, 17}, and leaves 28 of 32.
    k.delete_vertex(qelta::types::triMeshKernel::VertexHandle(12), false);
    k.garbage_collection();
    // Garbage collection renumbers elements, so the index list must be made anew before it can
    // serve as the record of the faces.
    edited.updateFaceIndices();
    const kernelState cut = stateOf(edited.kernel());
    const std::vector<triangle> faces(edited.triangleIndices().begin(), edited.triangleIndices().end());
    // The status attributes requested above do not keep the mesh awake by themselves; the selected
    // vertex in the table below sets a bit in one, and that does.
    ASSERT_TRUE(edited.rest());
    const kernelState woken = stateOf(edited.kernel());
    // The half-edge links are not compared, because faces added again in order may number the
    // half-edges otherwise than the edit left them.
    EXPECT_EQ(woken.points, cut.points);
    EXPECT_EQ(woken.normals, cut.normals);
    EXPECT_EQ(woken.faceNormals, cut.faceNormals);
    EXPECT_EQ(woken.colours, cut.colours);
    EXPECT_EQ(std::vector<triangle>(edited.triangleIndices().begin(), edited.triangleIndices().end()), faces);
    // This time the list is read from the remade kernel, and it is still equal without sorting, so
    // the starting corners are preserved too.
    edited.updateFaceIndices();
    EXPECT_EQ(std::vector<triangle>(edited.triangleIndices().begin(), edited.triangleIndices().end()), faces);

    const std::vector<std::pair<const char*, std::function<void(triMesh&)>>> kept = {
        {"a selected vertex", [](triMesh& m) {
             m.kernel().request_vertex_status();
             m.kernel().status(qelta::types::triMeshKernel::VertexHandle(3)).set_selected(true);
         }},
        {"corner texture coordinates", [](triMesh& m) { m.kernel().request_halfedge_texcoords2D(); }},
        {"a property of a stage's own",
         [](triMesh& m) {
             OpenMesh::VPropHandleT<int> own;
             // The handle goes out of scope with the lambda, but the property stays in the kernel
             // and must keep the mesh awake.
             m.kernel().add_property(own, "stage:mark");
         }},
    };
    for (const auto& [what, change] : kept) {
        SCOPED_TRACE(what);
        triMesh m;
        makeReadFrame(m);
        change(m);
        EXPECT_FALSE(m.rest(true));
        EXPECT_FALSE(m.atRest());
    }
    triMesh cloud;
    cloud.cloud().points = {point3f(1, 2, 3)};
    EXPECT_FALSE(cloud.rest(true));
}
