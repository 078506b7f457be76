// Point data from mesh files of an input directory and from clouds. A mesh file is parsed from
// the directory's stream over it (a disk file directly, other directories from memory): ".ply"
// (exact case) with the program's own PLY
// reader, any other extension with the mesh library's reader for it. A file no reader takes
// fails with std::runtime_error "Cannot load mesh from: <name>"; the directory's errors and the
// name check's scanner::VerifyError pass through.
#pragma once

#include <boost/filesystem/path.hpp>
#include <OpenMesh/Core/IO/Options.hh>

#include "scanner/clouds/Cloud.h"
#include "scanner/clouds/OMTraits.h"
#include "types/cloudData.h"

namespace scanner {

class InputDir;

// Reads the file into an empty working mesh. `options` asks for what the caller wants (vertex
// normals, say) and afterwards tells what the file gave.
void readMeshFile(InputDir& dir, const boost::filesystem::path& name, openmesh::OMMesh& mesh,
                  OpenMesh::IO::Options& options);

// One point and one normal per vertex of the file, in vertex order; faces are dropped. Normals
// the file lacks are computed from its faces (zero for a vertex without faces). The deletion
// mask stays empty.
qelta::types::cloudPoints loadCloudPoints(InputDir& dir, const boost::filesystem::path& name);

// Copies of what the cloud's views show; the deletion mask stays empty.
qelta::types::cloudPoints cloudPointsOf(const Cloud& cloud);

} // namespace scanner
