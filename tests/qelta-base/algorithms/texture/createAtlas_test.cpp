/*
 * Unwraps a sphere with createAtlas and checks the coordinates stored in the mesh's photo, then
 * passes a mesh without faces and checks the error code, the log and the coordinates already
 * there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algorithms/texture/createAtlas.h"
#include "support/recordingHooks.h"
#include "support/shapeMeshes.h"
#include "types/triMesh.h"

using namespace qelta::algorithms;

TEST(CreateAtlas, PerCornerCoordinatesIndexTheAtlasVertices)
{
    auto mesh = testsupport::makeSphere(4, 10.f);
    // A copy, because createAtlas works on this same mesh and the positions are compared at the
    // end.
    const std::vector<qelta::types::point3f> before(mesh->kernel().points(),
                                                    mesh->kernel().points() + mesh->kernel().n_vertices());
    testsupport::recordingLog log;
    ASSERT_EQ(createAtlas(mesh, textureAtlasSettings{}, &log), 0);
    EXPECT_EQ(log.others, std::vector<std::string>{"atlas generated\nremapping started"});

    const auto& photo = mesh->photo();
    EXPECT_TRUE(photo.hasOwnTexCoords());
    const auto uvs = photo.getTexCoords();
    const auto triples = photo.getTexCoordIndices();
    // charts are cut open along their seams: more coordinates than vertices
    EXPECT_GT(uvs.count, static_cast<std::int64_t>(mesh->kernel().n_vertices()));
    ASSERT_EQ(triples.count, static_cast<std::int64_t>(mesh->kernel().n_faces()));
    for (std::int64_t f = 0; f < triples.count; ++f) {
        const auto& t = triples[f];
        // ASSERT rather than EXPECT: a bad index must end the test before it is used to read uvs
        // below.
        for (const std::uint32_t i : t)
            ASSERT_LT(i, static_cast<std::uint32_t>(uvs.count));
        const auto a = uvs[t[1]] - uvs[t[0]], b = uvs[t[2]] - uvs[t[0]];
        // Twice the signed area: corners (0,0), (1,0), (0,1) give 1, the reverse order gives -1
        // and three corners in line give 0.
        EXPECT_GT(a[0] * b[1] - a[1] * b[0], 0.f) << "face " << f << " is flipped or flat in the atlas";
    }
    EXPECT_EQ(std::vector<qelta::types::point3f>(mesh->kernel().points(),
                                                 mesh->kernel().points() + mesh->kernel().n_vertices()),
              before);
}

TEST(CreateAtlas, MeshWithoutFacesFailsAndKeepsItsCoordinates)
{
    auto mesh = std::make_shared<qelta::types::triMesh>();
    mesh->addVertices({{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f}, {0.f, 1.f, 0.f}});
    mesh->photo().texCoords() = {{0.25f, 0.5f}};
    testsupport::recordingLog log;
    EXPECT_EQ(createAtlas(mesh, textureAtlasSettings{}, &log), 3);
    EXPECT_EQ(log.errors, std::vector<std::string>{"createAtlas error: GenerateAdjacencyAndPointReps() failed"});
    ASSERT_EQ(mesh->photo().getTexCoords().count, 1);
    // The lone coordinate set above, without index triples, does not count as the photo's own
    // coordinates.
    EXPECT_FALSE(mesh->photo().hasOwnTexCoords());
    // The log is optional: without one the failure still comes back as 3.
    EXPECT_EQ(createAtlas(mesh, textureAtlasSettings{}, nullptr), 3);
}
