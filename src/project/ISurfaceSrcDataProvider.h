// What the surface store reads one frame's surface from (`SdkSurfaceStorage::createSurface`):
// the bytes of a mesh file or the "buff" point and triangle arrays, the frame's kind, markers and
// keypoints. A part a source cannot give is reported by returning false; nothing here throws.
#pragma once

#include <cstdint>
#include <vector>

#include "model/ModelRecords.h"

class ISurfaceSrcDataProvider {
public:
    // Selections of GetCount and GetData.
    enum Part : std::int32_t { Triangles = 0, Points = 1, AllBytes = 2 };
    // Source types of GetType.
    enum SourceType : std::int32_t { ObjText = 0, PlyFile = 1, StlFile = 2, Unsupported = 3, Arrays = 4 };

    // Points and Triangles: the counts of an array source; AllBytes: the source's byte length.
    virtual bool GetCount(std::int32_t what, std::int32_t& count) = 0;
    // Copies the selected part to `destination`, which holds what GetCount announced (points and
    // triangles: 12 bytes each).
    virtual bool GetData(std::int32_t what, void* destination) = 0;
    virtual std::int32_t GetType() = 0;
    // The model storage's object kind of the record being loaded (1 and 17 are result frames).
    virtual std::int32_t GetKind() = 0;
    virtual std::vector<FrameMarker> GetMarkers() = 0;
    virtual std::vector<FrameKeypoint> GetKeypoints() = 0;

    virtual ~ISurfaceSrcDataProvider() = default;
};
