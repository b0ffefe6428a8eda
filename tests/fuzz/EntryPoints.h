#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

#include "engine/AudioLinkHub.h"
#include "tests/harness/EngineHarness.h"

// The places where bytes made by someone else come in, driven as a host or a
// user drives them. Shared by the fuzz targets and the regression tests.
namespace qfuzz
{
enum class Entry
{
    state,   // the XML text of a host state, in JUCE's binary container
    sketch,   // a ".sketch" file loaded as a sketch or preset
    settings,   // the user settings file
    clipText,   // clip text from the clipboard, decoded and pasted
    liveClip,   // the XML of an Ableton Live clip, gzip-compressed and dropped
    midiFile,   // a Standard MIDI File dropped on a key, then dragged out again
    audioLink,   // an audio link ring header written by another process
    audioFile,   // an audio file dropped on a key
    ring   // a whole ring file, copied over every bus before the plug-in starts
};

// The entry point a regression file's name starts with ("state-...").
std::optional<Entry> entryOfFileName (const juce::String& fileName);

// One engine and a folder for the files the entry points read and write.
struct Context
{
    Context();
    ~Context();

    std::unique_ptr<AudioLinkHub> linkHub;   // the ring entry's; outlives the processor
    qtest::EngineHarness host;
    juce::File folder;
    juce::String clipboard;
    juce::MemoryBlock freshState;   // the engine as made, put back before each input
};

// Loads the bytes through the entry point; true when they were taken.
bool load (Context& context, Entry entry, const void* data, size_t size);

// Loads the bytes, plays what loaded (a state or sketch: each key it fills,
// then stepped forward and back), saves the result through the same entry
// point's writer and loads that again.
void exercise (Context& context, Entry entry, const void* data, size_t size);

// JUCE's binary container around a host state's text, as a host hands it over.
juce::MemoryBlock hostState (const void* data, size_t size);

// Whether a key of layer 0 holds a clip or audio.
bool holdsContent (Engine& p, int key);

// Presses every key that holds content for a few blocks, then steps each one
// forward and back with the step modifiers held.
void playFilledKeys (qtest::EngineHarness& host);

// The bytes as text for an entry point that takes text: UTF-8 when they are
// well formed, otherwise one character per byte.
juce::String textOf (const void* data, size_t size);
}
