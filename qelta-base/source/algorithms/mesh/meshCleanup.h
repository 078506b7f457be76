// The clean-up after decimation: up to seven steps in a fixed order (flat valence-3 vertices,
// short edges, long edges, skinny triangles, fold-overs, non-manifold vertices, general fixing),
// each run when its switch in meshCleanupSettings is on and announced by one line on standard
// output. The steps use the selected flag of vertices and edges as working marks (the flat step
// clears every vertex selection, the edge steps every edge selection) and honour the feature flag
// as protection. Collapsing steps garbage-collect, so indices change; the caller rebuilds index
// buffers and hole lists. Each step does nothing for a null mesh; none throws. The selections and
// normal updates run on the threads of the caller's arena (the same marks on every count).
#pragma once

#include "algorithms/mesh/meshStageSettings.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

void meshCleanup(const meshCleanupSettings& settings, qelta::types::triMesh& mesh);

// Selects interior valence-3 vertices whose three face normals pairwise differ by less than the
// angle; removeFlatVertices replaces each selected, unprotected one and its faces by one triangle.
void selectFlatVertices(qelta::types::triMesh* mesh, double degrees);
void removeFlatVertices(qelta::types::triMesh* mesh);

enum class edgeLength { shorter, longer };
// Selects edges shorter than (or NaN), respectively longer than, the length.
void selectEdgesByLength(qelta::types::triMesh* mesh, double length, edgeLength direction);
void selectShortEdges(qelta::types::triMesh* mesh, double length);
void selectLongEdges(qelta::types::triMesh* mesh, double length);
// Collapses every selected edge onto the end that may stay: a boundary vertex never moves onto an
// interior one, a feature vertex only along a feature edge onto a feature vertex.
void collapseSelectedEdges(qelta::types::triMesh* mesh);
// Flips (and selects) edges seen from an opposite corner under more than the angle.
void flipSkinnyTriangles(qelta::types::triMesh* mesh, double degrees);
// Selects interior edges whose two faces' normals differ by more than the angle.
void selectFoldoverEdges(qelta::types::triMesh* mesh, double degrees);
void clearEdgeSelection(qelta::types::triMesh* mesh);

} // namespace qelta::algorithms
