/*
 * Drives clip playback for each key: every key has a Voice on the base layer and on each upper
 * layer 1 to 3, and each layer also keeps a bounded overlap list for voices pushed aside by a
 * retrigger. startClipVoice loads a clip's events into a voice, sets its timing and may seek
 * part-way in. advanceVoice then walks those events block by block and turns them into MIDI
 * through emitNoteOn and emitNoteOff. Both emitters read the emit* fields, so setEmitContext, or
 * the same fields set by hand, must come before each emission. The emitters also keep per-layer
 * reference counts that open and close cascade notes, and per-note counts of what actually sounds.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <limits>

namespace
{
// Returns lo for v below lo and hi for v above hi; e.g. clampInt (200, 0, 127) gives 127.
int clampInt (int v, int lo, int hi) noexcept { return std::min (hi, std::max (lo, v)); }

// Doubles least until it reaches needed, so room grows in power-of-two multiples of least; e.g.
// least 64 and needed 100 give 128. The shift check stops doubling before size_t would overflow,
// and the final max keeps the result from ever falling below needed.
size_t roundedRoom (size_t needed, size_t least) noexcept
{
    size_t room = least;
    while (room < needed && room <= (std::numeric_limits<size_t>::max() >> 1))
        room <<= 1;
    return std::max (room, needed);
}
}

// Rounds both counts up with the voice's default capacities as the floor, so a request below those
// defaults still gets them.
VoiceRoom VoiceRoom::rounded() const noexcept
{
    return { roundedRoom (events, Voice::eventCapacity), roundedRoom (notes, Voice::noteCapacity) };
}

Voice::Voice() : Voice (VoiceRoom {}) {}

// Reserves all four containers up front. Events and sourceEvents share the event room, and
// sounding and sourceIndexMap share the note room; copyWithinRoom checks against this room.
Voice::Voice (VoiceRoom wanted)
{
    const auto room = wanted.rounded();
    events.reserve (room.events);
    sourceEvents.reserve (room.events);
    sounding.reserve (room.notes);
    sourceIndexMap.reserve (room.notes);
}

void Voice::reset() noexcept
{
    // Only the VoiceState base is reset by this assignment; the containers are emptied separately
    // below.
    static_cast<VoiceState&> (*this) = VoiceState {};
    events.clear();
    sourceEvents.clear();
    sounding.clear();
    sourceIndexMap.clear();
}

// Returns false and leaves this voice untouched when the other voice's used counts exceed this
// voice's room.
bool Voice::copyWithinRoom (const Voice& other) noexcept
{
    if (! room().covers (other.used()))
        return false;

    // Slices the assignment so that only the VoiceState fields are copied; the containers follow
    // element by element.
    static_cast<VoiceState&> (*this) = other;
    events.assign (other.events.begin(), other.events.end());
    sourceEvents.assign (other.sourceEvents.begin(), other.sourceEvents.end());
    sounding.assign (other.sounding.begin(), other.sounding.end());
    sourceIndexMap.assign (other.sourceIndexMap.begin(), other.sourceIndexMap.end());
    return true;
}

UpperLayer::UpperLayer()
{
    // Every step position starts at -1.0, and held keys get room for 128 entries.
    stepPositionMs.fill (-1.0);
    heldKeys.reserve (128);
}

// Layers 1 to 3 map to upperLayers[layer - 1], and any other layer, negative or above 3, falls
// back to the base voices. The key is clamped, so an out-of-range key reaches key 0 or numKeys - 1
// instead of indexing out of bounds.
Voice& Engine::voiceFor (int layer, int key)
{
    const auto k = (size_t) clampInt (key, 0, numKeys - 1);
    return layer >= 1 && layer <= 3 ? upperLayers[(size_t) layer - 1].voices[k] : voices[k];
}

const Voice& Engine::voiceFor (int layer, int key) const
{
    const auto k = (size_t) clampInt (key, 0, numKeys - 1);
    return layer >= 1 && layer <= 3 ? upperLayers[(size_t) layer - 1].voices[k] : voices[k];
}

OverlapList& Engine::overlapsFor (int layer)
{
    // Uses the same layer mapping as voiceFor: upper lists for layers 1 to 3, and the base list
    // for everything else.
    return layer >= 1 && layer <= 3 ? upperLayers[(size_t) layer - 1].overlapVoices : overlapVoices;
}

const OverlapList& Engine::overlapsFor (int layer) const
{
    return layer >= 1 && layer <= 3 ? upperLayers[(size_t) layer - 1].overlapVoices : overlapVoices;
}

//==============================================================================
void Engine::emitNoteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset)
{
    // Clamps every value to its MIDI range and the layer to the known layers. Velocity is held at
    // 1 or more so a note-on is never sent with velocity 0.
    channel = clampInt (channel, 1, 16);
    note = clampInt (note, 0, 127);
    velocity = clampInt (velocity, 1, 127);
    const int layer = clampInt (emitLayer, 0, numLayers - 1);
    // Only layers 0 to 2 cascade. A bypassed emission, as used for dry notes, skips both the
    // counting and the consumed check.
    const bool cascades = layer <= 2 && ! emitBypassCascade;

    // The count is per layer and per note: the first of several overlapping note-ons opens the
    // cascade note, and later ones only raise the count. Counting comes before the suppression
    // check, so a consumed or muted note still holds a count for its matching emitNoteOff to
    // release.
    if (cascades && layerNoteCount[(size_t) layer][(size_t) note]++ == 0)
        openCascadeNote (layer, note, velocity, channel, sampleOffset);

    // A note the cascade has consumed, or any note on a muted layer whose voice does not sound
    // when muted, sends nothing and leaves keySoundingCount alone.
    if ((cascades && layerNoteConsumed[(size_t) layer][(size_t) note])
        || (layerOutputMuted[(size_t) layer] && ! emitSoundsWhenMuted))
        return;

    const auto msg = juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
    appendMidiEvent (out, msg, sampleOffset);

    if (captureArmed && ! emitExcludedFromCapture)
        appendMidiEvent (captureTap, msg, sampleOffset);

    // Counts note-ons actually sent for each note number across all channels, and remembers the
    // last channel used.
    ++keySoundingCount[(size_t) note];
    keySoundingChannel[(size_t) note] = channel;
}

void Engine::emitNoteOff (juce::MidiBuffer& out, int channel, int note, int sampleOffset)
{
    // Suppression is worked out by the same rule as in emitNoteOn, so an off is dropped where its
    // on was dropped, provided the consumed and muted states have not changed in between.
    note = clampInt (note, 0, 127);
    channel = clampInt (channel, 1, 16);
    const int layer = clampInt (emitLayer, 0, numLayers - 1);
    const bool cascades = layer <= 2 && ! emitBypassCascade;

    const bool suppressed = (cascades && layerNoteConsumed[(size_t) layer][(size_t) note])
                            || (layerOutputMuted[(size_t) layer] && ! emitSoundsWhenMuted);

    if (! suppressed)
    {
        const auto msg = juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
        appendMidiEvent (out, msg, sampleOffset);

        if (captureArmed && ! emitExcludedFromCapture)
            appendMidiEvent (captureTap, msg, sampleOffset);

        // The guard keeps the count from going below zero for an off whose on was never counted.
        if (keySoundingCount[(size_t) note] > 0)
            --keySoundingCount[(size_t) note];
    }

    if (cascades)
    {
        auto& count = layerNoteCount[(size_t) layer][(size_t) note];
        // The count drops even for a suppressed off. Only the last off for the note closes the
        // cascade note and clears its consumed flag, so a consumed note stays consumed while any
        // copy of it is held. The count > 0 check ignores unmatched offs.
        if (count > 0 && --count == 0)
        {
            closeCascadeNote (layer, note, channel, sampleOffset);
            layerNoteConsumed[(size_t) layer][(size_t) note] = false;
        }
    }
}

//==============================================================================
void Engine::setEmitContext (const Voice& voice, int layer)
{
    // Bypass is reset to false here, so a caller that wants bypass must set it after this call.
    emitLayer = layer;
    emitSourceKey = voice.key;
    emitExcludedFromCapture = voice.excludedFromCapture;
    emitSoundsWhenMuted = voice.soundsWhenMuted;
    emitBypassCascade = false;
}

// Turns off every sounding note and sets bypass per note, so dry notes skip the cascade counts
// just as their note-ons did. The list is then emptied. Fields such as active are left unchanged.
void Engine::silenceVoice (Voice& voice, int layer, int sampleOffset, juce::MidiBuffer& out)
{
    setEmitContext (voice, layer);

    for (const auto& n : voice.sounding)
    {
        emitBypassCascade = n.isDry;
        emitNoteOff (out, n.channel, n.emittedNote, sampleOffset);
    }

    emitBypassCascade = false;
    voice.sounding.clear();
}

// Ends only the dry notes, with bypass on throughout, and removes them; clip notes keep sounding.
void Engine::endDryNotes (Voice& voice, int layer, int sampleOffset, juce::MidiBuffer& out)
{
    setEmitContext (voice, layer);
    emitBypassCascade = true;

    auto& notes = voice.sounding;
    for (const auto& n : notes)
        if (n.isDry)
            emitNoteOff (out, n.channel, n.emittedNote, sampleOffset);

    notes.erase (std::remove_if (notes.begin(), notes.end(), [] (const SoundingNote& n) { return n.isDry; }),
                 notes.end());
    emitBypassCascade = false;
}

void Engine::releaseVoiceTail (Voice& voice, juce::MidiBuffer& out, int sampleOffset)
{
    // Only phrase voices are silenced, and under the current emitLayer rather than a layer passed
    // in.
    if (voice.isPhrase)
        silenceVoice (voice, emitLayer, sampleOffset, out);
}

void Engine::killVoice (int key, int sampleOffset, juce::MidiBuffer& out)
{
    // Silences and then resets a base-layer voice; keys out of range are ignored.
    if (key < 0 || key >= numKeys)
        return;

    auto& v = voices[(size_t) key];
    silenceVoice (v, 0, sampleOffset, out);
    v.reset();
}

void Engine::killVoiceUpper (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (layer < 1 || layer > 3 || key < 0 || key >= numKeys)
        return;

    auto& ul = upperLayers[(size_t) layer - 1];
    auto& v = ul.voices[(size_t) key];
    silenceVoice (v, layer, sampleOffset, out);
    v.reset();
    // The upper-layer kill also clears the key's passthroughHeld flag.
    ul.passthroughHeld[(size_t) key] = false;
}

void Engine::killOverlaps (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    // A key of -1 silences and removes every overlap voice on the layer; any other key removes
    // only the voices with that key.
    overlapsFor (layer).removeIf (
        [&] (Voice& v)
        {
        if (key != -1 && v.key != key)
            return false;

        silenceVoice (v, layer, sampleOffset, out);
        return true;
    });
}

// Copies the key's voice into the layer's overlap list so it can keep playing there. On the base
// layer the voice's dry note is ended first, so that note is never carried into the list.
void Engine::demoteToOverlap (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (key < 0 || key >= numKeys)
        return;

    auto& v = voiceFor (layer, key);
    auto& list = overlapsFor (layer);

    if (layer == 0)
        endDryNotes (v, 0, sampleOffset, out);

    // Set before pushCopy, so the copy in the overlap list carries the flag.
    v.noWrap = true;

    if (list.full())
    {
        // A full list gives up its oldest entry, index 0, and silences it first. The lambda
        // removes by address, so only that one entry goes even when other entries share its key.
        silenceVoice (list[0], layer, sampleOffset, out);
        list.removeIf ([first = &list[0]] (const Voice& o) { return &o == first; });
    }

    // A clip longer than the room the overlaps were made with (only a long
    // import, or a take the timer has not yet made room for) ends here
    // rather than growing a list on the audio thread.
    if (! list.pushCopy (v))
    {
        // Its notes are turned off before the reset, so none is left sounding without a voice.
        silenceVoice (v, layer, sampleOffset, out);
        v.reset();
    }
}

// Plays the key's own note, transposed and snapped as layer 0 shapes notes, as one sounding note
// with no clip events behind it; sourceIndex is -1 for that reason.
void Engine::startPassthroughVoice (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out)
{
    if (key < 0 || key >= numKeys)
        return;

    auto& v = voices[(size_t) key];
    v.reset();
    v.key = key;
    v.velocity = velocity;
    v.channel = channel;
    v.soundsWhenMuted = true;

    const int t = transposeForLayer (0);
    const int wanted = shapeNote (key + t, 0);

    SoundingNote n;
    n.sourceNote = key;
    n.emittedNote = wanted;
    n.channel = clampInt (channel, 1, 16);
    n.velocity = clampInt (velocity, 1, 127);
    n.sourceIndex = -1;
    n.transpose = t;
    v.sounding.push_back (n);

    // The emit context is set by hand with soundsWhenMuted on, so the note plays even on a muted
    // layer. It is switched off again afterwards so that later emissions are unaffected.
    emitLayer = 0;
    emitSourceKey = key;
    emitExcludedFromCapture = false;
    emitBypassCascade = false;
    emitSoundsWhenMuted = true;
    emitNoteOn (out, n.channel, wanted, n.velocity, sampleOffset);
    emitSoundsWhenMuted = false;
}

//==============================================================================
double Engine::voiceSamplesPerMs (const Voice& voice, int layer, double rate) const
{
    const double bpm = voice.bpm > 0.0 ? voice.bpm : 120.0;
    const double tempo = transport.bpm() > 0.0 ? transport.bpm() : 120.0;
    const double speed = speedMulForLayer (layer);
    return rate * 0.001 * bpm / tempo / (speed > 0.0 ? speed : 1.0);
}

double Engine::voiceElapsedMs (const Voice& voice, double rate, int layer, int sampleOffset) const
{
    // Returns 0 for an inactive voice, for a clip of one event or fewer, and for a voice past its
    // last event.
    if (! voice.active || voice.events.size() <= 1 || voice.nextIndex >= voice.events.size())
        return 0.0;

    // The sum of waits up to and including the next event gives that event's clip time. E.g. waits
    // 0, 100 and 200 with nextIndex 2 give 300 ms; if 4800 samples remain at 48 per ms, that is
    // 100 ms still to wait, so 200 ms have elapsed.
    double nextMs = 0.0;
    for (size_t i = 0; i <= (size_t) voice.nextIndex; ++i)
        nextMs += voice.events[i].waitMs;

    // samplesToNext counts from where the voice stands in this block (its
    // start offset, or the block start); a trigger later in the block is
    // that much further into the clip.
    const double toNext = voice.samplesToNext - std::max (0, sampleOffset - voice.blockOffset);
    // When the rate is not positive, perMs stays 0 and the result is simply the next event's time.
    const double perMs = rate > 0.0 ? voiceSamplesPerMs (voice, layer, rate) : 0.0;
    const double elapsed = nextMs - (perMs > 0.0 ? toNext / perMs : 0.0);
    return std::max (0.0, elapsed);
}

bool Engine::anyVoicePlaying() const
{
    // Reports true when any base, overlap or upper-layer voice is active or still sounding, or
    // when any key's audio voice is active.
    for (const auto& v : voices)
        if (v.isActiveOrSounding())
            return true;

    for (int layer = 0; layer < numLayers; ++layer)
        for (const auto& v : overlapsFor (layer))
            if (v.isActiveOrSounding())
                return true;

    for (const auto& ul : upperLayers)
        for (const auto& v : ul.voices)
            if (v.isActiveOrSounding())
                return true;

    for (int k = 0; k < numKeys; ++k)
        if (audioVoiceActive (k))
            return true;

    return false;
}

//==============================================================================
int Engine::transposeForLayer (int layer) const
{
    // The transpose modifiers act on the layer the input plays.
    if (layer != playLayer)
        return 0;

    const bool up = modifiers.held (modTransposeUp);
    const bool down = modifiers.held (modTransposeDown);
    // Holding both modifiers or neither gives no transpose; otherwise the result is one octave up
    // or one octave down.
    return up == down ? 0 : (up ? 12 : -12);
}

int Engine::shapeNote (int note, int layer) const
{
    // Clamps to the MIDI range first, then snaps only on layers whose layout snaps keys.
    note = clampInt (note, 0, 127);
    const auto l = (size_t) clampInt (layer, 0, numLayers - 1);
    return layout.snapsKeys (l) ? snapNote (note) : note;
}

// Starts the event at index as a sounding note. It keeps the source note and channel, which are
// used to match the later note-off, and the shaped note that is actually sent. It relies on the
// caller having already set the emit context.
void Engine::voiceNoteOn (Voice& v, int layer, size_t index, int sampleOffset, juce::MidiBuffer& out)
{
    const auto& e = v.events[index];
    const int velocity = emitVel (e.velocity, v);
    const int t = transposeForLayer (layer);

    SoundingNote n;
    n.sourceNote = e.note;
    // Uses the source index from sourceIndexMap when the map covers this index, and otherwise the
    // index itself.
    n.sourceIndex = index < v.sourceIndexMap.size() ? v.sourceIndexMap[index] : (int) index;
    n.channel = clampInt (e.channel, 1, 16);
    n.velocity = velocity;
    n.transpose = layer == 0 ? t : 0;   // only layer-0 notes are re-snapped with their transposition
    n.emittedNote = shapeNote (e.note + t, layer);
    v.sounding.push_back (n);

    emitNoteOn (out, n.channel, n.emittedNote, velocity, sampleOffset);
}

// Brings the sounding notes into line with the open event indices after a jump. Notes are matched
// by source note and channel, not by index, and dry notes are always kept.
void Engine::syncSoundingToOpenNotes (Voice& v, int layer, const std::vector<int>& open, int sampleOffset,
                                      juce::MidiBuffer& out)
{
    auto isOpen = [&] (const SoundingNote& n)
    {
        return std::any_of (open.begin(), open.end(),
                            [&] (int i) {
            return v.events[(size_t) i].note == n.sourceNote && v.events[(size_t) i].channel == n.channel;
        });
    };

    // End what no longer sounds at the new position, start what newly does.
    setEmitContext (v, layer);
    for (auto it = v.sounding.begin(); it != v.sounding.end();)
    {
        if (it->isDry || isOpen (*it))
        {
            ++it;
            continue;
        }
        emitNoteOff (out, it->channel, it->emittedNote, sampleOffset);
        it = v.sounding.erase (it);
    }

    // Starts each open event that no clip note already covers, so a note that stays open across
    // the jump is not retriggered, and two open entries for the same note start it only once.
    for (int i : open)
    {
        const auto& e = v.events[(size_t) i];
        const bool sounds = std::any_of (v.sounding.begin(), v.sounding.end(),
                                         [&] (const SoundingNote& n)
                                         { return ! n.isDry && n.sourceNote == e.note && n.channel == e.channel; });
        if (! sounds)
            voiceNoteOn (v, layer, (size_t) i, sampleOffset, out);
    }
}

void Engine::startOpenNotes (Voice& v, int layer, const std::vector<int>& indices, int sampleOffset,
                             juce::MidiBuffer& out)
{
    setEmitContext (v, layer);
    // Starts every index that is in range and skips negative or too-large ones. It does not check
    // for notes already sounding.
    for (int index : indices)
        if (index >= 0 && (size_t) index < v.events.size())
            voiceNoteOn (v, layer, (size_t) index, sampleOffset, out);
}

void Engine::startVoice (int key, int velocity, int channel, int sampleOffset, double rate, juce::MidiBuffer& out)
{
    startClipVoice (0, key, velocity, channel, sampleOffset, rate, out, true);
}

void Engine::startVoiceUpper (int layer, int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out,
                              bool loopAllowed)
{
    // Ignores layers outside 1 to 3 and uses 44100 when no sample rate is set.
    if (layer >= 1 && layer <= 3)
        startClipVoice (layer, key, velocity, channel, sampleOffset, sampleRate > 0.0 ? sampleRate : 44100.0, out,
                        loopAllowed);
}

// Builds the voice in this order: reset, launch timing, copying the events, quantize, an optional
// crop to the loop window, a late-join seek, a legato seek, and then the dry note. Each seek
// overwrites the timing set before it, so a legato hand-over wins over a late join.
void Engine::startClipVoice (int layer, int key, int velocity, int channel, int sampleOffset, double rate,
                             juce::MidiBuffer& out, bool loopAllowed)
{
    if (key < 0 || key >= numKeys)
        return;

    // The base layer launches on the grid, may join a launch late and has a
    // dry note; upper layers start at their trigger.
    const bool base = layer == 0;
    const auto& clip = sequenceFor (layer, key);
    auto& v = voiceFor (layer, key);
    // Held by reference, so the -1 written below clears the layer's pending legato seek for the
    // next start.
    double& seekMs = base ? legatoSeekMs : upperLayers[(size_t) layer - 1].legatoSeekMs;
    v.reset();

    // Decided before the new voice counts as playing, so that a press with
    // nothing else held or playing is a fresh launch that re-anchors the grid.
    const auto launch = base ? launchFor (key, sampleOffset, rate) : Launch {};

    emitLayer = layer;
    emitSourceKey = key;
    // Voices started while capture is armed are kept out of the capture tap unless live resampling
    // is on.
    v.excludedFromCapture = captureArmed && ! settings.isOn (Setting::liveResample);
    v.soundsWhenMuted = false;

    v.active = true;
    v.key = key;
    v.velocity = clampInt (velocity, 1, 127);
    v.channel = clampInt (channel, 1, 16);
    v.bpm = clip.bpm > 0.0 ? clip.bpm : 120.0;
    v.blockOffset = sampleOffset;
    v.loopAllowed = base || loopAllowed;

    // Single notes and chords play only their note-ons, with their recorded spacing.
    if (clip.isSingleNote || clip.isChord)
    {
        // Waits are measured between note-ons only, and the first note-on waits 0. E.g. an on at
        // 10 ms, an off at 60 ms and an on at 130 ms become two note-ons with waits 0 and 120.
        double previousOn = 0.0, t = 0.0;
        bool first = true;
        for (const auto& e : clip.events)
        {
            t += e.waitMs;
            if (! e.isNoteOn)
                continue;

            auto on = e;
            on.waitMs = first ? 0.0 : std::max (t - previousOn, 0.0);
            previousOn = t;
            first = false;
            v.events.push_back (on);
        }
    }
    else
    {
        v.events.assign (clip.events.begin(), clip.events.end());
        // sourceEvents is filled only for clips of more than one event.
        if (clip.events.size() > 1)
            v.sourceEvents.assign (clip.events.begin(), clip.events.end());
    }

    v.anchorSample = transport.position() + sampleOffset;

    if (v.events.size() > 1)
        applyPlaybackQuantize (v.events, v.anchorSample, v.bpm);

    // A phrase is a clip of more than one event that is neither a single note nor a chord; only
    // phrases are silenced when they finish.
    v.isPhrase = ! clip.isSingleNote && ! clip.isChord && clip.events.size() > 1;
    v.tailMs = clip.tailMs > 0.0 ? clip.tailMs : 0.0;
    // One cycle is the summed waits plus the tail.
    v.cycleMs = v.tailMs + sumOfWaits (v.events);

    const double loopBeats = loopLengthBeatsNow();
    if (v.isPhrase && loopBeats > 0.0 && v.loopAllowed)
    {
        // A looping phrase is cropped to the loop length at the clip's own tempo, e.g. 4 beats at
        // 120 bpm gives a 2000 ms window. The tail becomes whatever part of the window the cropped
        // events leave unfilled.
        const double windowMs = loopBeats * 60000.0 / std::max (v.bpm, 1.0);
        cropToLoopWindow (v.events, windowMs, timelineScratch);
        v.cycleMs = windowMs;
        v.tailMs = std::max (windowMs - sumOfWaits (v.events), 0.0);
        v.croppedToWindow = true;
    }

    const double perMs = voiceSamplesPerMs (v, layer, rate);
    const double trigger = (double) (transport.position() + sampleOffset);
    // The first event waits its own wait on top of the launch delay.
    v.startSample = trigger + launch.delay;
    v.cycleStartSample = v.startSample;
    if (! v.events.empty())
        v.samplesToNext = launch.delay + v.events.front().waitMs * perMs;

    // Joining a launch a little late: start part-way into the phrase.
    if (launch.late > 0.0 && v.isPhrase && ! settings.isOn (Setting::legato))
    {
        // launch.late is in samples, and dividing it by perMs gives the clip time to seek to, e.g.
        // 4800 samples at 48 per ms is 100 ms. startSample moves back by the same amount, so the
        // cycle reads as having begun on the launch.
        size_t next = 0;
        double toNext = 0.0;
        if (legatoSeek (v.events, launch.late / perMs, perMs, next, toNext, legatoOpenNotes))
        {
            v.startSample -= launch.late;
            v.cycleStartSample = v.startSample;
            v.nextIndex = next;
            v.samplesToNext = toNext;
            startOpenNotes (v, layer, legatoOpenNotes, sampleOffset, out);
        }
    }

    if (v.croppedToWindow && settings.isOn (Setting::legato))
        alignToLoopWindow (v, sampleOffset, perMs, seekMs);

    // Legato hand-over: continue where the previous clip was.
    if (seekMs > 0.0 && ! clip.isSingleNote && ! clip.isChord)
    {
        // A successful seek here replaces any late-join position. Notes open at the seek point
        // start unless mono mode is on or they are suppressed for this one start.
        size_t next = 0;
        double toNext = 0.0;
        if (legatoSeek (v.events, seekMs, perMs, next, toNext, legatoOpenNotes))
        {
            v.nextIndex = next;
            v.samplesToNext = toNext;
            v.startSample = trigger - seekMs * perMs;
            v.cycleStartSample = v.startSample;
            if (! settings.isOn (Setting::monoMode) && ! suppressLegatoNotes)
                startOpenNotes (v, layer, legatoOpenNotes, sampleOffset, out);
        }
    }
    // Both flags are cleared whether or not the seek succeeded, so each lasts for one start only.
    seekMs = -1.0;
    suppressLegatoNotes = false;

    // The key's own note beside its clip, when the layer is dry and the clip lacks it.
    if (base && layout.isDry (0))
    {
        // The dry note is added only when no note-on in the clip plays the key itself. It is
        // marked isDry and bypasses the cascade, so note-off matching in advanceVoice and
        // syncSoundingToOpenNotes never ends it as a clip note.
        bool clipHasKey = false;
        for (const auto& e : v.events)
            clipHasKey = clipHasKey || (e.isNoteOn && e.note == key);

        if (! clipHasKey)
        {
            const int t = transposeForLayer (0);
            SoundingNote n;
            n.sourceNote = key;
            n.emittedNote = shapeNote (key + t, 0);
            n.channel = v.channel;
            n.velocity = v.velocity;
            n.sourceIndex = -1;
            n.transpose = t;
            n.isDry = true;
            v.sounding.push_back (n);

            setEmitContext (v, 0);
            emitBypassCascade = true;
            emitNoteOn (out, n.channel, n.emittedNote, n.velocity, sampleOffset);
            emitBypassCascade = false;
        }
    }

    if (base)
        lastStartedKey = key;
    else
        upperLayers[(size_t) layer - 1].lastStartedKey = key;
}

// Plays one block of n samples. It starts at blockOffset, which is the start position for a voice
// started in this block and is reset to 0 for later blocks. It emits every event whose wait ends
// inside the block and carries any remaining wait over to the next block.
void Engine::advanceVoice (Voice& v, int layer, int n, juce::MidiBuffer& out)
{
    setEmitContext (v, layer);

    int pos = v.blockOffset;
    v.blockOffset = 0;
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    // This is the last sample index in the block; emission offsets are clamped to it so no event
    // lands past the block's end.
    const int lastPos = n < 2 ? 0 : n - 1;

    while (v.active)
    {
        // Past the last event, for example after a seek to the end, the voice stops, and a
        // phrase's notes are silenced.
        if (v.nextIndex >= v.events.size())
        {
            if (v.isPhrase)
                silenceVoice (v, layer, std::min (lastPos, pos), out);
            v.active = false;
            break;
        }

        // When the next event is not due in this block, the wait shrinks by the samples left in
        // the block. E.g. a wait of 300 at pos 412 in a 512-sample block leaves 200 for the next
        // block.
        if (v.samplesToNext >= (double) (n - pos))
        {
            v.samplesToNext -= (double) (n - pos);
            break;
        }

        // A hair of tolerance: a time that tempo arithmetic puts a rounding
        // error short of a sample boundary belongs on that boundary.
        const double due = v.samplesToNext + v.sampleFraction;
        // E.g. a due of 99.99999995 floors to 100 with the tolerance, leaving a fraction of 0
        // rather than 0.99999995. The carried fraction stops rounding from drifting across many
        // events.
        const double whole = std::floor (due + 1e-7);
        v.sampleFraction = std::max (due - whole, 0.0);
        v.samplesToNext = 0.0;
        pos += (int) whole;
        const int at = clampInt (pos, 0, lastPos);

        const auto index = (size_t) v.nextIndex;
        const auto& e = v.events[index];

        if (e.isNoteOn)
        {
            voiceNoteOn (v, layer, index, at, out);
        }
        else
        {
            // Ends only the first non-dry note with the same source note and clamped channel,
            // matching one earlier note-on. The erase invalidates the iterator, which is why the
            // loop breaks at once.
            for (auto it = v.sounding.begin(); it != v.sounding.end(); ++it)
            {
                if (! it->isDry && it->sourceNote == e.note && it->channel == clampInt (e.channel, 1, 16))
                {
                    emitNoteOff (out, it->channel, it->emittedNote, at);
                    v.sounding.erase (it);
                    break;
                }
            }
        }

        ++v.nextIndex;

        if (v.nextIndex < v.events.size())
        {
            // Each wait is converted at the tempo and speed current at that moment, so changes
            // take effect from the next event on.
            v.samplesToNext = v.events[(size_t) v.nextIndex].waitMs * voiceSamplesPerMs (v, layer, rate);
        }
        else if (! tryLoopWrap (v, layer, at, rate, out))
        {
            if (v.isPhrase)
                silenceVoice (v, layer, at, out);
            v.active = false;
        }

        // The emit context is restored after each event, because calls made inside the loop may
        // have changed it.
        setEmitContext (v, layer);
    }
}

void Engine::advanceLayer0Voices (int numSamples, juce::MidiBuffer& out)
{
    for (auto& v : voices)
        if (v.active)
            advanceVoice (v, 0, numSamples, out);

    for (auto& v : overlapVoices)
        if (v.active)
            advanceVoice (v, 0, numSamples, out);

    // Overlap voices that are neither active nor sounding are dropped after the advance; key
    // voices are never removed because each key owns its slot.
    overlapVoices.removeIf ([] (const Voice& v) { return ! v.isActiveOrSounding(); });
}
