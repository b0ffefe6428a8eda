#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

// What the audio thread no longer needs, handed to the thread that frees it.
// One thread puts items in, one other takes them out; the room is made once,
// so putting in neither allocates nor frees, and neither side waits. A slot
// is empty (holds no item at all) until an item is moved in, and again once
// it has been freed.
template <typename Item>
class ReleaseQueue
{
public:
    explicit ReleaseQueue (size_t capacity) : slots (capacity + 1) {}

    size_t capacity() const noexcept { return slots.size() - 1; }

    //==============================================================================
    // The thread that hands items over (the audio thread).
    size_t room() const noexcept
    {
        const auto tail = end.load (std::memory_order_relaxed);
        const auto head = begin.load (std::memory_order_acquire);
        return capacity() - (tail + slots.size() - head) % slots.size();
    }
    // False, with item left as it was, when the queue is full.
    bool push (Item&& item) noexcept
    {
        const auto tail = end.load (std::memory_order_relaxed);
        const auto next = (tail + 1) % slots.size();
        if (next == begin.load (std::memory_order_acquire))
            return false;
        slots[tail].emplace (std::move (item));
        end.store (next, std::memory_order_release);
        return true;
    }

    //==============================================================================
    // The thread that frees (the message thread, or a renderer's loop).
    bool empty() const noexcept
    {
        return begin.load (std::memory_order_relaxed) == end.load (std::memory_order_acquire);
    }
    // Frees everything waiting; returns how many items that was.
    size_t release()
    {
        size_t count = 0;
        auto head = begin.load (std::memory_order_relaxed);
        const auto tail = end.load (std::memory_order_acquire);
        for (; head != tail; head = (head + 1) % slots.size(), ++count)
        {
            slots[head].reset();
            begin.store ((head + 1) % slots.size(), std::memory_order_release);
        }
        return count;
    }

private:
    std::vector<std::optional<Item>> slots;
    std::atomic<size_t> begin { 0 }, end { 0 };
};
