/*
 * Runs one audio block of the engine. Each incoming MIDI message is sent to layer 0, to an upper
 * layer's input, or to a modifier when its key lies in the zone of numModifiers keys starting at
 * layout.appliedZone(). Every event the block produces collects in blockOut, along with whatever
 * the requests from the editor and the host generate. Only after the key-data lock is released is
 * blockOut sorted, paired against the host's note counts and placed in the host's MIDI buffer. The
 * per-block flags and buffers are cleared at the start of each block.
 */
#include "engine/Engine.h"

#include "engine/CheckedValues.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace
{
int clampInt (int v, int lo, int hi) noexcept { return std::min (hi, std::max (lo, v)); }

// The MIDI sustain (64), sostenuto (66) and soft (67) pedal controllers; processMessage copies
// them to every output channel.
bool isPedal (int controller) noexcept { return controller == 64 || controller == 66 || controller == 67; }
}

bool Engine::inModifierZone (int key) const
{
    // A half-open range: with base 48 and numModifiers 12, keys 48 to 59.
    const int base = layout.appliedZone();
    return key >= base && key < base + numModifiers;
}

// While capture is armed, thru is on exactly when capture does not trigger keys; otherwise it
// follows the thru modifier.
bool Engine::thruStateOn() const { return captureArmed ? ! captureTriggersKeys : modifiers.held (modThru); }

// Armed capture sends input to the capture layer, otherwise it goes to the play layer, clamped
// into range.
int Engine::inputLayer() const { return clampInt (captureArmed ? captureLayer : playLayer, 0, numLayers - 1); }

//==============================================================================
void Engine::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    // Nothing may leave the host's audio thread: a block that fails ends silent.
    try
    {
        runBlock (audio, midi);
    }
    catch (...)
    {
        // Both buffers are cleared, so a block that threw passes no partial output to the host.
        audio.clear();
        midi.clear();
    }
}

// One block, in its phases: the on-screen notes join the input; under the
// key lock the editor's and the host's requests are acted on, the input is
// routed, speed and muting are applied, the voices of every layer advance,
// capture and the audio run, and what the editor shows is published; then
// the output is sorted and paired for the host.
void Engine::runBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;

    const int numSamples = audio.getNumSamples();
    // A host that has not given a rate yet gets 44100, so the rate is never zero.
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    // Done before the lock is taken: this touches only the keyboard states, midi and upperInput.
    gatherOnScreenNotes (midi, numSamples);
    {
        const auto lock = takeKeyLockForBlock();
        applyRequests (rate);
        // Each input message in time order; routed output goes to blockOut, and midi is replaced
        // only at the end.
        for (const auto meta : midi)
            processMessage (meta, blockOut, rate);
        applySpeedAndMuting (numSamples);
        advanceLayers (numSamples);
        runCaptureAndAudio (audio, numSamples);
        publishBlock (numSamples);
    }
    // Outside the lock, so the editor waits only while shared state is being touched.
    handOutputToHost (midi);
}

void Engine::gatherOnScreenNotes (juce::MidiBuffer& midi, int numSamples)
{
    // Row 0 behaves exactly like the input keyboard, rows 1..3 play their layers directly.
    for (auto& b : upperInput)
        b.clear();

    // The true flag makes processNextMidiBuffer add the on-screen keys' notes into the buffer. Row
    // 0's notes join the host input and are routed like played notes, while rows 1..3 feed
    // upperInput.
    if (numSamples > 0)
    {
        uiKeyboardStates[0].processNextMidiBuffer (midi, 0, numSamples, true);
        for (size_t i = 1; i < (size_t) numLayers; ++i)
            uiKeyboardStates[i].processNextMidiBuffer (upperInput[i - 1], 0, numSamples, true);
    }

    // The per-block output, the capture tap and the two emit flags start empty for every block.
    blockOut.clear();
    captureTap.clear();
    emitExcludedFromCapture = false;
    emitSoundsWhenMuted = false;
}

std::unique_lock<RealtimeMutex> Engine::takeKeyLockForBlock()
{
    // The editor holds the lock only to exchange content, for microseconds:
    // the audio thread keeps asking for a while rather than sleep, since a
    // sleeping thread wakes only when the system gets round to it. A holder
    // on this thread's own processor cannot run while it asks, so then it
    // sleeps at once. The clock is read only when the lock is held by the editor.
    std::unique_lock<RealtimeMutex> lock (keyDataMutex, std::try_to_lock);
    // Uncontended case: no clock read, and the wait is recorded as zero.
    if (lock.owns_lock())
    {
        published.setLockWait (0.0);
        return lock;
    }

    const auto asked = juce::Time::getHighResolutionTicks();
    const auto spinUntil = asked + juce::Time::secondsToHighResolutionTicks (lockSpinSeconds);
    // Keeps asking until the lock is free. It blocks instead once the holder is on this CPU, where
    // spinning would only delay it, or once lockSpinSeconds have passed since the first failed
    // try.
    while (! lock.try_lock())
    {
        if (keyDataMutex.heldOnThisCpu() || juce::Time::getHighResolutionTicks() > spinUntil)
        {
            lock.lock();
            break;
        }
        std::this_thread::yield();
    }
    // The wait is published for the editor in microseconds, counted from the first failed try.
    published.setLockWait (1.0e6
                           * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - asked));
    return lock;
}

void Engine::applyRequests (double rate)
{
    if (playbackResetPending)
        resetPlaybackForNewContent();

    // A note-off goes out for every channel and key the host still counts as on. Those counts and
    // on-times are then zeroed, so pairing sees no open notes.
    if (requests.takeAllNotesOff())
    {
        for (int c = 0; c < numChannels; ++c)
        {
            for (int k = 0; k < numKeys; ++k)
            {
                auto& count = outputNotes.count[(size_t) c][(size_t) k];
                // c is 0-based here, while noteOff takes 1-based channels.
                if (count >= 1)
                    appendMidiEvent (blockOut, juce::MidiMessage::noteOff (c + 1, k, (juce::uint8) 0), 0);
                count = 0;
                outputNotes.lastOnTime[(size_t) c][(size_t) k] = -1;
            }
        }
        keySoundingCount.fill (0);
    }

    if (requests.takeScaleRescan())
        rescanScale();

    applyModifierZoneMove (blockOut);

    // The mode is clamped to 0..2. Leaving mode 2 releases the keys it latched before the new mode
    // is applied.
    const int mode = clampInt (settings.get (Setting::triggerMode), 0, 2);
    if (mode != appliedTriggerMode)
    {
        if (appliedTriggerMode == 2)
            releaseLatchedKeysOnModeChange (blockOut);
        appliedTriggerMode = mode;
    }

    followTransport (blockOut);
    applyStopKeyRequests (blockOut);
    applyModifierToggles (blockOut, rate);

    // A layer focused from the editor: the same switch as the layer keys make.
    if (const int layer = requests.takeFocusLayer(); layer != Requests::noLayer)
        switchLayer (clampInt (layer, 0, numLayers - 1) - layout.focusedLayer(), 0, blockOut);

    const int undoRedo = requests.takeUndoOrRedo();
    if (undoRedo != 0)
    {
        // Negative means undo and positive means redo. Either is played as a full press and
        // release of that modifier, taking the same path as its key.
        const int index = undoRedo < 0 ? (int) modUndo : (int) modRedo;
        handleModifierDown (index, 0, rate, blockOut);
        handleModifierUp (index, 0, blockOut);
    }

    if (! captureArmed)
    {
        // The editor's selected key becomes lastPlayedKey only when capture is not armed, the key
        // is outside the modifier zone and key snap admits it on the play layer.
        const int k = requests.takeSelectedKey();
        if (k >= 0 && k < numKeys && ! inModifierZone (k) && keySnapAdmits (k, playLayer))
            lastPlayedKey = k;
    }
}

void Engine::applySpeedAndMuting (int numSamples)
{
    const bool speedUp = modifiers.held (modSpeedUp);
    const bool slowDown = modifiers.held (modSlowDown);
    // Neither or both of speed up and slow down gives speed 1.0. Otherwise the held modifier's
    // setting gives the factor.
    applyDesiredSpeed (speedUp == slowDown
                           ? 1.0
                           : modifierSpeedFactor (getSetting (speedOptionOf (speedUp ? modSpeedUp : modSlowDown))),
                       numSamples);

    const bool thru = thruStateOn();
    const int interaction = settings.get (Setting::keyboardInteraction);
    const int input = inputLayer();
    // In thru every layer is muted; with interaction 0, every layer except the input layer is
    // muted as well.
    for (int layer = 0; layer < numLayers; ++layer)
        setLayerMuted (layer, thru || (interaction == 0 && layer != input), blockOut);
}

void Engine::advanceLayers (int numSamples)
{
    if (requests.takeRequantize())
        requantizeActiveVoices (blockOut);

    // Layer 0 advances first and its sounding notes are resnapped. Layers hidden since the last
    // block are then reset before the visible upper layers play.
    advanceLayer0Voices (numSamples, blockOut);
    resnapSoundingNotes (blockOut);
    shrinkVisibleLayers (blockOut);

    // Only layers below appliedVisibleLayers play, and shrinkVisibleLayers has just reset those
    // above it.
    for (int layer = 1; layer < appliedVisibleLayers; ++layer)
        playUpperLayer (layer, numSamples, blockOut);
    // Cleared only after every upper layer has played this block.
    cascadeTaps.clear();
}

void Engine::runCaptureAndAudio (juce::AudioBuffer<float>& audio, int numSamples)
{
    // linkBuffer is filled before capture and overdub run.
    exchangeAudioLink (numSamples);
    // Capture does not run this way while step recording.
    if (captureArmed && ! stepRecording)
        captureBlock (numSamples);
    serviceOverdub (numSamples, blockOut);
    // The host's input audio is dropped: the block's audio output holds only the audio keys.
    audio.clear();
    renderAudioKeys (audio);
}

void Engine::publishBlock (int numSamples)
{
    if (anyVoicePlaying())
        lastActivitySample = transport.position();

    publishForEditor();

    // Advanced under the lock: the editor's playhead query reads the clock.
    transport.advance (numSamples);
}

void Engine::handOutputToHost (juce::MidiBuffer& midi)
{
    // Pairing is given the transport position after this block's advance, which already ran under
    // the lock.
    sortMidiByTime (blockOut, pairedOut, outputPlaces);
    pairOutputNotes (blockOut, pairedOut, outputNotes, transport.position());
    // In time order already: copied as it is, not event by event.
    midi.clear();
    midi.data.addArray (pairedOut.data);
}

//==============================================================================
void Engine::applyModifierZoneMove (juce::MidiBuffer& out)
{
    // A negative value means no zone move was requested.
    const int requested = requests.takeModifierZoneMove();
    if (requested < 0)
        return;

    // The zone always covers twelve real keys.
    const int base = std::min (requested, numKeys - numModifiers);
    // A request beyond numKeys - numModifiers pins the zone to the top so that it still fits, and
    // an unchanged zone does nothing.
    if (base == layout.appliedZone())
        return;

    // Both the applied zone and the shown zone move. Everything on layer 0 then stops, since keys
    // that played notes may now be modifiers and the other way round.
    layout.setAppliedZone (base);
    layout.setZone (base);

    for (int k = 0; k < numKeys; ++k)
        killVoice (k, 0, out);
    killOverlaps (0, -1, 0, out);

    clearModifierState();
    keyHeld.fill (false);
    ignoreNextRelease.fill (false);
    resetLayer0StepIndices();
    keySoundingCount.fill (0);
    // The host's note counts stay: the note-offs just sent bring them down, and
    // the upper layers may still sound, so an all-notes-off must still reach them.
    scaleKeysHeld.reset();
    requests.forgetPerformanceRequests();
    silenceStepAudition (0, out);
    cancelArming();

    // lastPlayedKey must not fall inside the new zone. It moves to the key just below the zone, or
    // just above it when the base is below highestModifierBase.
    if (inModifierZone (lastPlayedKey))
        lastPlayedKey = base >= highestModifierBase ? base - 1 : base + numModifiers;
}

void Engine::followTransport (juce::MidiBuffer& out)
{
    const auto change = transport.follow (getPlayHead());
    // A transport start silences every layer, and a stop while capture is armed commits the
    // recording.
    if (change == HostTransport::Change::started)
        silenceEverythingForTransportStart (out);
    else if (change == HostTransport::Change::stopped && captureArmed)
        commitRecording (0, out);
}

void Engine::silenceEverythingForTransportStart (juce::MidiBuffer& out)
{
    for (int k = 0; k < numKeys; ++k)
    {
        killVoice (k, 0, out);
        for (int layer = 1; layer < numLayers; ++layer)
            killVoiceUpper (layer, k, 0, out);
    }

    for (int layer = 0; layer < numLayers; ++layer)
    {
        killOverlaps (layer, -1, 0, out);
        resetLayerPlayState (layer);
    }

    silenceStepAudition (0, out);
    clearCascadeState();
    keySoundingCount.fill (0);
    clearLaunchState();
}

void Engine::applyStopKeyRequests (juce::MidiBuffer& out)
{
    for (int layer = 0; layer < numLayers; ++layer)
    {
        for (int half = 0; half < 2; ++half)
        {
            auto mask = requests.takeStopKeys (layer, half);

            // Each half holds 64 keys as bits, so bit 5 of half 1 is key 69. The loop ends once no
            // set bits remain.
            for (int bit = 0; mask != 0; ++bit, mask >>= 1)
            {
                if ((mask & 1u) == 0)
                    continue;

                const int key = half * 64 + bit;
                // Only a voice that is active or sounding is killed, but overlaps on that key are
                // killed either way.
                if (voiceFor (layer, key).isActiveOrSounding())
                {
                    if (layer == 0)
                        killVoice (key, 0, out);
                    else
                        killVoiceUpper (layer, key, 0, out);
                }
                killOverlaps (layer, key, 0, out);
            }
        }
    }
}

void Engine::applyModifierToggles (juce::MidiBuffer& out, double rate)
{
    const auto toggles = requests.takeModifierToggles();

    for (int i = 0; i < numModifiers; ++i)
    {
        if ((toggles & (1u << i)) == 0)
            continue;

        // A latched modifier is unlatched and released. Otherwise it is pressed, and it latches
        // only if the press left it held.
        if (modifiers.latched (i))
        {
            modifiers.setLatched (i, false);
            handleModifierUp (i, 0, out);
        }
        else
        {
            handleModifierDown (i, 0, rate, out);
            if (modifiers.held (i))
                modifiers.setLatched (i, true);
        }
    }
}

//==============================================================================
void Engine::processMessage (const juce::MidiMessageMetadata& meta, juce::MidiBuffer& out, double rate)
{
    const auto* d = meta.data;
    const int size = meta.numBytes;
    // Negative sample positions are treated as 0.
    const int pos = std::max (0, meta.samplePosition);
    const int type = size >= 1 ? (d[0] & 0xf0) : 0;
    // The low nibble of the status byte gives the channel, made 1-based.
    const int channel = size >= 1 ? (d[0] & 0x0f) + 1 : 1;

    if (size >= 3 && (type == 0x90 || type == 0x80))
    {
        const int key = d[1] & 0x7f;
        const int velocity = d[2] & 0x7f;
        // A note-on with velocity 0 counts as a note-off, as MIDI defines.
        const bool isOn = type == 0x90 && velocity > 0;
        const bool zone = inModifierZone (key);

        if (isOn)
            lastNoteOfChannel[(size_t) channel - 1] = key;
        if (! zone)
            inputKeyDown[(size_t) key] = isOn;

        if (! zone)
        {
            if (isOn)
                inputVelocity[(size_t) key] = velocity;
            routePlayableNote (key, velocity, channel, isOn, pos, out, rate);
            return;
        }

        // The modifier's index is the key's offset from the start of the zone.
        const int index = key - layout.appliedZone();
        if (isOn)
        {
            // A press on a latched modifier unlatches it and acts as its release.
            if (modifiers.latched (index))
            {
                modifiers.setLatched (index, false);
                handleModifierUp (index, pos, out);
                return;
            }

            // The keyboard-shift modifiers are shown held only while their key is down.
            if (index == modHigherKeyboard || index == modLowerKeyboard)
                modifiers.show (index, true);
            handleModifierDown (index, pos, rate, out);
        }
        else if (! modifiers.latched (index))
        {
            if (index == modHigherKeyboard || index == modLowerKeyboard)
                modifiers.show (index, false);
            handleModifierUp (index, pos, out);
        }
        return;
    }

    // Velocity sources; the message itself continues below.
    const int source = settings.get (Setting::velModSource);
    // Source 4 is per-key pressure: channel pressure goes to the channel's last key, and poly
    // pressure goes to its own key. Source 3 is channel pressure, and source 2 is controller 1.
    if (source == 4 && type == 0xd0 && size >= 2)
    {
        const int key = lastNoteOfChannel[(size_t) channel - 1];
        if (key >= 0)
            polyPressure[(size_t) key] = d[1] & 0x7f;
    }
    else if (source == 4 && type == 0xa0 && size >= 3)
    {
        polyPressure[(size_t) (d[1] & 0x7f)] = d[2] & 0x7f;
    }
    else if (source == 3 && type == 0xd0 && size >= 2)
    {
        modSourceValue = d[1] & 0x7f;
    }
    else if (source == 2 && type == 0xb0 && size >= 3 && d[1] == 1)
    {
        modSourceValue = d[2] & 0x7f;
    }

    if (type == 0xb0 && size >= 3 && isPedal (d[1]))
    {
        // Pedals hold whatever the clips play, on every channel they may use.
        for (int c = 0; c < numChannels; ++c)
        {
            // The same controller number and value on each channel, with the channel nibble
            // 0-based.
            const uint8_t msg[3] = { (uint8_t) (0xb0 | c), d[1], d[2] };
            appendMidiEvent (out, msg, 3, pos);
        }
        return;
    }

    // Anything else passes through unchanged, at its own position.
    appendMidiEvent (out, d, size, pos);
}

void Engine::routePlayableNote (int key, int velocity, int channel, bool isOn, int pos, juce::MidiBuffer& out,
                                double rate)
{
    // Step recording bypasses the layer routing, and every note goes to layer 0's handlers.
    if (stepRecordingActive())
    {
        if (isOn)
            handlePlayableNoteOn (key, velocity, channel, pos, out, rate);
        else
            handlePlayableNoteOff (key, pos, out, rate);
        return;
    }

    const bool thru = thruStateOn();
    const int input = inputLayer();
    const int interaction = settings.get (Setting::keyboardInteraction);
    const int visible = clampInt (layout.visibleLayers(), 1, numLayers);

    const auto message = isOn ? juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity)
                              : juce::MidiMessage::noteOff (channel, key, (juce::uint8) 0);

    auto playLayer0 = [&]
    {
        if (keySnapAdmits (key, 0))
        {
            if (isOn)
                handlePlayableNoteOn (key, velocity, channel, pos, out, rate);
            else
                handlePlayableNoteOff (key, pos, out, rate);
        }
        else if (isOn)
        {
            scaleKeyDown (key);
        }
        else
        {
            scaleKeyUp (key);
        }
    };

    auto copyToVisibleUpperLayers = [&]
    {
        for (int layer = 1; layer < visible; ++layer)
            upperInput[(size_t) layer - 1].addEvent (message, pos);
    };

    // With interaction 1 and no thru, the note reaches layer 0 and every visible upper layer. With
    // interaction 0 and no thru, note-offs take the same path whichever layer is the input.
    if ((! thru && interaction == 1) || (interaction == 0 && ! thru && ! isOn))
    {
        playLayer0();
        copyToVisibleUpperLayers();
        return;
    }

    // An upper input layer takes the note alone, in thru or under interaction 0.
    if (input >= 1 && (thru || interaction == 0))
    {
        upperInput[(size_t) input - 1].addEvent (message, pos);
        if (isOn && ! captureArmed && keySnapAdmits (key, input))
            lastPlayedKey = key;
        return;
    }

    // Every other case plays layer 0 only.
    playLayer0();
}

//==============================================================================
void Engine::shrinkVisibleLayers (juce::MidiBuffer& out)
{
    const int visible = clampInt (layout.visibleLayers(), 1, numLayers);

    // When fewer layers are visible, every layer from the new count upwards is reset, so nothing
    // keeps sounding on a hidden layer.
    if (visible < appliedVisibleLayers)
        for (int layer = visible; layer < numLayers; ++layer)
            resetLayer (layer, out);

    appliedVisibleLayers = visible;
}

void Engine::publishForEditor()
{
    for (int k = 0; k < numKeys; ++k)
    {
        const auto ku = (size_t) k;
        // Keys in the modifier zone show no note-ons, and a key that is not sounding shows channel
        // 0.
        published.setKey (k, inModifierZone (k) ? 0 : keys[ku].noteOnCount,
                          keySoundingCount[ku] > 0 ? keySoundingChannel[ku] : 0);
    }

    for (int i = 0; i < numModifiers; ++i)
        published.setModifier (i, modifiers.shownHeld (i), modifiers.latched (i));

    publishTakeTiming();
    published.setCapture (captureArmed, pickDestinationOnFirstKey, captureTriggersKeys, captureLayer, lastPlayedKey);
    // The shown zone is set back to the applied one in every block.
    layout.setZone (layout.appliedZone());
    layout.setKeySnapStart (snapRangeStart);
    layout.setKeySnapEnd (snapRangeEnd);
    layout.setKeySnapScale (scaleMask());
}
