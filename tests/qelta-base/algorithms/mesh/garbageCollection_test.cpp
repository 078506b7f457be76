/*
 * Checks that collectGarbage leaves a mesh exactly as OpenMesh's own garbage_collection does,
 * including element order, links, flags and vertex property values. Each case builds a shape,
 * marks elements as deleted and copies the kernel; each collector then works on one of the two,
 * and they are compared index by index. Status flags have to be requested before anything is
 * deleted, and the copy made after the deletions, so that both collectors get the same input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "algorithms/mesh/garbageCollection.h"
#include "algorithms/mesh/meshStatus.h"
#include "support/shapeMeshes.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;
using Kernel = qelta::types::triMeshKernel;

namespace {

// Every element, link, flag and property value of `a` and `b`, the first difference named.
std::string difference(Kernel& a, Kernel& b, OpenMesh::VPropHandleT<int> ida, OpenMesh::VPropHandleT<int> idb)
{
    // Counts are compared first because the loops below use handles from a to read b, which would
    // run past its end if b were smaller.
    if (a.n_vertices() != b.n_vertices() || a.n_edges() != b.n_edges() || a.n_faces() != b.n_faces())
        return "element counts";
    if (a.property(ida).n_elements() != b.property(idb).n_elements() || b.property(idb).n_elements() != b.n_vertices())
        return "property size";
    // The all_ ranges also visit elements still flagged as deleted, which the plain ranges skip,
    // so a leftover would show up here.
    for (auto v : a.all_vertices()) {
        if (a.halfedge_handle(v) != b.halfedge_handle(v) || a.point(v) != b.point(v) ||
            a.status(v).bits() != b.status(v).bits() || a.normal(v) != b.normal(v) || a.color(v) != b.color(v) ||
            a.property(ida, v) != b.property(idb, v))
            return "vertex " + std::to_string(v.idx());
    }
    for (auto h : a.all_halfedges())
        if (a.to_vertex_handle(h) != b.to_vertex_handle(h) || a.next_halfedge_handle(h) != b.next_halfedge_handle(h) ||
            a.prev_halfedge_handle(h) != b.prev_halfedge_handle(h) || a.face_handle(h) != b.face_handle(h) ||
            a.status(h).bits() != b.status(h).bits())
            return "halfedge " + std::to_string(h.idx());
    for (auto e : a.all_edges())
        if (a.status(e).bits() != b.status(e).bits())
            return "edge " + std::to_string(e.idx());
    for (auto f : a.all_faces())
        if (a.halfedge_handle(f) != b.halfedge_handle(f) || a.status(f).bits() != b.status(f).bits() ||
            a.normal(f) != b.normal(f))
            return "face " + std::to_string(f.idx());
    return "";
}

// remove only marks elements as deleted; collecting them is left to the test.
struct Case {
    const char* name;
    std::function<std::shared_ptr<qelta::types::triMesh>()> shape;
    std::function<void(Kernel&)> remove;
};

// Collapses every `step`-th edge the kernel allows, in edge order.
void collapseEvery(Kernel& m, int step)
{
    // A collapse flags elements without erasing them, so n_edges stays the same during the loop
    // and edges that went with an earlier collapse have to be skipped.
    for (int i = 0; i < static_cast<int>(m.n_edges()); i += step) {
        const Kernel::EdgeHandle e(i);
        if (m.status(e).deleted())
            continue;
        // With an odd step the direction alternates: for step 5, edge 0 uses its halfedge 0 and
        // edge 5 its halfedge 1.
        const auto h = m.halfedge_handle(e, i % 2);
        if (m.is_collapse_ok(h))
            m.collapse(h);
    }
}

} // namespace

TEST(GarbageCollection, LeavesWhatTheKernelsOwnLeaves)
{
    const Case cases[] = {
        {"open scan, faces deleted", [] { return testsupport::makeScanLikeSurface(100000, 3); },
         [](Kernel& m) {
             for (int i = 0; i < static_cast<int>(m.n_faces()); i += 7)
                 m.delete_face(Kernel::FaceHandle(i), true);
         }},
        {"lumpy body, edges collapsed", [] { return testsupport::makeLumpySphere(40, 50.f, 0.01f, 5); },
         [](Kernel& m) { collapseEvery(m, 5); }},
        {"lumpy body, vertices and edges", [] { return testsupport::makeLumpySphere(30, 50.f, 0.01f, 6); },
         [](Kernel& m) {
             collapseEvery(m, 11);
             // The collapses before this have already flagged some vertices, which must not be
             // deleted twice.
             for (int i = 3; i < static_cast<int>(m.n_vertices()); i += 97)
                 if (!m.status(Kernel::VertexHandle(i)).deleted())
                     m.delete_vertex(Kernel::VertexHandle(i), true);
         }},
        {"the last faces only", [] { return testsupport::makeLumpySphere(20, 50.f, 0.f, 7); },
         [](Kernel& m) {
             // Faces deleted at the very end leave no gap among the remaining ones.
             for (int i = static_cast<int>(m.n_faces()) - 40; i < static_cast<int>(m.n_faces()); ++i)
                 m.delete_face(Kernel::FaceHandle(i), true);
         }},
        {"nothing", [] { return testsupport::makeLumpySphere(20, 50.f, 0.f, 8); }, [](Kernel&) {}},
        {"everything", [] { return testsupport::makeLumpySphere(10, 50.f, 0.f, 9); },
         [](Kernel& m) {
             // Deleting only sets flags, so the range being walked stays valid.
             for (auto f : m.faces())
                 m.delete_face(f, true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shape = c.shape();
        Kernel& a = shape->kernel();
        requestStatus(a);
        a.request_face_normals();
        a.request_vertex_normals();
        a.request_vertex_colors();
        // Normals are computed before the removal, so each collector has to carry them along with
        // their elements.
        a.update_normals();
        OpenMesh::VPropHandleT<int> id;
        a.add_property(id);
        for (auto v : a.vertices()) {
            // The old index shows where each vertex ends up. The colour keeps only its low byte,
            // so vertices 44 and 300 share a colour while this property tells them apart.
            a.property(id, v) = v.idx();
            a.set_color(v, Kernel::Color(static_cast<unsigned char>(v.idx()), 7, 9));
        }
        c.remove(a);
        Kernel b = a;
        OpenMesh::VPropHandleT<int> idb;
        // The copy's property is looked up by name, giving a handle that belongs to b.
        ASSERT_TRUE(b.get_property_handle(idb, a.property(id).name()));
        a.garbage_collection();
        collectGarbage(b, 4);
        EXPECT_EQ(difference(a, b, id, idb), "");
    }
}
