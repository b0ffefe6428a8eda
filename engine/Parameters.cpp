/*
 * Exposes the engine's performance settings to the host as discrete parameters. Each
 * SettingParameter keeps only a range, labels and a pair of callbacks that read and write an
 * atomic setting, and maps whole values to and from the host's 0..1 range. createParameters builds
 * every parameter through the add, flag and number helpers. Host automation arrives through
 * setValue and editor changes through setFromEditor; changes made elsewhere reach the host when
 * notifyHostOfSettings polls each parameter against the value it last reported.
 */
#include "engine/Parameters.h"

#include "engine/CheckedValues.h"
#include "engine/ProcessorInterface.h"
#include "engine/Timeline.h"

// Maximum is raised to at least minimum + 1, so a range of 0..0 becomes 0..1 and toNormalised
// never divides by zero. lastToldHost(get()) depends on the member order: lastToldHost is declared
// last, so the bounds and read are set before it is initialised.
SettingParameter::SettingParameter (const juce::String& id, const juce::String& nameIn, int minimumIn, int maximumIn,
                                    int defaultIn, juce::StringArray textsIn, std::function<int()> readIn,
                                    std::function<void (int)> writeIn, juce::String suffixIn)
    : juce::AudioProcessorParameterWithID (juce::ParameterID { id, 1 }, nameIn), minimum (minimumIn),
      maximum (std::max (maximumIn, minimumIn + 1)), defaultValue (defaultIn), texts (std::move (textsIn)),
      suffix (std::move (suffixIn)), read (std::move (readIn)), write (std::move (writeIn)), lastToldHost (get())
{
}

// Clamping here means a value stored out of range still reads as a valid step.
int SettingParameter::get() const { return juce::jlimit (minimum, maximum, read()); }

float SettingParameter::toNormalised (int value) const noexcept
{
    // Example on -100..100: 50 gives (50 + 100) / 200 = 0.75. Values outside the range map to 0 or
    // 1.
    return (float) (juce::jlimit (minimum, maximum, value) - minimum) / (float) (maximum - minimum);
}

int SettingParameter::fromNormalised (float value) const noexcept
{
    // A NaN or infinite value from the host falls to the minimum. Other values are clamped and
    // rounded to the nearest step, so 0.75 on -100..100 gives -100 + 150 = 50.
    const float v = std::isfinite (value) ? juce::jlimit (0.0f, 1.0f, value) : 0.0f;
    return minimum + juce::roundToInt (v * (float) (maximum - minimum));
}

juce::String SettingParameter::textOf (int value) const
{
    // Labels are indexed from the minimum, so on the loop length's range the value -1 takes the
    // first label, "Free". A value without a label prints as a number followed by the suffix, so
    // 50 with "%" gives "50%".
    const int index = value - minimum;
    if (index >= 0 && index < texts.size())
        return texts[index];
    return juce::String (value) + suffix;
}

void SettingParameter::setFromEditor (int value)
{
    // The begin, set and end calls report the editor's change to the host as one gesture.
    // lastToldHost is then updated so that notifyHostIfChanged does not report the same value
    // again.
    beginChangeGesture();
    setValueNotifyingHost (toNormalised (value));
    endChangeGesture();
    lastToldHost = get();
    if (onEditorChange)
        onEditorChange();
}

void SettingParameter::notifyHostIfChanged()
{
    const int now = get();
    // exchange stores the current value and returns the previous one in a single step, so each
    // change goes to listeners once. A value written through setValue leaves lastToldHost
    // unchanged, so the next call reports that value too.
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
    // A maximumLength of zero or less is treated as a limit of 1024 characters.
    return textOf (fromNormalised (value)).substring (0, maximumLength > 0 ? maximumLength : 1024);
}

float SettingParameter::getValueForText (const juce::String& text) const
{
    // Labels are tried first, ignoring case, so "triplet" finds 2 on 0..2. If no label matches,
    // only digits and minus signs are kept, so "75 %" parses as 75, which toNormalised then
    // clamps.
    for (int v = minimum; v <= maximum; ++v)
        if (textOf (v).equalsIgnoreCase (text.trim()))
            return toNormalised (v);
    return toNormalised (parseIntSaturated (text.trim().retainCharacters ("-0123456789")));
}

// This counts values, not intervals: 0..2 gives 3 steps.
int SettingParameter::getNumSteps() const { return maximum - minimum + 1; }

// Poly/Mono counts as boolean just as Off/On does. An unlabelled 0..1 number does not.
bool SettingParameter::isBoolean() const { return minimum == 0 && maximum == 1 && texts.size() == 2; }

juce::StringArray SettingParameter::getAllValueStrings() const
{
    juce::StringArray all;
    for (int v = minimum; v <= maximum; ++v)
        all.add (textOf (v));
    return all;
}

//==============================================================================
namespace
{
juce::StringArray textsOf (const char* const* labels, size_t count)
{
    juce::StringArray t;
    for (size_t i = 0; i < count; ++i)
        t.add (labels[i]);
    return t;
}

template <size_t N>
juce::StringArray textsOf (const std::array<const char*, N>& labels)
{
    return textsOf (labels.data(), N);
}

const juce::StringArray offOn { "Off", "On" };
}

void ProcessorInterface::createParameters()
{
    // Each parameter's pointer is kept in its slot in parameters. Any editor change marks the
    // preset modified.
    auto add = [this] (SettingParameter*& slot, const char* id, const char* name, int lo, int hi, int initial,
                       juce::StringArray texts, std::function<int()> read, std::function<void (int)> write,
                       const char* suffix = "")
    {
        slot = new SettingParameter (id, name, lo, hi, initial, std::move (texts), std::move (read), std::move (write),
                                     suffix);
        slot->onEditorChange = [this] { presetModified = true; };
        addParameter (slot);
    };
    // This creates a 0..1 parameter over an atomic bool. The write raises requantize only when the
    // stored truth value actually changes.
    auto flag = [&add] (SettingParameter*& slot, const char* id, const char* name, std::atomic<bool>& setting,
                        bool initial, std::atomic<bool>* requantize = nullptr, juce::StringArray texts = offOn)
    {
        add (
            slot, id, name, 0, 1, initial ? 1 : 0, std::move (texts), [&setting] { return setting.load() ? 1 : 0; },
            [&setting, requantize] (int v)
            {
            if (requantize != nullptr && (v != 0) != setting.load())
                requantize->store (true);
            setting.store (v != 0);
            });
    };
    // The write clamps before it compares. So 150 on -100..100, when 100 is already stored, counts
    // as no change and requests no requantize.
    auto number = [&add] (SettingParameter*& slot, const char* id, const char* name, std::atomic<int>& setting, int lo,
                          int hi, int initial, juce::StringArray texts, std::atomic<bool>* requantize = nullptr,
                          const char* suffix = "")
    {
        add (
            slot, id, name, lo, hi, initial, std::move (texts), [&setting] { return setting.load(); },
            [&setting, requantize, lo, hi] (int v)
            {
            v = juce::jlimit (lo, hi, v);
            if (requantize != nullptr && v != setting.load())
                requantize->store (true);
            setting.store (v);
            },
            suffix);
    };

    // The callbacks capture each atomic named below by reference, so those atomics must outlive
    // the parameters.
    auto& p = parameters;
    number (p.triggerMode, "triggerMode", "Trigger Mode", triggerMode, 0, 2, 1, textsOf (kTriggerModeLabel));
    flag (p.polyphony, "clipPolyphony", "Clip Polyphony", monoMode, false, nullptr, textsOf (kPolyphonyLabel));
    flag (p.legato, "legato", "Legato", legato, false);
    flag (p.inputQuantPower, "inputQuantPower", "Input Quantize", inputQuantPower, false, &requantizeRequested);
    number (p.inputQuantNote, "inputQuantNote", "Input Quantize Note", inputQuantNote, 0, 5, 4,
            textsOf (kQuantNoteLabel), &requantizeRequested);
    number (p.inputQuantFeel, "inputQuantFeel", "Input Quantize Feel", inputQuantFeel, 0, 2, 0,
            textsOf (kQuantFeelLabel), &requantizeRequested);
    number (p.inputQuantAmount, "inputQuantAmount", "Input Quantize Amount", inputQuantAmount, -100, 100, 100, {},
            &requantizeRequested, "%");
    flag (p.launchQuantPower, "launchQuantPower", "Launch Quantize", launchQuantPower, false);
    number (p.launchQuantNote, "launchQuantNote", "Launch Quantize Note", launchQuantNote, 0, 5, 4,
            textsOf (kQuantNoteLabel));
    number (p.launchQuantFeel, "launchQuantFeel", "Launch Quantize Feel", launchQuantFeel, 0, 2, 0,
            textsOf (kQuantFeelLabel));
    flag (p.loopEnabled, "loopEnabled", "Loop", loopEnabled, false);

    // Loop length: "Free" (no length, -1) and the lengths of the table.
    juce::StringArray lengths { "Free" };
    for (const auto& l : kLoopLengths)
        lengths.add (l.label);
    // The read shows any stored index outside the table as -1 ("Free"). The write clamps into the
    // range from -1 to the last index.
    add (
        p.loopLength, "loopLengthIdx", "Loop Length", -1, (int) kLoopLengths.size() - 1, -1, lengths,
        [this]
        {
        const int v = loopLengthIdx.load();
        return v >= 0 && v < (int) kLoopLengths.size() ? v : -1;
        },
        [this] (int v) { loopLengthIdx.store (juce::jlimit (-1, (int) kLoopLengths.size() - 1, v)); });

    flag (p.velControlPower, "velControlPower", "Velocity Control", velControlPower, true);
    number (p.velModSource, "velModSource", "Velocity Source", velModSource, 1, 4, 1, textsOf (kVelocitySourceLabel));
    number (p.velControlAmount, "velControlAmount", "Velocity Amount", velControlAmount, 0, 100, 50, {}, nullptr, "%");

    // The interaction decides the cascade as well, as the state document does.
    add (
        p.keyboardInteraction, "keyboardInteraction", "Keyboard Interaction", 0, 2, 2, textsOf (kInteractionLabel),
        [this] { return keyboardInteraction.load(); },
        [this] (int v)
        {
        // Index 2 is "Cascade" in kInteractionLabel, so only that choice turns cascadeEnabled on;
        // any other choice clears it.
        v = juce::jlimit (0, 2, v);
        keyboardInteraction.store (v);
        cascadeEnabled.store (v == 2);
        });
    flag (p.liveResample, "liveResample", "Live Resample", liveResample, false);
}

std::vector<SettingParameter*> ProcessorInterface::Parameters::all() const
{
    // The 17 slots appear in the same order as they are created in createParameters.
    return { triggerMode,      polyphony,        legato,           inputQuantPower,     inputQuantNote, inputQuantFeel,
             inputQuantAmount, launchQuantPower, launchQuantNote,  launchQuantFeel,     loopEnabled,    loopLength,
             velControlPower,  velModSource,     velControlAmount, keyboardInteraction, liveResample };
}

void ProcessorInterface::notifyHostOfSettings()
{
    // This dereferences every slot, so createParameters must have run first.
    for (auto* parameter : parameters.all())
        parameter->notifyHostIfChanged();
}
