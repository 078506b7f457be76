// The priority heap of the chart algorithms: a binary heap of item pointers kept in array form
// (the children of slot i are slots 2i+1 and 2i+2) in which every item records its own slot, so
// that an item's key can change in place. Items are any type with a `key` member and a
// `std::int64_t position` member (kNotInHeap while the item is outside). Order: MaxKeyFirst puts
// the largest key at the root, MinKeyFirst the smallest. Equal keys never move an item, so the
// order among equal keys follows the slot moves exactly (callers rely on that). An owning heap
// deletes the items still in it when cleared or destroyed. Allocation failure makes reserve and
// insert return false; nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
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
    std::size_t size() const { return slots.size(); }
    bool empty() const { return slots.empty(); }
    Item* top() const { return slots.empty() ? nullptr : slots[0]; }
    Item* at(std::size_t i) const { return i < slots.size() ? slots[i] : nullptr; }

    // Makes room for n items; false when memory runs out.
    bool reserve(std::size_t n)
    {
        try {
            slots.reserve(n);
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
            slots.push_back(item);
        } catch (...) {
            return false;
        }
        item->position = static_cast<std::int64_t>(slots.size() - 1);
        siftUp(slots.size() - 1);
        return true;
    }

    // Removes the top item; none when empty.
    Item* pop() { return removeAt(0); }

    // Exchanges slot i with the last item, takes it out and restores the order at i: toward the
    // root when the moved item is better than the removed one, else away from it.
    Item* removeAt(std::size_t i)
    {
        if (i >= slots.size())
            return nullptr;
        Item* removed = slots[i];
        const std::size_t last = slots.size() - 1;
        if (i != last) {
            slots[i] = slots[last];
            slots[i]->position = static_cast<std::int64_t>(i);
        }
        slots.pop_back();
        removed->position = kNotInHeap;
        if (i < slots.size()) {
            if (Order::Better(slots[i]->key, removed->key))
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
        if (item->position < 0 || static_cast<std::size_t>(item->position) >= slots.size())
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
            if (!Order::Better(slots[i]->key, slots[parent]->key))
                break;
            swapSlots(i, parent);
            i = parent;
        }
    }

    // Moves the item at i away from the root while a child is strictly better; between equal
    // children the left one wins.
    void siftDown(std::size_t i)
    {
        const std::size_t n = slots.size();
        for (;;) {
            std::size_t best = i;
            const std::size_t l = 2 * i + 1, r = l + 1;
            if (l < n && Order::Better(slots[l]->key, slots[best]->key))
                best = l;
            if (r < n && Order::Better(slots[r]->key, slots[best]->key))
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
        while (!slots.empty()) {
            Item* item = slots.back();
            slots.pop_back();
            item->position = kNotInHeap;
            if (owns)
                delete item;
        }
    }

    // Takes every item out as removeAll does and frees the storage.
    void clear()
    {
        removeAll();
        std::vector<Item*>().swap(slots);
    }

private:
    void swapSlots(std::size_t a, std::size_t b)
    {
        Item* t = slots[a];
        slots[a] = slots[b];
        slots[b] = t;
        slots[a]->position = static_cast<std::int64_t>(a);
        slots[b]->position = static_cast<std::int64_t>(b);
    }

    std::vector<Item*> slots;
    bool owns;
};

// The heap of CPriorityHeap over items named by number (0 .. count - 1): each slot keeps its
// item's key beside the number and one array gives every item's slot, so that comparing two
// entries reads the slot array only instead of the items. Every operation moves the slots
// exactly as CPriorityHeap's does, so equal keys come out in the same order. An item outside
// the heap has no key here. At most 2^31 - 1 items.
template <class Key, class Order = MaxKeyFirst>
class CIndexedHeap {
public:
    struct Slot {
        Key key;
        std::uint32_t id;
    };

    std::size_t size() const { return slots.size(); }
    bool empty() const { return slots.empty(); }
    bool contains(std::uint32_t id) const { return positions[id] >= 0; }
    std::size_t position(std::uint32_t id) const { return static_cast<std::size_t>(positions[id]); }

    // Empties the heap for items 0 .. count - 1 and makes room for all of them; false when
    // memory runs out.
    bool reset(std::size_t count)
    {
        if (count > 0x7fffffffu)
            return false;
        try {
            slots.clear();
            slots.reserve(count);
            positions.assign(count, -1);
        } catch (...) {
            return false;
        }
        return true;
    }

    // The number of items the heap was reset for.
    std::size_t itemCount() const { return positions.size(); }

    // Takes every entry out and keeps the storage for the next use.
    void removeAll()
    {
        for (const Slot& slot : slots)
            positions[slot.id] = -1;
        slots.clear();
    }

    // Frees the storage.
    void clear()
    {
        std::vector<Slot>().swap(slots);
        std::vector<std::int32_t>().swap(positions);
    }

    // Appends the item (outside the heap) and lets it rise while its parent is strictly worse.
    bool insert(std::uint32_t id, const Key& key)
    {
        try {
            slots.push_back(Slot{key, id});
        } catch (...) {
            return false;
        }
        positions[id] = static_cast<std::int32_t>(slots.size() - 1);
        siftUp(slots.size() - 1);
        return true;
    }

    // Removes the top entry (the heap must not be empty).
    Slot pop() { return removeAt(0); }

    // Exchanges slot i with the last entry, takes it out and restores the order at i: toward
    // the root when the moved entry is better than the removed one, else away from it.
    Slot removeAt(std::size_t i)
    {
        const Slot removed = slots[i];
        const std::size_t last = slots.size() - 1;
        if (i != last) {
            slots[i] = slots[last];
            positions[slots[i].id] = static_cast<std::int32_t>(i);
        }
        slots.pop_back();
        positions[removed.id] = -1;
        if (i < slots.size()) {
            if (Order::Better(slots[i].key, removed.key))
                siftUp(i);
            else
                siftDown(i);
        }
        return removed;
    }

    // A new key for an item in the heap: up when at least as good as the old one, else down.
    void updateKey(std::uint32_t id, const Key& key)
    {
        const std::size_t i = position(id);
        const Key old = slots[i].key;
        slots[i].key = key;
        if (!Order::Better(old, key))
            siftUp(i);
        else
            siftDown(i);
    }

private:
    void siftUp(std::size_t i)
    {
        const Slot moving = slots[i];
        while (i > 0) {
            const std::size_t parent = (i - 1) / 2;
            if (!Order::Better(moving.key, slots[parent].key))
                break;
            slots[i] = slots[parent];
            positions[slots[i].id] = static_cast<std::int32_t>(i);
            i = parent;
        }
        slots[i] = moving;
        positions[moving.id] = static_cast<std::int32_t>(i);
    }

    // Between equal children the left one wins.
    void siftDown(std::size_t i)
    {
        const Slot moving = slots[i];
        const std::size_t n = slots.size();
        for (;;) {
            std::size_t best = i;
            const Key* bestKey = &moving.key;
            const std::size_t l = 2 * i + 1, r = l + 1;
            if (l < n && Order::Better(slots[l].key, *bestKey)) {
                best = l;
                bestKey = &slots[l].key;
            }
            if (r < n && Order::Better(slots[r].key, *bestKey))
                best = r;
            if (best == i)
                break;
            slots[i] = slots[best];
            positions[slots[i].id] = static_cast<std::int32_t>(i);
            i = best;
        }
        slots[i] = moving;
        positions[moving.id] = static_cast<std::int32_t>(i);
    }

    std::vector<Slot> slots;
    std::vector<std::int32_t> positions; // per item: its slot, or -1 outside
};

// The chart code's item: float key, a uint32 payload (a vertex, edge or chart index).
struct HeapItem {
    float key = 0.0f;
    std::uint32_t value = 0;
    std::int64_t position = kNotInHeap;
};

} // namespace Charting
