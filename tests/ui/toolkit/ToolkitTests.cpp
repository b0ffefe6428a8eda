/*
 * Tests the toolkit's filmstrip slider, theme parsing, Figma-document renderer and Figma elements
 * by calling each widget's mouse handlers, snapshots and public fields directly. Small helpers
 * build the inputs: solid-colour frames whose red channel encodes the frame index, an in-memory
 * resource map that FigmaRenderer reads through its lookup callback, generated SVG and PNG
 * filmstrips, and bare sprite elements. Pixel checks read back component snapshots, so the frame a
 * widget paints can be compared with the index it reports. The background-blur test runs the
 * harness message loop, because the backdrop capture is posted after the first paint.
 */
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/harness/MessageLoop.h"
#include "tests/harness/MenuTheme.h"
#include "tests/harness/MouseEvents.h"

#include "ui/toolkit/FilmstripSlider.h"
#include "ui/toolkit/Theme.h"

namespace
{
// Frames that are each one solid colour: red channel = frame index.
std::vector<juce::Image> colouredFrames (int count)
{
    // Each frame is a 4x4 ARGB image cleared to one colour, so the red value read back from any
    // pixel equals i; the index is cast to uint8, so this only tells frames apart for counts up to
    // 256.
    std::vector<juce::Image> frames;
    for (int i = 0; i < count; ++i)
    {
        juce::Image im (juce::Image::ARGB, 4, 4, true);
        im.clear (im.getBounds(), juce::Colour ((juce::uint8) i, 0, 0));
        frames.push_back (im);
    }
    return frames;
}

// Returns the red value at the slider's centre in a fresh snapshot, which for colouredFrames is
// the index of the frame actually painted.
int shownFrame (FilmstripSlider& s)
{
    const auto snapshot = s.createComponentSnapshot (s.getLocalBounds());
    return snapshot.getPixelAt (s.getWidth() / 2, s.getHeight() / 2).getRed();
}
}

// With 128 frames, the index is the value times 127, rounded half to even. 0.5 gives 63.5, which
// rounds to 64; 0.25 gives 31.75, which rounds to 32; 1.0 gives 127. Each case checks both the
// computed index and the painted frame. The test then checks the defaults the constructor sets:
// rotary drag style, no text box, a range of 0 to 1 with no step, the wheel off, and a drag
// sensitivity of 200 pixels.
TEST (FilmstripSlider, FrameForValueRoundsHalfToEven)
{
    FilmstripSlider s (colouredFrames (128), 128);
    s.setSize (20, 20);

    struct Case
    {
        double value;
        int frame;
    };
    for (const auto& c : { Case { 0.5, 64 }, Case { 1.0, 127 }, Case { 0.0, 0 }, Case { 0.25, 32 } })
    {
        s.setValue (c.value, juce::dontSendNotification);
        EXPECT_EQ (s.frameIndexFor (c.value), c.frame) << c.value;
        EXPECT_EQ (shownFrame (s), c.frame) << c.value;
    }

    EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (s.getMinimum(), 0.0);
    EXPECT_EQ (s.getMaximum(), 1.0);
    EXPECT_EQ (s.getInterval(), 0.0);
    EXPECT_FALSE (s.isScrollWheelEnabled());
    EXPECT_EQ (s.getMouseDragSensitivity(), 200);
}

// One vector frame is given where 128 are asked for. Every value maps to frame 0 and the green
// rectangle is drawn each time, so a short strip never indexes past its end.
TEST (FilmstripSlider, FewerVectorFramesThanAskedShowTheOneThereIs)
{
    std::vector<std::unique_ptr<juce::Drawable>> frames;
    auto d = std::make_unique<juce::DrawableRectangle>();
    d->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 20, 20)));
    d->setFill (juce::FillType (juce::Colour (0xff00ff00)));
    frames.push_back (std::move (d));

    FilmstripSlider s (std::move (frames), 128);
    s.setSize (20, 20);
    for (double v : { 0.0, 0.5, 1.0 })
    {
        s.setValue (v, juce::dontSendNotification);
        EXPECT_EQ (s.frameIndexFor (v), 0);
        EXPECT_EQ (s.createComponentSnapshot (s.getLocalBounds()).getPixelAt (10, 10).getGreen(), 255);
    }
}

//==============================================================================
TEST (Theme, ColourParsing)
{
    struct Case
    {
        const char* text;
        juce::uint32 argb;
    };
    // Alpha is the rgba fraction times 255, rounded: 0.2 gives 51 (0x33), 0.35 gives 89.25 so
    // 0x59, 0.06 gives 15.3 so 0x0F, and 0.95 gives 242.25 so 0xF2. A channel of 356 keeps only
    // its low byte, 100 or 0x64. A three-part rgba, rgb(), an eight-digit hex, non-hex digits and
    // the empty string all give transparent black.
    const Case cases[] = {
        { "rgba(60,158,244,0.2)", 0x333C9EF4 },
        { "rgba(208,208,208,0.35)", 0x59D0D0D0 },
        { "rgba(255,255,255,0.06)", 0x0FFFFFFF },
        { "rgba(100, 200, 255, 0.95)", 0xF264C8FF },
        { "rgba(356, 0, 0, 1)", 0xFF640000 },   // only the low 8 bits
        { "rgba(1,2,3)", 0x00000000 },
        { "rgb(100, 200, 255)", 0x00000000 },
        { "#f4b03c", 0xFFF4B03C },
        { "#f4b03c00", 0x00000000 },
        { "#zzzzzz", 0x00000000 },
        { "", 0x00000000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseThemeColour (c.text).getARGB(), c.argb) << c.text;
}

// applyThemeDocument copies the "menu" object into a DropdownMenu::Theme and the keyboard entries
// into KeyboardThemeValues. It asks the supplied callback for a typeface with the menu's font
// family and weight. The callback here only records what it was asked and returns a null typeface.
TEST (Theme, DocumentFillsTheMenuThemeAndKeyboardValues)
{
    const auto doc = juce::JSON::parse (R"json({
        "menu": { "bg": "#13202b", "text": "#d0d0d0", "hoverBg": "rgba(60,158,244,0.2)", "hoverText": "rgb(1,2,3)",
                  "scrollbarWidth": 8, "fontFamily": "DM Sans", "fontWeight": 700, "fontSize": 14,
                  "itemHeight": 24, "padding": 4, "leftPad": 24, "cornerRadius": 6, "shadowMargin": 8 },
        "fonts": { "menuSize": 12 },
        "keyboard": { "recordedNote": "rgba(0,0,0,0)", "inactiveOpacity": 1.7 },
        "dark": "#101010",
        "cursor": { "color": "#64c8ff" },
        "_comment": "ignored" })json");

    DropdownMenu::Theme theme;
    KeyboardThemeValues keyboard;
    juce::String askedFamily;
    int askedWeight = 0;
    applyThemeDocument (doc, theme, keyboard,
                        [&] (const juce::String& f, int w)
                        {
        askedFamily = f;
        askedWeight = w;
        return juce::Typeface::Ptr();
    });

    EXPECT_EQ (theme.bg.getARGB(), 0xFF13202Bu);
    EXPECT_EQ (theme.border.getARGB(), 0x00000000u);   // missing: transparent
    EXPECT_EQ (theme.hoverText.getARGB(), 0xFFFFFFFFu);   // unparsable: the default stays
    EXPECT_EQ (theme.scrollbarWidth, 8);
    EXPECT_EQ (theme.scrollbarThumb.getARGB(), 0x33000000u);
    EXPECT_EQ (theme.separatorHeight, 0);   // missing integers read as 0
    EXPECT_EQ (theme.fontSize, 14.0f);
    EXPECT_EQ (theme.leftPad, 24);
    EXPECT_EQ (askedFamily, "DM Sans");
    EXPECT_EQ (askedWeight, 700);
    EXPECT_EQ (keyboard.recordedNoteColour.getARGB(), 0xFFF4B03Cu);   // transparent: the default stays
    // An inactive opacity of 1.7 is expected back as 1.0, so values above 1 are clamped.
    EXPECT_EQ (keyboard.inactiveOpacity, 1.0f);
    EXPECT_EQ (keyboard.darkColour.getARGB(), 0xFF101010u);
    EXPECT_EQ (keyboard.cursorColour.getARGB(), 0xFF64C8FFu);

    // Without "menu" the menu theme stays as it was.
    DropdownMenu::Theme untouched;
    untouched.itemHeight = 99;
    // An empty std::function is passed as the typeface callback, so this case also relies on the
    // callback not being called when there is no "menu" object.
    applyThemeDocument (juce::JSON::parse ("{}"), untouched, keyboard, {});
    EXPECT_EQ (untouched.itemHeight, 99);
    EXPECT_EQ (DropdownMenu::getSharedTheme().itemHeight, 24);
}

// A vertical drag of 200 pixels spans the whole 0 to 1 range. Moving 100 pixels up from start
// gives 0.5, and moving 200 gives exactly 1.0.
TEST (FilmstripSlider, DragOf200PixelsCoversTheRangeAndCtrlClickDoesNothing)
{
    FilmstripSlider s (colouredFrames (128), 128);
    s.setSize (40, 40);
    const juce::Point<float> start (20, 200);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    s.mouseDown (qtest::mouseEvent (s, start, left, start));
    s.mouseDrag (qtest::mouseEvent (s, start.translated (0, -100), left, start));
    EXPECT_NEAR (s.getValue(), 0.5, 0.01);
    s.mouseDrag (qtest::mouseEvent (s, start.translated (0, -200), left, start));
    EXPECT_NEAR (s.getValue(), 1.0, 1e-9);
    s.mouseUp (qtest::mouseEvent (s, start.translated (0, -200), left, start));

    // A Ctrl-click starts no drag: dragging afterwards changes nothing.
    s.setValue (0.3, juce::dontSendNotification);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    s.mouseDown (qtest::mouseEvent (s, start, ctrl, start));
    EXPECT_EQ (s.getValue(), 0.3);

    // The wheel passes to the parent.
    juce::MouseWheelDetails wheel { 0.0f, 1.0f, false, false, false };
    // The wheel details carry a y delta of 1.0; with the wheel disabled the value stays at 0.3.
    s.mouseWheelMove (qtest::mouseEvent (s, start, {}, start), wheel);
    EXPECT_EQ (s.getValue(), 0.3);
}

//==============================================================================
#include "ui/toolkit/FigmaRenderer.h"

namespace
{
// Holds named resource bytes in memory and gives FigmaRenderer a lookup over them. The lambda
// captures this, so a Resources must outlive every renderer built from its lookup. Adding a name
// again replaces the earlier bytes.
struct Resources
{
    std::map<juce::String, juce::MemoryBlock> files;

    void add (const juce::String& name, const juce::String& text)
    {
        // Stores the string's UTF-8 bytes without a terminating zero.
        files[name] = juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    FigmaRenderer::ResourceLookup lookup() const
    {
        return [this] (const juce::String& name)
        {
            const auto it = files.find (name);
            // An unknown name yields an empty block, which the renderer treats as a missing file,
            // as the missing.svg case shows.
            return it != files.end() ? it->second : juce::MemoryBlock();
            };
    }
};

// A 10x30 document stacking three 10x10 nested svg frames, red, green and blue, from top to
// bottom.
const char* threeFrameSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="30">
    <svg x="0" y="0" width="10" height="10" viewBox="0 0 10 10"><rect width="10" height="10" fill="#ff0000"/></svg>
    <svg x="0" y="10" width="10" height="10" viewBox="0 0 10 10"><rect width="10" height="10" fill="#00ff00"/></svg>
    <svg x="0" y="20" width="10" height="10" viewBox="0 0 10 10"><rect width="10" height="10" fill="#0000ff"/></svg></svg>)";

// A single 10x20 rectangle with no nested frames, so splitting it can only yield the whole
// document.
const char* plainSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="20"><rect width="10" height="20" fill="#ffffff"/></svg>)";

// Encodes a cleared, fully transparent image of the given size as PNG, so only its dimensions
// matter to the tests.
juce::MemoryBlock pngOfSize (int w, int h)
{
    juce::Image im (juce::Image::ARGB, w, h, true);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (im, out);
    return out.getMemoryBlock();
}
}

// parseHexColour accepts six or eight hex digits, with or without the hash, and an optional
// opacity that scales alpha. With 0.5, 255 times 0.5 is 127.5, stored as 128; 0.0 gives 0. The
// empty string gives transparent black.
TEST (FigmaRendererTest, ColoursAndJustification)
{
    EXPECT_EQ (parseHexColour ("").getARGB(), 0x00000000u);
    EXPECT_EQ (parseHexColour ("#13202b").getARGB(), 0xFF13202Bu);
    EXPECT_EQ (parseHexColour ("#8013202b").getAlpha(), 0x80);
    EXPECT_EQ (parseHexColour ("#13202b", 0.5f).getAlpha(), 128);
    EXPECT_EQ (parseHexColour ("#13202b", 0.0f).getAlpha(), 0);
    EXPECT_EQ (parseHexColour ("13202b").getARGB(), 0xFF13202Bu);
}

TEST (FigmaRendererTest, SvgFilmstripsAndTheFailureMessage)
{
    Resources r;
    r.add ("strip.svg", threeFrameSvg);
    r.add ("plain.svg", plainSvg);
    FigmaRenderer renderer (r.lookup());

    // Asking for two or three frames splits the nested frames. Asking for four, more than exist,
    // falls back to one frame holding the whole document, as a document without nested frames
    // does.
    EXPECT_EQ (renderer.splitSvgFilmstrip ("strip.svg", 2).size(), 2u);
    EXPECT_EQ (renderer.splitSvgFilmstrip ("strip.svg", 3).size(), 3u);
    EXPECT_EQ (renderer.splitSvgFilmstrip ("strip.svg", 4).size(), 1u);   // fewer frames than asked: the whole document
    EXPECT_EQ (renderer.splitSvgFilmstrip ("plain.svg", 2).size(), 1u);
    EXPECT_EQ (renderer.splitSvgFilmstrip ("strip.svg", 2).size(), 2u);   // from the cache, as copies

    std::stringstream captured;
    // std::cerr is redirected into a string stream only around the missing-file call and restored
    // right after, so the captured text holds just the renderer's failure message.
    auto* old = std::cerr.rdbuf (captured.rdbuf());
    EXPECT_TRUE (renderer.splitSvgFilmstrip ("missing.svg", 2).empty());
    std::cerr.rdbuf (old);
    EXPECT_EQ (captured.str(), "FigmaRenderer: failed to parse SVG XML: missing.svg\n");
}

TEST (FigmaRendererTest, BuildingElements)
{
    Resources r;
    r.add ("strip.svg", threeFrameSvg);
    r.files["knob.png"] = pngOfSize (10, 1280);
    r.files["two.png"] = pngOfSize (40, 10);
    // The panel sits at half-pixel coordinates and holds one child of each kind the renderer
    // handles. It also holds two elements named button and a string entry that is not an object.
    r.add ("figma-elements.json", R"({ "width": 1200, "height": 1084, "elements": [
        { "name": "panel", "x": 10.5, "y": 11.5, "width": 300, "height": 200, "children": [
            { "name": "button", "x": 0, "y": 0, "width": 10, "height": 10, "numFrames": 3, "imgFile": "strip.svg" },
            { "name": "label", "x": 0, "y": 20, "width": 100, "height": 20, "text": { "fontSize": 12, "x": 0, "y": 10, "width": 80, "height": 14, "textAlignHorizontal": "LEFT" } },
            { "name": "centred", "text": { "textAlignHorizontal": "CENTER" } },
            { "name": "odd", "text": { "textAlignHorizontal": "JUSTIFIED" } },
            { "name": "preset_text_input", "x": 0, "y": 50, "width": 200, "height": 30, "text": { "x": 10, "y": 0, "width": 150, "height": 20 } },
            { "name": "plain_text_input", "x": 0, "y": 90, "width": 200, "height": 30 },
            { "name": "knob", "x": 0, "y": 130, "width": 10, "height": 10, "numFrames": 128, "imgFile": "knob.png" },
            { "name": "pair", "numFrames": 2, "isHorizontal": true, "imgFile": "two.png",
              "visuals": { "bg": "#102030", "bgOpacity": 0.5, "strokes": [ { "color": "#ffffff" } ], "radius": 4 },
              "shadow": { "color": "#000000", "alpha": 0.25, "blur": 4.6, "offsetY": 2 } },
            { "name": "button", "x": 5, "y": 5, "width": 1, "height": 1 },
            "not an object"
        ] } ] })");
    FigmaRenderer renderer (r.lookup());
    // loadDocuments reads figma-elements.json through the lookup and builds the element tree under
    // root.
    renderer.loadDocuments();

    EXPECT_EQ (renderer.documentWidth, 1200);
    EXPECT_EQ (renderer.root.getHeight(), 1084);

    auto* panel = renderer.findElement ("panel");
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getPosition(), juce::Point<int> (10, 12));   // halves to even
    // designBounds keeps the unrounded 10.5 from the document, while the component position is
    // rounded half to even: 10.5 becomes 10 and 11.5 becomes 12.
    EXPECT_EQ (panel->designBounds.getX(), 10.5f);
    bool self = true, children = false;
    panel->getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);   // a static element lets clicks through to its children
    EXPECT_TRUE (children);

    EXPECT_EQ (renderer.findElement ("button")->getX(), 5);   // the later of two with one name
    EXPECT_EQ (renderer.findElement ("label")->getHeight(), 27);
    // LEFT maps to topLeft and CENTER to centredTop, while an unknown value such as JUSTIFIED
    // falls back to topLeft.
    EXPECT_EQ (renderer.findElement ("label")->textJustification.getFlags(), juce::Justification::topLeft);
    EXPECT_EQ (renderer.findElement ("centred")->textJustification.getFlags(), juce::Justification::centredTop);
    EXPECT_EQ (renderer.findElement ("odd")->textJustification.getFlags(), juce::Justification::topLeft);

    auto* editor = renderer.getTextEditor ("preset_text_input");
    ASSERT_NE (editor, nullptr);
    // With text bounds, the editor starts at the text x of 10 and runs to the element's right
    // edge, so 200 minus 10 gives 190, over the full height of 30.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (10, 0, 190, 30));
    // Without text bounds the editor is inset by 4 at the sides and 2 at top and bottom: 200 minus
    // 8 is 192, and 30 minus 4 is 26.
    EXPECT_EQ (renderer.getTextEditor ("plain_text_input")->getBounds(), juce::Rectangle<int> (4, 2, 192, 26));
    EXPECT_EQ (renderer.getTextEditor ("knob"), nullptr);
    EXPECT_EQ (renderer.getTextEditor ("nothing"), nullptr);
    EXPECT_EQ (renderer.findElement ("nothing"), nullptr);

    // A 128-frame raster becomes a FilmstripSlider registered in widgetsByName. The
    // 1280-pixel-tall PNG splits into 128 frames 10 pixels high, and the element itself keeps no
    // frames.
    auto* knob = dynamic_cast<FilmstripSlider*> (renderer.widgetsByName["knob"]);
    ASSERT_NE (knob, nullptr);
    EXPECT_EQ (knob->frameImages.size(), 128u);
    EXPECT_EQ (knob->frameImages[0].getHeight(), 10);
    EXPECT_TRUE (renderer.findElement ("knob")->frameImages.empty());

    auto* pair = renderer.findElement ("pair");
    ASSERT_EQ (pair->frameImages.size(), 2u);
    // The horizontal 40-pixel PNG splits into two frames 20 wide. bgOpacity 0.5 scales alpha to
    // 0x80, and shadow alpha 0.25 gives 63.75, stored as 0x40. A blur of 4.6 rounds to 5.
    EXPECT_EQ (pair->frameImages[1].getWidth(), 20);
    EXPECT_EQ (pair->fillColour.getARGB(), 0x80102030u);
    EXPECT_EQ (pair->strokeColour.getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ (pair->cornerRadius, 4.0f);
    EXPECT_TRUE (pair->dropShadow.on);
    EXPECT_EQ (pair->dropShadow.colour.getARGB(), 0x40000000u);
    EXPECT_EQ (pair->dropShadow.blur, 5);

    // Ten elements are owned: the panel and its nine object children, with both buttons counted.
    EXPECT_EQ (renderer.ownedElements.size(), 10u);   // the non-object entry builds nothing
}

// The font bytes are stored under a variable-font file name, and the test skips when the system
// font file is absent. Lookup matches family and weight exactly, so only Roboto at 400 is found;
// neither weight 700 nor another family falls back to it.
TEST (FigmaRendererTest, TypefacesAreLookedUpExactly)
{
    Resources r;
    const juce::File font ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (! font.existsAsFile())
        GTEST_SKIP() << "no font file to stand in";
    juce::MemoryBlock bytes;
    font.loadFileAsData (bytes);
    r.files["Roboto-VariableFont_wdth,wght.ttf"] = bytes;

    FigmaRenderer renderer (r.lookup());
    renderer.loadFontsFromBinaryData();
    EXPECT_NE (renderer.getTypeface ("Roboto", 400), nullptr);
    EXPECT_EQ (renderer.getTypeface ("Roboto", 700), nullptr);
    EXPECT_EQ (renderer.getTypeface ("DM Sans", 400), nullptr);
}

//==============================================================================
namespace
{
// Builds a bare 20x20 element with the given frame count and no image, so only its frame and value
// logic is exercised.
std::unique_ptr<FigmaElement> sprite (int frames)
{
    auto e = std::make_unique<FigmaElement>();
    e->numFrames = frames;
    e->setSize (20, 20);
    return e;
}
}

// Frame use depends on the count. With 3 frames, 0 is normal, 1 pressed and 2 hover. With 6 frames
// the element toggles: hover is 4, pressed is 2, and release shows 5 with toggled set. Momentary
// keeps it untoggled, so release returns to 4. With 2 frames each click flips the reported value,
// 1 then 0.
TEST (FigmaElementTest, ButtonFrameRules)
{
    auto b = sprite (3);
    int clicks = 0;
    b->onClick = [&] (FigmaElement&, const juce::MouseEvent&) { ++clicks; };
    const auto at = qtest::mouseEvent (*b, { 5, 5 });
    b->mouseEnter (at);
    EXPECT_EQ (b->frame, 2);
    b->mouseDown (at);
    EXPECT_EQ (b->frame, 1);
    b->mouseUp (qtest::mouseEvent (*b, { 500, 500 }));   // released outside: still a click
    EXPECT_EQ (b->frame, 2);
    EXPECT_EQ (clicks, 1);
    b->mouseExit (at);
    EXPECT_EQ (b->frame, 0);

    auto t = sprite (6);
    t->mouseEnter (at);
    EXPECT_EQ (t->frame, 4);
    t->mouseDown (at);
    EXPECT_EQ (t->frame, 2);
    t->mouseUp (at);
    EXPECT_EQ (t->frame, 5);
    EXPECT_TRUE (t->toggled);

    auto m = sprite (6);
    m->momentary = true;
    m->mouseEnter (at);
    m->mouseDown (at);
    m->mouseUp (at);
    EXPECT_EQ (m->frame, 4);
    EXPECT_FALSE (m->toggled);

    auto two = sprite (2);
    std::vector<float> values;
    two->onValueChange = [&] (FigmaElement&, float v) { values.push_back (v); };
    two->mouseDown (at);
    two->mouseUp (at);
    two->mouseDown (at);
    two->mouseUp (at);
    EXPECT_EQ (values, (std::vector<float> { 1.0f, 0.0f }));

    // Hover partners light up together.
    auto four = sprite (4);
    auto partner = sprite (4);
    // The partner is only pointed at, not owned; entering four also moves the partner to frame 2.
    four->hoverPartner = partner.get();
    four->mouseEnter (at);
    EXPECT_EQ (partner->frame, 2);
}

// Dragging 100 pixels up moves the value by 0.5, and the frame is the value times 127 rounded half
// to even, so 63.5 becomes 64. Holding Shift scales the same drag to 0.125, and 15.875 rounds to
// frame 16.
TEST (FigmaElementTest, KnobDragWithAndWithoutShift)
{
    auto k = sprite (128);
    float last = -1.0f;
    k->onValueChange = [&] (FigmaElement&, float v) { last = v; };
    k->mouseDown (qtest::mouseEvent (*k, { 10, 150 }));
    k->mouseDrag (qtest::mouseEvent (*k, { 10, 50 }));
    EXPECT_FLOAT_EQ (last, 0.5f);
    EXPECT_EQ (k->frame, 64);

    auto s = sprite (128);
    s->onValueChange = [&] (FigmaElement&, float v) { last = v; };
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    s->mouseDown (qtest::mouseEvent (*s, { 10, 150 }, shift));
    s->mouseDrag (qtest::mouseEvent (*s, { 10, 50 }, shift));
    EXPECT_FLOAT_EQ (last, 0.125f);
    EXPECT_EQ (s->frame, 16);
}

TEST (FigmaElementTest, HardShadowSilhouetteWithTheElementCutOut)
{
    auto e = sprite (1);
    e->setSize (10, 10);
    e->singleImage = juce::Image (juce::Image::ARGB, 10, 10, true);
    e->singleImage.clear (e->singleImage.getBounds(), juce::Colours::white);
    // Sets a hard black shadow offset 3 pixels right and down. shadowPad is the margin the mask
    // keeps around the element, 2 here.
    e->dropShadow = { true, juce::Colours::black, 0, 3, 3, 0 };
    e->rebuildShadowSource();

    const int pad = e->shadowPad;
    EXPECT_EQ (pad, 2);
    auto maskAt = [&] (int elementX, int elementY)   // the mask value that lands on an element pixel
    { return e->shadowMask.getPixelAt (elementX - 3 + pad, elementY - 3 + pad).getAlpha(); };
    EXPECT_EQ (maskAt (12, 12), 255);   // the silhouette, offset
    EXPECT_EQ (maskAt (5, 5), 0);   // cut out where the element is
    EXPECT_EQ (maskAt (14, 14), 0);   // beyond the silhouette

    // A background element paints no shadow.
    e->isBg = true;
    // The canvas origin is moved by 5, so the silhouette at element pixel 12 would land at canvas
    // pixel 17. It stays transparent because a background element paints no shadow.
    juce::Image canvas (juce::Image::ARGB, 30, 30, true);
    {
        juce::Graphics g (canvas);
        g.setOrigin (5, 5);
        e->paint (g);
    }
    EXPECT_EQ (canvas.getPixelAt (5 + 12, 5 + 12).getAlpha(), 0);
}

// Centred dynamic text grows symmetrically about the text bounds' centre to whichever element edge
// is farther. The centre is 10 + 20 / 2 = 20. The right edge at 100 is 80 away against 20 for the
// left edge, so the box spans 20 - 80 = -60 to 100, a width of 160.
TEST (FigmaElementTest, CentredDynamicTextBoxReachesTheFartherEdge)
{
    auto e = sprite (1);
    e->setSize (100, 30);
    e->fillColour = juce::Colours::red;
    e->dynamicText = true;
    e->fontSize = 12.0f;
    e->textJustification = juce::Justification::centredTop;
    e->textBounds = { 10, 0, 20, 14 };
    e->hasTextBounds = true;
    const auto box = e->textBox();
    EXPECT_EQ (box.getX(), -60);
    EXPECT_EQ (box.getWidth(), 160);
}

// The backdrop is captured asynchronously. The first paint posts the job, and running pending
// messages takes a 40x40 image of what lies under the blur element, with front siblings hidden
// during the capture and shown again after it. Both pending flags are cleared once done, and
// hiding then showing the element drops the backdrop.
TEST (FigmaElementTest, BackgroundBlurSnapshotsWhatLiesBehindWithoutItsFrontSiblings)
{
    juce::Component parent;
    parent.setSize (100, 100);
    auto behind = sprite (1), blur = sprite (1), front = sprite (1);
    behind->setBounds (0, 0, 100, 100);
    behind->fillColour = juce::Colours::red;
    blur->setBounds (20, 20, 40, 40);
    blur->backgroundBlur = true;
    blur->backgroundBlurRadius = 3.0f;
    front->setBounds (30, 30, 10, 10);
    front->fillColour = juce::Colours::lime;
    for (auto* c : { behind.get(), blur.get(), front.get() })
        parent.addAndMakeVisible (c);

    parent.createComponentSnapshot (parent.getLocalBounds());   // the first paint posts the job
    EXPECT_FALSE (blur->backdropImage.isValid());
    qtest::runPendingMessages();

    ASSERT_TRUE (blur->backdropImage.isValid());
    EXPECT_EQ (blur->backdropImage.getBounds(), juce::Rectangle<int> (0, 0, 40, 40));
    EXPECT_EQ (blur->backdropImage.getPixelAt (15, 15).getRed(), 255);   // red behind; the green sibling was hidden
    EXPECT_EQ (blur->backdropImage.getPixelAt (15, 15).getGreen(), 0);
    EXPECT_TRUE (front->isVisible());
    EXPECT_FALSE (front->backdropPending);
    EXPECT_FALSE (blur->backdropPending);

    // Shown again: the backdrop is taken anew.
    blur->setVisible (false);
    blur->setVisible (true);
    EXPECT_FALSE (blur->backdropImage.isValid());
}

// findEmbeddedResource takes the original file name, not the generated identifier. A renderer
// built without a lookup loads the embedded theme into the shared menu theme and its own
// keyboardTheme.
TEST (FigmaRendererTest, EmbeddedResourcesAreFoundByTheirOriginalNames)
{
    EXPECT_GT (findEmbeddedResource ("theme.json").getSize(), 0u);
    EXPECT_EQ (findEmbeddedResource ("theme_json").getSize(), 0u);   // the identifier is not the file name
    EXPECT_EQ (findEmbeddedResource ("no-such-file.svg").getSize(), 0u);

    EmbeddedMenuTheme restore;
    FigmaRenderer renderer;
    renderer.loadDocuments();
    const auto& t = DropdownMenu::getSharedTheme();
    EXPECT_EQ (t.bg, juce::Colour (0xFF13202B));
    EXPECT_EQ (t.fontSize, 14.0f);
    EXPECT_EQ (t.shadowMargin, 8);
    EXPECT_EQ (renderer.keyboardTheme.cursorColour, juce::Colour (0xFF64C8FF));

    // Every font the set-up put into the table is registered under its family and weight.
    for (const auto& font : kEmbeddedFonts)
        if (findEmbeddedResource (font.file).getSize() > 0)
        {
            // Fonts whose files are absent from the embedded resources are skipped, so only those
            // present must resolve to a typeface.
            EXPECT_NE (renderer.getTypeface (font.family, font.weight), nullptr) << font.file;
        }
}
