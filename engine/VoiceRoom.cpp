#include "engine/Engine.h"

#include <algorithm>

namespace
{
// An idle voice keeps room up to this many times what its slot needs.
constexpr size_t slack = 4;
constexpr size_t smallestTrim = 4096;

bool hasSpareRoom (const Voice& v, VoiceRoom wanted)
{
    const auto room = v.room();
    return ! v.isActiveOrSounding()
           && ((room.events >= smallestTrim && room.events > slack * wanted.events)
               || (room.notes >= smallestTrim && room.notes > slack * wanted.notes));
}

// Lists the audio thread fills up to `events` long, with what they hold kept.
template <typename T>
bool shortOf (const std::vector<T>& list, size_t events)
{
    return list.capacity() < events;
}

template <typename T>
void takeRoom (std::vector<T>& list, std::vector<T>& fresh)
{
    if (fresh.capacity() <= list.capacity())
        return;
    fresh.assign (list.begin(), list.end());
    list.swap (fresh);   // the old list is freed with fresh, after the lock
}
}

void Engine::noteVoiceNeed (VoiceNeeds& needs, int layer, int key, const KeySequence& clip)
{
    if (layer < 0 || layer >= numLayers || key < 0 || key >= numKeys)
        return;
    auto& need = needs[(size_t) layer][(size_t) key];
    need = need.atLeast (VoiceRoom::of (clip));
}

std::unique_ptr<Engine::VoiceNeeds> Engine::voiceNeedsOf (const std::array<KeySequence, numKeys>& base,
                                                          const std::array<std::array<KeySequence, numKeys>, 3>& upper)
{
    auto needs = std::make_unique<VoiceNeeds>();
    for (int k = 0; k < numKeys; ++k)
    {
        noteVoiceNeed (*needs, 0, k, base[(size_t) k]);
        for (size_t l = 0; l < upper.size(); ++l)
            noteVoiceNeed (*needs, (int) l + 1, k, upper[l][(size_t) k]);
    }
    return needs;
}

void Engine::makeVoiceRoom (const VoiceNeeds* incoming)
{
    struct Order
    {
        int layer = 0;
        int index = 0;   // the key, or the overlap slot
        bool overlap = false;
        bool grow = true;   // else the slot gives back room it does not need
        VoiceRoom need;
    };
    std::vector<Order> orders;
    size_t scratchEvents = 0;

    auto needs = std::make_unique<VoiceNeeds>();
    if (incoming != nullptr)
        *needs = *incoming;

    auto plan = [&orders] (const Voice& v, VoiceRoom need, int layer, int index, bool overlap)
    {
        if (! v.room().covers (need))
            orders.push_back ({ layer, index, overlap, true, need });
        else if (hasSpareRoom (v, need.rounded()))
            orders.push_back ({ layer, index, overlap, false, need });
    };

    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        auto note = [&needs] (int layer, int key, const KeySequence& s) { noteVoiceNeed (*needs, layer, key, s); };
        for (int layer = 0; layer < numLayers; ++layer)
            for (int key = 0; key < numKeys; ++key)
                note (layer, key, sequenceFor (layer, key));
        history.forEachSaved (note);

        for (int layer = 0; layer < numLayers; ++layer)
        {
            VoiceRoom layerNeed;
            for (int key = 0; key < numKeys; ++key)
            {
                const auto& v = voiceFor (layer, key);
                auto need = (*needs)[(size_t) layer][(size_t) key].atLeast (v.used());
                // The armed destination plays its take back as it grows.
                if (isArmedDestination (layer, key))
                    need = need.atLeast (TakeBuffers::voiceRoom);
                layerNeed = layerNeed.atLeast (need);
                scratchEvents = std::max (scratchEvents, need.events);
                plan (v, need, layer, key, false);
            }

            auto& overlaps = overlapsFor (layer);
            for (const auto& v : overlaps)
                layerNeed = layerNeed.atLeast (v.used());
            layerNeed = layerNeed.atMost (TakeBuffers::voiceRoom);
            for (size_t i = 0; i < OverlapList::maxVoices; ++i)
                plan (overlaps.slot (i), layerNeed, layer, (int) i, true);
        }

        // The timeline scratch keeps at least a take's room, made at the start.
        if (! shortOf (requantizeEvents, scratchEvents) && ! shortOf (legatoOpenNotes, scratchEvents)
            && ! shortOf (timelineScratch.events, scratchEvents)
            && ! shortOf (stepGroups.groupBegin, scratchEvents + 1))
            scratchEvents = 0;
    }
    if (orders.empty() && scratchEvents == 0)
        return;

    // Made before the lock; under it they are exchanged for the slots'
    // lists, which are freed after it (or kept as spares for takes).
    std::vector<Voice> fresh;
    fresh.reserve (orders.size());
    for (const auto& o : orders)
        fresh.emplace_back (o.need);

    std::vector<SeqEvent> requantize;
    std::vector<int> openNotes, groupIndices, groupBegin;
    std::vector<double> groupTimes;
    TimelineScratch timeline;
    if (scratchEvents > 0)
    {
        requantize.reserve (scratchEvents);
        openNotes.reserve (scratchEvents);
        timeline.reserve (scratchEvents);
        groupIndices.reserve (scratchEvents);
        groupBegin.reserve (scratchEvents + 1);
        groupTimes.reserve (scratchEvents);
    }

    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    for (size_t i = 0; i < orders.size(); ++i)
    {
        const auto& o = orders[i];
        auto& slot = o.overlap ? overlapsFor (o.layer).slot ((size_t) o.index) : voiceFor (o.layer, o.index);
        // Arming may have happened since the plan: an armed destination keeps a take's room.
        const bool armedSince = ! o.overlap && isArmedDestination (o.layer, o.index);
        const bool stillWanted =
            o.grow ? ! slot.room().covers (o.need) : ! armedSince && hasSpareRoom (slot, o.need.rounded());
        if (! stillWanted || ! fresh[i].copyWithinRoom (slot))
            continue;
        std::swap (slot, fresh[i]);
        takeBuffers.takeBack (fresh[i]);
    }

    if (scratchEvents > 0)
    {
        takeRoom (requantizeEvents, requantize);
        takeRoom (legatoOpenNotes, openNotes);
        takeRoom (stepGroups.eventIndices, groupIndices);
        takeRoom (stepGroups.groupBegin, groupBegin);
        takeRoom (stepGroups.groupTimes, groupTimes);
        // Scratch: nothing in it outlives a call.
        if (timelineScratch.events.capacity() < scratchEvents)
            std::swap (timelineScratch, timeline);
    }
}
