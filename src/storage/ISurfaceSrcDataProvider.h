// What the surface store asks of a frame's source data when it builds a surface from it
// (`SdkSurfaceStorage::createSurface`): the encoded mesh file bytes or the "buff" point and
// triangle arrays, the record kind, and the frame's markers and keypoints. Providers report a part
// they cannot give by returning false; nothing here throws.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/SdkSurfaceInfo.h"

// One texture keypoint of a frame: its position and its 32-byte binary descriptor.
struct SdkSurfaceKeypoint {
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
    std::uint8_t descriptor[32] = {};
};

// The encoded photo of a frame as `setSurfacePhoto` takes it; the bytes are copied.
struct SdkSurfacePhotoSource {
    int rotation = 0;  // degrees
    const std::uint8_t* bytes = nullptr;
    std::uint32_t byteCount = 0;
};

class ISurfaceSrcDataProvider {
public:
    // Parts of a source for GetSize and GetData.
    enum Part : int { Triangles = 0, Points = 1, AllBytes = 2 };
    // Kinds of source GetType reports.
    enum SourceType : int { ObjText = 0, PlyFile = 1, StlFile = 2, Unsupported = 3, Arrays = 4 };

    // Points and Triangles: the counts of an array source; AllBytes: the source's byte length.
    virtual bool GetSize(int part, int& size) = 0;
    // Copies the part: 3 floats per point, 3 unsigned 32-bit indices per triangle, or every byte.
    // The destination holds what GetSize announced.
    virtual bool GetData(int part, void* destination) = 0;
    virtual int GetType() = 0;
    // The model storage's object kind of the record being loaded (1 and 17 are result frames).
    virtual int GetObjectType() = 0;
    virtual void GetMarkers(std::vector<SdkSurfaceMarker>& markers) = 0;
    virtual void GetKeypoints(std::vector<SdkSurfaceKeypoint>& keypoints) = 0;
    virtual ~ISurfaceSrcDataProvider() = default;
};
