/*
 * Holds a queue of notice texts and shows only the front one. show appends and starts the display
 * only when the queue was empty, so notices never cut each other off. tick counts the front notice
 * down and, at zero, drops it and calls showNext, which resets the count, lays the box out again
 * for the new text, or hides the component once the queue is empty. place records the area and
 * text height it is given, so each later notice is laid out against the latest window size.
 */
#include "editor/NoticeToast.h"

namespace
{
juce::Font toastFont (float height) { return juce::Font (height, juce::Font::bold); }
}

NoticeToast::NoticeToast()
{
    setVisible (false);
    setAlwaysOnTop (true);
}

void NoticeToast::show (const juce::String& text)
{
    shown.push_back (text);
    if (shown.size() == 1)
        showNext();
}

void NoticeToast::tick()
{
    // The count is decremented before the test, so a notice set to 150 is dropped on its 150th
    // tick; ticks while the queue is empty leave the count alone.
    if (shown.empty() || --ticksLeft > 0)
        return;
    shown.pop_front();
    showNext();
}

void NoticeToast::showNext()
{
    if (shown.empty())
    {
        setVisible (false);
        return;
    }
    ticksLeft = ticksShown;
    // Laid out again here because the box width and line count depend on the new front text.
    place (area, textHeight);
    setVisible (true);
    toFront (false);
    repaint();
}

void NoticeToast::place (juce::Rectangle<int> within, float height)
{
    area = within;
    textHeight = height;
    // The area and height are kept even when nothing is shown, so showNext can lay out the next
    // notice without being called with them again.
    if (shown.empty() || area.isEmpty())
        return;

    // As wide as the text needs, at most most of the window, in up to three lines.
    const auto font = toastFont (textHeight);
    const int pad = juce::roundToInt (textHeight * 0.8f);
    const int maxWidth = juce::roundToInt ((float) area.getWidth() * 0.8f);
    // A little room beyond the measured width, which the text layout rounds up.
    const int textWidth = juce::roundToInt (font.getStringWidthFloat (shown.front())) + pad / 2;
    // A rounded-up division of the text width by the room inside the padding, clamped to one to
    // three lines. Example: area width 1000, height 15 gives pad 12, maxWidth 800, room 776; a
    // text 1600 wide gives (1600 + 775) / 776 = 3 lines, one 500 wide gives 1. The max guards
    // against dividing by zero in a tiny area.
    const int lines = juce::jlimit (1, 3, (textWidth + maxWidth - 2 * pad - 1) / std::max (1, maxWidth - 2 * pad));
    const int width = std::min (textWidth + 2 * pad, maxWidth);
    const int boxHeight = juce::roundToInt ((float) lines * font.getHeight() * 1.15f) + pad;
    // Centred horizontally, with its bottom edge one pad above the bottom of the area.
    setBounds (area.getCentreX() - width / 2, area.getBottom() - boxHeight - pad, width, boxHeight);
}

void NoticeToast::paint (juce::Graphics& g)
{
    if (shown.empty())
        return;
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xF213202B));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (juce::Colour (0xFFF4B03C));
    g.drawRoundedRectangle (box, 4.0f, 1.0f);
    g.setFont (toastFont (textHeight));
    g.setColour (juce::Colours::white);
    const int pad = juce::roundToInt (textHeight * 0.8f);
    // Uses the same padding as place, so the text fits the box that place sized: at most three
    // lines, never squeezed below full width.
    g.drawFittedText (shown.front(), getLocalBounds().reduced (pad, pad / 2), juce::Justification::centred, 3, 1.0f);
}

void NoticeToast::mouseUp (const juce::MouseEvent&)
{
    // Setting the count to 1 makes tick's decrement reach zero, so a click moves on to the next
    // notice at once.
    ticksLeft = 1;
    tick();
}
