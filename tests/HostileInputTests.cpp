// Every file of tests/fuzz/regressions goes through the entry point its name
// starts with: damaged and hostile files that once hung, over-read, overflowed
// or exhausted memory. Each must load as far as it can, or be refused whole,
// and leave what was there before untouched when it is refused.

#include <gtest/gtest.h>

#include "engine/Timeline.h"
#include "exchange/ClipExport.h"
#include "exchange/ClipImport.h"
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

bool anyKeyHoldsAudio (PluginProcessor& p)
{
    const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
    return std::any_of (p.keyAudio.begin(), p.keyAudio.end(), [] (const auto& a) { return a != nullptr; });
}

// Files that are damaged beyond use; every other one loads as far as it can.
bool refusedWhole (const juce::String& name)
{
    return name.contains ("-juce-") || name.contains ("-off-int") || name.contains ("-long-gaps");
}
}

TEST (HostileInputs, EveryRegressionFileLoadsOrIsRefusedWhole)
{
    const auto files = regressionFiles();
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        const auto name = file.getFileName();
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
