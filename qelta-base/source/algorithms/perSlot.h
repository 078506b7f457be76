// Per-slot state of the parallel loops and task graphs (parallelFor.h, taskGraph.h) and the
// check of the rule that keeps it safe: see parallelFor.h.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>

namespace qelta::algorithms {

namespace detail {
[[noreturn]] void throwSlotBusy(int slot);
} // namespace detail

// State of each slot of a loop or task graph (a neighbour key, an allocator lane, a map of its
// own), reached only through `hold(slot)` while a body uses it. A second hold of a slot whose
// state is still held (a body that waited inside oneTBB without isolation and got another body
// on its busy slot, or a nested loop that takes the state its caller holds) throws
// std::logic_error. Each slot's state sits on cache lines of its own.
template <class T>
class PerSlot {
    struct alignas(64) Cell {
        std::atomic<bool> held{false};
        T value;
    };

public:
    // While a `Held` lives, its slot's state is taken.
    class Held {
    public:
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        Held(Held&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
        ~Held()
        {
            if (cell_)
                cell_->held.store(false, std::memory_order_release);
        }
        T& operator*() const { return cell_->value; }
        T* operator->() const { return &cell_->value; }

    private:
        friend class PerSlot;
        explicit Held(Cell* cell) : cell_(cell) {}
        Cell* cell_;
    };

    PerSlot() = default;
    // One default state per slot, or a copy of `init`.
    explicit PerSlot(int slotCount) { resize(slotCount); }
    PerSlot(int slotCount, const T& init) { resize(slotCount, init); }
    PerSlot(PerSlot&&) noexcept = default;
    PerSlot& operator=(PerSlot&&) noexcept = default;

    // Not while a loop uses the states.
    void resize(int slotCount)
    {
        cells_ = std::make_unique<Cell[]>(std::size_t(std::max(slotCount, 1)));
        size_ = std::max(slotCount, 1);
    }
    void resize(int slotCount, const T& init)
    {
        resize(slotCount);
        for (int k = 0; k < size_; ++k)
            cells_[std::size_t(k)].value = init;
    }
    int size() const { return size_; }

    // The state of `slot` (below size()) for the caller alone until the Held ends.
    Held hold(int slot)
    {
        Cell& cell = cells_[std::size_t(slot)];
        if (cell.held.exchange(true, std::memory_order_acquire))
            detail::throwSlotBusy(slot);
        return Held(&cell);
    }

    // Every slot's state, for setting up before a loop and gathering after it (no body runs).
    template <class F>
    void forEach(F&& f)
    {
        for (int k = 0; k < size_; ++k)
            f(cells_[std::size_t(k)].value);
    }
    template <class F>
    void forEach(F&& f) const
    {
        for (int k = 0; k < size_; ++k)
            f(static_cast<const T&>(cells_[std::size_t(k)].value));
    }

private:
    std::unique_ptr<Cell[]> cells_;
    int size_ = 0;
};

} // namespace qelta::algorithms
