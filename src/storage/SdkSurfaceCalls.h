// The surface store's flat call surface: free functions that take the store first and forward to
// its members, for callers that hold only the store's pointer. Each returns what the member
// returns; a null store gives false (or null) and does nothing. The editing and texture-image
// operations join this list as the store gains them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "storage/SdkSurfaceStorage.h"

namespace sdkSurface {

bool addScan(SdkSurfaceStorage* store, std::uint64_t scanKey, int scanId);
bool splitProject(SdkSurfaceStorage* store, std::uint64_t sourceScanKey, std::uint64_t targetScanKey,
                  std::uint64_t surfaceKey);
bool remove(SdkSurfaceStorage* store, std::uint64_t key);
bool getSurfaceInfo(SdkSurfaceStorage* store, std::uint64_t surfaceKey, SdkSurfaceInfo& info);
bool getSurfaceTransform(SdkSurfaceStorage* store, std::uint64_t surfaceKey, double* matrix16);
bool getSurfaceMarkers(SdkSurfaceStorage* store, std::uint64_t surfaceKey, std::vector<SdkSurfaceMarker>& markers);
bool getSurfaceHoles(SdkSurfaceStorage* store, std::uint64_t surfaceKey, std::vector<SdkHoleLoop>& holes);
bool runAlgorithmStage(SdkSurfaceStorage* store, int stage, const std::uint64_t* keys, unsigned count,
                       unsigned runToken);
void cancelCurrentRun(SdkSurfaceStorage* store);
bool isCancelled(SdkSurfaceStorage* store);
bool createSurface(SdkSurfaceStorage* store, std::uint64_t scanKey, std::uint64_t surfaceKey, unsigned frameIndex,
                   ISurfaceSrcDataProvider* provider, const double* pose);
bool setSurfacePhoto(SdkSurfaceStorage* store, std::uint64_t surfaceKey, const SdkSurfacePhotoSource& photo,
                     const double* projection);
bool exportSurface(SdkSurfaceStorage* store, const std::wstring& path, std::uint64_t surfaceKey);
std::uint8_t* getSurfaceData(SdkSurfaceStorage* store, std::uint64_t surfaceKey, const std::string& format,
                             std::size_t& byteCount);
bool getSurfaceTextureImage(SdkSurfaceStorage* store, std::uint64_t surfaceKey, const std::string& format,
                            std::vector<std::uint8_t>& bytes);

} // namespace sdkSurface
