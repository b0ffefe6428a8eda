/*
 * Describes the performance settings a host automates and links each one to the engine atomic that
 * holds it. hostSettings() builds the descriptor table once, indexed by HostSetting value. storeOf
 * maps each setting to either an int atomic or a bool atomic, with a const form for reading.
 * getHostSetting and setHostSetting both take the range from the table and the storage from that
 * switch, so range and storage are each defined in one place. Writes clamp their value, request
 * requantizing when an input-quantize setting changes, and keep the cascade flag in step with the
 * keyboard interaction.
 */
#include "engine/HostSettings.h"

#include "engine/Engine.h"
#include "engine/Timeline.h"

#include <type_traits>

namespace
{
// Copies the labels in order, so the text at index i names value i of a setting whose range starts
// at 0.
template <size_t N>
juce::StringArray textsOf (const std::array<const char*, N>& labels)
{
    juce::StringArray t;
    for (const auto* label : labels)
        t.add (label);
    return t;
}

juce::StringArray loopLengthTexts()
{
    // Index 0 names the value -1, so loop length value v has its text at index v + 1; with n loop
    // lengths the setting runs -1..n-1 and has n + 1 texts.
    juce::StringArray lengths { "Free" };   // no length, -1
    for (const auto& l : kLoopLengths)
        lengths.add (l.label);
    return lengths;
}

std::array<HostSettingInfo, numHostSettings> makeHostSettings()
{
    using S = HostSetting;
    const juce::StringArray offOn { "Off", "On" };
    // Rows must follow HostSetting order because lookups index this array by the enum's value; the
    // fields are setting, ID, name, minimum, maximum, default, texts and suffix, and a row without
    // texts shows as a number with its suffix.
    return { {
        { S::triggerMode, "triggerMode", "Trigger Mode", 0, 2, 1, textsOf (kTriggerModeLabel), "" },
        { S::polyphony, "clipPolyphony", "Clip Polyphony", 0, 1, 0, textsOf (kPolyphonyLabel), "" },
        { S::legato, "legato", "Legato", 0, 1, 0, offOn, "" },
        { S::inputQuantPower, "inputQuantPower", "Input Quantize", 0, 1, 0, offOn, "" },
        { S::inputQuantNote, "inputQuantNote", "Input Quantize Note", 0, 5, 4, textsOf (kQuantNoteLabel), "" },
        { S::inputQuantFeel, "inputQuantFeel", "Input Quantize Feel", 0, 2, 0, textsOf (kQuantFeelLabel), "" },
        { S::inputQuantAmount, "inputQuantAmount", "Input Quantize Amount", -100, 100, 100, {}, "%" },
        { S::launchQuantPower, "launchQuantPower", "Launch Quantize", 0, 1, 0, offOn, "" },
        { S::launchQuantNote, "launchQuantNote", "Launch Quantize Note", 0, 5, 4, textsOf (kQuantNoteLabel), "" },
        { S::launchQuantFeel, "launchQuantFeel", "Launch Quantize Feel", 0, 2, 0, textsOf (kQuantFeelLabel), "" },
        { S::loopEnabled, "loopEnabled", "Loop", 0, 1, 0, offOn, "" },
        { S::loopLength, "loopLengthIdx", "Loop Length", -1, (int) kLoopLengths.size() - 1, -1, loopLengthTexts(), "" },
        { S::velControlPower, "velControlPower", "Velocity Control", 0, 1, 1, offOn, "" },
        { S::velModSource, "velModSource", "Velocity Source", 1, 4, 1, textsOf (kVelocitySourceLabel), "" },
        { S::velControlAmount, "velControlAmount", "Velocity Amount", 0, 100, 50, {}, "%" },
        { S::keyboardInteraction, "keyboardInteraction", "Keyboard Interaction", 0, 2, 2, textsOf (kInteractionLabel),
          "" },
        { S::liveResample, "liveResample", "Live Resample", 0, 1, 0, offOn, "" },
    } };
}
}

// Made once, at the first use; hosts automate from the audio thread, which
// reads the table and allocates nothing.
const std::array<HostSettingInfo, numHostSettings>& hostSettings()
{
    // A function-local static is initialized once, even when the first calls are concurrent.
    static const auto table = makeHostSettings();
    return table;
}

namespace
{
template <typename Int, typename Flag>
struct HostSettingStore
{
    // Each case of the switch in storeOf sets exactly one of number and flag.
    Int* number = nullptr;
    Flag* flag = nullptr;
    bool requantizes = false;   // a change moves the notes of playing clips to the new grid
};

// Where each host setting lives in the engine (const or not, as the engine is).
template <typename Settings>
auto storeOf (Settings& e, HostSetting setting)
{
    // Reading through a const Engine yields pointers to const atomics, so getHostSetting and
    // setHostSetting share this one switch.
    constexpr bool isConst = std::is_const_v<Settings>;
    using Int = std::conditional_t<isConst, const std::atomic<int>, std::atomic<int>>;
    using Flag = std::conditional_t<isConst, const std::atomic<bool>, std::atomic<bool>>;
    using S = HostSetting;
    using Store = HostSettingStore<Int, Flag>;
    switch (setting)
    {
        case S::triggerMode: return Store { &e.triggerMode, nullptr, false };
        // Polyphony value 1 (Mono) is kept as monoMode set to true.
        case S::polyphony: return Store { nullptr, &e.monoMode, false };
        case S::legato: return Store { nullptr, &e.legato, false };
        // Only the four input-quantize settings request requantizing.
        case S::inputQuantPower: return Store { nullptr, &e.inputQuantPower, true };
        case S::inputQuantNote: return Store { &e.inputQuantNote, nullptr, true };
        case S::inputQuantFeel: return Store { &e.inputQuantFeel, nullptr, true };
        case S::inputQuantAmount: return Store { &e.inputQuantAmount, nullptr, true };
        case S::launchQuantPower: return Store { nullptr, &e.launchQuantPower, false };
        case S::launchQuantNote: return Store { &e.launchQuantNote, nullptr, false };
        case S::launchQuantFeel: return Store { &e.launchQuantFeel, nullptr, false };
        case S::loopEnabled: return Store { nullptr, &e.loopEnabled, false };
        case S::loopLength: return Store { &e.loopLengthIdx, nullptr, false };
        case S::velControlPower: return Store { nullptr, &e.velControlPower, false };
        case S::velModSource: return Store { &e.velModSource, nullptr, false };
        case S::velControlAmount: return Store { &e.velControlAmount, nullptr, false };
        case S::keyboardInteraction: return Store { &e.keyboardInteraction, nullptr, false };
        case S::liveResample: return Store { nullptr, &e.liveResample, false };
    }
    return Store {};
}
}

int Engine::getHostSetting (HostSetting setting) const
{
    const auto& info = hostSettings()[(size_t) setting];
    const auto store = storeOf (*this, setting);
    // An on/off setting reads back as 0 or 1.
    const int value = store.flag != nullptr ? (store.flag->load() ? 1 : 0) : store.number->load();
    // A stored value outside the range (an old document's loop length) reads as the default.
    if (setting == HostSetting::loopLength && (value < info.minimum || value > info.maximum))
        return info.defaultValue;
    // Every other setting is clamped, so a stored value outside its range reads as the nearest
    // bound.
    return juce::jlimit (info.minimum, info.maximum, value);
}

// Host automation, on whatever thread the host uses (often the audio thread):
// atomic writes only, no allocation, no lock.
void Engine::setHostSetting (HostSetting setting, int value)
{
    const auto& info = hostSettings()[(size_t) setting];
    // Clamping first keeps stored values in range; for example, an Input Quantize Amount of 150 is
    // stored as 100.
    value = juce::jlimit (info.minimum, info.maximum, value);
    const auto store = storeOf (*this, setting);

    // Comparing with the old value means automation that resends an unchanged value requests no
    // requantize.
    const int before = store.flag != nullptr ? (store.flag->load() ? 1 : 0) : store.number->load();
    if (store.requantizes && value != before)
        requantizeRequested.store (true);

    // A flag stores true for any nonzero value.
    if (store.flag != nullptr)
        store.flag->store (value != 0);
    else
        store.number->store (value);

    // The interaction decides the cascade as well, as the state document does.
    if (setting == HostSetting::keyboardInteraction)
        cascadeEnabled.store (value == 2);
}
