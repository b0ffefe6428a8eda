/*
 * Handles the three upper layers and the notes that climb between layers. Each note a layer emits
 * is queued by openCascadeNote as a tap for the layer above, together with a flag saying whether
 * that note lands on a clip. playUpperLayer works through one layer per block in a fixed order:
 * taps addressed to it, then its own input, then advancing its voices, then the releases it
 * collected. triggerUpperNoteOn and releaseUpperKey apply the step, legato, mono, retrigger and
 * pass-through rules for one key. setLayerMuted and the reset functions act on state that these
 * paths share: cascadeTaps, cascadeLinks, layerNoteConsumed and each layer's held keys.
 */
#include "engine/Engine.h"

#include <algorithm>

// The upper layers (1..3) and the cascade: notes one layer emits become key
// presses on the next layer up.

void Engine::openCascadeNote (int layer, int note, int velocity, int channel, int sampleOffset)
{
    // Nothing is queued when the cascade is off, or while capture is armed without triggering
    // keys; the consumed flag then keeps its old value.
    if (! cascadeEnabled.load() || (captureArmed && ! captureTriggersKeys))
        return;

    // The tap keeps the key that caused the emission (emitSourceKey) and addresses the next layer
    // up.
    cascadeTaps.push_back ({ true, note, velocity, channel, sampleOffset, emitSourceKey, layer + 1 });

    // The note is swallowed when the layer it plays holds a clip for it (and
    // that layer is not dry).
    const int target = std::max (playLayer, layer + 1);
    // Taps below the focus climb on to playLayer, so the clip checked is on the higher of the two
    // layers. For example, with layer 0 emitting and playLayer 2, the target is 2 and upperKeys[1]
    // is checked. A note from layer 3 targets 4, which fails the numLayers test.
    const bool consumed = target >= 1 && target < numLayers && target < layout.visibleLayers()
                          && ! upperKeys[(size_t) target - 1][(size_t) note].events.empty() && ! layout.isDry (target);
    // setLayerMuted reads this flag and sends neither an off nor an on for notes marked here.
    layerNoteConsumed[(size_t) layer][(size_t) note] = consumed;
}

void Engine::closeCascadeNote (int layer, int note, int channel, int sampleOffset)
{
    if (cascadeEnabled.load())
        cascadeTaps.push_back ({ false, note, 0, channel, sampleOffset, emitSourceKey, layer + 1 });
}

// Clears every layer's counts and consumed flags, and drops all pending taps and links.
void Engine::clearCascadeState()
{
    for (auto& row : layerNoteCount)
        row.fill (0);
    for (auto& row : layerNoteConsumed)
        row.fill (false);
    cascadeTaps.clear();
    cascadeLinks.clear();
}

//==============================================================================
void Engine::triggerUpperNoteOn (int layer, int key, int velocity, int channel, int sampleOffset, double rate,
                                 juce::MidiBuffer& out, bool passThrough, bool loopAllowed)
{
    // Only layers 1 to 3 are accepted, because upper-layer arrays are indexed by layer - 1.
    if (layer < 1 || layer > 3 || key < 0 || key >= numKeys)
        return;

    // emitLayer is set before any branch, so the step path also emits as this layer.
    emitLayer = layer;
    auto& ul = upperLayers[(size_t) layer - 1];
    auto& v = ul.voices[(size_t) key];

    // While capture is armed without triggering keys, the capture layer passes keys through.
    // Otherwise holding thru does the same on the focused layer. In both cases the key's clip is
    // ignored.
    const bool thruHere = captureArmed ? (! captureTriggersKeys && layer == captureLayer)
                                       : (modifiers.held (modThru) && layer == playLayer);
    const bool plays = ! upperKeys[(size_t) layer - 1][(size_t) key].events.empty() && ! thruHere;

    // With a step key down, a key that has a clip steps instead of starting. When both step keys
    // are down, stepDirection takes the one pressed last.
    if (plays && modifiers.anyStepDown())
    {
        const int direction = modifiers.stepDirection();
        emitStepUpper (layer, key, velocity, direction, sampleOffset, out);
        return;
    }

    // The seek is reset on every press, so a stale value is never reused. It is set only when the
    // previous key's voice is still active and is not a pass-through.
    ul.legatoSeekMs = -1.0;
    if (settings.isOn (Setting::legato) && plays)
    {
        // In mono mode the previous key is the mono key; otherwise it is the last key started.
        const int previous = settings.isOn (Setting::monoMode) ? ul.monoKey : ul.lastStartedKey;
        if (previous >= 0 && previous != key && ul.voices[(size_t) previous].active
            && ! ul.passthroughHeld[(size_t) previous])
            ul.legatoSeekMs = voiceElapsedMs (ul.voices[(size_t) previous], rate, layer, sampleOffset);
    }

    // The key is removed before it is pushed, so the held stack never holds it twice and it
    // becomes the newest entry. The old mono voice is killed first.
    if (settings.isOn (Setting::monoMode) && plays)
    {
        removeHeldKey (ul.heldKeys, key);
        ul.heldKeys.push_back ({ key, velocity, channel });
        if (ul.monoKey >= 0 && ul.monoKey != key)
            killVoiceUpper (layer, ul.monoKey, sampleOffset, out);
        ul.monoKey = key;
    }

    if (v.active)
    {
        // With a nonzero trigger mode outside mono mode, an active phrase is handed to
        // demoteToOverlap and a fresh voice starts on the same key. Any other active voice is
        // killed.
        if (plays && v.isPhrase && settings.get (Setting::triggerMode) != 0 && ! settings.isOn (Setting::monoMode))
        {
            demoteToOverlap (layer, key, sampleOffset, out);
            startVoiceUpper (layer, key, velocity, channel, sampleOffset, out, loopAllowed);
            return;
        }
        killVoiceUpper (layer, key, sampleOffset, out);
    }
    else if (! v.sounding.empty())
    {
        // An inactive voice that still has notes sounding is killed, so those notes end before the
        // voice is reused.
        killVoiceUpper (layer, key, sampleOffset, out);
    }

    if (plays)
    {
        startVoiceUpper (layer, key, velocity, channel, sampleOffset, out, loopAllowed);
        return;
    }

    // A key with no clip and no pass-through does nothing beyond any kill above.
    if (! passThrough)
        return;

    // A pass-through voice sounds the key itself, transposed and shaped for the layer; sourceIndex
    // -1 ties it to no clip event. soundsWhenMuted makes setLayerMuted leave it alone.
    // passthroughHeld makes its release end it and keeps legato from seeking from it.
    v.reset();
    v.key = key;
    v.velocity = std::clamp (velocity, 1, 127);
    v.channel = std::clamp (channel, 1, 16);
    v.soundsWhenMuted = true;

    SoundingNote n;
    n.sourceNote = key;
    n.emittedNote = shapeNote (key + transposeForLayer (layer), layer);
    n.channel = v.channel;
    n.velocity = v.velocity;
    n.sourceIndex = -1;
    v.sounding.push_back (n);
    ul.passthroughHeld[(size_t) key] = true;

    emitLayer = layer;
    emitSourceKey = key;
    emitExcludedFromCapture = false;
    emitBypassCascade = false;
    emitSoundsWhenMuted = true;
    emitNoteOn (out, n.channel, n.emittedNote, n.velocity, sampleOffset);
    // Cleared at once, so later emissions are not marked as sounding when muted.
    emitSoundsWhenMuted = false;
}

void Engine::releaseUpperKey (int layer, int key, int sampleOffset, juce::MidiBuffer& out, double rate)
{
    // No range check is done here; the call in playUpperLayer passes a layer in 1 to 3 and a key
    // masked to 0 to 127.
    auto& ul = upperLayers[(size_t) layer - 1];
    auto& v = ul.voices[(size_t) key];
    // Every release leaves the held stack, so a mono fallback never restarts a released key.
    removeHeldKey (ul.heldKeys, key);

    const bool passthrough = ul.passthroughHeld[(size_t) key];

    if (settings.isOn (Setting::monoMode) && ! passthrough)
    {
        // In mono mode, releasing a key other than the sounding one only drops it from the stack.
        if (key != ul.monoKey)
            return;

        if (settings.isOn (Setting::legato) && v.active)
            ul.legatoSeekMs = voiceElapsedMs (v, rate, layer, sampleOffset);
        killVoiceUpper (layer, key, sampleOffset, out);
        ul.monoKey = -1;

        // The newest key still held takes over, without looping. For example, hold C, E and G,
        // then release G: E restarts. Releasing C after that changes nothing audible.
        if (! ul.heldKeys.empty())
        {
            const auto next = ul.heldKeys.back();
            ul.monoKey = next.key;
            startVoiceUpper (layer, next.key, next.velocity, next.channel, sampleOffset, out, false);
        }
        return;
    }

    // A pass-through, gate mode, or a single note or chord (which would hold
    // forever otherwise) ends at the release; a phrase plays on.
    if (passthrough || settings.get (Setting::triggerMode) == 0 || ! v.isPhrase)
    {
        killVoiceUpper (layer, key, sampleOffset, out);
        return;
    }

    // The voice stays active, so advanceVoice carries on with the phrase after the release.
    if (settings.isOn (Setting::loopEnabled))
        v.noWrap = true;
}

void Engine::playUpperLayer (int layer, int numSamples, juce::MidiBuffer& out)
{
    if (layer < 1 || layer > 3)
        return;

    // Falls back to 44100 before a sample rate is known.
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    auto& ul = upperLayers[(size_t) layer - 1];
    // Releases are gathered during the block and applied only after the voices advance.
    upperReleases.clear();

    // Cascade taps addressed to this layer; below the focus they climb on.
    for (size_t i = 0; i < cascadeTaps.size(); ++i)
    {
        // The loop uses an index because push_back below may reallocate. A tap re-queued for layer
        // + 1 is skipped here, since its target differs.
        if (cascadeTaps[i].targetLayer != layer)
            continue;

        // The tap is copied before push_back could invalidate the reference. Setting the target to
        // -1 stops it from being handled again.
        const auto tap = cascadeTaps[i];
        cascadeTaps[i].targetLayer = -1;

        // Below the focus a tap is passed on unplayed. A tap from layer 0 with playLayer 3 goes to
        // 2, then 3, and is played by the call for layer 3.
        if (layer < playLayer)
        {
            if (layer + 1 < numLayers)
            {
                auto passed = tap;
                passed.targetLayer = layer + 1;
                cascadeTaps.push_back (passed);
            }
            continue;
        }

        if (tap.isOn)
        {
            // Cascade notes never pass through, and only the focused layer may loop them. The link
            // records whether the key held a clip.
            triggerUpperNoteOn (layer, tap.key, tap.velocity, tap.channel, tap.sampleOffset, rate, out, false,
                                layer == playLayer);
            cascadeLinks.push_back (
                { layer, tap.key, tap.sourceKey, ! upperKeys[(size_t) layer - 1][(size_t) tap.key].events.empty() });
        }
        else
        {
            // A tap's note-off is deferred like any release, and that key's links on this layer
            // are dropped.
            upperReleases.push_back ({ tap.key, tap.sampleOffset });
            cascadeLinks.erase (std::remove_if (cascadeLinks.begin(), cascadeLinks.end(),
                                                [&] (const CascadeLink& l)
                                                { return l.layer == layer && l.key == tap.key; }),
                                cascadeLinks.end());
        }
    }

    // The layer's own input: routed input notes and its on-screen keyboard.
    const bool thru = thruStateOn();
    const int interaction = settings.get (Setting::keyboardInteraction);
    for (const auto meta : upperInput[(size_t) layer - 1])
    {
        // Only three-byte note messages count. A note-on with velocity 0 counts as a release.
        if (meta.numBytes < 3)
            continue;

        const auto* d = meta.data;
        const int type = d[0] & 0xf0;
        if (type != 0x90 && type != 0x80)
            continue;

        const int key = d[1] & 0x7f;
        const int channel = (d[0] & 0x0f) + 1;
        const bool isOn = type == 0x90 && d[2] > 0;
        // Keys that key snap refuses go to scaleKeyDown and scaleKeyUp instead of playing.
        const bool admitted = keySnapAdmits (key, layer);

        // Pass-through is allowed with thru on or when keyboardInteraction is not 1. Looping is
        // refused only when keyboardInteraction is 2 and the layer is not focused.
        if (isOn && admitted)
            triggerUpperNoteOn (layer, key, d[2] & 0x7f, channel, meta.samplePosition, rate, out,
                                thru || interaction != 1, ! (interaction == 2 && layer != playLayer));
        else if (isOn)
            scaleKeyDown (key);
        else if (admitted)
            upperReleases.push_back ({ key, meta.samplePosition });
        else
            scaleKeyUp (key);
    }

    // Voices advance before releases are applied, so a key pressed and released within one block
    // still starts first.
    for (auto& v : ul.voices)
        if (v.active)
            advanceVoice (v, layer, numSamples, out);
    for (auto& v : ul.overlapVoices)
        if (v.active)
            advanceVoice (v, layer, numSamples, out);
    // Overlap voices are dropped once they are neither active nor sounding.
    ul.overlapVoices.removeIf ([] (const Voice& v) { return ! v.isActiveOrSounding(); });

    for (const auto& [key, pos] : upperReleases)
        releaseUpperKey (layer, key, pos, out, rate);
}

//==============================================================================
void Engine::setLayerMuted (int layer, bool muted, juce::MidiBuffer& out)
{
    // Out-of-range layers and unchanged states are ignored, so no note is switched twice.
    if (layer < 0 || layer >= numLayers || layerOutputMuted[(size_t) layer] == muted)
        return;

    // The voices keep running; only what reaches the output changes. These
    // notes enter no capture and act on no cascade.
    auto toggle = [&] (const Voice& v)
    {
        // Pass-through voices stay audible whether the layer is muted or not.
        if (v.soundsWhenMuted)
            return;

        for (const auto& n : v.sounding)
        {
            // Only layers 0 to 2 can feed a layer above. Their notes marked consumed are skipped
            // in both directions, while dry notes are never skipped.
            if (layer <= 2 && ! n.isDry && layerNoteConsumed[(size_t) layer][(size_t) n.emittedNote])
                continue;

            if (muted)
            {
                // Changes go out at sample 0 of the block. The sounding count never drops below 0.
                appendMidiEvent (out, juce::MidiMessage::noteOff (n.channel, n.emittedNote, (juce::uint8) 0), 0);
                auto& c = keySoundingCount[(size_t) n.emittedNote];
                c = std::max (0, c - 1);
            }
            else
            {
                appendMidiEvent (out, juce::MidiMessage::noteOn (n.channel, n.emittedNote, (juce::uint8) n.velocity),
                                 0);
                ++keySoundingCount[(size_t) n.emittedNote];
                keySoundingChannel[(size_t) n.emittedNote] = n.channel;
            }
        }
    };

    if (layer == 0)
        for (const auto& v : voices)
            toggle (v);
    else
        for (const auto& v : upperLayers[(size_t) layer - 1].voices)
            toggle (v);

    // Overlap voices are toggled too, so a retriggered phrase's tail follows the mute.
    for (const auto& v : overlapsFor (layer))
        toggle (v);

    layerOutputMuted[(size_t) layer] = muted;
}

void Engine::resetLayerPlayState (int layer)
{
    // Layer 0 keeps its play state in Engine's own fields; upper layers keep theirs in
    // upperLayers[layer - 1]. No range check is made.
    if (layer == 0)
    {
        heldKeys.clear();
        monoKey = -1;
        lastStartedKey = -1;
        legatoSeekMs = -1.0;
        return;
    }

    auto& ul = upperLayers[(size_t) layer - 1];
    ul.heldKeys.clear();
    ul.monoKey = -1;
    ul.lastStartedKey = -1;
    ul.legatoSeekMs = -1.0;
}

void Engine::resetLayer (int layer, juce::MidiBuffer& out)
{
    if (layer < 0 || layer >= numLayers)
        return;

    // Every key's voice is killed at sample 0, then the layer's overlaps.
    for (int k = 0; k < numKeys; ++k)
    {
        if (layer == 0)
            killVoice (k, 0, out);
        else
            killVoiceUpper (layer, k, 0, out);
    }

    killOverlaps (layer, -1, 0, out);
    // The layer's counts, consumed flags and links are cleared. Taps already queued remain.
    resetLayerPlayState (layer);
    layerNoteCount[(size_t) layer].fill (0);
    layerNoteConsumed[(size_t) layer].fill (false);
    cascadeLinks.erase (std::remove_if (cascadeLinks.begin(), cascadeLinks.end(),
                                        [layer] (const CascadeLink& l) { return l.layer == layer; }),
                        cascadeLinks.end());
}
