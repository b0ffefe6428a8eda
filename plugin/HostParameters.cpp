/*
 * Adapts an engine setting to the host's parameter interface: it reads and writes the setting
 * through the two functions it was given and maps the integer range onto 0 to 1 for the host. Host
 * calls go through fromNormalised and write, and editor changes go through setFromEditor. Changes
 * made elsewhere are reported by notifyHostIfChanged, with lastToldHost shared so that one change
 * is reported once.
 */
#include "plugin/HostParameters.h"

#include "engine/CheckedValues.h"

// The maximum is raised to at least minimum + 1 so toNormalised never divides by zero;
// lastToldHost is declared after read, so get() can run here.
SettingParameter::SettingParameter (const HostSettingInfo& info, std::function<int()> readIn,
                                    std::function<void (int)> writeIn)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { info.id, 1 }, info.name), minimum (info.minimum),
      maximum (std::max (info.maximum, info.minimum + 1)), defaultValue (info.defaultValue), texts (info.texts),
      suffix (info.suffix), read (std::move (readIn)), write (std::move (writeIn)), lastToldHost (get())
{
}

int SettingParameter::get() const { return juce::jlimit (minimum, maximum, read()); }

float SettingParameter::toNormalised (int value) const noexcept
{
    // Example: for range 0..4, value 3 gives 3 / 4 = 0.75; a value outside the range is clamped
    // first.
    return (float) (juce::jlimit (minimum, maximum, value) - minimum) / (float) (maximum - minimum);
}

int SettingParameter::fromNormalised (float value) const noexcept
{
    // A NaN or infinite value maps to the minimum; for range 0..4, 0.75 rounds back to 3.
    const float v = std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
    return minimum + juce::roundToInt (v * (float) (maximum - minimum));
}

juce::String SettingParameter::textOf (int value) const
{
    const int index = value - minimum;
    // The texts label values from minimum upward; values past the list show as the number with its
    // suffix.
    if (index >= 0 && index < texts.size())
        return texts[index];
    return juce::String (value) + suffix;
}

void SettingParameter::setFromEditor (int value)
{
    beginChangeGesture();
    setValueNotifyingHost (toNormalised (value));
    endChangeGesture();
    // Recorded so that notifyHostIfChanged does not report this change a second time.
    lastToldHost = get();
    if (onEditorChange)
        onEditorChange();
}

void SettingParameter::notifyHostIfChanged()
{
    const int now = get();
    // The exchange reads the last reported value and stores the new one in one step.
    if (lastToldHost.exchange (now) != now)
        sendValueChangedMessageToListeners (toNormalised (now));
}

float SettingParameter::getValue() const { return toNormalised (get()); }

// Host automation, on whatever thread the host uses (often the audio thread):
// one atomic write, no allocation, no lock.
void SettingParameter::setValue (float newValue) { write (fromNormalised (newValue)); }

float SettingParameter::getDefaultValue() const { return toNormalised (defaultValue); }

juce::String SettingParameter::getText (float value, int maximumLength) const
{
    return textOf (fromNormalised (value)).substring (0, maximumLength > 0 ? maximumLength : 1024);
}

float SettingParameter::getValueForText (const juce::String& text) const
{
    for (int v = minimum; v <= maximum; ++v)
        if (textOf (v).equalsIgnoreCase (text.trim()))
            return toNormalised (v);
    // When no text matched, the digits and minus signs are parsed, and toNormalised clamps the
    // number into the range.
    return toNormalised (parseIntSaturated (text.trim().retainCharacters ("-0123456789")));
}

int SettingParameter::getNumSteps() const { return maximum - minimum + 1; }

bool SettingParameter::isBoolean() const { return minimum == 0 && maximum == 1 && texts.size() == 2; }

juce::StringArray SettingParameter::getAllValueStrings() const
{
    juce::StringArray all;
    for (int v = minimum; v <= maximum; ++v)
        all.add (textOf (v));
    return all;
}
