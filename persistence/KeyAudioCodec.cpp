#include "persistence/StateDocument.h"

#include "engine/CheckedValues.h"
#include "engine/Interpolation.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <juce_audio_formats/juce_audio_formats.h>

// A key's audio travels inside documents as Base64 text of a FLAC stream.
// Reading decodes no more than the stream's header declares and the budget
// allows, and refuses a stream that holds more.

namespace
{
bool writeFlac (const KeyAudio& audio, double headerRate, juce::MemoryBlock& into)
{
    into.reset();
    juce::FlacAudioFormat flac;
    auto* stream = new juce::MemoryOutputStream (into, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream, headerRate, (unsigned int) audio.buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
    {
        delete stream;
        return false;
    }
    return writer->writeFromAudioSampleBuffer (audio.buffer, 0, audio.buffer.getNumSamples());
}
}

juce::String encodeKeyAudio (const KeyAudio& audio)
{
    if (! audio.hasFrames())
        return {};

    // The document's "sr" carries the real rate; the FLAC header names it
    // where FLAC can, and a rate it cannot store never costs the audio.
    const double rate = storedAudioRate (audio);
    juce::MemoryBlock flacData;
    if (! writeFlac (audio, std::round (rate), flacData) && ! writeFlac (audio, 48000.0, flacData))
        return {};

    return juce::Base64::toBase64 (flacData.getData(), flacData.getSize());
}

double storedAudioRate (const KeyAudio& audio) noexcept
{
    return audio.sampleRate > 0.0 && std::isfinite (audio.sampleRate) ? audio.sampleRate : 48000.0;
}

namespace
{
juce::String rateText (double rate)
{
    if (std::isfinite (rate) && rate == std::floor (rate) && std::abs (rate) < 1.0e12)
        return juce::String ((juce::int64) rate);
    return juce::String (rate);
}

// Decodes a FLAC stream from memory into a key's buffer. The stream's header
// says how long it is, so the budget is checked before anything is decoded
// and the samples go straight to their place; a stream that holds more than
// its header said is refused, one of unknown length grows within the budget.
struct FlacMemoryDecode
{
    const unsigned char* data = nullptr;
    size_t size = 0, read = 0;
    juce::int64 maxSamples = 0;
    unsigned channels = 0;   // as the header or the first frame has them (at most two are kept)
    juce::int64 declaredFrames = 0;   // 0: the header does not say
    juce::int64 frames = 0;
    juce::AudioBuffer<float> buffer;
    bool refused = false;

    int kept() const noexcept { return (int) std::min (channels, 2u); }

    bool makeRoom (juce::int64 needed)
    {
        if (needed * kept() > maxSamples || needed > std::numeric_limits<int>::max())
            return false;
        if (needed <= buffer.getNumSamples())
            return true;
        const auto grown = declaredFrames > 0
                               ? needed
                               : std::min ({ std::max (needed, (juce::int64) buffer.getNumSamples() * 2),
                                             maxSamples / kept(), (juce::int64) std::numeric_limits<int>::max() });
        // No exception may unwind through the C library that calls back here.
        try
        {
            buffer.setSize (kept(), (int) grown, true, false, true);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        return true;
    }

    static FLAC__StreamDecoderReadStatus onRead (const FLAC__StreamDecoder*, FLAC__byte out[], size_t* bytes,
                                                 void* client)
    {
        auto& d = *static_cast<FlacMemoryDecode*> (client);
        const size_t n = std::min (*bytes, d.size - d.read);
        if (n == 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        std::memcpy (out, d.data + d.read, n);
        d.read += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        auto& d = *static_cast<FlacMemoryDecode*> (client);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO || d.channels != 0)
            return;
        const auto& info = metadata->data.stream_info;
        d.channels = info.channels;
        d.declaredFrames = (juce::int64) info.total_samples;
        if (d.declaredFrames > 0 && ! d.makeRoom (d.declaredFrames))
            d.refused = true;
    }

    static FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const samples[], void* client)
    {
        auto& d = *static_cast<FlacMemoryDecode*> (client);
        const unsigned channels = frame->header.channels;
        const unsigned bits = frame->header.bits_per_sample;
        const unsigned blockSize = frame->header.blocksize;
        if (d.channels == 0)
            d.channels = channels;

        const auto total = d.frames + blockSize;
        if (d.refused || channels != d.channels || bits < 4 || bits > 32
            || (d.declaredFrames > 0 && total > d.declaredFrames) || ! d.makeRoom (total))
        {
            d.refused = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        const float scale = 1.0f / (float) ((juce::int64) 1 << (bits - 1));
        for (int c = 0; c < d.kept(); ++c)
        {
            float* dst = d.buffer.getWritePointer (c, (int) d.frames);
            for (unsigned i = 0; i < blockSize; ++i)
                dst[i] = (float) samples[c][i] * scale;
        }
        d.frames = total;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};
}

std::shared_ptr<KeyAudio> decodeKeyAudio (const juce::String& base64, double sampleRate, double bpm, double tailMs,
                                          int rootNote, juce::int64 maxSamples)
{
    juce::MemoryOutputStream decoded;
    if (base64.isEmpty() || maxSamples <= 0 || ! juce::Base64::convertFromBase64 (decoded, base64)
        || decoded.getDataSize() < 4 || std::memcmp (decoded.getData(), "fLaC", 4) != 0)
        return nullptr;

    FlacMemoryDecode d;
    d.data = static_cast<const unsigned char*> (decoded.getData());
    d.size = decoded.getDataSize();
    d.maxSamples = maxSamples;

    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return nullptr;

    bool ok = false;
    try
    {
        ok = FLAC__stream_decoder_init_stream (decoder, &FlacMemoryDecode::onRead, nullptr, nullptr, nullptr, nullptr,
                                               &FlacMemoryDecode::onWrite, &FlacMemoryDecode::onMetadata,
                                               &FlacMemoryDecode::onError, &d)
                 == FLAC__STREAM_DECODER_INIT_STATUS_OK
             && FLAC__stream_decoder_process_until_end_of_stream (decoder);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    FLAC__stream_decoder_delete (decoder);

    if (! ok || d.refused || d.frames == 0)
        return nullptr;

    try
    {
        auto audio = std::make_shared<KeyAudio>();
        audio->buffer = std::move (d.buffer);
        // A stream shorter than its header said keeps only what it holds: the
        // room made for the rest is given back.
        audio->buffer.setSize (d.kept(), (int) d.frames, true, false, d.frames == audio->buffer.getNumSamples());
        audio->sampleRate = sampleRate;
        audio->bpm = bpm;
        audio->tailMs = tailMs;
        audio->rootNote = rootNote;
        return audio;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

juce::String refusedAudioRateNotice (double rate, int key)
{
    return "Audio on key " + keyNoteName (key) + " was not loaded: its sample rate (" + rateText (rate)
           + " Hz) is outside 1\u2013768 kHz.";
}

void keepAudioRate (KeyAudio& audio, int key, juce::StringArray* notices)
{
    const double from = audio.sampleRate;
    if (! (from > checked::maxKeptAudioRate) || ! audio.hasFrames())
        return;

    // Without the memory to resample it, the audio stays at its own rate,
    // which keys accept too.
    try
    {
        resampleToKeptRate (audio);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }

    if (notices != nullptr)
        notices->add ("Audio on key " + keyNoteName (key) + " was resampled from " + rateText (from)
                      + " Hz to 384 kHz.");
}

void resampleToKeptRate (KeyAudio& audio)
{
    const double from = audio.sampleRate;

    // Down to the kept rate with its pitch and length: a low-pass below the
    // new Nyquist frequency, then cubic interpolation.
    const double ratio = from / checked::maxKeptAudioRate;
    const int inFrames = audio.buffer.getNumSamples();
    const int outFrames = std::max (1, (int) std::floor (inFrames / ratio));
    const int channels = audio.buffer.getNumChannels();
    juce::AudioBuffer<float> resampled (channels, outFrames);
    // Both ends are extended with their own sample, so the filter starts
    // settled and the interpolator never reads past the audio.
    constexpr int pad = 64;
    std::vector<float> input ((size_t) (inFrames + 2 * pad));
    const auto lowPass = juce::IIRCoefficients::makeLowPass (from, 0.45 * checked::maxKeptAudioRate);
    for (int c = 0; c < channels; ++c)
    {
        const float* source = audio.buffer.getReadPointer (c);
        std::fill_n (input.begin(), pad, source[0]);
        std::copy_n (source, inFrames, input.begin() + pad);
        std::fill_n (input.begin() + pad + inFrames, pad, source[inFrames - 1]);
        for (int pass = 0; pass < 2; ++pass)
        {
            juce::IIRFilter filter;
            filter.setCoefficients (lowPass);
            filter.processSamples (input.data(), (int) input.size());
        }
        float* out = resampled.getWritePointer (c);
        for (int j = 0; j < outFrames; ++j)
        {
            const double position = j * ratio;
            const auto i = (size_t) position + pad;
            out[j] = catmullRom (input[i - 1], input[i], input[i + 1], input[i + 2],
                                 (float) (position - std::floor (position)));
        }
    }
    audio.buffer = std::move (resampled);
    audio.sampleRate = checked::maxKeptAudioRate;
}
