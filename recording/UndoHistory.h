#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "engine/KeySequence.h"
#include "engine/ModelFacts.h"
#include "engine/Settings.h"
#include "recording/BoundedHistory.h"
#include "recording/ReleaseQueue.h"

// One key's content as it was, kept for undo.
struct UndoKey
{
    int key = -1;
    int layer = 0;
    KeySequence sequence;
    std::shared_ptr<const KeyAudio> audio;
};

// The settings a preset or sketch sets.
struct SnapshotSettings
{
    SnapshotSettings();
    // The declared settings, in Setting order.
    std::array<int, numDeclaredSettings> values {};
    int modOctaveBase = 48;
    double sliceOffsetMs = 0.0;
    int playLayer = 0, visibleLayers = 1;
    std::array<bool, model::numLayers> layerDry {}, layerKeysnap {};
    int keySnapStart = model::keySnapLowest, keySnapEnd = model::keySnapHighest;
    std::array<bool, model::keysPerOctave> scale {};
    juce::String presetName;
};

// Everything a preset or sketch sets, for undoing a load.
struct FullSnapshot : SnapshotSettings
{
    std::array<KeySequence, model::numKeys> keys;
    std::array<std::shared_ptr<const KeyAudio>, model::numKeys> keyAudio;
    std::array<std::array<KeySequence, model::numKeys>, model::numUpperLayers> upperKeys;
    std::array<bool, model::numUpperLayers> upperIncluded { true, true,
                                                            true };   // false: a layer the load left as it was
};

// One step of the history: keys as they were, or a whole load.
struct UndoEntry
{
    std::vector<UndoKey> savedKeys;
    std::unique_ptr<FullSnapshot> snapshot;
};

// The undo and redo histories of key content, and the room the audio thread
// uses to save a key and to hand back what it no longer needs. Entries are
// moved between the histories, never copied. Everything here is guarded by
// the engine's keyDataMutex, but for the queue of discards, which the audio
// thread fills and the message thread frees from without it.
class UndoHistory
{
public:
    static constexpr size_t limit = 64;
    // Entries made ready on the message thread, with room for one saved key,
    // for the audio thread to take when it saves a key.
    static constexpr size_t spareEntries = 8;
    // What the audio thread takes out of the histories (an entry pushed out
    // of a full one, a redo history that arming empties) waits among the
    // discards for the message thread. One arming can leave a whole redo
    // history and an undo entry there; the room is for several, between two
    // of the timer's ten visits a second.
    static constexpr size_t maxDiscards = 4 * (limit + 1);

    using History = BoundedHistory<UndoEntry>;
    enum class Side
    {
        undo,
        redo
    };

    UndoHistory();

    size_t size (Side side) const noexcept { return of (side).size(); }
    // The newest entry of a side, which must not be empty.
    const UndoEntry& newest (Side side) const { return of (side).back(); }

    //==============================================================================
    // The message thread. What an edit pushes out (the entry a full history
    // drops, the redo history) is handed to `Discarded`, made before the lock
    // and freed after it.
    struct Discarded
    {
        Discarded();
        History undo, redo;
        std::vector<UndoEntry> dropped;
    };
    void push (UndoEntry entry, Discarded& discarded);
    void clear (Discarded& discarded);
    // Empties both sides where nothing else can reach the engine (its start).
    void clear();

    // The spare entries the audio thread uses, made again outside the lock
    // and exchanged under it; what they replace is freed after the lock.
    struct Room
    {
        Room();
        std::vector<UndoEntry> spares;
    };
    bool needsRoom() const noexcept;
    void exchangeRoom (Room& room);
    // Frees what the audio thread discarded. Needs no lock; only one thread
    // may call it.
    void releaseDiscards() { discards.release(); }

    // Visits (layer, key, sequence) for every clip either side would bring back.
    template <typename Visit>
    void forEachSaved (Visit&& visit) const
    {
        auto visitEntry = [&visit] (const UndoEntry& entry)
        {
            for (const auto& saved : entry.savedKeys)
                visit (saved.layer, saved.key, saved.sequence);
            if (entry.snapshot == nullptr)
                return;
            const auto& snapshot = *entry.snapshot;
            for (int key = 0; key < model::numKeys; ++key)
                visit (0, key, snapshot.keys[(size_t) key]);
            for (size_t l = 0; l < snapshot.upperKeys.size(); ++l)
                if (snapshot.upperIncluded[l])
                    for (int key = 0; key < model::numKeys; ++key)
                        visit ((int) l + 1, key, snapshot.upperKeys[l][(size_t) key]);
        };
        undo.forEach (visitEntry);
        redo.forEach (visitEntry);
    }

    //==============================================================================
    // The audio thread: nothing here allocates or frees.
    // Whether a push would find a spare entry and room among the discards for
    // what it pushes out.
    bool roomToPush() const noexcept;
    // One of the spare entries (an empty one when none is left).
    UndoEntry takeSpare();
    // The entry a full history drops, and the redo history, wait among the discards.
    void push (UndoEntry entry);
    // Undo takes the newest undo entry out and, once exchanged with the
    // keys, puts it on the redo side; redo the other way round.
    bool empty (Side side) const noexcept { return of (side).empty(); }
    UndoEntry take (Side side) { return of (side).pop(); }
    void put (Side side, UndoEntry entry);
    // Hands an entry the audio thread no longer needs to the message thread.
    void discard (UndoEntry&& entry);

private:
    // Spare entries with room for the one saved key an arming puts in each.
    static std::vector<UndoEntry> makeSpares();
    History& of (Side side) noexcept { return side == Side::undo ? undo : redo; }
    const History& of (Side side) const noexcept { return side == Side::undo ? undo : redo; }

    History undo { limit }, redo { limit };
    ReleaseQueue<UndoEntry> discards { maxDiscards };
    std::vector<UndoEntry> spares;
};
