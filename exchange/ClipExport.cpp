/*
 * Turns keys' clips into a MIDI file for export, and into XML clip text for copy and paste, which
 * it later reads back to paste onto the selected keys. Export collects each key's sequence,
 * quantized when input quantize is on, and writes one track per key with its own tempo to a temp
 * file or a given file. Copy stores the sequences as XML and puts any base-layer audio in a
 * clipboard shared by the whole process, under a fresh random token. Paste decodes the XML, takes
 * the audio only while the token still matches, maps the offsets onto target keys and hands every
 * edit to the processor in a single applyKeyEdits call.
 */
#include "exchange/ClipExport.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "engine/ProcessorInterface.h"
#include "engine/Timeline.h"
#include "exchange/ClipImport.h"
#include "persistence/StateDocument.h"
#include "persistence/SafeXml.h"
#include "recording/KeyEdits.h"

namespace
{
constexpr double maxExportTicks = 0x0fffffff;

// The audio of the last copy, shared by every instance in the process: the
// clip text names it by a token, and a paste takes it only while it matches.
struct AudioClipboard
{
    // Guards both token and items; it is locked only briefly, to copy them in or out.
    std::mutex mutex;
    juce::String token;
    std::vector<AudioClipboardItem> items;
};
AudioClipboard audioClipboard;
}

// Uses 960 ticks per quarter note and one track per clip. Offsets are measured from the first
// clip's key, which is the lowest key when the clips come from clipsForExport's sorted set.
juce::MidiFile buildExportMidiFile (const std::vector<std::pair<int, KeySequence>>& clips)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    if (clips.empty())
        return file;

    const int lowest = clips.front().first;
    for (const auto& [key, seq] : clips)
    {
        // The tempo is clamped to 1 to 999 bpm, e.g. 120 bpm gives 120 * 960 / 60000 = 1.92 ticks
        // per ms and a tempo event of 500000 microseconds per quarter note.
        const double bpm = seq.bpm > 0.0 ? std::clamp (seq.bpm, 1.0, 999.0) : 120.0;
        const double ticksPerMs = bpm * 960.0 / 60000.0;

        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / bpm)), 0.0);
        track.addEvent (juce::MidiMessage::textMetaEvent (3, "Quorvel " + keyNoteName (key)), 0.0);
        // The offset text event is written only when more than one clip is exported.
        if (clips.size() > 1)
            track.addEvent (
                juce::MidiMessage::textMetaEvent (1, juce::String (kQvOffsetPrefix) + juce::String (key - lowest)),
                0.0);

        double t = 0.0;
        for (const auto& e : seq.events)
        {
            // Waits are added up into absolute clip milliseconds before they are scaled to ticks.
            t += e.waitMs;
            const int channel = std::clamp (e.channel, 1, 16);
            const auto m =
                e.isNoteOn ? juce::MidiMessage::noteOn (channel, e.note & 127, (juce::uint8) std::min (e.velocity, 127))
                           : juce::MidiMessage::noteOff (channel, e.note & 127, (juce::uint8) 0);
            track.addEvent (m, t * ticksPerMs);
        }
        // Pairs each note-off with its note-on in the track.
        track.updateMatchedPairs();

        if (seq.tailMs > 0.0)
        {
            // A positive tail moves the end of the track to the last event's time plus the tail,
            // with the controller event one tick before it.
            const double end = std::round ((t + seq.tailMs) * ticksPerMs);
            track.addEvent (juce::MidiMessage::controllerEvent (1, 102, 0), std::max (end - 1.0, 0.0));
            track.addEvent (juce::MidiMessage::endOfTrack(), end);
        }

        // Whole ticks, as the file stores them, and never past what a delta
        // of four bytes can say (a clip from a state document is unbounded).
        for (auto* e : track)
            e->message.setTimeStamp (std::clamp (std::round (e->message.getTimeStamp()), 0.0, maxExportTicks));
        file.addTrack (track);
    }
    return file;
}

juce::String exportFileName (const std::vector<std::pair<int, KeySequence>>& clips)
{
    // A single clip is named after its key; several clips are named by their count.
    if (clips.size() == 1)
        return "Quorvel_" + keyNoteName (clips.front().first) + ".mid";
    return "Quorvel_" + juce::String ((int) clips.size()) + "_clips.mid";
}

// Skips keys outside 0 to 127 and keys with no events. With input quantize on, clips of two or
// more events are quantized to the grid expressed in ms at the clip's own tempo and then
// recomputed. E.g. a grid of 0.25 beats at 120 bpm is 125 ms.
std::vector<std::pair<int, KeySequence>> clipsForExport (const ProcessorInterface& p, const std::set<int>& keys,
                                                         int layer)
{
    const double gridBeats = p.isOn (Setting::inputQuantPower) ? quantGridBeats (p.getSetting (Setting::inputQuantNote),
                                                                                 p.getSetting (Setting::inputQuantFeel))
                                                               : 0.0;

    std::vector<std::pair<int, KeySequence>> clips;
    for (int key : keys)
    {
        if (key < 0 || key > 127)
            continue;

        auto s = p.getKeySequence (key, layer);
        if (s.events.empty())
            continue;

        if (gridBeats > 0.0 && s.events.size() >= 2)
        {
            quantizeTimeline (s.events, gridBeats * 60000.0 / std::max (s.bpm, 1.0),
                              p.getSetting (Setting::inputQuantAmount), 0);
            s.recompute();
        }
        clips.push_back ({ key, std::move (s) });
    }
    return clips;
}

namespace
{
bool writeClipsTo (const std::vector<std::pair<int, KeySequence>>& clips, const juce::File& file)
{
    // Fails when there are no clips or the parent folder is missing. Any existing file is deleted
    // first, because a JUCE FileOutputStream would otherwise write at its end.
    if (clips.empty() || ! file.getParentDirectory().isDirectory())
        return false;

    file.deleteFile();
    juce::FileOutputStream stream (file, 16384);
    if (! stream.openedOk() || ! buildExportMidiFile (clips).writeTo (stream, 1))
        return false;
    stream.flush();
    // Succeeds only if the stream reports no error after the flush, not merely after the write.
    return stream.getStatus().wasOk();
}
}

juce::File writeExportFile (const ProcessorInterface& p, const std::set<int>& keys, int layer)
{
    const auto clips = clipsForExport (p, keys, layer);
    if (clips.empty())
        return {};

    // Uses the temp folder, so a later export with the same name replaces the earlier file.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (exportFileName (clips));
    return writeClipsTo (clips, file) ? file : juce::File();
}

bool writeExportFileTo (const ProcessorInterface& p, const std::set<int>& keys, int layer, const juce::File& file)
{
    return writeClipsTo (clipsForExport (p, keys, layer), file);
}

//==============================================================================
juce::String newAudioToken()
{
    // Produces 16 random bytes as 32 hex characters; each copy gets a new token, so audio from
    // earlier copies no longer matches.
    juce::Random random;
    random.setSeedRandomly();

    uint8_t bytes[16];
    for (auto& b : bytes)
        b = (uint8_t) random.nextInt (256);
    bytes[6] = (uint8_t) ((bytes[6] & 0x0f) | 0x40);   // version 4
    bytes[8] = (uint8_t) ((bytes[8] & 0x3f) | 0x80);   // RFC 4122 variant

    return juce::String::toHexString (bytes, 16, 0);
}

juce::String buildClipText (const ProcessorInterface& p, const std::set<int>& keys, int layer)
{
    if (keys.empty())
        return {};

    // Offsets run from the lowest selected key, and span covers the lowest key through the
    // highest, so a paste can tile the clip.
    const int base = *keys.begin();
    juce::XmlElement root ("QuorvelClip");
    root.setAttribute ("base", base);
    root.setAttribute ("span", *keys.rbegin() - base + 1);

    std::vector<AudioClipboardItem> items;
    std::vector<std::unique_ptr<juce::XmlElement>> keyElements;

    for (int key : keys)
    {
        if (key < 0 || key > 127)
            continue;

        const auto s = p.getKeySequence (key, layer);
        // Audio is read only for the base layer, meaning any layer outside 1 to 3. It is kept even
        // for keys that have no events.
        const auto audio = layer < 1 || layer > 3 ? p.getKeyAudio (key) : nullptr;

        if (audio != nullptr)
            items.push_back ({ key - base, audio });
        if (s.events.empty())
            continue;

        auto k = std::make_unique<juce::XmlElement> ("Key");
        k->setAttribute ("off", key - base);
        writeReal (*k, "bpm", s.bpm);
        writeReal (*k, "tail", s.tailMs);
        writeEventElements (*k, s.events);
        keyElements.push_back (std::move (k));
    }

    // The audio clipboard, never locked together with the key lock.
    juce::String token;
    {
        const std::lock_guard<std::mutex> lock (audioClipboard.mutex);
        // Every copy replaces the clipboard. A copy with no audio empties the token, so older clip
        // text no longer finds its audio.
        audioClipboard.token = items.empty() ? juce::String() : newAudioToken();
        audioClipboard.items = std::move (items);
        token = audioClipboard.token;
    }

    if (token.isNotEmpty())
        root.setAttribute ("audioToken", token);
    for (auto& k : keyElements)
        root.addChildElement (k.release());

    return root.toString();
}

std::optional<DecodedClip> decodeClipText (const juce::String& text, int lowestSelectedKey, int layer)
{
    const auto root = parseXmlSafely (text);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("QuorvelClip"))
        return std::nullopt;

    DecodedClip clip;
    // Falls back to the lowest selected key when the text gives no valid base.
    clip.base = readInt (*root, "base", std::clamp (lowestSelectedKey, 0, 127), 0, 127);

    // Keyed by offset, so a slot's sequence and its audio merge, a repeated offset keeps the last
    // Key element, and slots come out sorted with the highest offset last.
    std::map<int, CopiedSlot> slots;
    for (auto* k : root->getChildIterator())
    {
        if (! k->getTagName().equalsIgnoreCase ("Key"))
            continue;

        KeySequence s;
        s.bpm = readReal (*k, "bpm", 120.0, 1.0, 999.0);
        s.tailMs = readTime (*k, "tail");
        // An offset that cannot reach a key from any key is left out.
        const int off = readInt (*k, "off", 0, -128, 128);
        if (off < -127 || off > 127)
            continue;

        // Every child is an event, whatever its tag.
        for (auto* e : k->getChildIterator())
            s.events.push_back (readEventElement (*e));
        s.recompute();

        auto& slot = slots[off];
        slot.keyOffset = off;
        slot.hasSequence = true;
        slot.sequence = std::move (s);
    }

    const auto token = root->getStringAttribute ("audioToken");
    // Audio is taken only on the base layer and only while the token matches. It is copied out
    // under the lock so the lock is not held while the slots are filled.
    if ((layer < 1 || layer > 3) && token.isNotEmpty())
    {
        std::vector<AudioClipboardItem> items;
        {
            const std::lock_guard<std::mutex> lock (audioClipboard.mutex);
            if (token == audioClipboard.token)
                items = audioClipboard.items;
        }
        for (const auto& item : items)
        {
            auto& slot = slots[item.keyOffset];
            slot.keyOffset = item.keyOffset;
            slot.hasAudio = true;
            slot.audio = item.audio;
        }
    }

    // Text with neither sequences nor matching audio decodes to nothing.
    if (slots.empty())
        return std::nullopt;

    for (auto& [off, slot] : slots)
        clip.slots.push_back (std::move (slot));

    // The span is at least one past the highest offset and at most 256, e.g. offsets 0 and 4 need
    // 5 even if the text says 3.
    const int needed = clip.slots.back().keyOffset + 1;
    clip.span = readInt (*root, "span", needed, std::max (needed, 1), 256);
    return clip;
}

bool keyCanTakeContent (const ProcessorInterface& p, int key, int layer)
{
    // Keys inside the modifier zone refuse content only on the focused layer.
    const int zone = p.getModifierZone();
    const bool inZone = key >= zone && key < zone + ProcessorInterface::numModifiers;
    return key >= 0 && key < ProcessorInterface::numKeys && ! (layer == p.getFocusedLayer() && inZone);
}

std::optional<PasteOutcome> pasteClipText (ProcessorInterface& p, const juce::String& text, const std::set<int>& keys,
                                           bool transpose, bool mix, int layer)
{
    if (keys.empty())
        return std::nullopt;
    const int lowest = *keys.begin();
    const auto clip = decodeClipText (text, lowest, layer);
    if (! clip.has_value())
        return std::nullopt;

    // (target key, slot)
    std::vector<std::pair<int, const CopiedSlot*>> placements;
    // With several keys, the clip tiles: each key takes the slot whose offset equals its distance
    // from the lowest key modulo span. E.g. span 3 over keys 60 to 65 gives offsets 0, 1, 2, 0, 1,
    // 2. Keys that cannot take content are skipped.
    if (keys.size() > 1)
    {
        const int span = std::max (clip->span, 1);
        for (int k : keys)
            for (const auto& slot : clip->slots)
                if (slot.keyOffset == (k - lowest) % span && keyCanTakeContent (p, k, layer))
                    placements.push_back ({ k, &slot });
    }
    else
    {
        // With a single key, each slot lands at its offset from that key, and a negative offset
        // reaches a key below 0, which is refused.
        for (const auto& slot : clip->slots)
        {
            if (! keyCanTakeContent (p, lowest + slot.keyOffset, layer))
                return std::nullopt;   // all of it or nothing
            placements.push_back ({ lowest + slot.keyOffset, &slot });
        }
    }
    if (placements.empty())
        return std::nullopt;

    std::vector<std::pair<int, KeySequence>> edits;
    std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> audioEdits;
    PasteOutcome outcome;
    for (const auto& [k, slot] : placements)
    {
        // The shift is the distance from the copied key to the target, e.g. copied from 60 and
        // pasted on 64 gives 4. Notes move by it only when transpose is on, and only nonzero
        // shifts are recorded in outcome.shifts.
        const int source = clip->base + slot->keyOffset;
        const int shift = k - source;
        if (slot->hasSequence)
        {
            auto sequence = slot->sequence;
            if (transpose)
                transposeSequence (sequence, shift);
            if (mix)
            {
                auto mixed = p.getKeySequence (k, layer);
                mixSequenceInto (mixed, sequence);
                sequence = std::move (mixed);
            }
            edits.push_back ({ k, std::move (sequence) });
        }
        // Audio pastes only on layer 0. An unshifted or transposed paste reuses the copied audio;
        // otherwise the audio's root note is moved by the shift.
        if (slot->hasAudio && slot->audio != nullptr && layer == 0)
            audioEdits.push_back ({ k, shift == 0 || transpose
                                           ? slot->audio
                                           : audioWithRoot (*slot->audio, slot->audio->rootNote + shift) });
        outcome.pasted.insert (k);
        if (transpose && shift != 0)
            outcome.shifts[k] = shift;
    }

    // Sequence and audio edits go in one call, with an empty second argument.
    p.applyKeyEdits (edits, {}, audioEdits, layer);
    return outcome;
}
