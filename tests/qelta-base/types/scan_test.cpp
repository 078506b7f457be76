/*
 * Exercises scan as a container of meshes with one placement matrix per frame, and as the holder
 * of calibration data. The frame tests check that bad indices throw without changing the scan, and
 * that removing a frame keeps the remaining meshes paired with their matrices. The calibration
 * test checks ownership: the pointer setters empty the caller's variable, and a replaced
 * tabulation is freed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "algorithms/Distortion.h"
#include "photoTabulation.pb.h"
#include "types/photoTabulation.h"
#include "types/scan.h"
#include "types/triMesh.h"

using qelta::types::scan;
using qelta::types::triMesh;

namespace {

// Element 3 is the end of the first row in row-major order, so each frame can be recognised by its
// x offset alone.
qelta::types::matrix4d translation(double x)
{
    auto m = qelta::types::identity4d();
    m[3] = x;
    return m;
}

TEST(Scan, FrameAccessorsRejectIndicesOutsideTheFrames)
{
    auto s = scan::create(2);
    EXPECT_EQ(s->getId(), 2);
    const auto m = translation(1);
    // The same scan serves both rounds: empty first, then filled up to two frames by the loop
    // below. For two frames the rejected indices are -1, 2 and 7.
    for (int frames : {0, 2}) {
        while (s->frameCount() < frames)
            s->addFrame(std::make_shared<triMesh>(), m.data());
        for (int i : {-1, frames, frames + 5}) {
            // Wrapping the accessors as callables lets one loop demand the same exception type and
            // text from them all.
            const std::vector<std::pair<const char*, std::function<void()>>> calls = {
                {"frameAt", [&] { s->frameAt(i); }},
                {"setFrame", [&] { s->setFrame(i, nullptr); }},
                {"getFrameTransform", [&] { s->getFrameTransform(i); }},
                {"setFrameTransform", [&] { s->setFrameTransform(i, m.data()); }},
                {"removeFrame", [&] { s->removeFrame(i); }},
            };
            for (const auto& [name, call] : calls) {
                try {
                    call();
                    ADD_FAILURE() << name << "(" << i << ") did not throw";
                } catch (const std::invalid_argument& e) {
                    EXPECT_STREQ(e.what(), "array index out of range") << name;
                }
            }
            // A rejected call, removeFrame included, must leave the frame count as it was.
            EXPECT_EQ(s->frameCount(), frames);
        }
    }
}

TEST(Scan, RemoveFrameKeepsTheOthersWithTheirPlacements)
{
    auto s = scan::create(0);
    std::vector<std::shared_ptr<triMesh>> meshes;
    for (int i = 0; i < 3; ++i) {
        meshes.push_back(std::make_shared<triMesh>());
        s->addFrame(meshes.back(), translation(i).data());
    }
    s->removeFrame(1);
    // Stops here on failure, since the lines below index both remaining frames.
    ASSERT_EQ(s->frameCount(), 2);
    EXPECT_EQ(s->frameAt(0), meshes[0]);
    EXPECT_EQ(s->frameAt(1), meshes[2]);
    // The old frame 2 has moved down to index 1 and its offset of 2 came along; a matrix list left
    // unshifted would give 1.
    EXPECT_EQ(s->getFrameTransform(1)[3], 2.0);

    // The local vector still owns this mesh, so it outlived its removal from the scan.
    s->setFrame(0, meshes[1]);
    s->setFrameTransform(0, translation(9).data());
    EXPECT_EQ(s->frameAt(0), meshes[1]);
    EXPECT_EQ(s->getFrameTransform(0)[3], 9.0);
    EXPECT_EQ(s->getTransform()[0], 1.0);

    s->clearFrames();
    EXPECT_EQ(s->frameCount(), 0);
}

// Goes through a serialised protobuf message because the tabulation is constructed from bytes.
std::shared_ptr<qelta::types::photoTabulation> smallTabulation()
{
    photoTabulationPackage::photoTabulation m;
    const std::vector<float> ones(9, 1.f);  // the smallest grid a tabulation accepts: 3 x 3
    // Raw float memory, 9 x 4 = 36 bytes, reused for every table in the message.
    const std::string cell(reinterpret_cast<const char*>(ones.data()), ones.size() * sizeof(float));
    m.set_tabwidth(3);
    m.set_tabheight(3);
    m.set_tabdepth(1);
    m.add_tab()->set_data(cell);
    m.add_zpos()->set_data(cell);
    // Matches the two polynomial tables added below.
    m.set_tabpolysize(2);
    m.add_tabpoly()->set_data(cell);
    m.add_tabpoly()->set_data(cell);
    std::string bytes;
    m.SerializeToString(&bytes);
    return std::make_shared<qelta::types::photoTabulation>(qelta::types::imageSize{}, bytes);
}

TEST(Scan, CalibrationPointersAreTakenOver)
{
    auto s = scan::create(1);
    auto p = smallTabulation();
    // Watches the object without owning it, so the test can tell when the last owner lets go.
    std::weak_ptr<qelta::types::photoTabulation> first = p;
    s->setPhotoTabulation(p);
    EXPECT_EQ(p, nullptr);
    // p is already null, so lock() yields the object only while the scan keeps it alive.
    EXPECT_EQ(s->getPhotoTabulation(), first.lock());
    s->setPhotoTabulation(smallTabulation());
    EXPECT_TRUE(first.expired());  // the previous tabulation is released

    auto d = scanner::Distortion::create(1000.f, 1.f, 2.f, {0.1f, 0.f, 0.f}, {0.f, 0.f});
    // The address is saved first because the setter empties d.
    auto held = d.get();
    s->setDistortion(d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(s->getDistortion().get(), held);

    const double camera[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s->setCameraMatrix(camera);
    EXPECT_EQ(s->getCameraMatrix()[11], 12.0);
    s->setExposureFactor(0.5f);
    EXPECT_EQ(s->getExposureFactor(), 0.5f);
}

} // namespace
