#include "engine/StretchProcessor.h"

#include "engine/Interpolation.h"

#include <algorithm>
#include <cmath>

#include <soundtouch/SoundTouch.h>

StretchProcessor::StretchProcessor() = default;
StretchProcessor::~StretchProcessor() = default;

void StretchProcessor::prepare (int maximumBlockSize, double sampleRate)
{
    // A library that throws leaves this shifter unprepared: its voices then
    // play at the audio's own pitch.
    try
    {
        prepareLibrary (maximumBlockSize, sampleRate);
    }
    catch (...)
    {
        touch.reset();
    }
}

void StretchProcessor::prepareLibrary (int maximumBlockSize, double sampleRate)
{
    maxBlock = std::max (1, maximumBlockSize);
    touch.reset();
    const auto rate = (unsigned) std::clamp (sampleRate, 1.0, 4.0e6);

    touch = std::make_unique<soundtouch::SoundTouch>();
    // SoundTouch sizes its windows from the rate and refuses one above
    // 192 kHz. It stretches frames whatever their rate, and the pitch
    // comes from our resampler, so a faster host only gets windows that
    // are shorter in time.
    touch->setSampleRate (std::min (rate, maxSoundTouchRate));
    touch->setChannels (2);
    touch->setSetting (SETTING_USE_QUICKSEEK, 1);
    touch->setSetting (SETTING_USE_AA_FILTER, 0);
    interleaved.assign ((size_t) (maxBlock * 4 + maxStartInput + 16) * 2, 0.0f);
    // Output of up to 4 times the rate at up to 4 times the pitch, and history.
    for (auto& h : held)
        h.assign ((size_t) (16 * maxBlock + 64), 0.0f);
    // SoundTouch grows its buffers as it goes: let it grow them here, at
    // the slowest and fastest tempo a voice uses, so the audio thread never allocates.
    for (const double tempo : { 1.0 / 16.0, 16.0 })
    {
        touch->setTempo (tempo);
        for (int i = 0; i < 4; ++i)
        {
            touch->putSamples (interleaved.data(), (unsigned) (interleaved.size() / 2));
            while (touch->receiveSamples (interleaved.data(), (unsigned) (interleaved.size() / 2)) > 0)
            {
            }
        }
    }
    std::fill (interleaved.begin(), interleaved.end(), 0.0f);
    touch->clear();
    reset();
}

void StretchProcessor::reset()
{
    if (touch != nullptr)
        touch->clear();
    heldCount = 1;   // one silent frame of history
    for (auto& h : held)
        if (! h.empty())
            h[0] = 0.0f;
    readPos = 1.0;
}

void StretchProcessor::setRateAndTranspose (double rate, double transposeFactor)
{
    if (! isPrepared())
        return;

    // Reading `rate` frames per output sample: the time ratio shortens by the
    // rate, and the pitch is raised by it so the material keeps its own pitch.
    rate = rate > 0.0 ? rate : 1.0;
    const double pitch = std::max (1.0e-3, transposeFactor * rate);
    // Stretch by the transposition, then read the stretched frames `pitch` at a time.
    // (Within the tempi its buffers were grown for in prepare.)
    touch->setTempo (std::clamp (rate / pitch, 1.0 / 16.0, 16.0));
    step = pitch;
}

int StretchProcessor::framesWanted() const
{
    return touch != nullptr ? std::max (1, touch->getSetting (SETTING_NOMINAL_INPUT_SEQUENCE)) : 0;
}

void StretchProcessor::process (const float* const* input, int frames)
{
    if (! isPrepared() || frames <= 0)
        return;
    // In pieces that fit the interleaving buffer.
    const int room = (int) interleaved.size() / 2;
    for (int done = 0; done < frames;)
    {
        const int chunk = std::min (frames - done, room);
        for (int i = 0; i < chunk; ++i)
        {
            interleaved[(size_t) (2 * i)] = input[0][done + i];
            interleaved[(size_t) (2 * i + 1)] = input[1][done + i];
        }
        touch->putSamples (interleaved.data(), (unsigned) chunk);
        done += chunk;
    }
}

int StretchProcessor::pull (int frames)
{
    const int room = (int) held[0].size() - heldCount;
    frames = std::min ({ frames, room, (int) interleaved.size() / 2 });
    if (frames <= 0)
        return 0;
    const int got = (int) touch->receiveSamples (interleaved.data(), (unsigned) frames);
    for (int i = 0; i < got; ++i)
    {
        held[0][(size_t) (heldCount + i)] = interleaved[(size_t) (2 * i)];
        held[1][(size_t) (heldCount + i)] = interleaved[(size_t) (2 * i + 1)];
    }
    heldCount += got;
    return got;
}

int StretchProcessor::available() const
{
    if (touch == nullptr)
        return 0;
    // Frames an output frame can be read from: up to two ahead of its position.
    const double usable = (double) (heldCount + (int) touch->numSamples()) - 3.0 - readPos;
    return usable < 0.0 ? 0 : (int) (usable / step) + 1;
}

int StretchProcessor::retrieve (float* const* output, int frames)
{
    if (! isPrepared() || frames <= 0)
        return 0;

    const int n = std::min (frames, available());
    if (n <= 0)
        return 0;
    pull ((int) std::ceil (readPos + (n - 1) * step) + 3 - heldCount);
    int made = 0;
    for (; made < n; ++made)
    {
        const int i = (int) readPos;
        if (i + 2 >= heldCount)
            break;
        const auto t = (float) (readPos - i);
        for (int c = 0; c < 2; ++c)
        {
            // Between frames i and i + 1, from i - 1 to i + 2.
            const float* x = held[c].data() + i;
            output[c][made] = catmullRom (x[-1], x[0], x[1], x[2], t);
        }
        readPos += step;
    }
    // Keep one frame of history before the next read.
    const int drop = std::min ((int) readPos - 1, heldCount);
    if (drop > 0)
    {
        for (auto& h : held)
            std::copy (h.begin() + drop, h.begin() + heldCount, h.begin());
        heldCount -= drop;
        readPos -= drop;
    }
    return made;
}
