#include "recording/KeyEdits.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/Timeline.h"

void transposeSequence (KeySequence& sequence, int semitones)
{
    for (auto& e : sequence.events)
        e.note = std::clamp (e.note + semitones, 0, 127);
    sequence.recompute();
}

void scaleSequenceTimes (KeySequence& sequence, double factor)
{
    for (auto& e : sequence.events)
        e.waitMs *= factor;
    sequence.tailMs *= factor;
    sequence.recompute();
}

std::shared_ptr<const KeyAudio> audioWithRoot (const KeyAudio& audio, int rootNote)
{
    auto copy = std::make_shared<KeyAudio> (audio);
    copy->rootNote = std::clamp (rootNote, 0, 127);
    return copy;
}

void mixSequenceInto (KeySequence& destination, const KeySequence& source)
{
    if (source.events.empty())
        return;

    if (destination.events.empty())
    {
        destination = source;
        return;
    }

    const double ratio = source.bpm > 0.0 && destination.bpm > 0.0 ? source.bpm / destination.bpm : 1.0;

    struct Timed
    {
        double time;
        bool fromSource;
        SeqEvent event;
    };
    std::vector<Timed> all;
    all.reserve (destination.events.size() + source.events.size());

    double t = 0.0;
    for (const auto& e : destination.events)
        all.push_back ({ t += e.waitMs, false, e });
    t = 0.0;
    for (const auto& e : source.events)
    {
        t += e.waitMs;
        all.push_back ({ t * ratio, true, e });
    }

    std::stable_sort (all.begin(), all.end(),
                      [] (const Timed& a, const Timed& b)
                      {
        if (a.time != b.time)
            return a.time < b.time;
        return ! a.fromSource && b.fromSource;
    });

    const double destinationLength = sumOfWaits (destination.events) + destination.tailMs;
    const double sourceLength = ratio * (sumOfWaits (source.events) + source.tailMs);

    destination.events.clear();
    double previous = 0.0;
    for (const auto& x : all)
    {
        auto e = x.event;
        e.waitMs = std::max (x.time - previous, 0.0);
        previous = x.time;
        destination.events.push_back (e);
    }

    destination.tailMs = std::max (std::max (destinationLength, sourceLength) - previous, 0.0);
    destination.recompute();
}

//==============================================================================
void Engine::requestStopKey (int layer, int key)
{
    if (layer < 0 || layer >= numLayers || key < 0 || key >= numKeys)
        return;
    requests.stopKey (layer, key);
}

// One key of an edit. The audio thread stops its voices at its next block,
// through the stop requests; on the upper layers applyKeyEdits leaves them.
void Engine::clearKeyForEdit (int layer, int k, bool stopVoice)
{
    if (stopVoice || layer == 0)
        requestStopKey (layer, k);
    sequenceFor (layer, k) = KeySequence();
    (layer == 0 ? stepIndex : upperLayers[(size_t) layer - 1].stepIndex)[(size_t) k] = 0;
    if (layer == 0)
    {
        resetAudioVoice (k);
        keyAudio[(size_t) k] = nullptr;
        published.setNoteOnCount (k, 0);
    }
}

void Engine::replaceKeyForEdit (int layer, int k, KeySequence&& seq, bool stopVoice)
{
    if (stopVoice || layer == 0)
        requestStopKey (layer, k);
    // The key's old content went to the undo step: this is a move, not a copy.
    sequenceFor (layer, k) = std::move (seq);
    (layer == 0 ? stepIndex : upperLayers[(size_t) layer - 1].stepIndex)[(size_t) k] = 0;
    if (layer == 0)
        publishNoteCount (k);
}

void Engine::setKeyAudioForEdit (int k, std::shared_ptr<const KeyAudio> audio)
{
    resetAudioVoice (k);
    keyAudio[(size_t) k] = std::move (audio);
}

void Engine::applyKeyEdits (const std::vector<std::pair<int, KeySequence>>& edits, const std::vector<int>& clearKeys,
                            const std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>>& audioEdits, int layer)
{
    LayerEdit edit;
    edit.layer = layer >= 1 && layer <= 3 ? layer : 0;
    edit.edits = edits;
    edit.clearKeys = clearKeys;
    if (edit.layer == 0)
        edit.audioEdits = audioEdits;
    applyLayerEdits ({ std::move (edit) }, false);
}

void Engine::applyKeyEditsMulti (const std::vector<LayerEdit>& layerEdits) { applyLayerEdits (layerEdits, true); }

void Engine::applyLayerEdits (std::vector<LayerEdit> layerEdits, bool stopVoices)
{
    auto valid = [] (int k) { return k >= 0 && k < numKeys; };

    // Everything heavy before the lock: the new sequences are ours already
    // (copied in by value) and get their derived flags here; the undo step
    // has its room. Under the lock, content is only exchanged.
    struct Touched
    {
        int layer, key;
        bool replaced;   // its clip is replaced or cleared, not only its audio
    };
    std::vector<Touched> touched;
    std::set<std::pair<int, int>> seen;
    for (auto& le : layerEdits)
    {
        le.layer = le.layer >= 1 && le.layer <= 3 ? le.layer : 0;
        if (le.layer != 0)
            le.audioEdits.clear();
        for (auto& [k, seq] : le.edits)
        {
            seq.recompute();
            if (valid (k) && seen.insert ({ le.layer, k }).second)
                touched.push_back ({ le.layer, k, true });
        }
        for (int k : le.clearKeys)
            if (valid (k) && seen.insert ({ le.layer, k }).second)
                touched.push_back ({ le.layer, k, true });
        for (const auto& [k, audio] : le.audioEdits)
            if (valid (k) && seen.insert ({ le.layer, k }).second)
                touched.push_back ({ le.layer, k, false });
    }
    if (touched.empty())
        return;

    auto needs = std::make_unique<VoiceNeeds>();
    for (const auto& le : layerEdits)
        for (const auto& [k, seq] : le.edits)
            noteVoiceNeed (*needs, le.layer, k, seq);
    makeVoiceRoom (needs.get());

    UndoEntry entry;
    entry.savedKeys.reserve (touched.size());
    UndoHistory::Discarded discarded;   // freed after the lock

    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);

    // One undo step with every (layer, key) as it was before any change.
    for (const auto& t : touched)
    {
        UndoKey saved;
        saved.key = t.key;
        saved.layer = t.layer;
        if (t.replaced)
            std::swap (saved.sequence, sequenceFor (t.layer, t.key));
        else
            saved.sequence = sequenceFor (t.layer, t.key);   // an audio edit keeps the clip
        if (t.layer == 0)
            saved.audio = keyAudio[(size_t) t.key];
        entry.savedKeys.push_back (std::move (saved));
    }
    history.push (std::move (entry), discarded);
    armingUndoSteps = 0;

    // Clearing first: a key both cleared and edited ends with the edit.
    for (auto& le : layerEdits)
    {
        for (int k : le.clearKeys)
            if (valid (k))
                clearKeyForEdit (le.layer, k, stopVoices);
        for (auto& [k, seq] : le.edits)
            if (valid (k))
                replaceKeyForEdit (le.layer, k, std::move (seq), stopVoices);
        for (auto& [k, audio] : le.audioEdits)
            if (valid (k))
                setKeyAudioForEdit (k, audio);
    }

    // A take goes on into an armed destination and is stored there in the
    // room it was given; an edit that replaced that room gives it back (made
    // here, on the message thread, in this rare case under the lock).
    for (const auto& t : touched)
    {
        auto& events = sequenceFor (t.layer, t.key).events;
        if (isArmedDestination (t.layer, t.key) && events.capacity() < TakeBuffers::eventRoom)
            events.reserve (TakeBuffers::eventRoom);
    }

    presetModified = true;
    requests.rescanScale();
}
