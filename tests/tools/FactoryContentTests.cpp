/*
 * Checks the shipped factory presets and the command-line renderer. The first test parses each
 * shipped sketch file directly and then loads it into an Engine, comparing key counts and checking
 * that every phrase's notes pair up. The second copies Init into the factory presets directory
 * before making a PluginProcessor, because the preset is expected at construction. The render
 * tests run the renderer as a child process through runRender and check its exit code, its output
 * text and the MIDI file it writes.
 */
#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "tests/harness/EngineHarness.h"

namespace
{
juce::File shippedPresets() { return juce::File (QUORVEL_SOURCE_DIR).getChildFile ("resources/presets"); }

const juce::XmlElement* childNamed (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;
    return nullptr;
}
}

TEST (FactoryPresets, EveryShippedSketchLoadsWithoutASkippedElement)
{
    // The search is recursive, so sketches in subfolders count toward the minimum of seven.
    const auto files = shippedPresets().findChildFiles (juce::File::findFiles, true, "*.sketch");
    ASSERT_GE (files.size(), 7);

    juce::StringArray folders;
    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFullPathName().toStdString());
        // Only sketches inside a subfolder add a folder name; at least two distinct subfolders are
        // required at the end.
        if (file.getParentDirectory() != shippedPresets())
            folders.addIfNotAlreadyThere (file.getParentDirectory().getFileName());

        const auto root = juce::XmlDocument::parse (file);
        ASSERT_NE (root, nullptr);

        int keyElements = 0;
        // Each of the four key containers must exist, and readKeysXml must return 0 for it.
        for (const auto* name : { "Keys", "KeysUpper1", "KeysUpper2", "KeysUpper3" })
        {
            const auto* container = childNamed (*root, name);
            ASSERT_NE (container, nullptr) << name;
            Engine::KeyArray keys;
            Engine::AudioArray audio;
            EXPECT_EQ (Engine::readKeysXml (*container, keys, &audio), 0) << name;
            // Each child element of a container is expected to become one non-empty key sequence
            // across the four layers and 128 keys, so the element total must match the count found
            // after loading.
            keyElements += container->getNumChildElements();
        }

        Engine p;
        ASSERT_TRUE (p.loadSketchFile (file));
        int keysWithContent = 0;
        for (int layer = 0; layer < 4; ++layer)
            for (int k = 0; k < 128; ++k)
                keysWithContent += p.getKeySequence (k, layer).events.empty() ? 0 : 1;
        EXPECT_EQ (keysWithContent, keyElements);

        // Every phrase is made of proper notes.
        for (int layer = 0; layer < 4; ++layer)
            for (int k = 0; k < 128; ++k)
            {
                const auto s = p.getKeySequence (k, layer);
                // A note-on adds one and a note-off takes one away, so every key's events must net
                // to zero.
                int open = 0;
                for (const auto& e : s.events)
                    open += e.isNoteOn ? 1 : -1;
                EXPECT_EQ (open, 0) << k;
            }
    }
    EXPECT_GE (folders.size(), 2);
    EXPECT_TRUE (shippedPresets().getChildFile ("Init.sketch").existsAsFile());
}

TEST (FactoryPresets, InitLoadsUnderAPluginWrapperAndCannotBeUndone)
{
    // What a plug-in wrapper does: the wrapper type is set while the processor is made.
    const auto presets = Engine::getFactoryPresetsDirectory();
    presets.createDirectory();
    ASSERT_TRUE (shippedPresets().getChildFile ("Init.sketch").copyFileTo (presets.getChildFile ("Init.sketch")));

    // The wrapper type is reset right after construction so that later processors in the same run
    // are not made as VST3.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    PluginProcessor plugin;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto& p = plugin.engine();

    EXPECT_EQ (p.currentPresetName, "Init");
    EXPECT_TRUE (p.history.empty (UndoHistory::Side::undo));
    EXPECT_FALSE (p.isPresetModified());
    // The copied preset is removed so it does not stay in the factory presets directory.
    presets.getChildFile ("Init.sketch").deleteFile();
}

//==============================================================================
namespace
{
struct Run
{
    int exitCode;
    juce::String output;
};

Run runRender (const juce::StringArray& args)
{
    juce::StringArray command { QUORVEL_RENDER_EXE };
    command.addArray (args);
    juce::ChildProcess process;
    // A failed start is reported as exit code -1 with its own message, which no case expects.
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start" };
    const auto output = process.readAllProcessOutput();
    // Output is read first, then the process gets up to 60000 ms to finish before its exit code is
    // taken.
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}
}

TEST (Render, DemoPerformanceWithAFactoryPreset)
{
    const juce::TemporaryFile out (".mid");
    const auto run = runRender ({ "--preset", "Chords/Pop Progressions", "--out", out.getFile().getFullPathName(),
                                  "--rate", "48000", "--block", "128", "--bpm", "120" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("32 notes")) << run.output;

    juce::MidiFile midi;
    juce::FileInputStream stream (out.getFile());
    ASSERT_TRUE (midi.readFrom (stream));
    ASSERT_EQ (midi.getNumTracks(), 1);
    EXPECT_EQ (midi.getTimeFormat(), 960);

    // The demo holds each chord key for 3.5 beats, one per bar: key 60 first (C),
    // then 69 (Am). Each chord is strummed 6 ms (about 11.5 ticks) note by note.
    std::vector<std::tuple<int, double, double>> notes;   // note, on tick, off tick
    const auto* track = midi.getTrack (0);
    for (int i = 0; i < track->getNumEvents(); ++i)
    {
        const auto* e = track->getEventPointer (i);
        // Only note-ons that have a matched note-off are collected, so each tuple has an off tick.
        if (e->message.isNoteOn() && e->noteOffObject != nullptr)
            notes.emplace_back (e->message.getNoteNumber(), e->message.getTimeStamp(),
                                e->noteOffObject->message.getTimeStamp());
    }
    ASSERT_EQ (notes.size(), 32u);

    const int firstChord[] = { 48, 52, 55, 60 }, secondChord[] = { 57, 60, 64, 69 };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (std::get<0> (notes[(size_t) i]), firstChord[i]);
        // At 120 bpm a beat is 500 ms and 960 ticks, so the 6 ms strum step is 6 / 500 × 960 =
        // 11.52 ticks. The fourth note then starts near tick 34.6.
        EXPECT_NEAR (std::get<1> (notes[(size_t) i]), i * 11.52, 1.0);
        // Every note of the first chord ends at 3.5 × 960 = 3360 ticks, whatever its strum offset.
        EXPECT_NEAR (std::get<2> (notes[(size_t) i]), 3.5 * 960, 1.0);
        EXPECT_EQ (std::get<0> (notes[(size_t) (4 + i)]), secondChord[i]);
        // The second chord starts one 4-beat bar later, at tick 3840.
        EXPECT_NEAR (std::get<1> (notes[(size_t) (4 + i)]), 4 * 960 + i * 11.52, 1.0);
    }
}

TEST (Render, BadArgumentsAndFilesFailCleanly)
{
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    // Argument errors are expected to exit with 2 and input or load failures with 1. Each case
    // also names a phrase the output must contain.
    const Case cases[] = {
        { { "--frobnicate" }, 2, "unknown argument" },
        { { "--rate" }, 2, "needs a value" },
        { { "--rate", "fast" }, 2, "takes a number" },
        { { "--block", "0" }, 2, "--block" },
        { { "--bpm", "5000" }, 2, "--bpm" },
        { { "--preset", "No Such Preset", "--out", "/dev/null" }, 1, "no preset" },
        { { "--in", "/nonexistent/x.mid", "--out", "/dev/null" }, 1, "cannot read" },
        { { "--sketch", "/nonexistent/x.sketch", "--out", "/dev/null" }, 1, "cannot load" },
    };

    for (const auto& c : cases)
    {
        const auto run = runRender (c.args);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }

    // A file that is not MIDI at all.
    const juce::TemporaryFile garbage (".mid");
    // The file starts with the MIDI header tag but has no valid content after it, and it must
    // still give exit code 1.
    garbage.getFile().replaceWithText ("MThd but not really");
    EXPECT_EQ (runRender ({ "--in", garbage.getFile().getFullPathName(), "--out", "/dev/null" }).exitCode, 1);
}
