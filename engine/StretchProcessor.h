#pragma once

#include <memory>
#include <vector>

namespace soundtouch
{
class SoundTouch;
}

// A pitch shifter for one audio voice, for two channels: SoundTouch's
// time-domain stretch, then a resampler of ours. Made and prepared outside
// the audio thread; process() and retrieve() do not allocate.
class StretchProcessor
{
public:
    StretchProcessor();
    ~StretchProcessor();

    void prepare (int maximumBlockSize, double sampleRate);
    void reset();
    bool isPrepared() const noexcept { return touch != nullptr; }
    // Frames the voice plays per output sample (audio rate / host rate) and the
    // transposition factor (2^(semitones / 12)).
    void setRateAndTranspose (double rate, double transposeFactor);

    // Input frames the stretcher wants before it can produce more output.
    int framesWanted() const;
    void process (const float* const* input, int frames);
    int available() const;
    // Retrieves up to `frames` output frames, after dropping the start delay; returns how many it wrote.
    int retrieve (float* const* output, int frames);

    // The most input a fresh voice may need before its first output, at rates up to 4.
    static constexpr int maxStartInput = 16384;
    // The highest rate SoundTouch accepts.
    static constexpr unsigned maxSoundTouchRate = 192000;

private:
    std::unique_ptr<soundtouch::SoundTouch> touch;
    int maxBlock = 1;
    std::vector<float> interleaved;   // SoundTouch takes and gives interleaved frames

    // The resampler after SoundTouch: the stretched frames not yet read (one
    // frame of history first), and where the next output frame reads them.
    // SoundTouch's own resampler would rebuild its filter, allocating, at
    // every change of pitch; stretching alone never does.
    std::vector<float> held[2];
    int heldCount = 0;
    double readPos = 1.0, step = 1.0;
    int pull (int frames);
    void prepareLibrary (int maximumBlockSize, double sampleRate);
};
