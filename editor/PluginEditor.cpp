/*
 * Builds the editor on a FigmaRenderer layout. It loads the design documents, replaces each
 * keyboard group with a QuorvelKeyboard and wires the controls to the processor interface. resized
 * scales the design root to the window width. refitWindowForLayers shows only the first n layer
 * rows and moves the rows and the keysnap cluster by layerRowHeight for each hidden row. It then
 * resizes the window to the new aspect ratio. Played notes go through routeNote to one of the
 * processor's keyboard states. A 33 ms timer is started in both the full and the empty-layout
 * cases.
 */
#include "editor/PluginEditor.h"

#include <optional>

#include "engine/ProcessorInterface.h"
#include "ui/keyboard/KeyLayout.h"

namespace
{
const char* const kKeyboardGroups[] { "keyboard_1", "keyboard_2", "keyboard_3", "keyboard_4" };
}

PluginEditor::PluginEditor (PluginProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p.engine()), parameters (p.hostParameters())
{
    // File drags start with the first keyboard as their source component; the ended callback is
    // passed through unchanged.
    startFileDrag = [this] (const juce::File& file, std::function<void()> ended)
    {
        return juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false,
                                                                           keyboards[0].get(), std::move (ended));
    };
    writeClipboard = [] (const juce::String& text) { juce::SystemClipboard::copyTextToClipboard (text); };
    readClipboard = [] { return juce::SystemClipboard::getTextFromClipboard(); };
    chooseSaveFile = [this] (const juce::File& suggested, std::function<void (const juce::File&)> chosen)
    {
        // The chooser is kept in a member so it lives until its asynchronous callback; a cancelled
        // chooser gives an empty file, and then chosen is not called.
        fileChooser = std::make_unique<juce::FileChooser> ("Export as MIDI File", suggested, "*.mid;*.midi");
        fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting,
                                  [chosen] (const juce::FileChooser& fc)
                                  {
            if (fc.getResult() != juce::File())
                chosen (fc.getResult());
        });
    };
    reportProblem = [] (const juce::String& title, const juce::String& message)
    { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message); };

    addChildComponent (noticeToast);
    toldEmptiedCount = processor.getPublished().emptiedCount;

    renderer = std::make_unique<FigmaRenderer>();
    renderer->loadDocuments();

    // Without keyboard_1 the layout is unusable: the window keeps the 1200 by 489 ratio within its
    // size limits, and none of the wiring below happens.
    if (renderer->findElement ("keyboard_1") == nullptr)
    {
        // No usable layout: a fixed window with nothing in it.
        constrainer.setFixedAspectRatio (1200.0 / 489.0);
        constrainer.setSizeLimits (900, 366, 1800, 733);
        setConstrainer (&constrainer);
        setSize (1200, 489);
        startTimer (33);
        return;
    }

    setResizable (true, true);   // with the bottom-right resize corner
    setConstrainer (&constrainer);
    addAndMakeVisible (renderer->root);
    wireControls();

    // Clicking the title shows the version beside it.
    if (auto* title = renderer->findElement ("title"))
    {
        versionLabel = std::make_unique<juce::Label> ("version", JucePlugin_VersionString);
        // The label is 58% of the title height, at least 12. Its bounds reach below the title by
        // the font's descent, so the bottom-aligned text is not clipped.
        const float height = std::max (0.58f * (float) title->getHeight(), 12.0f);
        const auto font = boldFont (height);
        versionLabel->setFont (font);
        versionLabel->setColour (juce::Label::textColourId, juce::Colour (0xfff4b03c));
        versionLabel->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
        versionLabel->setJustificationType (juce::Justification::bottomLeft);
        versionLabel->setInterceptsMouseClicks (false, false);
        versionLabel->setBounds (title->getRight() + 10, title->getY(), 140,
                                 title->getHeight() + (int) std::ceil (font.getHeight() - font.getAscent()));
        renderer->root.addChildComponent (*versionLabel);
        title->setInterceptsMouseClicks (true, false);
        title->onMouseDown = [this] (FigmaElement&, const juce::MouseEvent&)
        { versionLabel->setVisible (! versionLabel->isVisible()); };
    }

    // Slot and layer are the same here; a group missing from the layout leaves its slot null.
    for (int slot = 0; slot < ProcessorInterface::numLayers; ++slot)
        mountKeyboardLayer (kKeyboardGroups[slot], slot, slot);

    // The overlay is added only when a second keyboard exists, and covers the whole root.
    if (keyboards[1] != nullptr)
    {
        cascadeOverlay = std::make_unique<CascadeOverlay>();
        cascadeOverlay->setBounds (renderer->root.getLocalBounds());
        renderer->root.addAndMakeVisible (*cascadeOverlay);
    }

    // Rows with an index below the focused layer are dimmed.
    const int focused = processor.getFocusedLayer();
    for (int layer = 0; layer < ProcessorInterface::numLayers; ++layer)
        if (auto* kb = keyboards[(size_t) layer].get())
        {
            kb->isFocusedLayer = layer == focused;
            kb->dimmed = focused > layer;
        }

    // The fill takes the track's bounds; its design y is kept so refitWindowForLayers can move it.
    if (auto* track = renderer->findElement ("modifers_track"))
    {
        keysnapFill = std::make_unique<KeysnapFill>();
        keysnapFill->setBounds (track->getBounds());
        renderer->root.addAndMakeVisible (*keysnapFill);
        keysnapFillBaseY = track->getY();
    }

    wireKeysnapHandles();
    positionKeysnapHandles();
    // Brought forward so they stay above the fill just added.
    for (auto* name : { "move_modifiers", "keysnap_handle_low", "keysnap_handle_high" })
        if (auto* e = renderer->findElement (name))
            e->toFront (false);

    const auto shown = processor.getDisplaySnapshot();
    for (int layer = 0; layer < ProcessorInterface::numLayers; ++layer)
        if (keyboards[(size_t) layer] != nullptr)
            feedKeys (layer, shown.layers[(size_t) layer].noteCounts, {});

    // Listening to all descendants lets mouseDown see clicks on any child.
    renderer->root.addMouseListener (this, true);

    // The hints draw above the keyboards.
    for (auto* name : { "drag_modifiers_legend", "paste_modifiers_hint" })
        if (auto* hint = renderer->findElement (name))
        {
            // The area is converted into root coordinates before the hint moves to the root, so it
            // stays in the same place.
            const auto area = renderer->root.getLocalArea (hint->getParentComponent(), hint->getBounds());
            renderer->root.addChildComponent (*hint);
            hint->setBounds (area);
            hint->setVisible (false);
        }

    // The row height is keyboard_1's y minus keyboard_2's; without keyboard_2 it is not set here,
    // and refitWindowForLayers does nothing while it is below 1.
    auto* row1 = renderer->findElement ("keyboard_1");
    if (auto* row2 = renderer->findElement ("keyboard_2"))
        layerRowHeight = row1->getY() - row2->getY();
    designHeight = renderer->documentHeight;
    // Each cluster element's design y is kept, so every refit moves it from that base and not from
    // where an earlier refit left it.
    for (auto* name : { "modifers_track", "keysnap_handle_low", "keysnap_handle_high" })
        if (auto* e = renderer->findElement (name))
            clusterAnchors.push_back ({ e, e->getY() });
    if (auto* mover = renderer->findElement ("move_modifiers"))
        moverBelowRow = mover->getY() - row1->getBottom();

    buildOctaveControl();
    buildHelp();
    positionMoveModifiers();

    // Called after the refit so the scale follows the size the refit chose.
    refitWindowForLayers (processor.getVisibleLayers());
    resized();
    startTimer (33);
}

PluginEditor::~PluginEditor()
{
    // The timer stops first, so no tick runs while the window comes down.
    stopTimer();
    // A menu still open must not call back into a closed window. Menus are
    // freed here: the modal manager deletes a dismissed menu only from the
    // message loop, which may not run again before the window is gone.
    for (auto& m : menus)
    {
        if (auto* menu = m.getComponent())
        {
            menu->onSelect = nullptr;
            menu->dismiss();
            delete menu;
        }
    }
    if (renderer != nullptr)
        renderer->root.removeMouseListener (this);
    // User settings are saved each time the editor closes.
    processor.saveUserSettings();
}

QuorvelKeyboard* PluginEditor::keyboardOfSlot (int slot) const noexcept
{
    // Any slot outside 0..numLayers-1 gives nullptr.
    return juce::isPositiveAndBelow (slot, ProcessorInterface::numLayers) ? keyboards[(size_t) slot].get() : nullptr;
}

void PluginEditor::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff1a1a1e)); }

void PluginEditor::resized()
{
    if (renderer == nullptr || renderer->documentWidth <= 0)
        return;
    // The scale comes from the width alone; the constrainer's fixed aspect makes the height
    // follow. The root keeps the design size, and the transform scales it.
    const float scale = (float) getWidth() / (float) renderer->documentWidth;
    renderer->root.setTransform (juce::AffineTransform::scale (scale));
    renderer->root.setBounds (0, 0, renderer->documentWidth, renderer->documentHeight);
    if (octaveLabel != nullptr)
        octaveLabel->setBounds (8, 6, 78, 22);
    if (octaveBox != nullptr)
        octaveBox->setBounds (88, 6, 150, 22);
    // Before the first tick the width is not stored, so the resizes made while the editor is built
    // do not overwrite the saved width that refitWindowForLayers reads.
    if (firstTickDone)
        processor.setEditorWidth (getWidth());
    placeNoticeToast();
}

void PluginEditor::placeNoticeToast()
{
    // The window's text scale, and never below a readable size.
    const float scale = renderer != nullptr && renderer->documentWidth > 0
                            ? (float) getWidth() / (float) renderer->documentWidth
                            : 1.0f;
    // Example: a window at the design width gives 15 px text, and one at half the design width
    // gives 7.5, raised to 13.
    noticeToast.place (getLocalBounds(), std::max (13.0f, 15.0f * scale));
}

bool PluginEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (! mods.isCommandDown())
        return false;
    // The key code is upper-cased, so the shortcuts work with or without caps. Command+Z undoes,
    // Command+Shift+Z and Command+Y redo, and any other key returns false so it is passed on.
    const auto c = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (c == 'Z')
    {
        processor.requestUndoRedo (mods.isShiftDown() ? 1 : -1);
        return true;
    }
    if (c == 'Y')
    {
        processor.requestUndoRedo (1);
        return true;
    }
    return false;
}

void PluginEditor::mouseDown (const juce::MouseEvent& e)
{
    // Clicks with command or shift held keep every selection.
    if (e.mods.isCommandDown() || e.mods.isShiftDown())
        return;
    // A click anywhere else ends the selection of every keyboard.
    for (auto& kb : keyboards)
    {
        // The keyboard that holds the click keeps its selection.
        if (kb == nullptr || e.eventComponent == kb.get() || kb->isParentOf (e.eventComponent))
            continue;
        kb->clearSelection();
    }
}

//==============================================================================
void PluginEditor::mountKeyboardLayer (const juce::String& groupName, int layer, int slot)
{
    // Nothing is mounted for a missing group or an out-of-range slot.
    auto* group = renderer->findElement (groupName);
    if (group == nullptr || ! juce::isPositiveAndBelow (slot, ProcessorInterface::numLayers))
        return;

    auto kb = std::make_unique<QuorvelKeyboard>();
    // Only the main row sets the keyboard origin and the key positions that keysnap uses.
    if (layer == 0)
    {
        keyboardOriginX = group->getX();
        keysnapKeys.clear();
    }

    auto keys = QuorvelKeyboard::keysOfGroup (*group);
    if (layer == 0)
        for (const auto& key : keys)
            keysnapKeys.push_back ({ key.note, key.bounds.getCentreX(), key.bounds.getX(), key.bounds.getRight() });

    if (layer == 0)
    {
        // Keys are sorted by centre x. octaveWidth is the distance from the lowest keysnap key to
        // the key one octave above it, or 0 when either is missing.
        std::sort (keysnapKeys.begin(), keysnapKeys.end(),
                   [] (const KeysnapKeyX& a, const KeysnapKeyX& b) { return a.centreX < b.centreX; });
        auto centreOf = [this] (int key) -> std::optional<float>
        {
            for (const auto& k : keysnapKeys)
                if (k.key == key)
                    return k.centreX;
            return std::nullopt;
        };
        const auto low = centreOf (model::keySnapLowest),
                   octaveUp = centreOf (model::keySnapLowest + model::keysPerOctave);
        octaveWidth = low && octaveUp ? *octaveUp - *low : 0.0f;
    }

    kb->setKeys (std::move (keys));
    kb->loadImages (*renderer);
    kb->modifierZoneBase = processor.getModifierZone();
    kb->setKeySnapRange (processor.getKeySnap().start, processor.getKeySnap().end);
    const int scale = processor.getKeySnap().scale;
    for (int pc = 0; pc < model::keysPerOctave; ++pc)
        kb->keySnapScale[(size_t) pc] = ((scale >> pc) & 1) != 0;
    kb->keySnapEnabled = processor.layerSnapsKeys (layer);

    kb->onNoteOn = [this, layer] (int key, float velocity)
    { routeNote (layer, key, true, juce::jlimit (0.0f, 1.0f, velocity)); };
    kb->onNoteOff = [this, layer] (int key) { routeNote (layer, key, false, 0.0f); };
    kb->onModifierTap = [this] (int index)
    {
        if (juce::isPositiveAndBelow (index, ProcessorInterface::numModifiers))
            processor.requestModifierToggle (index);
    };
    // A click on a row's key focuses its layer, and aims the next recording there.
    kb->onSelectionChanged = [this, layer] (const QuorvelKeyboard::KeySet&, int anchor)
    {
        // A selection change with a negative anchor does nothing.
        if (anchor < 0)
            return;
        if (layer != processor.getFocusedLayer())
            processor.requestFocusLayer (layer);
        processor.requestSelectedKey (anchor);
    };

    wireKeyGestures (*kb, layer);

    kb->setBounds (group->getBounds());
    renderer->root.addAndMakeVisible (*kb);
    group->setVisible (false);
    // The slot takes ownership; the design group stays hidden behind it.
    keyboards[(size_t) slot] = std::move (kb);
}

// The main row plays into keyboard state 0. An upper row plays into its own state,
// 1..numUpperLayers. There are two exceptions. The first is a key in the 12-key modifier zone on
// the focused row. The second is a key that snaps to the main row: within the keysnap key range,
// on a row that snaps keys, outside the zone and outside the current snap start..end. Example:
// zone base 48, key 50 on the focused row 2 goes to state 0. Every note uses MIDI channel 1.
void PluginEditor::routeNote (int layer, int key, bool on, float velocity)
{
    int state = 0;
    if (layer >= 1)
    {
        const int base = processor.getModifierZone();
        const bool inZone = key >= base && key <= base + 11;
        const bool snapsToMain = layer < ProcessorInterface::numLayers && key >= ProcessorInterface::keySnapLowest
                                 && key <= ProcessorInterface::keySnapHighest && processor.layerSnapsKeys (layer)
                                 && ! inZone
                                 && (key < processor.getKeySnap().start || key > processor.getKeySnap().end);
        if (! ((inZone && layer == processor.getFocusedLayer()) || snapsToMain))
            state = juce::jlimit (1, ProcessorInterface::numUpperLayers, layer);
    }
    auto& keyboardState = processor.keyboardStateOf (state);
    if (on)
        keyboardState.noteOn (1, key, velocity);
    else
        keyboardState.noteOff (1, key, 0.0f);
}

// The count is clamped to 1..4, and each missing row takes one row height off the design height;
// with 2 rows: designHeight - 2 * layerRowHeight.
int PluginEditor::visibleLayoutHeight (int layerCount) const
{
    return designHeight + (juce::jlimit (1, 4, layerCount) - 4) * layerRowHeight;
}

void PluginEditor::refitWindowForLayers (int n)
{
    if (renderer == nullptr || layerRowHeight < 1)
        return;
    n = juce::jlimit (1, ProcessorInterface::numLayers, n);
    shownLayers = n;
    // Slots from n up are hidden. Shown rows, the cluster and the fill move by shift from their
    // design positions; with n = 2 that is -2 * layerRowHeight.
    const int shift = layerRowHeight * (n - 4);

    for (int slot = 0; slot < ProcessorInterface::numLayers; ++slot)
        if (auto* kb = keyboards[(size_t) slot].get())
        {
            kb->setVisible (slot < n);
            if (slot < n)
                if (auto* group = renderer->findElement (kKeyboardGroups[slot]))
                    kb->setBounds (group->getBounds().translated (0, shift));
        }
    for (const auto& anchor : clusterAnchors)
        anchor.component->setTopLeftPosition (anchor.component->getX(), anchor.baseY + shift);
    if (keysnapFill != nullptr)
        keysnapFill->setTopLeftPosition (keysnapFill->getX(), keysnapFillBaseY + shift);
    positionKeysnapHandles();
    positionMoveModifiers();
    refreshHelp();

    const int layoutWidth = renderer->documentWidth;
    const double aspect = (double) layoutWidth / (double) visibleLayoutHeight (n);
    // Width limits are 3/4 and 3/2 of the design width, and the height limits follow from the
    // aspect.
    const int minWidth = layoutWidth * 3 / 4, maxWidth = layoutWidth * 3 / 2;
    constrainer.setFixedAspectRatio (aspect);
    constrainer.setSizeLimits (minWidth, juce::roundToInt (minWidth / aspect), maxWidth,
                               juce::roundToInt (maxWidth / aspect));

    // The stored width is used, or the design width if none is stored, clamped to the limits. The
    // height follows from the aspect. A window taller than the primary display's user area minus
    // 48 is cut to that height, with the width cut to keep the aspect.
    int width = processor.getEditorWidth() >= 1 ? processor.getEditorWidth() : layoutWidth;
    width = juce::jlimit (minWidth, maxWidth, width);
    int height = juce::roundToInt (width / aspect);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        const int limit = display->userArea.getHeight() - 48;
        if (height > limit && limit > 0)
        {
            height = limit;
            width = juce::roundToInt (aspect * height);
        }
    }
    setSize (width, height);
}
