#pragma once

#include <algorithm>
#include <vector>

#include "engine/KeySequence.h"
#include "engine/Voice.h"
#include "recording/ReleaseQueue.h"

// Spares made ready on the message thread for the audio thread to swap in
// (under the engine's keyDataMutex), and what it swaps out, handed back
// through a queue the message thread frees from without the lock. Both keep
// the room of `count` items, so neither grows.
template <typename Item>
class SpareRoom
{
public:
    explicit SpareRoom (size_t room) : count (room), toFree (room) { spares.reserve (count); }

    // The audio thread.
    size_t ready() const noexcept { return spares.size(); }
    bool roomToGiveUp (size_t n) const noexcept { return toFree.room() >= n; }
    // Swaps a spare in for `item` (whose old self waits to be freed), after
    // `carry (spare, item)` has handed it what it must keep.
    template <typename Carry>
    bool exchange (Item& item, Carry&& carry) noexcept
    {
        if (spares.empty() || ! roomToGiveUp (1))
            return false;
        carry (spares.back(), item);
        std::swap (item, spares.back());
        toFree.push (std::move (spares.back()));
        spares.pop_back();
        return true;
    }

    // The message thread.
    size_t missing() const noexcept { return count - std::min (spares.size(), count); }
    // Puts fresh spares, made outside the lock, among them; any that do not
    // fit stay in `fresh`, freed after it.
    void add (std::vector<Item>& fresh) noexcept
    {
        while (! fresh.empty() && spares.size() < count)
        {
            spares.push_back (std::move (fresh.back()));
            fresh.pop_back();
        }
    }
    bool full() const noexcept { return spares.size() >= count; }
    void putBack (Item&& item) noexcept { spares.push_back (std::move (item)); }
    // Frees what the audio thread handed back; needs no lock.
    void releaseGivenUp() { toFree.release(); }

private:
    size_t count;
    std::vector<Item> spares;
    ReleaseQueue<Item> toFree;
};

// Lists with the room of the longest take for the audio thread to record
// into, and voices with the room to play one back. Guarded by the engine's
// keyDataMutex.
class TakeBuffers
{
public:
    using List = std::vector<SeqEvent>;
    // The room every take buffer is made with.
    static constexpr size_t eventRoom = 16384;
    static constexpr size_t spareCount = 4;
    // A take holds at most eventRoom events, half of them note-ons.
    static constexpr VoiceRoom voiceRoom { eventRoom, eventRoom / 2 + 2 };
    static constexpr size_t spareVoiceCount = 2;

    TakeBuffers();

    //==============================================================================
    // The audio thread: moves only, nothing allocated or freed.
    // Whether `lists` buffers and `voices` voices are ready to be given.
    bool ready (size_t lists, size_t voices) const noexcept;
    // Gives `list` a spare buffer when its room is short of a take's (its
    // own list waits to be freed); false when there is no room for that.
    bool give (List& list) noexcept;
    // The same for a voice, which keeps its state.
    bool give (Voice& voice) noexcept;
    size_t sparesReady() const noexcept { return lists.ready(); }

    //==============================================================================
    // The message thread.
    // Fresh spares for those missing, made outside the lock and put among
    // them under it; what does not fit is freed after the lock.
    struct Fresh
    {
        std::vector<List> lists;
        std::vector<Voice> voices;
    };
    struct Missing
    {
        size_t lists = 0, voices = 0;
        bool any() const noexcept { return lists + voices > 0; }
    };
    Missing missing() const noexcept { return { lists.missing(), voices.missing() }; }
    static Fresh makeFresh (Missing missing);
    void addSpares (Fresh& fresh) noexcept;
    // A buffer a key no longer needs goes back among the spares, emptied;
    // false when they are full (the caller frees it after the lock).
    bool takeBack (List& buffer) noexcept;
    // The same for a voice's lists with a take's room.
    bool takeBack (Voice& voice) noexcept;
    // Frees the lists and voices the audio thread gave up; needs no lock,
    // and only one thread may call it.
    void releaseGivenUp();

private:
    SpareRoom<List> lists { spareCount };
    SpareRoom<Voice> voices { spareVoiceCount };
};
