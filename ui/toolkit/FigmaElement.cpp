/*
 * Implements the painting and mouse handling of a layout element. The frame count picks the
 * behaviour: below 2 frames the element is static, with 2, 3, 4 or 6 frames it is a button sprite
 * whose frame follows hover, press and toggle state through enter, leave and the mouse handlers,
 * and with 128 or more it is a vertical-drag value control. Painting layers a blurred backdrop,
 * fill, gradient, drop shadow, the current frame, inner shadow, stroke and text, in that order.
 * The shadow images are cached per frame, and the backdrop is taken later through a job queued on
 * the message thread.
 */
#include "ui/toolkit/FigmaElement.h"

#include <cmath>

namespace
{
// Frame counts laid out as button states; leave touches the frame only for these.
bool isButtonSprite (int n) { return n == 2 || n == 3 || n == 4 || n == 6; }
int roundHalfEven (double v) { return (int) std::nearbyint (v); }
}

//==============================================================================
// Frame rule: which frame a button sprite shows for its state.

void FigmaElement::applyFrame (int newFrame)
{
    // Repaints only on a real change, so repeated events with the same state trigger no repaint.
    if (newFrame != frame)
    {
        frame = newFrame;
        repaint();
    }
}

void FigmaElement::enter()
{
    if (numFrames < 2)
        return;
    hovered = true;
    const int t = toggled ? 1 : 0;
    // Frame layouts used by all the handlers: 2 frames are off and on; 3 are idle, pressed and
    // hover; 4 are off, on, hover-off and hover-on; 6 put pressed-off and pressed-on at 2 and 3
    // and hover at 4 and 5. A toggled 6-frame button entered while not pressed shows frame 5.
    switch (numFrames)
    {
        case 2: applyFrame (t); break;
        // If still pressed, stays on the pressed frame 1; otherwise shows the hover frame 2.
        case 3: applyFrame (2 - (pressed ? 1 : 0)); break;
        case 4: applyFrame (t + 2); break;
        case 6: applyFrame (pressed ? t + 2 : t + 4); break;
        default: break;
    }
}

void FigmaElement::leave()
{
    if (numFrames < 2)
        return;
    // Leaving also clears pressed, and the sprite shows its resting frame: 0 for 3 frames,
    // otherwise the toggle frame.
    hovered = pressed = false;
    if (isButtonSprite (numFrames))
        applyFrame (numFrames == 3 ? 0 : (toggled ? 1 : 0));
}

void FigmaElement::mouseEnter (const juce::MouseEvent&)
{
    enter();

    // A button made of nested elements lights up as one.
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (auto* e = dynamic_cast<FigmaElement*> (p); e != nullptr && e->numFrames >= 2 && ! e->hovered)
            e->enter();

    // A partner element lights up too, so two separate components hover as one; the hovered check
    // skips a partner that is already lit.
    if (hoverPartner != nullptr && ! hoverPartner->hovered)
        hoverPartner->enter();
}

void FigmaElement::mouseExit (const juce::MouseEvent&)
{
    leave();

    // An ancestor stays lit while the mouse is still inside its screen bounds, for example when it
    // moves from one child of the button to another.
    const auto mouse = juce::Desktop::getMousePosition();
    for (auto* p = getParentComponent(); p != nullptr; p = p->getParentComponent())
        if (auto* e = dynamic_cast<FigmaElement*> (p);
            e != nullptr && e->hovered && ! e->getScreenBounds().contains (mouse))
            e->leave();

    // Unlike leave, this keeps the partner's pressed flag and pressed frame: a pressed 3-frame
    // partner stays on 1, and a pressed 6-frame partner stays on t + 2.
    if (hoverPartner != nullptr && hoverPartner->hovered && ! hoverPartner->getScreenBounds().contains (mouse))
    {
        auto& h = *hoverPartner;
        h.hovered = false;
        const int t = h.toggled ? 1 : 0;
        if (h.numFrames == 2 || h.numFrames == 4)
            h.applyFrame (t);
        else if (h.numFrames == 3)
            h.applyFrame (h.pressed ? 1 : 0);
        else if (h.numFrames == 6)
            h.applyFrame (h.pressed ? t + 2 : t);
    }
}

void FigmaElement::mouseDown (const juce::MouseEvent& e)
{
    // Value controls record where the drag began, with the value as the frame's share of the
    // range: frame 64 of 128 starts at 64 / 127, about 0.504. They do not call onMouseDown.
    if (numFrames >= 128)
    {
        dragStartY = e.getPosition().y;
        dragStartValue = (float) frame / (float) (numFrames - 1);
        return;
    }

    if (numFrames >= 2)
    {
        pressed = true;
        const int t = toggled ? 1 : 0;
        switch (numFrames)
        {
            case 2: applyFrame (t); break;
            case 3: applyFrame (1); break;
            // A 4-frame sprite has no pressed frame, so a press keeps the hover or idle frame of
            // the current toggle state.
            case 4: applyFrame (hovered ? t + 2 : t); break;
            case 6: applyFrame (t + 2); break;
            default: break;
        }
    }

    if (onMouseDown)
        onMouseDown (*this, e);
}

void FigmaElement::mouseDrag (const juce::MouseEvent& e)
{
    if (numFrames < 128)
    {
        if (onDrag)
            onDrag (*this, e);
        return;
    }

    // Dragging 200 pixels up covers the whole range, or 800 with Shift held. From 0.5, a 50-pixel
    // upward drag gives 0.75, and with 128 frames 127 * 0.75 = 95.25 rounds to frame 95.
    const float span = e.mods.isShiftDown() ? 800.0f : 200.0f;
    const float value = juce::jlimit (0.0f, 1.0f, dragStartValue + (float) (dragStartY - e.getPosition().y) / span);
    const int f = roundHalfEven ((numFrames - 1) * (double) value);
    // onValueChange fires only when the frame changes, so movement within one frame reports
    // nothing.
    if (f != frame)
    {
        frame = f;
        repaint();
        if (onValueChange)
            onValueChange (*this, value);
    }
}

void FigmaElement::mouseUp (const juce::MouseEvent& e)
{
    // Value controls clear pressed but send no click or value on release.
    if (numFrames >= 2)
        pressed = false;
    if (numFrames >= 128)
        return;

    if (numFrames >= 2)
    {
        // Only 2, 4 and 6 frames toggle, and a momentary element never changes its toggle state.
        if (! momentary && (numFrames == 2 || numFrames == 4 || numFrames == 6))
            toggled = ! toggled;

        const int t = toggled ? 1 : 0;
        switch (numFrames)
        {
            case 2: applyFrame (t); break;
            case 3: applyFrame (hovered ? 2 : 0); break;
            case 4: applyFrame (hovered ? t + 2 : t); break;
            case 6: applyFrame (hovered ? t + 4 : t); break;
            default: break;
        }

        // onClick takes precedence; without it, the new toggle state goes to onValueChange as 0 or
        // 1.
        if (onClick)
            onClick (*this, e);
        else if (onValueChange)
            onValueChange (*this, toggled ? 1.0f : 0.0f);
        return;
    }

    // Elements with fewer than 2 frames report a release as a click, or else as value 0.
    if (onClick)
        onClick (*this, e);
    else if (onValueChange)
        onValueChange (*this, 0.0f);
}

void FigmaElement::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (onDoubleClick)
        onDoubleClick (*this, e);
}

juce::Font FigmaElement::textFont() const
{
    // However small the window, no text goes below 9 pixels on the screen.
    const float scale = getApproximateScaleFactorForComponent (this);
    // At scale 0.5 a 12-pixel font becomes max(12, 9 / 0.5) = 18, which shows as 9 screen pixels;
    // at scale 1 it stays 12. A scale of zero or less leaves the size unchanged.
    const float height = scale > 0.0f ? std::max (fontSize, minimumTextPixels / scale) : fontSize;
    juce::Font font = typeface != nullptr ? juce::Font (typeface).withHeight (height) : juce::Font (height);
    // letterSpacing is applied as the font's extra kerning factor.
    if (letterSpacing != 0.0f)
        font.setExtraKerningFactor (letterSpacing);
    return font;
}

bool FigmaElement::hitTest (int x, int y)
{
    return hitTestFunction ? hitTestFunction (x, y) : juce::Component::hitTest (x, y);
}

void FigmaElement::visibilityChanged()
{
    // A newly shown blurred element drops its old backdrop so the next paint takes a new one. The
    // pending flag stops this when postBackdropJob shows again an element it had hidden, so that
    // element keeps its cached backdrop.
    if (isVisible() && backgroundBlur && ! backdropPending)
        backdropImage = {};
}

//==============================================================================
void FigmaElement::drawFrame (juce::Graphics& g, float alpha) const
{
    const auto bounds = getLocalBounds().toFloat();
    // Without drawables, raster frames are used, with the index clamped to the list; a single
    // raster image is the last choice.
    if (frameDrawables.empty())
    {
        if (! frameImages.empty())
            g.drawImage (frameImages[(size_t) juce::jlimit (0, (int) frameImages.size() - 1, frame)], bounds);
        else if (singleImage.isValid())
            g.drawImage (singleImage, bounds);
    }
    else if (frameDrawables.size() == 1 && numFrames > 1)
    {
        // One drawing holding the frames as a vertical strip.
        const juce::Graphics::ScopedSaveState save (g);
        g.reduceClipRegion (getLocalBounds());
        // The strip is shifted up by frame times the element height: frame 2 of a 30-pixel-high
        // element draws at -60, and the clip keeps the other frames out.
        frameDrawables.front()->draw (g, alpha,
                                      juce::AffineTransform::translation (0.0f, (float) (-frame * getHeight())));
    }
    else
    {
        // One drawable per frame; an index out of range is clamped to the nearest end.
        frameDrawables[(size_t) juce::jlimit (0, (int) frameDrawables.size() - 1, frame)]->draw (g, alpha);
    }
}

void FigmaElement::rebuildShadowSource()
{
    // At least 1 by 1, so an element with no size still gets a valid image.
    const int w = std::max (1, getWidth()), h = std::max (1, getHeight());
    shadowSource = juce::Image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (shadowSource);
        drawFrame (g, 1.0f);
    }
    // The source is cached even when the drop shadow is off, because rebuildInnerShadow uses it as
    // well.
    shadowSourceFrame = frame;
    if (! dropShadow.on)
        return;

    // The blur is taken as twice the Gaussian sigma, and the kernel reaches 3 sigma. With blur 8
    // and spread 2 this gives sigma 4, r 12 and shadowPad 12 + 2 + 2 = 16 pixels round the
    // element.
    const double sigma = dropShadow.blur * 0.5;
    const int r = (int) std::ceil (3.0 * sigma);
    const int spread = std::max (dropShadow.spread, 0);
    shadowPad = r + spread + 2;
    const int mw = w + 2 * shadowPad, mh = h + 2 * shadowPad;

    std::vector<uint8_t> m ((size_t) (mw * mh), 0);
    const juce::Image::BitmapData src (shadowSource, juce::Image::BitmapData::readOnly);
    // The mask starts as a hard silhouette: any pixel with alpha above 1 becomes 255.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (src.getPixelColour (x, y).getAlpha() > 1)
                m[(size_t) ((y + shadowPad) * mw + x + shadowPad)] = 255;

    // Spread grows the silhouette by a disc of radius spread. Each mask pixel takes the maximum
    // within that distance, and the search stops as soon as it finds 255.
    if (spread > 0)
    {
        auto dilated = m;
        for (int y = 0; y < mh; ++y)
            for (int x = 0; x < mw; ++x)
            {
                uint8_t best = 0;
                for (int dy = -spread; dy <= spread && best < 255; ++dy)
                    for (int dx = -spread; dx <= spread && best < 255; ++dx)
                    {
                        const int xx = x + dx, yy = y + dy;
                        if (dx * dx + dy * dy <= spread * spread && xx >= 0 && yy >= 0 && xx < mw && yy < mh)
                            best = std::max (best, m[(size_t) (yy * mw + xx)]);
                    }
                dilated[(size_t) (y * mw + x)] = best;
            }
        m.swap (dilated);
    }

    // The blur runs as two one-dimensional passes, horizontal then vertical, with normalised
    // weights and edge pixels repeated. Below sigma 0.5, that is blur under 1, the hard mask is
    // kept.
    if (sigma >= 0.5)
    {
        std::vector<double> k ((size_t) (2 * r + 1));
        double sum = 0.0;
        for (int d = -r; d <= r; ++d)
            sum += (k[(size_t) (d + r)] = std::exp (-(double) (d * d) / (2.0 * sigma * sigma)));
        for (auto& v : k)
            v /= sum;

        std::vector<uint8_t> tmp (m.size());
        auto clampTo = [] (double v) { return (uint8_t) juce::jlimit (0, 255, juce::roundToInt (v)); };
        for (int y = 0; y < mh; ++y)
            for (int x = 0; x < mw; ++x)
            {
                double acc = 0.0;
                for (int d = -r; d <= r; ++d)
                    acc += k[(size_t) (d + r)] * m[(size_t) (y * mw + juce::jlimit (0, mw - 1, x + d))];
                tmp[(size_t) (y * mw + x)] = clampTo (acc);
            }
        for (int y = 0; y < mh; ++y)
            for (int x = 0; x < mw; ++x)
            {
                double acc = 0.0;
                for (int d = -r; d <= r; ++d)
                    acc += k[(size_t) (d + r)] * tmp[(size_t) (juce::jlimit (0, mh - 1, y + d) * mw + x)];
                m[(size_t) (y * mw + x)] = clampTo (acc);
            }
    }

    // The shadow never shows through the element itself.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (src.getPixelColour (x, y).getAlpha() > 1)
            {
                // The mask is drawn shifted by the offset, so mask pixel x + shadowPad - offsetX
                // lands on element pixel x. Clearing it leaves shadow only outside the element.
                const int xx = x + shadowPad - dropShadow.offsetX, yy = y + shadowPad - dropShadow.offsetY;
                if (xx >= 0 && yy >= 0 && xx < mw && yy < mh)
                    m[(size_t) (yy * mw + xx)] = 0;
            }

    // Single-channel, so paint can fill it with the shadow colour.
    shadowMask = juce::Image (juce::Image::SingleChannel, mw, mh, true);
    const juce::Image::BitmapData out (shadowMask, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < mw; ++x)
            *out.getPixelPointer (x, y) = m[(size_t) (y * mw + x)];
}

void FigmaElement::rebuildInnerShadow()
{
    // The inner shadow is built from the same per-frame source image.
    if (shadowSource.isNull() || shadowSourceFrame != frame)
        rebuildShadowSource();

    const int w = shadowSource.getWidth(), h = shadowSource.getHeight();
    const int b = std::max (0, innerShadow.blur);
    const int k = std::max (std::abs (innerShadow.offsetX), std::abs (innerShadow.offsetY));
    // Padding covers the blur and the larger offset, so shifted lookups stay inside the padded
    // image.
    const int pad = b + k + 1;
    const int pw = w + 2 * pad, ph = h + 2 * pad;

    juce::Image p (juce::Image::SingleChannel, pw, ph, false);
    {
        const juce::Image::BitmapData src (shadowSource, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData dst (p, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
            {
                const int sx = x - pad, sy = y - pad;
                // Each pixel holds the inverse of the element's alpha, and the padding counts as
                // fully outside (255).
                const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
                *dst.getPixelPointer (x, y) = (uint8_t) (inside ? 255 - src.getPixelColour (sx, sy).getAlpha() : 255);
            }
    }
    if (b > 0)
    {
        juce::ImageConvolutionKernel kernel (2 * b + 1);
        kernel.createGaussianBlur ((float) b);
        // The kernel has size 2 * blur + 1, with the blur as its radius.
        kernel.applyToImage (p, p, p.getBounds());
    }

    innerShadowImage = juce::Image (juce::Image::ARGB, w, h, true);
    const juce::Image::BitmapData src (shadowSource, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData blurred (p, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData dst (innerShadowImage, juce::Image::BitmapData::writeOnly);
    const auto c = innerShadow.colour;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // The blurred outside is sampled at the pixel moved by the offset. Deep inside a solid
            // area the sample is near 0, so colour appears only where the shifted outside reaches
            // into the element.
            const int px = x + pad + innerShadow.offsetX, py = y + pad + innerShadow.offsetY;
            if (px < 0 || py < 0 || px >= pw || py >= ph)
                continue;
            const double a = src.getPixelColour (x, y).getAlpha() / 255.0;
            const double s = *blurred.getPixelPointer (px, py) / 255.0;
            // Alpha is element alpha times outside amount times colour alpha: 1 x 0.5 x 200 gives
            // 100.
            const int v = juce::jlimit (0, 255, (int) (a * s * c.getAlpha()));
            if (v > 0)
                dst.setPixelColour (x, y, c.withAlpha ((juce::uint8) v));
        }
    innerShadowFrame = frame;
}

void FigmaElement::postBackdropJob()
{
    // The job runs later on the message thread; the safe pointer becomes null if the element is
    // deleted first.
    juce::Component::SafePointer<FigmaElement> self (this);
    juce::MessageManager::callAsync (
        [self]
        {
        // The pending flag also stops a second queued job from repeating the work.
        if (self == nullptr || self->backdropPending || self->getParentComponent() == nullptr)
            return;

        auto& e = *self;
        auto* parent = e.getParentComponent();
        e.backdropPending = true;
        // Hiding takes the keyboard focus away (from a text field in the
        // panel, say): it goes back once the backdrop is taken.
        juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());

        std::vector<juce::Component*> hidden;
        // Children are hidden from the topmost (last) down to this element itself, so the snapshot
        // shows only what is painted beneath it; children below stay visible.
        for (int i = parent->getNumChildComponents(); --i >= 0;)
        {
            auto* child = parent->getChildComponent (i);
            if (child->isVisible())
            {
                child->setVisible (false);
                hidden.push_back (child);
                // Marked pending so that their own visibilityChanged keeps their cached backdrops
                // when they are shown again.
                if (auto* fe = dynamic_cast<FigmaElement*> (child))
                    fe->backdropPending = true;
            }
            if (child == &e)
                break;
        }

        auto snapshot = parent->createComponentSnapshot (e.getBounds());
        // Shown again in reverse order of hiding; this element's flag stays set until its blur is
        // stored.
        for (auto it = hidden.rbegin(); it != hidden.rend(); ++it)
        {
            (*it)->setVisible (true);
            if (auto* fe = dynamic_cast<FigmaElement*> (*it); fe != nullptr && fe != &e)
                fe->backdropPending = false;
        }
        if (focused != nullptr && focused->isShowing() && ! focused->hasKeyboardFocus (false))
            focused->grabKeyboardFocus();

        const float radius = std::max (0.5f, e.backgroundBlurRadius);
        // An odd kernel size near twice the radius: radius 10 gives 21, and the 0.5 floor gives 1.
        const int n = juce::roundToInt (2.0f * radius) | 1;
        juce::ImageConvolutionKernel kernel (n);
        kernel.createGaussianBlur (radius);
        auto blurred = snapshot.createCopy();
        // Reads the snapshot and writes the blurred result into its copy.
        kernel.applyToImage (blurred, snapshot, snapshot.getBounds());
        e.backdropImage = blurred;
        e.backdropPending = false;
        e.repaint();
    });
}

//==============================================================================
juce::Rectangle<int> FigmaElement::textBox() const
{
    const int w = getWidth(), h = getHeight();
    // Without text bounds, the text uses the whole element.
    if (! hasTextBounds)
        return getLocalBounds();

    // H is the font size in whole pixels, used as the height of one text line.
    const int H = juce::roundToInt (fontSize);
    const auto& t = textBounds;
    const bool imageOrFill = hasAnyImage() || fillColour.getAlpha() != 0;

    if (dynamicText && imageOrFill)
    {
        // On an image or fill, dynamic text gets one H-high line centred on the middle of its text
        // bounds.
        const int top = t.getY() + t.getHeight() / 2 - H / 2;
        if (textJustification.testFlags (juce::Justification::horizontallyCentred))
        {
            // Centred text gets a box symmetric about the text centre c, wide enough to reach the
            // farther element edge. Width 100 with text x 20 and width 40 gives c 40 and m 60, so
            // the box has x -20 and width 120.
            const int c = t.getX() + t.getWidth() / 2;
            const int m = std::max (c, w - c);
            return { c - m, top, 2 * m, H };
        }
        // Right-aligned text runs from the element's left edge to the right of its bounds;
        // left-aligned text runs from its bounds to the element's right edge.
        if (textJustification.testFlags (juce::Justification::right))
            return { 0, top, t.getRight(), H };
        return { t.getX(), top, w - t.getX(), H };
    }
    // Dynamic text without image or fill reaches the right edge and is at least H tall plus 20
    // percent of the font size rounded up, so 12-pixel text gets 3 extra pixels.
    if (dynamicText)
        return { t.getX(), t.getY(), w - t.getX(), std::max (H, t.getHeight()) + (int) std::ceil (0.2 * fontSize) };
    if (imageOrFill)
        return { t.getX(), t.getY() + t.getHeight() / 2 - H / 2, t.getWidth(), H };
    // Static text keeps its bounds, but when the font is as tall as the element the box grows by
    // half the font size rounded up: 12 gives 6.
    return fontSize >= (float) h ? t.withHeight (t.getHeight() + (int) std::ceil (0.5 * fontSize)) : t;
}

void FigmaElement::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Opacity is set on the context, and the colours below also have their alpha multiplied by it.
    if (opacity < 1.0f)
        g.setOpacity (opacity);

    // Until a backdrop exists, one job is queued; the pending flag keeps later paints from queuing
    // more.
    if (backgroundBlur)
    {
        if (backdropImage.isValid())
            g.drawImageAt (backdropImage, 0, 0);
        else if (! backdropPending)
            postBackdropJob();
    }

    if (fillColour.getAlpha() != 0)
    {
        g.setColour (fillColour.withMultipliedAlpha (opacity < 1.0f ? opacity : 1.0f));
        if (cornerRadius > 0.0f)
            g.fillRoundedRectangle (bounds, cornerRadius);
        else
            g.fillRect (bounds);
    }

    if (radialGradient && ! gradientStops.empty())
    {
        const float w = bounds.getWidth(), h = bounds.getHeight();
        // Centre and edge points are fractions of the element size. The colour list is then
        // replaced by the stops, with positions clamped to 0..1.
        juce::ColourGradient gradient (gradientStops.front().colour, gradientCx * w, gradientCy * h,
                                       gradientStops.back().colour, gradientEx * w, gradientEy * h, true);
        gradient.clearColours();
        for (const auto& stop : gradientStops)
            gradient.addColour (juce::jlimit (0.0, 1.0, (double) stop.position), stop.colour);
        g.setGradientFill (gradient);
        if (cornerRadius > 0.0f)
            g.fillRoundedRectangle (bounds, cornerRadius);
        else
            g.fillRect (bounds);
        // Replaces the gradient fill with a solid colour before the later drawing.
        g.setColour (juce::Colours::white);
    }

    // Background elements draw no drop shadow.
    if (dropShadow.on && ! isBg)
    {
        if (shadowSource.isNull() || shadowSourceFrame != frame)
            rebuildShadowSource();
        const auto c = dropShadow.colour;
        g.setColour (opacity < 1.0f ? c.withMultipliedAlpha (opacity) : c);
        // The mask's channel is filled with the current colour, so it takes the shadow colour. It
        // is placed at the shadow offset, moved back by the padding.
        g.drawImageAt (shadowMask, dropShadow.offsetX - shadowPad, dropShadow.offsetY - shadowPad, true);
    }

    drawFrame (g, opacity);

    if (innerShadow.on)
    {
        if (innerShadowImage.isNull() || innerShadowFrame != frame)
            rebuildInnerShadow();
        g.drawImageAt (innerShadowImage, 0, 0);
    }

    if (strokeColour.getAlpha() != 0 && strokeWeight > 0.0f)
    {
        g.setColour (strokeColour);
        if (cornerRadius > 0.0f)
        {
            // Inset by half the stroke width so the rounded stroke stays inside the bounds; the
            // clamps stop a negative size when the stroke is wider than the element.
            const auto r = bounds.reduced (strokeWeight / 2.0f);
            g.drawRoundedRectangle (
                r.withWidth (std::max (0.0f, r.getWidth())).withHeight (std::max (0.0f, r.getHeight())), cornerRadius,
                strokeWeight);
        }
        else
        {
            g.drawRect (bounds, strokeWeight);
        }
    }

    // Text is painted when it is dynamic or when the element has no image.
    if (textContent.isNotEmpty() && fontSize > 0.0f && (dynamicText || ! hasAnyImage()))
    {
        g.setColour (opacity < 1.0f ? textColour.withMultipliedAlpha (opacity) : textColour);
        g.setFont (textFont());
        // A text a little wider than its box (raised to the smallest size) is
        // narrowed to fit rather than cut short.
        g.drawFittedText (textContent, textBox(), textJustification, 1, minimumHorizontalScale);
    }

    if (opacity < 1.0f)
        g.setOpacity (1.0f);
}
