/*
 * Keeps spare take buffers and voices for the audio thread to swap in without allocating, and
 * takes back what the message thread no longer needs. On the audio thread, ready checks first that
 * spares and room in the free queue both exist, then give swaps them in. On the message thread,
 * missing is read under the lock, makeFresh allocates outside it, and addSpares places the new
 * spares. releaseGivenUp frees whatever give swapped out.
 */
#include "recording/TakeBuffers.h"

TakeBuffers::TakeBuffers() = default;

bool TakeBuffers::ready (size_t listCount, size_t voiceCount) const noexcept
{
    // Each given item sends the old one to the free queue, so queue room is needed as well as
    // enough spares.
    return lists.ready() >= listCount && lists.roomToGiveUp (listCount) && voices.ready() >= voiceCount
           && voices.roomToGiveUp (voiceCount);
}

bool TakeBuffers::give (List& list) noexcept
{
    // A list that already has a take's room is left as it is.
    if (list.capacity() >= eventRoom)
        return true;
    // Its events are never carried over: the no-op carry leaves the swapped-in spare empty, and on
    // false the list stays cleared.
    list.clear();
    return lists.exchange (list, [] (List&, List&) {});
}

bool TakeBuffers::give (Voice& voice) noexcept
{
    if (voice.room().covers (voiceRoom))
        return true;
    // The spare receives the old voice's state before the swap, so playback goes on from the same
    // point.
    return voices.exchange (voice, [] (Voice& spare, Voice& old) { spare.copyWithinRoom (old); });
}

TakeBuffers::Fresh TakeBuffers::makeFresh (Missing missing)
{
    Fresh fresh;
    fresh.lists.resize (missing.lists);
    // Every list gets eventRoom, so give later accepts it without another swap.
    for (auto& buffer : fresh.lists)
        buffer.reserve (eventRoom);
    fresh.voices.reserve (missing.voices);
    for (size_t i = 0; i < missing.voices; ++i)
        fresh.voices.emplace_back (voiceRoom);
    return fresh;
}

void TakeBuffers::addSpares (Fresh& fresh) noexcept
{
    lists.add (fresh.lists);
    voices.add (fresh.voices);
}

bool TakeBuffers::takeBack (List& buffer) noexcept
{
    if (lists.full())
        return false;
    buffer.clear();
    lists.putBack (std::move (buffer));
    return true;
}

bool TakeBuffers::takeBack (Voice& voice) noexcept
{
    // A voice without a take's room is refused and left to the caller to free.
    if (voices.full() || ! voice.room().covers (voiceRoom))
        return false;
    voice.reset();
    voices.putBack (std::move (voice));
    return true;
}

void TakeBuffers::releaseGivenUp()
{
    lists.releaseGivenUp();
    voices.releaseGivenUp();
}
