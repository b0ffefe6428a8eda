#pragma once

#include <array>
#include <atomic>

#include "engine/ProcessorInterface.h"

// What the blocks publish for the editor: atomics the audio thread writes at
// the end of a block (and where a recording changes them), which any thread
// may read. Nothing here waits.
class Publication
{
public:
    using State = ProcessorInterface::PublishedState;
    static constexpr int numKeys = model::numKeys, numModifiers = model::numModifiers;

    Publication();

    //==============================================================================
    // Written by the audio thread.
    // Written for every key at the end of every block: kept inline.
    void setKey (int key, int noteOnCount, int soundingChannel) noexcept
    {
        if (! isKey (key))
            return;
        noteOnCounts[(size_t) key].store (noteOnCount, std::memory_order_relaxed);
        soundingChannels[(size_t) key].store (soundingChannel, std::memory_order_relaxed);
    }
    void setNoteOnCount (int key, int count) noexcept;
    void setModifier (int modIndex, bool held, bool latched) noexcept
    {
        if (modIndex < 0 || modIndex >= numModifiers)
            return;
        modifierHeld[(size_t) modIndex].store (held, std::memory_order_relaxed);
        modifierLatched[(size_t) modIndex].store (latched, std::memory_order_relaxed);
    }
    void setCapture (bool armed, bool pickOnFirstKey, bool triggersKeys, int layer, int lastPlayedKey) noexcept;
    void setCaptureLayer (int layer) noexcept { captureLayer.store (layer); }
    void setCaptureLoopMs (double ms) noexcept { captureLoopMs.store (ms); }
    void setTake (double elapsedMs, double projectedMs, double loopPositionMs, bool stepRecording,
                  double stepCursorMs) noexcept;
    // Arming emptied a key that held something.
    void setEmptied (int layer, int key) noexcept
    {
        emptiedKey.store (layer * numKeys + key, std::memory_order_relaxed);
        emptiedCount.fetch_add (1, std::memory_order_release);
    }
    // How long the block waited for keyDataMutex (for benchmarks).
    void setLockWait (double micros) noexcept { lockWaitMicros.store (micros, std::memory_order_relaxed); }

    //==============================================================================
    // Read by any thread.
    State state() const noexcept;
    int noteOnCount (int key) const noexcept;
    int soundingChannel (int key) const noexcept;
    double lockWait() const noexcept { return lockWaitMicros.load (std::memory_order_relaxed); }

private:
    static bool isKey (int key) noexcept { return key >= 0 && key < numKeys; }

    std::array<std::atomic<bool>, numModifiers> modifierHeld, modifierLatched;
    std::atomic<bool> captureArmed { false }, pickDestinationOnFirstKey { false }, captureTriggersKeys { false };
    std::atomic<int> captureLayer { 0 }, lastPlayedKey { 60 };
    std::array<std::atomic<int>, numKeys> noteOnCounts, soundingChannels;
    std::atomic<double> captureLoopMs { 0.0 }, takeElapsedMs { 0.0 }, takeProjectedMs { 0.0 }, loopPositionMs { -1.0 };
    std::atomic<bool> stepRecording { false };
    std::atomic<double> stepCursorMs { 0.0 };
    std::atomic<double> lockWaitMicros { 0.0 };
    std::atomic<unsigned> emptiedCount { 0 };
    std::atomic<int> emptiedKey { -1 };
};
