// The polygon container between the iso-surface extraction and the result mesh. The extraction
// appends vertices (position in the input frame, and a density value for `PlyValueVertex`) and
// triangles from many threads; the result assembly reads them once afterwards. Polygons refer to
// vertices by one signed index: i >= 0 is in-core vertex i, a negative v is out-of-core vertex
// -v - 1. The extraction appends every vertex out of core and writes its running number, which
// reads back as an in-core reference; the assembly numbers in-core vertices first, so reference k
// is the extraction's k-th vertex. Nothing validates indices; nothing throws but bad_alloc.
#pragma once

#include <mutex>
#include <vector>

#include "platform/largeBlocks.h"

namespace qelta::algorithms::reconstruction {

template <class T>
struct PlyVertex {
    T position[3] = {0, 0, 0};
    static constexpr bool hasValue = false;
    T valueOrZero() const { return 0; }
    void setValue(T) {}
};

template <class T>
struct PlyValueVertex {
    T position[3] = {0, 0, 0};
    T value = 0;
    static constexpr bool hasValue = true;
    T valueOrZero() const { return value; }
    void setValue(T v) { value = v; }
};

struct CoredVertexRef {
    int index = 0;
    bool inCoreList = true;
};

// The two process-wide locks of the container (one for vertex appends, one for polygon appends).
std::mutex& coredVertexAppendLock();
std::mutex& coredPolygonAppendLock();

template <class Vertex>
class CoredMeshData {
public:
    std::vector<Vertex> inCoreVertices;

    virtual void rewindReading() = 0;
    virtual int addOutOfCoreVertex(const Vertex& v) = 0;
    virtual int addOutOfCoreVertexLocked(const Vertex& v) = 0;
    virtual int addPolygonLocked(const std::vector<int>& polygon) = 0;
    virtual int addPolygonRefsLocked(const std::vector<CoredVertexRef>& refs) = 0;
    virtual int readOutOfCoreVertex(Vertex& v) = 0;
    virtual int readPolygon(std::vector<CoredVertexRef>& refs) = 0;
    virtual int outOfCoreVertexTotal() = 0;
    virtual int polygonTotal() = 0;

protected:
    ~CoredMeshData() = default;
};

template <class Vertex>
class CoredVectorMeshData final : public CoredMeshData<Vertex> {
public:
    platform::LargeVector<Vertex> outOfCoreVertices;
    // Polygons back to back: polygon k is polygonIndices[polygonEnds[k - 1] .. polygonEnds[k]).
    platform::LargeVector<int> polygonIndices;
    platform::LargeVector<std::size_t> polygonEnds;

    void rewindReading() override
    {
        polygonReadCursor_ = 0;
        vertexReadCursor_ = 0;
    }
    // Unsynchronised: the caller serialises it with its own bookkeeping.
    int addOutOfCoreVertex(const Vertex& v) override
    {
        outOfCoreVertices.push_back(v);
        return int(outOfCoreVertices.size()) - 1;
    }
    int addOutOfCoreVertexLocked(const Vertex& v) override
    {
        std::lock_guard<std::mutex> lock(coredVertexAppendLock());
        outOfCoreVertices.push_back(v);
        return int(outOfCoreVertices.size()) - 1;
    }
    int addPolygonLocked(const std::vector<int>& polygon) override
    {
        std::lock_guard<std::mutex> lock(coredPolygonAppendLock());
        appendPolygon(polygon.data(), polygon.size());
        return int(polygon.size());
    }
    // Appends `count` triangles (three indices each) under one lock.
    void addTrianglesLocked(const int* indices, std::size_t count)
    {
        std::lock_guard<std::mutex> lock(coredPolygonAppendLock());
        for (std::size_t t = 0; t < count; ++t)
            appendPolygon(indices + 3 * t, 3);
    }
    int addPolygonRefsLocked(const std::vector<CoredVertexRef>& refs) override
    {
        std::vector<int> p(refs.size());
        for (std::size_t i = 0; i < refs.size(); ++i)
            p[i] = refs[i].inCoreList ? refs[i].index : -refs[i].index - 1;
        return this->addPolygonLocked(p);
    }
    int readOutOfCoreVertex(Vertex& v) override
    {
        if (vertexReadCursor_ >= outOfCoreVertices.size())
            return 0;
        v = outOfCoreVertices[vertexReadCursor_++];
        return 1;
    }
    int readPolygon(std::vector<CoredVertexRef>& refs) override
    {
        if (polygonReadCursor_ >= polygonEnds.size())
            return 0;
        const std::size_t begin = polygonReadCursor_ ? polygonEnds[polygonReadCursor_ - 1] : 0;
        const std::size_t end = polygonEnds[polygonReadCursor_++];
        refs.resize(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            const int v = polygonIndices[i];
            refs[i - begin] = v >= 0 ? CoredVertexRef{v, true} : CoredVertexRef{-v - 1, false};
        }
        return 1;
    }
    int outOfCoreVertexTotal() override { return int(outOfCoreVertices.size()); }
    int polygonTotal() override { return int(polygonEnds.size()); }

private:
    void appendPolygon(const int* p, std::size_t n)
    {
        polygonIndices.insert(polygonIndices.end(), p, p + n);
        polygonEnds.push_back(polygonIndices.size());
    }

    std::size_t polygonReadCursor_ = 0;
    std::size_t vertexReadCursor_ = 0;
};

} // namespace qelta::algorithms::reconstruction
