/*
 * Connects the engine to its audio key player for the keys of layer 0. Most methods forward
 * straight to the player. startAudioVoice fills a Start from the key's audio, the loop setting and
 * layer 0's transposition. emitAudioSlice picks the step group a step lands on and turns that
 * group's time span into a frame range, which plays once as a slice. At render time the player is
 * handed the whole key audio array again, with the current loop setting and transposition.
 */
#include "engine/Engine.h"

#include "engine/CheckedValues.h"

#include <algorithm>
#include <cmath>

// Keys of layer 0 that hold audio play it through the audio key player; the
// engine decides what plays, at which transposition, and the step slices.

void Engine::prepareAudioKeys (double rate, int maximumBlockSize) { audioKeys.prepare (rate, maximumBlockSize); }

void Engine::resetAudioVoices() { audioKeys.reset(); }

bool Engine::audioVoiceActive (int key) const { return audioKeys.isActive (key); }

void Engine::resetAudioVoice (int key) { audioKeys.end (key); }

void Engine::startAudioVoice (int key, int velocity, double startFrame, double hostSampleRate, double endFrame,
                              bool slice)
{
    if (key < 0 || key >= numKeys)
        return;

    const auto audio = keyAudio[(size_t) key];
    if (audio == nullptr || ! audio->hasFrames())
        return;

    AudioKeyPlayer::Start how;
    how.velocity = velocity;
    how.startFrame = startFrame;
    how.endFrame = endFrame;
    how.slice = slice;
    how.loop = settings.isOn (Setting::loopEnabled);
    how.shift = AudioKeyPlayer::shiftOf (key, *audio, transposeForLayer (0));
    audioKeys.start (key, *audio, hostSampleRate, how);
}

bool Engine::emitAudioSlice (int key, int velocity, int step, double hostSampleRate)
{
    if (key < 0 || key >= numKeys)
        return false;

    const auto audio = keyAudio[(size_t) key];
    if (audio == nullptr || ! audio->hasFrames())
        return false;

    buildStepGroups (keys[(size_t) key], settings.isOn (Setting::stepChordAware), stepGroups);
    const int c = (int) stepGroups.count();
    if (c == 0)
        return false;

    const int d = stepIndex[(size_t) key];
    // A key with no step yet starts at group 0. Otherwise the step moves on from the last group
    // and wraps both ways: with c = 4, d = 1 and step = -3, ((-2 % 4) + 4) % 4 = 2.
    const int index = d < 0 ? 0 : (((d + step) % c) + c) % c;
    // r is frames per millisecond of the audio's rate, with 44100 as the fallback rateOr is given;
    // at 48000 Hz it is 48.
    const double r = audio->rateOr (44100.0) * 0.001;
    const auto N = (double) audio->buffer.getNumSamples();
    const double offset = settings.sliceOffsetMs();
    const auto& t = stepGroups.groupTimes;

    // Group times count from the first group, shifted by the slice offset, and the result is held
    // within 0..N. At r = 48, an offset of 10 ms and a group 250 ms after the first, startF =
    // trunc(480 + 12000) = 12480.
    const double startF = checked::real (std::trunc (r * offset + r * (t[(size_t) index] - t[0])), 0.0, 0.0, N);
    // The last group plays to the end of the audio. Any other group ends where the next group
    // starts, held between startF and N.
    double endF = N;
    if (index + 1 < c)
        endF = checked::real (std::trunc (r * offset + r * (t[(size_t) index + 1] - t[0])), N, startF, N);

    startAudioVoice (key, velocity, startF, hostSampleRate, endF, true);
    // Recorded only once the voice has been started, so the next step counts on from this group.
    stepIndex[(size_t) key] = index;
    stepPositionMs[(size_t) key] = t[(size_t) index];
    return true;
}

void Engine::releaseAudioVoice (int key) { audioKeys.release (key, sampleRate); }

void Engine::renderAudioKeys (juce::AudioBuffer<float>& out)
{
    audioKeys.render (out, keyAudio, settings.isOn (Setting::loopEnabled), transposeForLayer (0));
}
