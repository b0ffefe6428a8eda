#pragma once

#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

#include "engine/KeySequence.h"

namespace juce
{
class AudioFormatReader;
}

// All the audio one document may hold, over all its keys: ten minutes of
// stereo at 48 kHz, in samples (frames times channels).
inline constexpr juce::int64 maxDocumentAudioSamples = 10ll * 60 * 48000 * 2;

// A key's audio as Base64 text of a 24-bit FLAC file, and back (at most two
// channels; null when the text is not a readable FLAC stream, or when it
// holds more than maxSamples samples).
juce::String encodeKeyAudio (const KeyAudio& audio);
// The rate a document stores for the audio (48000 for one not above 0).
double storedAudioRate (const KeyAudio& audio) noexcept;
std::shared_ptr<KeyAudio> decodeKeyAudio (const juce::String& base64, double sampleRate, double bpm, double tailMs,
                                          int rootNote, juce::int64 maxSamples = maxDocumentAudioSamples);

// Keys accept audio at 1 to 768 kHz (checked::audioRate): the notice for
// audio refused for its rate.
juce::String refusedAudioRateNotice (double rate, int key);
// Audio faster than 384 kHz is resampled to it, keeping its pitch and length,
// and a notice says so.
void keepAudioRate (KeyAudio& audio, int key, juce::StringArray* notices);
void resampleToKeptRate (KeyAudio& audio);

// The "E" elements of a clip (note, velocity, channel, on, wait), shared by the
// state document and the clip text; written before the element's other children.
void writeEventElements (juce::XmlElement& key, const std::vector<SeqEvent>& events);
SeqEvent readEventElement (const juce::XmlElement& e);

// Audio from a reader as a key's audio: at most two channels, and nothing
// when the reader claims more than maxFrames.
std::shared_ptr<KeyAudio> readAudioForKey (juce::AudioFormatReader& reader, juce::int64 maxFrames);
