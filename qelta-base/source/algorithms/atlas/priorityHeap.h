// The priority heap of the chart algorithms: a binary heap of item pointers kept in array form
// (the children of slot i are slots 2i+1 and 2i+2) in which every item records its own slot, so
// that an item's key can change in place. Items are any type with a `key` member and a
// `std::int64_t position` member (kNotInHeap while the item is outside). Order: MaxKeyFirst puts
// the largest key at the root, MinKeyFirst the smallest. Equal keys never move an item, so the
// order among equal keys follows the slot moves exactly (callers rely on that). An owning heap
// deletes the items still in it when cleared or destroyed. Allocation failure makes reserve and
// insert return false; nothing throws.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace Charting {

constexpr std::int64_t kNotInHeap = -1;

struct MaxKeyFirst {
    template <class K>
    static bool Better(const K& a, const K& b) { return a > b; }
};
struct MinKeyFirst {
    template <class K>
    static bool Better(const K& a, const K& b) { return a < b; }
};

template <class Item, class Order = MaxKeyFirst>
class CPriorityHeap {
public:
    explicit CPriorityHeap(bool ownsItems = false) : owns(ownsItems) {}
    ~CPriorityHeap() { clear(); }
    CPriorityHeap(const CPriorityHeap&) = delete;
    CPriorityHeap& operator=(const CPriorityHeap&) = delete;

    void setOwnsItems(bool o) { owns = o; }
    bool ownsItems() const { return owns; }
    std::size_t size() const { return heapSlots.size(); }
    bool empty() const { return heapSlots.empty(); }
    Item* top() const { return heapSlots.empty() ? nullptr : heapSlots[0]; }
    Item* at(std::size_t i) const { return i < heapSlots.size() ? heapSlots[i] : nullptr; }

    // Makes room for n items; false when memory runs out.
    bool reserve(std::size_t n)
    {
        try {
            heapSlots.reserve(n);
        } catch (...) {
            return false;
        }
        return true;
    }

    // Appends the item and lets it rise while its parent is strictly worse.
    bool insert(Item* item)
    {
        if (!item)
            return false;
        try {
            heapSlots.push_back(item);
        } catch (...) {
            return false;
        }
        item->position = static_cast<std::int64_t>(heapSlots.size() - 1);
        siftUp(heapSlots.size() - 1);
        return true;
    }

    // Removes the top item; none when empty.
    Item* pop() { return removeAt(0); }

    // Exchanges slot i with the last item, takes it out and restores the order at i: toward the
    // root when the moved item is better than the removed one, else away from it.
    Item* removeAt(std::size_t i)
    {
        if (i >= heapSlots.size())
            return nullptr;
        Item* removed = heapSlots[i];
        const std::size_t last = heapSlots.size() - 1;
        if (i != last) {
            heapSlots[i] = heapSlots[last];
            heapSlots[i]->position = static_cast<std::int64_t>(i);
        }
        heapSlots.pop_back();
        removed->position = kNotInHeap;
        if (i < heapSlots.size()) {
            if (Order::Better(heapSlots[i]->key, removed->key))
                siftUp(i);
            else
                siftDown(i);
        }
        return removed;
    }

    // Stores a new key for an item in the heap and restores the order: up when the new key is
    // at least as good as the old one, else down. An item outside the heap only gets the key.
    template <class K>
    void updateKey(Item* item, const K& key)
    {
        const auto old = item->key;
        item->key = key;
        if (item->position < 0 || static_cast<std::size_t>(item->position) >= heapSlots.size())
            return;
        if (!Order::Better(old, item->key))
            siftUp(static_cast<std::size_t>(item->position));
        else
            siftDown(static_cast<std::size_t>(item->position));
    }

    // Moves the item at i toward the root while its parent is strictly worse.
    void siftUp(std::size_t i)
    {
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!Order::Better(heapSlots[i]->key, heapSlots[parent]->key))
                break;
            swapSlots(i, parent);
            i = parent;
        }
    }

    // Moves the item at i away from the root while a child is strictly better; between equal
    // children the left one wins.
    void siftDown(std::size_t i)
    {
        const std::size_t n = heapSlots.size();
        for (;;) {
            std::size_t best = i;
            const std::size_t l = 2 * i + 1, r = l + 1;
            if (l < n && Order::Better(heapSlots[l]->key, heapSlots[best]->key))
                best = l;
            if (r < n && Order::Better(heapSlots[r]->key, heapSlots[best]->key))
                best = r;
            if (best == i)
                return;
            swapSlots(i, best);
            i = best;
        }
    }

    // Takes every item out (deleting it when the heap owns its items) and keeps the storage for
    // the next use.
    void removeAll()
    {
        while (!heapSlots.empty()) {
            Item* item = heapSlots.back();
            heapSlots.pop_back();
            item->position = kNotInHeap;
            if (owns)
                delete item;
        }
    }

    // Takes every item out as removeAll does and frees the storage.
    void clear()
    {
        removeAll();
        std::vector<Item*>().swap(heapSlots);
    }

private:
    void swapSlots(std::size_t a, std::size_t b)
    {
        Item* t = heapSlots[a];
        heapSlots[a] = heapSlots[b];
        heapSlots[b] = t;
        heapSlots[a]->position = static_cast<std::int64_t>(a);
        heapSlots[b]->position = static_cast<std::int64_t>(b);
    }

    std::vector<Item*> heapSlots;
    bool owns;
};

// The heap of CPriorityHeap over items named by number (0 .. count - 1): each slot keeps its
// item's key beside the number and one array gives every item's state, so that comparing two
// entries reads the slot array only instead of the items. Every operation moves the slots
// exactly as CPriorityHeap's does, so equal keys come out in the same order. An item outside
// the heap has no key here. At most 2^31 - 1 items.
//
// An item's state is its slot while it is in the heap, else negative: kOutside, or the mark its
// owner gave it when taking it out (pop, removeAt) or while it was outside (mark). A mark stays
// until the item is inserted again or the heap is reset, so a search keeps its settled vertices
// in the heap's own array instead of a second one.
//
// The arrays (one slot and one state per item) are a Storage, kept from one reset to the next of
// at most the same count. A heap has its own, or uses one its caller keeps: a search's scratch
// keeps the storage and each search makes its heap a local object, whose size and array
// addresses the compiler then holds in registers instead of memory.
template <class Key, class Order = MaxKeyFirst>
class CIndexedHeap {
public:
    struct Slot {
        Key key;
        std::uint32_t id;
    };

    static constexpr std::int32_t kOutside = -1;

    class Storage {
    public:
        // Room for `count` items; false when memory runs out (nothing is then held).
        bool reserve(std::size_t count)
        {
            if (count <= capacity)
                return true;
            release();
            heapSlots.reset(new (std::nothrow) Slot[count]);
            states.reset(new (std::nothrow) std::int32_t[count]);
            if (!heapSlots || !states) {
                release();
                return false;
            }
            capacity = count;
            return true;
        }
        void release()
        {
            heapSlots.reset();
            states.reset();
            capacity = 0;
        }

    private:
        friend class CIndexedHeap;
        std::unique_ptr<Slot[]> heapSlots;
        std::unique_ptr<std::int32_t[]> states;
        std::size_t capacity = 0;
    };

    CIndexedHeap() = default;
    CIndexedHeap(const CIndexedHeap&) = delete;
    CIndexedHeap& operator=(const CIndexedHeap&) = delete;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    bool contains(std::uint32_t id) const { return m_states[id] >= 0; }
    std::size_t position(std::uint32_t id) const { return static_cast<std::size_t>(m_states[id]); }
    // The item's slot, or its negative state outside the heap.
    std::int32_t state(std::uint32_t id) const { return m_states[id]; }

    // Empties the heap for items 0 .. count - 1, every one kOutside, with room for all of them in
    // its own storage, or in the given one (which must outlive the heap's use); false when memory
    // runs out (the heap is then empty, for no items).
    bool reset(std::size_t count) { return reset(count, m_own); }
    // Room for `count` items in its own storage, for resets to come; false when memory runs out.
    bool reserve(std::size_t count) { return count <= 0x7fffffffu && m_own.reserve(count); }
    bool reset(std::size_t count, Storage& storage)
    {
        m_size = m_count = 0;
        m_slots = nullptr;
        m_states = nullptr;
        if (count > 0x7fffffffu || !storage.reserve(count))
            return false;
        m_slots = storage.heapSlots.get();
        m_states = storage.states.get();
        m_count = count;
        std::fill(m_states, m_states + count, kOutside);
        return true;
    }

    // The number of items the heap was reset for.
    std::size_t itemCount() const { return m_count; }

    // Takes the items from itemCount() up to `count` in, each kOutside, keeping the entries;
    // only in its own storage and while that has room. False otherwise (nothing changes).
    bool extend(std::size_t count)
    {
        if (count < m_count || !m_states || m_states != m_own.states.get() || count > m_own.capacity)
            return false;
        std::fill(m_states + m_count, m_states + count, kOutside);
        m_count = count;
        return true;
    }

    // Takes every entry out (each becomes kOutside; marks stay) and keeps the storage.
    void removeAll()
    {
        for (std::size_t i = 0; i < m_size; ++i)
            m_states[m_slots[i].id] = kOutside;
        m_size = 0;
    }

    // Frees its own storage (a caller's stays); reset makes the heap usable again.
    void clear()
    {
        m_own.release();
        m_slots = nullptr;
        m_states = nullptr;
        m_size = m_count = 0;
    }

    // Gives an item outside the heap a negative state of its owner's.
    void mark(std::uint32_t id, std::int32_t state) { m_states[id] = state; }

    // Calls f(id) for the `count` best entries (fewer when the heap holds fewer), the best first,
    // without changing the heap; equal keys come in the order of their slots, which need not be
    // the order pops would give. `frontier` is the caller's scratch.
    template <class F>
    void visitBest(std::size_t count, std::vector<std::size_t>& frontier, F&& f) const
    {
        frontier.clear();
        const auto worse = [this](std::size_t a, std::size_t b) {
            return Order::Better(m_slots[b].key, m_slots[a].key) ||
                   (!Order::Better(m_slots[a].key, m_slots[b].key) && a > b);
        };
        if (m_size > 0)
            frontier.push_back(0);
        for (std::size_t visited = 0; visited < count && !frontier.empty(); ++visited) {
            std::pop_heap(frontier.begin(), frontier.end(), worse);
            const std::size_t i = frontier.back();
            frontier.pop_back();
            f(m_slots[i].id);
            for (std::size_t child : {2 * i + 1, 2 * i + 2})
                if (child < m_size) {
                    frontier.push_back(child);
                    std::push_heap(frontier.begin(), frontier.end(), worse);
                }
        }
    }

    // Appends the item and lets it rise while its parent is strictly worse. Every item fits at
    // once, so nothing allocates here; false, and nothing changes, for an item the heap was not
    // reset for or one already in it (a second slot of it would overrun the slot array).
    bool insert(std::uint32_t id, const Key& key)
    {
        if (id >= m_count || m_states[id] >= 0)
            return false;
        const std::size_t i = m_size++;
        m_slots[i] = Slot{key, id};
        m_states[id] = static_cast<std::int32_t>(i);
        siftUp(i);
        return true;
    }

    // Removes the top entry (the heap must not be empty); its item gets the state `leftAs`.
    Slot pop(std::int32_t leftAs = kOutside) { return removeAt(0, leftAs); }

    // Exchanges slot i with the last entry, takes it out (its item gets the state `leftAs`) and
    // restores the order at i: toward the root when the moved entry is better than the removed
    // one, else away from it.
    Slot removeAt(std::size_t i, std::int32_t leftAs = kOutside)
    {
        const Slot removed = m_slots[i];
        const std::size_t last = --m_size;
        if (i != last) {
            m_slots[i] = m_slots[last];
            m_states[m_slots[i].id] = static_cast<std::int32_t>(i);
            if (Order::Better(m_slots[i].key, removed.key))
                siftUp(i);
            else
                siftDown(i);
        }
        m_states[removed.id] = leftAs;
        return removed;
    }

    // A new key for an item in the heap: up when at least as good as the old one, else down.
    void updateKey(std::uint32_t id, const Key& key)
    {
        const std::size_t i = position(id);
        const Key old = m_slots[i].key;
        m_slots[i].key = key;
        if (!Order::Better(old, key))
            siftUp(i);
        else
            siftDown(i);
    }

private:
    void siftUp(std::size_t i)
    {
        Slot* const heapSlots = m_slots;
        std::int32_t* const states = m_states;
        const Slot moving = heapSlots[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!Order::Better(moving.key, heapSlots[parent].key))
                break;
            heapSlots[i] = heapSlots[parent];
            states[heapSlots[i].id] = static_cast<std::int32_t>(i);
            i = parent;
        }
        heapSlots[i] = moving;
        states[moving.id] = static_cast<std::int32_t>(i);
    }

    // Between equal children the left one wins.
    void siftDown(std::size_t i)
    {
        Slot* const heapSlots = m_slots;
        std::int32_t* const states = m_states;
        const Slot moving = heapSlots[i];
        const std::size_t n = m_size;
        for (;;) {
            std::size_t best = i;
            Key bestKey = moving.key;
            const std::size_t l = 2 * i + 1, r = l + 1;
            // the next level's children are fetched while this one is compared
            if (4 * i + 3 < n)
                __builtin_prefetch(heapSlots + 4 * i + 3);
            if (l < n && Order::Better(heapSlots[l].key, bestKey)) {
                best = l;
                bestKey = heapSlots[l].key;
            }
            if (r < n && Order::Better(heapSlots[r].key, bestKey))
                best = r;
            if (best == i)
                break;
            heapSlots[i] = heapSlots[best];
            states[heapSlots[i].id] = static_cast<std::int32_t>(i);
            i = best;
        }
        heapSlots[i] = moving;
        states[moving.id] = static_cast<std::int32_t>(i);
    }

    Slot* m_slots = nullptr;
    std::int32_t* m_states = nullptr; // per item: its slot, or a negative state outside
    std::size_t m_size = 0, m_count = 0;
    Storage m_own;
};

// The chart code's item: float key, a uint32 payload (a vertex, edge or chart index).
struct HeapItem {
    float key = 0.0f;
    std::uint32_t value = 0;
    std::int64_t position = kNotInHeap;
};

} // namespace Charting
