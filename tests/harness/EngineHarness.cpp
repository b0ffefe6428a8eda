/*
 * Implements the harness that plays host to an engine. A constructor takes an owned or borrowed
 * engine, attaches the fake play head and calls prepareToPlay when the options ask for them. Tests
 * queue MIDI through schedule and its wrappers. runUntil and runBlocks then repeat runOneBlock,
 * which moves due messages into the block, processes it, does the message thread's share and
 * advances the clock and the play head. Free helpers build clips and state documents, filter the
 * collected output, and point QUORVEL_DATA_DIR at temporary folders.
 */
#include "tests/harness/EngineHarness.h"

#include "persistence/SafeXml.h"
#include "persistence/StateDocument.h"

#include <algorithm>

namespace qtest
{
juce::Optional<juce::AudioPlayHead::PositionInfo> FakePlayHead::getPosition() const
{
    // With no position the engine sees a host that answers empty; otherwise every field is passed
    // on, including any left unset.
    if (! hasPosition)
        return {};

    PositionInfo info;
    info.setIsPlaying (playing);
    info.setBpm (bpm);
    info.setPpqPosition (ppq);
    info.setTimeSignature (timeSignature);
    return info;
}

EngineHarness::EngineHarness() : EngineHarness (Options {}) {}

EngineHarness::EngineHarness (Options options) : EngineHarness (nullptr, options) {}

EngineHarness::EngineHarness (Engine& engine) : EngineHarness (&engine, Options {}) {}

EngineHarness::EngineHarness (Engine& engine, Options options) : EngineHarness (&engine, options) {}

// owned is declared before processor, so it exists when processor is chosen; the harness points at
// its own engine only when none was passed.
EngineHarness::EngineHarness (Engine* engine, Options options)
    : opts (options), owned (engine == nullptr ? std::make_unique<Engine>() : nullptr),
      processor (engine == nullptr ? owned.get() : engine)
{
    // At least one frame even for a zero or negative block size; buffers are reserved up front so
    // early blocks don't grow them.
    audio.setSize (2, std::max (1, opts.blockSize));
    midi.ensureSize (64 * 1024);
    pending.reserve (4096);
    allOutput.reserve (4096);

    if (opts.withPlayHead)
        processor->setPlayHead (&playHead);

    if (opts.prepare)
        processor->prepareToPlay (opts.sampleRate, opts.blockSize);
}

void EngineHarness::setClip (int key, KeySequence clip, int layer)
{
    // Recomputed before the lock is taken, so the locked section only moves the clip in.
    clip.recompute();
    auto& p = *processor;
    {
        const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
        // Layers 1 to 3 go to upperKeys[layer − 1] (layer 2 lands in upperKeys[1]); 0 and any
        // other value go to keys.
        if (layer >= 1 && layer <= 3)
            p.upperKeys[(size_t) layer - 1][(size_t) key] = std::move (clip);
        else
            p.keys[(size_t) key] = std::move (clip);
    }
    // As an edit on the message thread does; nothing else runs meanwhile.
    p.makeVoiceRoom();
}

void EngineHarness::focusLayer (int layer, int visibleLayers)
{
    processor->layout.setVisibleLayers (visibleLayers);
    processor->layout.setFocusedLayer (layer);
    processor->playLayer = layer;
}

void EngineHarness::schedule (int64_t time, const juce::MidiMessage& message)
{
    // Searches only unsent messages, and places a message after those of equal time so they keep
    // their scheduling order. A time already past lands at nextPending and goes out at offset 0 of
    // the next block.
    const auto at = std::upper_bound (pending.begin() + (std::ptrdiff_t) nextPending, pending.end(), time,
                                      [] (int64_t t, const TimedMessage& m) { return t < m.time; });
    pending.insert (at, TimedMessage { time, message });
}

void EngineHarness::noteOn (int64_t time, int key, int velocity, int channel)
{
    schedule (time, juce::MidiMessage::noteOn (channel, key, (juce::uint8) velocity));
}

void EngineHarness::noteOff (int64_t time, int key, int channel)
{
    schedule (time, juce::MidiMessage::noteOff (channel, key, (juce::uint8) 0));
}

void EngineHarness::controller (int64_t time, int number, int value, int channel)
{
    schedule (time, juce::MidiMessage::controllerEvent (channel, number, value));
}

int EngineHarness::modifierKey (int index) const { return processor->layout.appliedZone() + index; }

std::vector<TimedMessage> EngineHarness::runOneBlock()
{
    const int n = opts.blockSize;
    midi.clear();

    // Takes messages with time below clock + n; with clock 256 and n 128, times 256 to 383 land at
    // offsets 0 to 127.
    while (nextPending < pending.size() && pending[nextPending].time < clock + n)
    {
        const auto& m = pending[nextPending];
        midi.addEvent (m.message, (int) std::max<int64_t> (0, m.time - clock));
        ++nextPending;
    }

    // Drops sent messages only once there are over 4096 and they are more than half of the vector,
    // so erasing stays rare; the index restarts at 0.
    if (nextPending > 4096 && nextPending * 2 > pending.size())
    {
        pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) nextPending);
        nextPending = 0;
    }

    // Restores the 2 × n shape without reallocating.
    audio.setSize (2, n, false, false, true);
    if (beforeBlock != nullptr)
        beforeBlock();
    processor->processBlock (audio, midi);
    if (afterBlock != nullptr)
        afterBlock();
    // What the engine's timer does on a host's message thread, which no test runs.
    if (serviceBetweenBlocks)
        processor->serviceAudioThreadRoom();

    if (captureAudio)
        for (int c = 0; c < 2; ++c)
            audioOut[(size_t) c].insert (audioOut[(size_t) c].end(), audio.getReadPointer (c),
                                         audio.getReadPointer (c) + n);

    std::vector<TimedMessage> sent;
    // After processBlock the MIDI buffer holds what the engine sent; offsets become absolute times
    // by adding the clock of this block.
    for (const auto meta : midi)
        sent.push_back ({ clock + meta.samplePosition, meta.getMessage() });

    clock += n;

    // Advances by seconds × beats per second, with 120 bpm when none is set: 128 samples at 48000
    // Hz and 120 bpm move ppq by about 0.00533.
    if (playHead.playing && playHead.ppq.hasValue())
    {
        const double bpm = playHead.bpm.hasValue() ? *playHead.bpm : 120.0;
        playHead.ppq = *playHead.ppq + n / opts.sampleRate * bpm / 60.0;
    }

    allOutput.insert (allOutput.end(), sent.begin(), sent.end());
    return sent;
}

std::vector<TimedMessage> EngineHarness::runUntil (int64_t time)
{
    std::vector<TimedMessage> sent;
    // Runs whole blocks only, so the clock can pass the target: runUntil (200) with 128-sample
    // blocks leaves it at 256.
    while (clock < time)
    {
        auto block = runOneBlock();
        sent.insert (sent.end(), block.begin(), block.end());
    }
    return sent;
}

std::vector<TimedMessage> EngineHarness::runBlocks (int count)
{
    return runUntil (clock + (int64_t) count * opts.blockSize);
}

void loadAudioKeys (Engine& p, const std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>>& audio,
                    const std::vector<std::pair<int, KeySequence>>& clips)
{
    // A fresh root that holds only the Keys element. Keys not listed stay empty, and for a
    // repeated key the later entry wins.
    juce::XmlElement root ("QuorvelState");
    root.setAttribute ("version", "5");
    Engine::KeyArray sequences;
    Engine::AudioArray audioArray;
    for (const auto& [key, a] : audio)
        audioArray[(size_t) key] = a;
    for (const auto& [key, clip] : clips)
        sequences[(size_t) key] = clip;
    p.writeKeysXml (root, sequences, audioArray, "Keys");

    juce::MemoryBlock block;
    writeXmlToBinary (root, block);
    // Loaded through setStateInformation, the same call a host makes.
    p.setStateInformation (block.getData(), (int) block.getSize());
}

KeySequence makeClip (const std::vector<ClipNote>& notes, double bpm, double tailMs)
{
    KeySequence clip;
    std::vector<double> times;
    // Each note adds an on and an off event with its absolute time; rebuildWaits turns those times
    // into the events' waits. Notes {60, 0, 100} and {64, 200, 100} give times 0, 100, 200 and
    // 300.
    for (const auto& n : notes)
    {
        clip.events.push_back ({ n.note, n.velocity, n.channel, true, 0.0 });
        times.push_back (n.startMs);
        clip.events.push_back ({ n.note, 0, n.channel, false, 0.0 });
        times.push_back (n.startMs + n.lengthMs);
    }
    rebuildWaits (clip.events, times);
    clip.bpm = bpm;
    clip.tailMs = tailMs;
    clip.recompute();
    return clip;
}

juce::File useTemporaryDataFolder()
{
    const auto folder = uniqueTempFile ("quorvel-test-data");
    folder.createDirectory();
    // Process-wide and never restored; the caller deletes the folder.
    setenv ("QUORVEL_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
    return folder;
}

// The old value is read in the initialiser, before the body replaces it.
ScopedDataFolder::ScopedDataFolder() : previous (juce::SystemStats::getEnvironmentVariable ("QUORVEL_DATA_DIR", {}))
{
    folder = uniqueTempFile ("quorvel-case");
    folder.createDirectory();
    setenv ("QUORVEL_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
}

ScopedDataFolder::~ScopedDataFolder()
{
    setenv ("QUORVEL_DATA_DIR", previous.toRawUTF8(), 1);
    folder.deleteRecursively();
}

std::vector<TimedMessage> messagesWhere (const std::vector<TimedMessage>& messages,
                                         const std::function<bool (const juce::MidiMessage&)>& keep)
{
    std::vector<TimedMessage> result;
    // Keeps the input order.
    for (const auto& m : messages)
        if (keep (m.message))
            result.push_back (m);
    return result;
}

std::vector<TimedMessage> notesOf (const std::vector<TimedMessage>& messages, int note)
{
    return messagesWhere (messages, [note] (const juce::MidiMessage& m)
                          { return (m.isNoteOn() || m.isNoteOff()) && m.getNoteNumber() == note; });
}

std::vector<TimedMessage> noteOnsOf (const std::vector<TimedMessage>& messages)
{
    return messagesWhere (messages, [] (const juce::MidiMessage& m) { return m.isNoteOn(); });
}

std::vector<TimedMessage> noteOffsOf (const std::vector<TimedMessage>& messages)
{
    return messagesWhere (messages, [] (const juce::MidiMessage& m) { return m.isNoteOff(); });
}

juce::MidiMessage makeMessage (std::initializer_list<int> bytes)
{
    std::vector<juce::uint8> data;
    // Each int is cut to its low byte.
    for (int b : bytes)
        data.push_back ((juce::uint8) b);
    return juce::MidiMessage (data.data(), (int) data.size());
}

juce::File uniqueTempFile (const juce::String& prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile (prefix + "-" + juce::Uuid().toDashedString());
}
}
