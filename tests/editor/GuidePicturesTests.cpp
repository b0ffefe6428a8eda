// The user guide's pictures: each scene sets the plug-in up as the guide
// describes it, checks that the window shows what the text says, and writes
// ui-snapshots/guide-*.png (scripts/guide-pictures.sh copies them to docs/guide/).
// The host parameters' table is written beside them from their declarations.

#include <gtest/gtest.h>

#include "tests/harness/EditorFixture.h"
#include "tests/harness/Snapshots.h"

namespace
{
struct GuidePictures : EditorFixture
{
    qtest::ScopedDataFolder data;
    Engine& p = host.proc();

    std::unique_ptr<PluginEditor> openOnFactoryPreset (int rows)
    {
        const auto preset =
            juce::File (QUORVEL_SOURCE_DIR).getChildFile ("resources/presets/Chords/Pop Progressions.sketch");
        EXPECT_TRUE (p.loadSketchFile (preset));
        p.currentPresetName = "Chords/Pop Progressions";
        p.setPresetModified (false);
        auto editor = open (rows, 1200);
        editor->tick();
        return editor;
    }

    // The whole window, or the part of it `area` gives in layout units at 1200 wide.
    static void picture (PluginEditor& editor, const juce::String& name, juce::Rectangle<int> area = {})
    {
        editor.tick();
        const auto bounds = area.isEmpty() ? editor.getLocalBounds() : area;
        qtest::writeSnapshot (editor.createComponentSnapshot (bounds), "guide-" + name + ".png");
    }

    void press (PluginEditor& editor, int slot, int key, juce::ModifierKeys mods = {})
    {
        auto& kb = *editor.keyboardOfSlot (slot);
        const auto event = qtest::mouseEvent (kb, kb.findKey (key)->bounds.getCentre(), mods);
        kb.mouseDown (event);
        kb.mouseUp (event);
        host.runBlocks (1);
    }

    static juce::Rectangle<int> cards() { return { 0, 50, 1200, 120 }; }
};
}

TEST_F (GuidePictures, FirstStepsAndRecording)
{
    auto editor = openOnFactoryPreset (1);
    picture (*editor, "1-first-steps");

    // A click on a key aims the next recording at it; Record empties it and says so.
    press (*editor, 0, 71);
    click (*editor, "record");
    host.runBlocks (1);
    ASSERT_TRUE (p.captureArmed);
    editor->tick();
    EXPECT_TRUE (editor->getNoticeToast().currentText().contains ("emptied for recording"));
    picture (*editor, "2-recording");
}

TEST_F (GuidePictures, PlaybackLaunchAndLoops)
{
    auto editor = openOnFactoryPreset (1);
    click (*editor, "latch");
    click (*editor, "clip_launch_power");
    click (*editor, "loop_length_power");
    p.settings.set (Setting::loopLengthIdx, 3);
    EXPECT_EQ (p.settings.get (Setting::triggerMode), 2);
    EXPECT_TRUE (p.settings.isOn (Setting::launchQuantPower));
    EXPECT_TRUE (p.settings.isOn (Setting::loopEnabled));
    picture (*editor, "3-playback-launch-loops", cards());
}

TEST_F (GuidePictures, LayersAndCascade)
{
    auto editor = openOnFactoryPreset (4);
    for (const int key : { 60, 62, 64, 65, 67 })
    {
        host.setClip (key, qtest::makeClip ({ { key + 12, 0, 400 }, { key + 19, 500, 400 } }), 1);
        host.setClip (key, qtest::makeClip ({ { key + 24, 0, 900 } }), 2);
    }
    press (*editor, 1, 62);
    EXPECT_EQ (p.getFocusedLayer(), 1);
    picture (*editor, "4-layers-cascade");
}

TEST_F (GuidePictures, ModifierKeysAndStepRecording)
{
    auto editor = openOnFactoryPreset (1);
    picture (*editor, "5-modifier-keys", { 0, 0, 1200, 60 });

    // Record held, then a press of step forward: a step take, one note after another.
    press (*editor, 0, 64);
    const int record = host.modifierKey (Engine::modRecord), step = host.modifierKey (Engine::modStepForward);
    host.noteOn (host.now(), record);
    host.noteOn (host.now() + 10, step);
    host.noteOff (host.now() + 20, step);
    host.runBlocks (2);
    EXPECT_TRUE (p.getPublished().stepRecording);
    for (const int note : { 84, 88, 91, 96 })   // keys that hold nothing play plain notes
    {
        host.noteOn (host.now(), note);
        host.noteOff (host.now() + 400, note);
        host.runBlocks (8);
    }
    host.noteOff (host.now(), record);
    host.runBlocks (2);
    EXPECT_EQ (p.getKeySequence (64, 0).noteOnCount, 4);
    picture (*editor, "6-step-recording");
}

TEST_F (GuidePictures, KeySnapAndAudioKeys)
{
    auto editor = openOnFactoryPreset (1);
    p.setKeySnapRange (48, 83);
    editor->tick();
    EXPECT_EQ (p.layout.keySnapStart(), 48);
    picture (*editor, "7-key-snap", { 0, 160, 1200, 250 });

    // Audio on keys: a second of a falling tone on four keys, one of them at its own pitch.
    auto tone = std::make_shared<KeyAudio>();
    tone->buffer.setSize (2, 48000);
    for (int n = 0; n < 48000; ++n)
        for (int c = 0; c < 2; ++c)
            tone->buffer.setSample (c, n, 0.3f * (float) std::sin (n * (0.06 - n * 4.0e-7)));
    tone->sampleRate = 48000.0;
    tone->rootNote = 84;
    p.setKeySnapRange (model::keySnapLowest, model::keySnapHighest);
    p.applyKeyEdits ({}, {}, { { 84, tone }, { 86, tone }, { 88, tone }, { 89, tone } }, 0);
    editor->tick();
    EXPECT_NE (p.getKeyAudio (84), nullptr);
    picture (*editor, "8-audio-keys", { 0, 160, 1200, 250 });
}

TEST_F (GuidePictures, PresetsExportAndTheHostParameters)
{
    // The factory library in the data folder, as the set-up installs it.
    ASSERT_TRUE (juce::File (QUORVEL_SOURCE_DIR)
                     .getChildFile ("resources/presets")
                     .copyDirectoryTo (Engine::getFactoryPresetsDirectory()));
    auto editor = openOnFactoryPreset (1);
    auto& browser = element (*editor, "preset_browser");
    editor->showPresetMenu (browser);
    ASSERT_NE (editor->getOpenMenu(), nullptr);
    picture (*editor, "9-presets");
    editor->getOpenMenu()->dismiss();

    auto& kb = *editor->keyboardOfSlot (0);
    kb.mouseDown (qtest::mouseEvent (kb, kb.findKey (64)->bounds.getCentre(),
                                     juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    ASSERT_NE (editor->getOpenMenu(), nullptr);
    EXPECT_EQ (editor->getOpenMenu()->items.front().text, "Export as MIDI File...");
    picture (*editor, "10-export");
    editor->getOpenMenu()->dismiss();

    // The host parameters, in the host's order, as their declarations name them.
    juce::String table ("| parameter | values | default |\n|---|---|---|\n");
    for (const auto& info : hostSettings())
    {
        auto valueText = [&info] (int v)
        { return info.texts.isEmpty() ? juce::String (v) + info.suffix : info.texts[v - info.minimum]; };
        const auto values = ! info.texts.isEmpty() ? info.texts.joinIntoString (", ")
                                                   : valueText (info.minimum) + " to " + valueText (info.maximum);
        table << "| " << info.name << " | " << values << " | " << valueText (info.defaultValue) << " |\n";
    }
    const auto file = juce::File (QUORVEL_SNAPSHOT_DIR).getChildFile ("guide-parameters.md");
    ASSERT_TRUE (file.replaceWithText (table));
}
