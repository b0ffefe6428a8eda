/*
 * Declares the layout element component. Its design data sits in public fields that the renderer
 * fills from the layout document, and its callbacks let the editor react to clicks, presses,
 * drags, double-clicks and value changes. The frame count sets the behaviour: under 2 frames
 * static, 2, 3, 4 or 6 a button sprite, and 128 or more a vertical-drag value control. The image
 * fields at the end cache shadow and backdrop renders and are rebuilt when the frame they were
 * made for changes.
 */
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// One named element of the layout document: a panel, button, label, section
// or key, with its frames, visuals, shadows and text style. Its painting and
// mouse behaviour are built on these fields.
class FigmaElement : public juce::Component, public juce::SettableTooltipClient
{
public:
    struct GradientStop
    {
        float position = 0.0f;
        juce::Colour colour;
    };

    struct DropShadow
    {
        bool on = false;
        juce::Colour colour;
        int blur = 0, offsetX = 0, offsetY = 0, spread = 0;
    };

    struct InnerShadow
    {
        bool on = false;
        juce::Colour colour;
        int blur = 0, offsetX = 0, offsetY = 0;
    };

    FigmaElement() = default;

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void visibilityChanged() override;

    void rebuildShadowSource();
    void applyFrame (int newFrame);
    // True when any of the three image sources is set; text is painted over an image only when it
    // is dynamic.
    bool hasAnyImage() const { return singleImage.isValid() || ! frameImages.empty() || ! frameDrawables.empty(); }
    // The text box the painting uses (for tests and for the editor's layout).
    juce::Rectangle<int> textBox() const;
    juce::Font textFont() const;
    // The smallest text height, in screen pixels, that textFont allows at any scale.
    static constexpr float minimumTextPixels = 9.0f;
    // The narrowest horizontal squeeze drawFittedText may apply before it cuts text short.
    static constexpr float minimumHorizontalScale = 0.85f;

    juce::String elementName;
    juce::Rectangle<float> designBounds;
    int numFrames = 1;
    // Index of the image, drawable or strip section that is drawn; value controls map it to 0..1
    // as frame / (numFrames - 1).
    int frame = 0;
    bool hovered = false, pressed = false, toggled = false, momentary = false;
    bool isHorizontal = false;
    bool isBg = false;
    float opacity = 1.0f;

    std::vector<juce::Image> frameImages;
    juce::Image singleImage;
    std::vector<std::unique_ptr<juce::Drawable>> frameDrawables;

    juce::Colour fillColour { 0x00000000 };
    float cornerRadius = 0.0f;
    juce::Colour strokeColour { 0x00000000 };
    float strokeWeight = 0.0f;
    bool radialGradient = false;
    float gradientCx = 0.5f, gradientCy = 0.5f, gradientEx = 1.0f, gradientEy = 0.5f;
    std::vector<GradientStop> gradientStops;
    DropShadow dropShadow;
    InnerShadow innerShadow;
    bool backgroundBlur = false;
    float backgroundBlurRadius = 0.0f;

    juce::String textContent;
    bool dynamicText = false;
    juce::Colour textColour { 0xFFFFFFFF };
    float fontSize = 0.0f;
    juce::String fontFamily;
    int fontWeight = 400;
    juce::Justification textJustification { juce::Justification::centredLeft };
    float letterSpacing = 0.0f;
    juce::Typeface::Ptr typeface;
    juce::Rectangle<int> textBounds;
    bool hasTextBounds = false;

    // Another element that lights up and goes dark together with this one; not owned.
    FigmaElement* hoverPartner = nullptr;
    std::function<void (FigmaElement&, float)> onValueChange;
    std::function<void (FigmaElement&, const juce::MouseEvent&)> onDoubleClick;
    std::function<void (FigmaElement&, const juce::MouseEvent&)> onMouseDown;
    std::function<void (FigmaElement&, const juce::MouseEvent&)> onClick;
    std::function<void (FigmaElement&, const juce::MouseEvent&)> onDrag;
    std::function<bool (int, int)> hitTestFunction;

    // Start position and value of a drag, set on mouse down for value controls.
    int dragStartY = 0;
    float dragStartValue = 0.0f;

    // Caches of the shadow and blur effects, per frame.
    juce::Image shadowSource, shadowMask, innerShadowImage, backdropImage;
    // -1 matches no frame, so the first paint builds the caches; shadowPad is the margin round the
    // shadow mask.
    int shadowSourceFrame = -1, innerShadowFrame = -1, shadowPad = 0;
    // Set while a backdrop is being taken, and on elements hidden for that time.
    bool backdropPending = false;

private:
    void enter();
    void leave();
    void drawFrame (juce::Graphics&, float alpha) const;
    void rebuildInnerShadow();
    void postBackdropJob();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FigmaElement)
};
