// Floor detection and the cut below the floor. detectFloor finds the plane a scanned object stood
// on: a vote of the face normals near the principal axis for the floor direction, a vote of the
// heights of the faces facing that way for the floor height, then a RANSAC fit over the vertices
// near that estimate. cutBelowFloor removes everything below the plane shifted by `shift` along
// its normal, splitting the faces that cross it. Both throw std::runtime_error with a clear text
// for a failed eigen decomposition, and its types::refusedInput with the reason's kind for a mesh
// without faces or fewer than three vertices near the floor estimate.
#pragma once

#include <array>

#include "algorithms/mesh/meshStageSettings.h"
#include "types/triMesh.h"

namespace qelta::algorithms {

// Unit eigenvector of the largest eigenvalue of the vertices' scatter matrix, and their centroid.
OpenMesh::Vec3f principalAxis(const qelta::types::triMeshKernel& mesh, OpenMesh::Vec3f& centroid);

// Polar angle and azimuth of a face normal as the floor vote bins them; false when there is no
// azimuth (a normal within half a bin of the z axis).
bool normalToAngles(const floorAndBasement& settings, const OpenMesh::Vec3f& normal, double& polar, double& azimuth);

bool detectFloor(const floorAndBasement& settings, qelta::types::triMesh& mesh, float point[3], float normal[3]);
void cutBelowFloor(const floorAndBasement& settings, qelta::types::triMesh& mesh, const float point[3],
                   const float normal[3]);

// Rows u, w, n of a rotation that takes the plane with normal n to z = 0 (plane coordinates).
std::array<std::array<double, 3>, 3> planeFrame(const float normal[3]);
// Moves the mesh so that the plane becomes z = 0 with its point at the origin.
void alignMeshToPlane(qelta::types::triMesh& mesh, const float point[3], const float normal[3]);

} // namespace qelta::algorithms
