// What the editor does with the keyboards' edit gestures: key drags inside
// the window (move, duplicate, relocate to another layer, drop on a transform
// key), export drags out of it, delete, copy, cut, paste and file drops.
// Every gesture ends in one key edit of the processor, so one undo step.

#include "editor/PluginEditor.h"

#include "engine/ProcessorInterface.h"
#include "exchange/ClipExport.h"
#include "exchange/ClipImport.h"
#include "recording/KeyEdits.h"

namespace
{
using KeySet = QuorvelKeyboard::KeySet;
using AudioEdits = std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>>;

// The four transform keys of the modifier zone, by zone index 8..11.
const char* transformLabel (int index)
{
    // Zone indexes 8 and 9 are the octave transforms and 10 and 11 the speed transforms, matching
    // how applyEffectDrop turns the same index into semitones or a time factor. Any other index
    // gives an empty label.
    switch (index)
    {
        case 8: return "+12";
        case 9: return "-12";
        case 10: return "x2";
        case 11: return "x1/2";
        default: return "";
    }
}

// True for the twelve keys base..base+11, both ends included; for base 48 that is keys 48 to 59.
bool inZone (int key, int base) { return key >= base && key <= base + 11; }
}

void PluginEditor::wireKeyGestures (QuorvelKeyboard& kb, int layer)
{
    // Every drag update is passed on with the keyboard's own layer as the source layer. The bool
    // that handleDragUpdate returns goes back to the keyboard unchanged.
    kb.onKeyDrag = [this, layer] (const KeySet& keys, int pressedKey, juce::Point<int> screen, bool copy, bool alt,
                                  bool noShift, bool released)
    { return handleDragUpdate (layer, keys, pressedKey, screen, copy, alt, noShift, released); };
    // The key set handed in is ignored, because deleteSelectedKeys gathers the selections of every
    // shown row itself.
    kb.onDeleteKeys = [this] (const KeySet&) { deleteSelectedKeys(); };
    kb.onCopyKeys = [this, layer] (const KeySet& keys, bool cut) { copyKeys (keys, cut, layer); };
    kb.onPasteKeys = [this, layer] (const KeySet& keys, bool noShift, bool alt)
    { pasteFromClipboard (keys, noShift, alt, layer); };
    kb.onFilesDropped = [this, layer] (const juce::StringArray& files, int key)
    { filesDroppedOnKey (files, key, layer); };
    kb.onFileDragPreview = [this, layer] (const juce::StringArray& files, int key)
    { return previewFileDrag (files, key, layer); };
    // An export drag that has left the window still reports pointer moves here, so the ghost
    // previews can follow it back in.
    kb.onExternalDragMove = [this] (juce::Point<int> screen) { return externalDragMoved (screen); };
    kb.onFileDragExit = [this] { fileDragExited(); };
    kb.onKeyContextMenu = [this, layer] (const KeySet& keys, juce::Point<int> screen)
    { showKeyMenu (keys, layer, screen); };
}

//==============================================================================
void PluginEditor::showKeyMenu (const KeySet& keys, int layer, juce::Point<int> screenPosition)
{
    // Export, Copy and Delete are enabled only when at least one chosen key holds events on this
    // layer. Paste stays enabled because it can fill empty keys.
    bool anyClip = false;
    for (int k : keys)
        anyClip = anyClip || ! processor.getKeySequence (k, layer).events.empty();

    // Dragging a file out of a plug-in window fails in some hosts; this is the
    // other way to get a clip out.
    auto item = [] (const char* text, int id, bool enabled)
    {
        DropdownMenu::Item i;
        i.text = text;
        i.id = id;
        i.enabled = enabled;
        return i;
    };
    std::vector<DropdownMenu::Item> items { item ("Export as MIDI File...", 1, anyClip), item ("Copy", 2, anyClip),
                                            item ("Paste", 3, true), item ("Delete", 4, anyClip) };

    // The menu answers later, so the callback checks through a SafePointer that the editor still
    // exists before it acts.
    juce::Component::SafePointer<PluginEditor> self (this);
    openMenuAt (screenPosition, 0, std::move (items), 0,
                [self, keys, layer] (int id)
                {
        if (self == nullptr)
            return;
        switch (id)
        {
            case 1: self->exportKeysToFile (keys, layer); break;
            case 2: self->copyKeys (keys, false, layer); break;
            // The menu's paste always transposes and never mixes, like a plain paste with no
            // modifiers held.
            case 3: self->pasteFromClipboard (keys, true, false, layer); break;
            case 4:
                // Delete is a single applyKeyEdits call that clears every chosen key, so it is
                // undone in one step.
                self->processor.applyKeyEdits ({}, { keys.begin(), keys.end() }, {}, layer);
                for (int k : keys)
                    self->refreshKeyDisplay (k, layer);
                break;
            default: break;
        }
    });
}

void PluginEditor::exportKeysToFile (const KeySet& keys, int layer)
{
    // An empty result means nothing exportable, so no save dialog opens.
    const auto clips = clipsForExport (processor, keys, layer);
    if (clips.empty())
        return;

    const auto suggested =
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile (exportFileName (clips));
    juce::Component::SafePointer<PluginEditor> self (this);
    chooseSaveFile (suggested,
                    [self, keys, layer] (const juce::File& chosen)
                    {
        if (self == nullptr)
            return;
        // Any name without a .mid or .midi extension gets .mid, so "take" is saved as "take.mid"
        // and "take.midi" is kept as it is.
        const auto file = chosen.hasFileExtension ("mid;midi") ? chosen : chosen.withFileExtension ("mid");
        // The file is written from the processor's content at the time of choosing, not from the
        // clips read before the dialog opened.
        if (! writeExportFileTo (self->processor, keys, layer, file))
            self->reportProblem ("Export failed",
                                 "Quorvel could not write the MIDI file " + file.getFullPathName() + ".");
    });
}

bool PluginEditor::canTakeContent (int key, int layer) const { return keyCanTakeContent (processor, key, layer); }

KeySequence PluginEditor::mixedIntoKey (const KeySequence& sequence, int key, int layer) const
{
    // Starts from the key's current content on the layer and mixes the incoming sequence into a
    // copy of it. Nothing is stored here; callers put the result into their edits.
    auto mixed = processor.getKeySequence (key, layer);
    mixSequenceInto (mixed, sequence);
    return mixed;
}

//==============================================================================
bool PluginEditor::handleDragUpdate (int layer, const KeySet& keys, int pressedKey, juce::Point<int> screen, bool copy,
                                     bool alt, bool noShift, bool released)
{
    // Clears every ghost and hides the legend. This runs on each path that ends or leaves the
    // hover.
    auto endHover = [this]
    {
        clearAllDragGhosts();
        updateDragLegend (-1, 0);
    };
    if (keys.empty())
    {
        endHover();
        return false;
    }

    // target and key stay -1 unless the pointer is over a visible keyboard among the shown rows;
    // key is -1 there too when the point is between keys.
    int target = -1, key = -1;
    bool overKeyboard = false;
    // The shown row count is clamped to 1..numLayers so the loop always checks at least the main
    // keyboard.
    const int shown = juce::jlimit (1, ProcessorInterface::numLayers, processor.getVisibleLayers());
    for (int l = 0; l < shown && ! overKeyboard; ++l)
        if (auto* kb = keyboardOfSlot (l); kb != nullptr && kb->isVisible() && kb->getScreenBounds().contains (screen))
        {
            overKeyboard = true;
            target = l;
            key = kb->keyAt (kb->getLocalPoint (nullptr, screen).toFloat());
        }

    // The pointer has left the whole editor window. An OS file drag of the keys starts, but only
    // once: not on release and not while one is already active. This is the only path that returns
    // true.
    if (! overKeyboard && ! getScreenBounds().contains (screen))
    {
        endHover();
        dragHoverLayer = dragHoverKey = -1;
        if (! released && ! dragActive)
            startExportDrag (keys, layer, pressedKey);
        return true;
    }
    // Inside the window but not over a key, the last hovered layer and key stand in. The drop then
    // lands where the ghost was last drawn.
    if (! overKeyboard || key < 0)
    {
        target = dragHoverLayer;
        key = dragHoverKey;
    }
    // Neither the current point nor any earlier hover gives a key, so there is nothing to preview
    // or drop.
    if (target < 0 || key < 0)
    {
        endHover();
        return false;
    }
    dragHoverLayer = target;
    dragHoverKey = key;

    // Dropped on a transform key of the active modifier zone.
    const int zoneIndex = key - processor.getModifierZone();
    if (target == processor.getFocusedLayer() && zoneIndex >= 8 && zoneIndex <= 11)
    {
        KeySet candidates;
        // Candidates are in-range keys with notes on the source layer, or, on layer 0 only, keys
        // holding audio. Empty keys have nothing to transform.
        for (int k : keys)
            if (juce::isPositiveAndBelow (k, ProcessorInterface::numKeys)
                && (processor.getNoteCountForDisplay (k, layer) > 0
                    || (layer == 0 && processor.getKeyAudio (k) != nullptr)))
                candidates.insert (k);
        // On release the transform is applied to the candidates, if there are any. With no
        // candidates the hover simply ends. Either way nothing more is drawn.
        if (candidates.empty() || released)
        {
            endHover();
            if (released)
                dragHoverLayer = dragHoverKey = -1;
            if (! candidates.empty())
                applyEffectDrop (candidates, layer, zoneIndex);
            return false;
        }
        // Plain move ghosts are cleared on every row. Transform ghosts are cleared only on rows
        // that are neither the target nor the source, because those two are redrawn just below.
        for (int l = 0; l < ProcessorInterface::numLayers; ++l)
            if (auto* kb = keyboardOfSlot (l))
            {
                kb->setDragGhost ({}, false, true, true, 0);
                if (l != target && l != layer)
                {
                    kb->setEffectDropGhost (-1, {});
                    kb->setEffectDropSourceBadges ({}, {});
                }
            }
        if (auto* kb = keyboardOfSlot (target))
            kb->setEffectDropGhost (key, transformLabel (zoneIndex));
        if (auto* kb = keyboardOfSlot (layer))
            kb->setEffectDropSourceBadges (candidates, transformLabel (zoneIndex));
        updateDragLegend (-1, 0);
        return false;
    }

    // Row indexes outside 1..numUpperLayers fall back to the main keyboard, slot 0.
    auto* targetKb = keyboardOfSlot (target >= 1 && target <= ProcessorInterface::numUpperLayers ? target : 0);
    if (targetKb == nullptr)
        targetKb = keyboardOfSlot (0);
    if (targetKb == nullptr)
        return false;
    // The offset is measured from the key that was pressed. Pressing 60 and hovering 64 shifts the
    // whole selection up 4, so {60,62} would land on {64,66}.
    const int offset = key - pressedKey;
    const auto wouldBe = shiftedKeys (keys, offset);
    const bool valid = canReceive (*targetKb, wouldBe);
    // Dropping back onto the pressed key of the same row is not an edit, so neither a ghost nor
    // the legend is shown for it.
    const bool samePlace = target == layer && key == pressedKey;

    if (! released)
    {
        clearAllDragGhosts();
        if (! samePlace)
            targetKb->setDragGhost (wouldBe, copy, valid, noShift, noShift ? offset : 0);
        updateDragLegend (valid && ! samePlace ? key : -1, target);
        return false;
    }

    endHover();
    dragHoverLayer = dragHoverKey = -1;
    // A release applies the gesture only when every shifted key can receive content and the drop
    // is not on the starting place. In that call noShift decides transposing, Cmd/Ctrl copying and
    // Alt mixing.
    if (valid && ! samePlace)
        relocateKeys (keys, layer, target, offset, noShift, copy, alt);
    return false;
}

KeySet PluginEditor::shiftedKeys (const KeySet& keys, int offset)
{
    // Keys are shifted without range checks; canReceive later rejects any key that leaves the
    // keyboard.
    KeySet moved;
    for (int k : keys)
        moved.insert (k + offset);
    return moved;
}

bool PluginEditor::canReceive (const QuorvelKeyboard& target, const KeySet& keys)
{
    for (int k : keys)
        if (target.findKey (k) == nullptr || (target.isFocusedLayer && inZone (k, target.modifierZoneBase)))
            return false;
    return true;
}

void PluginEditor::relocateKeys (const KeySet& keys, int from, int to, int offset, bool transpose, bool copy, bool mix)
{
    const auto moved = shiftedKeys (keys, offset);
    // Within one row, the selection follows the content to its new keys. Across rows,
    // crossLayerRelocate moves the selection itself.
    if (to == from)
    {
        if (copy)
            duplicateSelectedKeys (keys, offset, transpose, mix, from);
        else
            moveSelectedKeys (keys, offset, transpose, mix, from);
        if (auto* kb = keyboardOfSlot (from))
            kb->setSelectedKeys (moved);
    }
    else
    {
        crossLayerRelocate (keys, from, to, offset, transpose, copy, mix);
    }
}

void PluginEditor::startExportDrag (const KeySet& keys, int layer, int pressedKey)
{
    // A default juce::File means the export wrote nothing, so no drag starts.
    const auto file = writeExportFile (processor, keys, layer);
    if (file == juce::File())
        return;
    juce::Component::SafePointer<PluginEditor> self (this);
    // The drag-ended callback may come after the editor is gone, so it reaches the editor through
    // a SafePointer.
    auto ended = [self]
    {
        if (self != nullptr)
            self->endExportDrag();
    };
    // The drag state is recorded only after the OS drag has really started. Until then
    // filesDroppedOnKey and externalDragMoved treat the drag as inactive.
    if (! startFileDrag (file, ended))
        return;
    dragActive = true;
    dragKeys = keys;
    dragLayer = layer;
    dragAnchorKey = pressedKey;
    // The temp path is kept so that a drop of this same file back on a key can be recognised as
    // the editor's own drag.
    dragTempFile = file.getFullPathName();
}

void PluginEditor::endExportDrag()
{
    dragActive = false;
    dragKeys.clear();
    // -1 in both fields marks that no export drag is in progress.
    dragLayer = dragAnchorKey = -1;
    dragTempFile.clear();
}

//==============================================================================
void PluginEditor::shiftWithinLayer (const KeySet& keys, int offset, bool transpose, bool mix, int layer,
                                     bool keepSources)
{
    // A zero offset would write every key onto itself, so it returns before any edit.
    if (offset == 0 || keys.empty())
        return;
    const auto targets = shiftedKeys (keys, offset);

    std::vector<std::pair<int, KeySequence>> edits;
    AudioEdits audioEdits;
    for (int k : keys)
    {
        // Every sequence is read before the single applyKeyEdits below. Overlapping shifts
        // therefore copy original content, not content already moved.
        auto sequence = processor.getKeySequence (k, layer);
        if (transpose)
            transposeSequence (sequence, offset);
        // Mixing combines with what the target key holds now, before this edit is applied.
        if (mix)
            sequence = mixedIntoKey (sequence, k + offset, layer);
        edits.push_back ({ k + offset, std::move (sequence) });
    }
    // Audio exists only on layer 0. When transposing, the audio is kept as it is, so it sounds
    // transposed at its new key. Otherwise its root moves by the offset so its pitch stays the
    // same.
    if (layer == 0)
        for (int k : keys)
            if (auto audio = processor.getKeyAudio (k))
                audioEdits.push_back (
                    { k + offset, transpose ? audio : audioWithRoot (*audio, audio->rootNote + offset) });

    std::vector<int> cleared;
    // Sources are cleared only when keepSources is false. A source that is also a target is never
    // cleared, because that would wipe what it just received. Shifting {60,61} up 1 gives targets
    // {61,62}, and only 60 is cleared.
    if (! keepSources)
        for (int k : keys)
            if (targets.count (k) == 0)
                cleared.push_back (k);

    processor.applyKeyEdits (edits, cleared, audioEdits, layer);
    if (! keepSources)
        for (int k : keys)
            refreshKeyDisplay (k, layer);
    for (int k : targets)
        refreshKeyDisplay (k, layer);
}

void PluginEditor::moveSelectedKeys (const KeySet& keys, int offset, bool transpose, bool mix, int layer)
{
    // A move is shiftWithinLayer with the sources cleared; a duplicate keeps them.
    shiftWithinLayer (keys, offset, transpose, mix, layer, false);
    // The next take goes where the clip went.
    const int next = processor.getPublished().lastPlayedKey;
    // If the last played key was among the moved keys on the focused row, the selected key follows
    // it to its new place.
    if (offset != 0 && layer == processor.getFocusedLayer() && keys.count (next) > 0)
        processor.requestSelectedKey (next + offset);
}

void PluginEditor::duplicateSelectedKeys (const KeySet& keys, int offset, bool transpose, bool mix, int layer)
{
    shiftWithinLayer (keys, offset, transpose, mix, layer, true);
}

void PluginEditor::crossLayerRelocate (const KeySet& keys, int from, int to, int offset, bool transpose, bool copy,
                                       bool mix)
{
    // The same row or an empty set is left to the other paths, or ignored.
    if (from == to || keys.empty())
        return;
    ProcessorInterface::LayerEdit onTarget;
    onTarget.layer = to;
    for (int k : keys)
    {
        auto sequence = processor.getKeySequence (k, from);
        // Content is transposed only when the keys shift and transposing is on. A straight drop to
        // the same key numbers on another row stays at its pitch.
        if (offset != 0 && transpose)
            transposeSequence (sequence, offset);
        if (mix)
            sequence = mixedIntoKey (sequence, k + offset, to);
        onTarget.edits.push_back ({ k + offset, std::move (sequence) });
    }
    // The write to the target row and the clear of the source row go in one applyKeyEditsMulti
    // call, so a move between rows is a single undo step. A copy sends only the target edit.
    std::vector<ProcessorInterface::LayerEdit> layerEdits { onTarget };
    if (! copy)
    {
        ProcessorInterface::LayerEdit onSource;
        onSource.layer = from;
        onSource.clearKeys.assign (keys.begin(), keys.end());
        layerEdits.push_back (std::move (onSource));
    }
    processor.applyKeyEditsMulti (layerEdits);

    const auto moved = shiftedKeys (keys, offset);
    for (int k : keys)
        refreshKeyDisplay (k, from);
    for (int k : moved)
        refreshKeyDisplay (k, to);
    // The selection moves from the source row to the shifted keys on the target row.
    if (auto* kb = keyboardOfSlot (from))
        kb->clearSelection();
    if (auto* kb = keyboardOfSlot (to))
        kb->setSelectedKeys (moved);
}

void PluginEditor::applyEffectDrop (const KeySet& keys, int layer, int index)
{
    // Index 8 gives +12 semitones and 9 gives -12. Index 10, "x2", halves event times and 11,
    // "x1/2", doubles them.
    const int semitones = index == 8 ? 12 : index == 9 ? -12 : 0;
    const double factor = index == 10 ? 0.5 : index == 11 ? 2.0 : 1.0;

    std::vector<std::pair<int, KeySequence>> edits;
    AudioEdits audioEdits;
    KeySet touched;
    for (int k : keys)
    {
        auto sequence = processor.getKeySequence (k, layer);
        // Keys without events get no sequence edit, though their audio can still be changed below.
        if (sequence.events.empty())
            continue;
        if (semitones != 0)
            transposeSequence (sequence, semitones);
        if (factor != 1.0)
            scaleSequenceTimes (sequence, factor);
        edits.push_back ({ k, std::move (sequence) });
        touched.insert (k);
    }
    // Audio sounds an octave higher when its root goes an octave lower.
    if (layer == 0 && semitones != 0)
        for (int k : keys)
            if (auto audio = processor.getKeyAudio (k))
            {
                audioEdits.push_back (
                    { k, audioWithRoot (*audio, (audio->rootNote < 0 ? k : audio->rootNote) - semitones) });
                touched.insert (k);
            }
    // Nothing changed, so no edit is made and no undo step is recorded.
    if (touched.empty())
        return;

    processor.applyKeyEdits (edits, {}, audioEdits, layer);
    std::map<int, juce::String> toasts;
    // Each changed key shows a toast with the transform's label.
    for (int k : touched)
    {
        refreshKeyDisplay (k, layer);
        toasts[k] = transformLabel (index);
    }
    if (auto* kb = keyboardOfSlot (layer))
        kb->showToasts (std::move (toasts), 1300);
}

//==============================================================================
void PluginEditor::clearAllDragGhosts()
{
    for (auto& kb : keyboards)
        if (kb != nullptr && (! kb->dragGhostKeys.empty() || kb->effectDropKey >= 0 || ! kb->effectSourceKeys.empty()))
        {
            kb->setDragGhost ({}, false, true, true, 0);
            kb->setEffectDropGhost (-1, {});
            kb->setEffectDropSourceBadges ({}, {});
        }
}

void PluginEditor::updateDragLegend (int key, int layer)
{
    // The legend shows only if the renderer has the element. A negative key or a key without
    // positive bounds hides it.
    auto* legend = renderer != nullptr ? renderer->findElement ("drag_modifiers_legend") : nullptr;
    if (legend == nullptr)
        return;
    const auto* kb = keyboardOfSlot (layer);
    const auto* info = key >= 0 && kb != nullptr ? kb->findKey (key) : nullptr;
    if (info != nullptr && info->bounds.getWidth() > 0 && info->bounds.getHeight() > 0)
    {
        positionHintBelowKey (*legend, key, layer);
        if (! legend->isVisible())
        {
            legend->setVisible (true);
            legend->toFront (false);
        }
        legendVisible = true;
    }
    else
    {
        if (legend->isVisible())
            legend->setVisible (false);
        legendVisible = false;
    }
}

void PluginEditor::positionHintBelowKey (FigmaElement& hint, int key, int layer)
{
    const auto* kb = keyboardOfSlot (layer);
    const auto* info = kb != nullptr ? kb->findKey (key) : nullptr;
    if (info == nullptr || info->bounds.getWidth() <= 0 || info->bounds.getHeight() <= 0)
        return;
    const auto& b = info->bounds;
    // The hint is centred on the key horizontally, with its top edge at 84% of the key's height.
    // For a key at x 100 and width 20 on a row at x 0, a 60 px hint gets x 80.
    const int x = juce::roundToInt (b.getX() + b.getWidth() / 2) + kb->getX() - hint.getWidth() / 2;
    const int y = juce::roundToInt (b.getY() + 0.84f * b.getHeight()) + kb->getY();
    // The position is clamped so the hint stays inside the document width and the height of the
    // shown rows. max(…, 0) keeps the upper bound from going negative when the hint is larger than
    // that area.
    hint.setTopLeftPosition (juce::jlimit (0, std::max (renderer->documentWidth - hint.getWidth(), 0), x),
                             juce::jlimit (0, std::max (visibleLayoutHeight (shownLayers) - hint.getHeight(), 0), y));
}

//==============================================================================
void PluginEditor::deleteSelectedKeys()
{
    std::vector<ProcessorInterface::LayerEdit> layerEdits;
    const int shown = juce::jlimit (1, ProcessorInterface::numLayers, processor.getVisibleLayers());
    // Deletes the selections of every shown row in one applyKeyEditsMulti, so one undo step covers
    // all rows.
    for (int l = 0; l < shown; ++l)
        if (auto* kb = keyboardOfSlot (l); kb != nullptr && ! kb->selectedKeys.empty())
        {
            ProcessorInterface::LayerEdit edit;
            edit.layer = l;
            edit.clearKeys.assign (kb->selectedKeys.begin(), kb->selectedKeys.end());
            layerEdits.push_back (std::move (edit));
        }
    if (layerEdits.empty())
        return;
    processor.applyKeyEditsMulti (layerEdits);
    for (const auto& edit : layerEdits)
        for (int k : edit.clearKeys)
            refreshKeyDisplay (k, edit.layer);
}

void PluginEditor::copyKeys (const KeySet& keys, bool cut, int layer)
{
    if (keys.empty())
        return;
    // The clipboard is written before any clearing, so a cut keeps a copy of what it removes.
    writeClipboard (buildClipText (processor, keys, layer));
    if (! cut)
        return;
    processor.applyKeyEdits ({}, { keys.begin(), keys.end() }, {}, layer);
    for (int k : keys)
        refreshKeyDisplay (k, layer);
}

void PluginEditor::pasteFromClipboard (const KeySet& keys, bool transpose, bool mix, int layer)
{
    const auto outcome = pasteClipText (processor, readClipboard(), keys, transpose, mix, layer);
    // No value means nothing was pasted, so the display and hint are left as they are.
    if (! outcome.has_value())
        return;
    const auto& pasted = outcome->pasted;
    std::map<int, juce::String> toasts;
    for (const auto& [k, shift] : outcome->shifts)
        toasts[k] = (shift > 0 ? "+" : "") + juce::String (shift);

    for (int k : pasted)
        refreshKeyDisplay (k, layer);
    auto* kb = keyboardOfSlot (layer);
    if (kb != nullptr)
    {
        kb->setSelectedKeys (pasted);
        if (! toasts.empty())
            kb->showToasts (std::move (toasts), 1300);
    }
    if (auto* hint = renderer->findElement ("paste_modifiers_hint"))
    {
        // The hint first goes below the first pasted key, which gives its x position; then its y
        // is moved clear of the row.
        positionHintBelowKey (*hint, *pasted.begin(), layer);
        // Clear of the row, where the pointer that pasted most likely is:
        // above it, or below it when above is off the window or under the pointer.
        if (auto* row = keyboardOfSlot (layer))
        {
            const auto pointer = renderer->root.getLocalPoint (nullptr, juce::Desktop::getMousePosition());
            // The hint's top sits 4 px above the row. If that is above the window or covers the
            // pointer, it goes 4 px below the row's bottom instead.
            auto area = hint->getBounds().withY (row->getY() - hint->getHeight() - 4);
            if (area.getY() < 0 || area.contains (pointer))
                area.setY (row->getBottom() + 4);
            hint->setBounds (area);
        }
        hint->setVisible (true);
        hint->toFront (false);
        // timerCallback counts this down once per tick and hides the hint when it reaches zero.
        pasteHintTicks = 45;
    }
}

//==============================================================================
KeySet PluginEditor::previewFileDrag (const juce::StringArray& files, int key, int layer)
{
    // Clip layout is worked out again only when the hovered file list changes. Moves over keys
    // with the same files reuse the cached offsets.
    if (files != hoverFiles)
    {
        hoverFiles = files;
        hoverOffsets.clear();
        for (const auto& clip : layoutDroppedClips (files))
            hoverOffsets.push_back (clip.first);
    }
    auto usable = [this, layer] (int k) { return canTakeContent (k, layer); };
    KeySet preview;
    // Only offsets whose keys can take content are previewed. If none can, the hovered key alone
    // is used when it can.
    for (int offset : hoverOffsets)
        if (usable (key + offset))
            preview.insert (key + offset);
    if (preview.empty() && usable (key))
        preview.insert (key);
    return preview;
}

void PluginEditor::fileDragExited()
{
    hoverFiles.clear();
    hoverOffsets.clear();
    // Ghosts are cleared here only during the editor's own export drag, as other file drags draw
    // no ghosts through handleDragUpdate.
    if (dragActive)
    {
        clearAllDragGhosts();
        updateDragLegend (-1, 0);
    }
}

bool PluginEditor::externalDragMoved (juce::Point<int> screen)
{
    // Only the editor's own export drag, with keys and an anchor, is followed; other drags get
    // false.
    if (! dragActive || dragKeys.empty() || dragAnchorKey < 0)
        return false;
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    // OS drags carry no modifier state, so the live keys stand in. Cmd or Ctrl copies, Alt mixes
    // and Shift not held transposes, the same as inside the window. released is always false
    // because the drop arrives through filesDroppedOnKey.
    handleDragUpdate (dragLayer, dragKeys, dragAnchorKey, screen, mods.isCommandDown() || mods.isCtrlDown(),
                      mods.isAltDown(), ! mods.isShiftDown(), false);
    return true;
}

void PluginEditor::filesDroppedOnKey (const juce::StringArray& files, int key, int layer)
{
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    hoverFiles.clear();
    hoverOffsets.clear();

    // Our own export dragged back in: the move, duplicate or relocation it stands for.
    if (dragActive && dragAnchorKey >= 0 && ! dragKeys.empty())
        for (const auto& f : files)
            if (f.equalsIgnoreCase (dragTempFile))
            {
                const bool copy = mods.isCommandDown() || mods.isCtrlDown();
                const auto keys = dragKeys;
                const int from = dragLayer, offset = key - dragAnchorKey;
                // A copy counts even on the starting key, since duplicating onto itself is still a
                // change. A plain move back to the pressed key on the same row does nothing.
                const bool moved = layer != from || key != dragAnchorKey || copy;
                auto* kb = keyboardOfSlot (layer);
                const auto wouldBe = shiftedKeys (keys, offset);
                // The drag state is copied into locals above because endExportDrag clears it
                // before the relocation runs.
                endExportDrag();
                clearAllDragGhosts();
                updateDragLegend (-1, 0);
                if (kb != nullptr && canReceive (*kb, wouldBe) && moved)
                {
                    relocateKeys (keys, from, layer, offset, ! mods.isShiftDown(), copy, mods.isAltDown());
                    kb->setSelectedKeys (wouldBe);
                }
                return;
            }

    // Any other files are imported at the key with the Alt state passed on. Every key that changed
    // is redrawn and becomes the selection.
    const auto changed = applyDroppedFiles (processor, files, key, layer, mods.isAltDown());
    for (int k : changed)
        refreshKeyDisplay (k, layer);
    if (auto* kb = keyboardOfSlot (layer); kb != nullptr && ! changed.empty())
        kb->setSelectedKeys ({ changed.begin(), changed.end() });
}
