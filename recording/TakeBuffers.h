#pragma once

#include <algorithm>
#include <vector>

#include "engine/KeySequence.h"

// Lists with the room of the longest take, made ready on the message thread
// for the audio thread to record into, and the lists the audio thread gives
// up, waiting to be freed. Guarded by the engine's keyDataMutex.
class TakeBuffers
{
public:
    using List = std::vector<SeqEvent>;
    // The room every take buffer is made with.
    static constexpr size_t eventRoom = 16384;
    static constexpr size_t spareCount = 4;

    TakeBuffers();

    //==============================================================================
    // The audio thread: moves only, nothing allocated or freed.
    size_t sparesReady() const noexcept { return spares.size(); }
    // Whether `count` more lists can wait to be freed.
    bool roomToGiveUp (size_t count = 1) const noexcept { return toFree.size() + count <= toFree.capacity(); }
    // Gives `list` a spare buffer when its room is short of a take's (its
    // own list waits to be freed); false when there is no room for that.
    bool give (List& list) noexcept;

    //==============================================================================
    // The message thread.
    // How many spares are missing, and fresh ones, made outside the lock,
    // put among them (any that do not fit stay in `fresh`, freed after it).
    size_t missing() const noexcept { return spareCount - std::min (spares.size(), spareCount); }
    static std::vector<List> makeFresh (size_t count);
    void addSpares (std::vector<List>& fresh) noexcept;
    // A buffer a key or voice no longer needs goes back among the spares,
    // emptied; false when they are full (the caller frees it after the lock).
    bool takeBack (List& buffer) noexcept;
    bool anyToFree() const noexcept { return ! toFree.empty(); }
    // Exchanges the lists waiting to be freed for `room`, made empty with
    // their capacity outside the lock.
    void exchangeToFree (std::vector<List>& room) noexcept;

private:
    std::vector<List> spares, toFree;
};
