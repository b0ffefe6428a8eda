/*
 * Plays one voice per key from each key's audio. prepare sizes the scratch buffers and pitch
 * shifters; start sets up a voice and may claim a free shifter; release turns its fade downward;
 * render mixes every active voice into the output block. Voices without a shifter read the audio
 * directly with linear interpolation, while shifted voices feed their shifter chunks of source
 * frames and mix what it returns. A slot in stretcherBusy is marked by start and cleared only in
 * endVoice, so ending a voice by any other means would leave its shifter claimed.
 */
#include "engine/AudioKeyPlayer.h"

#include "engine/CheckedValues.h"

#include <algorithm>
#include <cmath>

void AudioKeyPlayer::prepare (double rate, int maximumBlockSize)
{
    // At least 1, so a zero or negative block size from the host still gives nonzero scratch sizes
    // and chunk limits.
    maxBlock = std::max (1, maximumBlockSize);
    for (auto& s : stretchers)
        s.prepare (maxBlock, rate);

    // Room for a fresh voice's first fill as well as a block's feed.
    stretchInput.setSize (2, 4 * maxBlock + 16 + StretchProcessor::maxStartInput);
    // One block of shifter output; render never asks a shifter for more than this.
    stretchOutput.setSize (2, maxBlock);
    // Ending every voice here also frees every shifter slot, so no slot stays marked by a voice
    // from before the re-prepare.
    reset();
}

void AudioKeyPlayer::reset()
{
    for (auto& v : voices)
        v = Voice();
    for (auto& s : stretchers)
        s.reset();
    stretcherBusy.fill (false);
}

int AudioKeyPlayer::busyShifters() const noexcept
{
    // A voice started while every slot is busy gets no shifter and plays at the audio's own pitch.
    return (int) std::count (stretcherBusy.begin(), stretcherBusy.end(), true);
}

void AudioKeyPlayer::end (int key)
{
    if (valid (key))
        endVoice (voices[(size_t) key]);
}

void AudioKeyPlayer::endVoice (Voice& v)
{
    // The slot must be freed before the voice is overwritten, or it could never be claimed again.
    if (v.stretcherSlot >= 0)
        stretcherBusy[(size_t) v.stretcherSlot] = false;
    v = Voice();
}

void AudioKeyPlayer::start (int key, const KeyAudio& audio, double hostRate, const Start& how)
{
    if (! valid (key) || ! audio.hasFrames())
        return;

    const auto N = (double) audio.buffer.getNumSamples();
    const double start = checked::real (how.startFrame, 0.0, 0.0, N);
    // A negative endFrame means the end of the audio. rate is audio rate over host rate: audio at
    // 48000 Hz on a 44100 Hz host steps about 1.088 frames per output sample.
    const double end = how.endFrame < 0.0 ? N : checked::real (how.endFrame, N, start, N);
    const double h = checked::hostRate (hostRate);
    const double a = audio.sampleRate > 0.0 ? checked::real (audio.sampleRate, h, 1.0, checked::maxAudioRate) : h;

    auto& v = voices[(size_t) key];
    // Retriggering a sounding key first gives back its shifter, so the search below can reuse that
    // slot.
    endVoice (v);
    v.active = true;
    v.key = key;
    v.position = start;
    v.startFrame = start;
    v.endFrame = end;
    v.rate = a / h;
    v.velocity = std::clamp (how.velocity, 1, 127);
    v.gain = (float) v.velocity / 127.0f;
    v.fade = 0.0f;
    // A 2 ms fade-in: at 48000 Hz that is 96 samples, each adding 1/96; the max with 1 keeps the
    // step at most 1 at very low rates.
    v.fadeStep = 1.0f / (float) std::max (0.002 * h, 1.0);
    // Slices never loop, and a region of one frame or less cannot wrap.
    v.looping = how.loop && ! how.slice && end - start > 1.0;
    v.slice = how.slice;

    // Only a shifted, non-slice voice looks for a shifter.
    if (how.slice || how.shift == 0)
        return;

    // A free, prepared pitch shifter, or none: then the voice plays at the audio's own pitch.
    for (int slot = 0; slot < numStretchers; ++slot)
    {
        if (stretcherBusy[(size_t) slot])
            continue;
        // Slots are tried in order, and an unprepared shifter ends the search.
        if (! stretchers[(size_t) slot].isPrepared())
            break;

        stretcherBusy[(size_t) slot] = true;
        v.stretcherSlot = slot;
        // Semitones to a pitch factor: +12 gives 2, -12 gives 0.5.
        v.transposeFactor = std::pow (2.0, how.shift / 12.0);
        auto& s = stretchers[(size_t) slot];
        s.reset();
        s.setRateAndTranspose (v.rate, v.transposeFactor);
        break;
    }
}

void AudioKeyPlayer::release (int key, double hostRate)
{
    if (! valid (key))
        return;

    auto& v = voices[(size_t) key];
    if (! v.active || v.releasing)
        return;

    v.releasing = true;
    const double rate = hostRate > 0.0 ? hostRate : 44100.0;
    // A 6 ms fade-out from the current level: from full at 48000 Hz it takes 288 samples, and a
    // release during the fade-in ends sooner.
    v.fadeStep = -1.0f / (float) std::max (0.006 * rate, 1.0);
}

namespace
{
// Advances a voice's fade by one sample; false when a release has finished.
bool advanceFade (AudioKeyPlayer::Voice& v)
{
    v.fade += v.fadeStep;
    if (v.releasing)
        return v.fade > 0.0f;

    if (v.fade >= 1.0f)
    {
        v.fade = 1.0f;
        v.fadeStep = 0.0f;
    }
    return true;
}
}

void AudioKeyPlayer::render (juce::AudioBuffer<float>& out, const KeyAudioArray& keyAudio, bool loopOn, int transpose)
{
    const int n = out.getNumSamples();
    const int outChannels = out.getNumChannels();
    if (n <= 0 || outChannels <= 0)
        return;

    for (int k = 0; k < model::numKeys; ++k)
    {
        auto& v = voices[(size_t) k];
        if (! v.active)
            continue;

        // Our own reference: the editor may replace the key's audio at any time.
        const auto audio = keyAudio[(size_t) k];
        if (audio == nullptr || ! audio->hasFrames())
        {
            // A key whose audio vanished or is empty ends its voice at once.
            endVoice (v);
            continue;
        }

        const auto& src = audio->buffer;
        const int N = src.getNumSamples();
        const int srcChannels = src.getNumChannels();

        if (v.stretcherSlot < 0)
        {
            // A loop wraps by its length however far a step went past its end,
            // and its last frame leads on to its first.
            const double loopStart = v.startFrame;
            const double loopEnd = std::min ((double) N, v.endFrame);
            const double length = loopEnd - loopStart;
            const double last = loopEnd - 1.0;
            const bool wraps = v.looping && loopOn && length > 1.0;
            for (int i = 0; i < n; ++i)
            {
                // Example: with a loop of 100 to 200, a position of 205.5 becomes 100 +
                // fmod(105.5, 100) = 105.5.
                if (wraps && v.position >= loopEnd)
                {
                    v.position = loopStart + std::fmod (v.position - loopStart, length);
                }
                else if (! wraps && v.position >= last)
                {
                    v.active = false;
                    break;
                }
                // The negated comparison also catches a NaN position.
                if (! (v.position >= 0.0) || ! advanceFade (v))
                {
                    v.active = false;
                    break;
                }

                const int idx = (int) v.position;
                const auto f = (float) (v.position - idx);
                // In a wrapping loop, the frame after the loop's end is its start, so
                // interpolation crosses the seam smoothly.
                const int next = wraps && idx + 1 >= (int) loopEnd ? (int) loopStart : std::min (idx + 1, N - 1);
                for (int c = 0; c < outChannels; ++c)
                {
                    // Output channels beyond the source's count reuse its last channel, so mono
                    // audio reaches every output.
                    const float* s = src.getReadPointer (std::min (c, srcChannels - 1));
                    const float value = s[idx] + (s[next] - s[idx]) * f;
                    out.addSample (c, i, v.gain * v.fade * value);
                }
                v.position += v.rate;
            }
        }
        else
        {
            auto& st = stretchers[(size_t) v.stretcherSlot];
            // A non-finite position cannot be turned into a frame index, so the voice ends.
            if (! std::isfinite (v.position))
            {
                endVoice (v);
                continue;
            }

            // Transpose up or down retunes a sounding voice.
            const double factor = std::pow (2.0, shiftOf (k, *audio, transpose) / 12.0);
            if (factor != v.transposeFactor)
            {
                v.transposeFactor = factor;
                st.setRateAndTranspose (v.rate, factor);
            }

            const int wanted = std::min (n, stretchOutput.getNumSamples());
            const int inputRoom = stretchInput.getNumSamples();
            int fed = 0;

            // Feed what the shifter asks for until it can give a block; a
            // shortfall is played as silence.
            while (st.available() < wanted && fed < inputRoom)
            {
                // At least one frame per pass, so the loop always moves on even when the shifter
                // asks for none.
                const int chunk = std::min ({ std::max (st.framesWanted(), 1), inputRoom - fed, 4 * maxBlock + 16 });
                for (int c = 0; c < 2; ++c)
                {
                    const float* s = src.getReadPointer (std::min (c, srcChannels - 1));
                    float* dst = stretchInput.getWritePointer (c, fed);
                    for (int i = 0; i < chunk; ++i)
                    {
                        const auto frame = (int64_t) v.position + i;
                        // Frames outside the audio are fed as silence; a shifted voice ends by
                        // elapsed output, not by reaching the last frame.
                        dst[i] = frame >= 0 && frame < N ? s[frame] : 0.0f;
                    }
                }
                const float* in[2] { stretchInput.getReadPointer (0, fed), stretchInput.getReadPointer (1, fed) };
                st.process (in, chunk);
                v.position += chunk;
                fed += chunk;
            }

            float* outPtrs[2] { stretchOutput.getWritePointer (0), stretchOutput.getWritePointer (1) };
            const int got = st.retrieve (outPtrs, wanted);
            // Whatever retrieve did not deliver is played as silence.
            for (int c = 0; c < 2; ++c)
                std::fill (outPtrs[c] + std::max (got, 0), outPtrs[c] + wanted, 0.0f);

            for (int i = 0; i < wanted; ++i)
            {
                if (! advanceFade (v))
                {
                    v.active = false;
                    break;
                }
                // The shifter is stereo: output channel 0 takes its left side and every other
                // channel its right.
                out.addSample (0, i, v.gain * v.fade * outPtrs[0][i]);
                for (int c = 1; c < outChannels; ++c)
                    out.addSample (c, i, v.gain * v.fade * outPtrs[1][i]);
            }

            v.outputElapsed += wanted;
            // The region's length in output samples: 48000 frames at rate 1.088 last about 44100
            // samples.
            if (! (v.looping && loopOn) && v.outputElapsed >= std::max (v.endFrame - v.startFrame, 1.0) / v.rate)
                v.active = false;
        }

        if (! v.active)
            endVoice (v);
    }
}
