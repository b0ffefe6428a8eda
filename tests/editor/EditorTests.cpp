// The editor window built from the shipped layout: its size for each number
// of keyboard rows, the keys it feeds from the processor, its shortcuts and
// where the notes played on the screen keyboards go.

#include <gtest/gtest.h>

#include "persistence/DataFolders.h"

#include "tests/harness/EditorFixture.h"
#include "tests/harness/Snapshots.h"
#include "ui/keyboard/KeyLayout.h"

TEST_F (EditorFixture, WindowFollowsTheNumberOfKeyboardRows)
{
    const struct
    {
        int layers;
        int layoutHeight;
    } rows[] { { 1, 406 }, { 2, 632 }, { 3, 858 }, { 4, 1084 }, { 9, 1084 }, { 0, 406 } };
    for (const auto& row : rows)
    {
        auto editor = open (row.layers);
        EXPECT_EQ (editor->visibleLayoutHeight (row.layers), row.layoutHeight) << row.layers;
        EXPECT_EQ (editor->getWidth(), 1200) << row.layers;
        EXPECT_EQ (editor->getHeight(), row.layoutHeight) << row.layers;
        // The number of rows actually shown, clamped to 1..4 like the heights above.
        const int shown = juce::jlimit (1, 4, row.layers);
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ (editor->keyboardOfSlot (slot)->isVisible(), slot < shown) << row.layers << " slot " << slot;
        // The lowest shown row sits where the layout's first row is drawn for that count.
        EXPECT_EQ (editor->keyboardOfSlot (0)->getBottom(), row.layoutHeight - (1084 - 1038)) << row.layers;
    }
}

TEST_F (EditorFixture, StoredWidthIsKeptInsideItsLimits)
{
    const struct
    {
        int stored;
        int width;
    } cases[] { { 0, 1200 }, { 1500, 1500 }, { 100, 900 }, { 5000, 1800 } };
    for (const auto& c : cases)
    {
        auto editor = open (4, c.stored);
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        // The height keeps the layout's proportions: 900 wide gives 900 * 1084 / 1200 = 813.
        EXPECT_EQ (editor->getHeight(), juce::roundToInt (c.width * 1084.0 / 1200.0)) << c.stored;
        // The layout scales with the window.
        EXPECT_FLOAT_EQ (editor->getRenderer()->root.getTransform().mat00, (float) c.width / 1200.0f) << c.stored;
    }
}

TEST_F (EditorFixture, HostHidingRowsRefitsTheWindowOnTheNextTick)
{
    auto editor = open (4);
    // The row count changes on the processor, not through the editor.
    host.proc().layout.setVisibleLayers (2);
    // The editor notices on its tick and shrinks to the two-row height.
    editor->tick();
    EXPECT_EQ (editor->getShownLayers(), 2);
    EXPECT_EQ (editor->getHeight(), 632);
    EXPECT_FALSE (editor->keyboardOfSlot (2)->isVisible());
}

TEST_F (EditorFixture, KeyboardsShowTheClipsOfTheirLayer)
{
    host.setClip (60, twoNoteClip(), 0);
    host.setClip (62, twoNoteClip(), 2);
    auto editor = open (4);
    EXPECT_EQ (editor->keyboardOfSlot (0)->keyData.count (60), 1u);
    EXPECT_EQ (editor->keyboardOfSlot (2)->keyData.count (62), 1u);
    // Slot 1 shows layer 1, which has no clip on 62.
    EXPECT_EQ (editor->keyboardOfSlot (1)->keyData.count (62), 0u);

    // A clip set or cleared while the window is open shows after one tick.
    host.setClip (72, twoNoteClip(), 0);
    // An empty sequence clears key 60.
    host.setClip (60, KeySequence {}, 0);
    editor->tick();
    EXPECT_EQ (editor->keyboardOfSlot (0)->keyData.count (72), 1u);
    EXPECT_EQ (editor->keyboardOfSlot (0)->keyData.count (60), 0u);
}

TEST_F (EditorFixture, UndoAndRedoShortcuts)
{
    const auto cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    const struct
    {
        int mods;
        int key;
        bool taken;
        int request;
    } cases[] {
        { cmd, 'Z', true, -1 }, { cmd, 'z', true, -1 }, { cmd | shift, 'Z', true, 1 },
        { cmd, 'Y', true, 1 },  { 0, 'Z', false, 0 },   { cmd, 'X', false, 0 },
    };
    auto editor = open();
    for (const auto& c : cases)
    {
        // Drains any earlier request, so each case reads only its own.
        host.proc().requests.takeUndoOrRedo();
        EXPECT_EQ (editor->keyPressed (juce::KeyPress (c.key, juce::ModifierKeys (c.mods), 0)), c.taken)
            << (char) c.key << c.mods;
        EXPECT_EQ (host.proc().requests.takeUndoOrRedo(), c.request) << (char) c.key << c.mods;
    }
}

TEST_F (EditorFixture, ScreenKeyboardNotesReachTheRightKeyboardState)
{
    host.focusLayer (0, 4);
    auto editor = open (4);
    auto noteOn = [&] (int slot, int key) { editor->keyboardOfSlot (slot)->onNoteOn (key, 0.8f); };
    // Checks channel 1 of the keyboard state of the given layer.
    auto heldIn = [&] (int state, int key) { return host.proc().uiKeyboardStates[(size_t) state].isNoteOn (1, key); };

    noteOn (0, 60);
    EXPECT_TRUE (heldIn (0, 60));

    // An upper row plays its own layer, unless key snap sends the key to the main one.
    host.proc().layout.setSnapsKeys (2, false);
    noteOn (2, 62);
    EXPECT_TRUE (heldIn (2, 62));
    EXPECT_FALSE (heldIn (0, 62));

    // Note-off from the screen releases the held note again.
    editor->keyboardOfSlot (0)->onNoteOff (60);
    EXPECT_FALSE (heldIn (0, 60));
}

TEST_F (EditorFixture, ModifierTapOnTheScreenAsksForTheToggle)
{
    auto editor = open();
    // Drains any earlier toggles so only this test's taps count.
    host.proc().requests.takeModifierToggles();
    editor->keyboardOfSlot (0)->onModifierTap (3);
    editor->keyboardOfSlot (0)->onModifierTap (12);   // no such modifier
    // Only modifier 3 is set: the mask 1 << 3 = 8.
    EXPECT_EQ (host.proc().requests.takeModifierToggles(), 1u << 3);
}

TEST_F (EditorFixture, ClickingElsewhereEndsOtherKeyboardsSelections)
{
    auto editor = open();
    auto& upper = *editor->keyboardOfSlot (1);
    upper.setSelectedKeys ({ 60, 61 });
    // Set so the test can see the anchor reset to -1 along with the selection.
    upper.anchorKey = 60;

    auto* title = editor->getRenderer()->findElement ("title");
    ASSERT_NE (title, nullptr);
    // With Cmd or Shift the click adds to selections instead.
    for (const auto mods : { juce::ModifierKeys::commandModifier, juce::ModifierKeys::shiftModifier })
    {
        // Clicks on the title, outside every keyboard, with Cmd then Shift held.
        editor->mouseDown (qtest::mouseEvent (*title, { 2.0f, 2.0f }, juce::ModifierKeys (mods)));
        EXPECT_EQ (upper.selectedKeys, (QuorvelKeyboard::KeySet { 60, 61 })) << mods;
    }
    // A plain click ends the other keyboard's selection.
    editor->mouseDown (qtest::mouseEvent (*title, { 2.0f, 2.0f }));
    EXPECT_TRUE (upper.selectedKeys.empty());
    EXPECT_EQ (upper.anchorKey, -1);
}

TEST_F (EditorFixture, PasteHintGoesAfterItsCountdown)
{
    auto editor = open();
    juce::String clip;
    editor->writeClipboard = [&clip] (const juce::String& text) { clip = text; };
    editor->readClipboard = [&clip] { return clip; };
    host.setClip (70, twoNoteClip());
    // false copies; key 70 is then pasted on 80 with the hint shown.
    editor->copyKeys ({ 70 }, false, 0);
    editor->pasteFromClipboard ({ 80 }, true, false, 0);
    auto& hint = element (*editor, "paste_modifiers_hint");
    ASSERT_TRUE (hint.isVisible());
    // At the pasted key, clear of its row (where the pointer is), inside the window.
    const auto keyCentre = editor->getRenderer()->root.getLocalPoint (
        editor->keyboardOfSlot (0), editor->keyboardOfSlot (0)->findKey (80)->bounds.getCentre());
    EXPECT_NEAR (hint.getBounds().getCentreX(), keyCentre.x, 1.0f);
    EXPECT_FALSE (hint.getBounds().intersects (editor->keyboardOfSlot (0)->getBounds()));
    EXPECT_GE (hint.getY(), 0);
    // Kept inside the four-row layout height.
    EXPECT_LE (hint.getBottom(), editor->visibleLayoutHeight (4));

    // The hint stays for 44 ticks and goes on the 45th.
    for (int i = 0; i < 44; ++i)
        editor->tick();
    EXPECT_TRUE (hint.isVisible());
    editor->tick();
    EXPECT_FALSE (hint.isVisible());
}

TEST_F (EditorFixture, PanelsAndHintsStartHidden)
{
    auto editor = open();
    // Panels and hints that must not be visible when the editor first opens.
    for (auto* name :
         { "save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend", "paste_modifiers_hint" })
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
    // Calls the title's mouse-down handler directly.
    title->onMouseDown (*title, qtest::mouseEvent (*title, { 2.0f, 2.0f }));
    EXPECT_TRUE (editor->getVersionLabel()->isVisible());
    // Shows the plugin's build version.
    EXPECT_EQ (editor->getVersionLabel()->getText(), juce::String (JucePlugin_VersionString));
}

// Writes ui-snapshots/editor-<width>-<rows>.png: the window as a player
// opens it on a factory preset, at the smallest, the usual and the largest
// width. A key
// that holds a clip stands out from an empty one at 3:1 at least, on white
// and black keys; a selected range keeps its black keys dark.
TEST_F (EditorFixture, RendersAFactoryPresetReadably)
{
    // Loads a preset from the source tree, so the picture shows real clips.
    const auto preset =
        juce::File (QUORVEL_SOURCE_DIR).getChildFile ("resources/presets/Chords/Pop Progressions.sketch");
    ASSERT_TRUE (host.proc().loadSketchFile (preset));
    host.proc().currentPresetName = "Chords/Pop Progressions";
    for (const int width : { 900, 1200, 1800 })
        for (const int rows : { 1, 4 })
        {
            // Names the width and row count in any failure inside the loop.
            SCOPED_TRACE (juce::String (width) + " wide, " + juce::String (rows) + " rows");
            auto editor = open (rows, width);
            editor->tick();
            auto& kb = *editor->keyboardOfSlot (0);
            auto shot = [&] { return editor->createComponentSnapshot (editor->getLocalBounds()); };
            auto image = shot();
            EXPECT_EQ (image.getWidth(), width);
            // Written for each width and row count, so the pictures can be looked at.
            qtest::writeSnapshot (image, "editor-" + juce::String (width) + "-" + juce::String (rows) + "-rows.png");

            // The median luminance of what shows of a key: a white key's pixels
            // outside its black neighbours.
            auto luminanceOf = [&] (const juce::Image& picture, const QuorvelKeyboard::KeyInfo& k)
            {
                std::vector<double> values;
                // Shrunk 2.5 pixels on each side to keep the key's edges out.
                const auto inner = k.bounds.reduced (2.5f);
                for (float y = inner.getY(); y < inner.getBottom(); y += 1.0f)
                    for (float x = inner.getX(); x < inner.getRight(); x += 1.0f)
                        if (kb.keyAt ({ x, y }) == k.note)
                        {
                            const auto at = editor->getLocalPoint (&kb, juce::Point<float> (x, y)).roundToInt();
                            values.push_back (qtest::relativeLuminance (picture.getPixelAt (at.x, at.y)));
                        }
                // Puts the middle value in place without sorting all of them: the median.
                std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
                // A key with no pixels gives 0.
                return values.empty() ? 0.0 : values[values.size() / 2];
            };
            // The 12 keys from modifierZoneBase up to 11 above it are drawn as the zone, so they
            // are left out.
            auto playable = [&] (int note) { return note < kb.modifierZoneBase || note > kb.modifierZoneBase + 11; };

            for (const bool black : { false, true })
            {
                std::vector<double> filled, empty;
                // The prospective destination key is also left out.
                for (const auto& k : kb.getKeys())
                    if (k.isBlack == black && playable (k.note) && k.note != kb.prospectiveDest)
                        (kb.keyData.count (k.note) > 0 ? filled : empty).push_back (luminanceOf (image, k));
                ASSERT_FALSE (filled.empty());
                ASSERT_FALSE (empty.empty());
                // Each filled key must reach 3:1 against both the lightest and the darkest empty
                // key.
                for (double f : filled)
                    for (double e : { *std::min_element (empty.begin(), empty.end()),
                                      *std::max_element (empty.begin(), empty.end()) })
                        EXPECT_GE (qtest::contrastRatio (f, e), 3.0) << (black ? "black" : "white");
            }

            // A range of empty keys selected: its black keys stay as dark as they were.
            QuorvelKeyboard::KeySet range;
            // 84 to 96: 13 keys, an octave and one more.
            for (int note = 84; note <= 96; ++note)
                range.insert (note);
            kb.setSelectedKeys (range);
            image = shot();
            // The black keys of that range, each compared with the white key one above it.
            for (int note : { 85, 87, 90, 92, 94 })
            {
                const auto& blackKey = *kb.findKey (note);
                const auto& whiteKey = *kb.findKey (note + 1);
                EXPECT_GE (qtest::contrastRatio (luminanceOf (image, blackKey), luminanceOf (image, whiteKey)), 3.0)
                    << note;
            }
            kb.setSelectedKeys ({});
        }
}

//==============================================================================
namespace
{
// Presets on disk in a folder of their own; each holds its trigger mode as a mark.
struct PresetBar : EditorFixture
{
    // A data folder of the test's own, where the presets are written.
    qtest::ScopedDataFolder data;

    void writePreset (const juce::String& name, int mark)
    {
        // The trigger mode is set to the mark, written into the file, then set back to 1, so the
        // file's content tells which preset it came from and differs from the live state.
        auto& p = host.proc();
        p.settings.set (Setting::triggerMode, mark);
        ASSERT_TRUE (p.writeSketchToFile (Engine::presetFileFor (name))) << name;
        p.settings.set (Setting::triggerMode, 1);
    }

    static int markOf (const juce::File& file)
    {
        const auto xml = juce::XmlDocument::parse (file);
        // -1 when the file cannot be parsed or has no triggerMode attribute.
        return xml != nullptr ? xml->getIntAttribute ("triggerMode", -1) : -1;
    }

    juce::String current() { return host.proc().getCurrentPresetName(); }

    // The editor opened on "Factory" (trigger mode 0), with "Chosen" (2) to load.
    auto openOnFactory()
    {
        // Writes "Factory" with mark 0 and "Chosen" with mark 2; the editor opens with Factory
        // loaded.
        writePreset ("Factory", 0);
        writePreset ("Chosen", 2);
        EXPECT_TRUE (host.proc().loadPreset ("Factory"));
        return open();
    }

    static juce::TextEditor* nameInput (PluginEditor& editor)
    {
        return editor.getRenderer()->getTextEditor ("save_preset_as_text_input");
    }
};

juce::String describe (const std::vector<DropdownMenu::Item>& items)
{
    // Builds text such as Bass(0*)[Deep(1) Sub(2*)]: each item is text(id), * for checked, " off"
    // for disabled, and its sub-items in brackets.
    juce::String s;
    for (const auto& item : items)
    {
        s << item.text << "(" << item.id << (item.checked ? "*" : "") << (item.enabled ? "" : " off") << ")";
        if (! item.subItems.empty())
            s << "[" << describe (item.subItems) << "]";
        s << " ";
    }
    return s.trim();
}
}

TEST (PresetMenu, TopLevelFirstThenOneSubmenuPerFolder)
{
    const juce::StringArray names { "Bass/Deep", "Bass/Sub", "Init", "User Presets/mine" };
    // Ids are the 1-based position of each name in the given list; folders have id 0, follow the
    // top-level presets, and are checked when they hold the current preset.
    EXPECT_EQ (describe (presetMenuItems (names, "Bass/Sub")),
               "Init(3) Bass(0*)[Deep(1) Sub(2*)] User Presets(0)[mine(4)]");
    EXPECT_EQ (describe (presetMenuItems (names, "Init")), "Init(3*) Bass(0)[Deep(1) Sub(2)] User Presets(0)[mine(4)]");
    // A folder is named by its whole path: "B/x/y" goes into a "B/x" submenu.
    EXPECT_EQ (describe (presetMenuItems ({ "B/x/y", "A/z", "Z" }, "B/x/y")), "Z(3) A(0)[z(2)] B/x(0*)[y(1*)]");
    // An empty list gives one disabled item.
    EXPECT_EQ (describe (presetMenuItems ({}, "Init")), "No presets saved(0 off)");

    const struct
    {
        const char* name;
        const char* shown;
    } display[] {
        { "User Presets/Live", "Live" }, { "Bass/Deep", "Deep" }, { "Init", "Init" }, { "", "" },
        { "A/User Presets/x", "x" },
    };
    // The display name is the last part of the path; an empty name stays empty.
    for (const auto& d : display)
        EXPECT_EQ (presetDisplayName (d.name), d.shown) << d.name;
}

TEST_F (PresetBar, PreviousAndNextWrapAndStartFromTheEndsForAnUnlistedName)
{
    for (auto* name : { "A", "B", "C" })
        writePreset (name, 0);
    auto editor = open();
    const struct
    {
        const char* from;
        int direction;
        const char* to;
    } steps[] {
        { "C", 1, "A" },  { "A", -1, "C" },        { "A", 1, "B" },
        { "B", -1, "A" }, { "Elsewhere", 1, "A" }, { "Elsewhere", -1, "C" },
    };
    for (const auto& s : steps)
    {
        {
            // The preset name is guarded by keyDataMutex and is set under it.
            const std::lock_guard<RealtimeMutex> lock (host.proc().keyDataMutex);
            host.proc().currentPresetName = s.from;
        }
        click (*editor, s.direction > 0 ? "inc_preset" : "dec_preset");
        EXPECT_EQ (current(), s.to) << s.from << " " << s.direction;
    }
}

TEST_F (PresetBar, LoadsAndTheirUndoUpdateWhatTheHostSees)
{
    writePreset ("Latched", 2);
    auto& p = host.proc();
    // The host parameter for the trigger mode; the listener records what the host would see.
    auto* trigger = plugin.hostParameters()[HostSetting::triggerMode];
    float heard = -1.0f;
    struct Ear : juce::AudioProcessorParameter::Listener
    {
        float& value;
        explicit Ear (float& v) : value (v) {}
        void parameterValueChanged (int, float v) override { value = v; }
        void parameterGestureChanged (int, bool) override {}
    } ear (heard);
    trigger->addListener (&ear);

    ASSERT_TRUE (p.loadPreset ("Latched"));
    plugin.notifyHostOfSettings();
    // Latched (mode 2) reaches the host as 1.0, shown as Latch.
    EXPECT_EQ (heard, 1.0f);
    EXPECT_EQ (trigger->getCurrentValueAsText(), "Latch");

    p.requests.undoOrRedo (-1);   // the load is undone on the audio thread
    // One block lets the audio thread carry out the undo.
    host.runBlocks (1);
    plugin.notifyHostOfSettings();
    // The undo brings back mode 1, which writePreset left set: 0.5, shown as One Shot.
    EXPECT_EQ (heard, 0.5f);
    EXPECT_EQ (trigger->getCurrentValueAsText(), "One Shot");
    trigger->removeListener (&ear);
}

TEST_F (PresetBar, UnsavedChangesAskFirst)
{
    auto editor = openOnFactory();
    auto* input = nameInput (*editor);
    ASSERT_NE (input, nullptr);

    auto modifiedRequest = [&]
    {
        // Marks the state as changed, so the load waits for the question.
        host.proc().setPresetModified (true);
        editor->requestLoadPreset ("Chosen");
        EXPECT_TRUE (shown (*editor, "confirm_change_preset"));
        EXPECT_EQ (current(), "Factory");
    };

    modifiedRequest();
    // Cancel closes the question and keeps Factory.
    click (*editor, "cancel_loading_new_preset");
    EXPECT_FALSE (shown (*editor, "confirm_change_preset"));
    EXPECT_EQ (current(), "Factory");

    modifiedRequest();
    // No loads Chosen without saving; its mark 2 arrives with it.
    click (*editor, "no_dont_save_changes");
    EXPECT_EQ (current(), "Chosen");
    EXPECT_EQ (host.proc().settings.get (Setting::triggerMode), 2);

    // "YES" with a factory preset: the dialog, then the load after the save.
    ASSERT_TRUE (host.proc().loadPreset ("Factory"));
    modifiedRequest();
    click (*editor, "yes_save_changes");
    EXPECT_FALSE (shown (*editor, "confirm_change_preset"));
    ASSERT_TRUE (shown (*editor, "save_preset_as_dialog"));
    // A factory preset is not overwritten: the dialog offers its name, highlighted so typing
    // replaces it.
    EXPECT_EQ (input->getText(), "Factory");
    EXPECT_EQ (input->getHighlightedText(), "Factory");
    // Spaces around the name are trimmed: the file is Mine.sketch.
    input->setText ("  Mine  ");
    click (*editor, "save_kit");
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_TRUE (Engine::getUserPresetsDirectory().getChildFile ("Mine.sketch").existsAsFile());
    EXPECT_EQ (current(), "Chosen");

    // Cancelling the dialog keeps the state and drops the load.
    ASSERT_TRUE (host.proc().loadPreset ("Factory"));
    modifiedRequest();
    click (*editor, "yes_save_changes");
    // Escape cancels the dialog, and the waiting load with it.
    input->onEscapeKey();
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_EQ (current(), "Factory");
    // Opens the save dialog again, with no load waiting.
    click (*editor, "save_preset");
    input->setText ("   ");
    input->onReturnKey();   // only spaces: nothing saved, nothing waiting is loaded
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_EQ (current(), "Factory");
}

// A save that fails is told in a toast; the dialog stays open for another
// name, and the load it was made for does not happen. A read-only preset is
// refused, not replaced.
TEST_F (PresetBar, FailedAndReadOnlySavesAreToldAndChangeNothing)
{
    auto editor = openOnFactory();
    auto* input = nameInput (*editor);
    ASSERT_NE (input, nullptr);

    // A folder that is not empty where the file would go: the write cannot replace it.
    ASSERT_TRUE (Engine::getUserPresetsDirectory().getChildFile ("Blocked.sketch").getChildFile ("in").create());
    host.proc().setPresetModified (true);
    editor->requestLoadPreset ("Chosen");
    click (*editor, "yes_save_changes");
    input->setText ("Blocked");
    click (*editor, "save_kit");
    EXPECT_TRUE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_EQ (current(), "Factory");
    // Mode 0 is Factory's; Chosen (2) was not loaded.
    EXPECT_EQ (host.proc().settings.get (Setting::triggerMode), 0);
    // The failure shows as a toast on the next tick.
    editor->tick();
    EXPECT_TRUE (editor->getNoticeToast().currentText().startsWith ("Could not save \"Blocked\": "))
        << editor->getNoticeToast().currentText();
    EXPECT_TRUE (editor->getNoticeToast().isVisible());
    qtest::writeSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-notice.png");

    // Saved under another name at last: the cancelled load stays cancelled.
    input->setText ("Elsewhere");
    click (*editor, "save_kit");
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    // The preset saved becomes the current one, and the cancelled load still does not run.
    EXPECT_EQ (current(), "User Presets/Elsewhere");

    // Shift-save over a read-only user preset: refused and told, and the
    // dialog offers another name.
    writePreset ("User Presets/Locked", 1);
    const auto locked = Engine::getUserPresetsDirectory().getChildFile ("Locked.sketch");
    // The file is made read-only before a save tries to replace it.
    ASSERT_TRUE (locked.setReadOnly (true));
    ASSERT_TRUE (host.proc().loadPreset ("User Presets/Locked"));
    // Changes the state, so a save would write mark 2.
    host.proc().settings.set (Setting::triggerMode, 2);
    editor->saveClicked (true);
    EXPECT_TRUE (shown (*editor, "save_preset_as_dialog"));
    // The file still holds mark 1 and is still read-only.
    EXPECT_EQ (markOf (locked), 1);
    EXPECT_TRUE (isReadOnlyFile (locked));
    EXPECT_TRUE (host.proc().notices.take().contains ("Locked is read-only and was not changed."));
    // Made writable again so the data folder can be removed.
    locked.setReadOnly (false);
}

TEST_F (PresetBar, UserPresetIsOverwrittenInPlace)
{
    writePreset ("User Presets/Live", 0);
    writePreset ("Chosen", 0);
    const auto live = Engine::getUserPresetsDirectory().getChildFile ("Live.sketch");
    ASSERT_TRUE (host.proc().loadPreset ("User Presets/Live"));
    auto editor = open();
    auto& browser = *editor->getRenderer()->findElement ("preset_browser");

    host.proc().settings.set (Setting::triggerMode, 2);
    host.proc().setPresetModified (true);
    editor->tick();
    // The star marks unsaved changes.
    EXPECT_EQ (browser.textContent, "Live*");

    // "YES" overwrites the user preset, then loads the chosen one.
    editor->requestLoadPreset ("Chosen");
    click (*editor, "yes_save_changes");
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    // YES wrote the changed mode (2) into Live.sketch before Chosen loaded.
    EXPECT_EQ (markOf (live), 2);
    EXPECT_EQ (current(), "Chosen");
    editor->tick();
    EXPECT_EQ (browser.textContent, "Chosen");

    // Shift-save writes over the loaded user preset without the dialog.
    ASSERT_TRUE (host.proc().loadPreset ("User Presets/Live"));
    host.proc().settings.set (Setting::triggerMode, 0);
    host.proc().setPresetModified (true);
    // true is the Shift save: straight over the loaded user preset.
    editor->saveClicked (true);
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_FALSE (host.proc().isPresetModified());
    EXPECT_EQ (markOf (live), 0);
    editor->tick();
    EXPECT_EQ (browser.textContent, "Live");
}

// The save dialog asks before it saves over a preset of the typed name: no
// goes back to the name, cancel closes the dialog, yes saves over it. The
// question about unsaved changes keeps its own words afterwards.
TEST_F (PresetBar, SavingUnderAnExistingNameAsksFirst)
{
    writePreset ("User Presets/Live", 0);
    const auto live = Engine::getUserPresetsDirectory().getChildFile ("Live.sketch");
    auto editor = open();
    auto* input = nameInput (*editor);
    ASSERT_NE (input, nullptr);
    auto& p = host.proc();
    // Mode 2 is written by every save below, so markOf shows which saves happened.
    p.settings.set (Setting::triggerMode, 2);

    // Opens the dialog, types the name and presses the save button.
    auto saveAs = [&] (const char* name)
    {
        editor->saveClicked (false);
        input->setText (name);
        click (*editor, "save_kit");
    };
    saveAs ("Live");
    EXPECT_TRUE (shown (*editor, "confirm_change_preset"));
    EXPECT_EQ (element (*editor, "confirm_text").textContent, "A preset named \"Live\" exists. Replace it?");
    qtest::writeSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-replace-question.png");
    // No goes back to the dialog with nothing written.
    click (*editor, "no_dont_save_changes");
    EXPECT_TRUE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_EQ (markOf (live), 0);

    // Saving the same name again asks again; cancel then closes the dialog.
    click (*editor, "save_kit");
    click (*editor, "cancel_loading_new_preset");
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_EQ (markOf (live), 0);

    saveAs ("Live");
    click (*editor, "yes_save_changes");
    EXPECT_FALSE (shown (*editor, "save_preset_as_dialog"));
    EXPECT_EQ (markOf (live), 2);
    // Saving over Live makes it the current preset.
    EXPECT_EQ (current(), "User Presets/Live");

    // A new name is saved at once.
    saveAs ("Fresh");
    // A name not in use is saved without the question.
    EXPECT_FALSE (shown (*editor, "confirm_change_preset"));
    EXPECT_EQ (markOf (Engine::getUserPresetsDirectory().getChildFile ("Fresh.sketch")), 2);

    p.setPresetModified (true);
    editor->requestLoadPreset ("User Presets/Live");
    // The question for unsaved changes uses its own words again after the replace question.
    EXPECT_EQ (element (*editor, "confirm_text").textContent, "The preset has changes that are not saved.");
}

TEST_F (PresetBar, SaveInPlaceWithoutAPresetFileOpensTheDialog)
{
    auto editor = open();
    const auto outside = data.folder.getChildFile ("outside.sketch");
    ASSERT_TRUE (outside.replaceWithText ("keep"));
    // None of these names resolves to a preset file inside the presets folder, including names
    // that climb out with "..", so a Shift save opens the dialog instead of writing.
    for (auto* name : { "Elsewhere", "../outside", "", "User Presets/../../outside" })
    {
        {
            const std::lock_guard<RealtimeMutex> lock (host.proc().keyDataMutex);
            host.proc().currentPresetName = name;
        }
        editor->saveClicked (true);
        EXPECT_TRUE (shown (*editor, "save_preset_as_dialog")) << name;
        // Closes the dialog before the next name.
        editor->cancelSaveDialog();
    }
    // The file outside the presets folder was never written.
    EXPECT_EQ (outside.loadFileAsString(), "keep");
}

TEST_F (PresetBar, NameFieldTakesAtMost64Characters)
{
    auto editor = open();
    auto* input = editor->getRenderer()->getTextEditor ("save_preset_as_text_input");
    ASSERT_NE (input, nullptr);
    editor->showSaveDialog();
    input->selectAll();
    // 30 times "ab/" is 90 characters; the field keeps 64.
    input->insertTextAtCaret (juce::String::repeatedString ("ab/", 30));
    EXPECT_EQ (input->getText().length(), 64);
}

TEST_F (PresetBar, DroppedSketchFilesLoad)
{
    auto editor = open();
    // An upper-case extension is still taken as a preset file.
    const auto sketch = data.folder.getChildFile ("b.SKETCH");
    host.proc().settings.set (Setting::triggerMode, 2);
    ASSERT_TRUE (host.proc().writeSketchToFile (sketch));
    host.proc().settings.set (Setting::triggerMode, 0);

    const juce::StringArray midiOnly { data.folder.getChildFile ("a.mid").getFullPathName() };
    // A MIDI file alone does not interest the window itself.
    EXPECT_FALSE (editor->isInterestedInFileDrag (midiOnly));
    const juce::StringArray both { midiOnly[0], sketch.getFullPathName() };
    ASSERT_TRUE (editor->isInterestedInFileDrag (both));
    // Of the two files, the preset loads; its name is the file name without the extension.
    editor->filesDropped (both, 10, 10);
    EXPECT_EQ (current(), "b");
    // The preset's saved mode 2 replaces the live 0.
    EXPECT_EQ (host.proc().settings.get (Setting::triggerMode), 2);
}

TEST_F (PresetBar, LoadRereadsEveryMainKeyOnTheNextTick)
{
    // Same note count on key 60 before and after, different notes.
    host.setClip (60, twoNoteClip());
    writePreset ("Other", 0);
    auto other = twoNoteClip();
    for (auto& e : other.events)
        e.note += 7;
    host.setClip (60, other);
    auto editor = open();
    // The editor opens showing the raised clip: first note 67.
    ASSERT_EQ (editor->keyboardOfSlot (0)->keyData.at (60).events[0].note, 67);

    editor->requestLoadPreset ("Other");
    // One tick after the load the key shows Other's clip again: first note 60.
    editor->tick();
    EXPECT_EQ (editor->keyboardOfSlot (0)->keyData.at (60).events[0].note, 60);
}

TEST_F (PresetBar, PressingTheNameOpensTheMenuBelowIt)
{
    for (auto* name : { "A", "Bass/Deep" })
        writePreset (name, 0);
    auto editor = open();
    auto* browser = editor->getRenderer()->findElement ("preset_browser");
    browser->onMouseDown (*browser, qtest::mouseEvent (*browser, { 5.0f, 5.0f }));
    auto* menu = editor->getOpenMenu();
    ASSERT_NE (menu, nullptr);
    // A at id 1, then the Bass folder with Deep at id 2.
    EXPECT_EQ (describe (menu->items), "A(1) Bass(0)[Deep(2)]");
    // The menu is at least as wide as the name it opened from.
    EXPECT_GE (menu->getWidth(), browser->getWidth());
    menu->selectItemAt (0);
    EXPECT_EQ (current(), "A");

    // Closing the window with the menu open dismisses it.
    browser->onMouseDown (*browser, qtest::mouseEvent (*browser, { 5.0f, 5.0f }));
    // A SafePointer becomes null if the menu is deleted, so it can be checked after the editor is
    // gone.
    juce::Component::SafePointer<DropdownMenu> left (editor->getOpenMenu());
    ASSERT_NE (left.getComponent(), nullptr);
    editor.reset();
    // The menu is either deleted or hidden once the editor is destroyed.
    EXPECT_TRUE (left == nullptr || ! left->isVisible());
}
