#pragma once

#include <array>
#include <atomic>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/Settings.h"

// A performance setting as a host parameter. It keeps no value of its own: it
// reads and writes the engine's setting, so the state document stays the one
// store and the block loop sees a host's change exactly as an editor's.
class SettingParameter : public juce::AudioProcessorParameterWithID
{
public:
    SettingParameter (const HostSettingInfo& info, std::function<int()> read, std::function<void (int)> write);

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

// The seventeen host parameters, made from the host settings' table and owned
// by the processor (the host's base class holds them).
struct HostParameters
{
    std::array<SettingParameter*, numHostSettings> all {};

    SettingParameter* operator[] (HostSetting setting) const noexcept { return all[(size_t) setting]; }
};
