/*
 * Holds what the audio thread publishes for the editor, each value in its own atomic. The audio
 * thread stores through the setters; any thread reads one key's counts or copies the lot into a
 * plain State with state(). Each field is loaded on its own, so one State can mix values from two
 * blocks. Only the emptied key and its counter are paired, by a release store and an acquire load.
 */
#include "engine/Publication.h"

Publication::Publication()
{
    // The modifier and key arrays have no initializer where they are declared, so they get their
    // idle values here.
    for (size_t i = 0; i < (size_t) numModifiers; ++i)
    {
        modifierHeld[i].store (false);
        modifierLatched[i].store (false);
    }
    for (size_t k = 0; k < (size_t) numKeys; ++k)
    {
        noteOnCounts[k].store (0);
        soundingChannels[k].store (0);
    }
}

void Publication::setNoteOnCount (int key, int count) noexcept
{
    // A key outside 0..numKeys-1 is ignored, as in setKey.
    if (isKey (key))
        noteOnCounts[(size_t) key].store (count);
}

void Publication::setCapture (bool armed, bool pickOnFirstKey, bool triggersKeys, int layer, int lastKey) noexcept
{
    captureArmed.store (armed);
    pickDestinationOnFirstKey.store (pickOnFirstKey);
    captureTriggersKeys.store (triggersKeys);
    captureLayer.store (layer);
    lastPlayedKey.store (lastKey);
}

void Publication::setTake (double elapsedMs, double projectedMs, double loopPositionMs_, bool stepRecording_,
                           double stepCursorMs_) noexcept
{
    takeElapsedMs.store (elapsedMs);
    takeProjectedMs.store (projectedMs);
    loopPositionMs.store (loopPositionMs_);
    stepRecording.store (stepRecording_);
    stepCursorMs.store (stepCursorMs_);
}

Publication::State Publication::state() const noexcept
{
    State s;
    for (size_t i = 0; i < (size_t) numModifiers; ++i)
    {
        s.modifierHeld[i] = modifierHeld[i].load();
        s.modifierLatched[i] = modifierLatched[i].load();
    }
    s.captureArmed = captureArmed.load();
    s.pickDestinationOnFirstKey = pickDestinationOnFirstKey.load();
    s.captureTriggersKeys = captureTriggersKeys.load();
    s.captureLayer = captureLayer.load();
    s.lastPlayedKey = lastPlayedKey.load();
    s.captureLoopMs = captureLoopMs.load();
    s.takeElapsedMs = takeElapsedMs.load();
    s.takeProjectedMs = takeProjectedMs.load();
    s.loopPositionMs = loopPositionMs.load();
    s.stepRecording = stepRecording.load();
    s.stepCursorMs = stepCursorMs.load();
    // Acquire pairs with the release in setEmptied: a reader that sees the new count also sees the
    // key stored before it.
    s.emptiedCount = emptiedCount.load (std::memory_order_acquire);
    const int emptied = emptiedKey.load (std::memory_order_relaxed);
    // The slot packs layer * numKeys + key. With n keys, layer 2 key 5 is stored as 2n + 5 and
    // read back as 2 and 5. The idle -1 reads as layer 0, key -1.
    s.emptiedLayer = emptied >= 0 ? emptied / numKeys : 0;
    s.emptiedKey = emptied >= 0 ? emptied % numKeys : -1;
    return s;
}

int Publication::noteOnCount (int key) const noexcept { return isKey (key) ? noteOnCounts[(size_t) key].load() : 0; }

int Publication::soundingChannel (int key) const noexcept
{
    return isKey (key) ? soundingChannels[(size_t) key].load() : 0;
}
