#pragma once

#include <deque>

#include <juce_gui_basics/juce_gui_basics.h>

// The notices the processor keeps for the user (audio refused or resampled,
// a damaged settings file, a failed save), shown one at a time over the
// bottom of the window. Each stays for a few seconds; a click dismisses it.
class NoticeToast : public juce::Component
{
public:
    static constexpr int ticksShown = 150;   // about five seconds of editor ticks

    NoticeToast();

    void show (const juce::String& text);
    // One editor tick: the shown notice ages, and the next one follows it.
    void tick();
    // Lays the toast out over the bottom of an area, at a text height in pixels.
    void place (juce::Rectangle<int> area, float textHeight);

    juce::String currentText() const { return shown.empty() ? juce::String() : shown.front(); }

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void showNext();

    std::deque<juce::String> shown;   // the front one is on screen
    int ticksLeft = 0;
    juce::Rectangle<int> area;
    float textHeight = 14.0f;
};
