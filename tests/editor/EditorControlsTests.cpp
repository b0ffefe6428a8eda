// The window's controls as a user drives them (synthetic mouse events on the
// shipped layout) and the displays that follow the processor's settings.

#include <optional>

#include <gtest/gtest.h>

#include "tests/harness/EditorFixture.h"
#include "tests/harness/Snapshots.h"

namespace
{
using juce::ModifierKeys;

// Each item becomes its text, then its id in parentheses, with a "*" after the id when the item is
// checked. Items are joined by spaces and the trailing space is trimmed, so a menu with Free (id
// 0, checked) and 1/8 (id 1) reads "Free(0*) 1/8(1)". An empty menu gives an empty string.
juce::String itemsOf (const DropdownMenu& menu)
{
    juce::String s;
    for (const auto& item : menu.items)
        s << item.text << "(" << item.id << (item.checked ? "*" : "") << ") ";
    return s.trim();
}

// Drags an element by (dx, dy) layout units from its centre and lets go.
void dragBy (FigmaElement& e, float dx, float dy, ModifierKeys mods = {})
{
    const auto start = e.getLocalBounds().getCentre().toFloat();
    // The end event is also given the press point, so the drag and the release are measured from
    // where the press began.
    const auto end = qtest::mouseEvent (e, start + juce::Point<float> (dx, dy), mods, start);
    e.mouseDown (qtest::mouseEvent (e, start, mods));
    // The drag and the release share one event, so the button is let go exactly where the drag
    // ended.
    e.mouseDrag (end);
    e.mouseUp (end);
}

// The base fixture is built before these members, so host exists when p is bound. Each test opens
// its own editor.
struct Controls : EditorFixture
{
    std::unique_ptr<PluginEditor> editor = open();
    Engine& p = host.proc();

    FigmaElement& el (const char* name) { return element (*editor, name); }
    const juce::String& textOf (const char* name) { return el (name).textContent; }

    // The press lands at (2, 2) inside the element and goes through its onMouseDown handler. If no
    // menu opens, the throw names the element, and gtest reports that as a failed test instead of
    // the test dereferencing a null menu.
    DropdownMenu& pressForMenu (const char* name)
    {
        auto& e = el (name);
        e.onMouseDown (e, qtest::mouseEvent (e, { 2.0f, 2.0f }));
        auto* menu = editor->getOpenMenu();
        if (menu == nullptr)
            throw std::runtime_error (std::string ("no menu from ") + name);
        return *menu;
    }

    // Where an element's centre lies on the main keyboard, in its units.
    float centreOnMainKeyboard (const char* name)
    {
        auto& e = el (name);
        auto& kb = *editor->keyboardOfSlot (0);
        // The element's centre is mapped into the coordinates of slot 0's keyboard, so it can be
        // compared with keyBounds.
        return kb.getLocalPoint (&e, e.getLocalBounds().getCentre().toFloat()).x;
    }

    // findKey's result is dereferenced without a check, so note must be a key on slot 0's
    // keyboard.
    const juce::Rectangle<float>& keyBounds (int note) { return editor->keyboardOfSlot (0)->findKey (note)->bounds; }
};
}

TEST_F (Controls, MenusWriteTheirSettingsAndShowThem)
{
    // Settings here store an item's id minus one. Index 8 is "8 Bars(8)", so loopLengthIdx becomes
    // 7, and "Free(0)" gives -1.
    auto& loopMenu = pressForMenu ("loop_length");
    EXPECT_EQ (itemsOf (loopMenu), "Free(0*) 1/8(1) 1/4(2) 1/2(3) 1 Bar(4) 2 Bars(5) 3 Bars(6) 4 Bars(7) 8 Bars(8)");
    loopMenu.selectItemAt (8);
    EXPECT_EQ (p.settings.get (Setting::loopLengthIdx), 7);
    EXPECT_EQ (textOf ("loop_length"), "8 BARS");
    pressForMenu ("loop_length").selectItemAt (0);
    EXPECT_EQ (p.settings.get (Setting::loopLengthIdx), -1);
    EXPECT_EQ (textOf ("loop_length"), "FREE");

    // Any requantize request left pending is taken first, so the check below sees only the one
    // this choice makes.
    p.requests.takeRequantize();
    auto& value = pressForMenu ("input_quantization_time_value");
    EXPECT_EQ (itemsOf (value), "1/1(1) 1/2(2) 1/4(3) 1/8(4) 1/16(5*) 1/32(6)");
    value.selectItemAt (3);
    EXPECT_EQ (p.settings.get (Setting::inputQuantNote), 3);
    EXPECT_TRUE (p.requests.takeRequantize());
    EXPECT_EQ (textOf ("input_quantization_time_value"), "1/8");

    p.requests.takeRequantize();
    // Index 2 gives launchQuantFeel 2, shown as TRIPLET. The pending request was cleared just
    // before, so EXPECT_FALSE proves this choice made none.
    pressForMenu ("clip_quantization_time_unit").selectItemAt (2);
    EXPECT_EQ (p.settings.get (Setting::launchQuantFeel), 2);
    EXPECT_FALSE (p.requests.takeRequantize());   // launch quantize leaves recorded notes alone
    EXPECT_EQ (textOf ("clip_quantization_time_unit"), "TRIPLET");

    auto& velocity = pressForMenu ("dynamics_control");
    EXPECT_EQ (itemsOf (velocity), "Velocity(1*) Mod Wheel(2) Mono Aftertouch(3) Poly Aftertouch(4)");
    // This menu stores the id itself, not the id minus one: index 1 is "Mod Wheel(2)" and
    // velModSource becomes 2.
    velocity.selectItemAt (1);
    EXPECT_EQ (p.settings.get (Setting::velModSource), 2);
    EXPECT_EQ (textOf ("dynamics_control"), "MOD WHEEL");

    auto& speed = pressForMenu ("speed_up_options");
    EXPECT_EQ (speed.maxHeight, 320);
    EXPECT_EQ (itemsOf (speed),
               "1/4 speed(1) 1/3 speed(2) 1/2 speed(3) 1.5x speed(4) 2x speed(5*) 3x speed(6) 4x speed(7)");
    // Speed up writes speed2Idx (index 6, "4x speed(7)", gives 6). speed1Idx stays 2, and the slow
    // down menu checks its own item from that value: id 3, "1/2 speed".
    speed.selectItemAt (6);
    EXPECT_EQ (p.settings.get (Setting::speed2Idx), 6);
    EXPECT_EQ (p.settings.get (Setting::speed1Idx), 2);
    EXPECT_EQ (itemsOf (pressForMenu ("slow_down_options")),
               "1/4 speed(1) 1/3 speed(2) 1/2 speed(3*) 1.5x speed(4) 2x speed(5) 3x speed(6) 4x speed(7)");

    auto& invert = pressForMenu ("invert_down_options");
    EXPECT_EQ (itemsOf (invert), "Layer down(1*) Layer up(2)");
    // Index 1, "Layer up(2)", sets invert1Dir to 1. The invert up menu keeps its own check on
    // Layer up.
    invert.selectItemAt (1);
    EXPECT_EQ (p.settings.get (Setting::invert1Dir), 1);
    EXPECT_EQ (itemsOf (pressForMenu ("invert_up_options")), "Layer down(1) Layer up(2*)");
}

TEST_F (Controls, AmountDrags)
{
    // Each row names an element, a vertical drag in layout units (negative is up), modifier flags,
    // the setting's value before the drag and its value after. The first row traces the scale: 30
    // units up from 0 give 20, which is two thirds of a percent per unit. Shift scales it to a
    // quarter, giving 5. 400 units down stops at -100 for the quantize amount but at 0 for the
    // dynamics amount. Command resets to 50 first, and 3 units up then add 2, giving 52.
    const struct
    {
        const char* name;
        float dy;
        int mods;
        int start;
        int expected;
    } drags[] {
        { "note_quantize_amt", -30.0f, 0, 0, 20 },
        { "note_quantize_amt", -30.0f, ModifierKeys::shiftModifier, 0, 5 },
        { "note_quantize_amt", 400.0f, 0, 0, -100 },
        { "dynamics_control_amt", 15.0f, 0, 50, 40 },
        { "dynamics_control_amt", 400.0f, 0, 50, 0 },
        { "dynamics_control_amt", -3.0f, ModifierKeys::commandModifier, 90, 52 },   // reset to 50 first
    };
    for (const auto& d : drags)
    {
        // The element name picks the setting, and only the quantize amount is expected to ask for
        // a requantize.
        const bool quantize = juce::String (d.name) == "note_quantize_amt";
        const auto setting = quantize ? Setting::inputQuantAmount : Setting::velControlAmount;
        p.settings.set (setting, d.start);
        // The pending request is drained before each drag, so the check at the end sees only what
        // that drag asked for.
        p.requests.takeRequantize();
        dragBy (el (d.name), 0.0f, d.dy, ModifierKeys (d.mods));
        EXPECT_EQ (p.settings.get (setting), d.expected) << d.name << " " << d.dy;
        EXPECT_EQ (textOf (d.name), juce::String (d.expected) + "%") << d.name;
        EXPECT_EQ (p.requests.takeRequantize(), quantize) << d.name;
    }

    // A double click resets.
    p.settings.set (Setting::inputQuantAmount, 40);
    auto& amount = el ("note_quantize_amt");
    // Double clicking resets the quantize amount to 0, here from 40.
    amount.onDoubleClick (amount, qtest::mouseEvent (amount, { 2.0f, 2.0f }));
    EXPECT_EQ (p.settings.get (Setting::inputQuantAmount), 0);
}

TEST_F (Controls, ToggleAndRadioControls)
{
    p.requests.takeRequantize();
    // Turning quantize power on does three things. It asks for a requantize, lights the time value
    // and brings the amount back to full opacity.
    click (*editor, "note_quantize_power");
    EXPECT_TRUE (p.settings.isOn (Setting::inputQuantPower));
    EXPECT_TRUE (p.requests.takeRequantize());
    EXPECT_TRUE (el ("input_quantization_time_value").toggled);
    EXPECT_FLOAT_EQ (el ("note_quantize_amt").getAlpha(), 1.0f);

    click (*editor, "loop_length_power");
    EXPECT_TRUE (p.settings.isOn (Setting::loopEnabled));
    EXPECT_TRUE (el ("loop_length_power").toggled);

    click (*editor, "resampling");
    EXPECT_TRUE (p.settings.isOn (Setting::liveResample));
    EXPECT_EQ (textOf ("resampling"), "RESAMPLE: ALL");

    auto& mix = el ("mix");
    // Choosing mix sets keyboardInteraction to 1 and turns cascade off. The two buttons are lit as
    // a pair, one on and the other off.
    mix.onMouseDown (mix, qtest::mouseEvent (mix, { 2.0f, 2.0f }));
    EXPECT_EQ (p.settings.get (Setting::keyboardInteraction), 1);
    EXPECT_FALSE (p.cascadeEnabled.load());
    EXPECT_TRUE (el ("mix").toggled);
    EXPECT_FALSE (el ("cascade").toggled);

    // A radio button clicked while lit stays lit.
    click (*editor, "latch");
    click (*editor, "latch");
    // Latch is trigger mode 2, and lighting it unlights one shot.
    EXPECT_EQ (p.settings.get (Setting::triggerMode), 2);
    EXPECT_TRUE (el ("latch").toggled);
    EXPECT_FALSE (el ("one_shot").toggled);

    // Mono and poly are a pair: choosing mono unlights poly.
    click (*editor, "mono");
    EXPECT_TRUE (p.settings.isOn (Setting::monoMode));
    EXPECT_FALSE (el ("poly").toggled);
    click (*editor, "legato");
    EXPECT_TRUE (p.settings.isOn (Setting::legato));
}

TEST_F (Controls, RemovingTheRowOfTheActiveLayerActivatesTheHighestLeft)
{
    host.focusLayer (2, 3);
    editor->tick();
    // The height is 858 with three rows and 632 with two, so each row adds 226. One row is 406 and
    // four rows are 1084.
    ASSERT_EQ (editor->getHeight(), 858);
    click (*editor, "remove_keyboard");
    // After the row of the focused layer 2 is removed, play and focus both go to layer 1, the
    // highest layer left.
    EXPECT_EQ (p.layout.visibleLayers(), 2);
    EXPECT_EQ (p.getPlayLayer(), 1);
    EXPECT_EQ (p.layout.focusedLayer(), 1);
    EXPECT_EQ (editor->getHeight(), 632);

    click (*editor, "remove_keyboard");
    click (*editor, "remove_keyboard");   // never below one row
    EXPECT_EQ (p.layout.visibleLayers(), 1);
    EXPECT_EQ (p.layout.focusedLayer(), 0);
    // Five adds from one row stop at four rows, and focus stays on layer 0.
    for (int i = 0; i < 5; ++i)
        click (*editor, "add_keyboard");
    EXPECT_EQ (p.layout.visibleLayers(), 4);
    EXPECT_EQ (p.layout.focusedLayer(), 0);
    EXPECT_EQ (editor->getHeight(), 1084);
}

TEST_F (Controls, ModifierButtonsPlayTheModifierKeys)
{
    // A modifier button holds its key on the first keyboard state. Record's key is 48, undo's is
    // 49, and speed up's is 58.
    auto held = [&] (int note) { return p.uiKeyboardStates[0].isNoteOn (1, note); };
    auto& record = el ("record");
    record.onMouseDown (record, qtest::mouseEvent (record, { 2.0f, 2.0f }));
    EXPECT_TRUE (held (48));

    // Undo sounds while the button is down, like the key.
    auto& undo = el ("undo");
    const auto at = qtest::mouseEvent (undo, { 2.0f, 2.0f });
    undo.mouseDown (at);
    EXPECT_TRUE (held (49));
    undo.mouseUp (at);
    EXPECT_FALSE (held (49));

    // Held: the next press lets go; latched: it asks for the toggle.
    p.published.setModifier (0, true, false);
    record.onMouseDown (record, qtest::mouseEvent (record, { 2.0f, 2.0f }));
    EXPECT_FALSE (held (48));
    // Speed up's modifier is bit 10 of the toggle mask, ten above record's index 0, just as its
    // key 58 is ten above 48.
    p.published.setModifier (10, false, true);
    // Toggles already requested are drained, so the mask compared below holds only this press.
    p.requests.takeModifierToggles();
    auto& speedUp = el ("speed_up");
    speedUp.onMouseDown (speedUp, qtest::mouseEvent (speedUp, { 2.0f, 2.0f }));
    EXPECT_EQ (p.requests.takeModifierToggles(), 1u << 10);
    EXPECT_FALSE (held (58));

    // The lamps follow the processor; record is lit while a take is armed.
    p.published.setModifier (0, false, false);
    // Capture is published as armed and the editor ticks, so record's lamp lights from the
    // processor's state rather than from a click.
    p.published.setCapture (true, false, false, 0, 60);
    editor->tick();
    EXPECT_TRUE (el ("record").toggled);
    EXPECT_FALSE (el ("speed_up").toggled);
    p.published.setCapture (false, false, false, 0, 60);
    editor->tick();
    EXPECT_FALSE (el ("record").toggled);
}

TEST_F (Controls, ModifierOctaveMovesByWholeOctavesAndTakesTheKeySnapRangeAlong)
{
    // The distance between the centres of keys 24 and 36 is one octave in the keyboard's units.
    const float octave = keyBounds (36).getCentreX() - keyBounds (24).getCentreX();
    ASSERT_GT (octave, 0.0f);
    dragBy (el ("move_modifiers"), 1.5f * octave, 0.0f);
    // A drag of one and a half octaves leaves the zone on the whole octave at 72. That zone is
    // also requested as a move and shown on slot 3, and OCT names it C4.
    EXPECT_EQ (p.layout.zone(), 72);
    EXPECT_EQ (p.requests.takeModifierZoneMove(), 72);
    EXPECT_EQ (editor->keyboardOfSlot (3)->modifierZoneBase, 72);
    EXPECT_EQ (textOf ("modifier_octave"), "C4");
    // Centred on its zone: left edge of 72 to right edge of 83.
    EXPECT_NEAR (centreOnMainKeyboard ("move_modifiers"), (keyBounds (72).getX() + keyBounds (83).getRight()) / 2,
                 1.0f);

    // Ten more octaves from 72 end at 96, not at 192.
    dragBy (el ("move_modifiers"), 10.0f * octave, 0.0f);
    EXPECT_EQ (p.layout.zone(), 96);

    // The key-snap range grows to hold the whole modifier octave.
    p.setKeySnapRange (36, 84);
    p.layout.setZone (48);
    // OCT moves 16 units per octave, so 48 units up takes the zone from 48 to 84. The key-snap end
    // then grows from 84 to 95, the top of that octave, and the start stays at 36.
    dragBy (el ("modifier_octave"), 0.0f, -3 * 16.0f);   // three octaves up
    EXPECT_EQ (p.layout.zone(), 84);
    EXPECT_EQ (p.layout.keySnapStart(), 36);
    EXPECT_EQ (p.layout.keySnapEnd(), 95);
    EXPECT_EQ (editor->keyboardOfSlot (0)->keySnapHigh, 95);
}

// Record's click empties the key it aims at: a toast says which, and how to
// get it back, once; undo before any note brings the content back with the
// next recording still aimed there. An empty key is not told.
TEST_F (Controls, ArmingTellsWhichKeyItEmptied)
{
    host.setClip (70, qtest::makeClip ({ { 80, 0, 100 } }));
    // The empty key 71 is armed first, then key 70, which holds a clip. Only arming 70 should
    // raise the toast.
    for (const int key : { 71, 70 })
    {
        p.requests.selectKey (key);
        host.runBlocks (1);
        click (*editor, "record");
        host.runBlocks (1);
        ASSERT_TRUE (p.captureArmed);
        editor->tick();
        const bool told = editor->getNoticeToast().isVisible();
        EXPECT_EQ (told, key == 70);
        if (told)
            EXPECT_EQ (editor->getNoticeToast().currentText(),
                       keyNoteName (70) + " emptied for recording "
                           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) + " Undo brings it back");
        if (told)
            qtest::writeSnapshot (editor->createComponentSnapshot (editor->getLocalBounds()), "editor-emptied.png");

        // Undo before any note disarms recording, and the last played key stays on the same key,
        // so the next take is still aimed there.
        p.requests.undoOrRedo (-1);
        host.runBlocks (1);
        editor->tick();
        EXPECT_FALSE (p.captureArmed);
        EXPECT_EQ (p.getPublished().lastPlayedKey, key);
    }
    // Key 70 has its one note back after the undo.
    EXPECT_EQ (p.getKeySequence (70, 0).noteOnCount, 1);

    // Opened afterwards, an editor does not tell it again.
    auto later = open();
    later->tick();
    EXPECT_FALSE (later->getNoticeToast().isVisible());
}

// A click on a key of any row focuses that row's layer and aims the next
// recording at the key, as the layer keys and a played key would.
TEST_F (Controls, ClickingAKeyFocusesItsRow)
{
    ASSERT_EQ (p.getFocusedLayer(), 0);
    // Layers are clicked from 2 down to 0, each on key 70 plus its layer, so every click moves
    // focus away from the previous row.
    for (const int layer : { 2, 1, 0 })
    {
        SCOPED_TRACE (layer);
        auto& kb = *editor->keyboardOfSlot (layer);
        const int key = 70 + layer;
        const auto event = qtest::mouseEvent (kb, kb.findKey (key)->bounds.getCentre());
        kb.mouseDown (event);
        kb.mouseUp (event);
        host.runBlocks (1);
        EXPECT_EQ (p.getFocusedLayer(), layer);
        EXPECT_EQ (p.getPublished().lastPlayedKey, key);
    }
}

// The key the next recording goes to and the selection can be the same key:
// its red marker and the selection's light outline both show, in that order
// from the key's edge inward.
TEST_F (Controls, TheRecordMarkerAndTheSelectionShowTogether)
{
    host.setClip (64, qtest::makeClip ({ { 64, 0, 400 } }));
    auto& kb = *editor->keyboardOfSlot (0);
    const auto bounds = kb.findKey (64)->bounds;
    // The click lands 12 units above the bottom of key 64, where the key can be selected and aimed
    // at the same time.
    const auto event = qtest::mouseEvent (kb, bounds.getCentre().withY (bounds.getBottom() - 12.0f));
    kb.mouseDown (event);
    kb.mouseUp (event);
    host.runBlocks (1);
    editor->tick();
    ASSERT_EQ (kb.selectedKeys, (QuorvelKeyboard::KeySet { 64 }));
    ASSERT_EQ (p.getPublished().lastPlayedKey, 64);

    const auto image = kb.createComponentSnapshot (kb.getLocalBounds());
    // One row of pixels, 20 units above the key's bottom, is scanned across the first 9 pixels
    // from the key's left edge.
    const int y = juce::roundToInt (bounds.getBottom() - 20.0f);
    int red = -1, white = -1;
    for (int x = juce::roundToInt (bounds.getX()); x < juce::roundToInt (bounds.getX()) + 9; ++x)
    {
        const auto c = image.getPixelAt (x, y);
        // The first strongly red pixel marks the record marker. The first light pixel after it
        // must lie further in, so the marker is outermost and the selection outline sits inside
        // it.
        if (red < 0 && c.getRed() > 150 && c.getGreen() < 110 && c.getBlue() < 110)
            red = x;
        // The outline, tinted by the marker's veil: light against the key's fill.
        if (white < 0 && red >= 0 && x > red && qtest::relativeLuminance (c) > 0.5)
            white = x;
    }
    EXPECT_GE (red, 0);
    EXPECT_GT (white, red);

    qtest::writeSnapshot (image, "keyboard-marker-and-selection.png");
}

// A click on OCT opens a field for a note name as OCT shows it: Return moves
// the zone to that note's octave, anything it cannot read or Escape leaves it.
TEST_F (Controls, ModifierOctaveTakesATypedNoteName)
{
    struct Case
    {
        const char* typed;
        bool escape;
        int zone;
    };
    // The zone's highest place is the octave below C8.
    const Case cases[] { { "C2", false, 48 },   { "e1", false, 36 }, { "C8", false, 108 },
                         { "G#-1", false, 12 }, { "H3", false, 12 }, { "C1", true, 12 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        click (*editor, "modifier_octave");
        juce::TextEditor* field = nullptr;
        for (auto* child : editor->getChildren())
            if (auto* t = dynamic_cast<juce::TextEditor*> (child); t != nullptr && t->isVisible())
                field = t;
        ASSERT_NE (field, nullptr);
        // The field opens holding OCT's current text.
        EXPECT_EQ (field->getText(), textOf ("modifier_octave"));
        field->setText (c.typed);
        // What the field's Return and Escape keys call, once JUCE has posted them.
        (c.escape ? field->onEscapeKey : field->onReturnKey)();
        EXPECT_FALSE (field->isVisible());
        EXPECT_EQ (p.layout.zone(), c.zone);
        // Whatever happened, OCT shows the note name of the zone that resulted.
        EXPECT_EQ (textOf ("modifier_octave"), keyNoteName (c.zone));
    }
}

TEST_F (Controls, KeysnapHandlesSitOnTheFirstKeyOutsideTheRange)
{
    auto* fill = editor->getKeysnapFill();
    ASSERT_NE (fill, nullptr);

    // The whole keyboard: handles on its outer edges, no shading.
    EXPECT_NEAR (centreOnMainKeyboard ("keysnap_handle_low"), keyBounds (24).getX(), 1.0f);
    EXPECT_NEAR (centreOnMainKeyboard ("keysnap_handle_high"), keyBounds (107).getRight(), 1.0f);
    // With the whole keyboard in range, neither shaded rectangle has any width.
    EXPECT_FLOAT_EQ (fill->lowRect.getWidth(), 0.0f);
    EXPECT_FLOAT_EQ (fill->highRect.getWidth(), 0.0f);

    // Dragging the low handle onto key 25 starts the range at 26.
    editor->dragKeysnapHandle (false, keyBounds (25).getCentreX());
    // The handle rests on key 25, the first key outside the range. The range starts at 26, and the
    // shading ends at key 24's right edge.
    EXPECT_EQ (p.layout.keySnapStart(), 26);
    EXPECT_NEAR (centreOnMainKeyboard ("keysnap_handle_low"), keyBounds (25).getCentreX(), 1.0f);
    EXPECT_FLOAT_EQ (fill->lowRect.getRight(), keyBounds (24).getRight());

    // Never past the modifier octave; left of the first key goes back to 24.
    editor->dragKeysnapHandle (false, keyBounds (70).getCentreX());
    // A drag onto key 70 stops the start at 48.
    EXPECT_EQ (p.layout.keySnapStart(), 48);
    editor->dragKeysnapHandle (false, keyBounds (24).getX() + 1.0f);
    EXPECT_EQ (p.layout.keySnapStart(), 24);

    editor->dragKeysnapHandle (true, keyBounds (100).getCentreX());
    // Onto key 100 the end becomes 99, and the shading starts at key 100's left edge. Dropped onto
    // key 50, the end stops at 59. Just inside the last key's right edge, it reaches 107.
    EXPECT_EQ (p.layout.keySnapEnd(), 99);
    EXPECT_FLOAT_EQ (fill->highRect.getX(), keyBounds (100).getX());
    editor->dragKeysnapHandle (true, keyBounds (50).getCentreX());
    EXPECT_EQ (p.layout.keySnapEnd(), 59);
    editor->dragKeysnapHandle (true, keyBounds (107).getRight() - 1.0f);
    EXPECT_EQ (p.layout.keySnapEnd(), 107);
}

TEST_F (Controls, DisplaysFollowTheProcessor)
{
    const struct
    {
        // When setting is empty, value is applied as the modifier zone rather than as a setting.
        std::optional<Setting> setting;   // none: the modifier zone
        int value;
        const char* element;
        const char* text;
    } cases[] {
        { Setting::loopLengthIdx, -1, "loop_length", "FREE" },
        { Setting::loopLengthIdx, 3, "loop_length", "1 BAR" },
        { Setting::loopLengthIdx, 7, "loop_length", "8 BARS" },
        { Setting::loopLengthIdx, 12, "loop_length", "OFF" },
        { Setting::velModSource, 1, "dynamics_control", "VELOCITY" },
        { Setting::velModSource, 4, "dynamics_control", "POLY AFTERTOUCH" },
        { Setting::velModSource, 0, "dynamics_control", "OFF" },
        { Setting::inputQuantAmount, -35, "note_quantize_amt", "-35%" },
        { Setting::inputQuantAmount, 35, "note_quantize_amt", "35%" },
        { Setting::velControlAmount, 0, "dynamics_control_amt", "0%" },
        { Setting::velControlAmount, 50, "dynamics_control_amt", "50%" },
        { Setting::inputQuantNote, -1, "input_quantization_time_value", "FREE" },
        { Setting::inputQuantNote, 4, "input_quantization_time_value", "1/16" },
        { Setting::launchQuantNote, 0, "clip_quantization_time_value", "1/1" },
        { Setting::inputQuantFeel, 1, "input_quantization_time_unit", "DOTTED" },
        { Setting::inputQuantFeel, 7, "input_quantization_time_unit", "TRIPLET" },
        { std::nullopt, 61, "modifier_octave", "C#3" },
        { std::nullopt, 48, "modifier_octave", "C2" },
    };
    for (const auto& c : cases)
    {
        if (c.setting.has_value())
            p.settings.set (*c.setting, c.value);
        else
            p.layout.setZone (c.value);
        editor->tick();
        EXPECT_EQ (textOf (c.element), c.text) << c.element << " " << c.value;
    }

    p.settings.set (Setting::triggerMode, 1);
    editor->tick();
    EXPECT_TRUE (el ("one_shot").toggled);
    EXPECT_FALSE (el ("latch").toggled);
    p.settings.set (Setting::triggerMode, 2);
    editor->tick();
    EXPECT_FALSE (el ("one_shot").toggled);
    EXPECT_TRUE (el ("latch").toggled);

    // Power off: the section's values unlit, its amount at half opacity; on restores both at once.
    p.settings.set (Setting::inputQuantPower, true);
    editor->tick();
    p.settings.set (Setting::inputQuantPower, false);
    editor->tick();
    EXPECT_FALSE (el ("input_quantization_time_value").toggled);
    EXPECT_FALSE (el ("input_quantization_time_unit").toggled);
    EXPECT_NEAR (el ("note_quantize_amt").getAlpha(), 0.5f, 0.01f);
    p.settings.set (Setting::inputQuantPower, true);
    editor->tick();
    EXPECT_TRUE (el ("input_quantization_time_value").toggled);
    EXPECT_TRUE (el ("input_quantization_time_unit").toggled);
    EXPECT_FLOAT_EQ (el ("note_quantize_amt").getAlpha(), 1.0f);
}

TEST (ShowToggled, FrameForEachFrameCount)
{
    const struct
    {
        int frames;
        bool hovered, pressed, on;
        int frame;
    } cases[] {
        { 2, true, true, true, 1 },   { 2, false, false, false, 0 }, { 3, false, true, true, 1 },
        { 3, true, false, true, 2 },  { 3, false, false, true, 0 },  { 4, true, false, true, 3 },
        { 4, false, true, false, 0 }, { 6, true, false, true, 5 },   { 6, true, false, false, 4 },
        { 6, false, true, true, 3 },  { 6, false, false, true, 1 },  { 1, true, true, true, 0 },
    };
    for (const auto& c : cases)
    {
        FigmaElement e;
        e.numFrames = c.frames;
        e.hovered = c.hovered;
        e.pressed = c.pressed;
        PluginEditor::showToggled (e, c.on);
        EXPECT_EQ (e.toggled, c.on);
        EXPECT_EQ (e.frame, c.frame) << c.frames << " frames, hovered " << c.hovered << " pressed " << c.pressed;
    }
}

namespace
{
// What a host hears from one parameter.
struct HostEar : juce::AudioProcessorParameter::Listener
{
    juce::StringArray heard;
    void parameterValueChanged (int, float value) override { heard.add ("set " + juce::String (value, 2)); }
    void parameterGestureChanged (int, bool starting) override { heard.add (starting ? "begin" : "end"); }
};
}

TEST_F (Controls, EditorChangesReachTheHostAsGestures)
{
    HostEar ear;
    plugin.hostParameters()[HostSetting::triggerMode]->addListener (&ear);
    click (*editor, "latch");
    EXPECT_EQ (p.settings.get (Setting::triggerMode), 2);
    // Latch, trigger mode 2, reaches the host as the value 1.00 inside one gesture.
    EXPECT_EQ (ear.heard.joinIntoString (", "), "begin, set 1.00, end");

    // Its own change is not told again; one made elsewhere is, once.
    ear.heard.clear();
    plugin.notifyHostOfSettings();
    EXPECT_TRUE (ear.heard.isEmpty());
    p.settings.set (Setting::triggerMode, 0);
    // Of the two notifications, only the first reports the change made elsewhere. Trigger mode 0
    // arrives as 0.00, outside any gesture.
    plugin.notifyHostOfSettings();
    plugin.notifyHostOfSettings();
    EXPECT_EQ (ear.heard.joinIntoString (", "), "set 0.00");
    plugin.hostParameters()[HostSetting::triggerMode]->removeListener (&ear);
}

TEST_F (Controls, AMenuChoiceWritesItsSettingThroughItsParameter)
{
    HostEar ear;
    plugin.hostParameters()[HostSetting::inputQuantNote]->addListener (&ear);
    p.requests.takeRequantize();
    auto& menu = pressForMenu ("input_quantization_time_value");
    // onSelect takes an item id, unlike selectItemAt, which takes an index. Id 2 is "1/2", so
    // inputQuantNote becomes 1, which the host sees as 0.20.
    menu.onSelect (2);   // "1/2"
    EXPECT_EQ (p.settings.get (Setting::inputQuantNote), 1);
    EXPECT_TRUE (p.requests.takeRequantize());
    EXPECT_EQ (ear.heard.joinIntoString (", "), "begin, set 0.20, end");
    plugin.hostParameters()[HostSetting::inputQuantNote]->removeListener (&ear);
}

TEST_F (Controls, SettingsChangedInTheEditorMarkThePresetModified)
{
    for (const auto* name :
         { "latch", "mono", "legato", "loop_length_power", "note_quantize_power", "mix", "remove_keyboard" })
    {
        SCOPED_TRACE (name);
        p.setPresetModified (false);
        auto& e = el (name);
        // Each control is driven through whichever handler it has, a press or a value change, and
        // either one must mark the preset modified.
        if (e.onMouseDown)
            e.onMouseDown (e, qtest::mouseEvent (e, { 2.0f, 2.0f }));
        if (e.onValueChange)
            e.onValueChange (e, 1.0f);
        EXPECT_TRUE (p.isPresetModified());
    }
    for (const auto* name : { "slow_down_options", "invert_up_options" })
    {
        SCOPED_TRACE (name);
        p.setPresetModified (false);
        pressForMenu (name).selectItemAt (0);
        EXPECT_TRUE (p.isPresetModified());
    }

    // A change from the host's automation is not the user's edit of the preset.
    p.setPresetModified (false);
    // The value goes through the host parameter, as host automation would, so it must leave the
    // preset unmarked.
    plugin.hostParameters()[HostSetting::triggerMode]->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (p.isPresetModified());
}
