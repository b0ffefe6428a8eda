/*
 * Tests for importing dropped clip files, exporting keys as a MIDI file, and copying clips as
 * text. Helpers write MIDI and gzip files into a temporary folder. The import tests feed those
 * files, damaged files and any shipped sample files to layoutDroppedClips or applyDroppedFiles,
 * then check the key offsets, timings and undo steps that come back. The export tests write keys
 * out, read the file back with juce::MidiFile, and import it again to check that it survives the
 * round trip. The clip-text tests build and decode the XML clipboard format, including the token
 * that links a copy to the audio clipboard.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/Engine.h"
#include "exchange/ClipExport.h"
#include "exchange/ClipImport.h"
#include "tests/harness/EngineHarness.h"

using qtest::makeClip;

namespace
{
// A scratch folder that exists for the life of one test; the destructor removes it and everything
// written into it.
struct TempDir
{
    TempDir() : dir (qtest::uniqueTempFile ("qx")) { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    juce::File dir;
};

// A format-1 file: a tempo track, then note tracks with optional markers.
juce::File writeMidi (const juce::File& f, const std::vector<std::pair<juce::String, std::vector<int>>>& noteTracks,
                      double bpm = 120.0)
{
    // 960 ticks per quarter, so at the default 120 bpm a 480-tick note lasts 250 ms and notes
    // start 500 ms apart.
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    juce::MidiMessageSequence tempo;
    // Microseconds per quarter note: 120 bpm gives 500000 and 90 bpm gives 666666 after
    // truncation, which reads back as about 90.00009 bpm.
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent ((int) (60000000.0 / bpm)), 0);
    midi.addTrack (tempo);
    for (const auto& [marker, notes] : noteTracks)
    {
        juce::MidiMessageSequence t;
        // A non-empty marker becomes a text meta event at tick 0, which the importer reads as the
        // track's key offset, for example "QV:4".
        if (marker.isNotEmpty())
            t.addEvent (juce::MidiMessage::textMetaEvent (1, marker), 0);
        double tick = 0;
        for (int n : notes)
        {
            // Each note sounds for half a quarter and the next one starts a full quarter later, so
            // the notes never overlap.
            t.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) 100), tick);
            t.addEvent (juce::MidiMessage::noteOff (1, n), tick + 480);
            tick += 960;
        }
        midi.addTrack (t);
    }
    // juce::FileOutputStream appends to an existing file, so the old file is deleted first to keep
    // reruns from stacking two MIDI files in one.
    f.deleteFile();
    juce::FileOutputStream out (f);
    midi.writeTo (out, 1);
    return f;
}

juce::File writeGzip (const juce::File& f, const juce::String& text)
{
    juce::MemoryOutputStream data;
    {
        // The inner scope ends the compressor, which flushes the gzip trailer into data before the
        // bytes are saved.
        juce::GZIPCompressorOutputStream gz (data, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
        gz.writeText (text, false, false, nullptr);
    }
    f.replaceWithData (data.getData(), data.getDataSize());
    return f;
}

// Collects only each event's delay, so one comparison can check the timing of a whole sequence.
std::vector<double> waits (const KeySequence& s)
{
    std::vector<double> w;
    for (const auto& e : s.events)
        w.push_back (e.waitMs);
    return w;
}

// One key track on note 60 with a 4-beat clip end: a normal note, a note with velocity 0, and a
// disabled note that the importer must skip.
const char* liveClip = R"(<Ableton><LiveSet><MidiClip Time="0"><CurrentEnd Value="4"/>
    <Notes><KeyTracks>
      <KeyTrack Id="0"><Notes>
        <MidiNoteEvent Time="0" Duration="0.5" Velocity="100"/>
        <MidiNoteEvent Time="1" Duration="0.5" Velocity="0"/>
        <MidiNoteEvent Time="2" Duration="0.5" Velocity="90" IsEnabled="false"/>
      </Notes><MidiKey Value="60"/></KeyTrack>
    </KeyTracks></Notes></MidiClip></LiveSet></Ableton>)";
}

//==============================================================================
TEST (ClipImport, MidiTracksBecomeClipsOnConsecutiveOrMarkedKeys)
{
    TempDir tmp;
    // One note track with two notes gives one clip at offset 0, read at the default 120 bpm.
    const auto one = writeMidi (tmp.file ("one.mid"), { { "", { 60, 62 } } });
    auto placed = layoutDroppedClips ({ one.getFullPathName() });
    ASSERT_EQ (placed.size(), 1u);
    EXPECT_EQ (placed[0].first, 0);
    EXPECT_EQ (placed[0].second.noteOnCount, 2);
    EXPECT_EQ (placed[0].second.bpm, 120.0);

    // Three unmarked note tracks are placed on consecutive offsets 0, 1 and 2, and the tempo
    // track's 90 bpm carries over to each clip.
    const auto three = writeMidi (tmp.file ("three.mid"), { { "", { 60 } }, { "", { 62 } }, { "", { 64 } } }, 90.0);
    placed = layoutDroppedClips ({ three.getFullPathName() });
    ASSERT_EQ (placed.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (placed[(size_t) i].first, i);
    // EXPECT_NEAR because the tempo is stored as a whole number of microseconds (666666), not an
    // exact 90.
    EXPECT_NEAR (placed[0].second.bpm, 90.0, 1e-3);

    // Marked tracks go to their marked offsets; the unmarked fourth track falls back to offset 0
    // rather than following the markers.
    const auto marked = writeMidi (tmp.file ("marked.mid"),
                                   { { "QV:0", { 60 } }, { "QV:4", { 64 } }, { "QV:7", { 67 } }, { "", { 70 } } });
    placed = layoutDroppedClips ({ marked.getFullPathName() });
    ASSERT_EQ (placed.size(), 4u);
    EXPECT_EQ (placed[0].first, 0);
    EXPECT_EQ (placed[1].first, 4);
    EXPECT_EQ (placed[2].first, 7);
    EXPECT_EQ (placed[3].first, 0);

    // Two single-clip files: the second lands on the next key up.
    placed = layoutDroppedClips ({ one.getFullPathName(), one.getFullPathName() });
    ASSERT_EQ (placed.size(), 2u);
    EXPECT_EQ (placed[1].first, 1);

    // Marked files stack above their highest marker.
    placed = layoutDroppedClips ({ marked.getFullPathName(), one.getFullPathName() });
    // The highest marker in marked.mid is 7, so the file dropped after it starts at 8.
    EXPECT_EQ (placed.back().first, 8);
}

TEST (ClipImport, LiveClip)
{
    TempDir tmp;
    const auto f = writeGzip (tmp.file ("clip.alc"), liveClip);
    const auto placed = layoutDroppedClips ({ f.getFullPathName() });
    ASSERT_EQ (placed.size(), 1u);
    const auto& s = placed[0].second;
    // At 120 bpm a beat is 500 ms: note-on at 0, note-off at 250, the second note-on at 500 and
    // its note-off at 750, giving delays 0, 250, 250 and 250.
    EXPECT_EQ (waits (s), (std::vector<double> { 0, 250, 250, 250 }));
    // The clip end of 4 beats is 2000 ms, and 2000 minus the last event at 750 ms leaves a 1250 ms
    // tail.
    EXPECT_EQ (s.tailMs, 1250.0);
    EXPECT_EQ (s.bpm, 120.0);
    EXPECT_EQ (s.events[2].velocity, 1);   // velocity 0 becomes 1
    EXPECT_EQ (s.noteOnCount, 2);   // the disabled note is left out

    // A note-off and a note-on at the same time: the note-off first.
    const auto touching = writeGzip (tmp.file ("touch.alc"), R"(<MidiClip><KeyTrack><Notes>
        <MidiNoteEvent Time="0" Duration="1"/><MidiNoteEvent Time="1" Duration="1"/></Notes>
        <MidiKey Value="62"/></KeyTrack></MidiClip>)");
    const auto t = layoutDroppedClips ({ touching.getFullPathName() });
    ASSERT_EQ (t.size(), 1u);
    // Both notes last one beat, so the first note-off and the second note-on share the 500 ms
    // mark; events[1] must be the note-off.
    EXPECT_FALSE (t[0].second.events[1].isNoteOn);
    EXPECT_TRUE (t[0].second.events[2].isNoteOn);
}

TEST (ClipImport, DamagedAndHostileFilesAreSkippedWithoutTouchingTheOthers)
{
    TempDir tmp;
    // A fixed seed makes the random garbage the same on every run, so a failure can be reproduced.
    juce::Random random (7);
    juce::MemoryBlock garbage (5000);
    random.fillBitsRandomly (garbage.getData(), garbage.getSize());
    tmp.file ("garbage.mid").replaceWithData (garbage.getData(), garbage.getSize());
    tmp.file ("garbage.alc").replaceWithData (garbage.getData(), garbage.getSize());
    writeGzip (tmp.file ("empty.alc"), "");
    tmp.file ("emptyfile.mid").create();
    // The nested entity declarations multiply the text tenfold per level, so expanding them would
    // inflate the clip; the file must be skipped instead.
    writeGzip (tmp.file ("bomb.alc"), R"(<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol">
        <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
        <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>
        <MidiClip><KeyTrack><Notes><MidiNoteEvent Time="0" Duration="1"/></Notes><MidiKey Value="60"/></KeyTrack>&lol3;</MidiClip>)");
    // A gzip that expands to more than we accept.
    {
        juce::MemoryOutputStream data;
        {
            juce::GZIPCompressorOutputStream gz (data, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            // 1 << 20 zeros written 80 times is 80 MiB of text, which compresses to a small file.
            const juce::String zeros = juce::String::repeatedString ("0", 1 << 20);
            for (int i = 0; i < 80; ++i)
                gz.writeText (zeros, false, false, nullptr);
        }
        tmp.file ("huge.alc").replaceWithData (data.getData(), data.getDataSize());
    }
    // The only readable file, placed last so the test shows that skipped files before it do not
    // shift its offset.
    const auto good = writeMidi (tmp.file ("good.mid"), { { "", { 60 } } });

    const juce::StringArray paths {
        tmp.file ("garbage.mid").getFullPathName(), tmp.file ("garbage.alc").getFullPathName(),
        tmp.file ("empty.alc").getFullPathName(),   tmp.file ("emptyfile.mid").getFullPathName(),
        tmp.file ("bomb.alc").getFullPathName(),    tmp.file ("huge.alc").getFullPathName(),
        tmp.file ("missing.mid").getFullPathName(), good.getFullPathName()
    };
    const auto placed = layoutDroppedClips (paths);
    ASSERT_EQ (placed.size(), 1u);
    // The good file gets offset 0, as if the seven bad paths, including the missing one, had not
    // been in the list.
    EXPECT_EQ (placed[0].first, 0);
}

TEST (ClipImport, EveryShippedTestFileYieldsItsClipsOrIsSkipped)
{
    // The data folder is looked up beside the source tree, and the test is skipped when it is not
    // there.
    const auto folder = juce::File (QUORVEL_SOURCE_DIR).getParentDirectory().getChildFile ("shared/testdata");
    if (! folder.isDirectory())
        GTEST_SKIP() << "no shared test data beside the project";

    int yielded = 0;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.mid;*.midi;*.alc"))
    {
        SCOPED_TRACE (f.getFileName().toStdString());
        const auto clips = layoutDroppedClips ({ f.getFullPathName() });
        for (const auto& [offset, s] : clips)
        {
            // Every clip that is produced must keep these limits, whatever the file holds: offsets
            // not below zero, delays not negative, notes 0..127, channels 1..16.
            EXPECT_GE (offset, 0);
            EXPECT_FALSE (s.events.empty());
            for (const auto& e : s.events)
            {
                EXPECT_GE (e.waitMs, 0.0);
                EXPECT_TRUE (e.note >= 0 && e.note <= 127 && e.channel >= 1 && e.channel <= 16);
            }
        }
        // Counts files that gave at least one clip, so a reader that silently rejects everything
        // fails the final check.
        yielded += clips.empty() ? 0 : 1;

        // Files that read as MIDI give one clip per note track, or one.
        juce::MidiFile midi;
        juce::FileInputStream in (f);
        if (midi.readFrom (in))
        {
            int noteTracks = 0;
            for (int t = 0; t < midi.getNumTracks(); ++t)
                for (const auto* e : *midi.getTrack (t))
                    if (e->message.isNoteOn())
                    {
                        // A track counts once, at its first note-on, however many notes it holds.
                        ++noteTracks;
                        break;
                    }
            // No note tracks give no clip, one gives one clip, and two or more give one clip per
            // track.
            EXPECT_EQ ((int) clips.size(), noteTracks < 2 ? (noteTracks > 0 ? 1 : 0) : noteTracks);
        }
    }
    EXPECT_GT (yielded, 5);
}

TEST (ClipImport, DropAppliesAsOneEditWithMergeModifierZoneAndAudio)
{
    TempDir tmp;
    qtest::EngineHarness h;
    auto& p = h.proc();
    const auto three = writeMidi (tmp.file ("three.mid"), { { "", { 60 } }, { "", { 62 } }, { "", { 64 } } });

    // Near the top the clips above 127 are dropped; on the focused layer the
    // modifier zone (48..59) is skipped.
    auto touched = applyDroppedFiles (p, { three.getFullPathName() }, 126, 0, false);
    // Dropping three clips on 126 would place them on 126, 127 and 128; 128 is past the MIDI
    // range, so only two keys are touched.
    EXPECT_EQ (touched, (std::vector<int> { 126, 127 }));
    touched = applyDroppedFiles (p, { three.getFullPathName() }, 47, 0, false);
    // From 47 on layer 0 the second and third clips would land on 48 and 49 inside the modifier
    // zone, so only 47 is filled.
    EXPECT_EQ (touched, (std::vector<int> { 47 }));
    // Two drops give two undo steps, so each drop, however many keys it fills, is a single edit.
    EXPECT_EQ (p.history.size (UndoHistory::Side::undo), 2u);

    // Merging with the Alt key keeps what the key held.
    h.setClip (70, makeClip ({ { 40, 0, 100 } }));
    applyDroppedFiles (p, { three.getFullPathName() }, 70, 0, true);
    // The key's one old note plus the first dropped clip's one note gives two note-ons.
    EXPECT_EQ (p.getKeySequence (70, 0).noteOnCount, 2);

    // An audio file attaches to the key as its audio, rooted there.
    const auto wav = tmp.file ("tone.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> w (
            format.createWriterFor (new juce::FileOutputStream (wav), 32000.0, 3, 16, {}, 0));
        juce::AudioBuffer<float> b (3, 3200);
        b.clear();
        w->writeFromAudioSampleBuffer (b, 0, 3200);
    }
    const auto before = p.history.size (UndoHistory::Side::undo);
    touched = applyDroppedFiles (p, { wav.getFullPathName(), three.getFullPathName() }, 80, 0, false);
    // The audio goes to 80, and the three MIDI clips land on 80, 81 and 82, so the first clip
    // shares key 80 with the audio.
    EXPECT_EQ (touched, (std::vector<int> { 80, 81, 82 }));
    // The audio and the three clips together add exactly one undo step.
    EXPECT_EQ (p.history.size (UndoHistory::Side::undo), before + 1);
    ASSERT_NE (p.keyAudio[80], nullptr);
    // The three-channel file is stored with two channels.
    EXPECT_EQ (p.keyAudio[80]->buffer.getNumChannels(), 2);
    EXPECT_EQ (p.keyAudio[80]->sampleRate, 32000.0);
    EXPECT_EQ (p.keyAudio[80]->rootNote, 80);
    EXPECT_EQ (p.getKeySequence (80, 0).noteOnCount, 1);   // the MIDI clip landed too

    // Audio files are not for the upper layers.
    touched = applyDroppedFiles (p, { wav.getFullPathName() }, 90, 1, false);
    // With the layer argument set to 1 a drop that holds only audio changes nothing.
    EXPECT_TRUE (touched.empty());
}

//==============================================================================
TEST (ClipExport, TwoKeysGiveOneFileWithNamedMarkedTracksAndRoundTrip)
{
    Engine p;
    p.keys[60] = makeClip ({ { 60, 0, 100 }, { 62, 250, 100 } });
    p.keys[64] = makeClip ({ { 64, 0, 500, 90, 3 } }, 90.0);
    // Key 61 is empty, so three selected keys give only two clips.
    const auto clips = clipsForExport (p, { 60, 61, 64 }, 0);
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_EQ (exportFileName (clips), "Quorvel_2_clips.mid");

    const auto file = writeExportFile (p, { 60, 61, 64 }, 0);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getFileName(), "Quorvel_2_clips.mid");

    juce::MidiFile midi;
    juce::FileInputStream in (file);
    ASSERT_TRUE (midi.readFrom (in));
    // Two tracks for two clips, with no separate tempo track: each track carries its own tempo.
    ASSERT_EQ (midi.getNumTracks(), 2);
    EXPECT_EQ (midi.getTimeFormat(), 960);
    juce::StringArray names, markers;
    for (int t = 0; t < 2; ++t)
        for (const auto* e : *midi.getTrack (t))
        {
            if (e->message.isTrackNameEvent())
                names.add (e->message.getTextFromTextMetaEvent());
            else if (e->message.isTextMetaEvent() && e->message.getMetaEventType() == 1)
                markers.add (e->message.getTextFromTextMetaEvent());
        }
    EXPECT_EQ (names, juce::StringArray ({ "Quorvel C3", "Quorvel E3" }));
    // Markers are offsets from the lowest exported key: 60 becomes QV:0 and 64 becomes QV:4, which
    // the importer turns back into offsets.
    EXPECT_EQ (markers, juce::StringArray ({ "QV:0", "QV:4" }));

    // Importing the export gives the same clips on the same relative keys.
    const auto back = layoutDroppedClips ({ file.getFullPathName() });
    ASSERT_EQ (back.size(), 2u);
    EXPECT_EQ (back[0].first, 0);
    EXPECT_EQ (back[1].first, 4);
    EXPECT_NEAR (back[1].second.bpm, 90.0, 1e-3);
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& original = clips[i].second;
        const auto& imported = back[i].second;
        ASSERT_EQ (imported.events.size(), original.events.size());
        for (size_t j = 0; j < original.events.size(); ++j)
        {
            EXPECT_EQ (imported.events[j].note, original.events[j].note);
            EXPECT_EQ (imported.events[j].channel, original.events[j].channel);
            EXPECT_EQ (imported.events[j].isNoteOn, original.events[j].isNoteOn);
            // One tick at 120 bpm and 960 ticks per quarter is about 0.52 ms, so rounding to ticks
            // can move an event by less than 0.6 ms.
            EXPECT_NEAR (imported.events[j].waitMs, original.events[j].waitMs, 0.6);
        }
    }
    file.deleteFile();
}

TEST (ClipExport, TempoTicksTailAndNames)
{
    // Key 60 is named C3 in this octave numbering, so key 0 is C-2 and key 127 is G8.
    EXPECT_EQ (keyNoteName (60), "C3");
    EXPECT_EQ (keyNoteName (61), "C#3");
    EXPECT_EQ (keyNoteName (0), "C-2");
    EXPECT_EQ (keyNoteName (127), "G8");
    // A single clip is named after its key's note instead of the clip count.
    EXPECT_EQ (exportFileName ({ { 61, KeySequence() } }), "Quorvel_C#3.mid");

    // 90 bpm: 666666 us per quarter; an event 1000 ms in lands on tick 1440.
    auto slow = makeClip ({ { 60, 0, 1000 } }, 90.0);
    auto file = buildExportMidiFile ({ { 60, slow } });
    const auto* track = file.getTrack (0);
    bool sawTempo = false, sawOff = false;
    for (const auto* e : *track)
    {
        if (e->message.isTempoMetaEvent())
            sawTempo = std::lround (e->message.getTempoSecondsPerQuarterNote() * 1e6) == 666666;
        if (e->message.isNoteOff())
            sawOff = e->message.getTimeStamp() == 1440.0;
        // A marker is only written when there are several clips; a lone clip carries no offset
        // marker.
        EXPECT_FALSE (e->message.isTextMetaEvent() && e->message.getMetaEventType() == 1);   // one key: no marker
    }
    EXPECT_TRUE (sawTempo);
    EXPECT_TRUE (sawOff);

    // 120 bpm, last event at 1000 ms, tail 500: controller 102 at 2879, the end at 2880.
    auto tailed = makeClip ({ { 60, 0, 1000 } }, 120.0, 500.0);
    file = buildExportMidiFile ({ { 60, tailed } });
    track = file.getTrack (0);
    double cc = -1, end = -1;
    for (const auto* e : *track)
    {
        if (e->message.isController() && e->message.getControllerNumber() == 102)
            cc = e->message.getTimeStamp();
        if (e->message.isEndOfTrackMetaEvent())
            end = e->message.getTimeStamp();
    }
    EXPECT_EQ (cc, 2879.0);
    // 1000 ms of events plus a 500 ms tail is 1500 ms, three quarters at 120 bpm, so 3 × 960 =
    // 2880 ticks for the end, with the controller one tick earlier.
    EXPECT_EQ (end, 2880.0);

    // Only keys with events count.
    Engine p;
    p.keys[62] = makeClip ({ { 62, 0, 100 } });
    const auto f = writeExportFile (p, { 60, 61, 62, 63, 64 }, 0);
    // Of five selected keys only 62 holds events, so the export is named as a single clip.
    EXPECT_EQ (f.getFileName(), "Quorvel_D3.mid");
    f.deleteFile();
    // When no selected key holds events, nothing is written and a default juce::File comes back.
    EXPECT_EQ (writeExportFile (p, { 10, 11 }, 0), juce::File());
}

//==============================================================================
TEST (ClipText, CopyAndPasteWithTheAudioClipboard)
{
    Engine p;
    p.keys[10] = makeClip ({ { 60, 0, 100 } });
    p.keys[14] = makeClip ({ { 64, 0, 100 } }, 100.0, 30.0);
    auto audio = std::make_shared<KeyAudio>();
    audio->buffer.setSize (1, 10);
    p.keyAudio[12] = audio;

    const auto text = buildClipText (p, { 10, 11, 12, 13, 14 }, 0);
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // base is the lowest selected key and span is the number of keys from base to the highest
    // selected one.
    EXPECT_EQ (xml->getIntAttribute ("base"), 10);
    EXPECT_EQ (xml->getIntAttribute ("span"), 5);
    EXPECT_EQ (xml->getNumChildElements(), 2);   // no "Key" for the audio-only key 12
    const auto token = xml->getStringAttribute ("audioToken");
    ASSERT_EQ (token.length(), 32);
    EXPECT_TRUE (token.containsOnly ("0123456789abcdef"));
    // Index 12 and index 16 hold the version and variant digits of a random UUID written as 32 hex
    // digits with no dashes.
    EXPECT_EQ (token[12], '4');
    EXPECT_TRUE (juce::String ("89ab").containsChar (token[16]));
    auto decoded = decodeClipText (text, 0, 0);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->base, 10);
    EXPECT_EQ (decoded->span, 5);
    // Three slots: offset 0 for key 10, offset 2 for the audio on key 12, and offset 4 for key 14.
    ASSERT_EQ (decoded->slots.size(), 3u);
    EXPECT_EQ (decoded->slots[1].keyOffset, 2);
    EXPECT_TRUE (decoded->slots[1].hasAudio);
    EXPECT_FALSE (decoded->slots[1].hasSequence);
    EXPECT_EQ (decoded->slots[2].sequence.tailMs, 30.0);
    EXPECT_EQ (decoded->slots[2].sequence.bpm, 100.0);

    // On an upper layer the audio stays behind.
    decoded = decodeClipText (text, 0, 2);
    ASSERT_TRUE (decoded.has_value());
    // The layer argument 2 leaves out the audio-only slot, leaving the two note clips.
    EXPECT_EQ (decoded->slots.size(), 2u);

    // A token from another copy: notes only.
    const auto other = buildClipText (p, { 10, 11, 12 }, 0);
    // After other is built, the older text is decoded again; its token no longer matches the audio
    // clipboard, so none of its slots has audio.
    decoded = decodeClipText (text, 0, 0);
    ASSERT_TRUE (decoded.has_value());
    for (const auto& s : decoded->slots)
        EXPECT_FALSE (s.hasAudio);
    EXPECT_NE (juce::parseXML (other)->getStringAttribute ("audioToken"), token);
    auto hasAudio = [] (const DecodedClip& clip)
    { return std::any_of (clip.slots.begin(), clip.slots.end(), [] (const auto& slot) { return slot.hasAudio; }); };
    // The newest copy's token still matches, so its slots keep their audio.
    EXPECT_TRUE (hasAudio (*decodeClipText (other, 0, 0)));

    // A copy on an upper layer empties the audio clipboard: the latest copy
    // of layer 0 finds no audio either.
    p.upperKeys[0][10] = makeClip ({ { 60, 0, 100 } });
    EXPECT_FALSE (juce::parseXML (buildClipText (p, { 10, 12 }, 1))->hasAttribute ("audioToken"));
    EXPECT_FALSE (hasAudio (*decodeClipText (other, 0, 0)));
}

TEST (ClipText, DecodingLimitsAndRefusals)
{
    // Out-of-range values are clamped and do not refuse the clip: bpm 0 becomes 1, note 300
    // becomes 127, channel 0 becomes 1, a negative delay becomes 0.
    const auto decoded = decodeClipText (R"(<QuorvelClip base="20" span="2">
        <Key off="0" bpm="0"><E n="300" c="0" w="-5"/></Key>
        <Key off="3"><X v="50" on="0" w="10"/></Key></QuorvelClip>)",
                                         5, 0);
    ASSERT_TRUE (decoded.has_value());
    // The declared span of 2 is raised to 4 so that it covers the key at offset 3.
    EXPECT_EQ (decoded->span, 4);
    EXPECT_EQ (decoded->slots[0].sequence.bpm, 1.0);
    EXPECT_EQ (decoded->slots[0].sequence.events[0].note, 127);
    EXPECT_EQ (decoded->slots[0].sequence.events[0].channel, 1);
    EXPECT_EQ (decoded->slots[0].sequence.events[0].waitMs, 0.0);
    // An element that is not E still gives an event, and on="0" makes it a note-off.
    EXPECT_FALSE (decoded->slots[1].sequence.events[0].isNoteOn);

    EXPECT_FALSE (decodeClipText ("plain words", 0, 0).has_value());
    EXPECT_FALSE (decodeClipText ("<QuorvelState/>", 0, 0).has_value());
    // Text that is not XML, the wrong root element, or a root with no Key child is refused.
    EXPECT_FALSE (decodeClipText ("<QuorvelClip base=\"3\"/>", 0, 0).has_value());
    // The root name matches without regard to case, and when there is no base attribute the second
    // argument, 42, becomes the base.
    const auto noBase = decodeClipText (R"(<quorvelclip><Key><E/></Key></quorvelclip>)", 42, 0);
    ASSERT_TRUE (noBase.has_value());
    EXPECT_EQ (noBase->base, 42);
    EXPECT_EQ (noBase->span, 1);
}
