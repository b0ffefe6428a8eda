#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/ModelFacts.h"

// What the editor, the host and the message thread's edits ask of the next
// block. Each request is an atomic the asker sets and the block exchanges
// back to its idle value: nobody waits, and a request made between two
// blocks is carried out by the second.
class Requests
{
public:
    static constexpr int noZoneMove = -1, noKey = -2, noLayer = -1;

    Requests();

    //==============================================================================
    // Asked, from any thread.
    void allNotesOff() noexcept { notesOff.store (true); }
    void rescanScale() noexcept { scaleRescan.store (true); }
    // The recorded notes of playing clips move to the input grid.
    void requantize() noexcept { requantizeVoices.store (true); }
    void moveModifierZone (int base) noexcept { zoneMove.store (base); }
    void stopKey (int layer, int key) noexcept;
    void toggleModifier (int modIndex) noexcept;
    // < 0 undo, > 0 redo.
    void undoOrRedo (int direction) noexcept { undoRedo.store (direction < 0 ? -1 : direction > 0 ? 1 : 0); }
    // The key the next recording goes to.
    void selectKey (int key) noexcept { selectedKey.store (key); }
    // The layer to play and record on, as its layer keys would move there.
    void focusLayer (int layer) noexcept { focusedLayer.store (layer); }
    // A preparation drops what was asked of the playing before it.
    void forgetPerformanceRequests() noexcept;

    //==============================================================================
    // Taken by the block (the audio thread): each returns what was asked and
    // leaves the request idle.
    bool takeAllNotesOff() noexcept { return notesOff.exchange (false); }
    bool takeScaleRescan() noexcept { return scaleRescan.exchange (false); }
    bool takeRequantize() noexcept { return requantizeVoices.exchange (false); }
    int takeModifierZoneMove() noexcept { return zoneMove.exchange (noZoneMove); }
    // The keys of a layer asked to stop, as a mask of 64 keys (half 0: keys 0..63).
    uint64_t takeStopKeys (int layer, int half) noexcept;
    uint32_t takeModifierToggles() noexcept { return modifierToggles.exchange (0); }
    int takeUndoOrRedo() noexcept { return undoRedo.exchange (0); }
    int takeSelectedKey() noexcept { return selectedKey.exchange (noKey); }
    int takeFocusLayer() noexcept { return focusedLayer.exchange (noLayer); }

private:
    std::atomic<bool> notesOff { false }, scaleRescan { true }, requantizeVoices { false };
    std::atomic<int> zoneMove { noZoneMove };
    std::array<std::array<std::atomic<uint64_t>, 2>, model::numLayers> stopKeys;
    std::atomic<uint32_t> modifierToggles { 0 };
    std::atomic<int> undoRedo { 0 };
    std::atomic<int> selectedKey { noKey };
    std::atomic<int> focusedLayer { noLayer };
};
