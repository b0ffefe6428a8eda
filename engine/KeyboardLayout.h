#pragma once

#include <array>
#include <atomic>

#include "engine/ModelFacts.h"

// How the keyboards are laid out for playing: the modifier zone (where the
// editor last moved it, and where the block applied it), the keyboard rows
// shown and the layer focused, each layer's dry and key-snap flags, and the
// key-snap range and scale as last applied. Written by the editor, the state
// document and the block; read by any thread.
class KeyboardLayout
{
public:
    KeyboardLayout();

    int zone() const noexcept { return zoneBase.load(); }
    void setZone (int base) noexcept { zoneBase.store (base); }
    int appliedZone() const noexcept { return appliedZoneBase.load(); }
    void setAppliedZone (int base) noexcept { appliedZoneBase.store (base); }

    int focusedLayer() const noexcept { return focused.load(); }
    void setFocusedLayer (int layer) noexcept { focused.store (layer); }
    int visibleLayers() const noexcept { return visible.load(); }
    void setVisibleLayers (int count) noexcept { visible.store (count); }
    // Sets the count and returns the one it replaced.
    int swapVisibleLayers (int count) noexcept { return visible.exchange (count); }

    bool isDry (int layer) const noexcept { return isLayer (layer) && dry[(size_t) layer].load(); }
    void setDry (int layer, bool on) noexcept
    {
        if (isLayer (layer))
            dry[(size_t) layer].store (on);
    }
    bool snapsKeys (int layer) const noexcept { return isLayer (layer) && keysnap[(size_t) layer].load(); }
    void setSnapsKeys (int layer, bool on) noexcept
    {
        if (isLayer (layer))
            keysnap[(size_t) layer].store (on);
    }

    int keySnapStart() const noexcept { return snapStart.load(); }
    void setKeySnapStart (int key) noexcept { snapStart.store (key); }
    int keySnapEnd() const noexcept { return snapEnd.load(); }
    void setKeySnapEnd (int key) noexcept { snapEnd.store (key); }
    // The scale's pitch classes as a bit mask (bit 0: C).
    int keySnapScale() const noexcept { return snapScale.load(); }
    void setKeySnapScale (int mask) noexcept { snapScale.store (mask); }

private:
    static bool isLayer (int layer) noexcept { return layer >= 0 && layer < model::numLayers; }

    std::atomic<int> zoneBase { 48 }, appliedZoneBase { 48 };
    std::atomic<int> focused { 0 }, visible { 1 };
    std::array<std::atomic<bool>, model::numLayers> dry, keysnap;
    std::atomic<int> snapStart { model::keySnapLowest }, snapEnd { model::keySnapHighest }, snapScale { 0 };
};
