/*
 * Draws a rotary slider as one frame picked from a list of raster images or vector drawables. Both
 * constructors store the frames and call setUp, which sets a fixed 0 to 1 range and installs the
 * nested look-and-feel with a back-pointer to this slider. When painting, that look-and-feel maps
 * the slider position to a frame through frameIndexFor. Ctrl- or Cmd-clicks skip dragging.
 */
#include "ui/toolkit/FilmstripSlider.h"

#include <cmath>

namespace
{
int roundHalfToEven (double x)
{
    return (int) std::nearbyint (x);   // the default rounding mode rounds halves to even
}
}

FilmstripSlider::FilmstripSlider (std::vector<juce::Image> rasterFrames, int frames)
    : frameImages (std::move (rasterFrames)), numFrames (frames)
{
    setUp();
}

FilmstripSlider::FilmstripSlider (std::vector<std::unique_ptr<juce::Drawable>> vectorFrames, int frames)
    : frameDrawables (std::move (vectorFrames)), numFrames (frames)
{
    setUp();
}

// Detaches laf before the member is destroyed, so the Component base never refers to a dead
// look-and-feel.
FilmstripSlider::~FilmstripSlider() { setLookAndFeel (nullptr); }

void FilmstripSlider::setUp()
{
    setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    setRange (0.0, 1.0, 0.0);
    setScrollWheelEnabled (false);
    // A 200-pixel drag sweeps the whole range.
    setMouseDragSensitivity (200);
    laf.owner = this;
    setLookAndFeel (&laf);
}

int FilmstripSlider::frameIndexFor (double position) const
{
    // With numFrames 5, position 0.625 gives 2.5, which rounds to frame 2, and position 0.875
    // gives 3.5, which rounds to frame 4.
    const int index = roundHalfToEven ((numFrames - 1) * position);
    // Drawables are clamped to the drawable count, but images only to numFrames, so the draw code
    // still checks the image count.
    if (! frameDrawables.empty())
        return juce::jlimit (0, (int) frameDrawables.size() - 1, index);
    return juce::jlimit (0, std::max (0, numFrames - 1), index);
}

void FilmstripSlider::mouseDown (const juce::MouseEvent& event)
{
    if (! (event.mods.isCtrlDown() || event.mods.isCommandDown()))
    {
        juce::Slider::mouseDown (event);
        return;
    }

    // Ctrl- or Cmd-click starts no drag; it does what a double-click does.
    if (isEnabled())
        mouseDoubleClick (event);
}

void FilmstripSlider::LAF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                             float, float, juce::Slider&)
{
    if (owner == nullptr)
        return;

    const int index = owner->frameIndexFor (position);
    if (! owner->frameDrawables.empty())
    {
        const juce::Graphics::ScopedSaveState save (g);
        g.setOrigin (x, y);
        // Drawn at natural size from the bounds' corner, so width and height are ignored.
        owner->frameDrawables[(size_t) index]->draw (g, 1.0f);
    }
    else if (index < (int) owner->frameImages.size())
    {
        // Images are stretched to fill the slider bounds.
        g.drawImage (owner->frameImages[(size_t) index],
                     juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height));
    }
}
