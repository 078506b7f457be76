// Closed and open test surfaces generated in code, with their analytic shape known: geodesic
// spheres (optionally with seeded radial noise), tori, strips and a set of separate components,
// and a scan of small shapes. Every mesh is consistently oriented with normals pointing outwards.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "types/scan.h"
#include "types/triMesh.h"

namespace testsupport {

// Sphere around the origin made by splitting every icosahedron face into frequency^2 triangles and
// pushing the vertices onto the sphere: 20 * frequency^2 faces, all vertices of valence 5 or 6.
// With noise > 0 every vertex radius is multiplied by 1 + u, u uniform in [-noise, noise] from
// a generator seeded with `seed`.
std::shared_ptr<qelta::types::triMesh> makeSphere(int frequency, float radius, float noise = 0.f,
                                                  std::uint32_t seed = 1);

// A lumpy closed body of radius about `radius`: the sphere above with bumps of several sizes and
// uniform noise of +-`noise` in the radius, the way a scanned object looks.
std::shared_ptr<qelta::types::triMesh> makeLumpySphere(int frequency, float radius, float noise, std::uint32_t seed);

// An open, holed surface the way a scanner leaves one, of exactly `faces` faces (at least about
// 100,000; the body's resolution follows the count): the lumpy body above (radius about 70, edges
// about 0.75) with its bottom cut away and holes of 1 to 6 units punched into it, thin fins
// (folded sheets 0.15 to 0.6 thick, open at the base and the ends) and thin open tubes standing on
// it, and small loose patches of scan noise floating near it; the rest of the count is made up
// of such patches. Seeded, so the same arguments give the same mesh.
std::shared_ptr<qelta::types::triMesh> makeScanLikeSurface(int faces, std::uint32_t seed);

// Torus around the z axis: ring radius `major`, tube radius `minor`, 2 * rings * sides faces.
std::shared_ptr<qelta::types::triMesh> makeTorus(float major, float minor, int rings, int sides);

// Separate flat strips (x in a row, one per entry) of exactly the given face counts, 10 units apart
// in y; the parts are listed in face order.
std::shared_ptr<qelta::types::triMesh> makeStrips(const std::vector<int>& faceCounts);

// A mesh of the given points and faces (faces the mesh refuses are left out).
std::shared_ptr<qelta::types::triMesh> makeMesh(const std::vector<qelta::types::point3f>& points,
                                                const std::vector<qelta::types::triangle>& faces);

// A scan whose four frames, at identity placements, are small closed shapes of 1,300 to 2,900
// faces (two lumpy bodies, a noisy sphere, a torus), for the stages that work frame by frame.
std::shared_ptr<qelta::types::scan> scanOfSmallShapes(std::uint64_t id);

// Distance of a point from the analytic surfaces above.
float sphereDistance(const qelta::types::point3f& p, float radius);
float torusDistance(const qelta::types::point3f& p, float major, float minor);

} // namespace testsupport
