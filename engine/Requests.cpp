/*
 * Sets and takes the requests that need more than a single store or exchange: the per-layer stop
 * masks, the modifier toggle bits and the reset a preparation makes.
 */
#include "engine/Requests.h"

Requests::Requests()
{
    for (auto& layer : stopKeys)
        for (auto& mask : layer)
            mask.store (0);
}

void Requests::stopKey (int layer, int key) noexcept
{
    if (layer >= 0 && layer < model::numLayers && key >= 0 && key < model::numKeys)
        stopKeys[(size_t) layer][(size_t) key / 64].fetch_or (uint64_t { 1 } << (key % 64));
}

void Requests::toggleModifier (int modIndex) noexcept
{
    if (modIndex >= 0 && modIndex < model::numModifiers)
        modifierToggles.fetch_or (1u << modIndex);
}

void Requests::forgetPerformanceRequests() noexcept
{
    modifierToggles.store (0);
    selectedKey.store (noKey);
    focusedLayer.store (noLayer);
}

uint64_t Requests::takeStopKeys (int layer, int half) noexcept
{
    if (layer < 0 || layer >= model::numLayers || half < 0 || half > 1)
        return 0;
    return stopKeys[(size_t) layer][(size_t) half].exchange (0);
}
