#pragma once

#include <cstdint>

#include <juce_audio_basics/juce_audio_basics.h>

// What the host says of its transport, each value checked, and the engine's
// own sample clock. The audio thread's alone.
class HostTransport
{
public:
    enum class Change
    {
        none,
        started,
        stopped
    };

    // Takes this block's position from the host (none: it does not play),
    // keeping a value it leaves out or gets wrong as it was; says whether
    // playing started or stopped since the last block.
    Change follow (juce::AudioPlayHead* head);
    void advance (int numSamples) noexcept { clock += numSamples; }

    int64_t position() const noexcept { return clock; }
    bool playing() const noexcept { return isPlaying; }
    bool wasPlaying() const noexcept { return playedBefore; }
    double bpm() const noexcept { return tempo; }
    double beatsPerBar() const noexcept { return barBeats; }
    double ppq() const noexcept { return ppqPosition; }

private:
    int64_t clock = 0;
    bool isPlaying = false, playedBefore = false;
    double tempo = 120.0, barBeats = 4.0, ppqPosition = 0.0;
};
