// The shipped layout document and its art, built and drawn as the editor does.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "UIBinaryData.h"
#include "tests/harness/Snapshots.h"
#include "ui/keyboard/KeyLayout.h"
#include "ui/toolkit/FigmaRenderer.h"

namespace
{
// Every element the keyboards and the editor look up, and the modifier
// buttons and toggles that give the mouse every command.
const char* const kLookedUpNames[] {
    "title",
    "preset_browser",
    "inc_preset",
    "dec_preset",
    "save_preset",
    "save_preset_as_dialog",
    "save_preset_as_text_input",
    "save_kit",
    "cancel_kit",
    "confirm_change_preset",
    "yes_save_changes",
    "no_dont_save_changes",
    "cancel_loading_new_preset",
    "keyboard_1",
    "keyboard_2",
    "keyboard_3",
    "keyboard_4",
    "modifers_track",
    "keysnap_handle_low",
    "keysnap_handle_high",
    "move_modifiers",
    "drag_modifiers_legend",
    "paste_modifiers_hint",
    "resampling",
    "layer",
    "mix",
    "cascade",
    "note_quantize_power",
    "clip_launch_power",
    "loop_length_power",
    "dynamics_power",
    "input_quantization_time_value",
    "input_quantization_time_unit",
    "clip_quantization_time_value",
    "clip_quantization_time_unit",
    "note_quantize_amt",
    "dynamics_control_amt",
    "loop_length",
    "dynamics_control",
    "add_keyboard",
    "remove_keyboard",
    "gate",
    "one_shot",
    "latch",
    "legato",
    "mono",
    "poly",
    "modifier_octave",
    "record",
    "resample",
    "undo",
    "redo",
    "step_forward",
    "step_backward",
    "transpose_down",
    "transpose_up",
    "invert_down",
    "invert_up",
    "slow_down",
    "speed_up",
    "invert_down_options",
    "invert_up_options",
    "slow_down_options",
    "speed_up_options",
};

// Lit by the displays: off, on, and both pressed and hovered.
const char* const kSixFrameNames[] {
    "record",
    "resample",
    "undo",
    "redo",
    "step_forward",
    "step_backward",
    "transpose_down",
    "transpose_up",
    "invert_down",
    "invert_up",
    "slow_down",
    "speed_up",
    "resampling",
    "layer",
    "mix",
    "cascade",
    "note_quantize_power",
    "clip_launch_power",
    "loop_length_power",
    "dynamics_power",
    "input_quantization_time_value",
    "input_quantization_time_unit",
    "clip_quantization_time_value",
    "clip_quantization_time_unit",
    "loop_length",
    "dynamics_control",
    "gate",
    "one_shot",
    "latch",
    "mono",
    "poly",
    "legato",
};

// Panels the editor hides until they are needed.
const char* const kHiddenAtStart[] { "save_preset_as_dialog", "confirm_change_preset", "drag_modifiers_legend",
                                     "paste_modifiers_hint" };

// Each of these art files is a two-frame filmstrip, at rest and held: the first test requires
// splitSvgFilmstrip to yield exactly two drawings from each, and the last draws both frames into
// one 60-unit column of the sprite sheet, so the sheet's 20 columns match these 20 names.
const char* const kKeySprites[] {
    "pno_key_playable_empty_white.svg",
    "pno_key_playable_empty_black.svg",
    "pno_key_playable_triggered_white.svg",
    "pno_key_playable_triggered_black.svg",
    "pno_key_keysnap_active_white.svg",
    "pno_key_keysnap_active_black.svg",
    "pno_key_keysnap_inactive_white.svg",
    "pno_key_keysnap_inactive_black.svg",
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

// Maps the component's own bounds into the root's coordinates, so nested elements can be compared
// with each other and with the window; a 40 x 20 child at (10, 10) inside a parent at (100, 50)
// gives (110, 60, 40, 20).
juce::Rectangle<int> boundsInRoot (const FigmaRenderer& r, const juce::Component& c)
{
    return r.root.getLocalArea (&c, c.getLocalBounds());
}

// True only if the component and each ancestor below the root are visible; the root's own
// visibility is not consulted.
bool shownInRoot (const FigmaRenderer& r, const juce::Component& c)
{
    // The walk ends at the root or, for a component not under the root, when it runs out of
    // parents.
    for (auto* p = &c; p != nullptr && p != &r.root; p = p->getParentComponent())
        if (! p->isVisible())
            return false;
    return true;
}

// Each test gets a freshly loaded renderer; loadMessages keeps whatever loading wrote to
// std::cerr, and the tests expect it empty.
struct ShippedLayout : ::testing::Test
{
    void SetUp() override
    {
        std::stringstream captured;
        // Redirects std::cerr into the local stream while documents load.
        auto* old = std::cerr.rdbuf (captured.rdbuf());
        renderer.loadDocuments();
        // The old buffer must go back before SetUp returns, since the captured stream is destroyed
        // with this scope and std::cerr would otherwise be left writing into it.
        std::cerr.rdbuf (old);
        loadMessages = captured.str();
    }

    // Names not found are skipped quietly here; the first test reports any missing name.
    void hidePanels()
    {
        for (auto* name : kHiddenAtStart)
            if (auto* e = renderer.findElement (name))
                e->setVisible (false);
    }

    FigmaRenderer renderer;
    std::string loadMessages;
};
}

TEST_F (ShippedLayout, EveryLookedUpNameIsThereAndEveryArtFileParses)
{
    // Loading printed nothing, such as a parse complaint about a document or art file.
    EXPECT_EQ (loadMessages, "");
    EXPECT_EQ (renderer.documentWidth, 1200);
    EXPECT_EQ (renderer.documentHeight, 1084);

    // Each missing name fails separately, with the name in the message.
    for (auto* name : kLookedUpNames)
        EXPECT_NE (renderer.findElement (name), nullptr) << name;
    EXPECT_NE (renderer.getTextEditor ("save_preset_as_text_input"), nullptr);

    // Missing elements are skipped here, since the loop above already reports them.
    for (auto* name : kSixFrameNames)
        if (auto* e = renderer.findElement (name))
        {
            EXPECT_EQ (e->numFrames, 6) << name;
        }

    // Every element with art has one drawing per frame it claims.
    for (const auto& e : renderer.ownedElements)
        if (e->numFrames >= 2 && ! e->frameDrawables.empty())
        {
            // Elements with one frame, or with no per-frame art, are not checked.
            EXPECT_EQ ((int) e->frameDrawables.size(), e->numFrames) << e->elementName;
        }

    for (auto* file : kKeySprites)
        EXPECT_EQ (renderer.splitSvgFilmstrip (file, 2).size(), 2u) << file;
    EXPECT_EQ (renderer.splitSvgFilmstrip ("Lock.svg", 1).size(), 1u);

    // Walks every embedded resource, parsing each SVG as XML and then building a drawable from it;
    // the ASSERT stops the test at the first file that is not XML, so createFromSVG never receives
    // a null tree.
    for (int i = 0; i < UIBinaryData::namedResourceListSize; ++i)
    {
        const juce::String file (UIBinaryData::originalFilenames[i]);
        if (! file.endsWithIgnoreCase (".svg"))
            continue;
        int size = 0;
        const auto* data = UIBinaryData::getNamedResource (UIBinaryData::namedResourceList[i], size);
        auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
        ASSERT_NE (xml, nullptr) << file;
        EXPECT_NE (juce::Drawable::createFromSVG (*xml), nullptr) << file;
    }
    EXPECT_EQ (loadMessages, "");
}

TEST_F (ShippedLayout, KeyboardRowsHold84KeysAndStackAt226Units)
{
    std::array<FigmaElement*, 4> rows {};
    // Rows are looked up as keyboard_1 to keyboard_4; a set of notes ignores children that name
    // the same key twice.
    for (int row = 0; row < 4; ++row)
    {
        rows[(size_t) row] = renderer.findElement ("keyboard_" + juce::String (row + 1));
        ASSERT_NE (rows[(size_t) row], nullptr);
        std::set<int> keys;
        for (auto* child : rows[(size_t) row]->getChildren())
            if (auto* key = dynamic_cast<FigmaElement*> (child))
                if (const auto k = keyForLayoutName (key->elementName))
                    keys.insert (k->note);
        // 84 distinct notes from 24 to 107 inclusive (107 - 24 + 1 = 84) means every note in that
        // range has a key, with no gaps.
        EXPECT_EQ (keys.size(), 84u);
        EXPECT_EQ (*keys.begin(), 24);
        EXPECT_EQ (*keys.rbegin(), 107);
    }
    // Each row's y lies 226 units below the next-numbered row's, so keyboard_1 is the bottom row
    // and keyboard_4 the top.
    for (int row = 1; row < 4; ++row)
        EXPECT_EQ (rows[(size_t) row - 1]->getY() - rows[(size_t) row]->getY(), 226);

    // With one row shown the window is 406 units high: the header sits above
    // the top row, and what follows the main keyboard moves up with it.
    const int shift = -3 * 226, oneRowHeight = 1084 + shift;
    // With shift = -678, oneRowHeight is 1084 - 678 = 406, and the header must end above
    // keyboard_4's top.
    const int topRowY = rows[3]->getY();
    const std::set<juce::String> movesUp { "modifers_track", "keysnap_handle_low", "keysnap_handle_high",
                                           "move_modifiers" };
    // Only top-level elements are checked; backgrounds, the keyboards and the question panel are
    // skipped, the panel being checked box by box below.
    for (auto* child : renderer.root.getChildren())
    {
        auto* e = dynamic_cast<FigmaElement*> (child);
        if (e == nullptr || e->isBg || e->elementName.startsWith ("keyboard_")
            || e->elementName == "confirm_change_preset")
            continue;
        if (movesUp.count (e->elementName) > 0)
        {
            // Elements that follow the main keyboard are moved up by the same 678 units and must
            // still end within 406.
            EXPECT_LE (e->getBottom() + shift, oneRowHeight) << e->elementName;
        }
        else if (e->elementName != "drag_modifiers_legend" && e->elementName != "paste_modifiers_hint")
        {
            // The rest of the header must end above the top row, except the save dialog, which may
            // reach the foot of the one-row window; the legend and hint are not checked.
            EXPECT_LE (e->getBottom(), e->elementName == "save_preset_as_dialog" ? oneRowHeight : topRowY)
                << e->elementName;
        }
    }
    auto* question = renderer.findElement ("confirm_change_preset");
    ASSERT_NE (question, nullptr);
    // Box bottoms are in the panel's own coordinates.
    for (auto* box : question->getChildren())
        EXPECT_LE (box->getBottom(), oneRowHeight);
}

TEST_F (ShippedLayout, ControlsNeitherOverlapNorLeaveTheWindow)
{
    // The hidden panels are hidden first so their contents neither count as shown nor overlap the
    // controls beneath them.
    hidePanels();
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> controls;
    for (const auto& e : renderer.ownedElements)
    {
        if (! shownInRoot (renderer, *e))
            continue;
        const auto area = boundsInRoot (renderer, *e);
        // Every shown element, control or not, must lie wholly inside the window.
        EXPECT_TRUE (renderer.root.getLocalBounds().contains (area)) << e->elementName;
        // Elements with two or more frames are taken as the controls.
        if (e->numFrames >= 2)
            controls.emplace_back (e->elementName, area);
    }
    // Guards against the overlap check passing because almost nothing was collected.
    ASSERT_GT (controls.size(), 40u);
    // Every pair is compared once, with both names in any failure.
    for (size_t i = 0; i < controls.size(); ++i)
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE (controls[i].second.intersects (controls[j].second))
                << controls[i].first << " overlaps " << controls[j].first;
}

TEST_F (ShippedLayout, LongestValuesFitTheirControls)
{
    // dynamics_control appears twice so that both of its longer values are checked.
    const std::pair<const char*, const char*> cases[] {
        { "input_quantization_time_value", "1/32" },
        { "input_quantization_time_unit", "STRAIGHT" },
        { "clip_quantization_time_value", "FREE" },
        { "clip_quantization_time_unit", "TRIPLET" },
        { "note_quantize_amt", "-100%" },
        { "dynamics_control_amt", "100%" },
        { "loop_length", "8 BARS" },
        { "resampling", "RESAMPLE: LIVE ONLY" },
        { "dynamics_control", "MONO AFTERTOUCH" },
        { "dynamics_control", "POLY AFTERTOUCH" },
        { "one_shot", "ONE SHOT" },
        { "cascade", "CASCADE" },
        { "legato", "LEGATO" },
        { "modifier_octave", "C-2" },
        { "move_modifiers", "MODIFIERS" },
        { "save_preset", "SAVE" },
        { "cancel_loading_new_preset", "CANCEL" },
        { "preset_browser", "Melodies/Night Drive Arpeggio*" },
    };
    for (const auto& [name, text] : cases)
    {
        auto* e = renderer.findElement (name);
        ASSERT_NE (e, nullptr) << name;
        // The string's width in the element's font must fit its text box, clipped to the element,
        // less 6 units; a 100-unit box takes text up to 94 units wide.
        EXPECT_LE (e->textFont().getStringWidthFloat (text),
                   (float) e->textBox().getIntersection (e->getLocalBounds()).getWidth() - 6.0f)
            << name << " cannot show " << text;
    }
}

// Writes the pictures to look at: ui-snapshots/layout-<width>x<height>.png
// in the build folder, at 1200 x 1084 and two other scales, and the two
// preset panels open over the one-row window.
TEST_F (ShippedLayout, RendersOffscreenAtThreeScales)
{
    hidePanels();
    // Lit as a new instance shows them, so the pictures show both states.
    for (auto* name : { "dynamics_power", "dynamics_control", "gate", "poly", "layer" })
    {
        // No null check: each of these names is among the looked-up names the first test requires.
        auto* e = renderer.findElement (name);
        e->toggled = true;
        // Frame 1 is applied alongside the toggled flag so the lit art is what gets drawn.
        e->applyFrame (1);
    }

    for (const float scale : { 1.0f, 0.75f, 1.5f })
    {
        // At 0.75 the image is 900 x 813 (1084 x 0.75), at 1.5 it is 1800 x 1626.
        const auto image = renderer.root.createComponentSnapshot (renderer.root.getLocalBounds(), true, scale);
        EXPECT_EQ (image.getWidth(), juce::roundToInt (1200 * scale));
        EXPECT_EQ (image.getHeight(), juce::roundToInt (1084 * scale));

        // Not blank: the keys are light, the background dark.
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        // The sample point is given in document units and scaled, landing on a key near the
        // window's foot at every scale.
        const auto key = pixels.getPixelColour (juce::roundToInt (40 * scale), juce::roundToInt (1000 * scale));
        // The corner pixel is taken unscaled, since the corner is background at any scale.
        const auto bg = pixels.getPixelColour (2, 2);
        EXPECT_GT (key.getBrightness(), 0.7f);
        EXPECT_LT (bg.getBrightness(), 0.2f);
        // The file name uses the image's actual size, giving three distinct files.
        qtest::writeSnapshot (image, "layout-" + juce::String (image.getWidth()) + "x"
                                         + juce::String (image.getHeight()) + ".png");
    }

    for (auto* name : kHiddenAtStart)
    {
        // Each panel is shown alone over the top 406 units, the one-row window, then hidden again
        // so the next picture shows only its own panel.
        renderer.findElement (name)->setVisible (true);
        qtest::writeSnapshot (renderer.root.createComponentSnapshot ({ 0, 0, 1200, 406 }),
                              juce::String ("panel-") + name + ".png");
        renderer.findElement (name)->setVisible (false);
    }

    // The key sprites, at rest and held, as the keyboards stretch them.
    juce::Image sheet (juce::Image::ARGB, 20 * 60, 2 * 190, true);
    {
        // The Graphics object lives in its own block so drawing is finished before the sheet is
        // written.
        juce::Graphics g (sheet);
        g.fillAll (juce::Colour (0xff0e1821));
        int column = 0;
        // File n fills column n, 60 units wide; frame f sits in band f, 190 units tall, stretched
        // into a 23.5 x 170 box inset by 18 and 10.
        for (auto* file : kKeySprites)
        {
            auto frames = renderer.splitSvgFilmstrip (file, 2);
            for (size_t f = 0; f < frames.size(); ++f)
                frames[f]->drawWithin (g, { column * 60 + 18.0f, f * 190 + 10.0f, 23.5f, 170.0f },
                                       juce::RectanglePlacement::stretchToFit, 1.0f);
            ++column;
        }
    }
    qtest::writeSnapshot (sheet, "key-sprites.png");
    // Checked again at the end, matching the first test.
    EXPECT_EQ (loadMessages, "");
}
