#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/KeySequence.h"

class ProcessorInterface;

// Taking clips out of the plug-in: a type-1 MIDI file for the system's file
// drag, and the "QuorvelClip" text for the clipboard.

// One track per key (ascending), with tempo, name, and a "QV:" marker when
// more than one key is exported.
juce::MidiFile buildExportMidiFile (const std::vector<std::pair<int, KeySequence>>& clips);

// "Quorvel_C3.mid" or "Quorvel_3_clips.mid".
juce::String exportFileName (const std::vector<std::pair<int, KeySequence>>& clips);

// The keys' clips as the export takes them: input quantize applied, empty keys left out.
std::vector<std::pair<int, KeySequence>> clipsForExport (const ProcessorInterface& processor, const std::set<int>& keys,
                                                         int layer);

// Writes the export file into the temporary folder; the file, or none when
// nothing was exported or the write failed.
juce::File writeExportFile (const ProcessorInterface& processor, const std::set<int>& keys, int layer);

// Writes the same file to a chosen place; false when nothing was exported or
// the write failed.
bool writeExportFileTo (const ProcessorInterface& processor, const std::set<int>& keys, int layer,
                        const juce::File& file);

// A fresh version-4 UUID as 32 lower-case hex digits.
juce::String newAudioToken();

// The clip text of a copy; replaces the process-wide audio clipboard.
juce::String buildClipText (const ProcessorInterface& processor, const std::set<int>& keys, int layer);

struct CopiedSlot
{
    int keyOffset = 0;
    bool hasSequence = false;
    KeySequence sequence;
    bool hasAudio = false;
    std::shared_ptr<const KeyAudio> audio;
};

struct DecodedClip
{
    int base = 0;
    int span = 1;
    std::vector<CopiedSlot> slots;   // ascending keyOffset, one per offset
};

// Reads a clip text; nothing when it is not a "QuorvelClip" document or holds no slot.
std::optional<DecodedClip> decodeClipText (const juce::String& text, int lowestSelectedKey, int layer);

// Whether a key of a layer may hold a clip: the focused layer's modifier zone
// plays modifiers, so it holds none.
bool keyCanTakeContent (const ProcessorInterface& processor, int key, int layer);

// What a paste put where: the keys that took content and, for a transposed
// paste, how far each one's content moved.
struct PasteOutcome
{
    std::set<int> pasted;
    std::map<int, int> shifts;
};

// Pastes clip text onto the chosen keys of a layer as one key edit. One key
// chosen: the text's keys land from it upwards, all of them or none. Several:
// the text repeats over them. transpose moves each clip by the distance it
// travelled; mix adds it to what the key holds. Nothing pasted: no outcome.
std::optional<PasteOutcome> pasteClipText (ProcessorInterface& processor, const juce::String& text,
                                           const std::set<int>& keys, bool transpose, bool mix, int layer);
