#include "engine/Engine.h"

#include <algorithm>

// Two bounded histories of key content. Entries are moved between them, never
// copied; whole-state snapshots exist only for preset and sketch loads.

void Engine::serviceAudioThreadRoom()
{
    freeAudioThreadDiscards();
    trimTakeBuffers();
    makeVoiceRoom();   // first: voices it trims may become spares
    makeSpareTakeBuffersReady();
}

void Engine::makeSpareTakeBuffersReady()
{
    TakeBuffers::Missing missing;
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        missing = takeBuffers.missing();
    }
    if (! missing.any())
        return;

    auto fresh = TakeBuffers::makeFresh (missing);
    // What does not fit is freed after the lock.
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    takeBuffers.addSpares (fresh);
}

void Engine::trimTakeBuffers()
{
    // A key keeps the take buffer its recording was given until it is
    // trimmed here: a copy of its size takes its place, and the buffer goes
    // back among the spares (or is freed after the lock).
    struct Candidate
    {
        int layer = 0, key = 0;
        size_t size = 0;
        const SeqEvent* data = nullptr;
    };
    std::array<Candidate, 8> candidates;
    size_t found = 0;
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        for (int layer = 0; layer < numLayers && found < candidates.size(); ++layer)
            for (int key = 0; key < numKeys && found < candidates.size(); ++key)
            {
                const auto& events = sequenceFor (layer, key).events;
                // The armed destination is still being recorded into.
                if (! isArmedDestination (layer, key) && events.capacity() >= captureReserveEvents
                    && events.capacity() > events.size())
                    candidates[found++] = { layer, key, events.size(), events.data() };
            }
    }

    for (size_t i = 0; i < found; ++i)
    {
        const auto& c = candidates[i];
        std::vector<SeqEvent> exact;
        exact.reserve (c.size);
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        auto& events = sequenceFor (c.layer, c.key).events;
        if (events.data() != c.data || events.size() != c.size)
            continue;   // changed meanwhile; a later visit sees it again
        exact.assign (events.begin(), events.end());
        events.swap (exact);
        takeBuffers.takeBack (exact);   // or freed after the lock
    }
}

void Engine::freeAudioThreadDiscards()
{
    // What the audio thread handed over waits in queues freed without the lock.
    history.releaseDiscards();
    takeBuffers.releaseGivenUp();

    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        if (! history.needsRoom())
            return;
    }
    // Spare entries are made before the lock and exchanged under it for the
    // used ones' places; what they replace is freed after it.
    UndoHistory::Room room;
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    history.exchangeRoom (room);
}

void Engine::pushUndo (int key, int layer)
{
    if (key < 0 || key >= numKeys)
        return;

    // Arming took place only with a spare entry ready (roomToArm).
    auto entry = history.takeSpare();
    entry.savedKeys.emplace_back();
    auto& saved = entry.savedKeys.back();
    saved.key = key;
    saved.layer = layer >= 1 && layer <= 3 ? layer : 0;
    // The content moves into the entry: the key is left empty, as arming leaves it.
    auto& seq = sequenceFor (saved.layer, key);
    saved.sequence = std::move (seq);
    seq.events.clear();
    seq.bpm = saved.sequence.bpm;
    if (saved.layer == 0)
        saved.audio = keyAudio[(size_t) key];
    history.push (std::move (entry));
}

void Engine::publishNoteCount (int key)
{
    if (key >= 0 && key < numKeys)
        published.setNoteOnCount (key, inModifierZone (key) ? 0 : keys[(size_t) key].noteOnCount);
}

void Engine::swapKeyContent (UndoKey& saved, int sampleOffset, juce::MidiBuffer& out)
{
    const int layer = saved.layer >= 1 && saved.layer <= 3 ? saved.layer : 0;
    const int key = saved.key;
    saved.layer = layer;

    stopKeyOnLayer (layer, key, sampleOffset, out);
    killOverlaps (layer, key, sampleOffset, out);

    // An exchange, so the audio thread neither allocates nor frees.
    auto& seq = sequenceFor (layer, key);
    std::swap (seq, saved.sequence);
    seq.recompute();

    if (layer == 0)
    {
        std::swap (keyAudio[(size_t) key], saved.audio);
        resetAudioVoice (key);
        stepIndex[(size_t) key] = 0;
        publishNoteCount (key);
    }
    else
    {
        upperLayers[(size_t) layer - 1].stepIndex[(size_t) key] = 0;
    }
}

void Engine::stepHistory (UndoHistory::Side from, int sampleOffset, juce::MidiBuffer& out)
{
    if (history.empty (from))
        return;

    auto entry = history.take (from);

    // The entry is exchanged with what is there now and becomes the entry of
    // the other side: nothing is copied.
    bool any = entry.snapshot != nullptr;
    if (entry.snapshot != nullptr)
        exchangeFullSnapshot (*entry.snapshot, sampleOffset, out);
    else
        for (auto& saved : entry.savedKeys)
            if (saved.key >= 0 && saved.key < numKeys)
            {
                swapKeyContent (saved, sampleOffset, out);
                any = true;
            }
    if (any)
        history.put (from == UndoHistory::Side::undo ? UndoHistory::Side::redo : UndoHistory::Side::undo,
                     std::move (entry));
    else
        history.discard (std::move (entry));

    presetModified = true;
    requests.rescanScale();
}

void Engine::performUndo (int sampleOffset, juce::MidiBuffer& out)
{
    stepHistory (UndoHistory::Side::undo, sampleOffset, out);
}

void Engine::performRedo (int sampleOffset, juce::MidiBuffer& out)
{
    stepHistory (UndoHistory::Side::redo, sampleOffset, out);
}

//==============================================================================
Engine::SnapshotSettings Engine::currentSettings() const
{
    SnapshotSettings s;
    s.modOctaveBase = layout.appliedZone();
    const auto& declarations = settingDeclarations();
    for (size_t i = 0; i < declarations.size(); ++i)
        s.values[i] = declarations[i].load (settings);
    s.sliceOffsetMs = settings.sliceOffsetMs();
    s.playLayer = playLayer;
    s.visibleLayers = layout.visibleLayers();
    for (size_t l = 0; l < (size_t) numLayers; ++l)
    {
        s.layerDry[l] = layout.isDry (l);
        s.layerKeysnap[l] = layout.snapsKeys (l);
    }
    s.keySnapStart = snapRangeStart;
    s.keySnapEnd = snapRangeEnd;
    s.scale = scalePitchClasses;
    s.presetName = currentPresetName;
    return s;
}

void Engine::applySettings (const SnapshotSettings& s)
{
    const int base = std::clamp (s.modOctaveBase, 0, numKeys - numModifiers);
    layout.setAppliedZone (base);
    layout.setZone (base);
    const auto& declarations = settingDeclarations();
    for (size_t i = 0; i < declarations.size(); ++i)
        declarations[i].store (settings, std::clamp (s.values[i], declarations[i].minimum, declarations[i].maximum));
    settings.setSliceOffsetMs (s.sliceOffsetMs);
    // The interaction decides the cascade.
    cascadeEnabled.store (settings.get (Setting::keyboardInteraction) == 2);
    const int visible = std::clamp (s.visibleLayers, 1, numLayers);
    layout.setVisibleLayers (visible);
    playLayer = std::clamp (s.playLayer, 0, visible - 1);
    layout.setFocusedLayer (playLayer);
    for (size_t l = 0; l < (size_t) numLayers; ++l)
    {
        layout.setDry (l, s.layerDry[l]);
        layout.setSnapsKeys (l, s.layerKeysnap[l]);
    }
    snapRangeStart = s.keySnapStart;
    snapRangeEnd = s.keySnapEnd;
    scalePitchClasses = s.scale;
    layout.setKeySnapStart (snapRangeStart);
    layout.setKeySnapEnd (snapRangeEnd);
    layout.setKeySnapScale (scaleMask());

    currentPresetName = s.presetName;
}

void Engine::exchangeFullSnapshot (FullSnapshot& s, int sampleOffset, juce::MidiBuffer& out)
{
    for (int k = 0; k < numKeys; ++k)
    {
        killVoice (k, sampleOffset, out);
        for (int layer = 1; layer < numLayers; ++layer)
            killVoiceUpper (layer, k, sampleOffset, out);
    }
    for (int layer = 0; layer < numLayers; ++layer)
    {
        killOverlaps (layer, -1, sampleOffset, out);
        resetLayerPlayState (layer);
    }
    resetAudioVoices();
    clearCascadeState();
    for (auto& ul : upperLayers)
        ul.passthroughHeld.fill (false);
    monoKey = -1;

    const auto was = currentSettings();
    std::swap (keys, s.keys);
    std::swap (keyAudio, s.keyAudio);
    for (size_t l = 0; l < 3; ++l)
        if (s.upperIncluded[l])
            std::swap (upperKeys[l], s.upperKeys[l]);
    applySettings (s);
    static_cast<SnapshotSettings&> (s) = was;
    for (int k = 0; k < numKeys; ++k)
        publishNoteCount (k);
}

//==============================================================================
void Engine::wetUndoNote (int sampleOffset, juce::MidiBuffer& out)
{
    auto& ev = captureEvents;
    if (ev.size() < 2)
        return;

    // The latest note-on, from the second-to-last event back, that has ended.
    size_t onIndex = ev.size(), offIndex = ev.size();
    for (size_t i = ev.size() - 1; i-- > 0;)
    {
        if (! ev[i].isNoteOn)
            continue;

        for (size_t j = i + 1; j < ev.size(); ++j)
        {
            if (! ev[j].isNoteOn && ev[j].note == ev[i].note && ev[j].channel == ev[i].channel)
            {
                onIndex = i;
                offIndex = j;
                break;
            }
        }
        if (onIndex < ev.size())
            break;
    }

    if (onIndex >= ev.size())
        return;

    // Remove both, handing their waits on so every other event keeps its time.
    auto removeKeepingTime = [&ev] (size_t index)
    {
        if (index + 1 < ev.size())
            ev[index + 1].waitMs += ev[index].waitMs;
        ev.erase (ev.begin() + (std::ptrdiff_t) index);
    };
    removeKeepingTime (offIndex);
    removeKeepingTime (onIndex);

    if (ev.empty())
    {
        takeStarted = false;
        foldedTake.clear();
    }
    else
    {
        lastEventMs = takeStartMs + sumOfWaits (ev);
    }

    if (loopCapture && lapsFolded >= 1 && ! armedDestKeys.empty() && isValidDestination (armedDestKeys.front()))
    {
        foldIntoTake (ev);
        auto& seq = sequenceFor (captureLayer, armedDestKeys.front());
        seq.events = foldedTake;
        seq.bpm = transport.bpm() > 0.0 ? transport.bpm() : 120.0;
        seq.tailMs = std::max (captureLoopMs - sumOfWaits (foldedTake), 0.0);
        seq.recompute();
        resyncOverdubVoice (armedDestKeys.front(), sampleOffset, out);
    }
}
