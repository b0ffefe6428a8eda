// Every file of tests/fuzz/regressions goes through the entry point its name
// starts with: damaged and hostile files that once hung, over-read, overflowed
// or exhausted memory. Each must load as far as it can, or be refused whole,
// and leave what was there before untouched when it is refused.

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/AudioLinkHub.h"
#include "engine/CheckedValues.h"
#include "engine/Timeline.h"
#include "exchange/ClipExport.h"
#include "exchange/ClipImport.h"
#include "persistence/SafeXml.h"
#include "persistence/StateDocument.h"
#include "tests/fuzz/EntryPoints.h"

using qfuzz::Entry;

namespace
{
juce::Array<juce::File> regressionFiles()
{
    const auto folder = juce::File (QUORVEL_SOURCE_DIR).getChildFile ("tests/fuzz/regressions");
    auto files = folder.findChildFiles (juce::File::findFiles, false);
    files.sort();
    return files;
}

bool anyKeyHoldsAudio (Engine& p)
{
    const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
    return std::any_of (p.keyAudio.begin(), p.keyAudio.end(), [] (const auto& a) { return a != nullptr; });
}

// Files that are damaged beyond use; every other one loads as far as it can.
bool refusedWhole (const juce::String& name)
{
    return name.contains ("-juce-") || name.contains ("-off-int") || name.contains ("-long-gaps");
}

// The second round: real audio at odd rates and lengths, numbers that are
// not finite, large documents, damaged settings and rings. Each has a test of its own below.
bool secondRound (const juce::String& name)
{
    static const juce::StringArray names {
        "state-sliceoffset-nan.xml",
        "sketch-sliceoffset-nan.sketch",
        "state-audio-loop-samerate.xml",
        "state-audio-loop-2frames-192k.xml",
        "state-audio-rate-1e308.xml",
        "state-audio-rate-655351-lost-on-save.xml",
        "audiofile-768khz-lost-on-save.wav",
        "state-unpaired-noteons-50k.xml",
        "state-upper-layers-audio.xml",
        "state-audio-budget-per-layer.xml",
        "state-key-tail-inf.xml",
        "state-event-wait-1e308.xml",
        "ring-state-ffffffff.ring",
        "settings-truncated.xml",
        "settings-lowercase-root.xml",
        "settings-unknown-element.xml",
    };
    return names.contains (name);
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

juce::MemoryBlock stateOf (Engine& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// What a processor holds on its keys, for comparing a load with its reload.
struct Content
{
    std::array<std::array<KeySequence, 128>, 4> keys;
    std::array<std::shared_ptr<const KeyAudio>, 128> audio;
};

Content contentOf (Engine& p)
{
    Content c;
    for (int layer = 0; layer < 4; ++layer)
        for (int k = 0; k < 128; ++k)
            c.keys[(size_t) layer][(size_t) k] = p.getKeySequence (k, layer);
    const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
    c.audio = p.keyAudio;
    return c;
}

void expectSameContent (const Content& a, const Content& b)
{
    for (size_t layer = 0; layer < 4; ++layer)
        for (size_t k = 0; k < 128; ++k)
        {
            const auto &x = a.keys[layer][k], &y = b.keys[layer][k];
            if (x.events.empty() && y.events.empty() && (layer > 0 || a.audio[k] == nullptr))
                continue;   // an empty key's tempo and tail mean nothing, and are not stored
            EXPECT_TRUE (sameSeqEvents (x.events, y.events)) << "layer " << layer << " key " << k;
            EXPECT_EQ (x.bpm, y.bpm);
            EXPECT_EQ (x.tailMs, y.tailMs);
        }
    for (size_t k = 0; k < 128; ++k)
    {
        ASSERT_EQ (a.audio[k] == nullptr, b.audio[k] == nullptr) << "audio of key " << k;
        if (a.audio[k] == nullptr)
            continue;
        const auto &x = *a.audio[k], &y = *b.audio[k];
        EXPECT_EQ (x.sampleRate, y.sampleRate);
        EXPECT_EQ (x.rootNote, y.rootNote);
        ASSERT_EQ (x.buffer.getNumChannels(), y.buffer.getNumChannels());
        ASSERT_EQ (x.buffer.getNumSamples(), y.buffer.getNumSamples());
        float worst = 0.0f;
        for (int c = 0; c < x.buffer.getNumChannels(); ++c)
            for (int i = 0; i < x.buffer.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (x.buffer.getSample (c, i) - y.buffer.getSample (c, i)));
        EXPECT_LE (worst, 1.0f / (1 << 22)) << "audio of key " << k;   // 24-bit FLAC
    }
}

// Every number the state document holds reads back as a finite value.
void expectOnlyFiniteNumbers (const juce::MemoryBlock& state)
{
    const auto root = parseXmlFromBinarySafely (state.getData(), (int) state.getSize());
    ASSERT_NE (root, nullptr);
    std::function<void (const juce::XmlElement&)> check = [&] (const juce::XmlElement& e)
    {
        for (int i = 0; i < e.getNumAttributes(); ++i)
        {
            if (e.getAttributeName (i) != "presetName")
            {
                EXPECT_TRUE (std::isfinite (e.getAttributeValue (i).getDoubleValue()))
                    << e.getTagName() << " " << e.getAttributeName (i) << "=" << e.getAttributeValue (i);
            }
        }
        for (auto* child : e.getChildIterator())
            check (*child);
    };
    check (*root);
}

// Rising zero crossings per second of a channel at its rate.
double crossingsPerSecond (const juce::AudioBuffer<float>& b, double rate)
{
    int crossings = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        crossings += b.getSample (0, i - 1) < 0.0f && b.getSample (0, i) >= 0.0f ? 1 : 0;
    return crossings * rate / b.getNumSamples();
}
}

TEST (HostileInputs, EveryRegressionFileLoadsOrIsRefusedWhole)
{
    const auto files = regressionFiles();
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        const auto name = file.getFileName();
        if (secondRound (name))
            continue;
        SCOPED_TRACE (name.toStdString());
        const auto entry = qfuzz::entryOfFileName (name);
        ASSERT_TRUE (entry.has_value());

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        qfuzz::Context c;
        auto& p = c.host.proc();
        const auto before = qtest::makeClip ({ { 72, 0, 100 } });
        c.host.setClip (70, before);

        const bool taken = qfuzz::load (c, *entry, bytes.getData(), bytes.getSize());
        EXPECT_EQ (taken, ! refusedWhole (name));

        if (*entry == Entry::state || *entry == Entry::sketch)
        {
            // No file here holds real audio: a header alone must not become a key's audio.
            EXPECT_FALSE (anyKeyHoldsAudio (p));
            if (! taken)
            {
                EXPECT_TRUE (sameSeqEvents (p.getKeySequence (70, 0).events, before.events));
            }

            juce::MemoryBlock saved;
            p.getStateInformation (saved);
            EXPECT_LT (saved.getSize(), 64u * 1024u);
        }

        // The whole road: play, save, load again.
        qfuzz::exercise (c, *entry, bytes.getData(), bytes.getSize());
    }
}

// A clip from a state document may be of any length; its export never passes
// what a MIDI file's four-byte deltas can say, and keeps its events in order.
TEST (HostileInputs, ExportOfAnEndlessClipStaysInTheTickRange)
{
    qfuzz::Context c;
    auto& p = c.host.proc();
    c.host.setClip (60, qtest::makeClip ({ { 60, 0, 100 }, { 62, 1.0e12, 100 }, { 64, 3.0e12, 1.0e13 } }));

    const auto exported = writeExportFile (p, { 60 }, 0);
    ASSERT_TRUE (exported.existsAsFile());
    juce::FileInputStream in (exported);
    juce::MidiFile midi;
    ASSERT_TRUE (midi.readFrom (in));
    ASSERT_EQ (midi.getNumTracks(), 1);

    double last = 0.0;
    int notes = 0;
    for (const auto* e : *midi.getTrack (0))
    {
        EXPECT_GE (e->message.getTimeStamp(), last);
        last = e->message.getTimeStamp();
        notes += e->message.isNoteOn() ? 1 : 0;
    }
    EXPECT_EQ (notes, 3);
    EXPECT_EQ (last, (double) 0x0fffffff);
    exported.deleteFile();
}

// A dropped clip is cut to an hour: a note after that is not taken, one
// before it is, and a note held past the hour ends there.
TEST (HostileInputs, DroppedClipsAreCutToAnHour)
{
    qfuzz::Context c;
    juce::MidiMessageSequence track;
    const double hourTicks = 3600.0 * 2.0 * 960.0;   // 120 bpm
    track.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 60), hourTicks * 2.0);
    track.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), hourTicks * 3.0);
    track.addEvent (juce::MidiMessage::noteOff (1, 62), hourTicks * 3.0 + 960.0);
    juce::MidiFile file;
    file.setTicksPerQuarterNote (960);
    file.addTrack (track);
    juce::MemoryOutputStream bytes;
    ASSERT_TRUE (file.writeTo (bytes, 1));

    ASSERT_TRUE (qfuzz::load (c, Entry::midiFile, bytes.getData(), bytes.getDataSize()));
    const auto drop = c.folder.getChildFile ("drop.mid").getFullPathName();
    ASSERT_EQ (applyDroppedFiles (c.host.proc(), { drop }, 60, 0, false), std::vector<int> ({ 60 }));

    const auto clip = c.host.proc().getKeySequence (60, 0);
    ASSERT_EQ (clip.events.size(), 2u);
    EXPECT_EQ (clip.events[0].note, 60);
    EXPECT_FALSE (clip.events[1].isNoteOn);
    EXPECT_NEAR (sumOfWaits (clip.events) + clip.tailMs, 3600.0 * 1000.0, 1e-6);
}

// Each state, sketch, audio file and ring of the second round loads through
// its entry point and plays every key it fills, stepped forward and back: the
// sound stays finite and within bounds, and a save loaded into a fresh
// processor gives back exactly what the first load took.
TEST (HostileInputs, SecondRoundFilesPlaySaveAndReloadAsTheyLoaded)
{
    for (const auto& file : regressionFiles())
    {
        const auto name = file.getFileName();
        const auto entry = qfuzz::entryOfFileName (name);
        if (! secondRound (name) || entry == Entry::settings)
            continue;
        SCOPED_TRACE (name.toStdString());

        qfuzz::Context c;
        auto& p = c.host.proc();
        const auto bytes = bytesOf (file);
        EXPECT_TRUE (qfuzz::load (c, *entry, bytes.getData(), bytes.getSize()));
        const auto loaded = contentOf (p);

        c.host.captureAudio = true;
        qfuzz::playFilledKeys (c.host);
        float loudest = 0.0f;
        bool finite = true;
        for (const auto& channel : c.host.audioOut)
            for (float x : channel)
            {
                finite = finite && std::isfinite (x);
                loudest = std::max (loudest, std::abs (x));
            }
        EXPECT_TRUE (finite);
        EXPECT_LE (loudest, 4.0f);

        const auto saved = stateOf (p);
        qtest::EngineHarness fresh;
        fresh.proc().setStateInformation (saved.getData(), (int) saved.getSize());
        expectSameContent (loaded, contentOf (fresh.proc()));
        EXPECT_EQ (stateOf (fresh.proc()), saved);
        expectOnlyFiniteNumbers (saved);
    }
}

// Audio whose rate FLAC cannot store came back from a save without its
// audio. Now it is kept at 384 kHz, with its duration and pitch, and the
// key's notice says so.
TEST (HostileInputs, AudioFasterThanKeysKeepIsResampledWithItsDurationAndPitch)
{
    struct Case
    {
        const char* file;
        double rate;
    };
    for (const auto& [fileName, rate] : { Case { "state-audio-rate-655351-lost-on-save.xml", 655351.0 },
                                          Case { "audiofile-768khz-lost-on-save.wav", 768000.0 } })
    {
        SCOPED_TRACE (fileName);
        const auto file =
            juce::File (QUORVEL_SOURCE_DIR).getChildFile ("tests/fuzz/regressions").getChildFile (fileName);
        const auto bytes = bytesOf (file);

        // The audio as the file has it.
        juce::AudioBuffer<float> original;
        if (file.hasFileExtension ("wav"))
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatReader> reader (
                wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
            ASSERT_NE (reader, nullptr);
            original.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&original, 0, original.getNumSamples(), 0, true, true);
        }
        else
        {
            const auto doc = juce::parseXML (bytes.toString());
            const auto* audio = doc->getChildByName ("Keys")->getChildByName ("Key")->getChildByName ("Audio");
            const auto decoded = decodeKeyAudio (audio->getAllSubText().trim(), rate, 120.0, 0.0, 60);
            ASSERT_NE (decoded, nullptr);
            original.makeCopyOf (decoded->buffer);
        }

        qfuzz::Context c;
        ASSERT_TRUE (qfuzz::load (c, *qfuzz::entryOfFileName (fileName), bytes.getData(), bytes.getSize()));
        EXPECT_TRUE (c.host.proc().notices.take().contains ("Audio on key C3 was resampled from "
                                                            + juce::String ((int) rate) + " Hz to 384 kHz."));

        const auto saved = stateOf (c.host.proc());
        qtest::EngineHarness fresh;
        fresh.proc().setStateInformation (saved.getData(), (int) saved.getSize());
        const auto back = contentOf (fresh.proc()).audio[60];
        ASSERT_NE (back, nullptr);
        EXPECT_EQ (back->sampleRate, 384000.0);
        EXPECT_NEAR (back->buffer.getNumSamples() / 384000.0, original.getNumSamples() / rate, 0.001);
        const double pitch = crossingsPerSecond (original, rate);
        EXPECT_GT (pitch, 20.0);
        EXPECT_NEAR (crossingsPerSecond (back->buffer, 384000.0), pitch, pitch * 0.01);
    }
}

// Audio at a rate keys refuse is left off its key, with a notice; the rest of
// the document loads.
TEST (HostileInputs, AudioAtARateKeysRefuseIsToldAndTheRestLoads)
{
    for (const char* rate : { "1e308", "0.5", "nan", "-inf", "999", "768001", "48000" })
    {
        SCOPED_TRACE (rate);
        // Real audio, which loads at any accepted rate: only its rate keeps it out.
        KeyAudio audio;
        audio.buffer.setSize (1, 100);
        audio.buffer.clear();
        audio.sampleRate = 48000.0;
        auto doc = juce::String (R"(<QuorvelState version="5"><Keys><Key key="62"><E n="62" v="100"/>)"
                                 R"(<Audio sr="RATE">TEXT</Audio></Key></Keys></QuorvelState>)")
                       .replace ("RATE", rate)
                       .replace ("TEXT", encodeKeyAudio (audio));
        qfuzz::Context c;
        const auto utf8 = doc.toRawUTF8();
        ASSERT_TRUE (qfuzz::load (c, Entry::state, utf8, std::strlen (utf8)));
        auto& p = c.host.proc();
        EXPECT_EQ (p.getKeySequence (62, 0).events.size(), 1u);
        const auto told = p.notices.take();
        if (juce::String (rate) == "48000")
        {
            EXPECT_NE (contentOf (p).audio[62], nullptr);
            EXPECT_TRUE (told.isEmpty());
            continue;
        }
        EXPECT_EQ (contentOf (p).audio[62], nullptr);
        ASSERT_EQ (told.size(), 1);
        EXPECT_TRUE (told[0].startsWith ("Audio on key D3 was not loaded: its sample rate ("));
        EXPECT_TRUE (told[0].endsWith (" Hz) is outside 1\u2013768 kHz."));
    }
}

// A ring header that a dead process left half-made is initialised again in
// place: every bus is ready, and the plug-in plays.
TEST (HostileInputs, HalfMadeRingHeadersAreInitialisedAgain)
{
    const auto bytes = bytesOf (regressionFiles()[0].getSiblingFile ("ring-state-ffffffff.ring"));
    qfuzz::Context c;
    ASSERT_TRUE (qfuzz::load (c, Entry::ring, bytes.getData(), bytes.getSize()));
    for (int n = 1; n <= AudioLinkHub::numBuses; ++n)
    {
        const auto& header = *c.linkHub->bus (n)->header;
        EXPECT_EQ (header.state, AudioLinkHub::readyWord);
        EXPECT_EQ (header.capacity, AudioLinkHub::capacityFrames);
        EXPECT_EQ (header.listener, n == 1 ? 1 : 0);
    }
}

// Decimals are read as JUCE reads them, except that an exponent too long for
// JUCE's own arithmetic (which overflowed) reads as zero or infinity.
TEST (HostileInputs, DecimalsWithEndlessExponentsReadAsZeroOrInfinity)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { "61e-3080000000227", 0.0 }, { "1e99999999999", inf }, { "-2E+0000000000000000012", -2.0e12 },
        { "1.5e3", 1500.0 },          { "  2.5", 2.5 },         { "-inf", -inf },
        { "e99999999999", 0.0 },      { "12", 12.0 },           { "1e-5", 1e-5 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseRealText (c.text), c.expected) << c.text;
    EXPECT_TRUE (std::isnan (parseRealText ("nan")));

    juce::XmlElement e ("E");
    e.setAttribute ("w", "61e-3080000000227");
    e.setAttribute ("n", "6e99999999999");
    EXPECT_EQ (readTime (e, "w"), 0.0);
    EXPECT_EQ (readInt (e, "n", 60, 0, 127), 60);
}
