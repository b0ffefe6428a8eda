/*
 * Holds the keyboard component's keys, their sprite filmstrips, its theme colours and the display
 * state others set on it. setKeys builds a note-to-key index and, for white keys, the height where
 * black keys stop; rollAreaOf uses it to keep the mini roll clear of them. Each setter returns
 * early when nothing changed, else stores the value and repaints only keys whose look can change;
 * a few repaint everything. The component's timer clears toasts after the time given to
 * showToasts.
 */
#include "ui/keyboard/QuorvelKeyboard.h"

#include "ui/keyboard/KeyLayout.h"
#include "ui/toolkit/FigmaRenderer.h"

// The keyboard component: its keys from the layout, their images, and the
// display state the editor sets. Painting is in KeyboardPainting.cpp, the
// pointer and keys in KeyboardInput.cpp.

namespace
{
const char* const kModifierArt[model::numModifiers] {
    "pno_key_modifier_record.svg",
    "pno_key_modifier_undo.svg",
    "pno_key_modifier_thru.svg",
    "pno_key_modifier_redo.svg",
    "pno_key_modifier_step_backward.svg",
    "pno_key_modifier_step_forward.svg",
    "pno_key_modifier_higher_keyboard.svg",
    "pno_key_modifier_lower_keyboard.svg",
    "pno_key_modifier_transpose_up.svg",
    "pno_key_modifier_transpose_down.svg",
    "pno_key_modifier_speed_up.svg",
    "pno_key_modifier_slow_down.svg",
};
}

//==============================================================================
QuorvelKeyboard::QuorvelKeyboard()
{
    // -1 marks a note with no key, which findKey turns into nullptr.
    indexOfNote.fill (-1);
    setWantsKeyboardFocus (true);
    setOpaque (false);
}

QuorvelKeyboard::~QuorvelKeyboard() = default;

void QuorvelKeyboard::setKeys (std::vector<KeyInfo> keyList)
{
    keys = std::move (keyList);
    indexOfNote.fill (-1);
    // Notes outside 0..numKeys are left out of the index; with duplicate notes the later key wins.
    for (size_t i = 0; i < keys.size(); ++i)
        if (juce::isPositiveAndBelow (keys[i].note, model::numKeys))
            indexOfNote[(size_t) keys[i].note] = (int) i;
    for (const auto& w : keys)
    {
        if (w.isBlack || ! juce::isPositiveAndBelow (w.note, model::numKeys))
            continue;
        // A white key's cap top is the lowest bottom of any black key overlapping it sideways,
        // never below its own bottom; with no black neighbour it is the key's own top.
        float top = w.bounds.getY();
        for (const auto& b : keys)
            if (b.isBlack && b.bounds.getX() < w.bounds.getRight() && b.bounds.getRight() > w.bounds.getX())
                top = std::max (top, b.bounds.getBottom());
        whiteCapTop[(size_t) w.note] = std::min (top, w.bounds.getBottom());
    }
    repaint();
}

std::vector<QuorvelKeyboard::KeyInfo> QuorvelKeyboard::keysOfGroup (const FigmaElement& group)
{
    // Collects the layout group's children whose names map to a key, with their design bounds;
    // other children are skipped.
    std::vector<KeyInfo> found;
    for (auto* child : group.getChildren())
        if (auto* e = dynamic_cast<FigmaElement*> (child))
            if (const auto key = keyForLayoutName (e->elementName))
                found.push_back ({ key->note, key->isBlack, e->designBounds });
    return found;
}

const QuorvelKeyboard::KeyInfo* QuorvelKeyboard::findKey (int note) const noexcept
{
    if (! juce::isPositiveAndBelow (note, model::numKeys) || indexOfNote[(size_t) note] < 0)
        return nullptr;
    return &keys[(size_t) indexOfNote[(size_t) note]];
}

juce::Rectangle<float> QuorvelKeyboard::rollAreaOf (const KeyInfo& key) const
{
    const auto& b = key.bounds;
    // Keys outside the note range have no cap entry, so they take the whole key less a 1.5 px
    // margin.
    if (! juce::isPositiveAndBelow (key.note, model::numKeys))
        return b.reduced (1.5f);
    // On a black key the roll keeps to the lower part, so most of the key
    // shows the colour that says it holds a clip.
    if (key.isBlack)
        return { b.getX() + 1.5f, b.getY() + 0.55f * b.getHeight(), std::max (0.0f, b.getWidth() - 3.0f),
                 std::max (0.0f, 0.45f * b.getHeight() - 1.5f) };
    // Worked: a white key from y = 0 to 100 with black neighbours ending at 60 gets a roll from
    // 61.5 to 81, above the octave label band.
    const float top = whiteCapTop[(size_t) key.note] + 1.5f;
    const float bottom = b.getY() + 0.81f * b.getHeight();
    return { b.getX() + 1.5f, top, std::max (0.0f, b.getWidth() - 3.0f), std::max (0.0f, bottom - top) };
}

void QuorvelKeyboard::loadImages (FigmaRenderer& renderer)
{
    // Each strip splits into frames; frame 0 is drawn at rest and frame 1 when held or lit.
    auto load = [&renderer] (const char* file, int frames) { return renderer.splitSvgFilmstrip (file, frames); };
    whiteKey = load ("pno_key_playable_empty_white.svg", 2);
    blackKey = load ("pno_key_playable_empty_black.svg", 2);
    triggeredWhite = load ("pno_key_playable_triggered_white.svg", 2);
    triggeredBlack = load ("pno_key_playable_triggered_black.svg", 2);
    snapInWhite = load ("pno_key_keysnap_active_white.svg", 2);
    snapInBlack = load ("pno_key_keysnap_active_black.svg", 2);
    snapOutWhite = load ("pno_key_keysnap_inactive_white.svg", 2);
    snapOutBlack = load ("pno_key_keysnap_inactive_black.svg", 2);
    for (size_t i = 0; i < modifierArt.size(); ++i)
        modifierArt[i] = load (kModifierArt[i], 2);
    lockBadge = load ("Lock.svg", 1);

    recordedNoteColour = renderer.keyboardTheme.recordedNoteColour;
    darkColour = renderer.keyboardTheme.darkColour;
    cursorColour = renderer.keyboardTheme.cursorColour;
    inactiveOpacity = renderer.keyboardTheme.inactiveOpacity;
    labelTypeface = renderer.getTypeface ("DM Sans", 700);
    repaint();
}

//==============================================================================
void QuorvelKeyboard::repaintKey (int key)
{
    if (const auto* k = findKey (key))
        repaint (k->bounds.expanded (2.0f).getSmallestIntegerContainer());
}

void QuorvelKeyboard::repaintKeys (const KeySet& a, const KeySet& b)
{
    // Repaints only keys in one set but not the other, since keys in both look the same before and
    // after.
    for (int key : a)
        if (b.count (key) == 0)
            repaintKey (key);
    for (int key : b)
        if (a.count (key) == 0)
            repaintKey (key);
}

template <typename Map>
void QuorvelKeyboard::repaintChangedEntries (const Map& before, const Map& after)
{
    // Repaints keys whose entry was removed or changed, then keys newly added; a key equal in both
    // maps is left alone.
    for (const auto& [key, value] : before)
    {
        const auto it = after.find (key);
        if (it == after.end() || it->second != value)
            repaintKey (key);
    }
    for (const auto& entry : after)
        if (before.count (entry.first) == 0)
            repaintKey (entry.first);
}

void QuorvelKeyboard::setKeyData (int key, const KeySequence& clip)
{
    const auto it = keyData.find (key);
    // Setting an identical clip and tail repaints nothing.
    if (it != keyData.end() && sameSeqEvents (it->second.events, clip.events) && it->second.tailMs == clip.tailMs)
        return;
    keyData[key] = clip;
    repaintKey (key);
}

void QuorvelKeyboard::clearKeyData (int key)
{
    if (keyData.erase (key) > 0)
        repaintKey (key);
}

void QuorvelKeyboard::setSoundingIndices (const std::map<int, std::vector<int>>& indices)
{
    if (indices == soundingIndices)
        return;
    // The old map is moved out first so it can be compared with the new one.
    auto before = std::move (soundingIndices);
    soundingIndices = indices;
    repaintChangedEntries (before, soundingIndices);
}

void QuorvelKeyboard::setPlayheads (const std::map<int, std::vector<double>>& positions)
{
    if (positions == playheads)
        return;
    auto before = std::move (playheads);
    playheads = positions;
    repaintChangedEntries (before, playheads);
}

void QuorvelKeyboard::replaceKeys (KeySet& field, const KeySet& keySet)
{
    if (keySet == field)
        return;
    auto before = std::move (field);
    field = keySet;
    repaintKeys (before, field);
}

void QuorvelKeyboard::setRecordDests (const KeySet& keySet) { replaceKeys (recordDests, keySet); }

void QuorvelKeyboard::setCascadeHits (const KeySet& keySet) { replaceKeys (cascadeHits, keySet); }

void QuorvelKeyboard::setLitKeys (const KeySet& keySet) { replaceKeys (litKeys, keySet); }

void QuorvelKeyboard::setLiveSpan (double ms)
{
    if (ms == liveSpan)
        return;
    liveSpan = ms;
    // Only record destinations are repainted because lookOf counts a key as recording only when it
    // is one.
    for (int key : recordDests)
        repaintKey (key);
}

void QuorvelKeyboard::setStepCursor (int key, double positionMs)
{
    if (key == stepCursorKey && juce::approximatelyEqual (positionMs, stepCursorPos))
        return;
    // Both the old and the new cursor key repaint, so the line leaves the old key.
    repaintKey (stepCursorKey);
    stepCursorKey = key;
    stepCursorPos = positionMs;
    repaintKey (key);
}

void QuorvelKeyboard::setProspectiveDest (int key)
{
    if (key == prospectiveDest)
        return;
    repaintKey (prospectiveDest);
    prospectiveDest = key;
    repaintKey (key);
}

void QuorvelKeyboard::setKeySnapRange (int low, int high)
{
    if (low == keySnapLow && high == keySnapHigh)
        return;
    // Keys between the old and the new edges change their sprite.
    const int from = std::min (low, keySnapLow), to = std::max (high, keySnapHigh);
    // Worked: moving from 36..72 to 40..72 gives from 36, to 72 and inner 40..72, so keys 36 to 39
    // repaint.
    const int innerFrom = std::max (low, keySnapLow), innerTo = std::min (high, keySnapHigh);
    keySnapLow = low;
    keySnapHigh = high;
    for (int key = std::max (from, 0); key <= std::min (to, model::numKeys - 1); ++key)
        if (key < innerFrom || key > innerTo)
            repaintKey (key);
}

void QuorvelKeyboard::setDragGhost (const KeySet& keySet, bool isCopy, bool isValid, bool showOffset, int offset)
{
    if (keySet == dragGhostKeys && isCopy == ghostIsCopy && isValid == ghostIsValid && showOffset == ghostShowOffset
        && offset == ghostOffset)
        return;
    dragGhostKeys = keySet;
    ghostIsCopy = isCopy;
    ghostIsValid = isValid;
    ghostShowOffset = showOffset;
    ghostOffset = offset;
    // A ghost change can alter marks and offset toasts on many keys at once, so the whole
    // component repaints.
    repaint();
}

void QuorvelKeyboard::setEffectDropGhost (int key, const juce::String& label)
{
    if (key == effectDropKey && label == effectLabel)
        return;
    effectDropKey = key;
    effectLabel = label;
    repaint();
}

void QuorvelKeyboard::setEffectDropSourceBadges (const KeySet& keySet, const juce::String& label)
{
    if (keySet == effectSourceKeys && label == effectLabel)
        return;
    effectSourceKeys = keySet;
    effectLabel = label;
    repaint();
}

void QuorvelKeyboard::setSelectedKeys (const KeySet& keySet)
{
    selectedKeys = keySet;
    repaint();
}

void QuorvelKeyboard::showToasts (std::map<int, juce::String> texts, int milliseconds)
{
    toasts = std::move (texts);
    // startTimer restarts a running timer, so a new call replaces the toasts and gives them the
    // full time again.
    startTimer (milliseconds);
    repaint();
}

void QuorvelKeyboard::timerCallback()
{
    // Toasts go after one timer period; the timer then stays stopped until the next showToasts.
    toasts.clear();
    stopTimer();
    repaint();
}
