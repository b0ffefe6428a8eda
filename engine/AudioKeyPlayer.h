#pragma once

#include <array>
#include <memory>

#include "engine/KeySequence.h"
#include "engine/ModelFacts.h"
#include "engine/StretchProcessor.h"

// The voices that play the audio on keys of layer 0: resampled to the host
// rate, faded in and out, and transposed through a pool of pitch shifters
// when the key lies away from the audio's root. The audio thread's alone
// (preparing it holds the engine's lock).
class AudioKeyPlayer
{
public:
    struct Voice
    {
        bool active = false;
        int key = -1;
        double position = 0.0;
        double rate = 1.0;
        float gain = 1.0f;
        float fade = 0.0f;
        float fadeStep = 0.0f;
        bool releasing = false;
        bool looping = false;
        bool slice = false;   // plays one step slice, not the whole key
        bool stepFrozen = false;   // frozen by a step press while it plays the whole key
        int velocity = 0;
        int stretcherSlot = -1;
        double outputElapsed = 0.0;
        double startFrame = 0.0, endFrame = 0.0;
        double transposeFactor = 1.0;   // what the stretcher is set to
    };
    static constexpr int numStretchers = 8;
    using KeyAudioArray = std::array<std::shared_ptr<const KeyAudio>, model::numKeys>;

    void prepare (double hostRate, int maximumBlockSize);
    // Every voice ended at once, and the shifters emptied.
    void reset();

    bool isActive (int key) const noexcept { return valid (key) && voices[(size_t) key].active; }
    const Voice& voice (int key) const noexcept { return voices[(size_t) clampKey (key)]; }
    // A step press holds the voice where it is.
    void freeze (int key) noexcept { voices[(size_t) clampKey (key)].stepFrozen = true; }
    int busyShifters() const noexcept;

    // What a voice plays: from startFrame to endFrame (negative: the end),
    // looped or once, `shift` semitones from the audio's own pitch. A slice
    // plays once at its own pitch.
    struct Start
    {
        int velocity = 100;
        double startFrame = 0.0, endFrame = -1.0;
        bool slice = false, loop = false;
        int shift = 0;
    };
    void start (int key, const KeyAudio& audio, double hostRate, const Start& how);
    // Fades the voice out.
    void release (int key, double hostRate);
    // Silences the voice at once, without a fade: its audio is being
    // replaced, and a fade would play the new audio at the old position.
    void end (int key);

    // Adds every active voice to out. `transpose` is what the layer's
    // transposition adds to each key's shift; loops wrap while `loopOn`.
    void render (juce::AudioBuffer<float>& out, const KeyAudioArray& keyAudio, bool loopOn, int transpose);

    // The semitones a key plays its audio away from the audio's pitch.
    static int shiftOf (int key, const KeyAudio& audio, int transpose) noexcept
    {
        const int root = audio.rootNote < 0 ? key : audio.rootNote;
        return key - root + transpose;
    }

private:
    static bool valid (int key) noexcept { return key >= 0 && key < model::numKeys; }
    static int clampKey (int key) noexcept { return key < 0 ? 0 : (key >= model::numKeys ? model::numKeys - 1 : key); }
    void endVoice (Voice& v);

    std::array<Voice, model::numKeys> voices;
    std::array<StretchProcessor, numStretchers> stretchers;
    std::array<bool, numStretchers> stretcherBusy {};
    juce::AudioBuffer<float> stretchInput, stretchOutput;
    int maxBlock = 512;
};
