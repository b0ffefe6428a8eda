// The controls of the window: each handler writes its settings into the
// processor and shows the result at once; the polling tick keeps the
// displays in line with changes made elsewhere.

#include "editor/PluginEditor.h"

#include <algorithm>

#include "editor/ControlTables.h"
#include "engine/CheckedValues.h"
#include "engine/ProcessorInterface.h"
#include "engine/Timeline.h"

namespace
{
// Menu items get ids firstId, firstId + 1 and so on, in label order, and only the item whose id
// equals checkedId is ticked. For example, a speed setting of 2 with firstId 1 gives checkedId 3,
// which ticks "1/2 speed". An out-of-range checkedId ticks nothing.
template <size_t N>
std::vector<DropdownMenu::Item> menuOf (const std::array<const char*, N>& labels, int firstId, int checkedId)
{
    std::vector<DropdownMenu::Item> items;
    for (size_t i = 0; i < N; ++i)
    {
        DropdownMenu::Item item;
        item.text = labels[i];
        item.id = firstId + (int) i;
        item.checked = item.id == checkedId;
        items.push_back (item);
    }
    return items;
}
}

// The menu opens at the element's bottom-left corner in screen coordinates, and is at least as
// wide as the element.
void PluginEditor::openMenuBelow (FigmaElement& element, std::vector<DropdownMenu::Item> items, int maxHeight,
                                  std::function<void (int)> onSelect)
{
    openMenuAt (element.getScreenBounds().getBottomLeft(), element.getWidth(), std::move (items), maxHeight,
                std::move (onSelect));
}

// The new menu becomes openMenu and is added to menus. Entries that have become null are dropped
// first, so the list does not grow with menus that have closed.
void PluginEditor::openMenuAt (juce::Point<int> screenPosition, int minWidth, std::vector<DropdownMenu::Item> items,
                               int maxHeight, std::function<void (int)> onSelect)
{
    auto* menu = new DropdownMenu();
    menu->minWidth = minWidth;
    menu->maxHeight = maxHeight;
    menu->onSelect = std::move (onSelect);
    openMenu = menu;
    menus.erase (std::remove_if (menus.begin(), menus.end(), [] (const auto& m) { return m == nullptr; }), menus.end());
    menus.push_back (menu);
    // Menu sizes scale with the window's width over the document's width; for example, 900 over
    // 1200 gives 0.75. A document width of 0 falls back to 1, to avoid dividing by zero.
    const float scale = renderer->documentWidth > 0 ? (float) getWidth() / (float) renderer->documentWidth : 1.0f;
    menu->showAt (screenPosition, std::move (items), scale, this);
}

// Elements that are not found are skipped. Each handler writes its host parameter through
// setFromEditor and then refreshes its own display, and the refresh and update calls after the
// wiring show the current settings once at start-up.
void PluginEditor::wireControls()
{
    auto find = [this] (const char* name) { return renderer->findElement (name); };
    auto& p = processor;

    for (const auto& def : kModButtons)
        wireModifierButton (def);
    wirePresetControls();

    wireQuantizeMenus();
    wireAmountDrag ("note_quantize_amt", true);

    if (auto* resampling = find ("resampling"))
    {
        showToggled (*resampling, p.isOn (Setting::liveResample));
        resampling->onValueChange = [this] (FigmaElement& e, float)
        {
            parameters[HostSetting::liveResample]->setFromEditor (e.toggled ? 1 : 0);
            updateLiveResampleDisplay();
        };
    }
    updateLiveResampleDisplay();

    // The index into this list is the value written to keyboardInteraction: layer 0, mix 1,
    // cascade 2. Being momentary, these buttons act on the press itself.
    const char* const interactions[] { "layer", "mix", "cascade" };
    for (int mode = 0; mode < 3; ++mode)
        if (auto* e = find (interactions[mode]))
        {
            e->momentary = true;
            e->onMouseDown = [this, mode] (FigmaElement&, const juce::MouseEvent&)
            {
                parameters[HostSetting::keyboardInteraction]->setFromEditor (mode);
                refreshKeyboardInteraction();
            };
        }
    refreshKeyboardInteraction();

    struct Power
    {
        const char* name;
        SettingParameter* setting;
    };
    const Power powers[] { { "note_quantize_power", parameters[HostSetting::inputQuantPower] },
                           { "clip_launch_power", parameters[HostSetting::launchQuantPower] },
                           { "loop_length_power", parameters[HostSetting::loopEnabled] },
                           { "dynamics_power", parameters[HostSetting::velControlPower] } };
    for (const auto& power : powers)
        if (auto* e = find (power.name))
        {
            showToggled (*e, power.setting->get() != 0);
            // power is copied into the lambda, so each handler keeps its own parameter pointer
            // after the local array is gone.
            e->onValueChange = [this, power] (FigmaElement& el, float)
            {
                power.setting->setFromEditor (el.toggled ? 1 : 0);
                refreshSectionDims();
            };
        }
    refreshSectionDims();

    wireAmountDrag ("dynamics_control_amt", false);
    updateVelAmountDisplay();
    updateQuantizeDisplays();

    if (auto* e = find ("loop_length"))
    {
        e->momentary = true;
        e->onMouseDown = [this] (FigmaElement& el, const juce::MouseEvent&) { showLoopLengthDropdown (el); };
    }
    updateLoopLengthDisplay();
    if (auto* e = find ("dynamics_control"))
    {
        e->momentary = true;
        e->onMouseDown = [this] (FigmaElement& el, const juce::MouseEvent&) { showVelocityControlDropdown (el); };
    }
    updateVelocityControlDisplay();

    if (auto* e = find ("add_keyboard"))
    {
        e->momentary = true;
        e->onValueChange = [this] (FigmaElement&, float) { changeKeyboardRows (1); };
    }
    if (auto* e = find ("remove_keyboard"))
    {
        e->momentary = true;
        e->onValueChange = [this] (FigmaElement&, float) { changeKeyboardRows (-1); };
    }

    // The trigger mode written is the index here: gate 0, one shot 1, latch 2.
    const char* const triggers[] { "gate", "one_shot", "latch" };
    for (int mode = 0; mode < 3; ++mode)
        if (auto* e = find (triggers[mode]))
            e->onValueChange = [this, mode] (FigmaElement&, float)
            {
                parameters[HostSetting::triggerMode]->setFromEditor (mode);
                refreshTriggerMode();
            };
    refreshTriggerMode();

    if (auto* e = find ("legato"))
    {
        showToggled (*e, p.isOn (Setting::legato));
        e->onValueChange = [this] (FigmaElement& el, float)
        { parameters[HostSetting::legato]->setFromEditor (el.toggled ? 1 : 0); };
    }

    auto* mono = find ("mono");
    auto* poly = find ("poly");
    // The pair is wired only when both buttons exist. Mono writes polyphony 1 and poly writes 0,
    // since isMono is fixed for each button when it is wired.
    if (mono != nullptr && poly != nullptr)
    {
        for (auto* e : { mono, poly })
            e->onValueChange = [this, isMono = e == mono] (FigmaElement&, float)
            {
                parameters[HostSetting::polyphony]->setFromEditor (isMono ? 1 : 0);
                refreshMonoPoly();
            };
        refreshMonoPoly();
    }
}

//==============================================================================
void PluginEditor::wireModifierButton (const ModButtonDef& def)
{
    auto* button = renderer->findElement (def.element);
    if (button == nullptr)
        return;
    button->momentary = true;
    const int index = def.modIndex;
    // The note is computed at press time as the modifier zone plus the index, so the buttons
    // follow a moved zone. For example, zone 36 and redo index 3 give note 39.
    auto& keyboardState = processor.keyboardStateOf (0);

    // Undo and redo send a note-on on press and a note-off on release, both on the first keyboard
    // state.
    if (index == ProcessorInterface::modUndo || index == ProcessorInterface::modRedo)
    {
        // Undo and redo act on a press and its release, like the key itself.
        button->onMouseDown = [this, index, &keyboardState] (FigmaElement&, const juce::MouseEvent&)
        { keyboardState.noteOn (1, processor.getModifierZone() + index, 1.0f); };
        button->onClick = [this, index, &keyboardState] (FigmaElement&, const juce::MouseEvent&)
        { keyboardState.noteOff (1, processor.getModifierZone() + index, 0.0f); };
    }
    else
    {
        // A click toggles the modifier: a latched one is released, a held one let go.
        button->onMouseDown = [this, index, &keyboardState] (FigmaElement&, const juce::MouseEvent&)
        {
            const int note = processor.getModifierZone() + index;
            if (processor.getPublished().modifierLatched[(size_t) index])
                processor.requestModifierToggle (index);
            else if (processor.getPublished().modifierHeld[(size_t) index])
                keyboardState.noteOff (1, note, 0.0f);
            else
                keyboardState.noteOn (1, note, 1.0f);
        };
    }

    // Only the speed and layer buttons name an options element, so only they get a menu.
    if (def.optionsElement != nullptr)
        if (auto* options = renderer->findElement (def.optionsElement))
        {
            options->momentary = true;
            options->onMouseDown = [this, def] (FigmaElement& e, const juce::MouseEvent&)
            { showModifierDropdown (def, e); };
        }
}

// Speed menus map ids 1 to 7 onto stored values 0 to 6. Layer menus tick item 1 for a stored 0 and
// item 2 otherwise, and write 1 only for id 2. Other kinds open nothing. These writes go to the
// processor's settings directly, not through a host parameter.
void PluginEditor::showModifierDropdown (const ModButtonDef& def, FigmaElement& element)
{
    if (def.kind == 3)
    {
        const auto setting = def.dir == 0 ? Setting::speed1Idx : Setting::speed2Idx;
        openMenuBelow (element, menuOf (kSpeedLabel, 1, processor.getSetting (setting) + 1), 320,
                       [this, setting] (int id) { processor.setSetting (setting, id - 1); });
    }
    else if (def.kind == 4)
    {
        const auto setting = def.dir == 0 ? Setting::invert1Dir : Setting::invert2Dir;
        openMenuBelow (element, menuOf (kInvertLabel, 1, processor.getSetting (setting) == 0 ? 1 : 2), 320,
                       [this, setting] (int id) { processor.setSetting (setting, id > 1 ? 1 : 0); });
    }
}

//==============================================================================
void PluginEditor::wireQuantizeMenus()
{
    // Each entry selects input or launch quantize, and grid value or feel. The pair is copied into
    // the handler that opens the matching menu.
    const struct
    {
        const char* name;
        bool launch;
        bool unit;
    } quantizeMenus[] {
        { "input_quantization_time_value", false, false },
        { "input_quantization_time_unit", false, true },
        { "clip_quantization_time_value", true, false },
        { "clip_quantization_time_unit", true, true },
    };
    for (const auto& m : quantizeMenus)
        if (auto* e = renderer->findElement (m.name))
        {
            e->momentary = true;
            e->onMouseDown = [this, m] (FigmaElement& el, const juce::MouseEvent&)
            {
                if (m.unit)
                    showQuantizeUnitMenu (m.launch, el);
                else
                    showQuantizeValueMenu (m.launch, el);
            };
        }
}

void PluginEditor::showQuantizeValueMenu (bool launch, FigmaElement& element)
{
    // Menu ids start at 1, so the stored index is id - 1; a stored 0 ticks the first item.
    auto* setting = launch ? parameters[HostSetting::launchQuantNote] : parameters[HostSetting::inputQuantNote];
    openMenuBelow (element, menuOf (kQuantNoteLabel, 1, setting->get() + 1), 0,
                   [this, setting] (int id)
                   {
        setting->setFromEditor (id - 1);
        updateQuantizeDisplays();
    });
}

void PluginEditor::showQuantizeUnitMenu (bool launch, FigmaElement& element)
{
    auto* setting = launch ? parameters[HostSetting::launchQuantFeel] : parameters[HostSetting::inputQuantFeel];
    openMenuBelow (element, menuOf (kQuantFeelLabel, 1, setting->get() + 1), 0,
                   [this, setting] (int id)
                   {
        setting->setFromEditor (id - 1);
        updateQuantizeDisplays();
    });
}

void PluginEditor::showLoopLengthDropdown (FigmaElement& element)
{
    // Item 0 is "Free" and has id 0, standing for the stored value -1; stored index i has id i +
    // 1. For example, a stored 2 ticks id 3, and choosing "Free" writes -1.
    std::array<const char*, kLoopLengths.size() + 1> labels { "Free" };
    for (size_t i = 0; i < kLoopLengths.size(); ++i)
        labels[i + 1] = kLoopLengths[i].label;
    const int current = processor.getSetting (Setting::loopLengthIdx);
    openMenuBelow (element, menuOf (labels, 0, current < 0 ? 0 : current + 1), 0,
                   [this] (int id)
                   {
        parameters[HostSetting::loopLength]->setFromEditor (id < 1 ? -1 : id - 1);
        updateLoopLengthDisplay();
    });
}

void PluginEditor::showVelocityControlDropdown (FigmaElement& element)
{
    // Here the ids equal the stored values, with no offset, so the first label stands for the
    // value 1.
    openMenuBelow (element, menuOf (kVelocitySourceLabel, 1, processor.getSetting (Setting::velModSource)), 0,
                   [this] (int id)
                   {
        parameters[HostSetting::velModSource]->setFromEditor (id);
        updateVelocityControlDisplay();
    });
}

//==============================================================================
void PluginEditor::wireAmountDrag (const char* name, bool quantize)
{
    auto* e = renderer->findElement (name);
    if (e == nullptr)
        return;
    auto* parameter = quantize ? parameters[HostSetting::inputQuantAmount] : parameters[HostSetting::velControlAmount];
    const auto setting = quantize ? Setting::inputQuantAmount : Setting::velControlAmount;
    // Quantize amount ranges from -100 to 100 and resets to 0; dynamics amount ranges from 0 to
    // 100 and resets to 50.
    const int low = quantize ? -100 : 0, resetValue = quantize ? 0 : 50;

    auto write = [this, quantize, parameter, setting] (int value)
    {
        // An unchanged value is skipped, so a drag that does not cross a step writes nothing and
        // redraws nothing.
        if (value == processor.getSetting (setting))
            return;
        parameter->setFromEditor (value);
        if (quantize)
            updateQuantizeDisplays();
        else
            updateVelAmountDisplay();
    };

    e->onMouseDown = [this, write, resetValue, setting] (FigmaElement&, const juce::MouseEvent& ev)
    {
        // With Command or Ctrl held, the press resets the value first. The drag start is read
        // afterwards, so a drag continues from the reset value.
        if (ev.mods.isCommandDown() || ev.mods.isCtrlDown())
            write (resetValue);
        amountDragStart = processor.getSetting (setting);
    };
    e->onDoubleClick = [write, resetValue] (FigmaElement&, const juce::MouseEvent&) { write (resetValue); };
    e->onDrag = [this, write, low] (FigmaElement&, const juce::MouseEvent& ev)
    {
        // 1.5 layout units a step, 6 with Shift; up raises the value.
        const float dy = ev.position.y - ev.mouseDownPosition.y;
        const double perStep = ev.mods.isShiftDown() ? 6.0 : 1.5;
        // Moving up makes dy negative and raises the value. For example, 15 units up is -15 / 1.5,
        // giving +10; with Shift, -15 / 6 = -2.5, which std::round takes to -3, giving +3. The
        // result is then clamped to the low bound and 100.
        write (juce::jlimit (low, 100, amountDragStart - (int) std::round (std::round (dy) / perStep)));
    };
}

void PluginEditor::changeKeyboardRows (int delta)
{
    const int shown = processor.getVisibleLayers();
    // Adding at numLayers rows, or removing at one row, does nothing. Otherwise the count moves by
    // exactly one, whatever the size of delta.
    if ((delta > 0 && shown >= ProcessorInterface::numLayers) || (delta < 0 && shown <= 1))
        return;
    const int count = juce::jlimit (1, ProcessorInterface::numLayers, shown + (delta > 0 ? 1 : -1));
    processor.setVisibleLayers (count);
    // A layer that is no longer shown gives way to the highest one that is.
    if (processor.getPlayLayer() >= count)
    {
        processor.setPlayLayer (count - 1);
        processor.setFocusedLayer (count - 1);
    }
    refitWindowForLayers (count);
}

//==============================================================================
void PluginEditor::setModifierOctave (int base)
{
    // The processor moves the zone first. A keyboard is updated and repainted only if its base
    // differs, and the key snap range is then widened to take in the zone.
    processor.moveModifierZone (base);
    for (auto& kb : keyboards)
        if (kb != nullptr && kb->modifierZoneBase != base)
        {
            kb->modifierZoneBase = base;
            kb->repaint();
        }
    reconcileKeysnapWithModOctave (base);
}

void PluginEditor::buildOctaveControl()
{
    if (auto* mover = renderer->findElement ("move_modifiers"))
    {
        mover->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        mover->onMouseDown = [this] (FigmaElement&, const juce::MouseEvent& e)
        {
            if (keyboards[0] != nullptr)
                octaveDragStartX = e.getEventRelativeTo (keyboards[0].get()).position.x;
            // The drag is measured from the press, relative to the first keyboard, and against the
            // zone as it was at that moment.
            octaveDragStartBase = processor.getModifierZone();
        };
        mover->onDrag = [this] (FigmaElement&, const juce::MouseEvent& e)
        {
            // Without a first keyboard or a known octave width the drag does nothing, which also
            // avoids dividing by zero.
            if (keyboards[0] == nullptr || octaveWidth <= 0.0f)
                return;
            const float x = e.getEventRelativeTo (keyboards[0].get()).position.x;
            // The zone stays on the keys the keyboard shows.
            const int base =
                juce::jlimit (model::keySnapLowest, model::keySnapHighest + 1 - model::numModifiers,
                              octaveDragStartBase + 12 * juce::roundToInt ((x - octaveDragStartX) / octaveWidth));
            if (base == processor.getModifierZone())
                return;
            setModifierOctave (base);
            positionMoveModifiers();
            updateOctaveDisplay();
        };
    }

    if (auto* octave = renderer->findElement ("modifier_octave"))
    {
        octave->setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
        octave->onMouseDown = [this] (FigmaElement&, const juce::MouseEvent& e)
        {
            octaveDragStartY = juce::roundToInt (e.position.y);
            octaveDragStartBase = processor.getModifierZone();
            octaveDragging = true;
            octaveDragMoved = false;
        };
        octave->onDrag = [this] (FigmaElement&, const juce::MouseEvent& e)
        {
            if (! octaveDragging)
                return;
            // Every 16 units of upward movement raise the zone by one octave. Integer division
            // truncates, so 20 units give one octave and 10 units give none. octaveOf then clamps
            // the result and aligns it to an octave.
            const int base =
                octaveOf (octaveDragStartBase
                          + model::keysPerOctave * ((octaveDragStartY - juce::roundToInt (e.position.y)) / 16));
            if (base == processor.getModifierZone())
                return;
            octaveDragMoved = true;
            setModifierOctave (base);
            positionMoveModifiers();
            updateOctaveDisplay();
        };
        // A click without a drag types a note name instead.
        octave->onClick = [this] (FigmaElement& element, const juce::MouseEvent&)
        {
            // The click ends the drag. Only a press that moved no octave opens the text field.
            octaveDragging = false;
            if (! octaveDragMoved)
                beginOctaveTyping (element);
        };
        // The fallback box below is built only when the window has no modifier_octave element.
        return;
    }

    // Without its own element, a small box at the window's corner sets the octave.
    octaveLabel = std::make_unique<juce::Label> ("octaveLabel", "Mod oct");
    octaveLabel->setColour (juce::Label::textColourId, juce::Colours::white);
    octaveLabel->setColour (juce::Label::backgroundColourId, juce::Colour (0xcc101014));
    octaveLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (*octaveLabel);

    octaveBox = std::make_unique<juce::Slider> (juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
    // The slider steps in octaves of 12, from 0 to highestModifierBase. Typed text that parses to
    // a negative key keeps the current zone.
    octaveBox->setRange (0.0, (double) ProcessorInterface::highestModifierBase, 12.0);
    octaveBox->textFromValueFunction = [] (double v) { return keyNoteName ((int) v); };
    octaveBox->valueFromTextFunction = [this] (const juce::String& text)
    {
        const int key = parseKeyNoteName (text);
        return (double) (key < 0 ? processor.getModifierZone() : octaveOf (key));
    };
    octaveBox->setValue (processor.getModifierZone(), juce::dontSendNotification);
    octaveBox->onValueChange = [this]
    {
        setModifierOctave (juce::jlimit (0, ProcessorInterface::highestModifierBase, (int) octaveBox->getValue()));
        positionMoveModifiers();
    };
    addAndMakeVisible (*octaveBox);
}

int PluginEditor::octaveOf (int key)
{
    // The key is clamped to 0 through highestModifierBase and then rounded down to a multiple of
    // keysPerOctave. For example, 50 becomes 48, and a negative key becomes 0.
    return juce::jlimit (0, ProcessorInterface::highestModifierBase, key) / model::keysPerOctave * model::keysPerOctave;
}

void PluginEditor::beginOctaveTyping (FigmaElement& octave)
{
    octaveTyping = std::make_unique<juce::TextEditor> ("octaveTyping");
    auto& field = *octaveTyping;
    // The text is 62% of the element's height, but never less than 12.
    const float height = std::max (0.62f * (float) octave.getHeight(), 12.0f);
    field.setFont (boldFont (height));
    field.setJustification (juce::Justification::centred);
    field.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff101418));
    field.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    field.setColour (juce::TextEditor::outlineColourId, juce::Colour (0xfff4b03c));
    field.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xfff4b03c));
    // At most 5 characters are accepted, from note letters, "#", "-" and digits. The current name
    // starts selected, so typing replaces it.
    field.setInputRestrictions (5, "ABCDEFGabcdefg#-0123456789");
    field.setText (keyNoteName (processor.getModifierZone()), false);
    field.selectAll();
    field.setBounds (getLocalArea (&octave, octave.getLocalBounds()));
    field.onReturnKey = [this] { endOctaveTyping (true); };
    field.onEscapeKey = [this] { endOctaveTyping (false); };
    field.onFocusLost = [this] { endOctaveTyping (false); };
    addAndMakeVisible (field);
    field.grabKeyboardFocus();
}

void PluginEditor::endOctaveTyping (bool apply)
{
    // The null check makes a second call a no-op, as when focus is lost after Return has already
    // closed the field.
    if (octaveTyping == nullptr)
        return;
    const int key = apply ? parseKeyNoteName (octaveTyping->getText()) : -1;
    // Freed once the callback that called here has returned.
    std::shared_ptr<juce::TextEditor> closing (octaveTyping.release());
    closing->setVisible (false);
    juce::MessageManager::callAsync ([closing] {});
    // A name that cannot be parsed, or one in the current octave, changes nothing.
    if (key < 0 || octaveOf (key) == processor.getModifierZone())
        return;
    setModifierOctave (octaveOf (key));
    positionMoveModifiers();
    updateOctaveDisplay();
}

void PluginEditor::reconcileKeysnapWithModOctave (int base)
{
    // The range is widened only, never narrowed, so that it contains the whole modifier zone. For
    // example, with snap 48..71 and base 36, start becomes 36 and end becomes the larger of 71 and
    // 36 + numModifiers - 1. Nothing is applied if neither edge changes.
    const int s = processor.getKeySnap().start, e = processor.getKeySnap().end;
    if (s < 25 && e > 106)
        return;   // the whole keyboard already snaps
    const int end = juce::jlimit (ProcessorInterface::keySnapLowest, ProcessorInterface::keySnapHighest,
                                  std::max (base + ProcessorInterface::numModifiers - 1, e));
    const int start =
        juce::jlimit (ProcessorInterface::keySnapLowest, ProcessorInterface::keySnapHighest, std::min (base, s));
    if (end >= start && (start != s || end != e))
        applyKeySnapRange (start, end);
}

void PluginEditor::applyKeySnapRange (int start, int end)
{
    // The keyboards take the range back from the processor after setting it, so they show whatever
    // the processor kept.
    processor.setKeySnapRange (start, end);
    positionKeysnapHandles();
    for (auto& kb : keyboards)
        if (kb != nullptr)
            kb->setKeySnapRange (processor.getKeySnap().start, processor.getKeySnap().end);
}

void PluginEditor::wireKeysnapHandles()
{
    for (const bool high : { false, true })
        if (auto* handle = renderer->findElement (high ? "keysnap_handle_high" : "keysnap_handle_low"))
        {
            handle->setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
            // x is taken relative to the first keyboard, the same space as the key centres in
            // keysnapKeys.
            handle->onDrag = [this, high] (FigmaElement&, const juce::MouseEvent& e)
            {
                if (keyboards[0] != nullptr)
                    dragKeysnapHandle (high, e.getEventRelativeTo (keyboards[0].get()).position.x);
            };
        }
}

void PluginEditor::dragKeysnapHandle (bool high, float x)
{
    if (keysnapKeys.empty())
        return;
    // The key whose centre is nearest; on a tie the lower one.
    const KeysnapKeyX* nearest = nullptr;
    // The strict comparison keeps the first key found on a tie.
    for (const auto& k : keysnapKeys)
        if (nearest == nullptr || std::abs (k.centreX - x) < std::abs (nearest->centreX - x))
            nearest = &k;
    const int key = nearest->key;
    const int base = processor.getModifierZone();
    int start = processor.getKeySnap().start, end = processor.getKeySnap().end;

    if (! high)
    {
        // Dragging past the first key's centre to the left takes the low edge to keySnapLowest.
        // Otherwise the edge sits one key above the nearest key, but never above the modifier base
        // or the high edge. For example, with nearest key 60, base 48 and end 84, start is 48.
        if (nearest == &keysnapKeys.front() && x < nearest->centreX)
            start = model::keySnapLowest;
        else
            start = key < model::keySnapLowest - 1 ? model::keySnapLowest : std::min ({ base, end, key + 1 });
    }
    else
    {
        // Dragging past the last key's centre to the right takes the high edge to keySnapHighest.
        // Otherwise the edge sits one key below the nearest key, but never below the zone's top
        // key or the low edge.
        if (nearest == &keysnapKeys.back() && x > nearest->centreX)
            end = model::keySnapHighest;
        else
            end = std::max (key > model::keySnapHighest ? model::keySnapHighest : key - 1,
                            std::max (base + model::numModifiers - 1, start));
    }
    applyKeySnapRange (start, end);
}
