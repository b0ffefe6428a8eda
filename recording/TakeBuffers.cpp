#include "recording/TakeBuffers.h"

TakeBuffers::TakeBuffers()
{
    spares.reserve (spareCount);
    toFree.reserve (spareCount);
}

bool TakeBuffers::give (List& list) noexcept
{
    if (list.capacity() >= eventRoom)
        return true;
    if (spares.empty() || (list.capacity() > 0 && ! roomToGiveUp()))
        return false;
    if (list.capacity() > 0)
    {
        list.clear();
        toFree.push_back (std::move (list));
    }
    // Both moves leave lists that hold no memory, so nothing is freed.
    list = std::move (spares.back());
    spares.pop_back();
    return true;
}

std::vector<TakeBuffers::List> TakeBuffers::makeFresh (size_t count)
{
    std::vector<List> fresh (count);
    for (auto& buffer : fresh)
        buffer.reserve (eventRoom);
    return fresh;
}

void TakeBuffers::addSpares (std::vector<List>& fresh) noexcept
{
    while (! fresh.empty() && spares.size() < spareCount)
    {
        spares.push_back (std::move (fresh.back()));
        fresh.pop_back();
    }
}

bool TakeBuffers::takeBack (List& buffer) noexcept
{
    if (spares.size() >= spareCount)
        return false;
    buffer.clear();
    spares.push_back (std::move (buffer));
    return true;
}

void TakeBuffers::exchangeToFree (std::vector<List>& room) noexcept { room.swap (toFree); }
