// The keyboard's pointer, key-press and file-drag handling: it changes only
// the selection and the drop highlight; everything else goes to the editor.

#include <algorithm>
#include <utility>

#include "ui/keyboard/QuorvelKeyboard.h"

namespace
{
// Either Ctrl or Command turns a drag into a copy.
bool copyHeld (const juce::ModifierKeys& m) { return m.isCtrlDown() || m.isCommandDown(); }
}

int QuorvelKeyboard::keyAt (juce::Point<float> p) const
{
    // Bounds are half-open, so a point on an edge shared by two keys belongs to only one of them.
    auto contains = [&p] (const KeyInfo& k)
    {
        const auto& b = k.bounds;
        return b.getX() <= p.x && p.x < b.getRight() && b.getY() <= p.y && p.y < b.getBottom();
    };
    // Black keys are tested first because they lie over the white keys. The result is -1 when the
    // point is outside every key.
    for (const bool black : { true, false })
        for (const auto& k : keys)
            if (k.isBlack == black && contains (k))
                return k.note;
    return -1;
}

void QuorvelKeyboard::selectionChanged (int anchor)
{
    if (onSelectionChanged)
        onSelectionChanged (selectedKeys, anchor);
}

void QuorvelKeyboard::clearSelection()
{
    // Skips the callback and the repaint when nothing is selected.
    if (selectedKeys.empty() && anchorKey < 0)
        return;
    selectedKeys.clear();
    anchorKey = -1;
    selectionChanged (-1);
    repaint();
}

QuorvelKeyboard::KeySet QuorvelKeyboard::keysBetween (int a, int b) const
{
    KeySet result;
    // The range is inclusive and the argument order does not matter. It holds only keys present in
    // the layout and outside the active zone, e.g. (64, 60) gives the layout's keys from 60 to 64.
    const int lo = std::min (a, b), hi = std::max (a, b);
    for (const auto& k : keys)
        if (k.note >= lo && k.note <= hi && ! inActiveZone (k.note))
            result.insert (k.note);
    return result;
}

//==============================================================================
void QuorvelKeyboard::mouseMove (const juce::MouseEvent& e)
{
    const int k = keyAt (e.position);
    if (k == hoverKey)
        return;
    // Repaints only the old and the new hover key.
    repaintKey (hoverKey);
    hoverKey = k;
    repaintKey (hoverKey);
}

void QuorvelKeyboard::mouseExit (const juce::MouseEvent&)
{
    repaintKey (hoverKey);
    hoverKey = -1;
}

void QuorvelKeyboard::mouseDown (const juce::MouseEvent& e)
{
    // Taking focus lets arrow, delete and copy keys reach keyPressed. Clearing press drops any
    // deferred action from an earlier click.
    grabKeyboardFocus();
    press = {};

    const int k = keyAt (e.position);
    if (k < 0)
    {
        clearSelection();
        return;
    }

    // Keys in the active zone never join the selection. Their offset from modifierZoneBase picks
    // the action.
    if (inActiveZone (k))
    {
        clearSelection();
        const int i = k - modifierZoneBase;
        if (i == 1 || i == 3)   // undo and redo play as notes, so holding them repeats
        {
            mouseHeldKeys.insert (k);
            if (onNoteOn)
                onNoteOn (k, 1.0f);
        }
        else if (onModifierTap)
        {
            onModifierTap (i);
        }
        repaint();
        return;
    }

    // A middle-button press, or the second press of a double click (for a
    // trackpad), auditions the key as if it were played, for as long as the
    // button is held; it leaves the selection alone.
    const bool secondPress = e.getNumberOfClicks() >= 2 && e.mods.isLeftButtonDown()
                             && ! (e.mods.isShiftDown() || e.mods.isCommandDown() || e.mods.isAltDown());
    if (e.mods.isMiddleButtonDown() || secondPress)
    {
        mouseHeldKeys.insert (k);
        if (onNoteOn)
            onNoteOn (k, 1.0f);
        repaintKey (k);
        return;
    }

    if (e.mods.isPopupMenu())
    {
        // A context click on an unselected key selects it alone. A click on a selected key keeps
        // the whole selection for the menu.
        if (selectedKeys.count (k) == 0)
            setSelectedKeys ({ k });
        if (onKeyContextMenu)
            onKeyContextMenu (selectedKeys, e.getScreenPosition());
        return;
    }

    // Changes made here apply at once. Others are stored in press and resolved later: by
    // mouseDrag, or by mouseUp when no drag started. Deferring them lets a drag carry the whole
    // current selection.
    const auto& mods = e.mods;
    press.pressedKey = k;
    // A shift click with an anchor waits, so it can become a range added on mouseUp or a drag of
    // the clicked key.
    if (mods.isShiftDown() && anchorKey >= 0)
    {
        press.pressArmed = true;
        press.shiftPending = true;
    }
    else if (mods.isCommandDown())
    {
        // A command click on a key with events can start a drag. On a selected key, its removal
        // waits for mouseUp. A command click on an empty key toggles it at once and starts no
        // drag.
        if (hasEvents (k))
        {
            press.pressArmed = true;
            if (selectedKeys.count (k) > 0)
                press.deselectPending = k;
            else
            {
                selectedKeys.insert (k);
                anchorKey = k;
            }
        }
        else
        {
            if (selectedKeys.erase (k) == 0)
                selectedKeys.insert (k);
            anchorKey = k;
        }
    }
    else
    {
        press.pressArmed = true;
        // A plain click on a selected key collapses the selection to it only on mouseUp, so
        // dragging still moves every selected key.
        if (selectedKeys.count (k) > 0)
            press.collapseKey = k;
        else
        {
            selectedKeys = { k };
            anchorKey = k;
            // A plain click on an empty key makes the drag a range selection instead of an event
            // drag.
            press.pressedKeyEmpty = ! hasEvents (k);
        }
    }
    selectionChanged (anchorKey);
    repaint();
}

void QuorvelKeyboard::mouseDrag (const juce::MouseEvent& e)
{
    if (! press.pressArmed)
        return;
    if (! press.dragStarted)
    {
        // The pointer must move at least 5 pixels before a drag starts.
        if (juce::roundToInt (e.getDistanceFromDragStart()) < 5)
            return;
        press.dragStarted = true;
    }

    // A shift drag from a key outside the selection first replaces the selection with that key
    // alone.
    if (press.shiftPending)
    {
        press.shiftPending = false;
        if (selectedKeys.count (press.pressedKey) == 0)
        {
            selectedKeys = { press.pressedKey };
            anchorKey = press.pressedKey;
            selectionChanged (anchorKey);
        }
    }

    // An event drag records its modes for the cursor and for later calls. It clears collapseKey so
    // mouseUp does not collapse after a drag. If onKeyDrag returns true, the drag has been taken
    // over and this press stops reacting.
    if (! press.pressedKeyEmpty)
    {
        press.copyMode = copyHeld (e.mods);
        press.altMode = e.mods.isAltDown();
        press.notShift = ! e.mods.isShiftDown();
        updateMouseCursor();
        press.collapseKey = -1;
        if (onKeyDrag
            && onKeyDrag (selectedKeys, press.pressedKey, e.getScreenPosition(), press.copyMode, press.altMode,
                          press.notShift, false))
        {
            press.pressArmed = false;
            press.dragStarted = false;
            repaint();
        }
        return;
    }

    // A range drag selects from the pressed key to the key under the pointer, and the anchor stays
    // where it was. Off the keys, the last range is kept.
    const int k = keyAt (e.position);
    if (k < 0)
        return;
    auto range = keysBetween (press.pressedKey, k);
    if (range != selectedKeys)
    {
        selectedKeys = std::move (range);
        selectionChanged (anchorKey);
        repaint();
    }
}

void QuorvelKeyboard::mouseUp (const juce::MouseEvent& e)
{
    if (! mouseHeldKeys.empty())
    {
        // The held set is emptied before the note-off callbacks run. The release then skips every
        // deferred selection action.
        const auto held = std::exchange (mouseHeldKeys, {});
        for (int k : held)
            if (onNoteOff)
                onNoteOff (k);
        press = {};
        repaint();
        return;
    }

    if (! press.pressedKeyEmpty)
    {
        if (press.dragStarted)
        {
            // The final call passes true as its last argument. A mode is on if its modifier is
            // held now or was last recorded on during the drag.
            if (onKeyDrag)
                onKeyDrag (selectedKeys, press.pressedKey, e.getScreenPosition(), copyHeld (e.mods) || press.copyMode,
                           e.mods.isAltDown() || press.altMode, ! e.mods.isShiftDown(), true);
        }
        else if (press.shiftPending && press.pressedKey >= 0 && anchorKey >= 0)
        {
            // The range from the clicked key to the anchor is added to the selection. The clicked
            // key is reported as the anchor, but anchorKey itself is left unchanged.
            const auto range = keysBetween (press.pressedKey, anchorKey);
            selectedKeys.insert (range.begin(), range.end());
            selectionChanged (press.pressedKey);
        }
        else if (press.deselectPending >= 0)
        {
            selectedKeys.erase (press.deselectPending);
            if (selectedKeys.empty())
                anchorKey = -1;
            selectionChanged (anchorKey);
        }
        else if (press.collapseKey >= 0)
        {
            selectedKeys = { press.collapseKey };
            anchorKey = press.collapseKey;
            selectionChanged (anchorKey);
        }
    }

    press = {};
    updateMouseCursor();
    repaint();
}

juce::MouseCursor QuorvelKeyboard::getMouseCursor()
{
    // The copy cursor shows only during an event drag in copy mode.
    return press.dragStarted && ! press.pressedKeyEmpty && press.copyMode ? juce::MouseCursor::CopyingCursor
                                                                          : juce::MouseCursor::NormalCursor;
}

void QuorvelKeyboard::modifierKeysChanged (const juce::ModifierKeys& mods)
{
    if (! press.dragStarted || press.pressedKeyEmpty)
        return;
    // A modifier change during an event drag sends onKeyDrag again with the current mouse
    // position, divided by the desktop's global scale factor when it is not 1.
    const bool copy = copyHeld (mods), alt = mods.isAltDown(), notShift = ! mods.isShiftDown();
    if (copy != press.copyMode || alt != press.altMode || notShift != press.notShift)
    {
        press.copyMode = copy;
        press.altMode = alt;
        press.notShift = notShift;
        juce::Desktop::getInstance().getMainMouseSource().showMouseCursor (getMouseCursor());
        auto screen = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
        const float scale = juce::Desktop::getInstance().getGlobalScaleFactor();
        if (scale != 1.0f)
            screen /= scale;
        if (onKeyDrag)
            onKeyDrag (selectedKeys, press.pressedKey, screen.roundToInt(), copy, alt, notShift, false);
    }
    repaint();
}

//==============================================================================
bool QuorvelKeyboard::moveSelection (int step)
{
    KeySet moved;
    for (int k : selectedKeys)
    {
        // All or nothing: if any key would leave the layout or enter the active zone, nothing
        // moves, but true still consumes the key press. For example, {60, 62} moved by 12 becomes
        // {72, 74}.
        if (findKey (k + step) == nullptr || inActiveZone (k + step))
            return true;   // handled, but the selection stays
        moved.insert (k + step);
    }
    selectedKeys = std::move (moved);
    if (anchorKey >= 0)
        anchorKey += step;
    selectionChanged (anchorKey);
    repaint();
    return true;
}

bool QuorvelKeyboard::keyPressed (const juce::KeyPress& key)
{
    // With nothing selected, every key press is passed on.
    if (selectedKeys.empty())
        return false;

    const auto mods = key.getModifiers();
    // Upper-casing the key code lets 'v' and 'V' match.
    const auto c = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    // Alt+V or Command+V pastes into the selection. The second argument is true unless Shift is
    // held, and the third is true when Alt is held. This test comes before the Command block,
    // which rejects every other letter.
    if (c == 'V' && (mods.isAltDown() || mods.isCommandDown()))
    {
        if (onPasteKeys)
            onPasteKeys (selectedKeys, ! mods.isShiftDown(), mods.isAltDown());
        return true;
    }
    if (mods.isCommandDown())
    {
        if (c == 'X' || c == 'C')
        {
            if (onCopyKeys)
                onCopyKeys (selectedKeys, c == 'X');
            return true;
        }
        return false;
    }
    // Arrow and delete keys act only with no modifiers held.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    const int code = key.getKeyCode();
    // Up and down move the selection by model::keysPerOctave, and left and right move it by one
    // key.
    if (code == juce::KeyPress::upKey)
        return moveSelection (model::keysPerOctave);
    if (code == juce::KeyPress::downKey)
        return moveSelection (-model::keysPerOctave);
    if (code == juce::KeyPress::leftKey)
        return moveSelection (-1);
    if (code == juce::KeyPress::rightKey)
        return moveSelection (1);
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        if (onDeleteKeys)
            onDeleteKeys (selectedKeys);
        repaint();
        return true;
    }
    return false;
}

//==============================================================================
bool QuorvelKeyboard::isClipFile (const juce::String& path)
{
    // Extensions are matched without regard to case.
    return path.endsWithIgnoreCase (".mid") || path.endsWithIgnoreCase (".midi") || path.endsWithIgnoreCase (".alc");
}

bool QuorvelKeyboard::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The drag is accepted if at least one of its files is a clip.
    return std::any_of (files.begin(), files.end(), isClipFile);
}

void QuorvelKeyboard::fileDragMove (const juce::StringArray& files, int x, int y)
{
    KeySet highlight;
    // When the editor's callback claims the position, the highlight is cleared. Otherwise it shows
    // the key under the pointer, or the set the preview callback returns.
    if (onExternalDragMove && onExternalDragMove (localPointToGlobal (juce::Point<int> (x, y))))
    {
        // The editor's own export drag is back over the window.
    }
    else
    {
        const int k = keyAt ({ (float) x, (float) y });
        if (k >= 0 && ! inActiveZone (k))
            highlight = onFileDragPreview ? onFileDragPreview (files, k) : KeySet { k };
    }
    // Repaints only when the highlight actually changes.
    if (highlight != dropHighlightKeys)
    {
        dropHighlightKeys = std::move (highlight);
        repaint();
    }
}

void QuorvelKeyboard::fileDragExit (const juce::StringArray&)
{
    if (onFileDragExit)
        onFileDragExit();
    if (! dropHighlightKeys.empty())
    {
        dropHighlightKeys.clear();
        repaint();
    }
}

void QuorvelKeyboard::filesDropped (const juce::StringArray& files, int x, int y)
{
    dropHighlightKeys.clear();
    repaint();
    const int k = keyAt ({ (float) x, (float) y });
    // A drop outside every key or in the active zone is ignored. Otherwise only the clip files are
    // handed on.
    if (k < 0 || inActiveZone (k))
        return;
    juce::StringArray clips;
    for (const auto& f : files)
        if (isClipFile (f))
            clips.add (f);
    if (! clips.isEmpty() && onFilesDropped)
        onFilesDropped (clips, k);
}
