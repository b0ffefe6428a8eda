#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

// How many sources hold each channel and key on the output, and when the last
// note-on for it was sent (sample clock; -1 after an all-notes-off).
struct OutputNoteTable
{
    std::array<std::array<int, 128>, 16> count {};
    std::array<std::array<int64_t, 128>, 16> lastOnTime {};

    void clearCounts() noexcept
    {
        for (auto& row : count)
            row.fill (0);
    }
};

// Keeps note-ons and note-offs paired per channel and key on the way to the
// host: a duplicate note-on at the same instant is merged, a note-on over a
// held note is preceded by a note-off, and a note-off goes out only when the
// last holder lets go. blockStartTime is the sample clock that sample
// position 0 of the block maps to.
void pairOutputNotes (const juce::MidiBuffer& in, juce::MidiBuffer& result, OutputNoteTable& table,
                      int64_t blockStartTime);

// Appends an event at the end of a buffer, whatever its time. MidiBuffer's
// own addEvent searches the buffer from its start for every event, which costs
// the square of the events in a block; a buffer filled this way is put in time
// order by sortMidiByTime before it is read. Allocates only beyond the
// buffer's capacity.
void appendMidiEvent (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int sampleTime);

inline void appendMidiEvent (juce::MidiBuffer& buffer, const juce::MidiMessage& message, int sampleTime)
{
    appendMidiEvent (buffer, message.getRawData(), message.getRawDataSize(), sampleTime);
}

// Where each event of a buffer starts, and its time: the room sortMidiByTime works in.
struct MidiEventPlace
{
    int time;
    int offset;
};

// Puts a buffer's events in time order, events of the same time in the order
// they were appended (as addEvent would have placed them). `scratch` and
// `places` are working room; neither allocates within its capacity.
void sortMidiByTime (juce::MidiBuffer& buffer, juce::MidiBuffer& scratch, std::vector<MidiEventPlace>& places);
