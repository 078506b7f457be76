// The records through which the steps of the iso-surface extraction exchange their results: one
// `PlaneData` per plane z = s and one `SlabData` per slab of a depth (a ring of each per depth, in
// a `DepthSliceSet`). Per shared element (corner, edge, face id of the record's table) they hold
// the sample, the iso-vertex, the face segments, each with an atomic state: the thread that
// computes an element (the element's first in-cube leaf for samples and iso-vertices, the first
// claimer for lifted keys, handed-up samples and face segments, whose content is the same
// whoever computes it) publishes it (done); other threads never wait for it: they use an element
// in a later step, once it is done, so cells sharing an element never disagree.
// Per-element arrays only grow. Iso-vertices are referred to by key and by their index in the
// output, so segments carry both.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "algorithms/perSlot.h"
#include "algorithms/reconstruction/sliceTables.h"

namespace qelta::algorithms::reconstruction {

// Claim states of shared elements: 0 free, 1 claimed, 2 done.
class ElementStates {
public:
    static constexpr std::uint8_t Free = 0, Claimed = 1, Done = 2;

    // Room for n elements (keeping a larger room) and all of the first n free.
    void reset(int n)
    {
        if (n > room_) {
            states_.reset(new std::atomic<std::uint8_t>[std::size_t(n)]);
            room_ = n;
        }
        for (int i = 0; i < n; ++i)
            states_[std::size_t(i)].store(Free, std::memory_order_relaxed);
    }
    // True for the one thread that takes a free element.
    bool claim(int i)
    {
        std::uint8_t expected = Free;
        return states_[std::size_t(i)].load(std::memory_order_relaxed) == Free &&
               states_[std::size_t(i)].compare_exchange_strong(expected, Claimed, std::memory_order_acquire);
    }
    void publish(int i) { states_[std::size_t(i)].store(Done, std::memory_order_release); }
    bool done(int i) const { return states_[std::size_t(i)].load(std::memory_order_acquire) == Done; }
    bool free(int i) const { return states_[std::size_t(i)].load(std::memory_order_acquire) == Free; }

private:
    std::unique_ptr<std::atomic<std::uint8_t>[]> states_;
    int room_ = 0;
};

// One oriented piece of iso-line in a face: from and to iso-vertex, by key and output index.
struct IsoSegment {
    std::uint64_t from = 0, to = 0;
    int fromIndex = -1, toIndex = -1;
};

struct FaceSegmentPair {
    IsoSegment segments[2];
    int count = 0;
};

// The segments of a record's faces. The surface crosses few of the faces, so a face keeps only its
// place in a pool of pairs that grows in chunks; the pool and the places keep their storage when
// the record is reused. Each face is set once, by the thread that claimed it, and read only after
// its state says done (which orders the set before the read).
class FaceSegments {
public:
    FaceSegments() = default;
    FaceSegments(const FaceSegments&) = delete;
    FaceSegments& operator=(const FaceSegments&) = delete;
    ~FaceSegments()
    {
        for (int c = 0; c < chunkRoom_; ++c)
            delete[] chunks_[std::size_t(c)].load();
    }

    // Room for n faces, all without segments. Not concurrent with set or get.
    void reset(int n)
    {
        n = std::max(n, 0);
        place_.assign(std::size_t(n), -1);
        used_.store(0, std::memory_order_relaxed);
        const int chunks = (n >> ChunkBits) + 1;
        if (chunks > chunkRoom_) {
            std::unique_ptr<Chunk[]> grown(new Chunk[std::size_t(chunks)]);
            for (int c = 0; c < chunks; ++c)
                grown[std::size_t(c)].store(c < chunkRoom_ ? chunks_[std::size_t(c)].load() : nullptr);
            chunks_ = std::move(grown);
            chunkRoom_ = chunks;
        }
    }
    void set(int face, const FaceSegmentPair& pair)
    {
        if (pair.count == 0)
            return;
        const int i = used_.fetch_add(1, std::memory_order_relaxed);
        Chunk& slot = chunks_[std::size_t(i >> ChunkBits)];
        FaceSegmentPair* chunk = slot.load(std::memory_order_acquire);
        if (!chunk) {
            std::unique_ptr<FaceSegmentPair[]> fresh(new FaceSegmentPair[std::size_t(1) << ChunkBits]);
            if (slot.compare_exchange_strong(chunk, fresh.get(), std::memory_order_acq_rel))
                chunk = fresh.release();
        }
        chunk[i & ChunkMask] = pair;
        place_[std::size_t(face)] = i;
    }
    // The face's pair; an empty one when it got no segments.
    const FaceSegmentPair& get(int face) const
    {
        static const FaceSegmentPair none;
        const int i = place_[std::size_t(face)];
        return i < 0 ? none : chunks_[std::size_t(i >> ChunkBits)].load(std::memory_order_acquire)[i & ChunkMask];
    }

private:
    using Chunk = std::atomic<FaceSegmentPair*>;
    static constexpr int ChunkBits = 10, ChunkMask = (1 << ChunkBits) - 1;
    std::vector<int> place_; // per face: place in the pool, -1 without segments
    std::unique_ptr<Chunk[]> chunks_;
    int chunkRoom_ = 0;
    std::atomic<int> used_{0};
};

// An iso-vertex named by key, with its index in the output.
struct KeyedVertex {
    std::uint64_t key = 0;
    int index = -1;
};

// Maps filled by finer depths: segments of hanging faces under the key of the larger face, and
// pairs of iso-vertices on the two halves of a subdivided edge. Each thread slot fills maps of its
// own, so no thread waits for another; readers look in all of them.
struct SharedMaps {
    struct Slot {
        std::unordered_map<std::uint64_t, std::vector<IsoSegment>> segmentsByFaceKey;
        std::unordered_map<std::uint64_t, KeyedVertex> partnerOfKey;
    };
    PerSlot<Slot> bySlot;

    void clear(int slotCount)
    {
        if (bySlot.size() < slotCount)
            bySlot.resize(slotCount);
        bySlot.forEach([](Slot& s) {
            s.segmentsByFaceKey.clear();
            s.partnerOfKey.clear();
        });
    }
    void addPartners(int slot, const KeyedVertex& a, const KeyedVertex& b)
    {
        const auto held = bySlot.hold(slot);
        std::unordered_map<std::uint64_t, KeyedVertex>& m = held->partnerOfKey;
        m[a.key] = b;
        m[b.key] = a;
    }
    void addSegments(int slot, std::uint64_t face, const IsoSegment* s, int count)
    {
        const auto held = bySlot.hold(slot);
        std::vector<IsoSegment>& list = held->segmentsByFaceKey[face];
        list.insert(list.end(), s, s + count);
    }
    // Appends the segments handed to the face, ordered by their ends whichever slots added them;
    // false when the face got none.
    bool segmentsOf(std::uint64_t face, std::vector<IsoSegment>& out) const
    {
        const std::size_t first = out.size();
        bool found = false;
        bySlot.forEach([&](const Slot& s) {
            auto it = s.segmentsByFaceKey.find(face);
            if (it == s.segmentsByFaceKey.end())
                return;
            found = true;
            out.insert(out.end(), it->second.begin(), it->second.end());
        });
        std::sort(out.begin() + long(first), out.end(), [](const IsoSegment& a, const IsoSegment& b) {
            return a.from != b.from ? a.from < b.from : a.to < b.to;
        });
        return found;
    }
    // Every slot that knows the key stores the same partner.
    const KeyedVertex* partner(std::uint64_t key) const
    {
        const KeyedVertex* found = nullptr;
        bySlot.forEach([&](const Slot& s) {
            if (found)
                return;
            auto it = s.partnerOfKey.find(key);
            if (it != s.partnerOfKey.end())
                found = &it->second;
        });
        return found;
    }
};

template <class T>
void growTo(std::vector<T>& v, std::size_t n)
{
    if (v.size() < n)
        v.resize(n);
}

template <class Real>
struct PlaneData : PlaneTable {
    std::vector<Real> sampleAt;      // per corner
    std::vector<Real> gradientAt;    // 3 per corner, only while gradients are kept
    ElementStates sampleState;
    std::vector<std::uint64_t> vertexKeyAt; // per edge
    std::vector<int> vertexIndexAt;         // per edge
    ElementStates vertexState;
    FaceSegments segmentsAt; // per face
    ElementStates segmentState;
    std::vector<std::uint8_t> squareCaseAt;  // per cell
    SharedMaps maps;
    bool keepGradients = false;
};

struct SlabData : SlabTable {
    std::vector<std::uint64_t> vertexKeyAt; // per vertical edge
    std::vector<int> vertexIndexAt;
    ElementStates vertexState;
    FaceSegments segmentsAt; // per vertical face
    ElementStates segmentState;
    SharedMaps maps;
};

// The records of a depth form a ring: plane s uses plane[s % RecordRing], slab s slab[s % RecordRing].
// Eight places let the steps of neighbouring planes run side by side while the tables of the
// next ones are built.
constexpr int RecordRing = 8;

template <class Real>
struct DepthSliceSet {
    SlabData slab[RecordRing];
    PlaneData<Real> plane[RecordRing];
};

// Prepares a plane record whose table has just been built: maps emptied (with room for `slotCount`
// thread slots), arrays grown, every element free.
template <class Real>
void resetPlaneData(PlaneData<Real>& p, bool keepGradients, int slotCount)
{
    p.maps.clear(slotCount);
    p.keepGradients = keepGradients;
    growTo(p.squareCaseAt, std::size_t(p.cellCount));
    growTo(p.sampleAt, std::size_t(p.cornerCount));
    if (keepGradients)
        growTo(p.gradientAt, 3 * std::size_t(p.cornerCount));
    p.sampleState.reset(p.cornerCount);
    growTo(p.vertexKeyAt, std::size_t(p.edgeCount));
    growTo(p.vertexIndexAt, std::size_t(p.edgeCount));
    p.vertexState.reset(p.edgeCount);
    p.segmentsAt.reset(p.faceCount);
    p.segmentState.reset(p.faceCount);
}

inline void resetSlabData(SlabData& s, int slotCount)
{
    s.maps.clear(slotCount);
    growTo(s.vertexKeyAt, std::size_t(s.edgeCount));
    growTo(s.vertexIndexAt, std::size_t(s.edgeCount));
    s.vertexState.reset(s.edgeCount);
    s.segmentsAt.reset(s.faceCount);
    s.segmentState.reset(s.faceCount);
}

} // namespace qelta::algorithms::reconstruction
