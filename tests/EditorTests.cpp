// The editor window built from the shipped layout: its size for each number
// of keyboard rows, the keys it feeds from the processor, its shortcuts and
// where the notes played on the screen keyboards go.

#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "tests/harness/EngineHarness.h"
#include "tests/harness/MouseEvents.h"
#include "tests/harness/Snapshots.h"
#include "ui/keyboard/KeyLayout.h"

namespace
{
// A clip of two notes, 60 and 64, each an on followed by an off. recompute runs after the events
// are set.
KeySequence twoNoteClip()
{
    KeySequence k;
    k.events = { { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 250.0 },
                 { 64, 90, 1, true, 0.0 }, { 64, 0, 1, false, 250.0 } };
    k.recompute();
    return k;
}

struct EditorFixture : ::testing::Test
{
    qtest::EngineHarness host;

    // The processor's row count and stored width are set before the editor is built, because its
    // constructor sizes the window from them. A stored width of 0 gives the default 1200.
    std::unique_ptr<PluginEditor> open (int visibleLayers = 4, int storedWidth = 0)
    {
        host.proc().visibleLayers = visibleLayers;
        host.proc().userSettings.width = storedWidth;
        return std::make_unique<PluginEditor> (host.proc());
    }
};
}

TEST_F (EditorFixture, WindowFollowsTheNumberOfKeyboardRows)
{
    // Each row adds 226 to the height (406, 632, 858, 1084). A count of 9 is treated as 4 and 0 as
    // 1.
    const struct { int layers; int layoutHeight; } rows[] { { 1, 406 }, { 2, 632 }, { 3, 858 }, { 4, 1084 }, { 9, 1084 }, { 0, 406 } };
    for (const auto& row : rows)
    {
        auto editor = open (row.layers);
        EXPECT_EQ (editor->visibleLayoutHeight (row.layers), row.layoutHeight) << row.layers;
        EXPECT_EQ (editor->getWidth(), 1200) << row.layers;
        EXPECT_EQ (editor->getHeight(), row.layoutHeight) << row.layers;
        // Slots at or above the clamped row count must be hidden.
        const int shown = juce::jlimit (1, 4, row.layers);
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ (editor->keyboardOfSlot (slot)->isVisible(), slot < shown) << row.layers << " slot " << slot;
        // The lowest shown row sits where the layout's first row is drawn for that count.
        EXPECT_EQ (editor->keyboardOfSlot (0)->getBottom(), row.layoutHeight - (1084 - 1038)) << row.layers;
    }
}

TEST_F (EditorFixture, StoredWidthIsKeptInsideItsLimits)
{
    // 0 gives the default 1200. 100 is raised to 900 and 5000 is lowered to 1800.
    const struct { int stored; int width; } cases[] { { 0, 1200 }, { 1500, 1500 }, { 100, 900 }, { 5000, 1800 } };
    for (const auto& c : cases)
    {
        auto editor = open (4, c.stored);
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        // Height keeps the 1200:1084 ratio, so a width of 1500 gives 1355.
        EXPECT_EQ (editor->getHeight(), juce::roundToInt (c.width * 1084.0 / 1200.0)) << c.stored;
        // The layout scales with the window.
        EXPECT_FLOAT_EQ (editor->getRenderer()->root.getTransform().mat00, (float) c.width / 1200.0f) << c.stored;
    }
}

TEST_F (EditorFixture, HostHidingRowsRefitsTheWindowOnTheNextTick)
{
    auto editor = open (4);
    // A change made by the host after opening shows only after a tick. Two rows make the window
    // 632 high and hide slot 2.
    host.proc().visibleLayers = 2;
    editor->tick();
    EXPECT_EQ (editor->getShownLayers(), 2);
    EXPECT_EQ (editor->getHeight(), 632);
    EXPECT_FALSE (editor->keyboardOfSlot (2)->isVisible());
}

TEST_F (EditorFixture, KeyboardsShowTheClipsOfTheirLayer)
{
    // A slot's index matches the layer it shows: key 60 is on layer 0 and key 62 on layer 2.
    host.setClip (60, twoNoteClip(), 0);
    host.setClip (62, twoNoteClip(), 2);
    auto editor = open (4);
    EXPECT_EQ (editor->keyboardOfSlot (0)->keyData.count (60), 1u);
    EXPECT_EQ (editor->keyboardOfSlot (2)->keyData.count (62), 1u);
    EXPECT_EQ (editor->keyboardOfSlot (1)->keyData.count (62), 0u);

    // A clip set or cleared while the window is open shows after one tick.
    host.setClip (72, twoNoteClip(), 0);
    // An empty KeySequence clears key 60, so its entry must disappear after the tick.
    host.setClip (60, KeySequence {}, 0);
    editor->tick();
    EXPECT_EQ (editor->keyboardOfSlot (0)->keyData.count (72), 1u);
    EXPECT_EQ (editor->keyboardOfSlot (0)->keyData.count (60), 0u);
}

TEST_F (EditorFixture, UndoAndRedoShortcuts)
{
    const auto cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    // Command+Z in either case asks for undo (-1), and Command+Shift+Z or Command+Y asks for redo
    // (1). Z alone and Command+X are not taken, and the request stays 0.
    const struct { int mods; int key; bool taken; int request; } cases[] {
        { cmd, 'Z', true, -1 }, { cmd, 'z', true, -1 }, { cmd | shift, 'Z', true, 1 },
        { cmd, 'Y', true, 1 }, { 0, 'Z', false, 0 }, { cmd, 'X', false, 0 },
    };
    auto editor = open();
    for (const auto& c : cases)
    {
        // Resetting before each case means a leftover request cannot satisfy the next check.
        host.proc().undoRedoRequest = 0;
        EXPECT_EQ (editor->keyPressed (juce::KeyPress (c.key, juce::ModifierKeys (c.mods), 0)), c.taken) << (char) c.key << c.mods;
        EXPECT_EQ (host.proc().undoRedoRequest.load(), c.request) << (char) c.key << c.mods;
    }
}

TEST_F (EditorFixture, ScreenKeyboardNotesReachTheRightKeyboardState)
{
    host.focusLayer (0, 4);
    auto editor = open (4);
    auto noteOn = [&] (int slot, int key) { editor->keyboardOfSlot (slot)->onNoteOn (key, 0.8f); };
    auto heldIn = [&] (int state, int key) { return host.proc().uiKeyboardStates[(size_t) state].isNoteOn (1, key); };

    noteOn (0, 60);
    EXPECT_TRUE (heldIn (0, 60));

    // An upper row plays its own layer, unless key snap sends the key to the main one.
    host.proc().layerKeysnap[2] = false;
    // With key snap off for layer 2, the note reaches only that layer's keyboard state and not the
    // main one.
    noteOn (2, 62);
    EXPECT_TRUE (heldIn (2, 62));
    EXPECT_FALSE (heldIn (0, 62));

    editor->keyboardOfSlot (0)->onNoteOff (60);
    EXPECT_FALSE (heldIn (0, 60));
}

TEST_F (EditorFixture, ModifierTapOnTheScreenAsksForTheToggle)
{
    auto editor = open();
    host.proc().modifierToggleRequests = 0;
    editor->keyboardOfSlot (0)->onModifierTap (3);
    // Only index 3 sets a bit, so the mask must be exactly 8.
    editor->keyboardOfSlot (0)->onModifierTap (12);   // no such modifier
    EXPECT_EQ (host.proc().modifierToggleRequests.load(), 1u << 3);
}

TEST_F (EditorFixture, ClickingElsewhereEndsOtherKeyboardsSelections)
{
    auto editor = open();
    auto& upper = *editor->keyboardOfSlot (1);
    // The upper keyboard starts with a selection and an anchor. A click on the title must clear
    // both, and the anchor becomes -1.
    upper.setSelectedKeys ({ 60, 61 });
    upper.anchorKey = 60;

    auto* title = editor->getRenderer()->findElement ("title");
    ASSERT_NE (title, nullptr);
    editor->mouseDown (qtest::mouseEvent (*title, { 2.0f, 2.0f }));
    EXPECT_TRUE (upper.selectedKeys.empty());
    EXPECT_EQ (upper.anchorKey, -1);
}

TEST_F (EditorFixture, PanelsAndHintsStartHidden)
{
    auto editor = open();
    // Each named element must exist in the layout and start hidden.
    for (auto* name : { "save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend", "paste_modifiers_hint" })
    {
        auto* e = editor->getRenderer()->findElement (name);
        ASSERT_NE (e, nullptr) << name;
        EXPECT_FALSE (e->isVisible()) << name;
    }
}

TEST_F (EditorFixture, TitleClickShowsTheVersion)
{
    auto editor = open();
    auto* title = editor->getRenderer()->findElement ("title");
    ASSERT_NE (title, nullptr);
    ASSERT_NE (editor->getVersionLabel(), nullptr);
    EXPECT_FALSE (editor->getVersionLabel()->isVisible());
    // The title's handler is called directly, so only the title's own response is tested.
    title->onMouseDown (*title, qtest::mouseEvent (*title, { 2.0f, 2.0f }));
    EXPECT_TRUE (editor->getVersionLabel()->isVisible());
    // The label must show the plugin's build version string.
    EXPECT_EQ (editor->getVersionLabel()->getText(), juce::String (JucePlugin_VersionString));
}

// Writes ui-snapshots/editor-4-rows.png and editor-1-row.png: the window
// as a host opens it, with a few clips on the keys.
TEST_F (EditorFixture, RendersTheWindowWithClips)
{
    // Clips sit on layer 0 keys and on key 64 of layer 1. Key 38 has none, so its centre must stay
    // light (brightness above 0.7).
    for (int key : { 36, 40, 43, 62, 67, 72, 79 })
        host.setClip (key, twoNoteClip(), 0);
    host.setClip (64, twoNoteClip(), 1);
    for (const int rows : { 4, 1 })
    {
        auto editor = open (rows);
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
        // The captured image covers exactly the layout height for that row count.
        EXPECT_EQ (image.getHeight(), editor->visibleLayoutHeight (rows));
        // A filled white key shows its notes in the recorded colour, an empty one stays light.
        auto& kb = *editor->keyboardOfSlot (0);
        auto centreOf = [&] (int note)
        {
            return editor->getLocalPoint (&kb, kb.findKey (note)->bounds.getCentre()).roundToInt();
        };
        EXPECT_GT (image.getPixelAt (centreOf (38).x, centreOf (38).y).getBrightness(), 0.7f);
        qtest::writeSnapshot (image, rows == 4 ? "editor-4-rows.png" : "editor-1-row.png");
    }
}
