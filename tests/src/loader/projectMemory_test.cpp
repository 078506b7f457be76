// What a loaded project of mesh frames keeps, a point, and what goes back once it is closed: a
// long scan's frames must fit on a desktop, and a closed project must not stay resident.
#include <gtest/gtest.h>

#include <malloc.h>

#include <QSemaphore>
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/ModelStorage.h"
#include "support/loadServices.h"
#include "support/processMemory.h"
#include "support/syntheticProject.h"
#include "support/testSupport.h"
#include "types/triMesh.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSIK_SANITIZER_HEAP 1
// The sanitizers' heap keeps its own count (GCC ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSIK_SANITIZER_HEAP 1
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif
#endif

namespace {

// Bytes of the heap in use: the blocks handed out and not freed, whatever the heap keeps besides.
std::uint64_t heapInUse()
{
#ifdef TESSIK_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<std::uint64_t>(m.uordblks) + static_cast<std::uint64_t>(m.hblkhd);
#endif
}

std::size_t pointsOfFrames(LoadServices& services, bool* allRest)
{
    ModelIdList frames;
    services.model.GetObjectIds(0, frames, ObjectFrame, true);
    std::size_t points = 0;
    *allRest = !frames.isEmpty();
    for (const quint64 id : frames) {
        const auto mesh = services.store.getSurfaceMesh(id);
        points += mesh ? mesh->getPointCount() : 0;
        *allRest = *allRest && mesh && mesh->atRest();
    }
    return points;
}

} // namespace

// Frames of a fine scanner (about 50,000 points, two triangles a point, a photo each) keep their
// positions, normals and triangles: at most 60 bytes a point where their half-edge kernel with its
// face normals took about 185. The figure is the heap's own count of the bytes it handed out, so
// it does not depend on what else the process holds. Made again for all frames, the kernels show
// what resting saves. Closing the project gives its memory back to the system.
TEST(ProjectMemory, LoadedMeshFramesKeepAtMostSixtyBytesAPointAndGoBackWhenClosed)
{
    testsupport::coreApplication();
    testsupport::TempDir dir;
    testsupport::SyntheticProjectOptions options;
    options.frames = 6;
    options.subdivisions = 7;
    options.surfaceRasterScale = 2;
    options.markers = 0;
    const std::string path = dir.file("frames.zemko");
    testsupport::writeSyntheticProject(path, options);

    LoadServices services(2, 3);
    QSemaphore finished;
    QObject::connect(&services.loader, &ModelLoader::LoadFinished, [&] { finished.release(); });
    malloc_trim(0);
    const std::uint64_t heapBefore = heapInUse();
    ASSERT_NE(services.loader.Load(QString::fromStdString(path), QDir()), 0u);
    finished.acquire();
    services.pool.Wait(ITaskProcessor::AllTasks);

    bool allRest = false;
    const std::size_t points = pointsOfFrames(services, &allRest);
    ASSERT_EQ(services.model.GetObjectCount(ObjectFrame), options.frames);
    ASSERT_GT(points, std::size_t(6 * 40000));
    EXPECT_TRUE(allRest);
    const double perPoint = static_cast<double>(heapInUse() - heapBefore) / static_cast<double>(points);
    EXPECT_LE(perPoint, 60.0);
    const double residentLoaded = testsupport::statusMiB("VmRSS");

    ModelIdList frames;
    services.model.GetObjectIds(0, frames, ObjectFrame, true);
    for (const quint64 id : frames)
        services.store.getSurfaceMesh(id)->kernel();
    const double wokenPerPoint = static_cast<double>(heapInUse() - heapBefore) / static_cast<double>(points);
    EXPECT_GT(wokenPerPoint, 2.5 * perPoint) << "resting " << perPoint << " bytes a point";
    const double residentWoken = testsupport::statusMiB("VmRSS");

    ModelIdList projects;
    services.model.GetObjectIds(0, projects, ObjectProject, true);
    ASSERT_EQ(projects.size(), 1);
    services.model.SetSelectedObjects({projects.first()});
    services.model.DeleteSelectedObjects();
    EXPECT_EQ(services.model.GetObjectCount(ObjectFrame), 0);
    EXPECT_LE(heapInUse(), heapBefore + (std::uint64_t(1) << 20));
    // What the project and its kernels held goes back to the system, not only to the heap: at
    // least what the kernels made on this thread took. (The worker threads' heaps, where the load
    // built the frames, may keep their last free pieces, each below the heap's trim threshold.)
#ifndef TESSIK_SANITIZER_HEAP
    const double residentClosed = testsupport::statusMiB("VmRSS");
    EXPECT_GE(residentWoken - residentClosed, 0.9 * (residentWoken - residentLoaded))
        << "loaded " << residentLoaded << " MiB, kernels made again " << residentWoken << " MiB, closed "
        << residentClosed << " MiB";
#else // the sanitizers' heap holds freed blocks back on purpose, to catch their use
    (void)residentLoaded;
    (void)residentWoken;
#endif
}
