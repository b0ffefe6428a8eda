#pragma once

#include <utility>
#include <vector>

// A history of at most `capacity` entries in room made once. Pushing,
// popping and dropping the oldest move entries in and out of that room, so
// none of them allocates or frees; only destroying the history, or an entry
// taken out of it, frees memory.
template <typename Entry>
class BoundedHistory
{
public:
    explicit BoundedHistory (size_t capacity = 0) : slots (capacity) {}

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    bool full() const noexcept { return count == slots.size(); }
    size_t capacity() const noexcept { return slots.size(); }

    // Adds an entry at the new end. A full history first hands its oldest
    // entry to `dropped` (which must be empty) and returns true.
    bool push (Entry&& entry, Entry& dropped)
    {
        if (slots.empty())
            return false;
        const bool drops = full();
        if (drops)
        {
            dropped = std::move (slots[first]);
            first = (first + 1) % slots.size();
            --count;
        }
        slots[(first + count) % slots.size()] = std::move (entry);
        ++count;
        return drops;
    }

    // The newest entry; the history must not be empty.
    const Entry& back() const { return slots[(first + count - 1) % slots.size()]; }

    // Takes the newest entry out; the history must not be empty.
    Entry pop()
    {
        --count;
        return std::move (slots[(first + count) % slots.size()]);
    }

    // Takes every entry out, oldest first, through take (Entry&&).
    template <typename Take>
    void drain (Take&& take)
    {
        for (; count > 0; --count)
        {
            take (std::move (slots[first]));
            first = (first + 1) % slots.size();
        }
        first = 0;
    }

    // Visits every entry, oldest first.
    template <typename Visit>
    void forEach (Visit&& visit) const
    {
        for (size_t i = 0; i < count; ++i)
            visit (slots[(first + i) % slots.size()]);
    }

    void swap (BoundedHistory& other) noexcept
    {
        slots.swap (other.slots);
        std::swap (first, other.first);
        std::swap (count, other.count);
    }

private:
    std::vector<Entry> slots;
    size_t first = 0, count = 0;
};
