// What the surface store reads one frame's surface from: the bytes of a mesh file (or of point
// and triangle arrays), the frame's kind, markers and keypoints. Requests on a source that is not
// valid fail.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "model/ModelRecords.h"

// Source types of GetType.
enum SurfaceSourceType : int { SourceObj = 0, SourcePly = 1, SourceStl = 2, SourceUnsupported = 3, SourceArrays = 4 };
// Selections of GetCount and GetData.
enum SurfaceSourcePart : int { PartTriangles = 0, PartPoints = 1, PartAllBytes = 2 };

class ISurfaceSrcDataProvider {
public:
    virtual bool GetCount(std::int32_t what, std::int32_t& count) = 0;
    // Copies the selected bytes to `destination`, which holds at least GetCount bytes (points and
    // triangles: 12 bytes each).
    virtual bool GetData(std::int32_t what, void* destination) = 0;
    virtual std::int32_t GetType() = 0;
    virtual std::int32_t GetKind() = 0;
    virtual std::vector<FrameMarker> GetMarkers() = 0;
    virtual std::vector<FrameKeypoint> GetKeypoints() = 0;
    // The whole source (GetCount PartAllBytes bytes) where the provider holds it in one piece,
    // valid while the provider lives, so that the store reads it in place; null when the store
    // has to copy it with GetData.
    virtual const char* GetBytes() { return nullptr; }
    // A stream over the whole source where the provider reads it only as the store asks (a mesh
    // file on disk, parsed as it is read), with its length in bytes; null where it holds the bytes
    // (GetBytes, GetData). Valid while the provider lives.
    virtual std::istream* GetStream(std::uint64_t& length)
    {
        length = 0;
        return nullptr;
    }

protected:
    ~ISurfaceSrcDataProvider() = default;
};
