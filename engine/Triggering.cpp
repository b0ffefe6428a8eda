/*
 * Routes key presses and releases to playback on layer 0. A note-on passes a fixed order of
 * checks: capture destination pick, upper-layer cascade, step recording, step modifiers, then
 * thru. After that, trigger mode, legato and mono mode decide whether the key's clip starts, stops
 * or replaces another, and triggerPlayable starts an audio voice, a pass-through or a clip voice.
 * Note-off mirrors this, with heldKeys as the mono stack from which the last still-held key takes
 * over. Trigger mode 2 toggles on presses and ignores releases, and mode 0 stops a phrase on
 * release.
 */
#include "engine/Engine.h"

#include <algorithm>

// A key has content when its clip has events or its audio holds frames; out-of-range keys have
// none.
bool Engine::keyHasContent (int key) const
{
    if (key < 0 || key >= numKeys)
        return false;

    const auto& audio = keyAudio[(size_t) key];
    return ! keys[(size_t) key].events.empty() || (audio != nullptr && audio->hasFrames());
}

// Erases every entry for the key, so no duplicate can remain.
void Engine::removeHeldKey (std::vector<HeldKey>& stack, int key)
{
    stack.erase (std::remove_if (stack.begin(), stack.end(), [key] (const HeldKey& h) { return h.key == key; }),
                 stack.end());
}

void Engine::handlePlayableNoteOn (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out,
                                   double rate)
{
    if (key < 0 || key >= numKeys)
        return;

    keyHeld[(size_t) key] = true;

    // With capture armed, the first key pressed becomes the capture destination and is cleared;
    // later keys pressed while armed leave lastPlayedKey unchanged.
    if (captureArmed && pickDestinationOnFirstKey)
    {
        lastPlayedKey = key;
        armedDestKeys.push_back (key);
        clearDestination (key, sampleOffset, out);
        pickDestinationOnFirstKey = false;
    }
    else if (! captureArmed)
    {
        lastPlayedKey = key;
    }

    auto& v = voices[(size_t) key];

    if (playLayer >= 1 && cascadeEnabled.load() && ! stepRecordingActive())
    {
        // The cascade carries the key's own note up to the played layer.
        killVoice (key, sampleOffset, out);
        startPassthroughVoice (key, velocity, channel, sampleOffset, out);
        return;
    }

    if (stepRecordingActive())
    {
        stepRecordNoteOn (key, velocity, channel, sampleOffset, out);
        return;
    }

    if (modifiers.anyStepDown() && keys[(size_t) key].noteOnCount > 0)
    {
        const int direction = modifiers.stepDirection();
        playStep (key, direction, velocity, channel, sampleOffset, out);
        return;
    }

    // While capture is armed, captureTriggersKeys decides; otherwise holding the thru modifier
    // turns presses into pass-through notes.
    const bool triggers = captureArmed ? captureTriggersKeys : ! modifiers.held (modThru);
    if (! triggers)
    {
        killVoice (key, sampleOffset, out);
        startPassthroughVoice (key, velocity, channel, sampleOffset, out);
        return;
    }

    const bool hasContent = keyHasContent (key);

    if (settings.get (Setting::triggerMode) == 2 && hasContent)
    {
        // In trigger mode 2 a press on a playing key stops it. Playing counts its voice, its audio
        // voice and any overlap voice of that key.
        bool playing = v.isActiveOrSounding() || audioVoiceActive (key);
        for (const auto& o : overlapVoices)
            playing = playing || o.key == key;

        if (playing)
        {
            stopPlayable (key, sampleOffset, out);
            if (monoKey == key)
                monoKey = -1;
            removeHeldKey (heldKeys, key);
            return;
        }
    }

    // The previous phrase's elapsed time is read here, before mono mode below stops that key, and
    // kept in legatoSeekMs, which is -1 when there is none.
    legatoSeekMs = -1.0;
    if (settings.isOn (Setting::legato))
    {
        const int previous = settings.isOn (Setting::monoMode) ? monoKey : lastStartedKey;
        if (previous >= 0 && previous != key)
        {
            const auto& pv = voices[(size_t) previous];
            if (pv.active && pv.isPhrase)
                legatoSeekMs = voiceElapsedMs (pv, rate, 0, sampleOffset);
        }
    }

    if (settings.isOn (Setting::monoMode) && hasContent)
    {
        // Removing and then pushing moves the key to the top of the mono stack without a
        // duplicate.
        removeHeldKey (heldKeys, key);
        heldKeys.push_back ({ key, velocity, channel });
        if (monoKey >= 0 && monoKey != key)
            stopPlayable (monoKey, sampleOffset, out);
        monoKey = key;
    }

    triggerPlayable (key, velocity, channel, sampleOffset, out, rate);
}

// Audio takes precedence over a clip, and a key with neither plays its note through.
void Engine::triggerPlayable (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out, double rate)
{
    if (key < 0 || key >= numKeys)
        return;

    const auto& audio = keyAudio[(size_t) key];
    if (audio != nullptr && audio->hasFrames())
    {
        startAudioVoice (key, velocity, 0.0, rate, -1.0, false);
        return;
    }

    auto& v = voices[(size_t) key];

    if (keys[(size_t) key].events.empty())
    {
        killVoice (key, sampleOffset, out);
        startPassthroughVoice (key, velocity, channel, sampleOffset, out);
        return;
    }

    // In a non-zero trigger mode outside mono, a phrase still playing moves to an overlap voice
    // and keeps going; otherwise the old voice is killed before the slot restarts.
    if (v.active && v.isPhrase && settings.get (Setting::triggerMode) != 0 && ! settings.isOn (Setting::monoMode))
        demoteToOverlap (0, key, sampleOffset, out);
    else if (v.isActiveOrSounding())
        killVoice (key, sampleOffset, out);

    startVoice (key, velocity, channel, sampleOffset, rate, out);
}

void Engine::stopPlayable (int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (key < 0 || key >= numKeys)
        return;

    releaseAudioVoice (key);
    killVoice (key, sampleOffset, out);
    killOverlaps (0, key, sampleOffset, out);
}

void Engine::handlePlayableNoteOff (int key, int sampleOffset, juce::MidiBuffer& out, double rate)
{
    if (key < 0 || key >= numKeys)
        return;

    // The key leaves the held set and the mono stack first, so the mono fallback below never picks
    // the key being released.
    keyHeld[(size_t) key] = false;
    removeHeldKey (heldKeys, key);

    if (stepRecordingActive())
    {
        stepRecordNoteOff (key, sampleOffset, out);
        return;
    }

    // A release flagged to be ignored is consumed once and only clears the mono key.
    if (ignoreNextRelease[(size_t) key])
    {
        ignoreNextRelease[(size_t) key] = false;
        if (monoKey == key)
            monoKey = -1;
        return;
    }

    const bool thruRelease =
        captureArmed ? ! captureTriggersKeys : (modifiers.held (modThru) || (playLayer >= 1 && cascadeEnabled.load()));
    if (thruRelease)
    {
        releasePlayable (key, sampleOffset, out);
        return;
    }

    auto& v = voices[(size_t) key];
    // A pass-through voice has sounding notes but no clip, and it is released whatever the mode.
    const bool isPassthrough = ! v.active && v.events.empty() && ! v.sounding.empty();

    if (! isPassthrough)
    {
        const bool hasContent = keyHasContent (key);

        if (settings.get (Setting::triggerMode) == 2 && hasContent)
            return;

        if (settings.isOn (Setting::monoMode) && hasContent)
        {
            if (key != monoKey)
                return;

            // While other mono keys are held, the most recently pushed one takes over, seeking
            // legato from this voice's elapsed time.
            if (! heldKeys.empty())
            {
                legatoSeekMs = -1.0;
                if (settings.isOn (Setting::legato) && v.active && v.isPhrase)
                    legatoSeekMs = voiceElapsedMs (v, rate, 0, sampleOffset);

                stopPlayable (key, sampleOffset, out);
                const auto next = heldKeys.back();
                monoKey = next.key;
                triggerPlayable (next.key, next.velocity, next.channel, sampleOffset, out, rate);
                return;
            }

            monoKey = -1;
        }
    }

    releasePlayable (key, sampleOffset, out);
}

void Engine::releasePlayable (int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (key < 0 || key >= numKeys)
        return;

    releaseAudioVoice (key);

    auto& v = voices[(size_t) key];
    if (! v.isActiveOrSounding())
        return;

    // In trigger mode 0, or for a voice that is not a phrase, release ends everything at once.
    if (settings.get (Setting::triggerMode) == 0 || ! v.isPhrase)
    {
        killVoice (key, sampleOffset, out);
        return;
    }

    // With looping on, noWrap lets the phrase finish its current pass without restarting.
    if (settings.isOn (Setting::loopEnabled))
        v.noWrap = true;

    // Only the dry notes end; the phrase plays on.
    endDryNotes (v, 0, sampleOffset, out);
}

// After a mode change, keys with content that still play though no longer held are released.
void Engine::releaseLatchedKeysOnModeChange (juce::MidiBuffer& out)
{
    for (int k = 0; k < numKeys; ++k)
    {
        if (keyHeld[(size_t) k] || ! keyHasContent (k))
            continue;

        if (voices[(size_t) k].isActiveOrSounding() || audioVoiceActive (k))
        {
            releasePlayable (k, 0, out);
            if (monoKey == k)
                monoKey = -1;
        }
    }
}
