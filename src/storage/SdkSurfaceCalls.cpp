/*
 * Turns calls on a bare store pointer into member calls. Each function tests the pointer first and
 * goes no further when it is null, so the member is reached only with a store. Nothing is kept,
 * locked or checked here beyond that: the other arguments go on as they came, and a false result
 * does not tell a null store from a refusal by the member.
 */
#include "storage/SdkSurfaceCalls.h"

namespace sdkSurface {

bool addScan(SdkSurfaceStorage* store, std::uint64_t scanKey, int scanId)
{
    // This call offers no way to give the member's third argument, so it is passed
    // value-initialised.
    return store && store->addScan(scanKey, scanId, {});
}

bool splitProject(SdkSurfaceStorage* store, std::uint64_t sourceScanKey, std::uint64_t targetScanKey,
                  std::uint64_t surfaceKey)
{
    return store && store->splitProject(sourceScanKey, targetScanKey, surfaceKey);
}

bool remove(SdkSurfaceStorage* store, std::uint64_t key)
{
    return store && store->remove(key);
}

bool getSurfaceInfo(SdkSurfaceStorage* store, std::uint64_t surfaceKey, SdkSurfaceInfo& info)
{
    return store && store->getSurfaceInfo(surfaceKey, info);
}

bool getSurfaceTransform(SdkSurfaceStorage* store, std::uint64_t surfaceKey, double* matrix16)
{
    return store && store->getSurfaceTransform(surfaceKey, matrix16);
}

bool getSurfaceMarkers(SdkSurfaceStorage* store, std::uint64_t surfaceKey, std::vector<SdkSurfaceMarker>& markers)
{
    return store && store->getSurfaceMarkers(surfaceKey, markers);
}

bool getSurfaceHoles(SdkSurfaceStorage* store, std::uint64_t surfaceKey, std::vector<SdkHoleLoop>& holes)
{
    return store && store->getSurfaceHoles(surfaceKey, holes);
}

bool runAlgorithmStage(SdkSurfaceStorage* store, int stage, const std::uint64_t* keys, unsigned count,
                       unsigned runToken)
{
    return store && store->runAlgorithmStage(stage, keys, count, runToken);
}

void cancelCurrentRun(SdkSurfaceStorage* store)
{
    if (store)
        store->cancelCurrentRun();
}

bool isCancelled(SdkSurfaceStorage* store)
{
    return store && store->isCancelled();
}

bool createSurface(SdkSurfaceStorage* store, std::uint64_t scanKey, std::uint64_t surfaceKey, unsigned frameIndex,
                   ISurfaceSrcDataProvider* provider, const double* pose)
{
    // The member's reason and progress arguments are left at their defaults, so a failure arrives
    // here only as false.
    return store && store->createSurface(scanKey, surfaceKey, frameIndex, provider, pose);
}

bool setSurfacePhoto(SdkSurfaceStorage* store, std::uint64_t surfaceKey, const SdkSurfacePhotoSource& photo,
                     const double* projection)
{
    // A null photo.bytes is not refused: the member then sets the photo with a byte count of 0.
    return store && store->setSurfacePhoto(surfaceKey, photo, projection);
}

bool exportSurface(SdkSurfaceStorage* store, const std::wstring& path, std::uint64_t surfaceKey)
{
    return store && store->exportSurface(path, surfaceKey);
}

std::uint8_t* getSurfaceData(SdkSurfaceStorage* store, std::uint64_t surfaceKey, const std::string& format,
                             std::size_t& byteCount)
{
    // Cleared before the store is tested, so a null store gives a null pointer together with a
    // count of 0.
    byteCount = 0;
    return store ? store->getSurfaceData(surfaceKey, format, byteCount) : nullptr;
}

bool getSurfaceTextureImage(SdkSurfaceStorage* store, std::uint64_t surfaceKey, const std::string& format,
                            std::vector<std::uint8_t>& bytes)
{
    return store && store->getSurfaceTextureImage(surfaceKey, format, bytes);
}

} // namespace sdkSurface
