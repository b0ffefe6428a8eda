#include "recording/UndoHistory.h"

SnapshotSettings::SnapshotSettings()
{
    const auto& declarations = settingDeclarations();
    for (size_t i = 0; i < declarations.size(); ++i)
        values[i] = declarations[i].defaultValue;
}

//==============================================================================
std::vector<UndoEntry> UndoHistory::makeSpares()
{
    std::vector<UndoEntry> made (spareEntries);
    for (auto& e : made)
        e.savedKeys.reserve (1);
    return made;
}

UndoHistory::UndoHistory() : spares (makeSpares()) {}

UndoHistory::Discarded::Discarded() : undo (limit), redo (limit) { dropped.reserve (1); }

UndoHistory::Room::Room() : spares (makeSpares()) {}

void UndoHistory::push (UndoEntry entry, Discarded& discarded)
{
    discarded.dropped.emplace_back();
    if (! undo.push (std::move (entry), discarded.dropped.back()))
        discarded.dropped.pop_back();
    discarded.redo.swap (redo);
}

void UndoHistory::clear (Discarded& discarded)
{
    // Handed over whole, to be freed after the lock.
    discarded.undo.swap (undo);
    discarded.redo.swap (redo);
}

void UndoHistory::clear()
{
    undo.drain ([] (UndoEntry&&) {});
    redo.drain ([] (UndoEntry&&) {});
}

bool UndoHistory::needsRoom() const noexcept { return spares.size() < spareEntries; }

void UndoHistory::exchangeRoom (Room& room)
{
    if (needsRoom())
        spares.swap (room.spares);
}

bool UndoHistory::roomToPush() const noexcept
{
    // A push can drop the oldest entry of a full history and empties the redo side.
    return ! spares.empty() && discards.room() >= 1 + redo.size();
}

UndoEntry UndoHistory::takeSpare()
{
    UndoEntry entry;
    if (! spares.empty())
    {
        entry = std::move (spares.back());
        spares.pop_back();
    }
    return entry;
}

void UndoHistory::push (UndoEntry entry)
{
    UndoEntry dropped;
    if (undo.push (std::move (entry), dropped))
        discard (std::move (dropped));
    redo.drain ([this] (UndoEntry&& e) { discard (std::move (e)); });
}

void UndoHistory::put (Side side, UndoEntry entry)
{
    UndoEntry dropped;
    if (of (side).push (std::move (entry), dropped))
        discard (std::move (dropped));
}

void UndoHistory::discard (UndoEntry&& entry)
{
    // The queue has room for everything a push or a put can hand over
    // (roomToPush); were it full, the entry would be freed here.
    discards.push (std::move (entry));
}
