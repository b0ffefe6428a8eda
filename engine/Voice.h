#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/KeySequence.h"

// A note a voice (or a pass-through) has sent a note-on for and not yet ended.
struct SoundingNote
{
    int sourceNote = 0;
    int emittedNote = 0;
    int channel = 1;
    int velocity = 1;
    int sourceIndex = -1;
    int transpose = 0;
    bool isDry = false;
};

// The room a voice's lists must have to play a clip without growing: its
// events, and the notes it may keep sounding (every note-on, and the dry note).
struct VoiceRoom
{
    size_t events = 0;
    size_t notes = 0;

    static VoiceRoom of (const KeySequence& clip) noexcept
    {
        return { clip.events.size(), (size_t) std::max (clip.noteOnCount, 0) + 2 };
    }
    // The room lists are made with: at least the usual, else the next power of two.
    VoiceRoom rounded() const noexcept;
    VoiceRoom atLeast (VoiceRoom other) const noexcept
    {
        return { std::max (events, other.events), std::max (notes, other.notes) };
    }
    VoiceRoom atMost (VoiceRoom other) const noexcept
    {
        return { std::min (events, other.events), std::min (notes, other.notes) };
    }
    bool covers (VoiceRoom other) const noexcept { return events >= other.events && notes >= other.notes; }
};

// Where a voice is in its clip and how it plays it: everything but its lists.
struct VoiceState
{
    bool active = false;
    int key = -1;
    int velocity = 64;
    int channel = 1;
    int64_t anchorSample = 0;
    uint64_t nextIndex = 0;
    double samplesToNext = 0.0;
    double sampleFraction = 0.0;
    int blockOffset = 0;
    double bpm = 120.0;
    double cycleStartSample = 0.0;
    bool isPhrase = false;
    bool loopAllowed = false;
    double cycleMs = 0.0;
    double tailMs = 0.0;
    bool croppedToWindow = false;
    bool requantizeOnWrap = false;
    double startSample = -1.0;
    bool hasWrapped = false;
    bool noWrap = false;
    bool excludedFromCapture = false;
    bool soundsWhenMuted = false;
    bool fixedVelocity = false;
    double displayPlayheadMs = -1.0;
    bool stepFrozen = false;
};

// One playing instance of a key's clip. Its lists are made on the message
// thread with room for what its slot may play; on the audio thread a voice is
// reset, copied within that room or exchanged whole, so nothing allocates.
struct Voice : VoiceState
{
    // The room every voice has at least.
    static constexpr size_t eventCapacity = 64;
    static constexpr size_t noteCapacity = 32;

    Voice();
    explicit Voice (VoiceRoom room);
    Voice (Voice&&) noexcept = default;
    Voice& operator= (Voice&&) noexcept = default;
    Voice (const Voice&) = delete;
    Voice& operator= (const Voice&) = delete;

    // Back to an idle voice; the lists keep their room.
    void reset() noexcept;

    VoiceRoom room() const noexcept
    {
        return { std::min (events.capacity(), sourceEvents.capacity()),
                 std::min (sounding.capacity(), sourceIndexMap.capacity()) };
    }
    // The room what the voice holds now takes up.
    VoiceRoom used() const noexcept
    {
        return { std::max (events.size(), sourceEvents.size()), std::max (sounding.size(), sourceIndexMap.size()) };
    }
    // Takes on other's state within this voice's room; false, with nothing
    // changed, when other does not fit.
    bool copyWithinRoom (const Voice& other) noexcept;

    bool isActiveOrSounding() const noexcept { return active || ! sounding.empty(); }

    std::vector<SeqEvent> events;
    std::vector<SeqEvent> sourceEvents;
    std::vector<SoundingNote> sounding;
    std::vector<int> sourceIndexMap;
};

// A layer's overlap voices, oldest first. A fixed pool of slots, each with
// lists made on the message thread: a voice is copied in, and the slots'
// order changes by exchange, so the audio thread does not allocate.
class OverlapList
{
public:
    static constexpr size_t maxVoices = 16;

    OverlapList() : storage (maxVoices) {}

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    bool full() const noexcept { return count >= maxVoices; }

    Voice* begin() noexcept { return storage.data(); }
    Voice* end() noexcept { return storage.data() + count; }
    const Voice* begin() const noexcept { return storage.data(); }
    const Voice* end() const noexcept { return storage.data() + count; }
    Voice& operator[] (size_t i) noexcept { return storage[i]; }
    const Voice& operator[] (size_t i) const noexcept { return storage[i]; }

    // Copies v to the end of the list (the oldest is dropped when full) and
    // leaves v an idle voice. Slots keep their own lists, so the room made
    // for each stays where it was made. False, with nothing changed, when v
    // does not fit the slot's room.
    bool pushCopy (Voice& v) noexcept
    {
        if (full())
            removeIf ([this] (const Voice& o) { return &o == storage.data(); });

        if (! storage[count].copyWithinRoom (v))
            return false;
        v.reset();
        ++count;
        return true;
    }

    // Every slot, in use or not: for the room made on the message thread.
    Voice& slot (size_t i) noexcept { return storage[i]; }

    // Removes the voices the predicate picks, keeping the order of the rest.
    template <typename Predicate>
    void removeIf (Predicate shouldRemove) noexcept
    {
        size_t write = 0;
        for (size_t read = 0; read < count; ++read)
        {
            if (shouldRemove (storage[read]))
            {
                storage[read].reset();
                continue;
            }
            if (write != read)
                std::swap (storage[write], storage[read]);
            ++write;
        }
        count = write;
    }

    void clear() noexcept
    {
        for (size_t i = 0; i < count; ++i)
            storage[i].reset();
        count = 0;
    }

private:
    std::vector<Voice> storage;
    size_t count = 0;
};

struct HeldKey
{
    int key = 0;
    int velocity = 0;
    int channel = 1;
};
