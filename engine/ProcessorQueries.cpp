/*
 * Answers the editor's questions about Engine's keys, voices and recording, and applies a few
 * play-layer and layout changes. Each query holds keyDataMutex, which the audio thread also takes,
 * only long enough to copy plain values. Containers are sized before the lock, and the sets, maps
 * and folded takes are built after it. gatherVoicesLocked is the shared core: the single-layer
 * queries use it for one layer, and getDisplaySnapshot uses it for every layer under one lock. The
 * Locked helpers expect the caller to hold the mutex and to pass a key or layer that is in range.
 */
#include "engine/Engine.h"
#include "engine/Timeline.h"

#include <algorithm>

KeySequence Engine::getKeySequence (int key, int layer) const
{
    if (key < 0 || key >= numKeys)
        return {};

    // The copy's room is made, and written once, outside the lock: a clip of
    // thousands of events must not be allocated and fault its pages in while
    // the audio thread waits. Only a key that grew in between allocates inside.
    const auto& source = layer >= 1 && layer <= 3 ? upperKeys[(size_t) layer - 1][(size_t) key] : keys[(size_t) key];
    KeySequence copy;
    size_t size = 0;
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        size = source.events.size();
    }
    copy.events.resize (size);
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    copy = source;
    return copy;
}

// The voice queries gather plain values under the lock into room made before
// it, and build what they return after it: the audio thread may be waiting.

Engine::VoiceGather::VoiceGather()
{
    // Reserved up front so that pushing entries under the lock does not normally allocate.
    sounding.reserve (1024);
    playheads.reserve ((size_t) (numKeys + maxOverlapsPerLayer));
}

double Engine::voicePlayheadMs (const Voice& v, int layer) const
{
    // -1 means no playhead. That covers an inactive voice, a voice with at most one event, and a
    // voice whose next event index is past the end.
    if (! v.active || v.events.size() <= 1 || v.nextIndex >= v.events.size())
        return -1.0;

    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    if (v.startSample < 0.0)
        return voiceElapsedMs (v, rate, layer);

    const double perMs = voiceSamplesPerMs (v, layer, rate);
    const double p = ((double) transport.position() - v.startSample) / perMs;

    // Before the start point, a voice that has wrapped shows the end of its previous cycle: p =
    // -200 with cycleMs 1000 gives 800. A voice that has not wrapped shows 0.
    if (p < 0.0)
        return (v.hasWrapped && v.cycleMs > 0.0) ? std::max (0.0, p + v.cycleMs) : 0.0;

    return (v.isPhrase && v.cycleMs > 0.0) ? std::min (p, v.cycleMs) : p;
}

void Engine::gatherVoicesLocked (int layer, VoiceGather& into) const
{
    // The outputs are cleared first, so a pending reset returns an empty gather rather than
    // leftover entries.
    into.held.fill (false);
    into.sounding.clear();
    into.playheads.clear();
    if (playbackResetPending)   // the voices are as good as reset
        return;

    // Each sounding voice first adds a {key, -1} entry. This way soundingMap lists the key even
    // when none of its notes has a source index.
    auto addSounding = [&into] (const Voice& v, int key)
    {
        if (key < 0 || v.sounding.empty())
            return;
        into.sounding.push_back ({ key, -1 });
        for (const auto& n : v.sounding)
            if (n.sourceIndex >= 0)
                into.sounding.push_back ({ key, n.sourceIndex });
    };

    const bool stepKeyDown = modifiers.held (modStepBackward) || modifiers.held (modStepForward);
    // Layer 0 uses the main voices and layer n uses upperLayers[n - 1], so layer must already be
    // within 0..numLayers - 1.
    const auto& slots = layer == 0 ? voices : upperLayers[(size_t) layer - 1].voices;
    const auto& positions = layer == 0 ? stepPositionMs : upperLayers[(size_t) layer - 1].stepPositionMs;
    for (int k = 0; k < numKeys; ++k)
    {
        const auto& v = slots[(size_t) k];
        into.held[(size_t) k] = v.isActiveOrSounding();
        addSounding (v, k);

        const double stepPos = positions[(size_t) k];
        // Playheads are chosen in this order: a display position set on the voice (shown only
        // while it sounds), then the step cursor while a step modifier is held, then the computed
        // position.
        if (v.displayPlayheadMs >= 0.0)
        {
            if (! v.sounding.empty())
                into.playheads.push_back ({ k, v.displayPlayheadMs });
        }
        else if (stepKeyDown && stepPos >= 0.0)
        {
            into.playheads.push_back ({ k, stepPos });
        }
        else if (const double p = voicePlayheadMs (v, layer); p >= 0.0)
        {
            into.playheads.push_back ({ k, p });
        }
    }

    const auto& overlaps = overlapsFor (layer);
    for (const auto& v : overlaps)
    {
        // Overlapping voices also mark their key held, but only for keys that pass this range
        // check.
        if (v.isActiveOrSounding() && v.key >= 0 && v.key < numKeys)
            into.held[(size_t) v.key] = true;
        addSounding (v, v.key);
    }
    // Walking backwards puts the overlaps' playheads after the slot's own and newest first.
    // playheadMap keeps that order for each key.
    for (size_t i = overlaps.size(); i-- > 0;)   // the newest first
    {
        const auto& v = overlaps[i];
        const double p = voicePlayheadMs (v, layer);
        if (p >= 0.0 && v.key >= 0)
            into.playheads.push_back ({ v.key, p });
    }
}

namespace
{
std::set<int> heldKeySet (const std::array<bool, ProcessorInterface::numKeys>& held)
{
    std::set<int> result;
    for (int k = 0; k < ProcessorInterface::numKeys; ++k)
        if (held[(size_t) k])
            result.insert (k);
    return result;
}

std::map<int, std::vector<int>> soundingMap (const std::vector<std::pair<int, int>>& found)
{
    std::map<int, std::vector<int>> result;
    for (const auto& [key, index] : found)
    {
        // operator[] creates the key's entry even for the -1 marker, so a sounding key with no
        // indices maps to an empty list.
        auto& list = result[key];
        if (index >= 0)
            list.push_back (index);
    }
    return result;
}

std::map<int, std::vector<double>> playheadMap (const std::vector<std::pair<int, double>>& found)
{
    std::map<int, std::vector<double>> result;
    for (const auto& [key, position] : found)
        result[key].push_back (position);
    return result;
}

// Clamping here lets gatherVoices accept any layer number.
int clampLayer (int layer) { return std::max (0, std::min (ProcessorInterface::numLayers - 1, layer)); }
}   // namespace

Engine::VoiceGather Engine::gatherVoices (int layer) const
{
    VoiceGather gathered;
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    gatherVoicesLocked (clampLayer (layer), gathered);
    return gathered;
}

std::set<int> Engine::getActiveHeldKeys (int layer) const { return heldKeySet (gatherVoices (layer).held); }

std::map<int, std::vector<int>> Engine::getActiveSoundingIndices (int layer) const
{
    return soundingMap (gatherVoices (layer).sounding);
}

std::map<int, std::vector<double>> Engine::getActivePlayheads (int layer) const
{
    return playheadMap (gatherVoices (layer).playheads);
}

ProcessorInterface::DisplaySnapshot Engine::getDisplaySnapshot() const
{
    DisplaySnapshot snapshot;
    std::array<VoiceGather, numLayers> gathered;
    // Reserved before the lock so the assigns under it need not allocate while the data fits.
    snapshot.armedDestKeys.reserve ((size_t) numKeys);
    snapshot.cascadeLinks.reserve ((size_t) (3 * numKeys));
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        // All layers are read under one hold, so the counts and voices shown come from the same
        // moment.
        for (int layer = 0; layer < numLayers; ++layer)
        {
            snapshot.layers[(size_t) layer].noteCounts = noteCountsForDisplayLocked (layer);
            gatherVoicesLocked (layer, gathered[(size_t) layer]);
        }
        // Armed destinations appear only while a capture is armed. Cascade links are hidden during
        // a pending playback reset, just as the voices are.
        if (captureArmed)
            snapshot.armedDestKeys.assign (armedDestKeys.begin(), armedDestKeys.end());
        if (! playbackResetPending)
            snapshot.cascadeLinks.assign (cascadeLinks.begin(), cascadeLinks.end());
        snapshot.presetName = currentPresetName;
    }

    for (size_t layer = 0; layer < (size_t) numLayers; ++layer)
    {
        auto& shown = snapshot.layers[layer];
        shown.heldKeys = heldKeySet (gathered[layer].held);
        shown.soundingIndices = soundingMap (gathered[layer].sounding);
        shown.playheads = playheadMap (gathered[layer].playheads);
    }
    return snapshot;
}

int Engine::noteCountForDisplayLocked (int key, int layer) const
{
    // The played layer's modifier zone is commands, not clips.
    const int base = layout.appliedZone();
    // On the played layer, keys from base up to base + numModifiers - 1 are commands and count 0.
    // key is not checked here; both callers keep it within 0..numKeys - 1.
    if (layer == playLayer && key >= base && key < base + numModifiers)
        return 0;
    if (layer >= 1 && layer <= 3)
        return upperKeys[(size_t) layer - 1][(size_t) key].noteOnCount;
    // A key with audio and no notes still holds something to show.
    const bool audio = keyAudio[(size_t) key] != nullptr && keyAudio[(size_t) key]->hasFrames();
    // A layer-0 key with audio frames and no note-ons counts as 1, so it shows as filled.
    return std::max (keys[(size_t) key].noteOnCount, audio ? 1 : 0);
}

int Engine::getNoteCountForDisplay (int key, int layer) const
{
    if (key < 0 || key >= numKeys)
        return 0;
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return noteCountForDisplayLocked (key, layer);
}

std::array<int, Engine::numKeys> Engine::noteCountsForDisplayLocked (int layer) const
{
    std::array<int, numKeys> counts {};
    for (int key = 0; key < numKeys; ++key)
        counts[(size_t) key] = noteCountForDisplayLocked (key, layer);
    return counts;
}

int Engine::getPlayLayer() const
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return playLayer;
}

std::shared_ptr<const KeyAudio> Engine::getKeyAudio (int key) const
{
    // An out-of-range key returns no audio without taking the lock.
    if (! juce::isPositiveAndBelow (key, numKeys))
        return nullptr;
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return keyAudio[(size_t) key];
}

void Engine::setPlayLayer (int layer)
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    playLayer = std::clamp (layer, 0, numLayers - 1);
}

juce::String Engine::getCurrentPresetName() const
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return currentPresetName;
}

KeySequence Engine::getLiveRecordingPreview() const
{
    // The take's makings are copied under the lock into room made and written
    // before it; the take is built and folded after it. Built under it, a long
    // take was copied, folded and allocated there every tick of the recording.
    size_t noteCount = 0, eventCount = 0;
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        // Only the buffer for the current mode is sized: step notes while step recording, captured
        // events otherwise.
        noteCount = stepRecording ? stepNotes.size() : 0;
        eventCount = stepRecording ? 0 : captureEvents.size();
    }
    std::vector<StepRecNote> notes (noteCount);
    std::vector<SeqEvent> events (eventCount);
    bool stepping = false, folding = false;
    int cursor = 0;
    double cellMs = 0.0, bpm = 120.0;
    FoldSettings fold;
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        // The mode is read again under this lock. The earlier sizes only make room; the assignment
        // copies whatever is current now.
        stepping = stepRecording;
        if (stepping)
            notes = stepNotes;
        else
            events = captureEvents;
        cursor = stepCursor;
        cellMs = stepCellMs;
        bpm = transport.bpm();
        folding = loopCapture && captureLoopMs > 0.0;
        if (folding)
            fold = foldSettingsNow();
    }

    KeySequence take;
    if (stepping)
    {
        take = buildStepRecordTake (notes, cursor, cellMs, bpm);
    }
    else
    {
        take.events = std::move (events);
        // A captured take is given 120 bpm here, whatever the transport's tempo.
        take.bpm = 120.0;
    }
    if (folding)
    {
        take.events = fold.fold (take.events);
        // The tail fills the rest of the loop after the folded events. A 2000 ms loop whose waits
        // sum to 1500 ms gets a 500 ms tail, and the tail is never negative.
        take.tailMs = std::max (0.0, fold.loopMs - sumOfWaits (take.events));
    }
    take.recompute();
    return take;
}

//==============================================================================
void Engine::moveModifierZone (int base)
{
    // The clamped base goes both to the layout, which the editor reads at once, and to the
    // request, which the block loop follows.
    base = std::clamp (base, 0, highestModifierBase);
    layout.setZone (base);
    requests.moveModifierZone (base);
}

void Engine::setFocusedLayer (int layer) { layout.setFocusedLayer (std::clamp (layer, 0, numLayers - 1)); }

void Engine::setVisibleLayers (int count)
{
    count = std::clamp (count, 1, numLayers);
    // The preset is marked modified only when the value swapVisibleLayers returns differs from the
    // new count.
    if (layout.swapVisibleLayers (count) != count)
        presetModified.store (true);   // the rows are part of a preset
}

bool Engine::layerSnapsKeys (int layer) const { return layout.snapsKeys (layer); }

void Engine::requestModifierToggle (int modIndex) { requests.toggleModifier (modIndex); }

juce::MidiKeyboardState& Engine::keyboardStateOf (int layer)
{
    // The layer is clamped, so any layer number gets one of the keyboard states.
    return uiKeyboardStates[(size_t) std::clamp (layer, 0, numLayers - 1)];
}
