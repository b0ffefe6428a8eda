/*
 * Recording follows a fixed order. Arming saves the destination for undo and empties it. Each
 * block, captureBlock turns the MIDI collected in captureTap into timed events. In a loop take,
 * serviceOverdub refolds all events at every lap boundary and plays the fold back on the
 * destination's voice. commitRecording stores the take in the armed keys, and cancelArming returns
 * everything to idle. The steps share the capture fields on Engine: captureArmed, captureEvents,
 * foldedTake, armedDestKeys, lapsFolded and captureStartSample.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

// Live capture ("resampling": a take records what the plug-in itself sends),
// loop capture with lap folding and the overdub playback voice, and commit.

namespace
{
// A tempo of zero or below becomes 120 bpm, so the beat-to-millisecond conversions below never
// divide by zero.
double tempoOr120 (double bpm) noexcept { return bpm > 0.0 ? bpm : 120.0; }
}

// Keys in the modifier zone are never destinations, even inside 0..numKeys-1.
bool Engine::isValidDestination (int key) const { return key >= 0 && key < numKeys && ! inModifierZone (key); }

KeySequence& Engine::sequenceFor (int layer, int key)
{
    // An out-of-range key is clamped to the nearest end key; layers 1 to 3 use upperKeys, and any
    // other layer value falls to the base layer.
    const auto k = (size_t) std::clamp (key, 0, numKeys - 1);
    return layer >= 1 && layer <= 3 ? upperKeys[(size_t) layer - 1][k] : keys[k];
}

void Engine::stopKeyOnLayer (int layer, int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (layer >= 1 && layer <= 3)
        killVoiceUpper (layer, key, sampleOffset, out);
    else
        killVoice (key, sampleOffset, out);
}

double Engine::nowMs (int sampleOffset) const
{
    // Without a known sample rate, 44100 Hz keeps the result finite; position 44100 plus offset 0
    // gives 1000 ms.
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    return (double) (transport.position() + sampleOffset) / rate * 1000.0;
}

//==============================================================================
void Engine::beginCapture (int sampleOffset, juce::MidiBuffer& out, bool triggersKeys)
{
    // A held step key turns this capture into a step recording once arming succeeds.
    const bool stepKeyDown = modifiers.held (modStepForward) || modifiers.held (modStepBackward);

    // With no room for the undo step or a spare take buffer, nothing is armed and no key is
    // cleared.
    if (! armCapture (sampleOffset, out, triggersKeys, false))
        return;

    // Layers above 3 skip the key-snap test.
    const bool admitted = captureLayer > 3 || keySnapAdmits (lastPlayedKey, captureLayer);
    if (isValidDestination (lastPlayedKey) && admitted)
    {
        // The last played key becomes the one destination and is emptied now, with its old content
        // saved for undo.
        armedDestKeys.push_back (lastPlayedKey);
        clearDestination (lastPlayedKey, sampleOffset, out);
    }

    if (stepKeyDown)
        enterStepRecord();
}

bool Engine::isArmedDestination (int layer, int key) const
{
    // Only keys on the capture layer can be armed, and only while a capture is armed.
    return captureArmed && layer == captureLayer && isValidDestination (key)
           && std::find (armedDestKeys.begin(), armedDestKeys.end(), key) != armedDestKeys.end();
}

// One arming hands over at most a whole redo history and a dropped entry;
// roomToPush refuses an arming the discards' queue could not take whole.
static_assert (UndoHistory::maxDiscards >= UndoHistory::limit + 1);

bool Engine::roomToArm() const
{
    // Arming saves the destination for undo. The destination takes a spare
    // take buffer, and its voice a spare voice with the room to play the
    // take back (a loop take's laps, or the take once committed); what they
    // held waits to be freed.
    return history.roomToPush() && takeBuffers.ready (1, 1);
}

bool Engine::armCapture (int sampleOffset, juce::MidiBuffer&, bool triggersKeys, bool pickDestination)
{
    const bool stepKeyDown = modifiers.held (modStepForward) || modifiers.held (modStepBackward);
    if (! roomToArm())
        return false;
    // A positive loop length makes this a loop capture, unless a step key is held.
    const double loopBeats = loopLengthBeatsNow();

    captureArmed = true;
    armingUndoSteps = 0;
    captureTriggersKeys = triggersKeys;
    pickDestinationOnFirstKey = pickDestination;
    // The capture layer is fixed at arming time from the current play layer.
    captureLayer = std::clamp (playLayer, 0, numLayers - 1);
    published.setCaptureLayer (captureLayer);

    clearStepRecordState();

    armedDestKeys.clear();
    captureEvents.clear();
    takeStarted = false;
    keepLeadingGap = false;

    loopCapture = loopBeats > 0.0 && ! stepKeyDown;
    if (loopCapture)
    {
        // Four beats at 120 bpm give 4 * 60000 / 120 = 2000 ms, which is 96000 samples at 48000
        // Hz.
        captureLoopMs = loopBeats * 60000.0 / tempoOr120 (transport.bpm());
        captureLoopSamples = (sampleRate > 0.0 ? sampleRate : 44100.0) * captureLoopMs / 1000.0;
    }
    else
    {
        captureLoopMs = 0.0;
        captureLoopSamples = 0.0;
    }
    captureStartSample = 0.0;
    lapsFolded = 0;
    foldedTake.clear();
    published.setCaptureLoopMs (captureLoopMs);

    // What already plays either starts the take (resampling) or stays out of it.
    const bool resample = settings.isOn (Setting::liveResample) && captureTriggersKeys;
    const int interaction = settings.get (Setting::keyboardInteraction);

    auto arm = [&] (Voice& v, int layer)
    {
        if (! v.isActiveOrSounding())
            return;

        // When resampling, each sounding voice writes its open notes into captureTap as note-ons,
        // so they open the take. An interaction of 0 limits this to the capture layer. The
        // velocity is kept at 1 or more, because captureBlock would read a velocity of 0 as a
        // note-off.
        if (resample && (interaction != 0 || layer == captureLayer))
        {
            for (const auto& n : v.sounding)
                appendMidiEvent (
                    captureTap,
                    juce::MidiMessage::noteOn (n.channel, n.emittedNote, (juce::uint8) std::max (1, n.velocity)),
                    sampleOffset);
        }
        else
        {
            // The flag keeps this voice's output out of the take; cancelArming clears it again.
            v.excludedFromCapture = true;
        }
    };

    for (int layer = 0; layer < numLayers; ++layer)
    {
        if (layer == 0)
            for (auto& v : voices)
                arm (v, 0);
        else
            for (auto& v : upperLayers[(size_t) layer - 1].voices)
                arm (v, layer);

        for (auto& v : overlapsFor (layer))
            arm (v, layer);
    }
    return true;
}

// Resets every capture field and every voice's exclusion flag: base voices, overlap voices and
// upper-layer voices. It also releases the record and thru modifiers, both in the engine and in
// the published state.
void Engine::cancelArming()
{
    captureArmed = false;
    captureTriggersKeys = false;
    pickDestinationOnFirstKey = false;
    armedDestKeys.clear();
    captureEvents.clear();
    foldedTake.clear();
    takeStarted = false;
    loopCapture = false;
    lapsFolded = 0;
    published.setCaptureLoopMs (0.0);
    clearStepRecordState();

    auto include = [] (Voice& v) { v.excludedFromCapture = false; };
    for (auto& v : voices)
        include (v);
    for (int layer = 0; layer < numLayers; ++layer)
        for (auto& v : overlapsFor (layer))
            include (v);
    for (auto& ul : upperLayers)
        for (auto& v : ul.voices)
            include (v);

    for (int i : { (int) modRecord, (int) modThru })
    {
        modifiers.forget (i);
        published.setModifier (i, false, false);
    }
}

void Engine::clearDestination (int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! isValidDestination (key))
        return;

    const int layer = captureLayer;
    // The emptied flag is published only if the key held something: events, or audio on layer 0.
    if (! sequenceFor (layer, key).events.empty() || (layer == 0 && keyAudio[(size_t) key] != nullptr))
        published.setEmptied (layer, key);
    // The key is saved for undo before it is stopped and cleared; armingUndoSteps counts the steps
    // this arming pushed.
    pushUndo (key, layer);
    ++armingUndoSteps;
    stopKeyOnLayer (layer, key, sampleOffset, out);
    killOverlaps (layer, key, sampleOffset, out);

    auto& seq = sequenceFor (layer, key);
    seq.events.clear();
    // The take is stored in room made before, which arming made sure of.
    takeBuffers.give (seq.events);
    takeBuffers.give (voiceFor (layer, key));
    seq.tailMs = 0.0;
    seq.recompute();

    if (layer == 0)
    {
        releaseAudioVoice (key);
        stepIndex[(size_t) key] = 0;
        // A key still held will send a release later; that release is marked to be ignored.
        if (keyHeld[(size_t) key] || inputKeyDown[(size_t) key])
            ignoreNextRelease[(size_t) key] = true;
    }
}

//==============================================================================
void Engine::captureBlock (int)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    // pairedOut is free until the end of the block.
    sortMidiByTime (captureTap, pairedOut, outputPlaces);
    for (const auto meta : captureTap)
    {
        // Shorter messages cannot be a note-on or note-off.
        if (meta.numBytes < 3)
            continue;

        const auto* d = meta.data;
        const int type = d[0] & 0xf0;
        const bool isOn = type == 0x90 && d[2] > 0;
        // A note-on with velocity 0 counts as a note-off.
        const bool isOff = type == 0x80 || (type == 0x90 && d[2] == 0);
        if (! isOn && ! isOff)
            continue;

        const double messageSample = (double) (transport.position() + meta.samplePosition);
        const double t = messageSample / rate * 1000.0;

        if (! takeStarted)
        {
            // The take starts at its first note-on; note-offs before it, from notes begun earlier,
            // are dropped.
            if (isOff)
                continue;

            takeStarted = true;
            double start = messageSample;
            const double inputBeats = inputGridBeats();
            const double gridBeats = inputBeats > 0.0 ? inputBeats : launchGridBeats();

            // While playing, the start snaps to the nearest grid line counted from the launch
            // anchor. With a 1-beat grid, anchor 0, beat 3.4 and 120 bpm at 48000 Hz, the line is
            // 3 and the start moves 0.4 * 0.5 * 48000 = 9600 samples earlier.
            if (gridBeats > 0.0 && transport.playing())
            {
                const double tempo = tempoOr120 (transport.bpm());
                const double beat = transport.ppq() + meta.samplePosition / rate * tempo / 60.0;
                const double anchor = std::max (launchAnchorPpq, 0.0);
                const double line = std::round ((beat - anchor) / gridBeats) * gridBeats + anchor;
                start = messageSample + (line - beat) * 60.0 / tempo * rate;
                keepLeadingGap = true;
            }
            else if (launchAnchorSample >= 0 && launchGridBeats() > 0.0)
            {
                const double W = launchGridSamples (rate);
                const auto anchor = (double) launchAnchorSample;
                start = anchor + std::round ((messageSample - anchor) / W) * W;
                keepLeadingGap = true;
            }

            // Waits are measured from the snapped start, so the first wait keeps the gap after the
            // grid line; a start later than the note clamps that wait to 0.
            takeStartMs = lastEventMs = start / rate * 1000.0;
            captureStartSample = start;
        }

        // A take keeps its first takeEventLimit events.
        if (captureEvents.size() >= takeEventLimit)
            continue;

        SeqEvent e;
        e.note = d[1] & 0x7f;
        e.velocity = isOn ? (d[2] & 0x7f) : 0;
        e.channel = (d[0] & 0x0f) + 1;
        e.isNoteOn = isOn;
        // Waits never go negative, and lastEventMs never moves back.
        e.waitMs = std::max (t - lastEventMs, 0.0);
        captureEvents.push_back (e);
        lastEventMs = std::max (t, lastEventMs);
    }

    // Emptied each block, so no message is counted twice.
    captureTap.clear();
}

Engine::FoldSettings Engine::foldSettingsNow() const
{
    // elapsedMs is how far the transport stands past the take start.
    const double tempo = std::max (transport.bpm(), 1.0);
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    return { captureLoopMs, inputGridBeats() * 60000.0 / tempo, settings.get (Setting::inputQuantAmount),
             ((double) transport.position() - captureStartSample) / rate * 1000.0 };
}

std::vector<SeqEvent> Engine::FoldSettings::fold (const std::vector<SeqEvent>& events) const
{
    return foldEvents (events, loopMs, gridMs, amountPercent, elapsedMs);
}

void Engine::foldIntoTake (const std::vector<SeqEvent>& events)
{
    const auto f = foldSettingsNow();
    foldEventsInto (events, f.loopMs, f.gridMs, f.amountPercent, f.elapsedMs, foldedTake, foldScratch, timelineScratch);
}

void Engine::foldLap() { foldIntoTake (captureEvents); }

void Engine::serviceOverdub (int numSamples, juce::MidiBuffer& out)
{
    // Acts only during a started loop take that is not a step recording and has a valid first
    // destination.
    if (! captureArmed || stepRecording || ! loopCapture || ! takeStarted || ! (captureLoopSamples > 0.0)
        || armedDestKeys.empty() || ! isValidDestination (armedDestKeys.front()))
        return;

    const int key = armedDestKeys.front();
    const auto blockEnd = (double) (transport.position() + numSamples);
    // With a start at 0, a 96000-sample loop and a block ending at 100000, lap is 1; only a lap
    // beyond lapsFolded refolds.
    const auto lap = (int) std::floor ((blockEnd - captureStartSample) / captureLoopSamples);
    if (lap <= lapsFolded)
        return;

    lapsFolded = lap;
    foldLap();

    // A voice that has ended is not playing these events, whatever its list says.
    auto& v = voiceFor (captureLayer, key);
    // An empty fold, or a voice still playing these same events, is left as it is.
    if (foldedTake.empty() || (v.active && sameSeqEvents (v.events, foldedTake)))
        return;

    auto& seq = sequenceFor (captureLayer, key);
    seq.events = foldedTake;
    seq.bpm = tempoOr120 (transport.bpm());
    // The tail fills out the loop: a 2000 ms loop whose waits sum to 1500 ms gives a 500 ms tail.
    seq.tailMs = std::max (captureLoopMs - sumOfWaits (foldedTake), 0.0);
    seq.recompute();

    // The laps so far play back as one loop while recording goes on.
    silenceVoice (v, captureLayer, std::max (0, numSamples - 1), out);
    v.reset();
    v.active = true;
    v.key = key;
    v.velocity = 100;
    v.channel = 1;
    v.bpm = seq.bpm;
    v.events.assign (foldedTake.begin(), foldedTake.end());
    v.nextIndex = 0;
    v.isPhrase = ! v.events.empty();
    v.loopAllowed = true;
    v.croppedToWindow = true;
    v.cycleMs = captureLoopMs;
    v.tailMs = seq.tailMs;
    // Excluding the playback keeps it from being recorded into the take it comes from.
    v.excludedFromCapture = true;
    v.soundsWhenMuted = true;
    v.fixedVelocity = true;

    // The new cycle starts at the lap boundary just crossed, which can lie inside this block.
    const double boundary = captureStartSample + lap * captureLoopSamples;
    v.cycleStartSample = boundary;
    v.startSample = boundary;
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const double perMs = voiceSamplesPerMs (v, captureLayer, rate);
    // This counts the samples from the block's end to the first event, and is 0 if that event is
    // already due.
    v.samplesToNext = std::max (boundary + v.events.front().waitMs * perMs - blockEnd, 0.0);

    // The boundary lay inside this block: the loop is already that far in.
    // Place the voice there, so its later notes come in time, and sound what
    // is open at that point at once.
    size_t next = 0;
    double toNext = 0.0;
    const double intoLoopMs = (blockEnd - boundary) / perMs;
    if (intoLoopMs > 0.0 && legatoSeek (v.events, intoLoopMs, perMs, next, toNext, legatoOpenNotes))
    {
        v.nextIndex = next;
        v.samplesToNext = toNext;
        startOpenNotes (v, captureLayer, legatoOpenNotes, std::max (0, numSamples - 1), out);
    }
}

// Rebuilds the active overdub voice from foldedTake and places it at the transport's current point
// in the loop. It then makes the voice's sounding notes match the notes open at that point.
void Engine::resyncOverdubVoice (int key, int sampleOffset, juce::MidiBuffer& out)
{
    if (! (sampleRate > 0.0) || ! (captureLoopMs > 0.0) || ! isValidDestination (key))
        return;

    auto& v = voiceFor (captureLayer, key);
    if (! v.active)
        return;

    v.events.assign (foldedTake.begin(), foldedTake.end());
    v.isPhrase = ! v.events.empty();
    v.cycleMs = captureLoopMs;
    v.tailMs = std::max (captureLoopMs - sumOfWaits (v.events), 0.0);

    const double perMs = voiceSamplesPerMs (v, captureLayer, sampleRate);
    const double sinceCycle = ((double) (transport.position() + sampleOffset) - v.cycleStartSample) / perMs;
    // A voice that has wrapped already waits for its next cycle: it stands
    // before the cycle start, which is still that far into the loop.
    double position = std::fmod (sinceCycle, captureLoopMs);
    if (position < 0.0)
        position += captureLoopMs;

    size_t next = 0;
    double toNext = 0.0;
    legatoOpenNotes.clear();
    if (legatoSeek (v.events, position, perMs, next, toNext, legatoOpenNotes))
    {
        v.nextIndex = next;
        v.samplesToNext = toNext;
    }
    else if (! v.events.empty())
    {
        // Nothing later in the loop: the next event is the loop's end, where
        // the loop starts over. Placing the voice past its last event would
        // end it for the rest of the take.
        const double toLoopEnd = std::max (captureLoopMs - position, 0.0) * perMs;
        v.nextIndex = 0;
        v.startSample = (double) (transport.position() + sampleOffset) + toLoopEnd;
        v.cycleStartSample = v.startSample;
        v.hasWrapped = true;
        v.sampleFraction = 0.0;
        v.samplesToNext = toLoopEnd + v.events.front().waitMs * perMs;
    }
    v.blockOffset = sampleOffset;   // the advance of this block goes on from the undo

    syncSoundingToOpenNotes (v, captureLayer, legatoOpenNotes, sampleOffset, out);
}

//==============================================================================
void Engine::storeTake (int layer, int key, const std::vector<SeqEvent>& events, double tailMs, int sampleOffset,
                        juce::MidiBuffer& out)
{
    // The key is stopped before its events are replaced, so no voice goes on with the old list;
    // the tempo at store time is recorded with the take.
    stopKeyOnLayer (layer, key, sampleOffset, out);
    auto& seq = sequenceFor (layer, key);
    seq.events = events;
    seq.bpm = tempoOr120 (transport.bpm());
    seq.tailMs = std::max (tailMs, 0.0);
    seq.recompute();
    if (layer == 0)
        stepIndex[(size_t) key] = 0;
}

void Engine::commitRecording (int sampleOffset, juce::MidiBuffer& out)
{
    if (! captureArmed)
        return;

    if (stepRecording)
    {
        commitStepRecording (sampleOffset, out);
        return;
    }

    // Notes this block already sent before the commit belong to the take.
    captureBlock (0);

    // A loop take past its first lap folds in the rest of its events and is stored only in the
    // first valid destination. Its tail fills out the loop and is clamped at 0 by storeTake.
    if (loopCapture && lapsFolded >= 1)
    {
        foldIntoTake (captureEvents);
        const auto it = std::find_if (armedDestKeys.begin(), armedDestKeys.end(),
                                      [this] (int k) { return isValidDestination (k); });
        if (it != armedDestKeys.end())
            storeTake (captureLayer, *it, foldedTake, captureLoopMs - sumOfWaits (foldedTake), sampleOffset, out);
    }
    else
    {
        const double now = nowMs (sampleOffset);

        // Without a snapped start, the take begins at its first note.
        if (! captureEvents.empty() && ! keepLeadingGap)
            captureEvents.front().waitMs = 0.0;

        if (takeStarted && sampleRate > 0.0)
        {
            // Close what is still held at the moment of the commit.
            auto& open = commitOpenNotes;
            open.clear();
            for (const auto& e : captureEvents)
            {
                if (e.isNoteOn)
                {
                    open.push_back ({ e.note, e.channel });
                }
                else
                {
                    const auto match = std::find (open.begin(), open.end(), std::pair<int, int> { e.note, e.channel });
                    if (match != open.end())
                        open.erase (match);
                }
            }

            // Each note-on left without a note-off gets one at commit time. The first waits from
            // the last event until now, and the others follow at 0.
            bool first = true;
            for (const auto& [note, channel] : open)
            {
                captureEvents.push_back ({ note, 0, channel, false, first ? std::max (now - lastEventMs, 0.0) : 0.0 });
                first = false;
            }
        }

        const double inputBeats = inputGridBeats();
        if (inputBeats > 0.0)
            quantizeTimeline (captureEvents, inputBeats * 60000.0 / tempoOr120 (transport.bpm()),
                              settings.get (Setting::inputQuantAmount), 0, timelineScratch);

        double tail = 0.0;
        if (takeStarted && sampleRate > 0.0)
        {
            const double sum = sumOfWaits (captureEvents);
            // The tail rounds the take's length up to a launch-grid multiple. Waits of 1800 ms, a
            // tail of 100 ms and a 500 ms grid give ceil(1900/500) * 500 - 1800 = 200. The small
            // subtraction keeps an exact multiple from gaining a grid step.
            tail = std::max (now - takeStartMs - sum, 0.0);

            const double gridMs = launchGridBeats() * 60000.0 / tempoOr120 (transport.bpm());
            if (gridMs > 0.0)
                tail = std::max (std::ceil ((tail + sum - 0.000001) / gridMs) * gridMs - sum, 0.0);
        }

        // Every valid armed key receives the same take.
        for (int key : armedDestKeys)
            if (isValidDestination (key))
                storeTake (captureLayer, key, captureEvents, tail, sampleOffset, out);
    }

    presetModified = true;
    requests.rescanScale();
    cancelArming();
}

// Elapsed and projected lengths differ by mode. Step recording counts cells up to the furthest
// note end. A loop take projects its loop length. Any other take projects its elapsed time rounded
// up to the launch grid.
void Engine::publishTakeTiming()
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const double now = (double) transport.position() / rate * 1000.0;   // the block's start

    double elapsed = 0.0, projected = 0.0, loopPosition = -1.0;
    if (stepRecordingActive())
    {
        int cells = stepCursor;
        for (const auto& n : stepNotes)
            cells = std::max (cells, n.endCell);
        elapsed = projected = cells * stepCellMs;
    }
    else if (captureArmed && takeStarted)
    {
        elapsed = std::max (now - takeStartMs, 0.0);
        const double gridMs = launchGridBeats() * 60000.0 / std::max (transport.bpm(), 1.0);
        if (loopCapture && captureLoopMs > 0.0)
            projected = captureLoopMs;
        else if (gridMs > 0.0)
            projected = std::ceil ((elapsed - 0.000001) / gridMs) * gridMs;
        else
            projected = elapsed;
    }

    if (captureArmed && loopCapture && takeStarted && captureLoopMs > 0.0)
    {
        const double p = ((double) transport.position() - captureStartSample) / rate * 1000.0;
        // Before the take's start sample, the loop position stays at -1.
        loopPosition = p >= 0.0 ? std::fmod (p, captureLoopMs) : -1.0;
    }

    published.setTake (elapsed, projected, loopPosition, stepRecordingActive(),
                       stepRecordingActive() ? stepCursor * stepCellMs : 0.0);
}

std::vector<int> Engine::getArmedDestKeys() const
{
    // Read under keyDataMutex; when no capture is armed, the list is empty.
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return captureArmed ? armedDestKeys : std::vector<int>();
}
