#include "persistence/StateDocument.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include <juce_audio_formats/juce_audio_formats.h>

// A key's audio travels inside documents as Base64 text of a FLAC stream.
// Reading decodes what the stream really holds, whatever its header claims,
// and stops at the budget it is given.

juce::String encodeKeyAudio (const KeyAudio& audio)
{
    const int channels = audio.buffer.getNumChannels();
    const int frames = audio.buffer.getNumSamples();
    if (channels <= 0 || frames <= 0)
        return {};

    juce::MemoryBlock flacData;
    {
        juce::FlacAudioFormat flac;
        auto* stream = new juce::MemoryOutputStream (flacData, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (
            stream, audio.sampleRate > 0.0 ? audio.sampleRate : 48000.0, (unsigned int) channels, 24, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        if (! writer->writeFromAudioSampleBuffer (audio.buffer, 0, frames))
            return {};
    }

    return juce::Base64::toBase64 (flacData.getData(), flacData.getSize());
}

namespace
{
struct FlacMemoryDecode
{
    const unsigned char* data = nullptr;
    size_t size = 0, read = 0;
    juce::int64 maxSamples = 0;
    unsigned channels = 0;   // as the first frame has them (at most two are kept)
    std::vector<float> samples[2];
    bool refused = false;

    static FLAC__StreamDecoderReadStatus onRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* client)
    {
        auto& d = *static_cast<FlacMemoryDecode*> (client);
        const size_t n = std::min (*bytes, d.size - d.read);
        if (n == 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        std::memcpy (buffer, d.data + d.read, n);
        d.read += n;
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderWriteStatus onWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client)
    {
        auto& d = *static_cast<FlacMemoryDecode*> (client);
        const unsigned channels = frame->header.channels;
        const unsigned bits = frame->header.bits_per_sample;
        const unsigned blockSize = frame->header.blocksize;
        if (d.channels == 0)
            d.channels = channels;

        const auto kept = (juce::int64) std::min (d.channels, 2u);
        const auto total = (juce::int64) d.samples[0].size() + blockSize;
        if (channels != d.channels || bits < 4 || bits > 32 || total * kept > d.maxSamples)
        {
            d.refused = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        const float scale = 1.0f / (float) ((juce::int64) 1 << (bits - 1));
        for (juce::int64 c = 0; c < kept; ++c)
            for (unsigned i = 0; i < blockSize; ++i)
                d.samples[c].push_back ((float) buffer[c][i] * scale);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}
};
}

std::shared_ptr<const KeyAudio> decodeKeyAudio (const juce::String& base64, double sampleRate, double bpm,
                                                double tailMs, int rootNote, juce::int64 maxSamples)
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
                                               &FlacMemoryDecode::onWrite, nullptr, &FlacMemoryDecode::onError, &d)
                 == FLAC__STREAM_DECODER_INIT_STATUS_OK
             && FLAC__stream_decoder_process_until_end_of_stream (decoder);
    }
    catch (const std::bad_alloc&)
    {
        ok = false;
    }
    FLAC__stream_decoder_delete (decoder);

    const auto frames = d.samples[0].size();
    if (! ok || d.refused || frames == 0 || frames > (size_t) std::numeric_limits<int>::max())
        return nullptr;

    auto audio = std::make_shared<KeyAudio>();
    const int channels = (int) std::min (d.channels, 2u);
    audio->buffer.setSize (channels, (int) frames);
    for (int c = 0; c < channels; ++c)
        std::copy (d.samples[c].begin(), d.samples[c].end(), audio->buffer.getWritePointer (c));

    audio->sampleRate = sampleRate;
    audio->bpm = bpm;
    audio->tailMs = tailMs;
    audio->rootNote = rootNote;
    return audio;
}
