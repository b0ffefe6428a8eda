#pragma once

#include <array>
#include <atomic>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

// What the settings' values are called, in the editor's menus and displays
// and in the host's parameter lanes alike.
inline constexpr std::array<const char*, 3> kTriggerModeLabel { "Gate", "One Shot", "Latch" };
inline constexpr std::array<const char*, 2> kPolyphonyLabel { "Poly", "Mono" };
inline constexpr std::array<const char*, 3> kInteractionLabel { "Layer", "Mix", "Cascade" };
inline constexpr std::array<const char*, 6> kQuantNoteLabel { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32" };
inline constexpr std::array<const char*, 3> kQuantFeelLabel { "Straight", "Dotted", "Triplet" };
// Velocity sources 1..4.
inline constexpr std::array<const char*, 4> kVelocitySourceLabel { "Velocity", "Mod Wheel", "Mono Aftertouch",
                                                                   "Poly Aftertouch" };

// A performance setting as a host parameter. It keeps no value of its own: it
// reads and writes the setting's atomic, so the state document stays the one
// store and the block loop sees a host's change exactly as an editor's.
class SettingParameter : public juce::AudioProcessorParameterWithID
{
public:
    // Whole values minimum..maximum; texts name each value (none: a number
    // followed by the suffix).
    SettingParameter (const juce::String& id, const juce::String& name, int minimum, int maximum, int defaultValue,
                      juce::StringArray texts, std::function<int()> read, std::function<void (int)> write,
                      juce::String suffix = {});

    int get() const;   // the setting, limited to the range

    // A change made in the editor: the host sees begin, set and end, and
    // onEditorChange is called (the preset then counts as modified).
    void setFromEditor (int value);
    std::function<void()> onEditorChange;

    // Tells the host the setting's value when it changed since the host last
    // heard of it (a state, preset or sketch load, an undo). Message thread.
    void notifyHostIfChanged();

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getText (float value, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    int getNumSteps() const override;
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override;
    juce::StringArray getAllValueStrings() const override;

private:
    float toNormalised (int value) const noexcept;
    int fromNormalised (float value) const noexcept;
    juce::String textOf (int value) const;

    const int minimum, maximum, defaultValue;
    const juce::StringArray texts;
    const juce::String suffix;
    const std::function<int()> read;
    const std::function<void (int)> write;
    std::atomic<int> lastToldHost;
};
