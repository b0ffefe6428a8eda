// What the window tells a player: tooltips on every control, modifier and
// key, the row labels, controls that cannot act, text sizes and cursors.

#include <gtest/gtest.h>

#include "editor/ControlHelp.h"
#include "editor/ControlTables.h"
#include "tests/harness/EditorFixture.h"

TEST_F (EditorFixture, EveryControlAndModifierHasATooltip)
{
    // Opens with four rows so every row's controls exist.
    auto editor = open (4);
    // One tick fills in the tooltips before they are read.
    editor->tick();
    for (const auto& help : kControlHelp)
    {
        auto* e = editor->getRenderer()->findElement (help.element);
        if (e == nullptr)
            continue;   // a control the shipped layout leaves out
        EXPECT_EQ (e->getTooltip(), juce::String (help.text)) << help.element;
    }
    for (const auto& def : kModButtons)
    {
        // Its name, the input key it maps to, and what it does.
        const auto text = element (*editor, def.element).getTooltip();
        const auto key = juce::MidiMessage::getMidiNoteName (48 + def.modIndex, true, true, 3);
        EXPECT_TRUE (text.contains (" (" + key + "): ")) << def.element << ": " << text;
        // The finished text must hold no '%'.
        EXPECT_FALSE (text.contains ("%")) << def.element;
        if (def.optionsElement != nullptr)
        {
            // A modifier with an options control needs a tooltip on that control too.
            EXPECT_TRUE (element (*editor, def.optionsElement).getTooltip().isNotEmpty()) << def.optionsElement;
        }
    }
    EXPECT_EQ (element (*editor, "record").getTooltip(),
               "Record (C2): hold to record into the last played key; release to keep the take");
    EXPECT_EQ (element (*editor, "slow_down").getTooltip(), "Slow down (B2): hold to play clips at 1/2 speed");

    // A key of the focused row's zone says its command; any other key what a click does.
    auto& kb = *editor->keyboardOfSlot (0);
    // Key 48 is in the modifier zone of the focused row, so its tooltip names the Record command.
    kb.mouseMove (qtest::mouseEvent (kb, kb.findKey (48)->bounds.getCentre()));
    EXPECT_TRUE (kb.getTooltip().startsWith ("Record (C2)"));
    // Key 64 is outside the zone and holds no clip, so the tooltip gives the layer, the key and
    // how to hear it.
    kb.mouseMove (qtest::mouseEvent (kb, kb.findKey (64)->bounds.getCentre()));
    EXPECT_TRUE (
        kb.getTooltip().startsWith ("Layer 1 key E3: empty. Middle-click, or double-click and hold, to hear it"))
        << kb.getTooltip();
    // The zone belongs only to the focused row: key 48 of the third row is an ordinary key.
    auto& upper = *editor->keyboardOfSlot (2);
    upper.mouseMove (qtest::mouseEvent (upper, upper.findKey (48)->bounds.getCentre()));
    EXPECT_TRUE (upper.getTooltip().startsWith ("Layer 3 key C2"));
}

TEST_F (EditorFixture, ModifierTooltipsFollowTheZoneAndTheOptions)
{
    auto editor = open (2);
    // Moving the zone to 60 moves every modifier key: Record becomes C3 (60), speed up A#3 (70),
    // the higher keyboard F#3 (66).
    host.proc().layout.setZone (60);
    host.proc().settings.set (Setting::speed2Idx, 6);
    host.proc().settings.set (Setting::invert2Dir, 0);
    // The tooltips are rebuilt on the tick after the zone and options change.
    editor->tick();
    EXPECT_EQ (element (*editor, "record").getTooltip(),
               "Record (C3): hold to record into the last played key; release to keep the take");
    EXPECT_EQ (element (*editor, "speed_up").getTooltip(), "Speed up (A#3): hold to play clips at 4x speed");
    EXPECT_EQ (element (*editor, "invert_up").getTooltip(),
               "Higher keyboard (F#3): moves playing and recording one row down");
}

TEST_F (EditorFixture, RowsSayTheirLayerAndWhichIsFocused)
{
    auto editor = open (3);
    editor->tick();
    const struct
    {
        int focused;
        const char* labels[4];
    } cases[] { { 0, { "LAYER 1  \xc2\xb7  FOCUSED", "LAYER 2", "LAYER 3", "LAYER 4" } },
                { 2, { "LAYER 1", "LAYER 2", "LAYER 3  \xc2\xb7  FOCUSED", "LAYER 4" } } };
    for (const auto& c : cases)
    {
        // The focus changes on the processor; the labels are read after the next tick.
        host.proc().layout.setFocusedLayer (c.focused);
        editor->tick();
        for (int slot = 0; slot < 4; ++slot)
        {
            auto* label = editor->getRowLabel (slot);
            ASSERT_NE (label, nullptr);
            EXPECT_EQ (label->getText(), juce::String::fromUTF8 (c.labels[slot])) << slot;
            // Three rows are open, so only slots 0 to 2 show their label.
            EXPECT_EQ (label->isVisible(), slot < 3) << slot;
            // Just above its own row.
            EXPECT_LT (label->getBottom(), editor->keyboardOfSlot (slot)->getY()) << slot;
            // The label's bottom is above its row and less than 20 pixels from it.
            EXPECT_GT (label->getBottom(), editor->keyboardOfSlot (slot)->getY() - 20) << slot;
        }
        // The MODIFIERS mover sits under the row that holds the modifier zone.
        const auto& mover = element (*editor, "move_modifiers");
        const auto* row = editor->keyboardOfSlot (c.focused);
        // Within 40 pixels below the focused row.
        EXPECT_GT (mover.getY(), row->getBottom()) << c.focused;
        EXPECT_LT (mover.getY(), row->getBottom() + 40) << c.focused;
    }
}

TEST_F (EditorFixture, RowButtonsThatCannotActAreDrawnDisabled)
{
    const struct
    {
        int rows;
        bool removeEnabled, addEnabled;
    } cases[] { { 1, false, true }, { 2, true, true }, { 4, true, false } };
    for (const auto& c : cases)
    {
        auto editor = open (c.rows);
        editor->tick();
        for (const auto& [name, enabled] :
             { std::pair { "remove_keyboard", c.removeEnabled }, std::pair { "add_keyboard", c.addEnabled } })
        {
            auto& e = element (*editor, name);
            EXPECT_EQ (e.isEnabled(), enabled) << c.rows << " " << name;
            // A disabled button is also drawn faded, below half opacity.
            EXPECT_EQ (e.getAlpha() < 0.5f, ! enabled) << c.rows << " " << name;
        }
    }
    // Adding rows up to four disables "+" on the next tick.
    auto editor = open (3);
    editor->tick();
    // Adds one row, from three to four.
    editor->changeKeyboardRows (1);
    editor->tick();
    EXPECT_FALSE (element (*editor, "add_keyboard").isEnabled());
}

TEST_F (EditorFixture, NoTextIsSmallerThanNinePixelsAtTheSmallestWindow)
{
    // 900 is the smallest width, so the layout is scaled by 900 / 1200 = 0.75: a 12-pixel font is
    // drawn at 9 pixels.
    auto editor = open (4, 900);
    editor->tick();
    const float scale = (float) editor->getWidth() / 1200.0f;
    int texts = 0;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* e = dynamic_cast<FigmaElement*> (&c); e != nullptr && e->textContent.isNotEmpty() && e->fontSize > 0)
        {
            ++texts;
            // A small tolerance for rounding in the scale.
            EXPECT_GE (e->textFont().getHeight() * scale, 9.0f - 1e-3f) << e->elementName;
            // It fits its box, narrowed at most as far as the element allows: never cut short.
            EXPECT_LE (e->textFont().getStringWidthFloat (e->textContent) * FigmaElement::minimumHorizontalScale,
                       (float) e->textBox().getWidth())
                << e->elementName;
        }
        for (auto* child : c.getChildren())
            visit (*child);
    };
    visit (*editor);
    // More than 40 texts found shows the walk reached the layout's elements.
    EXPECT_GT (texts, 40);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_GE (editor->getRowLabel (slot)->getFont().getHeight() * scale, 9.0f) << slot;

    // The preset name reads at 13 pixels at least at the usual size.
    auto usual = open (4, 1200);
    // At 1200 the scale is 1, so the font height is read directly.
    EXPECT_GE (element (*usual, "preset_browser").textFont().getHeight(), 13.0f);
}

TEST_F (EditorFixture, DraggableValuesShowADragCursor)
{
    auto editor = open (1);
    // Values changed by dragging up and down show the vertical resize cursor.
    for (const auto* name : { "note_quantize_amt", "dynamics_control_amt", "modifier_octave" })
        EXPECT_EQ (element (*editor, name).getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor))
            << name;
    // The modifier mover is dragged sideways.
    EXPECT_EQ (element (*editor, "move_modifiers").getMouseCursor(),
               juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
}

// A key's tooltip says what the key holds: its notes and their length in bars
// and beats at the clip's tempo, a chord, or audio with its length and root.
TEST_F (EditorFixture, KeyTooltipsSayWhatTheKeyHolds)
{
    auto editor = open (1);
    auto a = std::make_shared<KeyAudio>();
    // 60000 samples at 24000 Hz: 2.5 seconds.
    a->buffer.setSize (2, 60000);
    a->sampleRate = 24000.0;
    // Root note 60 is named C3.
    a->rootNote = 60;
    qtest::loadAudioKeys (host.proc(), { { 70, a } });

    struct Case
    {
        int key;
        KeySequence clip;
        const char* says;
    };
    // 250 ms is half a 500 ms beat; the three notes of key 64 end at 3000 ms, six beats, which
    // reads as 1 bar 2 beats; notes that all start at 0 are called a chord.
    const Case cases[] {
        { 62, qtest::makeClip ({ { 60, 0, 250 } }), "1 note, 0.5 beats" },
        { 64, qtest::makeClip ({ { 60, 0, 1000 }, { 64, 1000, 1000 }, { 67, 2000, 1000 } }), "3 notes, 1 bar 2 beats" },
        { 65, qtest::makeClip ({ { 60, 0, 500 }, { 64, 0, 500 }, { 67, 0, 500 } }), "a chord of 3 notes" },
        { 67, qtest::makeClip ({ { 60, 0, 250 }, { 62, 1750, 250 } }, 120.0, 2000.0), "2 notes, 2 bars" },
        { 70, {}, "audio, 2.5 s, root C3" },
    };
    auto& kb = *editor->keyboardOfSlot (0);
    for (const auto& c : cases)
    {
        // The audio key is already loaded, so only the clip keys are set.
        if (c.key != 70)
            host.setClip (c.key, c.clip);
        kb.mouseMove (qtest::mouseEvent (kb, kb.findKey (c.key)->bounds.getCentre()));
        // Every key tooltip starts with the layer, the key name and the content, followed by a
        // full stop and a space.
        EXPECT_TRUE (kb.getTooltip().startsWith ("Layer 1 key " + keyNoteName (c.key) + ": " + c.says + ". "))
            << kb.getTooltip();
    }
}
