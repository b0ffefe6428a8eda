#include "engine/PluginProcessor.h"

#include <algorithm>

KeySequence PluginProcessor::getKeySequence (int key, int layer) const
{
    if (key < 0 || key >= numKeys)
        return {};

    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return layer >= 1 && layer <= 3 ? upperKeys[(size_t) layer - 1][(size_t) key] : keys[(size_t) key];
}

// The voice queries gather plain values under the lock into room made before
// it, and build what they return after it: the audio thread may be waiting.

std::set<int> PluginProcessor::getActiveHeldKeys (int layer) const
{
    layer = std::max (0, std::min (3, layer));
    std::array<bool, numKeys> held {};
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        if (! playbackResetPending)   // else the voices are as good as reset
        {
            const auto& slots = layer == 0 ? voices : upperLayers[(size_t) layer - 1].voices;
            for (int k = 0; k < numKeys; ++k)
                held[(size_t) k] = slots[(size_t) k].isActiveOrSounding();

            for (const auto& v : overlapsFor (layer))
                if (v.isActiveOrSounding() && v.key >= 0 && v.key < numKeys)
                    held[(size_t) v.key] = true;
        }
    }

    std::set<int> result;
    for (int k = 0; k < numKeys; ++k)
        if (held[(size_t) k])
            result.insert (k);
    return result;
}

std::map<int, std::vector<int>> PluginProcessor::getActiveSoundingIndices (int layer) const
{
    layer = std::max (0, std::min (3, layer));
    std::vector<std::pair<int, int>> found;   // key, source index (-1: the key sounds, no clip note)
    found.reserve (1024);
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        if (! playbackResetPending)
        {
            auto add = [&found] (const Voice& v, int key)
            {
                if (key < 0 || v.sounding.empty())
                    return;
                found.push_back ({ key, -1 });
                for (const auto& n : v.sounding)
                    if (n.sourceIndex >= 0)
                        found.push_back ({ key, n.sourceIndex });
            };

            const auto& slots = layer == 0 ? voices : upperLayers[(size_t) layer - 1].voices;
            for (int k = 0; k < numKeys; ++k)
                add (slots[(size_t) k], k);

            for (const auto& v : overlapsFor (layer))
                add (v, v.key);
        }
    }

    std::map<int, std::vector<int>> result;
    for (const auto& [key, index] : found)
    {
        auto& list = result[key];
        if (index >= 0)
            list.push_back (index);
    }
    return result;
}

double PluginProcessor::voicePlayheadMs (const Voice& v, int layer) const
{
    if (! v.active || v.events.size() <= 1 || v.nextIndex >= v.events.size())
        return -1.0;

    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    if (v.startSample < 0.0)
        return voiceElapsedMs (v, rate, layer);

    const double perMs = voiceSamplesPerMs (v, layer, rate);
    const double p = ((double) samplePosition - v.startSample) / perMs;

    if (p < 0.0)
        return (v.hasWrapped && v.cycleMs > 0.0) ? std::max (0.0, p + v.cycleMs) : 0.0;

    return (v.isPhrase && v.cycleMs > 0.0) ? std::min (p, v.cycleMs) : p;
}

std::map<int, std::vector<double>> PluginProcessor::getActivePlayheads (int layer) const
{
    layer = std::max (0, std::min (3, layer));
    // At most one playhead per voice.
    std::array<std::pair<int, double>, numKeys + OverlapList::maxVoices> found;
    size_t count = 0;
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        if (! playbackResetPending)
        {
            const bool stepKeyDown = modifierHeld[modStepBackward] || modifierHeld[modStepForward];
            const auto& slots = layer == 0 ? voices : upperLayers[(size_t) layer - 1].voices;
            const auto& positions = layer == 0 ? stepPositionMs : upperLayers[(size_t) layer - 1].stepPositionMs;

            for (int k = 0; k < numKeys; ++k)
            {
                const auto& v = slots[(size_t) k];

                if (v.displayPlayheadMs >= 0.0)
                {
                    if (! v.sounding.empty())
                        found[count++] = { k, v.displayPlayheadMs };
                    continue;
                }

                const double stepPos = positions[(size_t) k];
                if (stepKeyDown && stepPos >= 0.0)
                {
                    found[count++] = { k, stepPos };
                    continue;
                }

                const double p = voicePlayheadMs (v, layer);
                if (p >= 0.0)
                    found[count++] = { k, p };
            }

            const auto& overlaps = overlapsFor (layer);
            for (size_t i = overlaps.size(); i-- > 0;)
            {
                const auto& v = overlaps[i];
                const double p = voicePlayheadMs (v, layer);
                if (p >= 0.0 && v.key >= 0)
                    found[count++] = { v.key, p };
            }
        }
    }

    std::map<int, std::vector<double>> result;
    for (size_t i = 0; i < count; ++i)
        result[found[i].first].push_back (found[i].second);
    return result;
}

int PluginProcessor::noteCountForDisplayLocked (int key, int layer) const
{
    // The played layer's modifier zone is commands, not clips.
    const int base = appliedModOctaveBase.load();
    if (layer == playLayer && key >= base && key < base + numModifiers)
        return 0;
    return layer >= 1 && layer <= 3 ? upperKeys[(size_t) layer - 1][(size_t) key].noteOnCount
                                    : keys[(size_t) key].noteOnCount;
}

int PluginProcessor::getNoteCountForDisplay (int key, int layer) const
{
    if (key < 0 || key >= numKeys)
        return 0;
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return noteCountForDisplayLocked (key, layer);
}

std::array<int, PluginProcessor::numKeys> PluginProcessor::getNoteCountsForDisplay (int layer) const
{
    std::array<int, numKeys> counts {};
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    for (int key = 0; key < numKeys; ++key)
        counts[(size_t) key] = noteCountForDisplayLocked (key, layer);
    return counts;
}

int PluginProcessor::getPlayLayer() const
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return playLayer;
}

std::shared_ptr<const KeyAudio> PluginProcessor::getKeyAudio (int key) const
{
    if (! juce::isPositiveAndBelow (key, numKeys))
        return nullptr;
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return keyAudio[(size_t) key];
}

void PluginProcessor::setPlayLayer (int layer)
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    playLayer = std::clamp (layer, 0, numLayers - 1);
}

std::vector<CascadeLink> PluginProcessor::getCascadeLinks() const
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return playbackResetPending ? std::vector<CascadeLink>() : cascadeLinks;
}

juce::String PluginProcessor::getCurrentPresetName() const
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    return currentPresetName;
}

KeySequence PluginProcessor::getLiveRecordingPreview() const
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    KeySequence take;
    if (stepRecording)
    {
        take = buildStepRecordTake();
    }
    else
    {
        take.events = captureEvents;
        take.bpm = 120.0;
    }
    if (loopCapture && captureLoopMs > 0.0)
    {
        take.events = foldEventsNow (take.events);
        double total = 0.0;
        for (const auto& e : take.events)
            total += e.waitMs;
        take.tailMs = std::max (0.0, captureLoopMs - total);
    }
    take.recompute();
    return take;
}
