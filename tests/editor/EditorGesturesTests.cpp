// Editing keys with the pointer and the clipboard: drags inside the window,
// drops on the transform keys, export drags out of it, delete, copy and paste.

#include <gtest/gtest.h>

#include "tests/harness/EditorFixture.h"
#include "exchange/ClipExport.h"
#include "ui/keyboard/KeyLayout.h"

namespace
{
using qtest::makeClip;
using KeySet = QuorvelKeyboard::KeySet;

// Collects the note numbers of the note-on events only, sorted, so a test can compare pitches
// whatever order the events are stored in; a clip with no note-ons gives an empty vector.
std::vector<int> notesOf (const KeySequence& k)
{
    std::vector<int> notes;
    for (const auto& e : k.events)
        if (e.isNoteOn)
            notes.push_back (e.note);
    std::sort (notes.begin(), notes.end());
    return notes;
}

// Fixture for the gesture tests: the editor opens with the system file drag and the clipboard
// routed into the fields below, so each test can see what the editor started or wrote without a
// real drag or system clipboard.
struct Gestures : EditorFixture
{
    std::unique_ptr<PluginEditor> editor;
    // Counts how many system file drags the editor asked to start; a test expects exactly one per
    // time the pointer leaves the window.
    int exportDrags = 0;
    juce::File exported;
    // The callback the editor passed when it started the drag; it is kept and not called, so the
    // export drag stays active until a test calls it.
    std::function<void()> endSystemDrag;
    // Holds the text the editor writes; readClipboard returns it, so a copy followed by a paste
    // round-trips through this string.
    juce::String clipboard;

    void SetUp() override
    {
        // Called before open(), so the editor is built with layer 0 focused.
        host.focusLayer (0, 4);
        editor = open();
        // Returning true reports the drag as started; the file and the end callback are recorded
        // for the test to inspect and finish.
        editor->startFileDrag = [this] (const juce::File& file, std::function<void()> ended)
        {
            ++exportDrags;
            exported = file;
            endSystemDrag = std::move (ended);
            return true;
        };
        editor->writeClipboard = [this] (const juce::String& text) { clipboard = text; };
        editor->readClipboard = [this] { return clipboard; };
    }

    Engine& p() { return host.proc(); }
    // Dereferences without a null check, so the slot must exist on the opened editor.
    QuorvelKeyboard& kb (int layer) { return *editor->keyboardOfSlot (layer); }

    // A screen point on a key, low on white keys so no black key covers it.
    juce::Point<int> onKey (int layer, int note)
    {
        // findKey is dereferenced unchecked: the note must be a key of that keyboard.
        const auto& b = kb (layer).findKey (note)->bounds;
        const float y = isBlackKey (note) ? b.getCentreY() : b.getY() + 0.9f * b.getHeight();
        // Maps from the keyboard's float coordinates to whole screen pixels, because
        // handleDragUpdate takes a global screen point.
        return kb (layer).localPointToGlobal (juce::Point<float> (b.getCentreX(), y)).roundToInt();
    }

    // noShift true means Shift is not held; released true marks the final update of the gesture.
    // The return value is the editor's: true while the pointer is outside the window and an export
    // drag is running.
    bool drag (int layer, const KeySet& keys, int pressed, juce::Point<int> screen, bool copy = false, bool alt = false,
               bool noShift = true, bool released = false)
    {
        return editor->handleDragUpdate (layer, keys, pressed, screen, copy, alt, noShift, released);
    }

    // One update to place the ghost, then a release at the same point; the edit is applied only on
    // the release, so both calls are needed.
    void dropOnKey (int fromLayer, const KeySet& keys, int pressed, int toLayer, int key, bool copy = false,
                    bool alt = false, bool noShift = true)
    {
        drag (fromLayer, keys, pressed, onKey (toLayer, key), copy, alt, noShift);
        drag (fromLayer, keys, pressed, onKey (toLayer, key), copy, alt, noShift, true);
    }

    std::vector<int> notesAt (int key, int layer = 0) { return notesOf (p().getKeySequence (key, layer)); }
};
}

TEST_F (Gestures, DraggingAKeyMovesDuplicatesOrMixesItsClip)
{
    // Each case drags key 60 (note 60) onto key 62 (note 70). The distance is +2, so a moved clip
    // plays 62; with Shift held it keeps 60, with copy key 60 keeps its note, and with Alt note 70
    // stays beside 62.
    const struct
    {
        bool copy, alt, noShift;
        std::vector<int> target, source;
    } cases[] {
        { false, false, true, { 62 }, {} },   // moved and transposed by the distance
        { false, false, false, { 60 }, {} },   // Shift keeps the pitches
        { true, false, true, { 62 }, { 60 } },   // Cmd duplicates
        { false, true, true, { 62, 70 }, {} },   // Alt mixes into what is there
    };
    for (const auto& c : cases)
    {
        // Reopens the editor for each case; the two clips are set again below, so every case
        // starts from the same keys.
        SetUp();
        host.setClip (60, makeClip ({ { 60, 0, 100 } }));
        host.setClip (62, makeClip ({ { 70, 0, 100 } }));
        // Whatever the mode, a drop must add exactly one undo step.
        const auto undoBefore = p().history.size (UndoHistory::Side::undo);
        dropOnKey (0, { 60 }, 60, 0, 62, c.copy, c.alt, c.noShift);
        EXPECT_EQ (notesAt (62), c.target) << c.copy << c.alt << c.noShift;
        EXPECT_EQ (notesAt (60), c.source) << c.copy << c.alt << c.noShift;
        EXPECT_EQ (p().history.size (UndoHistory::Side::undo), undoBefore + 1);
        // The selection follows the clip to the key it landed on.
        EXPECT_EQ (kb (0).selectedKeys, (KeySet { 62 }));
        EXPECT_EQ (kb (0).keyData.count (62), 1u);   // shown without waiting for a tick
    }
}

TEST_F (Gestures, InvalidTargetsShowAnInvalidGhostAndChangeNothing)
{
    host.setClip (100, makeClip ({ { 60, 0, 100 } }));
    host.setClip (105, makeClip ({ { 62, 0, 100 } }));

    // 105 + 3 = 108 is not on the keyboard.
    drag (0, { 100, 105 }, 100, onKey (0, 103));
    // Before the release the ghost still shows both target keys, marked invalid because 108 is off
    // the keyboard.
    EXPECT_EQ (kb (0).dragGhostKeys, (KeySet { 103, 108 }));
    EXPECT_FALSE (kb (0).ghostIsValid);
    drag (0, { 100, 105 }, 100, onKey (0, 103), false, false, true, true);
    // The release clears the ghost and leaves both clips where they were.
    EXPECT_TRUE (kb (0).dragGhostKeys.empty());
    EXPECT_EQ (notesAt (100), std::vector<int> { 60 });
    EXPECT_TRUE (notesAt (103).empty());

    // Into the active modifier zone.
    dropOnKey (0, { 100 }, 100, 0, 50);
    // The source keeps its clip when the target falls inside the modifier zone.
    EXPECT_EQ (notesAt (100), std::vector<int> { 60 });
    EXPECT_TRUE (notesAt (50).empty());
}

TEST_F (Gestures, DragToAnotherLayerRelocates)
{
    host.setClip (60, makeClip ({ { 60, 0, 100 } }));
    kb (0).setSelectedKeys ({ 60 });
    // From layer 0 key 60 to layer 1 key 64: a distance of +4, so note 60 becomes 64 on the new
    // layer.
    dropOnKey (0, { 60 }, 60, 1, 64);
    EXPECT_EQ (notesAt (64, 1), std::vector<int> { 64 });
    EXPECT_TRUE (notesAt (60, 0).empty());
    // The selection moves to the keyboard the clip went to.
    EXPECT_TRUE (kb (0).selectedKeys.empty());
    EXPECT_EQ (kb (1).selectedKeys, (KeySet { 64 }));
}

TEST_F (Gestures, DropOnTheSpeedUpKeyHalvesTimesAndToasts)
{
    auto clip = makeClip ({ { 60, 0, 100 }, { 64, 200, 100 } }, 120.0, 40.0);
    host.setClip (60, clip);
    host.setClip (62, clip);
    // The speed-up key sits 10 above the start of the modifier zone; speedUp - 2 below is the
    // transpose-up key.
    const int speedUp = p().layout.zone() + 10;

    drag (0, { 60, 62, 63 }, 60, onKey (0, speedUp));
    // While hovering, before the release, the keyboard shows which effect key is under the pointer
    // and its label.
    EXPECT_EQ (kb (0).effectDropKey, speedUp);
    EXPECT_EQ (kb (0).effectLabel, "x2");
    EXPECT_EQ (kb (0).effectSourceKeys, (KeySet { 60, 62 }));   // 63 is empty
    const auto undoBefore = p().history.size (UndoHistory::Side::undo);
    // The release applies the effect; every wait and the tail are halved, e.g. a wait of 200 ms
    // becomes 100 ms.
    drag (0, { 60, 62, 63 }, 60, onKey (0, speedUp), false, false, true, true);

    const auto after = p().getKeySequence (62, 0);
    ASSERT_EQ (after.events.size(), clip.events.size());
    for (size_t i = 0; i < clip.events.size(); ++i)
        EXPECT_DOUBLE_EQ (after.events[i].waitMs, clip.events[i].waitMs * 0.5);
    EXPECT_DOUBLE_EQ (after.tailMs, clip.tailMs * 0.5);
    // One undo step covers both keys the effect changed.
    EXPECT_EQ (p().history.size (UndoHistory::Side::undo), undoBefore + 1);
    // Each changed key gets its own toast; key 63 had no clip and gets none.
    EXPECT_EQ (kb (0).toasts, (std::map<int, juce::String> { { 60, "x2" }, { 62, "x2" } }));
    EXPECT_EQ (kb (0).effectDropKey, -1);

    // Keys without content: nothing happens.
    drag (0, { 70 }, 70, onKey (0, speedUp), false, false, true, true);
    // The undo count is unchanged: nothing was edited.
    EXPECT_EQ (p().history.size (UndoHistory::Side::undo), undoBefore + 1);

    // Transpose up raises the notes an octave.
    drag (0, { 60 }, 60, onKey (0, speedUp - 2), false, false, true, true);
    // Key 60 held notes 60 and 64, so an octave up gives 72 and 76.
    EXPECT_EQ (notesAt (60), (std::vector<int> { 72, 76 }));
}

TEST_F (Gestures, LeavingTheWindowStartsOneExportDrag)
{
    host.setClip (60, makeClip ({ { 60, 0, 100 } }));
    const juce::Point<int> outside (-50, -50);
    EXPECT_TRUE (drag (0, { 60 }, 60, outside));
    // Moving further outside does not start a second drag.
    EXPECT_TRUE (drag (0, { 60 }, 60, outside + juce::Point<int> (-5, 0)));
    // Back inside, the call returns false and the ghost is drawn again.
    EXPECT_FALSE (drag (0, { 60 }, 60, onKey (0, 65)));   // back inside: ghosts again
    EXPECT_FALSE (kb (0).dragGhostKeys.empty());
    EXPECT_TRUE (drag (0, { 60 }, 60, outside));
    // Leaving a second time while the first system drag is still running does not start another
    // one: the count stays 1.
    EXPECT_EQ (exportDrags, 1);
    EXPECT_TRUE (editor->isExportDragActive());
    EXPECT_TRUE (exported.existsAsFile());
    ASSERT_TRUE (endSystemDrag != nullptr);
    // Ending the system drag is what clears the export state.
    endSystemDrag();
    EXPECT_FALSE (editor->isExportDragActive());
}

TEST_F (Gestures, OwnExportDroppedBackMovesTheKeys)
{
    host.setClip (60, makeClip ({ { 60, 0, 100 } }));
    drag (0, { 60 }, 60, { -50, -50 });
    ASSERT_TRUE (editor->isExportDragActive());
    // The exported file is dropped on layer 1 key 65; the editor recognises its own file and moves
    // the clip (60 to 65, so note 60 becomes 65) instead of importing a copy.
    kb (1).onFilesDropped ({ exported.getFullPathName().toUpperCase() }, 65);
    EXPECT_FALSE (editor->isExportDragActive());
    EXPECT_EQ (notesAt (65, 1), std::vector<int> { 65 });   // the path matched without regard to case
    EXPECT_TRUE (notesAt (60).empty());
    // Removes the exported file so it does not outlive the test.
    exported.deleteFile();
}

TEST_F (Gestures, DeleteClearsTheSelectionsOfEveryShownLayerAtOnce)
{
    host.setClip (60, makeClip ({ { 60, 0, 100 } }));
    host.setClip (61, makeClip ({ { 61, 0, 100 } }), 2);
    host.setClip (62, makeClip ({ { 62, 0, 100 } }), 2);
    kb (0).setSelectedKeys ({ 60 });
    kb (2).setSelectedKeys ({ 61 });
    const auto undoBefore = p().history.size (UndoHistory::Side::undo);
    // Delete is sent from layer 2 for key 61 alone, yet key 60 selected on layer 0 is cleared as
    // well; key 62 was not selected and stays.
    kb (2).onDeleteKeys ({ 61 });
    EXPECT_TRUE (notesAt (60).empty());
    EXPECT_TRUE (notesAt (61, 2).empty());
    EXPECT_EQ (notesAt (62, 2), std::vector<int> { 62 });
    // Both layers' deletions form one undo step.
    EXPECT_EQ (p().history.size (UndoHistory::Side::undo), undoBefore + 1);
}

TEST_F (Gestures, PasteTilesOverASelectionAndRefusesToLeaveTheKeys)
{
    for (int k : { 70, 71, 72 })
        host.setClip (k, makeClip ({ { k, 0, 100 } }));
    // false means copy, not cut; the clipboard text is checked for the marker that paste looks
    // for.
    kb (0).onCopyKeys ({ 70, 71, 72 }, false);
    ASSERT_TRUE (clipboard.contains ("QuorvelClip"));

    // Two keys take the first two slots, transposed to where they land.
    kb (0).onPasteKeys ({ 80, 81 }, true, false);
    EXPECT_EQ (notesAt (80), std::vector<int> { 80 });
    EXPECT_EQ (notesAt (81), std::vector<int> { 81 });
    EXPECT_TRUE (notesAt (82).empty());
    EXPECT_EQ (kb (0).selectedKeys, (KeySet { 80, 81 }));
    // The toast shows the transposition, here 80 - 70 = +10.
    EXPECT_EQ (kb (0).toasts.at (80), "+10");
    EXPECT_TRUE (shown (*editor, "paste_modifiers_hint"));

    // One key near the top: the third slot would pass 127, so nothing at all.
    const auto undoBefore = p().history.size (UndoHistory::Side::undo);
    // Three copied keys from 126 would need 126, 127 and 128; 128 is past 127, so the whole paste
    // is refused.
    kb (0).onPasteKeys ({ 126 }, true, false);
    EXPECT_TRUE (notesAt (126).empty());
    // A refused paste adds no undo step.
    EXPECT_EQ (p().history.size (UndoHistory::Side::undo), undoBefore);

    // Anything else on the clipboard is ignored.
    clipboard = "<Other/>";
    // Text without the clip marker is not pasted.
    kb (0).onPasteKeys ({ 90 }, true, false);
    EXPECT_TRUE (notesAt (90).empty());

    // Cut copies and clears.
    kb (0).onCopyKeys ({ 70 }, true);
    EXPECT_TRUE (notesAt (70).empty());
    // With the second argument false the pitches are kept: key 40 gets note 70, not 40.
    kb (0).onPasteKeys ({ 40 }, false, false);
    EXPECT_EQ (notesAt (40), std::vector<int> { 70 });
}

TEST_F (Gestures, FileDragPreviewSkipsTheModifierZone)
{
    // A file that is not a clip lays out nothing: the preview is the key itself.
    const juce::StringArray files { "/nonexistent/a.mid" };
    // A file that cannot be read still previews on the key under the pointer.
    EXPECT_EQ (kb (0).onFileDragPreview (files, 62), (KeySet { 62 }));
    // Key 50 is in the modifier zone of the focused layer 0, so no preview there.
    EXPECT_TRUE (kb (0).onFileDragPreview (files, 50).empty());   // in the active modifier zone
    // Layer 1 is not focused, so its key 50 is an ordinary target.
    EXPECT_EQ (kb (1).onFileDragPreview (files, 50), (KeySet { 50 }));
}

TEST_F (Gestures, DroppedMidiFilesLandOnTheKeyAndAreSelected)
{
    const qtest::ScopedDataFolder data;
    const auto file = data.folder.getChildFile ("two.mid");
    {
        // Two clips on keys 60 and 62, two apart, written as one MIDI file.
        const auto midi =
            buildExportMidiFile ({ { 60, makeClip ({ { 60, 0, 100 } }) }, { 62, makeClip ({ { 67, 0, 100 } }) } });
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (midi.writeTo (out));
    }
    const auto preview = kb (0).onFileDragPreview ({ file.getFullPathName() }, 70);
    // The drop keeps the spacing of the file: from 70, keys 70 and 72.
    EXPECT_EQ (preview, (KeySet { 70, 72 }));

    const auto undoBefore = p().history.size (UndoHistory::Side::undo);
    kb (0).onFilesDropped ({ file.getFullPathName() }, 70);
    // Unlike a drag between keys, the dropped notes keep their pitches: 60 and 67.
    EXPECT_EQ (notesAt (70), std::vector<int> { 60 });
    EXPECT_EQ (notesAt (72), std::vector<int> { 67 });
    // Both keys arrive in one undo step.
    EXPECT_EQ (p().history.size (UndoHistory::Side::undo), undoBefore + 1);
    EXPECT_EQ (kb (0).selectedKeys, (KeySet { 70, 72 }));
    EXPECT_EQ (kb (0).keyData.count (72), 1u);
}

TEST_F (Gestures, TheKeyMenuExportsTheDragOutFileToAChosenPlace)
{
    const auto folder = qtest::uniqueTempFile ("quorvel-export");
    ASSERT_TRUE (folder.createDirectory());
    host.setClip (60, twoNoteClip());
    host.setClip (62, qtest::makeClip ({ { 67, 0, 300 } }, 90.0));

    juce::File suggested;
    juce::StringArray problems;
    // The chosen name has no extension; the check below reads mine.mid, so the export adds it.
    editor->chooseSaveFile = [&] (const juce::File& s, std::function<void (const juce::File&)> chosen)
    {
        suggested = s;
        // The callback is called at once, so the write happens before chooseSaveFile returns.
        chosen (folder.getChildFile ("mine"));
    };
    editor->reportProblem = [&] (const juce::String&, const juce::String& message) { problems.add (message); };

    // A right-click inside the selection acts on the whole selection.
    kb (0).setSelectedKeys ({ 60, 62 });
    const auto& key = kb (0).findKey (62)->bounds;
    // The right-click lands on key 62, which is inside the selection {60, 62}, so the menu acts on
    // both keys.
    kb (0).mouseDown (qtest::mouseEvent (kb (0), { key.getCentreX(), key.getCentreY() },
                                         juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    auto* menu = editor->getOpenMenu();
    ASSERT_NE (menu, nullptr);
    ASSERT_EQ (menu->items.front().text, "Export as MIDI File...");
    // Selects the menu item with id 1, the export entry checked above.
    menu->onSelect (1);

    // The suggested name counts the clips: two keys give Quorvel_2_clips.mid in the documents
    // folder.
    EXPECT_EQ (
        suggested,
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quorvel_2_clips.mid"));
    juce::MemoryBlock written, dragged;
    ASSERT_TRUE (folder.getChildFile ("mine.mid").loadFileAsData (written));
    // Builds the file a drag-out of keys 60 and 62 on layer 0 would make; the saved file must
    // match it byte for byte.
    const auto dragFile = writeExportFile (p(), { 60, 62 }, 0);
    ASSERT_TRUE (dragFile.loadFileAsData (dragged));
    EXPECT_EQ (written, dragged);   // byte for byte the file the drag-out makes
    EXPECT_TRUE (problems.isEmpty());

    // A failed write says so.
    editor->chooseSaveFile = [&] (const juce::File&, std::function<void (const juce::File&)> chosen)
    { chosen (folder.getChildFile ("no such folder/clip.mid")); };
    // The chosen path is in a folder that does not exist, so the write fails and is reported once.
    editor->exportKeysToFile ({ 60 }, 0);
    ASSERT_EQ (problems.size(), 1);
    EXPECT_TRUE (problems[0].contains ("could not write"));
    // Removes the temporary folder and what was written into it.
    folder.deleteRecursively();
}

// After a move, the key the next take goes to follows the moved clip.
TEST_F (Gestures, TheNextRecordKeyFollowsAMovedClip)
{
    host.setClip (70, makeClip ({ { 60, 0, 100 } }));
    kb (0).onSelectionChanged ({ 70 }, 70);   // selecting a key makes it the next take's key
    // One audio block lets the engine publish the new last played key.
    host.runBlocks (1);
    ASSERT_EQ (p().published.state().lastPlayedKey, 70);

    // Moves key 70 up by 5, to 75.
    editor->moveSelectedKeys ({ 70 }, 5, false, false, 0);
    host.runBlocks (1);
    // The tick lets the keyboard pick up the published key as its prospective destination.
    editor->tick();
    EXPECT_EQ (p().published.state().lastPlayedKey, 75);
    EXPECT_EQ (kb (0).prospectiveDest, 75);

    // Moving another key leaves it where it is.
    host.setClip (40, makeClip ({ { 60, 0, 100 } }));
    // Key 40 is not the last played key, so moving it leaves 75 in place.
    editor->moveSelectedKeys ({ 40 }, 2, false, false, 0);
    host.runBlocks (1);
    EXPECT_EQ (p().published.state().lastPlayedKey, 75);
}

// A middle-button press on a key plays it as the input keyboard would, for as
// long as the button is held, and leaves the selection alone.
TEST_F (Gestures, AMiddleButtonPressAuditionsAKey)
{
    p().settings.set (Setting::triggerMode, 0);   // gate: the clip sounds while its key is down
    host.setClip (70, makeClip ({ { 64, 0, 1000 }, { 67, 200, 1000 } }));
    // A selection on another key, to show the middle-button press does not change it.
    kb (0).setSelectedKeys ({ 40 });
    const auto& b = kb (0).findKey (70)->bounds;
    // The low point on the key used by onKey, so no black key takes the press.
    const auto at = juce::Point<float> (b.getCentreX(), b.getY() + 0.9f * b.getHeight());
    const auto middle = juce::ModifierKeys (juce::ModifierKeys::middleButtonModifier);
    kb (0).mouseDown (qtest::mouseEvent (kb (0), at, middle));
    EXPECT_EQ (kb (0).selectedKeys, KeySet { 40 });

    const auto start = host.now();
    // 300 ms counted in samples at the host's rate.
    const auto ms300 = (int64_t) (0.3 * host.sampleRate());
    // Collects what the engine outputs while the button is held.
    const auto whileHeld = host.runUntil (start + ms300);
    kb (0).mouseUp (qtest::mouseEvent (kb (0), at));
    const auto afterRelease = host.runUntil (host.now() + ms300);

    const auto ons = qtest::noteOnsOf (whileHeld);
    // Both notes start within the 300 ms hold: 64 at 0 ms and 67 at 200 ms.
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 64);
    EXPECT_LT (ons[0].time - start, host.blockSize());   // in the first block after the press
    EXPECT_EQ (ons[1].message.getNoteNumber(), 67);
    // No new notes start after the release.
    EXPECT_TRUE (qtest::noteOnsOf (afterRelease).empty());
    EXPECT_FALSE (qtest::noteOffsOf (afterRelease).empty());   // the key's release ends it (gate)
}
