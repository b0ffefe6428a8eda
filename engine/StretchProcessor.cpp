#include "engine/StretchProcessor.h"

#include "engine/Interpolation.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

using RubberBand::RubberBandStretcher;

StretchProcessor::StretchProcessor() = default;
StretchProcessor::~StretchProcessor() = default;

void StretchProcessor::prepare (int maximumBlockSize, double sampleRate, Engine engine, unsigned speedOptions)
{
    // A library that throws leaves this shifter unprepared: its voices then
    // play at the audio's own pitch.
    try
    {
        prepareLibrary (maximumBlockSize, sampleRate, engine, speedOptions);
    }
    catch (...)
    {
        stretcher.reset();
        touch.reset();
    }
}

void StretchProcessor::prepareLibrary (int maximumBlockSize, double sampleRate, Engine engine, unsigned speedOptions)
{
    maxBlock = std::max (1, maximumBlockSize);
    stretcher.reset();
    touch.reset();
    const auto rate = (unsigned) std::clamp (sampleRate, 1.0, 4.0e6);

    if (engine == Engine::soundTouch)
    {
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
        return;
    }

    auto options =
        RubberBandStretcher::OptionProcessRealTime
        | (engine == Engine::finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster);
    if (engine == Engine::fasterLight)
        speedOptions = windowShort | pitchHighSpeed | transientsSmooth | phaseIndependent | channelsTogether;
    if (engine != Engine::finer)
    {
        const std::pair<unsigned, int> libraryOptions[] {
            { windowShort, RubberBandStretcher::OptionWindowShort },
            { pitchHighSpeed, RubberBandStretcher::OptionPitchHighSpeed },
            { transientsSmooth, RubberBandStretcher::OptionTransientsSmooth },
            { phaseIndependent, RubberBandStretcher::OptionPhaseIndependent },
            { channelsTogether, RubberBandStretcher::OptionChannelsTogether },
        };
        for (const auto& [ours, library] : libraryOptions)
            if ((speedOptions & ours) != 0)
                options |= library;
    }
    stretcher = std::make_unique<RubberBandStretcher> (rate, 2, options, 1.0, 1.0);
    // Room for the largest input a call feeds.
    stretcher->setMaxProcessSize ((size_t) maxBlock * 4 + 16);
}

void StretchProcessor::reset()
{
    if (stretcher != nullptr)
        stretcher->reset();
    if (touch != nullptr)
        touch->clear();
    toDiscard = 0;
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
    if (touch != nullptr)
    {
        // Stretch by the transposition, then read the stretched frames `pitch` at a time.
        // (Within the tempi its buffers were grown for in prepare.)
        touch->setTempo (std::clamp (rate / pitch, 1.0 / 16.0, 16.0));
        step = pitch;
        return;
    }
    stretcher->setTimeRatio (1.0 / rate);
    stretcher->setPitchScale (pitch);
}

void StretchProcessor::prime()
{
    if (stretcher == nullptr)
        return;

    static const float silence[256] {};
    const float* channels[2] { silence, silence };
    int pad = (int) stretcher->getPreferredStartPad();
    while (pad > 0)
    {
        const int chunk = std::min (pad, 256);
        stretcher->process (channels, (size_t) chunk, false);
        pad -= chunk;
    }
    toDiscard = (int) stretcher->getStartDelay();
}

int StretchProcessor::framesWanted() const
{
    if (touch != nullptr)
        return std::max (1, touch->getSetting (SETTING_NOMINAL_INPUT_SEQUENCE));
    return stretcher != nullptr ? (int) stretcher->getSamplesRequired() : 0;
}

void StretchProcessor::process (const float* const* input, int frames)
{
    if (! isPrepared() || frames <= 0)
        return;
    if (touch != nullptr)
    {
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
        return;
    }
    stretcher->process (input, (size_t) frames, false);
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
    if (touch != nullptr)
    {
        // Frames an output frame can be read from: up to two ahead of its position.
        const double usable = (double) (heldCount + (int) touch->numSamples()) - 3.0 - readPos;
        return usable < 0.0 ? 0 : (int) (usable / step) + 1;
    }
    if (stretcher == nullptr)
        return 0;
    const int a = stretcher->available();
    return std::max (0, a - toDiscard);
}

int StretchProcessor::retrieve (float* const* output, int frames)
{
    if (! isPrepared() || frames <= 0)
        return 0;

    if (touch != nullptr)
    {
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
                // Four-point cubic (Catmull-Rom) between frames i and i + 1.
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

    while (toDiscard > 0 && stretcher->available() > 0)
    {
        float* scratch[2] { discardBuffer[0], discardBuffer[1] };
        const int got =
            (int) stretcher->retrieve (scratch, (size_t) std::min ({ toDiscard, 256, stretcher->available() }));
        if (got <= 0)
            break;
        toDiscard -= got;
    }

    if (toDiscard > 0)
        return 0;

    return (int) stretcher->retrieve (output, (size_t) std::min (frames, std::max (0, stretcher->available())));
}
